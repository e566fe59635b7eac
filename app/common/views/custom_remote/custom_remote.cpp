// The view's life cycle, its timers and its screens; the code, readiness, direct connection
// and counsellor operations live in the files beside this one.
#include "app/common/views/custom_remote/custom_remote.h"

#include "app/utils/id_formatter.h"
#include "app/common/translation.h"
#include "app/common/views/custom_remote/company_approval_wait.h"
#include "app/common/views/custom_remote/custom_remote_json.h"
#include "app/utils/ui_timer.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <qcoro/qcorotask.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcCustomRemote, "app.custom_remote")

using custom_remote::withoutBlanks;

namespace {

// View sizes in pixels below which layoutScreen() picks the compact heights and the smaller
// margin.
constexpr int kCompactHeight = 500;
constexpr int kNarrowWidth = 520;
constexpr int kCardMinWidth = 180;
constexpr int kCardMaxWidth = 292;
// The bar counts ten steps to a percent, so its animation can move more finely than whole
// percents.
constexpr int kProgressSteps = 1000;
constexpr int kProgressAnimationMs = 420;
constexpr int kCodeFadeMs = 180;

// Plain text format stops QLabel from guessing: a text that looks like markup is shown as typed.
QLabel *plainLabel(const QString &text, QWidget *parent, const QString &name = {}) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

}  // namespace

// Both pages must exist before build() runs, as it writes to their labels and buttons without
// testing the pointers.
CustomRemoteView::CustomRemoteView(CustomRemoteServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("customRemoteView"));
    m_stack = new QStackedWidget(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);
    m_login = buildLoginPrompt();
    m_management = _buildAgentNumberManagement();
    m_stack->addWidget(m_login);
    m_stack->addWidget(m_management);
    initState();
    build();
}

CustomRemoteView::~CustomRemoteView() {
    // dispose: the timers and the subscription end with the view; the approval dialog goes
    // a frame later with its modal.
    disconnect(_remoteConnectedSubscription);
    // The timers are destroyed directly here. cancelTimer() would only move them aside and queue
    // their deletion on a view that is about to be gone.
    _autoRefreshTimer.reset();
    _certStatusRefreshTimer.reset();
    _directAutoConnectTimer.reset();
    _certDisplayExpiryTimer.reset();
}

// Each service is optional and a null one is simply not followed. A change of user name leads to a
// rebuild, which is how the view moves between the login and management pages.
void CustomRemoteView::initState() {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state == Qt::ApplicationActive); });
    if (m_services.remoteConnected)
        _remoteConnectedSubscription = connect(m_services.remoteConnected, &ReactiveBase::changed, this, [this] {
            _handleRemoteConnectionCompleted(m_services.remoteConnected->value());
        });
    if (m_services.userName) connect(m_services.userName, &ReactiveBase::changed, this, &CustomRemoteView::rebuildLater);
}

void CustomRemoteView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Show events come each time the view is shown again, but the first load is queued only once.
    // The flag also tells build() that it may queue the load itself; during the constructor's
    // build() it is still false.
    if (m_firstFrameDone) return;
    m_firstFrameDone = true;
    // After the first frame.
    QTimer::singleShot(0, this, &CustomRemoteView::_initializeLoggedInData);
}

void CustomRemoteView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutScreen();
}

// A running _autoRefreshTimer doubles as the mark that loading has been done, so extra queued
// calls end here. The cache is restored before the two tasks are created, because a QCoro task
// runs up to its first wait as soon as it is called.
void CustomRemoteView::_initializeLoggedInData() {
    if (userName().isEmpty() || _autoRefreshTimer) return;
    _restoreRemoteSessionCache();
    startDetached(_fetchCounselors());
    startDetached(_searchCertNo());
    _startAutoRefresh();
}

void CustomRemoteView::_startAutoRefresh() {
    // Stopping the former timer first keeps two refresh cycles from running side by side.
    cancelTimer(_autoRefreshTimer);
    _autoRefreshTimer = makeTimer();
    if (!_autoRefreshTimer) return;
    _autoRefreshTimer->start(kAutoRefreshMs, true, [this] {
        // The user name is read at each tick, so a tick after a logout makes no requests.
        if (userName().isEmpty()) return;
        startDetached(_fetchCounselors());
        startDetached(_searchCertNo());
        startDetached(_refreshReconnectTargetFromLastRemoteId());
    });
}

// Only the step from not active to active refreshes. _appResumed starts as true, so a first
// "active" notice does nothing, while inactive followed by active loads the counsellors and the
// code at once instead of waiting for the next tick. The new state is stored even when no one is
// logged in.
void CustomRemoteView::didChangeAppLifecycleState(bool resumed) {
    const bool was = std::exchange(_appResumed, resumed);
    if (was || !resumed || userName().isEmpty()) return;
    startDetached(_fetchCounselors());
    startDetached(_searchCertNo());
}

void CustomRemoteView::rebuildLater() {
    // Asked from inside handlers and replies: one queued rebuild serves them all.
    if (m_rebuildQueued) return;
    m_rebuildQueued = true;
    // The flag is cleared before build() runs, so a request made during the build queues another
    // pass instead of being lost.
    QMetaObject::invokeMethod(this, [this] {
        m_rebuildQueued = false;
        build();
    }, Qt::QueuedConnection);
}

// Brings the widgets in line with the state fields; it may run at any time and as often as wanted.
// Handlers should change the fields and call rebuildLater() rather than touch the widgets. With no
// user name it stops after the page switch, and the management page keeps its last content until
// the next build with a user.
void CustomRemoteView::build() {
    const bool loggedIn = !userName().isEmpty();
    m_stack->setCurrentWidget(loggedIn ? m_management : m_login);
    if (!loggedIn) return;
    // Covers a login that comes after the view was first shown: the user name changes, a rebuild
    // follows and the load starts from here. It is queued so that no request starts in the middle
    // of a build.
    if (!_autoRefreshTimer && m_firstFrameDone) QTimer::singleShot(0, this, &CustomRemoteView::_initializeLoggedInData);

    const QString shownCode = withoutBlanks(_certCode);
    const QString codeText = shownCode.isEmpty() ? QStringLiteral("----") : shownCode;
    // Rebuilds also come when the code is unchanged; without this test the code would fade in
    // again each time.
    if (m_code->text() != codeText) {
        m_code->setText(codeText);
        auto *fade = new QPropertyAnimation(m_code->graphicsEffect(), "opacity", m_code);
        fade->setDuration(kCodeFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // The animation deletes itself when it ends, and as a child of m_code it also goes if the
        // view is destroyed during the fade.
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    const bool hasCode = !_certCode.isEmpty();
    m_available->setVisible(hasCode);
    m_readiness->setVisible(hasCode);
    m_reconnect->setVisible(_showReconnectButton);
    m_reconnect->setText(QStringLiteral("원격 재연결\n") + (_reconnectRemoteId.isEmpty() ? QStringLiteral("최근 연결 대상 확인")
                                                                                    : QStringLiteral("ID ") + formatID(_reconnectRemoteId)));

    // One stage colour serves the icon, title, percentage and bar, so they can't disagree.
    const QColor colour = _certReadinessColor();
    m_stageIcon->setText(_certReadinessIcon());
    m_stageIcon->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 12px;").arg(colour.name()));
    // The title is cut to the card's width from the last layout, less room for its neighbours in
    // the row: 292 gives 182 px and the narrowest card, 180, gives 70. The tooltip carries the
    // full title.
    m_stageTitle->setText(m_stageTitle->fontMetrics().elidedText(_certReadinessTitle(), Qt::ElideRight, std::max(60, m_card->width() - 110)));
    m_stageTitle->setToolTip(_certReadinessTitle());
    m_stageTitle->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour.name()));
    m_stagePercent->setText(QString::number(_certReadinessProgress) + QLatin1Char('%'));
    m_stagePercent->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: #E5E7EB; }"
                                             "QProgressBar::chunk { border-radius: 3px; background: %1; }")
                                  .arg(colour.name()));
    // The clamp keeps the target inside the bar's range: 65 becomes 650, -5 becomes 0 and 120
    // becomes 1000.
    const int target = std::clamp(_certReadinessProgress, 0, 100) * (kProgressSteps / 100);
    // A run already heading for this target is left alone, or every rebuild would start its 420 ms
    // afresh. For a new target the run begins at the bar's present value: a bar caught at 300 on
    // its way to 500 goes on from 300 to 800 without a jump.
    if (m_progressAnimation->endValue().toInt() != target || m_progressAnimation->state() != QAbstractAnimation::Running) {
        m_progressAnimation->stop();
        m_progressAnimation->setStartValue(m_progress->value());
        m_progressAnimation->setEndValue(target);
        m_progressAnimation->start();
    }
    m_stageMessage->setText(m_stageMessage->fontMetrics().elidedText(_certReadinessMessage, Qt::ElideRight, std::max(60, m_card->width() - 40)));
    m_stageMessage->setToolTip(_certReadinessMessage);
    // The remote ID may be known at other stages too, but it is shown at these three alone. The
    // stage names are compared as exact texts, so a renamed stage must be changed here and in
    // updateApprovalModal().
    const bool showRemote = !_readyRemoteId.isEmpty() && (_certReadinessStage == QLatin1String("ready") ||
                                                          _certReadinessStage == QLatin1String("connecting") ||
                                                          _certReadinessStage == QLatin1String("connected"));
    m_remoteIdLine->setVisible(showRemote);
    m_remoteIdLine->setText(QStringLiteral("원격 ID  ") + formatID(_readyRemoteId));

    m_generate->setEnabled(!_isGenerating);
    // The add sign leads the label; a running request shows its dots instead.
    m_generate->setText(_isGenerating ? QStringLiteral("…") : QStringLiteral("＋  번호 생성"));
    // A success text never shows here: only failures are told in red.
    const bool failure = !_generateMessage.isEmpty() && !_generateMessage.contains(QStringLiteral("완료")) &&
                         !_generateMessage.contains(QStringLiteral("성공"));
    // Failure is judged by the wording alone: any message without "완료" or "성공" counts as one. A
    // new success message must contain one of these words, or it appears in red.
    m_error->setVisible(failure);
    m_error->setText(failure ? _generateMessage : QString());
    updateApprovalModal();
    // Comes last because the card's height depends on whether there is a code and a reconnect
    // button, and both can change without a resize.
    layoutScreen();
}

// Keeps one modal for the session that waits for approval, and none at any other stage. An
// unchanged key leaves the modal alone, so the dialog is not closed and opened again at each
// rebuild.
void CustomRemoteView::updateApprovalModal() {
    const bool wanted = _activeCompanySessionKey && _certReadinessStage == QLatin1String("awaiting_approval");
    // The key is dereferenced only when wanted is true, which implies that it is set; keep the two
    // tests in this order.
    if (m_approvalModal && (!wanted || m_approvalModal->sessionKey() != *_activeCompanySessionKey)) {
        // Deletion comes later, but the pointer is cleared now so that the block below can make
        // the next modal in the same pass. When session 42 gives way to 43, the old modal
        // dismisses its dialog by its own tag.
        m_approvalModal->deleteLater();
        m_approvalModal = nullptr;
    }
    if (wanted && !m_approvalModal) {
        // The modal is a child of the readiness panel only for its lifetime. It takes no room
        // there, as what the user sees is the dialog shown through the manager.
        m_approvalModal = new CompanyApprovalWaitModal(*_activeCompanySessionKey, m_services.dialogs, m_readiness);
        m_approvalModal->setFixedSize(0, 0);
    }
}

// Has no parent yet; the stack takes ownership when the constructor adds the page.
QWidget *CustomRemoteView::buildLoginPrompt() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("customRemoteLogin"));
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    // Without a core there is nothing to translate with, so the English texts are shown. They are
    // set once, and build() does not renew them.
    const auto tr = [this](const QString &text) { return m_services.core ? translate(text, *m_services.core) : text; };
    auto *title = plainLabel(tr(QStringLiteral("Custom Remote")), page, QStringLiteral("customRemoteTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(tr(QStringLiteral("Login to access custom remote connections")), page), 0, Qt::AlignHCenter);
    auto *login = new QPushButton(tr(QStringLiteral("Login")), page);
    login->setObjectName(QStringLiteral("customRemoteLoginButton"));
    login->setFixedSize(80, 40);
    connect(login, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so the callback is tested first.
        if (m_services.loginDialog) m_services.loginDialog();
    });
    column->addWidget(login, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Creates the management page once and fills the member pointers that build() and layoutScreen()
// use. The stretches at both ends centre the content vertically.
QWidget *CustomRemoteView::_buildAgentNumberManagement() {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("customRemoteManagement"));
    // Lets the page grow with the viewport, which gives the stretches room to share; scrolling
    // starts when the content needs more height.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    scroll->setWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);

    // The guide names the support site; the host comes from the build, not from a server.
    const QString host = QUrl(m_services.serviceAddress).host();
    m_guide = new QLabel(page);
    m_guide->setObjectName(QStringLiteral("customRemoteGuide"));
    m_guide->setTextFormat(Qt::RichText);
    m_guide->setWordWrap(true);
    m_guide->setAlignment(Qt::AlignCenter);
    // This label is rich text, unlike those from plainLabel(), so the host is escaped before it
    // goes into the markup.
    m_guide->setText(QStringLiteral("고객에게 <b style=\"color:%1\">&quot;%2&quot;</b> 사이트를 안내해 주신 후 인증번호를 불러주시면 됩니다.")
                         .arg(palette().color(QPalette::Highlight).name(), host.toHtmlEscaped()));
    column->addWidget(m_guide);

    m_card = new QFrame(page);
    m_card->setObjectName(QStringLiteral("customRemoteCard"));
    m_card->setStyleSheet(QStringLiteral("#customRemoteCard { border: 1px solid #E5E7EB; border-radius: 16px; }"));
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(16, 12, 16, 12);
    card->setSpacing(6);
    m_code = plainLabel(QStringLiteral("----"), m_card, QStringLiteral("customRemoteCode"));
    m_code->setAlignment(Qt::AlignCenter);
    // build() animates the opacity of this effect; without it the fade would have no target.
    m_code->setGraphicsEffect(new QGraphicsOpacityEffect(m_code));
    card->addWidget(m_code);
    m_available = plainLabel(QStringLiteral("사용 가능한 인증번호"), m_card, QStringLiteral("customRemoteAvailable"));
    m_available->setStyleSheet(QStringLiteral("color: #16A34A;"));
    m_available->setAlignment(Qt::AlignCenter);
    card->addWidget(m_available);
    m_readiness = _buildCertReadinessProgress();
    card->addWidget(m_readiness);
    // The builder returns a QWidget pointer, so the cast holds only as long as it creates a
    // QToolButton. The same goes for m_generate and its QPushButton.
    m_reconnect = static_cast<QToolButton *>(_buildAgentNumberReconnectButton());
    card->addWidget(m_reconnect);
    card->addStretch(1);
    column->addWidget(m_card, 0, Qt::AlignHCenter);

    m_generate = static_cast<QPushButton *>(_buildAgentNumberGenerateButton());
    column->addWidget(m_generate, 0, Qt::AlignHCenter);
    m_error = plainLabel(QString(), page, QStringLiteral("customRemoteError"));
    m_error->setStyleSheet(QStringLiteral("color: #DC2626;"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    column->addStretch(1);
    return scroll;
}

QWidget *CustomRemoteView::_buildAgentNumberGenerateButton() {
    auto *button = new QPushButton(QStringLiteral("＋  번호 생성"));
    button->setObjectName(QStringLiteral("customRemoteGenerate"));
    button->setStyleSheet(QStringLiteral("QPushButton { background: #2563EB; color: white; border-radius: 12px; font-weight: bold; }"
                                         "QPushButton:disabled { background: #9CA3AF; }"));
    // build() disables the button only in a later turn, so a click that arrives before then is
    // stopped by this test.
    connect(button, &QPushButton::clicked, this, [this] {
        if (!_isGenerating) startDetached(_generateCertNo());
    });
    return button;
}

QWidget *CustomRemoteView::_buildAgentNumberReconnectButton() {
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("customRemoteReconnect"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Leaves height for the two lines that build() writes: the caption, and below it the remote ID
    // or a hint.
    button->setMinimumHeight(48);
    connect(button, &QToolButton::clicked, this, [this] { startDetached(_reconnectLastRemote()); });
    return button;
}

// The texts start empty and the bar at 0; build() fills them in.
QWidget *CustomRemoteView::_buildCertReadinessProgress() {
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("customRemoteReadiness"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    m_stageIcon = plainLabel(QString(), panel, QStringLiteral("customRemoteStageIcon"));
    m_stageIcon->setFixedSize(24, 24);
    m_stageIcon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_stageIcon);
    m_stageTitle = plainLabel(QString(), panel, QStringLiteral("customRemoteStageTitle"));
    row->addWidget(m_stageTitle, 1);
    m_stagePercent = plainLabel(QString(), panel, QStringLiteral("customRemoteStagePercent"));
    row->addWidget(m_stagePercent);
    column->addLayout(row);
    m_progress = new QProgressBar(panel);
    m_progress->setObjectName(QStringLiteral("customRemoteProgress"));
    m_progress->setRange(0, kProgressSteps);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(7);
    column->addWidget(m_progress);
    m_progressAnimation = new QVariantAnimation(panel);
    m_progressAnimation->setDuration(kProgressAnimationMs);
    m_progressAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_progressAnimation->setEndValue(0);
    // Each animation step is passed on to the bar, so progress is changed through the animation's
    // end value. A value set on the bar during a run would be overwritten by the next step.
    connect(m_progressAnimation, &QVariantAnimation::valueChanged, m_progress,
            [bar = m_progress](const QVariant &value) { bar->setValue(value.toInt()); });
    m_stageMessage = plainLabel(QString(), panel, QStringLiteral("customRemoteStageMessage"));
    column->addWidget(m_stageMessage);
    m_remoteIdLine = plainLabel(QString(), panel, QStringLiteral("customRemoteRemoteId"));
    column->addWidget(m_remoteIdLine);
    return panel;
}

// Runs on each resize and at the end of each build. m_card is null until the management page is
// being built, and a call before that does nothing.
void CustomRemoteView::layoutScreen() {
    if (!m_card) return;
    const bool compact = height() < kCompactHeight;
    const int margin = width() < kNarrowWidth ? 20 : 40;
    // A view 400 wide has margins of 20, and the 360 left are cut to 292. At 200 wide, 160 are
    // left and the card is held at 180.
    const int cardWidth = std::clamp(width() - 2 * margin, kCardMinWidth, kCardMaxWidth);
    // The height follows the state, not the content: with a code and the reconnect button it is
    // 238 + 126 = 364, or 172 + 104 = 276 when compact. A new row in the card needs these numbers
    // raised.
    int cardHeight = _showReconnectButton ? (compact ? 172 : 238) : (compact ? 114 : 178);
    if (!_certCode.isEmpty()) cardHeight += compact ? 104 : 126;
    m_card->setFixedSize(cardWidth, cardHeight);
    QFont font = m_code->font();
    font.setPixelSize(compact ? 40 : 48);
    font.setWeight(QFont::ExtraBold);
    m_code->setFont(font);
    m_generate->setFixedSize(compact ? 196 : 204, compact ? 50 : 58);
    if (auto *page = m_management->findChild<QWidget *>()) page->setContentsMargins(margin, 0, margin, 0);
}

// The user pkid comes first; when it is missing or blank the user name stands in. Each character
// outside ASCII letters, digits, "_" and "-" becomes "_", so "agent 7@x" gives "agent_7_x". With
// neither value the scope is empty.
QString CustomRemoteView::_remoteSessionCacheScope() const {
    QString scope = m_services.userPkid ? m_services.userPkid->value().trimmed() : QString();
    if (scope.isEmpty()) scope = userName().trimmed();
    static const QRegularExpression kOutside(QStringLiteral("[^a-zA-Z0-9_-]"));
    return scope.replace(kOutside, QStringLiteral("_"));
}

// Base "code" with scope "agent_7" gives "code-agent_7"; without a scope the base is used alone.
// Options saved under the present form are no longer found if it changes.
QString CustomRemoteView::_scopedLocalOptionKey(const QString &base) const {
    const QString scope = _remoteSessionCacheScope();
    return scope.isEmpty() ? base : base + QLatin1Char('-') + scope;
}

QString CustomRemoteView::userName() const { return m_services.userName ? m_services.userName->value() : QString(); }

QString CustomRemoteView::ownDeviceId() const { return m_services.ownId ? withoutBlanks(m_services.ownId->value()) : QString(); }

// A missing core and an unset option both read as empty text, so callers can't tell them apart.
QString CustomRemoteView::localOption(const QString &key) const {
    if (!m_services.core) return {};
    return m_services.core->mainGetLocalOption(key).value_or(QString());
}

// The outcome is dropped, so a caller is not told whether the value was stored.
void CustomRemoteView::setLocalOption(const QString &key, const QString &value) {
    if (!m_services.core) return;
    // Not awaited: the option store answers in its own time.
    QCoro::connect(m_services.core->mainSetLocalOption(key, value), this, [](const auto &) {});
}

// Both branches give UTC, so times from either can be compared without conversion.
QDateTime CustomRemoteView::now() const { return m_services.nowUtc ? m_services.nowUtc() : QDateTime::currentDateTimeUtc(); }

void CustomRemoteView::toast(const QString &text) const {
    if (m_services.showToast) m_services.showToast(text);
}

// The peer comes second here but last in the service callback; mind the order when changing
// either.
void CustomRemoteView::diagnostics(const QString &stage, const QString &peer, const DiagnosticFields &fields) const {
    if (m_services.diagnostics) m_services.diagnostics(stage, fields, peer);
}

// The token is read anew for every call, so a renewed one is used from the next request on. With
// alwaysSend the Authorization header goes out even when the token is empty; otherwise it is left
// out.
HttpHeaders CustomRemoteView::bearerHeaders(bool alwaysSend) const {
    HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    const QString token = localOption(QStringLiteral("access_token"));
    if (alwaysSend || !token.isEmpty()) headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    return headers;
}

// Gives null when the window supplies no timers; callers must test for it, as _startAutoRefresh()
// does.
std::unique_ptr<UiTimer> CustomRemoteView::makeTimer() const { return m_services.timers ? m_services.timers->make() : nullptr; }

// The move leaves the caller's pointer null, so a new timer can be put there at once. Only the
// first timer retired in a turn queues the clearing, and later ones join the same batch: three
// cancelled in one handler are deleted by one queued call.
void CustomRemoteView::cancelTimer(std::unique_ptr<UiTimer> &timer) {
    if (!timer) return;
    timer->stop();
    m_retiredTimers.push_back(std::move(timer));
    if (m_retiredTimers.size() == 1)
        QMetaObject::invokeMethod(this, [this] { m_retiredTimers.clear(); }, Qt::QueuedConnection);
}

// For callers that can't wait, such as click handlers and timer ticks. The empty continuation
// drops the completion, so a task has to show its outcome through the view's fields.
void CustomRemoteView::startDetached(QCoro::Task<> task) { QCoro::connect(std::move(task), this, [] {}); }
