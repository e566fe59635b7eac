// Saves the remote toolbar's three looks as PNGs into the folder given: expanded,
// collapsed 5 s after the pointer entered the image, and pinned (which stays expanded).
// It runs the toolbar over a session of the core stand-in in this process, on timers it
// steps itself, so every run draws the same pictures. scripts/run --headless calls it.
#include "app/models/shared_state/shared_state.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPageWidth = 1100;
constexpr int kPageHeight = 150;
const QString kPeer = QStringLiteral("12345678");

nlohmann::json peerInfo() {
    nlohmann::json displays = nlohmann::json::array();
    for (int x : {0, 1920})
        displays.push_back({{"x", x}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", 0}, {"original_width", 1920},
                            {"original_height", 1080}});
    return {{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Windows"}, {"displays", displays.dump()},
            {"current_display", "0"}, {"features", "{}"}};
}

bool save(QWidget &page, const QDir &dir, const char *name) {
    drainPosted();
    const QString file = dir.filePath(QString::fromLatin1(name));
    if (page.grab().save(file)) return true;
    std::fprintf(stderr, "toolbar_grabs: cannot write %s\n", qPrintable(file));
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: toolbar_grabs DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir state;
    ::setenv("HARBINET_CORE_DIR", state.path().toLocal8Bit().constData(), 1);
    core::control::reset();
    auto hub = hubOnStandIn(DesktopType::remote, QStringLiteral("remote"));
    DependencyRegistry registry;
    FakeUiTimers timers;
    SessionWindow window;
    initSharedStates(registry, kPeer);
    SessionContext context;
    context.hub = hub.get();
    context.registry = &registry;
    context.window = &window;
    context.timers = &timers;
    // The remote window's own canvas and cursor models, as its start-up makes them.
    WindowCursors cursors;
    const auto pageSize = [] { return QSizeF(kPageWidth, kPageHeight); };
    context.makers.canvas = [pageSize](FfiRef b) {
        return std::make_unique<RemoteCanvasModel>(b, CanvasWindow{.logicalSize = pageSize, .devicePixelRatio = {}, .topPadding = {}});
    };
    context.makers.cursor = [&cursors, pageSize](FfiRef b) { return std::make_unique<RemoteCursorModel>(b, cursors, pageSize); };
    FFI bundle(context);
    bundle.start(kPeer);
    const std::string sid = bundle.sessionId().toString(QUuid::WithoutBraces).toStdString();
    if (!pumpUntil([&] { return !core::control::streams().empty(); })) return 1;
    core::control::emitSession(sid, nlohmann::json::array({0, peerInfo().dump()}));
    if (!pumpUntil([&] { return bundle.ffiModel().peerInfo().isSet.value(); })) return 1;

    QWidget page;
    page.resize(kPageWidth, kPageHeight);
    // A palette, not a style sheet: a sheet without a selector would paint every child too.
    QPalette dark = page.palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x30, 0x3c));
    page.setPalette(dark);
    page.setAutoFillBackground(true);
    auto *image = new QWidget(&page);
    image->setGeometry(page.rect());
    auto toolbarState = std::make_shared<ToolbarState>();
    RemoteToolbar bar(bundle, bundle.id(), toolbarState, nullptr, timers, &page);
    bar.watchImage(image);
    page.show();
    if (!pumpUntil([&] { return toolbarState->initialised.value(); })) return 1;
    const auto enterImage = [&] {
        QEnterEvent enter(QPointF(20, 100), QPointF(20, 100), QPointF(20, 100));
        QCoreApplication::sendEvent(image, &enter);
        timers.advance(ToolbarFrame::kAutoHideMs);
    };
    bool ok = save(page, dir, "toolbar-expanded.png");
    enterImage();
    ok = save(page, dir, "toolbar-collapsed.png") && ok;
    finish(toolbarState->switchCollapse(hub->ffiBind(), bundle.sessionId()));
    finish(toolbarState->switchPin(hub->ffiBind()));
    enterImage();
    ok = save(page, dir, "toolbar-pinned.png") && ok;
    core::control::reset();
    return ok ? 0 : 1;
}
