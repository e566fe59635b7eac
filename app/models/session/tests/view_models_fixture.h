// Session bundles with the window's real canvas and cursor models, as the window's
// start-up makes them: a window of a chosen logical size and pixel ratio, a main window
// whose "bump_mouse" answer the test picks (its calls kept), the window's shared cursors, and a clock the
// test moves.
#pragma once

#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/tests/session_fixture.h"

#include <QSizeF>

class ViewModelsFixture : public SessionFixture {
protected:
    // The view keeps clear of a 1-pixel border on every side and the 28-pixel tab bar.
    static QSizeF windowFor(double viewWidth, double viewHeight) { return {viewWidth + 2, viewHeight + 30}; }

    SessionContext viewContext() {
        SessionContext c = context();
        c.nowMs = [this] { return nowMs; };
        c.callMainWindow = [this](QString method, nlohmann::ordered_json argument) -> QCoro::Task<MainWindowReply> {
            if (method != QLatin1String("bump_mouse")) co_return MainWindowReply{.ok = true, .result = nullptr, .error = {}};
            mainWindowCalls.push_back({method, argument});
            co_return MainWindowReply{.ok = true, .result = bumpAnswer, .error = {}};
        };
        c.makers.canvas = [this](FfiRef b) {
            return std::make_unique<RemoteCanvasModel>(
                b, CanvasWindow{.logicalSize = [this] { return windowSize; }, .devicePixelRatio = [this] { return pixelRatio; }, .topPadding = {}});
        };
        c.makers.cursor = [this](FfiRef b) { return std::make_unique<RemoteCursorModel>(b, cursors, [this] { return windowSize; }); };
        if (tweakContext) tweakContext(c);
        return c;
    }

    FFI &viewBundle() {
        bundles.push_back(std::make_unique<FFI>(viewContext()));
        return *bundles.back();
    }
    static RemoteCanvasModel &canvasOf(FFI &b) { return static_cast<RemoteCanvasModel &>(b.canvasModel()); }
    static RemoteCursorModel &cursorOf(FFI &b) { return static_cast<RemoteCursorModel &>(b.cursorModel()); }

    // Stores a session option the way the toolbar would; the core keeps options per peer,
    // so only once the session was added.
    void setViewStyle(const FFI &b, const QString &style) { ASSERT_TRUE(await(hub->ffiBind().sessionSetViewStyle(b.sessionId(), style))); }
    void setScrollStyle(const FFI &b, const QString &style) {
        ASSERT_TRUE(await(hub->ffiBind().sessionSetScrollStyle(b.sessionId(), style)));
    }
    void setUiOption(const FFI &b, const QString &key, const QString &value) {
        ASSERT_TRUE(await(hub->ffiBind().sessionSetUiOption(b.sessionId(), key, value)));
    }

    // A started bundle that took a peer_info of these displays (side by side) and laid
    // out its canvas for them.
    FFI &connected(const std::vector<std::pair<int, int>> &sizes, const QString &viewStyle) {
        FFI &b = viewBundle();
        startOn(b);
        setViewStyle(b, viewStyle);
        emitEvent(b, peerInfo(sizes));
        waitForLayout(b, viewStyle);
        return b;
    }
    // Waits until the canvas told its listeners of a layout in this view style.
    void waitForLayout(FFI &b, const QString &viewStyle) {
        bool laidOut = false;
        auto connection = QObject::connect(&canvasOf(b), &RemoteCanvasModel::changed,
                                           [&] { laidOut = laidOut || canvasOf(b).viewStyle().style == viewStyle; });
        EXPECT_TRUE(pumpUntil([&] { return laidOut; })) << viewStyle.toStdString();
        QObject::disconnect(connection);
    }

    struct MainWindowCall {
        QString method;
        nlohmann::ordered_json argument;
    };

    QSizeF windowSize = windowFor(1600, 880);
    double pixelRatio = 1.0;
    qint64 nowMs = 0;
    // Changes the context before each bundle is made.
    std::function<void(SessionContext &)> tweakContext;
    bool bumpAnswer = true;
    std::vector<MainWindowCall> mainWindowCalls;
    WindowCursors cursors;
};
