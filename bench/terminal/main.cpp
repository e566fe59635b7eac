// Terminal paths. Output: 16 MiB of shell-like text (some of it coloured) as base64 "data"
// events on a terminal session's stream, through the session's dispatcher and its
// terminal model into the emulator's screen, beside the same bytes written straight into
// an emulator of the same size in the same run; prints both rates and their ratio. Input:
// a key press on the terminal view of an opened terminal until the core stand-in has the
// session_send_terminal_input call, over 10,000 presses; prints the median and the 99th
// percentile. Exits non-zero when the output or a key never arrives.
#include <QApplication>
#include <QByteArray>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop/pages/terminal_view.h"
#include "app/models/dependency_registry.h"
#include "app/models/session/model.h"
#include "app/models/session/terminal_model.h"
#include "bench/support/bench_hub.h"
#include "platform/core/control.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace control = core::control;

constexpr std::size_t kOutputBytes = std::size_t{16} << 20;
constexpr std::size_t kChunk = 16 * 1024;
constexpr int kKeys = 10000;
constexpr int kWarmUp = 200;
constexpr double kP99 = 0.99;
constexpr double kStallMicros = 3e7;
const std::string kEnd = "END-OF-OUTPUT";

double microsSince(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

std::string shellText() {
    std::string text;
    text.reserve(kOutputBytes + 64);
    for (int line = 0; text.size() < kOutputBytes; ++line) {
        if (line % 8 == 0) text += "\x1b[1;34mdrwxr-xr-x\x1b[0m ";
        text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog 0123456789\r\n";
    }
    text.resize(kOutputBytes);
    text += "\r\n" + kEnd + "\r\n";
    return text;
}

bool screenShows(const TerminalEmulator &terminal, const std::string &text) {
    return terminal.screenText().contains(QString::fromStdString(text));
}

}  // namespace

int main(int argc, char **argv) {
    benchOffscreen();
    QApplication app(argc, argv);
    BenchHub bench;
    if (!bench.start("terminal")) return 1;
    DependencyRegistry registry;
    SessionContext context;
    context.hub = bench.hub.get();
    context.registry = &registry;
    FFI bundle(context);
    // Not nine digits: no simulated peer answers, the benchmark posts the peer's output itself.
    bundle.start(QStringLiteral("12345678"), {.isTerminal = true});
    const std::string session = bundle.sessionId().toString(QUuid::WithoutBraces).toStdString();
    auto model = std::make_shared<TerminalModel>(FfiRef(&bundle), 1);
    bundle.registerTerminalModel(1, model);
    model->handleTerminalResponse({{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", 1}, {"success", true}});

    const std::string text = shellText();
    std::vector<std::string> events;
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
        const QByteArray chunk = QByteArray::fromStdString(text.substr(at, kChunk)).toBase64();
        events.push_back(nlohmann::json{{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", 1},
                                        {"data", chunk.toStdString()}}
                             .dump());
    }
    auto start = Clock::now();
    for (const std::string &event : events) control::emitSession(session, nlohmann::json::array({0, event}));
    while (!screenShows(model->terminal(), kEnd)) {
        QCoreApplication::processEvents();
        if (microsSince(start) > kStallMicros) {
            std::fprintf(stderr, "bench terminal: the output never reached the screen\n");
            return 1;
        }
    }
    const double throughModel = microsSince(start);

    TerminalEmulator alone;
    start = Clock::now();
    for (std::size_t at = 0; at < text.size(); at += kChunk) alone.writeUtf8(text.data() + at, std::min(kChunk, text.size() - at));
    const double emulatorAlone = microsSince(start);
    if (!screenShows(alone, kEnd)) {
        std::fprintf(stderr, "bench terminal: the emulator alone lost the output\n");
        return 1;
    }
    const double mib = static_cast<double>(text.size()) / (1 << 20);
    std::printf("output: %.1f MiB in %zu data events through the model into the screen: %.0f ms (%.1f MiB/s) | "
                "into the emulator alone: %.0f ms (%.1f MiB/s) | ratio %.2f\n",
                mib, events.size(), throughModel / 1000, mib / (throughModel / 1e6), emulatorAlone / 1000,
                mib / (emulatorAlone / 1e6), throughModel / emulatorAlone);

    TerminalView view(model->terminal());
    view.resize(800, 480);
    view.show();
    std::vector<double> keys;
    const auto inputCalls = [] {
        const auto ops = control::journalOperations();
        return std::ranges::count(ops, std::string("session_send_terminal_input"));
    };
    auto &bridge = bench.hub->ffiBind();
    for (int i = 0; i < kWarmUp + kKeys; ++i) {
        // A reset drops answers still queued, which the model's send queue waits for: a
        // call made after the key's, and answered, says the key's was answered too.
        bool answered = false;
        auto after = [](QCoro::Task<bridge::Result<void>> call, bool *done) -> QCoro::Task<> {
            co_await std::move(call);
            *done = true;
        }(bridge.sessionSendTerminalInput(bundle.sessionId(), 2, QString()), &answered);
        const auto asked = Clock::now();
        while (!answered) {
            QCoreApplication::processEvents();
            if (microsSince(asked) > kStallMicros) {
                std::fprintf(stderr, "bench terminal: an input call was never answered\n");
                return 1;
            }
        }
        control::reset();
        const auto before = inputCalls();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        const auto pressed = Clock::now();
        QCoreApplication::sendEvent(&view, &press);
        for (;;) {
            if (inputCalls() > before) break;
            QCoreApplication::processEvents();
            if (microsSince(pressed) > kStallMicros) {
                std::fprintf(stderr, "bench terminal: a key press never reached the core\n");
                return 1;
            }
        }
        if (i >= kWarmUp) keys.push_back(microsSince(pressed));
    }
    std::sort(keys.begin(), keys.end());
    std::printf("key press to session_send_terminal_input over %d presses: median %.2f us, p99 %.2f us\n", kKeys,
                keys[keys.size() / 2], keys[static_cast<std::size_t>(static_cast<double>(keys.size() - 1) * kP99)]);
    bundle.unregisterTerminalModel(1);
    model->dispose();
    return 0;
}
