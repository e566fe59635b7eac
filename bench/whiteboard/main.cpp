// The layer over a 1920 x 1080 screen as a peer's strokes come and go. Without compositing:
// with ten live strokes of 5,000 points at the widest width the receiver takes, one more
// stroke like them and one short one until the layer's cut follows, each beside reading its
// message alone, then the newest stroke going; one zig-zag of 5,000 points across the
// screen 4 wide and one up the screen as wide as the screen; with 1,000 live short strokes
// (as many as are kept), one more, when the oldest goes. With compositing: what one repaint
// of the layer costs, as each fade tick makes one, with the wave or a zig-zag live.
#include "app/desktop/whiteboard/whiteboard_overlay.h"
#include "app/models/session/whiteboard.h"
#include "bench/support/median.h"

#include <QApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr int kRuns = 9;
constexpr int kLive = 10;
constexpr double kWidest = 1920;  // the screen's larger side: any wider is drawn this wide
constexpr std::size_t kPoints = WhiteboardReceiverController::kMaxPoints;

QString message(const std::vector<std::pair<double, double>> &points, double width) {
    nlohmann::json m{{"type", "stroke"}, {"points", nlohmann::json::array()}, {"color", 0xFFF44336u},
                     {"strokeWidth", width}, {"tool", 0}, {"isEraser", false}};
    for (const auto &[x, y] : points) m["points"].push_back({{"x", x}, {"y", y}});
    return QStringLiteral("##WB##") + QString::fromStdString(m.dump());
}

// A wave across the screen, as a hand draws one, its points relative to the screen.
QString wave(int phase, std::size_t points, double width) {
    std::vector<std::pair<double, double>> pts;
    for (std::size_t i = 0; i < points; ++i) {
        const double t = double(i) / double(points);
        pts.emplace_back(0.01 + 0.98 * t, 0.5 + 0.37 * std::sin(t * 50.0 + phase));
    }
    return message(pts, width);
}

// Back and forth between two sides of the screen, every point a stroke may have.
QString zigzag(bool across, double width) {
    std::vector<std::pair<double, double>> pts;
    for (std::size_t i = 0; i < kPoints; ++i) {
        const double side = i % 2 ? 0.9 : 0.1, along = 0.1 + 0.8 * double(i) / double(kPoints);
        pts.emplace_back(across ? side : along, across ? along : side);
    }
    return message(pts, width);
}

const QString kEnable = QStringLiteral(R"(##WB##{"type":"state","enabled":true})");
const QString kUndo = QStringLiteral(R"(##WB##{"type":"undo"})");

struct Board {
    explicit Board(bool composited) : overlay(receiver, nullptr, composited) { receiver.handleMessage(kEnable); }
    WhiteboardReceiverController receiver{WhiteboardClock{}};  // no ticks: the strokes stay
    WhiteboardReceiverOverlay overlay;
};

// The median over runs of the message until the layer follows, the stroke undone after each.
double oneMore(Board &board, const QString &text) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        times.push_back(medianMs(1, [&] { board.receiver.handleMessage(text); }));
        board.receiver.handleMessage(kUndo);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double readAlone(const QString &text) {
    std::size_t sink = 0;
    const double ms = medianMs(kRuns, [&] { sink += nlohmann::json::parse(text.mid(6).toStdString(), nullptr, false).size(); });
    return sink ? ms : -1;
}

// One paint of the whole layer, as a fade tick asks for while strokes live.
double repaint(Board &board) {
    QImage into(board.overlay.size(), QImage::Format_ARGB32_Premultiplied);
    return medianMs(kRuns, [&] { board.overlay.render(&into, QPoint(), QRegion(), QWidget::RenderFlags()); });
}

void row(const char *what, double ms, double read = -1) {
    if (read >= 0) fmt::print("{:<58} {:>9.3f} ms  read alone {:.3f} ms\n", what, ms, read);
    else fmt::print("{:<58} {:>9.3f} ms\n", what, ms);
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

    fmt::print("median of {} runs, 1920 x 1080, without compositing unless said\n", kRuns);
    {
        Board board(false);
        for (int i = 0; i < kLive; ++i) board.receiver.handleMessage(wave(i, kPoints, kWidest));
        const QString like = wave(kLive, kPoints, kWidest);
        const QString shortOne = wave(kLive, 40, 4);
        fmt::print("{} live strokes of {} points {} wide:\n", kLive, kPoints, kWidest);
        row("  one more stroke like them, cut follows", oneMore(board, like), readAlone(like));
        row("  one more stroke of 40 points, 4 wide", oneMore(board, shortOne), readAlone(shortOne));
        board.receiver.handleMessage(like);
        row("  the newest stroke undone, cut follows", medianMs(1, [&] { board.receiver.handleMessage(kUndo); }));
    }
    const QString across = zigzag(true, 4), up = zigzag(false, kWidest);
    {
        Board board(false);
        fmt::print("one stroke alone:\n");
        row("  a zig-zag of 5,000 points across, 4 wide", oneMore(board, across), readAlone(across));
        row("  a zig-zag of 5,000 points up, 1920 wide", oneMore(board, up), readAlone(up));
    }
    {
        Board board(false);
        const std::size_t kept = FadingWhiteboardController::kMaxLiveStrokes;
        for (std::size_t i = 0; i < kept; ++i) board.receiver.handleMessage(wave(int(i), 40, 4));
        const QString shortOne = wave(-1, 40, 4);
        std::vector<double> times;
        for (int run = 0; run < kRuns; ++run) times.push_back(medianMs(1, [&] { board.receiver.handleMessage(wave(run, 40, 4)); }));
        std::sort(times.begin(), times.end());
        fmt::print("{} live strokes of 40 points 4 wide (as many as are kept):\n", kept);
        row("  one more, the oldest going, cut follows", times[times.size() / 2], readAlone(shortOne));
        row("  the newest stroke undone, cut follows", medianMs(1, [&] { board.receiver.handleMessage(kUndo); }));
    }
    {
        fmt::print("with compositing, one repaint of the layer (one fade tick) with live:\n");
        Board board(true);
        board.receiver.handleMessage(wave(0, 40, 4));
        row("  one stroke of 40 points, 4 wide", repaint(board));
        board.receiver.handleMessage(kUndo);
        board.receiver.handleMessage(wave(0, kPoints, kWidest));
        row("  one wave of 5,000 points, 1920 wide", repaint(board));
        board.receiver.handleMessage(kUndo);
        board.receiver.handleMessage(across);
        row("  the zig-zag across, 4 wide", repaint(board));
        board.receiver.handleMessage(kUndo);
        board.receiver.handleMessage(up);
        row("  the zig-zag up, 1920 wide", repaint(board));
        const double painted = medianMs(1, [&] {
            board.receiver.handleMessage(kUndo);
            board.receiver.handleMessage(up);
        });
        row("  the zig-zag up painted once, as it comes", painted);
    }
    return 0;
}
