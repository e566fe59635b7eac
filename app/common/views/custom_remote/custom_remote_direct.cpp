// The connection to a ready customer device: the direct remotes of the agents list, the
// one-second delay, the ready prompt, the relay connection and the reconnect target.
#include "app/utils/id_formatter.h"
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/common/views/custom_remote/custom_remote_json.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/utils/ui_timer.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

using custom_remote::memberInteger;
using custom_remote::withoutBlanks;
using nlohmann::json;

namespace {

// Each of the two option keys goes through _scopedLocalOptionKey before use, so the stored values
// are kept apart by account: user 7 gets "custom-remote-last-peer-id-7".
const QString kLastPeerKey = QStringLiteral("custom-remote-last-peer-id");
const QString kLastCompanySessionKey = QStringLiteral("custom-remote-last-company-session");
const QString kReadyDialogTag = QStringLiteral("custom-remote-ready");
constexpr int kReadyDialogWidth = 500;
// The card is 500 wide with margins of 24, which leaves its buttons about 450, just over this
// limit, so they normally stand side by side.
constexpr int kStackedButtonsWidth = 430;
// The window dimmed behind the ready prompt: black at 60 %.
constexpr QRgb kReadyBarrier = 0x99000000;

// withoutBlanks removes only the space character, inside the text too; trimmed() then takes tabs
// and line ends off both ends. "123 456 789\n" becomes "123456789".
QString cleanId(const QString &id) { return withoutBlanks(id).trimmed(); }

QPushButton *actionButton(QStyle::StandardPixmap icon, const QString &label, bool outlined, QWidget *parent) {
    auto *button = new QPushButton(parent->style()->standardIcon(icon), label, parent);
    button->setFixedHeight(50);
    button->setStyleSheet(outlined ? QStringLiteral("QPushButton { color: white; border: 1px solid rgba(255,255,255,0.6); border-radius: 12px; }")
                                   : QStringLiteral("QPushButton { color: white; background: #2563EB; border-radius: 12px; }"));
    return button;
}

// The prompt's two answers side by side, or stacked with "connect" on top where narrow.
class ReadyButtons : public QWidget {
public:
    // Both buttons come in as children of the card and are taken over here, so they live and die
    // with this widget. The stacked start is provisional: the first resize picks the layout from
    // the real width.
    ReadyButtons(QPushButton *later, QPushButton *connect, QWidget *parent) : QWidget(parent), m_later(later), m_connect(connect) {
        later->setParent(this);
        connect->setParent(this);
        m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_box->setContentsMargins(0, 0, 0, 0);
        arrange(true);
    }
    bool stacked() const { return m_stacked; }

protected:
    // The choice follows this widget's own width, not the window's; exactly 430 still counts as
    // wide.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        arrange(width() < kStackedButtonsWidth);
    }

private:
    void arrange(bool stacked) {
        // The count lets the first call through while the layout is still empty. Later calls with
        // the same answer return here, so a resize that doesn't cross the limit moves nothing.
        if (stacked == m_stacked && m_box->count() == 2) return;
        m_stacked = stacked;
        // Removing a widget from the layout keeps its parent and drops its old stretch, so both
        // can be added again in another order.
        m_box->removeWidget(m_later);
        m_box->removeWidget(m_connect);
        if (stacked) {
            m_box->setDirection(QBoxLayout::TopToBottom);
            m_box->addWidget(m_connect);
            m_box->addWidget(m_later);
        } else {
            m_box->setDirection(QBoxLayout::LeftToRight);
            // The stretch of 1 to 2 gives "connect" about two thirds of the row.
            m_box->addWidget(m_later, 1);
            m_box->addWidget(m_connect, 2);
        }
    }

    QPushButton *m_later;
    QPushButton *m_connect;
    QBoxLayout *m_box = nullptr;
    bool m_stacked = false;
};

// `_DirectRemoteReadyDialog`: answers true for "지금 접속하기", false for "나중에".
QWidget *directRemoteReadyDialog(const QString &remoteId, const OverlayDialogManager::Close &close) {
    // Made without a parent, as the card is handed back to the dialog builder in
    // _showDirectRemoteReadyDialog.
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("directRemoteReadyDialog"));
    card->setFixedWidth(kReadyDialogWidth);
    // The object name in the selector keeps border and gradient on the card itself. QLabel is a
    // QFrame too, so a plain QFrame rule would draw them around every label.
    card->setStyleSheet(QStringLiteral("#directRemoteReadyDialog { border: 1px solid rgba(255,255,255,0.25); border-radius: 20px;"
                                       " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1E3A8A, stop:1 #0F172A); }"
                                       "#directRemoteReadyDialog QLabel { color: white; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    const auto label = [card](const QString &text, const QString &name) {
        auto *l = new QLabel(text, card);
        // Plain text keeps an id holding markup characters from being rendered as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    auto *chip = label(QStringLiteral("✓ 원격 준비 완료"), QStringLiteral("readyChip"));
    chip->setStyleSheet(QStringLiteral("background: rgba(22,163,74,0.35); border-radius: 10px; padding: 4px 10px;"));
    column->addWidget(chip, 0, Qt::AlignHCenter);
    auto *badge = new QLabel(card);
    badge->setPixmap(card->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(40, 40));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(80, 80);
    badge->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.12); border-radius: 40px;"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto *title = label(QStringLiteral("원격이 준비되었습니다!"), QStringLiteral("readyTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    column->addWidget(title);
    column->addWidget(label(QStringLiteral("피원격자가 접속 가능한 상태입니다.\n지금 원격으로 접속할까요?"), QStringLiteral("readyText")));
    auto *idChip = label(QStringLiteral("원격 ID  ") + formatID(remoteId), QStringLiteral("readyRemoteId"));
    idChip->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.12); border-radius: 10px; padding: 4px 10px;"));
    column->addWidget(idChip, 0, Qt::AlignHCenter);
    auto *later = actionButton(QStyle::SP_BrowserReload, QStringLiteral("나중에"), true, card);
    later->setObjectName(QStringLiteral("readyLater"));
    auto *connect = actionButton(QStyle::SP_ArrowForward, QStringLiteral("지금 접속하기"), false, card);
    connect->setObjectName(QStringLiteral("readyConnect"));
    // The card is the context of both connections, so they end with it, and each lambda holds its
    // own copy of close.
    QObject::connect(later, &QPushButton::clicked, card, [close] { close(DialogResult(QVariant(false))); });
    QObject::connect(connect, &QPushButton::clicked, card, [close] { close(DialogResult(QVariant(true))); });
    auto *buttons = new ReadyButtons(later, connect, card);
    buttons->setObjectName(QStringLiteral("readyButtons"));
    column->addWidget(buttons);
    return card;
}

}  // namespace

bool CustomRemoteView::_isCurrentVeltoDirectRemote(const json &record) const {
    if (!record.is_object()) return false;
    // A missing agent_num, or one that is no whole number, counts as 0 and passes; any other
    // number marks a counsellor's record.
    if (memberInteger(record, "agent_num").value_or(0) != 0) return false;
    if (withoutBlanks(memberText(record, "velto_id")).isEmpty()) return false;
    const QString owner = withoutBlanks(memberText(record, "owner_velto_id"));
    // A record without an owner is accepted. With an owner it must be this device, so while the
    // own id is unknown such a record is refused.
    if (owner.isEmpty()) return true;
    const QString own = ownDeviceId();
    return !own.isEmpty() && owner == own;
}

QString CustomRemoteView::_findReadyDirectRemoteId(const std::vector<json> &list) const {
    // The first match in list order wins. It need not be the remote the service confirmed; the
    // scheduler uses it just to learn whether there is a direct remote at all.
    for (const json &record : list)
        if (_isCurrentVeltoDirectRemote(record)) return withoutBlanks(memberText(record, "velto_id"));
    return {};
}

bool CustomRemoteView::_containsReadyDirectRemoteId(const std::vector<json> &list, const QString &id) const {
    const QString wanted = cleanId(id);
    // A blank id must not match anything, so it ends here before the list is searched.
    if (wanted.isEmpty()) return false;
    return std::ranges::any_of(list, [&](const json &record) {
        return _isCurrentVeltoDirectRemote(record) && cleanId(memberText(record, "velto_id")) == wanted;
    });
}

bool CustomRemoteView::_isConfirmedReadyRemoteId(const QString &id) const {
    const QString wanted = cleanId(id);
    const QString ready = cleanId(_readyRemoteId);
    // All of it must hold together: a code is present, its stage is exactly "ready" and the id is
    // the one reported ready. Once _connectToDirectRemote sets "connecting" this turns false,
    // which also holds back a second automatic connection.
    return !wanted.isEmpty() && !_certCode.isEmpty() && _certReadinessStage == QLatin1String("ready") && !ready.isEmpty() &&
           wanted == ready;
}

// Decides what a list means for the ready remote: forget it, wait, start the delay towards the
// prompt, or connect at once for an approval session. It may run again for the same remote at each
// refresh, so the marks it compares must keep repeats without effect.
void CustomRemoteView::_scheduleDirectRemoteAutoConnect(const std::vector<json> &list) {
    const QString ready = cleanId(_readyRemoteId);
    if (_findReadyDirectRemoteId(list).isEmpty()) {
        _cancelDirectAutoConnectSchedule();
        // With no direct remote left the marks are forgotten, so the same device is prompted again
        // when it comes back.
        _lastConnectRemoteId.clear();
        _promptedRemoteId.clear();
        return;
    }
    if (!(_isConfirmedReadyRemoteId(ready) && _containsReadyDirectRemoteId(list, ready))) {
        // Here the marks stay: a remote that is listed but briefly unconfirmed is not prompted a
        // second time.
        _cancelDirectAutoConnectSchedule();
        qCDebug(lcCustomRemote).noquote() << "Direct Remote: Waiting for confirmed API ready state for " + ready;
        return;
    }
    // Stored before any answer, so the reconnect button has its target even after "나중에".
    _rememberDirectRemoteId(ready);
    if (!_activeCompanySessionKey) {
        // The id was already connected, is waiting for the timer, was prompted, or has its prompt
        // open. Returning leaves a running delay alone, so frequent lists can't keep pushing the
        // prompt back.
        if (ready == _lastConnectRemoteId || ready == _pendingAutoConnectRemoteId || ready == _promptedRemoteId ||
            ready == _openPromptRemoteId)
            return;
        cancelTimer(_directAutoConnectTimer);
        _pendingAutoConnectRemoteId = ready;
        _directAutoConnectTimer = makeTimer();
        if (_directAutoConnectTimer) _directAutoConnectTimer->start(kDirectAutoConnectMs, false, [this] { directAutoConnectFired(); });
        return;
    }
    // An approval session connects at once, once per session, also across views.
    _showReconnectButton = true;
    rebuildLater();
    const QString key = *_activeCompanySessionKey;
    // The member stops repeats within this view, the stored option those of a view made later.
    if (_handledCompanySessionKey == key || localOption(_scopedLocalOptionKey(kLastCompanySessionKey)) == key) return;
    // Marked before connecting: one attempt uses the session up, whatever comes of it.
    _handledCompanySessionKey = key;
    setLocalOption(_scopedLocalOptionKey(kLastCompanySessionKey), key);
    _connectToDirectRemote(ready, true);
}

void CustomRemoteView::directAutoConnectFired() {
    cancelTimer(_directAutoConnectTimer);
    // Taking the id out also clears the pending mark, so a later list can schedule the remote
    // again if the check below fails.
    const QString id = std::exchange(_pendingAutoConnectRemoteId, QString());
    if (id.isEmpty()) return;
    // The delay may have outlived the remote's readiness, so list and stage are both checked
    // again.
    if (_containsReadyDirectRemoteId(_counselors, id) && _isConfirmedReadyRemoteId(id)) startDetached(_showDirectRemoteReadyDialog(id));
}

void CustomRemoteView::_cancelDirectAutoConnectSchedule() {
    cancelTimer(_directAutoConnectTimer);
    // The id must go along with the timer; left behind, it would make the scheduler take the
    // remote as still pending.
    _pendingAutoConnectRemoteId.clear();
}

// Shows the prompt and acts on the answer. The id is taken by value because the coroutine outlives
// the call, and after each wait the view may be gone, so self is tested before any member is
// touched.
QCoro::Task<> CustomRemoteView::_showDirectRemoteReadyDialog(QString remoteId) {
    QPointer<CustomRemoteView> self(this);
    const QString id = withoutBlanks(remoteId);
    // The session at the start is kept to notice a code issued anew during the waits.
    const std::optional<qint64> session = _certSessionId;
    if (id.isEmpty() || _activeCompanySessionKey || !_isConfirmedReadyRemoteId(id) || !_openPromptRemoteId.isEmpty() ||
        id == _promptedRemoteId)
        co_return;
    // Both marks are set before the first wait, so a second call meanwhile returns above. The open
    // mark ends with the prompt; the prompted mark stays and keeps "나중에" in force.
    _openPromptRemoteId = id;
    _promptedRemoteId = id;
    diagnostics(QStringLiteral("ready_dialog.shown"), id,
                {{"ready", _certReadinessStage.toStdString()}, {"in_list", _containsReadyDirectRemoteId(_counselors, id)}});
    qCDebug(lcCustomRemote).noquote() << "Direct Remote: Showing ready prompt for " + id;
    if (m_services.windowOnTop) co_await m_services.windowOnTop();
    // A changed mark means this prompt was given up meanwhile, so it leaves the mark as it finds
    // it.
    if (!self || _openPromptRemoteId != id) co_return;
    if (_certSessionId != session || _activeCompanySessionKey || !_isConfirmedReadyRemoteId(id)) {
        _openPromptRemoteId.clear();
        co_return;
    }
    // Set before the answer, so the button is there whichever way the prompt ends.
    if (!_showReconnectButton) {
        _showReconnectButton = true;
        rebuildLater();
    }
    bool connectNow = false;
    if (m_services.dialogs) {
        const DialogFuture answered = m_services.dialogs->show(
            [id](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) { return directRemoteReadyDialog(id, close); },
            {.tag = kReadyDialogTag, .clickMaskDismiss = false, .forceGlobal = true, .backDismiss = true,
             .barrierColor = QColor::fromRgba(kReadyBarrier)});
        const DialogOutcome outcome = co_await answered;
        if (!self) co_return;
        // Closed any other way: as "나중에".
        connectNow = outcome && outcome->has_value() && outcome->value().toBool();
    }
    if (_openPromptRemoteId == id) _openPromptRemoteId.clear();
    diagnostics(QStringLiteral("ready_dialog.answered"), id,
                {{"result", connectNow ? "connect" : "cancel"}, {"ready", _certReadinessStage.toStdString()}});
    if (!connectNow) {
        qCDebug(lcCustomRemote).noquote() << "Direct Remote: Ready prompt dismissed for " + id;
        co_return;
    }
    // The prompt can stay open for long, so session, list and stage are checked once more before
    // connecting.
    if (_certSessionId == session && !_activeCompanySessionKey && _containsReadyDirectRemoteId(_counselors, id) &&
        _isConfirmedReadyRemoteId(id)) {
        _connectToDirectRemote(id, true);
    } else {
        // Forgetting the id lets the remote be prompted again once it is ready again.
        _promptedRemoteId.clear();
        toast(QStringLiteral("피원격자의 원격 준비가 해제되었습니다"));
    }
}

// Common end of the prompt, the approval session and the reconnect button. The id is a copy, since
// _reconnectLastRemote passes a member that _rememberDirectRemoteId can assign during the call.
void CustomRemoteView::_connectToDirectRemote(QString remoteId, bool automatic) {
    const QString id = withoutBlanks(remoteId);
    if (id.isEmpty()) return;
    diagnostics(QStringLiteral("connect.clicked"), id,
                {{"automatic", automatic},
                 {"ready", _certReadinessStage.toStdString()},
                 {"has_cert", !_certCode.isEmpty()},
                 {"in_list", _containsReadyDirectRemoteId(_counselors, id)}});
    // Only the automatic way needs the confirmation; the reconnect button also works without a
    // code.
    if (automatic && !_isConfirmedReadyRemoteId(id)) {
        qCDebug(lcCustomRemote).noquote() << "Direct Remote: Automatic connect blocked until confirmed API ready for " + id;
        return;
    }
    _rememberDirectRemoteId(id);
    _cancelDirectAutoConnectSchedule();
    _lastConnectRemoteId = id;
    // The code's polling stops, as the stage now follows the connection: "connecting", then
    // "connected" in _handleRemoteConnectionCompleted.
    _stopCertStatusRefresh();
    _certReadinessStage = QStringLiteral("connecting");
    _certReadinessProgress = 95;
    _certReadinessMessage = QStringLiteral("릴레이 서버로 연결하는 중입니다.");
    // Needed for a manual reconnect, where no ready reply has set it: the completion is matched
    // against this id.
    _readyRemoteId = id;
    rebuildLater();
    qCDebug(lcCustomRemote).noquote() << QStringLiteral("Direct Remote: ") +
                                             (automatic ? QStringLiteral("Connecting after ready confirmation") : QStringLiteral("Connecting")) +
                                             QStringLiteral(" to VeltoMini ") + id + QStringLiteral(" via relay");
    diagnostics(QStringLiteral("connect.dispatched"), id);
    if (m_services.connect) m_services.connect(id, m_services.autoConnectPass);
}

void CustomRemoteView::_handleRemoteConnectionCompleted(const QString &peerId) {
    const QString id = cleanId(peerId);
    const QString ready = cleanId(_readyRemoteId);
    // Reports for another peer, or outside "connecting", are dropped, so a repeated report changes
    // nothing.
    if (_certReadinessStage != QLatin1String("connecting") || id.isEmpty() || id != ready) return;
    _certReadinessStage = QStringLiteral("connected");
    _certReadinessProgress = 100;
    _certReadinessMessage = QStringLiteral("원격 연결에 성공했습니다.");
    rebuildLater();
}

void CustomRemoteView::_rememberDirectRemoteId(QString remoteId) {
    const QString id = withoutBlanks(remoteId);
    // An unchanged id costs neither a rebuild nor a write, though the scheduler calls this with
    // each confirmed list.
    if (id.isEmpty() || id == _reconnectRemoteId) return;
    _reconnectRemoteId = id;
    rebuildLater();
    setLocalOption(_scopedLocalOptionKey(kLastPeerKey), id);
}

QCoro::Task<> CustomRemoteView::_refreshReconnectTargetFromLastRemoteId(bool force) {
    // A target already known is kept. Without force a code must be present, so no target is looked
    // up for an agent who has none.
    if (!_reconnectRemoteId.isEmpty() || (!force && _certCode.isEmpty()) || !m_services.lastRemoteId) co_return;
    QPointer<CustomRemoteView> self(this);
    const std::expected<QString, QString> last = co_await m_services.lastRemoteId();
    if (!self) co_return;
    if (!last) {
        qCDebug(lcCustomRemote).noquote() << "Direct Remote: Failed to read last remote ID: " + last.error();
        co_return;
    }
    const QString id = withoutBlanks(*last);
    // This device's own id is no target: it would connect to itself.
    if (id.isEmpty() || id == ownDeviceId()) co_return;
    _rememberDirectRemoteId(id);
}

QCoro::Task<> CustomRemoteView::_reconnectLastRemote() {
    QPointer<CustomRemoteView> self(this);
    if (_reconnectRemoteId.isEmpty()) {
        // Forced, because the agent asked for it and may have no code. The refresh returns
        // nothing; its success shows in _reconnectRemoteId.
        co_await _refreshReconnectTargetFromLastRemoteId(true);
        if (!self) co_return;
    }
    if (!_reconnectRemoteId.isEmpty()) _connectToDirectRemote(_reconnectRemoteId, false);
    else toast(QStringLiteral("재연결할 원격 ID를 찾을 수 없습니다"));
}
