// Input path: a key press and a mouse move delivered to a remote view (its key scope and
// pointer region over a session bundle's input model, under "Input source 2") until the
// core stand-in has the session's input call, beside its floor: a bare Qt delivery of the
// same event to an empty widget plus the same bridge call made directly, with the
// arguments App sent for that event, until the core has it. Interleaved event by event.
// Prints the median and the 99th percentile of each over 10,000 events and App's path
// over the floor; exits non-zero when an event does not reach the core.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "app/common/views/remote_input.h"
#include "bench/support/bench_hub.h"
#include "app/consts/window_identity.h"
#include "app/models/dependency_registry.h"
#include "app/models/facade_shell_core.h"
#include "app/models/native_model.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"
#include "platform/core/control.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace control = core::control;

constexpr int kEvents = 10000;
constexpr int kWarmUp = 200;
constexpr double kP99 = 0.99;
constexpr quint32 kScanCodeA = 38;  // X11 key code of A
constexpr int kViewSide = 800;
constexpr double kStallMicros = 1e6;
constexpr double kStartMicros = 1e7;

// The remote view as far as input goes: every event to the session's region first, as
// the image view does.
class RemoteView : public QWidget {
public:
    explicit RemoteView(InputModel &model) : m_region(&model, false) { setMouseTracking(true); }

protected:
    bool event(QEvent *event) override { return m_region.handleImageEvent(*this, *event) || QWidget::event(event); }

private:
    RemoteImageInputRegion m_region;
};

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[static_cast<std::size_t>(static_cast<double>(micros.size() - 1) * kP99)]};
}

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One delivery to the remote view, timed until the core's journal holds the call.
std::optional<double> timedToCore(const std::function<void()> &deliver) {
    control::reset();
    const auto start = Clock::now();
    deliver();
    while (control::journal().empty()) {
        QCoreApplication::processEvents();
        if (microsSince(start) > kStallMicros) return std::nullopt;
    }
    return microsSince(start);
}

double timedBare(const std::function<void()> &deliver) {
    const auto start = Clock::now();
    deliver();
    return microsSince(start);
}

// The bridge call App made for one event, made again directly from the arguments the core
// recorded for it.
using DirectCall = std::function<void(const nlohmann::json &args)>;

bool run(const char *name, const std::function<void(QWidget *, int)> &send, const char *operation,
         const DirectCall &direct, QWidget *remote, QWidget *bare) {
    std::vector<double> app;
    std::vector<double> base;
    std::vector<double> bridge;
    std::vector<double> floor;
    for (int i = 0; i < kWarmUp + kEvents; ++i) {
        const auto toCore = timedToCore([&] { send(remote, i); });
        const auto calls = control::journal();
        const auto call = std::ranges::find(calls, std::string_view(operation), &control::Call::operation);
        if (!toCore || call == calls.end()) {
            std::fprintf(stderr, "bench input: a %s never reached the core as %s\n", name, operation);
            return false;
        }
        const nlohmann::json args = call->args;
        const double plain = timedBare([&] { send(bare, i); });
        const auto directly = timedToCore([&] { direct(args); });
        if (!directly) {
            std::fprintf(stderr, "bench input: the direct %s never reached the core\n", operation);
            return false;
        }
        if (i < kWarmUp) continue;
        app.push_back(*toCore);
        base.push_back(plain);
        bridge.push_back(*directly);
        floor.push_back(plain + *directly);
    }
    const Figures a = figuresOf(app);
    const Figures b = figuresOf(base);
    const Figures d = figuresOf(bridge);
    const Figures f = figuresOf(floor);
    std::printf("%-10s to the core: median %.2f us, p99 %.2f us | bare Qt delivery: median %.2f us, p99 %.2f us | direct "
                "bridge call: median %.2f us, p99 %.2f us\n"
                "%-10s over the floor (Qt delivery + direct call: median %.2f us, p99 %.2f us): ratio %.1f (median), %.1f "
                "(p99); over the bare delivery alone %.1f (median)\n",
                name, a.median, a.p99, b.median, b.p99, d.median, d.p99, "", f.median, f.p99, a.median / f.median,
                a.p99 / f.p99, a.median / b.median);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    benchOffscreen();
    QApplication app(argc, argv);
    BenchHub bench;
    if (!bench.start("input")) return 1;
    PlatformFFI &hub = *bench.hub;
    control::setReply("main_get_input_source", control::Reply::ofValue("Input source 2"));
    FacadeShellCore shell(hub);
    StateGlobal global(shell, {});
    global.getInputSource(true);
    DependencyRegistry registry;

    SessionContext context;
    context.hub = &hub;
    context.registry = &registry;
    context.state = &global;
    FFI bundle(context);
    // The simulated peer describes its displays, which the mouse is mapped onto.
    bundle.start(QStringLiteral("123456789"));
    const auto started = Clock::now();
    while (!bundle.ffiModel().displaysRect()) {
        QCoreApplication::processEvents();
        if (microsSince(started) > kStartMicros) {
            std::fprintf(stderr, "bench input: the simulated peer never described its displays\n");
            return 1;
        }
    }
    RemoteView remote(bundle.inputModel());
    remote.resize(kViewSide, kViewSide);
    QWidget bare;
    bare.resize(kViewSide, kViewSide);
    remote.show();
    bare.show();

    const auto keyPress = [](QWidget *to, int) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, kScanCodeA, 0, 0, QStringLiteral("a"));
        QCoreApplication::sendEvent(to, &event);
    };
    // Moves with the left button held along a diagonal, so every one goes to the peer.
    bundle.inputModel().mouse().physicalMouse().setValue(true);
    const auto mouseMove = [](QWidget *to, int i) {
        const QPointF at(i % kViewSide, (i * 7) % kViewSide);
        QMouseEvent event(QEvent::MouseMove, at, to->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &event);
    };
    const QUuid session = bundle.inputModel().sessionId();
    auto &bridge = hub.ffiBind();
    const DirectCall keyCall = [&](const nlohmann::json &args) {
        auto sent = bridge.sessionHandleUiKeyEvent(session, QString::fromStdString(args.at(1).get<std::string>()),
                                                   args.at(2).get<int32_t>(), args.at(3).get<int32_t>(),
                                                   args.at(4).get<bool>());
        Q_UNUSED(sent);
    };
    const DirectCall mouseCall = [&](const nlohmann::json &args) {
        auto sent = bridge.sessionSendMouse(session, QString::fromStdString(args.at(1).get<std::string>()));
        Q_UNUSED(sent);
    };
    std::printf("input path: %d events each after %d to warm up, each beside one bare delivery to an empty widget and\n"
                "the same bridge call made directly\n",
                kEvents, kWarmUp);
    const bool keys = run("key press", keyPress, "session_handle_ui_key_event", keyCall, &remote, &bare);
    const bool moves = run("mouse move", mouseMove, "session_send_mouse", mouseCall, &remote, &bare);
    return keys && moves ? 0 : 1;
}
