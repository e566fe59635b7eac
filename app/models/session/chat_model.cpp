#include "app/models/session/chat_model.h"

#include "app/models/shared_state/shared_state.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/model.h"
#include "app/models/session/server_model.h"
#include "app/models/state_model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcChat, "app.chat")

namespace {

constexpr int kClosedWidth = 300;
constexpr int kOpenWidth = 700;
constexpr int kHeight = 490;

void detach(QCoro::Task<> task) { Q_UNUSED(task); }

QCoro::Task<> sendAndLog(QCoro::Task<bridge::Result<void>> call, const char *operation) {
    const auto done = co_await std::move(call);
    if (!done) qCDebug(lcChat).noquote() << QLatin1String(operation) << "failed:" << done.error().toString();
}

}  // namespace

bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

ChatModel::ChatModel(FfiRef bundle) : m_parent(std::move(bundle)) {
    if (m_parent) m_sessionId = m_parent->sessionId();
    m_me = ChatUser{QUuid::createUuid().toString(QUuid::WithoutBraces), translated(QStringLiteral("Me"))};
}

ChatModel::~ChatModel() = default;

QString ChatModel::translated(const QString &text) const {
    if (m_parent && m_parent->context().translate) return m_parent->context().translate(text);
    return text;
}

MessageBody *ChatModel::findBody(const MessageKey &key) {
    for (auto &[k, body] : m_messages)
        if (k == key) return &body;
    return nullptr;
}

const MessageBody *ChatModel::body(const MessageKey &key) const {
    for (const auto &[k, body] : m_messages)
        if (k == key) return &body;
    return nullptr;
}

std::optional<ChatUser> ChatModel::currentUser() const {
    const MessageBody *current = body(m_currentKey);
    if (!current) return std::nullopt;
    return current->chatUser;
}

void ChatModel::onMiddleBlockedChanged(bool blocked) {
    if (!blocked) isWindowFocus.setValue(false);
}

void ChatModel::changeCurrentKey(const QString &peerId, int connId) {
    const MessageKey key{peerId, connId};
    updateConnIdOfKey(key);
    std::optional<QString> name;
    if (m_parent) {
        if (key.isOut()) {
            name = m_parent->ffiModel().peerInfo().username;
        } else {
            for (const auto &client : m_parent->serverModel().clients())
                if (client->peerId == key.peerId) {
                    name = client->name;
                    break;
                }
        }
    }
    if (MessageBody *existing = findBody(key)) {
        if (name && !name->isEmpty()) existing->chatUser.firstName = *name;
    } else {
        m_messages.append({key, MessageBody{ChatUser{key.peerId, name.value_or(QString())}, {}}});
    }
    m_currentKey = key;
    emit changed();
}

void ChatModel::updateConnIdOfKey(const MessageKey &key) {
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).first == key && m_messages.at(i).first.connId != key.connId) {
            MessageBody body = std::move(m_messages[i].second);
            m_messages.removeAt(i);
            m_messages.append({key, std::move(body)});
            break;
        }
    }
    if (m_currentKey == key || m_currentKey.peerId.isEmpty()) m_currentKey = key;
}

QString ChatModel::bounded(QString text) {
    if (text.size() <= kMaxMessageLength) return text;
    // Cut between whole characters: a surrogate pair stays whole or goes whole.
    qsizetype end = kMaxMessageLength;
    if (text.at(end - 1).isHighSurrogate()) --end;
    text.truncate(end);
    return text;
}

void ChatModel::insertMessage(const MessageKey &key, ChatMessage message) {
    updateConnIdOfKey(key);
    MessageBody *target = findBody(key);
    if (!target) {
        m_messages.append({key, MessageBody{message.author, {}}});
        target = &m_messages.last().second;
    }
    message.text = bounded(std::move(message.text));
    message.place = target->added++;
    target->chatMessages.prepend(std::move(message));
    // The oldest go first: a visitor's flood cannot grow the window without end.
    while (target->chatMessages.size() > kMaxMessages) target->chatMessages.removeLast();
}

void ChatModel::send(ChatMessage message) {
    const QString trimmed = bounded(message.text.trimmed());
    if (trimmed.isEmpty()) return;
    message.text = trimmed;
    insertMessage(m_currentKey, std::move(message));
    if (m_parent) {
        bridge::HarbinetImpl &core = m_parent->context().hub->ffiBind();
        if (m_currentKey.isOut()) detach(sendAndLog(core.sessionSendChat(m_sessionId, trimmed), "session_send_chat"));
        else detach(sendAndLog(core.cmSendChat(m_currentKey.connId, trimmed), "cm_send_chat"));
    }
    emit changed();
    if (focusInput) focusInput();
}

bool ChatModel::onEnter(bool leftShiftHeld) {
    if (leftShiftHeld) return false;
    if (inputText.value().isEmpty()) return true;
    send(ChatMessage{inputText.value(), m_me, QDateTime::currentDateTime(), QStringLiteral("none")});
    inputText.setValue(QString());
    return true;
}

void ChatModel::receive(int connId, QString text) { detach(receiveChain(connId, std::move(text))); }

QCoro::Task<> ChatModel::receiveChain(int connId, QString text) {
    QPointer<ChatModel> self(this);
    if (!m_parent) {
        qCDebug(lcChat) << "Failed to receive msg, session state is null";
        co_return;
    }
    if (text.isEmpty()) co_return;
    if (text.startsWith(kWhiteboardPrefix)) {
        // Strokes come from incoming connections; a peer's own window never draws them.
        if (connId == clientModeID) co_return;
        // They are drawn over the owner's screen: only a connection the owner let in draws.
        const auto sender = m_parent->serverModel().clientById(connId);
        if (!sender || !sender->authorized) {
            qCDebug(lcChat).noquote() << QStringLiteral("ChatModel: whiteboard message of connection %1 dropped: %2")
                                             .arg(connId)
                                             .arg(sender ? QStringLiteral("not admitted") : QStringLiteral("not listed"));
            co_return;
        }
        std::expected<void, QString> handled = std::unexpected(QStringLiteral("this window has no whiteboard receiver"));
        if (whiteboard) handled = co_await whiteboard(text);
        if (!self) co_return;
        if (!handled) qCDebug(lcChat).noquote() << "ChatModel: Failed to handle whiteboard message: " + handled.error();
        co_return;
    }
    ServerModel &server = m_parent->serverModel();
    if (server.inCmWindow()) server.showCmWindow();
    QString peerId;
    if (connId == clientModeID) {
        peerId = m_parent->id();
    } else if (const auto client = server.clientById(connId)) {
        peerId = client->peerId;
    }
    if (peerId.isEmpty()) {
        qCDebug(lcChat) << "Failed to receive msg, peerId is null";
        co_return;
    }
    const MessageKey key{peerId, connId};
    co_await showChatPage(key);
    if (!self || !m_parent) co_return;
    ChatUser author;
    if (connId == clientModeID) {
        author = ChatUser{peerId, m_parent->ffiModel().peerInfo().username};
        const SessionContext &context = m_parent->context();
        DependencyRegistry *registry = context.registry;
        DesktopTabController *tabs = nullptr;
        int waiting = -1;  // the peer's tab when it is not the selected one
        if (registry) {
            if (const auto found = registry->find<DesktopTabController>()) {
                tabs = *found;
                const auto &state = tabs->state().value();
                for (int i = 0; i < state.tabs.size(); ++i)
                    if (state.tabs.at(i).key == peerId && i != state.selected) waiting = i;
            }
        }
        if (context.state && context.state->minimized()) {
            if (context.bringWindowToFront) context.bringWindowToFront();
            if (waiting >= 0) tabs->jumpTo(waiting);
            if (!self || !m_parent) co_return;
        } else if (waiting >= 0) {
            if (const auto unread = UnreadChatCountState::find(*registry, peerId)) (*unread)->setValue((*unread)->value() + 1);
        }
    } else {
        const auto client = server.clientById(connId);
        if (!client) {
            qCDebug(lcChat) << "Failed to receive msg, client is null";
            co_return;
        }
        server.bringToFront();
        const auto &state = server.tabController().state().value();
        const QString selectedKey =
            state.selected >= 0 && state.selected < state.tabs.size() ? state.tabs.at(state.selected).key : QString();
        const bool focused = inputHasFocus && inputHasFocus();
        if (selectedKey == QString::number(connId) || !focused) server.jumpTo(connId);
        else client->unreadChatMessageCount->setValue(client->unreadChatMessageCount->value() + 1);
        author = ChatUser{client->peerId, client->name};
    }
    insertMessage(key, ChatMessage{text, author, QDateTime::currentDateTime(), QStringLiteral("none")});
    if (connId == clientModeID || m_currentKey.peerId.isEmpty()) m_currentKey = key;
    emit changed();
}

QCoro::Task<> ChatModel::showChatPage(MessageKey key) {
    if (isConnManager) {
        if (!m_isShowCMSidePage) co_await toggleCMChatPage(std::move(key));
    } else if (!m_chatWindowShown) {
        toggleChatOverlay(std::nullopt);
    }
}

QCoro::Task<bool> ChatModel::toggleCMChatPage(MessageKey key) {
    if (!(key == m_currentKey)) changeCurrentKey(key);
    co_return co_await toggleCMSidePage();
}

QCoro::Task<bool> ChatModel::toggleCMFilePage() { co_return co_await toggleCMSidePage(); }

QCoro::Task<bool> ChatModel::toggleCMSidePage() {
    if (m_togglingSidePage) co_return false;
    QPointer<ChatModel> self(this);
    m_togglingSidePage = true;
    ServerModel *server = m_parent ? &m_parent->serverModel() : nullptr;
    if (m_isShowCMSidePage) {
        m_isShowCMSidePage = false;
        emit changed();
        if (server) co_await server->resizeWindow(kClosedWidth, kHeight);
        if (!self) co_return false;
    } else {
        if (server) {
            const auto &state = server->tabController().state().value();
            if (state.selected >= 0 && state.selected < state.tabs.size()) {
                bool ok = false;
                const int id = state.tabs.at(state.selected).key.toInt(&ok);
                if (const auto client = ok ? server->clientById(id) : nullptr) client->unreadChatMessageCount->setValue(0);
            }
        }
        requestChatInputFocus();
        if (server) co_await server->resizeWindow(kOpenWidth, kHeight);
        if (!self) co_return false;
        m_isShowCMSidePage = true;
        emit changed();
    }
    m_togglingSidePage = false;
    co_return true;
}

void ChatModel::requestChatInputFocus() {
    QTimer::singleShot(kInputFocusDelayMs, this, [this] {
        if (focusInput) focusInput();
    });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
    if (m_chatWindowShown) hideChatWindowOverlay();
    else showChatWindowOverlay(chatInitPos);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
    if (m_chatWindowShown) return;
    isWindowFocus.setValue(true);
    if (!m_overlay || !m_overlay->show) return;
    if (!m_overlay->show(chatInitPos.value_or(m_chatWindowPosition))) return;
    m_chatWindowShown = true;
    requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
    if (!m_chatWindowShown) return;
    m_chatWindowShown = false;
    if (m_overlay && m_overlay->hide) m_overlay->hide();
}

void ChatModel::setChatWindowPosition(QPointF position) {
    m_chatWindowPosition = position;
    emit changed();
}

void ChatModel::close() {
    hideChatWindowOverlay();
    emit changed();
}

void ChatModel::resetClientMode() {
    for (auto &[key, body] : m_messages)
        if (key.isOut()) body.chatMessages.clear();
}
