// The chat of a chat model: the current conversation's history (date chips, message
// bubbles grouped by author and time) over the message input, or a "Disconnected" bar
// for a connection that ended. In the connection manager (type desktopCM) a header names
// the other side; in a remote window's floating chat window the page comes alone. It
// rebuilds when the model notifies, keeping the input's text and a reader's scroll place.
// UI thread only.
#pragma once

#include "app/common/views/overlay.h"
#include "app/common/views/window_ui.h"
#include "app/models/session/chat_model.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class ServerModel;
class ChatPictureKeep;

enum class ChatPageType { desktopCM };

// The header of a conversation: a chat bubble icon, a title and an optional subtitle,
// one line each, and an optional trailing button. 56 high.
class VeltoChatHeader : public QWidget {
public:
    static constexpr int kHeight = 56;
    VeltoChatHeader(const QString &title, const QString &subtitle, QWidget *trailing, QWidget *parent = nullptr);
    // The other side changed: the same header names it.
    void setTexts(const QString &title, const QString &subtitle);

private:
    QLabel *m_title = nullptr;  // elided labels
    QLabel *m_subtitle = nullptr;
};

// The history of one conversation, oldest at the top, as the list of the chat model
// holds it (newest first). Each message has its place and height; only the rows within a
// screen or two of the view are widgets, so a conversation of thousands holds a few
// screens of rows however fast it grew.
class ChatHistory : public QWidget {
    Q_OBJECT
public:
    static constexpr int kJumpShownAbove = 120;
    static constexpr int kFollowBelow = 64;
    static constexpr int kGroupMinutes = 5;
    // The rows of messages the model let go are taken off this many at once.
    static constexpr int kTrimBatch = 200;
    // The rows sit in blocks of this many, the list's children: a block is made when it
    // comes within a screen of the view and goes once it is more than two screens away.
    static constexpr int kBlockRows = 64;
    // What all the pictures its labels paint from may hold together, in bytes.
    static constexpr qsizetype kPictureBudgetBytes = 16 * 1024 * 1024;

    ChatHistory(const WindowUi &ui, ChatUser me, QString jumpTooltip, QWidget *parent = nullptr);
    ~ChatHistory() override;

    // The messages newest first; scrolls to the end for a new message only when the
    // reader is within 64 pixels of it.
    void setMessages(const QList<ChatMessage> &messages);
    // Distance to the end of the list, in pixels.
    int distanceToEnd() const;
    bool jumpButtonShown() const;
    QScrollArea *scrollArea() const { return m_scroll; }
    // The rows of every message, made or not, for tests: "chip:<date>",
    // "head:<author>|<text>", "msg:<text>".
    QStringList rowsForTest() const;
    // The bubble's widest extent for an available width.
    static int maxBubbleWidth(int available);
    void scrollToEnd(bool animated);
    // The messages in the history, one row each, made or not.
    int rowCount() const;
    // The rows that are widgets now.
    int madeRowCount() const;
    // The bytes of the pictures its labels keep now, and those labels.
    qsizetype pictureBytes() const;
    QList<const QWidget *> pictureHolders() const;

signals:
    void tapped();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What a row shows beside its message, from the message before it.
    struct Look {
        bool chip = false;  // the day's date above it
        bool head = false;  // opens a group: the author's name and a wider gap
        QDate day;          // the local day it was sent, worked out once
        qint64 sentMs = 0;  // and the instant
        bool operator==(const Look &) const = default;
    };
    struct RowParts;
    struct Measure;
    Look lookOf(const ChatMessage &m, const ChatMessage *previous, const Look *previousLook) const;
    RowParts makeRow(const ChatMessage &m, Look look, QWidget *parent) const;
    // The height a row of this message has at the placed width, without a row of its own:
    // one kept row per kind of row takes its texts and is asked.
    int measure(const ChatMessage &m, Look look);
    // A message at the end of the list, with its row if its block is made.
    void appendRow(const ChatMessage &m);
    // The first row opens the list: it gets its date chip and heads a group.
    void relookFirstRow();
    QWidget *makeBlock();
    void buildBlock(qsizetype block);
    void dropBlock(qsizetype block);
    // The rows of a block, as the first and one past the last of the list.
    std::pair<qsizetype, qsizetype> rowsOfBlock(qsizetype block) const;
    qsizetype blockOf(qsizetype row) const { return (row + m_headGap) / kBlockRows; }
    // A row's top within the list, once placed.
    int rowTop(qsizetype row) const { return row > 0 ? m_bottoms.at(row - 1) : 0; }
    // The first rows go.
    void removeRows(qsizetype count);
    // Places the rows from the index on (all of them when the width or the list's place
    // at the bottom changed) and sizes the list.
    void placeRows(qsizetype from);
    // Makes the blocks within a screen of the view and lets those two screens away go.
    void showRowsInSight();
    void rebuildAll(const QList<ChatMessage> &messages);
    bool followIncrementally(const QList<ChatMessage> &messages);
    void onScrolled();
    // The kept rows and the rows made measured for the look before a change of font or
    // style: all go, and every height is measured again.
    void remeasure();

    const WindowUi &m_ui;
    ChatUser m_me;
    // Shared with the labels, which may outlive the history's members as its children.
    std::shared_ptr<ChatPictureKeep> m_pictures;
    QScrollArea *m_scroll = nullptr;
    static constexpr int kSideMargin = 10;
    static constexpr int kBottomMargin = 10;
    QWidget *m_content = nullptr;
    QWidget *m_measureHolder = nullptr;  // hidden: the kept rows that measure
    std::unique_ptr<Measure> m_measure;
    QList<ChatMessage> m_shown;     // oldest first
    QList<Look> m_looks;            // one per message
    QList<int> m_heights;           // each row's height at the placed width
    QList<int> m_bottoms;           // each row's bottom within the list
    QList<QWidget *> m_rowWidgets;  // one per message, null where its block is not made
    QList<QWidget *> m_blocks;      // oldest first, null where not made
    qsizetype m_headGap = 0;        // places of the first block whose rows went
    int m_offset = 0;               // how far a short list sits down
    int m_placedWidth = -1;
    QToolButton *m_jump = nullptr;
    QPointer<QObject> m_glide;  // the animated scroll to the end, while it runs
    std::optional<QDateTime> m_newest;
    bool m_started = false;
    bool m_remeasureAsked = false;
};

class ChatPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInputBarHeight = 64;

    // `server` tells the connection manager's page which conversations ended.
    ChatPage(const WindowUi &ui, ChatModel &model, std::optional<ChatPageType> type, ServerModel *server = nullptr,
             QWidget *parent = nullptr);

    bool readOnly() const { return m_readOnly; }
    ChatHistory *history() const { return m_history; }
    QPlainTextEdit *input() const { return m_input; }
    QToolButton *sendButton() const { return m_send; }
    QWidget *placeholder() const { return m_placeholder; }
    QLabel *disconnectedBar() const { return m_disconnected; }
    VeltoChatHeader *header() const { return m_header; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Rebuilt at once for the first change of a turn of the event loop, and once more at
    // the next turn for all that came after it: a burst of messages, which the core hands
    // over faster than rows are made, costs a rebuild a turn, not one a message.
    void onModelChanged();
    void rebuild();
    void sendInput();
    bool computeReadOnly() const;

    const WindowUi &m_ui;
    QPointer<ChatModel> m_model;
    std::optional<ChatPageType> m_type;
    QPointer<ServerModel> m_server;
    QVBoxLayout *m_column = nullptr;
    VeltoChatHeader *m_header = nullptr;
    ChatHistory *m_history = nullptr;
    QWidget *m_placeholder = nullptr;
    QWidget *m_inputBar = nullptr;
    QPlainTextEdit *m_input = nullptr;
    QToolButton *m_send = nullptr;
    QLabel *m_disconnected = nullptr;
    std::optional<MessageKey> m_shownKey;
    bool m_readOnly = false;
    bool m_rebuiltThisTurn = false;
    bool m_changedSince = false;
};

// The floating chat window's side of a remote session's chat model.
class ChatWindowAdapter : public ChatWindowModel {
public:
    ChatWindowAdapter(const WindowUi &ui, ChatModel &model, QObject *parent = nullptr);

    QString currentUserId() const override;
    QString currentUserFirstName() const override;
    void setChatWindowPosition(QPointF position) override;
    void hideChatWindowOverlay() override;
    QWidget *makeChatPage(QWidget *parent) override;
    QWidget *makeChatHeader(const QString &title, const QString &userId, QWidget *closeButton, QWidget *parent) override;

private:
    const WindowUi &m_ui;
    QPointer<ChatModel> m_model;
};

// The remote view's floating chat window, which the chat model shows and hides over
// `page`: at most 320 by 460, 24 pixels inside the page.
void attachFloatingChat(QWidget *page, const WindowUi &ui, ChatModel &chat, DraggableKeyPosition &position);
