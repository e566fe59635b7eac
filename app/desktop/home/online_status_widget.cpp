/*
 * Shows the service status as a coloured square and a text, with links to start the service or set
 * up a server. refreshStatus() polls the core and writes the answers into the shared state and
 * usingPublicServer. It does not touch the labels: changes in those values, or in the
 * service-stopped flag, trigger rebuild(), which works out colour, text and visible links afresh.
 * A stopped service takes precedence over whatever status was polled last.
 */
#include "app/desktop/home/online_status_widget.h"

#include "app/common/formatting.h"
#include "app/models/options.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/dependency_registry.h"
#include "app/utils/json_depth.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace {

constexpr int kBarHeight = 42;
constexpr int kSquareSize = 8;
constexpr int kTextPixelSize = 14;
constexpr int kIncomingOnlyTextWidth = 226;
constexpr int kIncomingOnlyRightGap = 8;
// Values of status_num in the core's answer; any other number counts as not ready.
constexpr int kConnecting = 0;
constexpr int kReadyNum = 1;

// Makes an underlined label that calls onClick when the mouse is released over it. onClick must
// not be empty, since it is called without a check.
QLabel *linkLabel(const QString &text, std::function<void()> onClick, QWidget *parent) {
    // The text is ours and translated; the link is drawn, not followed by Qt.
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setUnderline(true);
    font.setPixelSize(kTextPixelSize);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
    struct Clicks : QObject {
        std::function<void()> onClick;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::MouseButtonRelease) {
                onClick();
                return true;
            }
            return false;
        }
    };
    auto *clicks = new Clicks;
    // The label owns the filter object, so both go away together and callers have nothing to free.
    clicks->setParent(label);
    clicks->onClick = std::move(onClick);
    label->installEventFilter(clicks);
    return label;
}

}  // namespace

OnlineStatusWidget::OnlineStatusWidget(const WindowUi &ui, OnlineStatusDeps deps, std::function<void()> onServiceStatusShown,
                                       QWidget *parent)
    : QWidget(parent), m_ui(ui), m_deps(std::move(deps)), m_onServiceStatusShown(std::move(onServiceStatusShown)) {
    setObjectName(QStringLiteral("onlineStatus"));
    // Without a registry or a registered flag m_serviceStopped stays unset, and serviceStopped()
    // then reports false.
    if (m_deps.registry)
        if (auto stopped = m_deps.registry->find<ReactiveBool>(kStopServiceTag)) m_serviceStopped = *stopped;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, m_deps.incomingOnly ? kIncomingOnlyRightGap : 0, 0);
    auto *row = new QHBoxLayout;
    m_square = new QWidget(this);
    m_square->setObjectName(QStringLiteral("statusSquare"));
    m_square->setFixedSize(kSquareSize, kSquareSize);
    row->addWidget(m_square);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("statusText"));
    m_text->setTextFormat(Qt::PlainText);
    QFont font = m_text->font();
    font.setPixelSize(kTextPixelSize);
    m_text->setFont(font);
    if (m_deps.incomingOnly) m_text->setFixedWidth(kIncomingOnlyTextWidth);
    row->addWidget(m_text);
    m_startService = linkLabel(m_ui.translated(QStringLiteral("Start service")), [this] {
        if (m_deps.helpers) {
            auto started = m_deps.helpers->start_service(true);
            Q_UNUSED(started);
        }
    }, this);
    m_startService->setObjectName(QStringLiteral("startService"));
    m_setupServer = linkLabel(QStringLiteral(", ") + m_ui.translated(QStringLiteral("setup_server_tip")), [this] {
        const QUrl url = m_deps.pricingPage;
        // An unset canOpen allows any web address, while an unset openUrl makes the click do
        // nothing.
        if (isWebAddress(url) && (!m_deps.canOpen || m_deps.canOpen(url)) && m_ui.openUrl) m_ui.openUrl(url);
    }, this);
    m_setupServer->setObjectName(QStringLiteral("setupServer"));
    if (m_deps.incomingOnly) {
        row->addStretch();
        column->addLayout(row);
        auto *second = new QHBoxLayout;
        second->addSpacing(kSquareSize * 2);
        second->addWidget(m_startService);
        second->addStretch();
        column->addLayout(second);
        // In this layout the link is in no row, and rebuild() keeps it hidden as well.
        m_setupServer->hide();
    } else {
        setFixedHeight(kBarHeight);
        row->addWidget(m_startService);
        row->addWidget(m_setupServer);
        row->addStretch();
        column->addLayout(row);
    }

    QList<ReactiveBase *> sources{&usingPublicServer};
    if (m_deps.state) sources.append(&m_deps.state->svcStatus());
    if (m_serviceStopped) sources.append(m_serviceStopped);
    // Passing this as the receiver ends the connections with the widget, even if the shared state
    // lives longer.
    for (ReactiveBase *source : sources) connect(source, &ReactiveBase::changed, this, &OnlineStatusWidget::rebuild);
    if (m_ui.timers) {
        m_timer = m_ui.timers->make();
        m_timer->start(kRefreshMs, true, [this] {
            // Dropping the task does not stop the coroutine, which may outlive this widget;
            // refreshStatus() guards against that itself.
            auto refreshed = refreshStatus();
            Q_UNUSED(refreshed);
        });
    }
    // Shows the values already known, before any answer from the core has arrived.
    rebuild();
    // Once at once, then every second: the bar never waits a second for its first status.
    auto first = refreshStatus();
    Q_UNUSED(first);
}

OnlineStatusWidget::~OnlineStatusWidget() = default;

bool OnlineStatusWidget::serviceStopped() const { return m_serviceStopped && m_serviceStopped->value(); }

QColor OnlineStatusWidget::squareColor() const {
    const SvcStatus status = m_deps.state ? m_deps.state->svcStatus().value() : SvcStatus::notReady;
    // Stopped and connecting share one colour, so only the text tells them apart.
    if (serviceStopped() || status == SvcStatus::connecting) return QColor::fromRgba(kStopped);
    return QColor::fromRgba(status == SvcStatus::ready ? kReady : kNotReady);
}

QString OnlineStatusWidget::statusText() const { return m_text->text(); }

void OnlineStatusWidget::rebuild() {
    const SvcStatus status = m_deps.state ? m_deps.state->svcStatus().value() : SvcStatus::notReady;
    m_square->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(squareColor().name()));
    // Runs on each rebuild, the first time from inside the constructor, and before the new text is
    // set: a callback that reads statusText() here gets the previous one.
    if (m_onServiceStatusShown) m_onServiceStatusShown();
    QString key;
    if (serviceStopped()) key = QStringLiteral("Service is not running");
    else if (status == SvcStatus::connecting) key = QStringLiteral("connecting_status");
    else if (status == SvcStatus::notReady) key = QStringLiteral("not_ready_status");
    else key = QStringLiteral("Ready");
    m_text->setText(m_ui.translated(key));
    m_startService->setVisible(serviceStopped());
    // Offered only when the service is ready on a public server; its text starts with a comma
    // because it continues the status text.
    m_setupServer->setVisible(!m_deps.incomingOnly && !serviceStopped() && status == SvcStatus::ready && usingPublicServer.value());
}

QCoro::Task<> OnlineStatusWidget::refreshStatus() {
    // One poll at a time: if an answer takes three seconds, the timer ticks in between return here
    // instead of piling up requests.
    if (!m_deps.core || m_refreshing) co_return;
    m_refreshing = true;
    // The widget can be destroyed while a call is awaited, so self is checked after each co_await
    // before any member is touched.
    const QPointer<OnlineStatusWidget> self(this);
    bridge::HarbinetImpl &core = *m_deps.core;
    const auto text = co_await core.mainGetConnectStatus();
    if (!self) co_return;
    if (text) {
        const auto status = parseBoundedJsonOrDiscarded<nlohmann::json>(text->toStdString());
        // An empty answer, or text that does not parse to an object, leaves the last known status
        // in place.
        if (status.is_object() && m_deps.state) {
            const auto num = status.find("status_num");
            // A missing or non-integer number becomes -1 and so not ready: 1 gives ready, but the
            // string "1" does not.
            const int n = num != status.end() && num->is_number_integer() ? num->get<int>() : -1;
            SvcStatus next = SvcStatus::notReady;
            if (n == kConnecting) next = SvcStatus::connecting;
            if (n == kReadyNum) next = SvcStatus::ready;
            m_deps.state->svcStatus().setValue(next);
            const auto count = status.find("video_conn_count");
            // Without an integer count the previous one stays.
            if (count != status.end() && count->is_number_integer()) m_deps.state->videoConnCount().setValue(count->get<int>());
        }
    }
    const auto publicServer = co_await core.mainIsUsingPublicServer();
    if (!self) co_return;
    if (publicServer) usingPublicServer.setValue(*publicServer);
    // Cleared only after both calls, so the next tick can poll again.
    m_refreshing = false;
}
