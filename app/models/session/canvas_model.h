// The geometry of one session's remote image inside its window: the view's size, the
// scale per view style and device pixel ratio, the image's offset, the scroll position
// and the three scroll styles, edge scrolling included. Observable; one per session
// bundle, made by the window's maker; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/session_slots.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

// What the canvas reads of the window it is drawn in. Empty functions give the
// defaults in brackets. Border width and tab bar height come from the window's global
// state (the bundle's SessionContext::state), "bump_mouse" goes through its callMainWindow.
struct CanvasWindow {
    // The window's logical size [a zero size].
    std::function<QSizeF()> logicalSize;
    // [1.0]
    std::function<double()> devicePixelRatio;
    // The window's top padding, which the key tools' rectangle is measured from [0].
    std::function<double()> topPadding;
};

// The view style last applied: the session option's text, the view size and the size of
// what is shown of the peer's displays.
struct ViewStyle {
    QString style;
    double width = 1080.0;
    double height = 720.0;
    int displayWidth = 1080;
    int displayHeight = 720;

    // Adaptive: the image fits the view; every other style: 1.0 (the canvas applies the rest).
    double scale() const;
    // Sizes are compared in hundredths of a pixel, so a size that differs by rounding noise
    // does not cost a new layout.
    bool operator==(const ViewStyle &other) const;
};
std::size_t qHash(const ViewStyle &style, std::size_t seed = 0);
inline const ViewStyle defaultViewStyle{};

inline const QString kViewStyleOriginal = QStringLiteral("original");
inline const QString kViewStyleAdaptive = QStringLiteral("adaptive");
inline const QString kViewStyleCustom = QStringLiteral("custom");

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
QString scrollStyleValue(ScrollStyle style);  // the stored text, "scrollbar"
QString scrollStyleText(ScrollStyle style);   // "ScrollStyle.scrollbar"
std::expected<ScrollStyle, QString> scrollStyleFromString(const QString &text);

enum class EdgeScrollState { inactive, armed, active };
QString edgeScrollStateText(EdgeScrollState state);  // "EdgeScrollState.armed"

// One axis of the scrollable view, as the image view attaches it in the scroll-bar and
// edge styles. Extents in logical pixels.
struct ScrollAxis {
    double pixels = 0;
    double minScrollExtent = 0;
    double maxScrollExtent = 0;
    double viewportDimension = 0;
    // The view moves its scroll position here.
    std::function<void(double)> onJump;

    void jumpTo(double value) {
        pixels = value;
        if (onJump) onJump(value);
    }
    // The share of the content before the viewport.
    double fraction() const;
};

class RemoteCanvasModel;

// The ticker that scrolls at the edge when the local pointer cannot be moved: a tenth of
// its step per 60th of a second.
class EdgeScrollFallbackState {
public:
    static constexpr int kTickMs = 16;
    static constexpr double kFrameMs = 1000.0 / 60.0;
    static constexpr double kShareOfStepPerFrame = 0.1;

    EdgeScrollFallbackState(RemoteCanvasModel &canvas, std::unique_ptr<UiTimer> ticker, std::function<qint64()> nowMs);
    void setStep(QPointF step) { m_step = step; }
    QPointF step() const { return m_step; }
    void start();
    void stop();
    bool running() const { return m_ticker->isActive(); }

private:
    void tick();

    RemoteCanvasModel &m_canvas;
    std::unique_ptr<UiTimer> m_ticker;
    std::function<qint64()> m_nowMs;
    qint64 m_startedAt = 0;
    qint64 m_previous = 0;
    bool m_firstTick = true;
    QPointF m_step;
};

class RemoteCanvasModel : public QObject, public CanvasModel {
    Q_OBJECT
public:
    static constexpr int kDefaultEdgeThickness = 100;
    static constexpr int kNoDisplayWidth = 1080;
    static constexpr int kNoDisplayHeight = 720;
    static constexpr int kDisplayChangeScrollDelayMs = 300;

    RemoteCanvasModel(FfiRef bundle, CanvasWindow window);
    ~RemoteCanvasModel() override;

    void setPeerId(const QString &id) override { m_id = id; }
    const QString &id() const { return m_id; }
    double x() const override { return m_x; }
    double y() const override { return m_y; }
    double scale() const override { return m_scale; }
    double devicePixelRatio() const { return m_devicePixelRatio; }
    QSizeF size() const { return m_size; }
    double scrollX() const { return m_scrollX; }
    double scrollY() const { return m_scrollY; }
    ScrollStyle scrollStyle() const { return m_scrollStyle; }
    int edgeScrollEdgeThickness() const { return m_edgeThickness; }
    EdgeScrollState edgeScrollState() const { return m_edgeState; }
    bool bumpMouseAvailable() const { return m_bumpMouseAvailable; }
    const ViewStyle &viewStyle() const { return m_viewStyle; }
    const ReactiveBool &imageOverflow() const { return m_imageOverflow; }
    EdgeScrollFallbackState &edgeScrollFallback() { return *m_fallback; }

    // The view's axes; an axis counts as attached once the image view set it.
    std::optional<ScrollAxis> &horizontalScrollController() { return m_horizontal; }
    std::optional<ScrollAxis> &verticalScrollController() { return m_vertical; }

    // The window edges the view keeps clear of, in logical pixels.
    double leftToEdge() const;
    double rightToEdge() const { return leftToEdge(); }
    double bottomToEdge() const { return leftToEdge(); }
    double topToEdge() const;

    QSizeF getSize() const;
    QSizeF updateSize();
    int getDisplayWidth() const;
    int getDisplayHeight() const;

    QCoro::Task<> updateViewStyle(bool refreshMousePos = false) override;
    void resetOffset();
    void update(double x, double y, double scale);
    void panX(double dx);
    void panY(double dy);
    void moveDesktopMouse(double x, double y);

    // An unknown stored style is logged and leaves the style as it was: the caller goes on.
    QCoro::Task<> updateScrollStyle() override;
    // After the peer's display set changed: the layout settles before the scroll is measured.
    void tryUpdateScrollStyle() override;
    QCoro::Task<> tryUpdateScrollStyle(int delayMs, std::optional<QString> style = std::nullopt);
    void updateScrollPercent();
    void setScrollPercent(double fx, double fy);
    void pushScrollPositionToUI(double px, double py);
    // (position, maximum) per axis; 0 for an axis not attached.
    std::pair<QPointF, QPointF> getScrollInfo() const;

    QCoro::Task<> initializeEdgeScrollEdgeThickness() override;
    void updateEdgeScrollEdgeThickness(int thickness);
    QCoro::Task<> edgeScrollMouse(double x, double y);
    void disableEdgeScroll();
    void cancelEdgeScroll();
    void rearmEdgeScroll();
    // Scrolls by `step`, clamped to the content, and moves the view there.
    void performEdgeScroll(QPointF step);

    void updateLocalCursor();
    void activateLocalCursor();
    bool cursorEmbedded() const;
    double getAdjustY() const;

    void clear() override;

signals:
    void changed();

private:
    QPointF scrollPosition() const;
    QPointF scrollMaximum() const;
    std::optional<QRect> displaysRect() const;
    void setRemoteCursorMoved(bool value);
    QCoro::Task<bool> bumpMouse(int dx, int dy);

    FfiRef m_bundle;
    CanvasWindow m_window;
    QUuid m_sessionId;
    QString m_id;
    double m_x = 0;
    double m_y = 0;
    double m_scale = 1.0;
    double m_devicePixelRatio = 1.0;
    QSizeF m_size;
    double m_scrollX = 0;
    double m_scrollY = 0;
    ScrollStyle m_scrollStyle = ScrollStyle::scrollauto;
    int m_edgeThickness = kDefaultEdgeThickness;
    EdgeScrollState m_edgeState = EdgeScrollState::inactive;
    std::unique_ptr<EdgeScrollFallbackState> m_fallback;
    bool m_bumpMouseAvailable = true;
    ViewStyle m_viewStyle = defaultViewStyle;
    std::optional<ScrollAxis> m_horizontal;
    std::optional<ScrollAxis> m_vertical;
    ReactiveBool m_imageOverflow{false};
};
