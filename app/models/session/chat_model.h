// ChatModel: the text conversations of one session bundle and its voice-call status. In
// a remote window (client mode) the one conversation with the session's peer, sent with
// session_send_chat and shown in a floating window over the remote view; in the
// connection manager (server mode) one conversation per incoming connection, sent with
// cm_send_chat and shown as the window's side page, which this model opens and closes by
// resizing the window. Chat texts that begin with "##WB##" are whiteboard strokes, never
// chat. Owned by its bundle; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/session_slots.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

// A conversation: the peer and the connection's number (clientModeID on the outgoing
// side). The number takes no part in equality, so a reconnect keeps its conversation.
struct MessageKey {
    QString peerId;
    int connId = 0;
    bool isOut() const;
    bool operator==(const MessageKey &other) const { return peerId == other.peerId && isOut() == other.isOut(); }
};

struct ChatUser {
    QString id;
    QString firstName;
    bool operator==(const ChatUser &) const = default;
};

struct ChatMessage {
    QString text;
    ChatUser author;
    QDateTime createdAt;
    QString status = QStringLiteral("none");
    // Its place in the conversation, counted from the conversation's first message and
    // given when the message is added: what tells two equal texts of one millisecond apart.
    qint64 place = -1;
};

struct MessageBody {
    ChatUser chatUser;
    QList<ChatMessage> chatMessages;  // newest first
    qint64 added = 0;                 // messages added so far, the oldest gone ones included
};

// What the chat asks of the floating window's place over a remote view.
struct ChatOverlay {
    // Shows the window at the position; false when the page has no overlay to show it in.
    std::function<bool(QPointF position)> show;
    std::function<void()> hide;
};

class ChatModel : public QObject {
    Q_OBJECT
public:
    static constexpr int clientModeID = -1;
    static constexpr int kInputFocusDelayMs = 100;
    static inline const QString kWhiteboardPrefix = QStringLiteral("##WB##");
    // The bounds of what a conversation keeps: a longer message is cut at this many UTF-16
    // units, and past this many messages the oldest go.
    static constexpr qsizetype kMaxMessageLength = 4000;
    static constexpr qsizetype kMaxMessages = 5000;

    explicit ChatModel(FfiRef bundle = {});
    ~ChatModel() override;

    // Set by the connection manager's tab view.
    bool isConnManager = false;
    Reactive<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
    ReactiveBool isWindowFocus{true};
    // The message input's text, kept here so that a rebuilt page keeps it.
    ReactiveText inputText;
    const ChatUser &me() const { return m_me; }
    const MessageKey &currentKey() const { return m_currentKey; }
    QPointF chatWindowPosition() const { return m_chatWindowPosition; }
    bool isShowCMSidePage() const { return m_isShowCMSidePage; }
    bool togglingSidePage() const { return m_togglingSidePage; }
    bool chatWindowShown() const { return m_chatWindowShown; }
    // The conversation's body; none when there is none yet.
    const MessageBody *body(const MessageKey &key) const;
    const QList<std::pair<MessageKey, MessageBody>> &messages() const { return m_messages; }
    std::optional<ChatUser> currentUser() const;

    // The input's focus as its view has it; the view gives the focus when asked.
    std::function<bool()> inputHasFocus;
    std::function<void()> focusInput;
    // Where incoming whiteboard strokes go; none: the window has no receiver.
    std::function<QCoro::Task<std::expected<void, QString>>(QString text)> whiteboard;
    // The floating window's place; set by the remote page that shows it.
    void setChatOverlay(std::optional<ChatOverlay> overlay) { m_overlay = std::move(overlay); }
    // Whenever the overlay's middle layer is no longer blocked, the window lost the focus.
    void onMiddleBlockedChanged(bool blocked);

    virtual void changeCurrentKey(const QString &peerId, int connId);
    void changeCurrentKey(const MessageKey &key) { changeCurrentKey(key.peerId, key.connId); }
    void updateConnIdOfKey(const MessageKey &key);
    void insertMessage(const MessageKey &key, ChatMessage message);
    void send(ChatMessage message);
    // What the input's Enter key does: true when the key was taken.
    bool onEnter(bool leftShiftHeld);
    virtual void receive(int connId, QString text);
    QCoro::Task<> showChatPage(MessageKey key);
    QCoro::Task<bool> toggleCMChatPage(MessageKey key);
    QCoro::Task<bool> toggleCMFilePage();
    QCoro::Task<bool> toggleCMSidePage();
    void requestChatInputFocus();
    virtual void toggleChatOverlay(std::optional<QPointF> chatInitPos);
    void showChatWindowOverlay(std::optional<QPointF> chatInitPos);
    void hideChatWindowOverlay();
    void setChatWindowPosition(QPointF position);
    virtual void close();
    virtual void resetClientMode();
    void onVoiceCallWaiting() { voiceCallStatus.setValue(VoiceCallStatus::waitingForResponse); }
    void onVoiceCallStarted() { voiceCallStatus.setValue(VoiceCallStatus::connected); }
    void onVoiceCallClosed() { voiceCallStatus.setValue(VoiceCallStatus::notStarted); }
    void onVoiceCallIncoming() {
        if (isConnManager) voiceCallStatus.setValue(VoiceCallStatus::incoming);
    }

signals:
    void changed();

private:
    QCoro::Task<> receiveChain(int connId, QString text);
    MessageBody *findBody(const MessageKey &key);
    static QString bounded(QString text);
    QString translated(const QString &text) const;

    FfiRef m_parent;
    QUuid m_sessionId;
    ChatUser m_me;
    MessageKey m_currentKey{QString(), -2};
    QPointF m_chatWindowPosition{20, 80};
    QList<std::pair<MessageKey, MessageBody>> m_messages;
    std::optional<ChatOverlay> m_overlay;
    bool m_chatWindowShown = false;
    bool m_isShowCMSidePage = false;
    bool m_togglingSidePage = false;
};
