#include "app/startup/session_window_startup.h"

#include "app/desktop/screen/desktop_screens.h"
#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"

#include <QWidget>

namespace {

using Json = nlohmann::ordered_json;

const QSize kSessionSize{1280, 720};

std::optional<QString> peerOf(const Json &record) {
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<int> displayOf(const Json &record) {
    const auto it = record.find("display");
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
}

}  // namespace

QCoro::Task<> runMultiWindow(WindowContext &w, Json record, QString appType) {
    co_await initEnv(w, appType);
    const qint64 id = thisWindowId().value_or(0);
    WindowController control(w.host, id);
    co_await control.setPreventClose(true);
    ScreenDeps deps{w.core, w.dialogs, w.state, w.tabWindow, w.hub.ffiBind(), id, [&w] {
                        auto called = w.manager.call(WindowType::Main, QStringLiteral("main_window_on_top"), "");
                        Q_UNUSED(called);
                    }};
    QWidget *screen = makeDesktopScreen(appType, record, std::move(deps));
    if (!screen) co_return;
    const QString title = w.manager.getWindowName();
    QWidget *window = runApp(w, title, screen, "session");
    window->resize(kSessionSize);
    co_await control.setTitle(title);
    const WindowType type = thisWindowType().value_or(WindowType::Unknown);
    const bool placesItself = record.contains("screen_rect") && !record["screen_rect"].is_null();
    if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
        // A window with "screen_rect" is placed by its tab page.
        if (!placesItself) co_await w.positions.restoreWindowPosition(type, id, peerOf(record), displayOf(record));
    } else {
        co_await w.positions.restoreWindowPosition(type, id);
    }
    window->show();
}
