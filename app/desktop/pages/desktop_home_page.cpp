#include "app/desktop/pages/desktop_home_page.h"

#include "app/common/translation.h"
#include "app/desktop/pages/user_experience_mode_dialog.h"
#include "app/desktop/views/titled_view.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcHome, "app.home")

const QString kModeKey = QStringLiteral("user-experience-mode");
const QString kCompletedKey = QStringLiteral("user-experience-prompt-completed");

}  // namespace

QString normalizeUserExperienceMode(const QString &value) {
    return value == QLatin1String("agent") ? QStringLiteral("agent") : QStringLiteral("legacy");
}

DesktopHomePage::DesktopHomePage(ShellCore &core, DependencyRegistry &registry, OverlayDialogManager *dialogs,
                                 AskMode askMode, QWidget *parent)
    : QWidget(parent), m_core(core),
      m_askMode(askMode ? std::move(askMode)
                        : AskMode([dialogs](QString initial) { return showUserExperienceModeDialog(std::move(initial), dialogs); })),
      m_userExperienceMode(std::make_shared<ReactiveText>(normalizeUserExperienceMode(
          core.mainGetLocalOption(kModeKey).value_or(QString())))) {
    registry.put(m_userExperienceMode, kUserExperienceModeTag);
    auto *column = new QVBoxLayout(this);
    m_title = new QLabel(translate("Home"), this);
    m_title->setObjectName("title");
    scaleFont(m_title, 1.6, true);
    m_mode = new QLabel(this);
    m_mode->setObjectName("mode");
    column->addStretch(1);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addWidget(m_mode, 0, Qt::AlignHCenter);
    column->addStretch(2);
    connect(m_userExperienceMode.get(), &ReactiveBase::changed, this, &DesktopHomePage::rebuild);
    rebuild();
}

void DesktopHomePage::rebuild() {
    const bool agent = m_userExperienceMode->value() == QLatin1String("agent");
    m_mode->setText(agent ? QStringLiteral("상담원 모드") : QStringLiteral("레거시 모드"));
}

void DesktopHomePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_asked) return;
    m_asked = true;
    // After the first frame, as the question belongs over a drawn home page.
    QTimer::singleShot(0, this, [this] {
        auto asking = askOnFirstFrame();
        Q_UNUSED(asking);
    });
}

QCoro::Task<> DesktopHomePage::askOnFirstFrame() {
    QPointer<DesktopHomePage> self(this);
    const CoreResult<void> asked = co_await showInitialUserExperienceModeDialogIfNeeded();
    if (!asked) qCWarning(lcHome).noquote() << "start mode question failed:" << asked.error().message;
    if (self && onQuestionFinished) onQuestionFinished();
}

QCoro::Task<CoreResult<void>> DesktopHomePage::showInitialUserExperienceModeDialogIfNeeded() {
    QPointer<DesktopHomePage> self(this);
    if (m_showing) co_return CoreResult<void>();
    if (m_core.mainGetLocalOption(kCompletedKey).value_or(QString()) == QLatin1String("1")) co_return CoreResult<void>();
    const QString stored = m_core.mainGetLocalOption(kModeKey).value_or(QString());
    const auto fixed = m_core.mainIsOptionFixed(kModeKey);
    const QString done = QStringLiteral("1");
    if (fixed && *fixed) co_return co_await m_core.mainSetLocalOption(kCompletedKey, done);

    m_showing = true;
    // Every way out clears the flag, also a failed write.
    const QString failure = co_await askUserExperienceMode(stored);
    if (!self) co_return CoreResult<void>();
    m_showing = false;
    if (!failure.isEmpty()) co_return std::unexpected(CoreError{failure});
    co_return CoreResult<void>();
}

QCoro::Task<QString> DesktopHomePage::askUserExperienceMode(QString stored) {
    QPointer<DesktopHomePage> self(this);
    const QString initial = normalizeUserExperienceMode(stored);
    if (stored.isEmpty()) {
        const auto written = co_await m_core.mainSetLocalOption(kModeKey, initial);
        if (!written) co_return written.error().message;
        if (!self) co_return QString();
    }
    if (!isVisible()) co_return QString();
    m_userExperienceMode->setValue(initial);
    const UserExperienceModeAnswer answer = co_await m_askMode(initial);
    if (!self) co_return QString();
    if (!answer) co_return answer.error();
    if (!isVisible()) co_return QString();
    const std::optional<QString> &result = *answer;
    if (result == kDeferredUserExperienceMode) {
        m_userExperienceMode->setValue(initial);
        co_return QString();
    }
    const QString chosen = normalizeUserExperienceMode(result.value_or(initial));
    for (const auto &[key, value] : {std::pair{kModeKey, chosen}, std::pair{kCompletedKey, QString::fromLatin1("1")}}) {
        const auto written = co_await m_core.mainSetLocalOption(key, value);
        if (!written) co_return written.error().message;
        if (!self) co_return QString();
    }
    if (isVisible()) {
        m_userExperienceMode->setValue(chosen);
        if (onRebuildApp) onRebuildApp();
    }
    co_return QString();
}
