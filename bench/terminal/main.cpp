// Terminal paths. Output: 16 MiB of shell-like text (some of it coloured) as base64 "data"
// events on a terminal session's stream, 1 MiB at a time as the model has room for it, through the session's dispatcher and its
// terminal model into the emulator's screen, beside the same bytes written straight into
// an emulator of the same size in the same run; prints both rates and their ratio. Input:
// a key press on the terminal view of an opened terminal until the core stand-in has the
// session_send_terminal_input call, over 10,000 presses; prints the median and the 99th
// percentile. Floods, first: in a terminal view of 184 x 44 cells on the simulated peer's
// shell (a new one for each), a text flood (`head -c 150000000 /dev/urandom | base64`,
// 200 MB of output) and a screen-wide one (`yes $'\e#8'`, every line of it filling the
// screen with E) for 10 s each, then Ctrl+C and a cursor-position probe typed after it;
// prints for each the time from the Ctrl+C until the emulator answers the probe (it answers
// once it has drawn all the output before it: the screen has caught up), the output drawn
// and the process's peak memory during that flood (the core stand-in's shell reader
// included, as it is in a window's process). Exits non-zero when the output, a key, the
// prompt or the probe's answer never arrives.
#include <QApplication>
#include <QByteArray>
#include <QKeyEvent>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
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
constexpr std::size_t kBatch = 64;
constexpr int kKeys = 10000;
constexpr int kWarmUp = 200;
constexpr double kP99 = 0.99;
constexpr double kStallMicros = 3e7;
constexpr double kFloodMicros = 1e7;
// As long as a flood's screen may take to catch up before the run counts it as never.
constexpr double kCatchUpMicros = 3e8;
constexpr int kFloodColumns = 184;
constexpr int kFloodRows = 44;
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

bool atPrompt(const TerminalEmulator &terminal) {
    return terminal.lineText(terminal.scrollbackSize() + terminal.cursor().y()).startsWith(QStringLiteral("peer:~"));
}

void press(QWidget &view, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(&view, &event);
}

// Turns the event loop until `done` or the stall bound; false then.
template <class Done> bool turnUntil(Done done, double boundMicros = kStallMicros) {
    const auto start = Clock::now();
    while (!done()) {
        QCoreApplication::processEvents();
        if (microsSince(start) > boundMicros) return false;
    }
    return true;
}

// Whether `bytes` more can wait beside what waits without passing the model's bounds: its
// bytes, and half of what the screen shows in its bound of time at what the waiting output
// costs, in the part of the window's time the emulator gets.
bool roomFor(const TerminalModel &model, const TerminalOutputTurns &turns, qsizetype bytes) {
    const qsizetype after = model.pendingOutput() + bytes;
    if (after > TerminalModel::kPendingOutputLimit) return false;
    if (model.pendingOutput() == 0) return true;
    const double perByte = static_cast<double>(model.waitingDrawNs()) / static_cast<double>(model.pendingOutput());
    return perByte * static_cast<double>(after) <= static_cast<double>(TerminalModel::kDrawBoundNs) * turns.drawShare() / 2;
}

// The process's peak resident memory in KiB since the last reset of it.
long peakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // the peak resident memory starts again from what is resident now
}

struct Flood {
    const char *name;
    QString command;
};

int flood(const SessionContext &context, const Flood &flood) {
    FFI bundle(context);
    auto model = std::make_shared<TerminalModel>(FfiRef(&bundle), 1);
    bundle.registerTerminalModel(1, model);
    TerminalView view(model->terminal());
    view.show();
    const QMargins padding = view.padding();
    view.resize(padding.left() + padding.right() + kFloodColumns * view.cellWidth(),
                padding.top() + padding.bottom() + kFloodRows * view.cellHeight());
    // Nine digits: the simulated peer opens a real shell.
    bundle.start(QStringLiteral("123456789"), {.isTerminal = true});
    TerminalEmulator &terminal = model->terminal();
    if (!turnUntil([&] { return model->terminalOpened() && atPrompt(terminal); })) {
        std::fprintf(stderr, "bench terminal: the shell's prompt never came\n");
        return 1;
    }
    if (terminal.columns() != kFloodColumns || terminal.rows() != kFloodRows) {
        std::fprintf(stderr, "bench terminal: the view has %d x %d cells\n", terminal.columns(), terminal.rows());
        return 1;
    }
    // The emulator's answer to the probe: the cursor's row and column, as it sends them.
    const QRegularExpression answer(QStringLiteral("\x1b\\[\\d+;\\d+R"));
    bool answered = false;
    terminal.onOutput = [&answered, &answer, sent = terminal.onOutput](const QString &text) {
        if (answer.match(text).hasMatch()) answered = true;
        sent(text);
    };
    resetPeak();
    for (const QChar c : flood.command) press(view, Qt::Key_unknown, Qt::NoModifier, c);
    press(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    turnUntil([] { return false; }, kFloodMicros);
    const auto interrupted = Clock::now();
    press(view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    for (const QChar c : QStringLiteral("printf '\\033[6n'")) press(view, Qt::Key_unknown, Qt::NoModifier, c);
    press(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    if (!turnUntil([&] { return answered; }, kCatchUpMicros)) {
        std::fprintf(stderr, "bench terminal: %s flood: the probe had no answer %.0f s after Ctrl+C\n", flood.name, kCatchUpMicros / 1e6);
        return 1;
    }
    const double caughtUp = microsSince(interrupted);
    std::printf("%s flood: %s in %d x %d for %.0f s (%.2f MB drawn), then Ctrl+C: the screen caught up after %.0f ms | "
                "peak memory of the process %.0f MiB\n",
                flood.name, flood.command.toUtf8().constData(), kFloodColumns, kFloodRows, kFloodMicros / 1e6,
                static_cast<double>(model->outputFed()) / 1e6, caughtUp / 1000, static_cast<double>(peakKib()) / 1024);
    bundle.unregisterTerminalModel(1);
    model->dispose();
    return 0;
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
    const Flood floods[] = {
        {"text", QStringLiteral("head -c 150000000 /dev/urandom | base64")},
        {"screen-wide", QStringLiteral("yes $'\\e#8'")},
    };
    for (const Flood &one : floods)
        if (const int failed = flood(context, one)) return failed;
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
    const TerminalOutputTurns &turns = TerminalOutputTurns::of(registry);
    auto start = Clock::now();
    // A batch at a time, each once the last one is in and what waits leaves it room: the
    // model would drop the oldest of what waits beyond its limits, as a faster peer would
    // make it, and the run would not measure all of the output.
    std::atomic<std::size_t> taken{0};
    for (std::size_t at = 0; at < events.size(); at += kBatch) {
        const bool room = turnUntil([&] { return taken == at && roomFor(*model, turns, static_cast<qsizetype>(kBatch * kChunk)); });
        if (!room) {
            std::fprintf(stderr, "bench terminal: the model never took the output\n");
            return 1;
        }
        for (std::size_t i = at; i < std::min(events.size(), at + kBatch); ++i)
            control::emitSessionWithReceipt(session, nlohmann::json::array({0, events[i]}), [&taken] { ++taken; });
    }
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
    std::printf("output: %.1f MiB in %zu data events through the model into the screen: %.0f ms (%.1f MiB/s, %lld bytes "
                "dropped) | into the emulator alone: %.0f ms (%.1f MiB/s) | ratio %.2f\n",
                mib, events.size(), throughModel / 1000, mib / (throughModel / 1e6),
                static_cast<long long>(static_cast<qint64>(text.size()) - model->outputFed()), emulatorAlone / 1000,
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
