// A window of the host program for the tests: a small App whose behaviour its argument
// text chooses ({"view": false} makes no window until "make_view", {"handler": false}
// sets no method handler), so the tests can see what reached which window.
#include <QCoreApplication>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "contract/host_api.h"
#include "platform/host/host_runtime.h"

namespace {

using Json = nlohmann::ordered_json;

struct TestWindow {
    std::int64_t id = 0;
    Json args = Json::array();
    QWidget *view = nullptr;
    Json events = Json::array();
};

TestWindow &window() {
    static TestWindow w;  // this program is one window
    return w;
}

const HarbinetHostApi &api() { return *harbinet_host_api(); }

void reply(std::uint64_t callId, const Json &value) { api().reply_window_method(callId, 1, value.dump().c_str()); }

void makeView() {
    if (window().view) return;
    window().view = new QWidget;
    window().view->setObjectName(QStringLiteral("test-window"));
}

Json frameOf(const QWidget *view) {
    const QRect g = view->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void relayDone(void *context, int ok, const char *text) {
    std::unique_ptr<std::uint64_t> callId(static_cast<std::uint64_t *>(context));
    reply(*callId, ok ? Json{{"ok", true}, {"value", Json::parse(text)}} : Json{{"ok", false}, {"error", text}});
}

// {"op": "invoke" | "control" | "create" | "host", "target", "name", "argument"}: this
// window makes the request itself and replies {"ok", "value"} or {"ok", "error"}.
void relay(std::uint64_t callId, const Json &request) {
    auto *context = new std::uint64_t(callId);
    const std::string op = request.at("op");
    const std::string name = request.value("name", "");
    const std::string argument = request.value("argument", Json()).dump();
    const std::int64_t target = request.value("target", std::int64_t(0));
    if (op == "invoke") api().invoke_window_method(target, name.c_str(), argument.c_str(), relayDone, context);
    else if (op == "control") api().control_window(target, name.c_str(), argument.c_str(), relayDone, context);
    else if (op == "create") api().create_window(request.value("argument", "").c_str(), relayDone, context);
    else api().invoke_host_method(request.value("channel", "").c_str(), name.c_str(), argument.c_str(), relayDone, context);
}

void onMethod(void *, std::uint64_t callId, std::int64_t from, const char *method, const char *argumentJson) {
    const std::string name = method;
    const Json argument = Json::parse(argumentJson);
    TestWindow &w = window();
    if (name == "whoami") return reply(callId, {{"window", w.id}, {"args", w.args}, {"pid", QCoreApplication::applicationPid()}});
    if (name == "echo") return reply(callId, {{"window", w.id}, {"from", from}, {"argument", argument}});
    if (name == "relay") return relay(callId, argument);
    if (name == "fail") return api().reply_window_method(callId, 0, "asked to fail");
    if (name == "make_view") return makeView(), reply(callId, nullptr);
    if (name == "state") {
        if (!w.view) return reply(callId, {{"events", w.events}});
        return reply(callId, {{"title", w.view->windowTitle().toStdString()},
                              {"frame", frameOf(w.view)},
                              {"visible", w.view->isVisible()},
                              {"events", w.events}});
    }
    reply(callId, nullptr);  // no handler for this method
}

void onEvent(void *, const char *event) { window().events.push_back(event); }

void calledMainWindow(void *, int ok, const char *text) {
    std::printf("%s %s\n", ok ? "ok" : "error", text);
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

int testAppMain(int argc, const char *const *argv) {
    TestWindow &w = window();
    for (int i = 1; i < argc; ++i) w.args.push_back(argv[i]);
    // A root outside the test's window tree: "call-main-window METHOD ARGUMENT" calls the
    // main window of the process that started it, prints "ok REPLY" or "error WHY", ends.
    if (argc == 4 && std::string(argv[1]) == "call-main-window") {
        const std::string call = Json{{"method", argv[2]}, {"argument", Json::parse(argv[3], nullptr, false)}}.dump();
        api().invoke_host_method("org.harbinet.harbinet/host", "callMainWindow", call.c_str(), calledMainWindow, nullptr);
        return 0;
    }
    Json options = Json::object();
    if (argc >= 4 && std::string(argv[1]) == "multi_window") {
        w.id = std::stoll(argv[2]);
        options = Json::parse(argv[3], nullptr, false);
        if (!options.is_object()) options = Json::object();
    }
    if (options.value("view", true)) makeView();
    if (options.value("handler", true)) api().set_window_method_handler(onMethod, nullptr);
    api().set_window_event_handler(onEvent, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return host::runHost(argc, argv, [] { return host::AppMain(&testAppMain); });
}
