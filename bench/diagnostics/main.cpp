// The diagnostics journal. Events: 100,000 `event` calls on a timeline whose writes are
// handed to a queue that is emptied between batches (so none is refused), timed per call,
// beside building the same JSON line alone in the same run; prints both and their ratio.
// Writes: 20,000 lines appended and flushed through `_write` with the 2 MiB rotation,
// printed as lines per second. Exits non-zero when a write fails.
#include "app/utils/connection_diagnostics.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kEvents = 100000;
constexpr int kBatch = 500;  // below the queue's bound
constexpr int kLines = 20000;

double nanosSince(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

Json fields(int i) { return Json{{"duration_ms", i % 997}, {"result", "response"}, {"status", 200}, {"ready", 3}, {"in_list", true}}; }

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    std::deque<std::function<void()>> writes;
    const auto makeTimeline = [&] {
        return std::make_unique<DiagnosticTimeline>(
            dir.filePath(QStringLiteral("Velto/diagnostics")), [&writes](std::function<void()> w) { writes.push_back(std::move(w)); },
            [](std::function<void()> done) { done(); });
    };
    const QString peer = QStringLiteral("123456789@relay");
    const QString stage = QStringLiteral("readiness.poll.end");

    double eventNanos = 0;
    std::size_t sink = 0;
    for (int i = 0; i < kEvents; i += kBatch) {
        // A timeline per batch, whose queue never fills: only the call is measured, and its
        // writes are dropped unwritten.
        const auto timeline = makeTimeline();
        const auto start = Clock::now();
        for (int j = i; j < i + kBatch; ++j) timeline->event(stage, fields(j), peer);
        eventNanos += nanosSince(start);
        sink += writes.size();
        writes.clear();
    }
    const auto timeline = makeTimeline();
    const auto lineStart = Clock::now();
    for (int i = 0; i < kEvents; ++i) sink += timeline->recordLine(stage, fields(i), peer, 0).size();
    const double lineNanos = nanosSince(lineStart);
    std::printf("event: %.0f ns per call; the line alone: %.0f ns; ratio %.2f (%zu)\n", eventNanos / kEvents,
                lineNanos / kEvents, eventNanos / lineNanos, sink);

    DiagnosticTimeline writer(dir.filePath(QStringLiteral("Velto/written")));
    const QString line = writer.recordLine(stage, fields(1), peer, 0);
    const auto writeStart = Clock::now();
    for (int i = 0; i < kLines; ++i) {
        if (const auto written = writer._write(line); !written) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(written.error()));
            return 1;
        }
    }
    const double seconds = nanosSince(writeStart) / 1e9;
    std::printf("writes: %d lines of %lld bytes through rotation in %.2f s: %.0f lines per second\n", kLines,
                static_cast<long long>(line.toUtf8().size()), seconds, kLines / seconds);
    return 0;
}
