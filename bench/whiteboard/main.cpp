// The layer over a 1920 x 1080 screen that does not composite, cut to a peer's strokes:
// with ten live strokes of 5,000 points at the widest width the receiver takes, one more
// stroke like them, and one short one, until the layer's cut follows; each beside reading
// its message alone. Then a stroke going, when the cut is put together again.
#include "app/desktop/whiteboard/whiteboard_overlay.h"
#include "app/models/session/whiteboard.h"
#include "bench/support/median.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace {

constexpr int kRuns = 9;
constexpr int kLive = 10;
constexpr double kWidest = 1920;  // the screen's larger side: any wider is drawn this wide

// A wave across the screen, as a hand draws one, its points relative to the screen.
QString stroke(int phase, std::size_t points, double width) {
    nlohmann::json message{{"type", "stroke"}, {"points", nlohmann::json::array()}, {"color", 0xFFF44336u},
                           {"strokeWidth", width}, {"tool", 0}, {"isEraser", false}};
    for (std::size_t i = 0; i < points; ++i) {
        const double t = double(i) / double(points);
        message["points"].push_back({{"x", 0.01 + 0.98 * t}, {"y", 0.5 + 0.37 * std::sin(t * 50.0 + phase)}});
    }
    return QStringLiteral("##WB##") + QString::fromStdString(message.dump());
}

}  // namespace

int main(int argc, char **argv) {
    QTemporaryFile screens;
    if (!screens.open()) return 1;
    screens.write(R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName()).toLocal8Bit());
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));
    WhiteboardReceiverController receiver(WhiteboardClock{});  // no ticks: the strokes stay
    WhiteboardReceiverOverlay overlay(receiver, nullptr, false);
    receiver.handleMessage(QStringLiteral(R"(##WB##{"type":"state","enabled":true})"));
    for (int i = 0; i < kLive; ++i) receiver.handleMessage(stroke(i, WhiteboardReceiverController::kMaxPoints, kWidest));
    const QString undo = QStringLiteral(R"(##WB##{"type":"undo"})");
    std::size_t sink = 0;

    const auto oneMore = [&](const QString &message) {
        std::vector<double> times;
        for (int run = 0; run < kRuns; ++run) {
            times.push_back(medianMs(1, [&] { receiver.handleMessage(message); }));
            receiver.handleMessage(undo);
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const auto readAlone = [&](const QString &message) {
        return medianMs(kRuns, [&] { sink += nlohmann::json::parse(message.mid(6).toStdString(), nullptr, false).size(); });
    };
    const QString like = stroke(kLive, WhiteboardReceiverController::kMaxPoints, kWidest);
    const QString shortOne = stroke(kLive, 40, 4);
    const double likeMs = oneMore(like);
    const double shortMs = oneMore(shortOne);
    receiver.handleMessage(like);
    const double goneMs = medianMs(1, [&] { receiver.handleMessage(undo); });
    sink += static_cast<std::size_t>(overlay.mask().rectCount());

    fmt::print("median of {} runs, 1920 x 1080, {} live strokes of {} points {} wide\n", kRuns, kLive,
               WhiteboardReceiverController::kMaxPoints, kWidest);
    fmt::print("{:<44} {:>9.3f} ms  read alone {:.3f} ms\n", "one more stroke like them, cut follows", likeMs, readAlone(like));
    fmt::print("{:<44} {:>9.3f} ms  read alone {:.3f} ms\n", "one more stroke of 40 points, 4 wide", shortMs, readAlone(shortOne));
    fmt::print("{:<44} {:>9.3f} ms\n", "the newest stroke undone, cut put together", goneMs);
    return sink == 0 ? 1 : 0;
}
