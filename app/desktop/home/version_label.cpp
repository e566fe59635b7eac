/*
 * Shows the core's version with a button that runs an update check and a spinner that takes the
 * button's place meanwhile. The label's text and `m_checking` are the whole state: rebuild()
 * derives the visibility of all three widgets from them, so it follows each change of either. The
 * constructor starts build(), while a press starts onRefresh(), which finds the window's checker
 * through the registry. Without a checker registered by checkUpdate(), a check ends at once with
 * false.
 */
#include "app/desktop/home/version_label.h"

#include "app/desktop/home/home_icons.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/dependency_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>

namespace {

constexpr int kTextPixelSize = 11;
constexpr int kIconSize = 14;
constexpr int kIconPadding = 4;
constexpr int kPressRadius = 12;
constexpr double kTextOpacity = 0.6;
const QString kTooltip = QStringLiteral("최신 버전 확인");

}  // namespace

QCoro::Task<bool> VeltoUpdateChecker::checkNow() {
    ++m_checks;
    // The delay keeps the check open for a turn, so that its caller can show a running state; with
    // null timers it completes within the call.
    if (m_timers) co_await delay(*m_timers, 0);
    co_return false;
}

void checkUpdate(DependencyRegistry &registry, UiTimers *timers) {
    // An existing checker stays with its count and its timers; the timers given here are then not
    // used.
    if (!registry.isRegistered<VeltoUpdateChecker>()) registry.put(std::make_shared<VeltoUpdateChecker>(timers));
}

QCoro::Task<bool> checkVeltoUpdate(DependencyRegistry &registry) {
    // The shared pointer lives in the coroutine, so the checker outlasts its registry entry if
    // that goes while the check waits.
    const std::shared_ptr<VeltoUpdateChecker> checker = registry.share<VeltoUpdateChecker>();
    if (!checker) co_return false;
    co_return co_await checker->checkNow();
}

VersionLabelWithRefresh::VersionLabelWithRefresh(const WindowUi &ui, bridge::HarbinetImpl &core, DependencyRegistry &registry,
                                                 std::function<void()> onUpdateFound, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_core(core), m_registry(registry), m_onUpdateFound(std::move(onUpdateFound)),
      m_label(new QLabel(this)), m_button(new QToolButton(this)), m_spinner(new QProgressBar(this)) {
    setObjectName(QStringLiteral("versionLabel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label->setObjectName(QStringLiteral("version"));
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPixelSize(kTextPixelSize);
    m_label->setFont(font);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(kTextOpacity);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
    m_button->setObjectName(QStringLiteral("versionRefresh"));
    m_button->setToolTip(kTooltip);
    m_button->setAutoRaise(true);
    m_button->setIconSize(QSize(kIconSize, kIconSize));
    m_button->setIcon(QIcon(homeIcon(HomeIcon::refresh, kIconSize, colour)));
    m_button->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; border-radius: %2px; }").arg(kIconPadding).arg(kPressRadius));
    QObject::connect(m_button, &QToolButton::clicked, this, [this] {
        // A QCoro task starts at once and runs on after its handle is dropped, which is why
        // onRefresh() checks for itself that the widget still exists.
        auto refreshed = onRefresh();
        Q_UNUSED(refreshed);
    });
    // An empty range turns Qt's progress bar into a busy indicator without a value.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_label);
    row->addWidget(m_button);
    row->addWidget(m_spinner);
    row->addStretch(1);
    rebuild();
    auto built = build();
    Q_UNUSED(built);
}

QCoro::Task<> VersionLabelWithRefresh::build() {
    QPointer<VersionLabelWithRefresh> self(this);
    // Empties the row for the time of the question, so a failed or empty answer leaves no earlier
    // version standing.
    m_label->clear();
    rebuild();
    const auto version = co_await m_core.mainGetVersion();
    if (!self) co_return;
    if (!version || version->isEmpty()) co_return;  // nothing to show: the row stays empty
    m_label->setText(QStringLiteral("v") + *version);
    rebuild();
}

void VersionLabelWithRefresh::rebuild() {
    // Without a version all three widgets are hidden, even during a check; with one, either the
    // button or the spinner stands beside it.
    const bool known = !m_label->text().isEmpty();
    m_label->setVisible(known);
    m_button->setVisible(known && !m_checking);
    m_spinner->setVisible(known && m_checking);
}

QCoro::Task<> VersionLabelWithRefresh::onRefresh() {
    if (m_checking) co_return;
    QPointer<VersionLabelWithRefresh> self(this);
    m_checking = true;
    rebuild();
    const bool newer = co_await checkVeltoUpdate(m_registry);
    if (!self) co_return;
    // Falls before the result is looked at, so the button returns whatever the check found.
    m_checking = false;
    rebuild();
    if (newer && m_onUpdateFound) m_onUpdateFound();
}
