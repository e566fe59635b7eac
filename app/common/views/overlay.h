// Floating panels above a session view and the overlay they live in: named panel
// positions stored in local UI options, Draggable with the chat window and the
// mobile-actions panel built on it, the header and divider that drag, and
// BlockableOverlay whose middle layer can swallow the first press. UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/window_ui.h"

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A panel's top-left corner, kept under a local UI option and written 500 ms after the
// last move. One per panel kind and window, owned by DraggablePositions.
class DraggableKeyPosition {
public:
    static constexpr QPointF kInvalid{-999999, -999999};
    static constexpr int kStoreDelayMs = 500;
    // The bottom strip a panel leaves free when it is kept inside the window.
    static constexpr double kBottomFree = 28;

    DraggableKeyPosition(QString key, const WindowUi &ui);

    const QString &key() const { return m_key; }
    QPointF position() const { return m_position; }
    bool isInvalid() const { return m_position == kInvalid; }

    void load();
    void update(QPointF position);
    // Moves a panel of w by h, scaled by s, back inside a window of this size.
    void tryAdjust(double w, double h, double s, QSizeF window);

    // "x,y" with a whole number keeping its ".0"; none for anything else.
    static QString format(QPointF position);
    static std::optional<QPointF> parse(const QString &stored);

private:
    void store();

    QString m_key;
    const WindowUi &m_ui{};
    QPointF m_position = kInvalid;
    std::unique_ptr<UiTimer> m_storeTrigger;
};

// The window's two panel positions, loaded when a remote or camera window starts.
struct DraggablePositions {
    static inline const QString kChatKey = QStringLiteral("draggablePositionChat");
    static inline const QString kMobileKey = QStringLiteral("draggablePositionMobile");

    explicit DraggablePositions(const WindowUi &ui) : chat(kChatKey, ui), mobile(kMobileKey, ui) {}
    void load() {
        chat.load();
        mobile.load();
    }

    DraggableKeyPosition chat;
    DraggableKeyPosition mobile;
};

// What the chat window needs of its chat model.
class ChatWindowModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString currentUserId() const = 0;
    virtual QString currentUserFirstName() const = 0;
    virtual void setChatWindowPosition(QPointF position) = 0;
    virtual void hideChatWindowOverlay() = 0;
    virtual QWidget *makeChatPage(QWidget *parent) = 0;
    virtual QWidget *makeChatHeader(const QString &title, const QString &userId, QWidget *closeButton,
                                    QWidget *parent) = 0;
signals:
    void changed();
};

// A panel placed at its key position inside its overlay's host, moved by pan updates.
class Draggable : public QWidget {
    Q_OBJECT
public:
    using PanHandler = std::function<void(QPointF delta)>;
    using ContentBuilder = std::function<QWidget *(QWidget *parent, PanHandler onPan)>;

    struct Settings {
        bool checkKeyboard = false;
        bool checkScreenSize = false;
        DraggableKeyPosition *position = nullptr;
        double width = 0;
        double height = 0;
        ChatWindowModel *chatModel = nullptr;
        // Runs before each placing, given the window's size (the mobile panel's defaults).
        std::function<void(Draggable &, QSizeF window)> prepare{};
    };

    Draggable(Settings settings, ContentBuilder builder, QWidget *parent = nullptr);

    void setPanelSize(double width, double height);
    void setPrepare(std::function<void(Draggable &, QSizeF window)> prepare) { m_settings.prepare = std::move(prepare); }
    QSizeF panelSize() const { return {m_settings.width, m_settings.height}; }
    // Places the panel again for the current window size.
    void relayout();
    void onPan(QPointF delta);
    // For on-screen keyboards; a bottom inset of 0 changes nothing.
    void keyboardCheck(double bottomInset);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QSizeF windowSize() const;

    Settings m_settings;
    QWidget *m_content{};
    bool m_keyboardVisible = false;
    double m_savedY = 0;
    double m_lastInset = 0;
    QPointer<QWidget> m_watchedHost;
};

// The header bar of the chat window: 56 high, drags its window.
class CustomAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    CustomAppBar(Draggable::PanHandler onPan, QWidget *content, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    Draggable::PanHandler m_onPan;
    QPointF m_last;
};

// The vertical resize handle between panes: each move while pressed reports its
// horizontal distance.
class DraggableDivider : public QWidget {
    Q_OBJECT
public:
    DraggableDivider(std::function<void(double dx)> onMove, QMargins inset, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    std::function<void(double)> m_onMove;
    QMargins m_inset;
    QPointF m_last;
};

struct MobileActions {
    std::function<void()> back{};
    std::function<void()> home{};
    std::function<void()> recentApps{};
    std::function<void()> hide{};
};

// The mobile-actions panel, 200 by 45 before scaling, at the mobile key position.
class DraggableMobileActions : public Draggable {
    Q_OBJECT
public:
    static constexpr double kWidth = 200;
    static constexpr double kHeight = 45;
    DraggableMobileActions(double scale, DraggableKeyPosition &position, MobileActions actions,
                           QWidget *parent = nullptr);
};

double mobileActionsScale(double canvasScale);
// An overlay entry that builds the mobile-actions panel, scaled by twice the canvas
// scale (at least 0.85), centred 125 scaled pixels above the bottom when never placed.
Draggable *makeMobileActionsOverlayEntry(std::function<void()> hideAction, std::function<double()> canvasScale,
                                         MobileActions actions, DraggableKeyPosition &position);

// The chat window of a session, dragged by its header only.
class DraggableChatWindow : public Draggable {
    Q_OBJECT
public:
    DraggableChatWindow(const WindowUi &ui, QPointF chatInitPos, double width, double height,
                        ChatWindowModel &chatModel, DraggableKeyPosition &position, QWidget *parent = nullptr);
};

// The handle through which a session's dialog manager and chat model reach the overlay
// of its remote or camera page; the page owns it.
class BlockableOverlayState : public OverlayKeyState, public std::enable_shared_from_this<BlockableOverlayState> {
public:
    using OverlayKeyState::OverlayKeyState;

    bool middleBlocked() const { return m_middleBlocked; }
    void setMiddleBlocked(bool value);
    void addMiddleBlockedListener(std::function<void(bool)> listener);
    void runOnMiddleBlocked() {
        if (m_onMiddleBlocked) m_onMiddleBlocked();
    }
    bool hasOnMiddleBlocked() const { return static_cast<bool>(m_onMiddleBlocked); }

    // The session's dialogs go into this overlay from now on, and its chat window too.
    void applyFfi(OverlayDialogManager &dialogManager,
                  std::function<void(std::shared_ptr<BlockableOverlayState>)> setChatOverlayState);

private:
    bool m_middleBlocked = false;
    std::vector<std::function<void(bool)>> m_listeners;
    std::function<void()> m_onMiddleBlocked;
};

// The underlying view, then the middle layer, then whatever is inserted later.
class BlockableOverlay : public QWidget {
    Q_OBJECT
public:
    BlockableOverlay(QWidget *underlying, std::shared_ptr<BlockableOverlayState> state, QWidget *parent = nullptr);

    Overlay &overlay() const { return *m_overlay; }
    QWidget *middleLayer() const { return m_middle; }

private:
    std::shared_ptr<BlockableOverlayState> m_state;
    Overlay *m_overlay{};
    QWidget *m_middle{};
};
