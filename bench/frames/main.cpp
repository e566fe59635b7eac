// Frame paths: the core stand-in's simulated peer sends its test pattern at 1920x1080 and
// 3840x2160 through the real bridge, the session bundle and its dispatcher into an
// offscreen view of 1600x900, once on the RGBA path (App views the core's buffer,
// decodes it into an image, hands it back) and once on the pixel-buffer texture path
// (the core draws into App's buffer, App shows it as it is). Beside each runs its
// baseline in the same view: the same bytes in a bare QImage over a buffer, drawn the
// same way, after one memcpy for the RGBA path. The peer draws before the clock starts;
// only App's share of a frame is timed. Prints frames per second, per-frame cost and
// the ratio to the baseline; exits non-zero when a path does not run at all.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/consts/window_identity.h"
#include "app/models/dependency_registry.h"
#include "app/models/native_model.h"
#include "app/models/session/model.h"
#include "app/models/session/pixelbuffer_renderer.h"
#include "app/utils/ui_timer.h"
#include "platform/core/simulated_peer.h"
#include "platform/core/stand_in.h"
#include "bench/support/bench_hub.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace control = core::control;

constexpr int kViewWidth = 1600;
constexpr int kViewHeight = 900;
constexpr int kWarmUpFrames = 10;
constexpr int kTimedFrames = 300;
constexpr int kBytesPerPixel = 4;
// Below this difference from 1 the view draws unfiltered.
constexpr double kUnfilteredScale = 0.001;
// Targets: frames per second at 4K, and the cost allowed beyond the baseline.
constexpr double kTargetFps = 60;
constexpr double kAllowedRatio = 1.25;
// How long one wait for App may take before the run counts as broken.
constexpr int kStallMs = 10000;

struct Size {
    int width;
    int height;
    const char *label;
};
constexpr Size kSizes[] = {{1920, 1080, "1920x1080"}, {3840, 2160, "3840x2160"}};

// The image view's way of drawing a frame: fitted by one scale, filtered unless the
// scale is 1.
class FrameView : public QWidget {
public:
    FrameView() {
        setFixedSize(kViewWidth, kViewHeight);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void showFrame(const QImage &image) {
        m_image = image;
        repaint();
    }
    int paints() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        if (m_image.isNull()) return;
        const double scale = std::min(double(width()) / m_image.width(), double(height()) / m_image.height());
        if (std::abs(scale - 1) > kUnfilteredScale) painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(scale, scale);
        painter.drawImage(QPointF(0, 0), m_image);
        ++m_paints;
    }

private:
    QImage m_image;
    int m_paints = 0;
};

// Turns the event loop until the condition holds; false when nothing moves for kStallMs.
template <class Done>
bool pumpUntil(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kStallMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template <class T>
void runTask(QCoro::Task<T> task) {
    bool finished = false;
    auto wrap = [](QCoro::Task<T> t, bool &flag) -> QCoro::Task<> {
        co_await std::move(t);
        flag = true;
    };
    auto running = wrap(std::move(task), finished);
    pumpUntil([&] { return finished; });
}

// Per-frame costs; the median stands for a path, so that a stall of the busy machine
// does not count as App's.
struct Timing {
    std::vector<double> ms;
    double msPerFrame() const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double fps() const { return ms.empty() ? 0 : 1000.0 / msPerFrame(); }
    int frames() const { return static_cast<int>(ms.size()); }
};

struct Measured {
    std::optional<Timing> app;  // none when App's path did not run
    Timing baseline;
    std::string note;
};

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void count(Timing &timing, Clock::time_point start) { timing.ms.push_back(since(start)); }

std::string sessionText(const FFI &bundle) { return bundle.sessionId().toString(QUuid::WithoutBraces).toStdString(); }

std::vector<std::vector<uint8_t>> patterns(const Size &size) {
    return {control::peerPattern(0, 1, size.width, size.height), control::peerPattern(0, 2, size.width, size.height)};
}

QImage bare(const std::vector<uint8_t> &bytes, const Size &size) {
    return QImage(bytes.data(), size.width, size.height, size.width * kBytesPerPixel, QImage::Format_RGB32);
}

// The baselines, one frame each: the same bytes in a bare QImage over a buffer, drawn
// the same way into the same view; the RGBA one copies the frame into its buffer first.
class Baseline {
public:
    explicit Baseline(const Size &size)
        : m_size(size), m_frames(patterns(size)), m_buffer(m_frames[0].size()) {}

    void rgba(FrameView &view, Timing &timing, bool timed) {
        const auto start = Clock::now();
        std::memcpy(m_buffer.data(), m_frames[m_next].data(), m_buffer.size());
        view.showFrame(bare(m_buffer, m_size));
        if (timed) count(timing, start);
        m_next = 1 - m_next;
    }
    void texture(FrameView &view, Timing &timing, bool timed) {
        const auto start = Clock::now();
        view.showFrame(bare(m_frames[m_next], m_size));
        if (timed) count(timing, start);
        m_next = 1 - m_next;
    }

private:
    Size m_size;
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<uint8_t> m_buffer;
    int m_next = 0;
};

class Bench {
public:
    Bench(PlatformFFI &hub, DependencyRegistry &registry) : m_hub(hub), m_registry(registry) {}

    // The RGBA path: each frame announced, decoded into the image model, handed back, drawn.
    Measured rgba(FrameView &view, const Size &size) {
        Measured out;
        const QString peer = nextPeer(size, false);
        FFI bundle(context(nullptr));
        int changes = 0;
        QObject::connect(&bundle.imageModel(), &ImageModel::changed, [&] { ++changes; });
        bundle.start(peer);
        const std::string sid = sessionText(bundle);
        const auto handedBack = [&] { return !control::peerFrameInFlight(sid, 0); };
        if (!pumpUntil([&] { return changes >= 1 && handedBack(); })) {
            out.note = "App never showed the first frame";
        } else {
            Timing timing;
            Baseline baseline(size);
            for (int i = 0; i < kWarmUpFrames + kTimedFrames; ++i) {
                baseline.rgba(view, out.baseline, i >= kWarmUpFrames);
                if (!control::peerFrame(sid, 0)) {
                    out.note = "the peer could not send a frame: one was still in flight";
                    break;
                }
                const int expected = changes + 1;
                const auto start = Clock::now();
                if (!pumpUntil([&] { return changes >= expected && handedBack(); })) {
                    out.note = "App stalled on a frame";
                    break;
                }
                view.showFrame(*bundle.imageModel().image());
                if (i >= kWarmUpFrames) count(timing, start);
            }
            if (timing.frames() == kTimedFrames) {
                out.app = timing;
                out.note = checkShown(*bundle.imageModel().image(), sid, size);
            }
        }
        runTask(bundle.close());
        return out;
    }

    // The texture path: the peer draws into App's buffer; App swaps it in and the view draws it.
    Measured texture(FrameView &view, const Size &size) {
        Measured out;
        const QString peer = nextPeer(size, true);
        useTextures(true);
        PixelbufferRenderer renderer;
        FFI bundle(context(&renderer));
        bundle.start(peer);
        const std::string sid = sessionText(bundle);
        PixelbufferTexture *shown = nullptr;
        const auto found = [&] {
            const int id = bundle.textureModel().getTextureId(0).value();
            shown = id < 0 ? nullptr : renderer.texture(id);
            return shown && shown->framesShown() >= 1;
        };
        if (!pumpUntil(found)) {
            out.note = "App never showed a texture frame";
        } else {
            Timing timing;
            Baseline baseline(size);
            std::set<const uchar *> buffers;
            for (int i = 0; i < kWarmUpFrames + kTimedFrames; ++i) {
                baseline.texture(view, out.baseline, i >= kWarmUpFrames);
                if (!control::peerFrame(sid, 0)) {
                    out.note = "the peer could not draw: App's buffer was still busy";
                    break;
                }
                const int expected = shown->framesShown() + 1;
                const auto start = Clock::now();
                if (!pumpUntil([&] { return shown->framesShown() >= expected; })) {
                    out.note = "App stalled on a texture frame";
                    break;
                }
                const QImage image = shown->image();
                view.showFrame(image);
                if (i >= kWarmUpFrames) count(timing, start);
                buffers.insert(image.constBits());
            }
            if (timing.frames() == kTimedFrames) {
                out.app = timing;
                out.note = checkShown(shown->image(), sid, size) + "; App's buffers seen: " + std::to_string(buffers.size());
            }
        }
        runTask(bundle.close());
        useTextures(false);
        return out;
    }

    // The peer's own clock as scripts/run has it: frames handed back as they come, counted over a second.
    std::string ownClock(double fps) {
        const std::string peer = std::to_string(kFirstPeer + m_peers++);
        control::addSimulatedPeer(peer, json{{"displays", json::array({json::array({1920, 1080})})}, {"clock", "own"}, {"fps", fps}});
        FFI bundle(context(nullptr));
        int changes = 0;
        QObject::connect(&bundle.imageModel(), &ImageModel::changed, [&] { ++changes; });
        bundle.start(QString::fromStdString(peer));
        pumpUntil([&] { return changes >= 1; });
        const int first = changes;
        QElapsedTimer second;
        second.start();
        constexpr int kOneSecondMs = 1000;
        pumpUntil([&] { return second.elapsed() >= kOneSecondMs; });
        const int shownInASecond = changes - first;
        runTask(bundle.close());
        char line[128];
        std::snprintf(line, sizeof line, "asked %.0f fps, App showed %d frames in one second", fps, shownInASecond);
        return line;
    }

private:
    static constexpr long kFirstPeer = 500000001;

    SessionContext context(PixelbufferRenderer *renderer) {
        SessionContext c;
        c.hub = &m_hub;
        c.registry = &m_registry;
        c.pixelbufferRenderer = renderer;
        c.timers = &m_timers;
        return c;
    }

    // The user's texture-render setting, which the bundle reads when it starts.
    void useTextures(bool on) { runTask(m_hub.ffiBind().mainSetLocalOption(QStringLiteral("use-texture-render"), on ? QStringLiteral("Y") : QString())); }

    // A fresh 9-digit peer with one display of that size, stepped by the bench.
    QString nextPeer(const Size &size, bool texture) {
        const std::string peer = std::to_string(kFirstPeer + m_peers++);
        control::addSimulatedPeer(peer, json{{"displays", json::array({json::array({size.width, size.height})})}, {"texture", texture}});
        return QString::fromStdString(peer);
    }

    static std::string checkShown(const QImage &image, const std::string &sid, const Size &size) {
        const auto counter = control::peerFrameCounter(sid, 0);
        if (!counter || image.isNull()) return "no frame to check";
        const auto expected = control::peerPattern(0, *counter, size.width, size.height);
        const std::size_t row = static_cast<std::size_t>(size.width) * kBytesPerPixel;
        for (int y = 0; y < size.height; ++y)
            if (std::memcmp(image.constScanLine(y), expected.data() + row * static_cast<std::size_t>(y), row) != 0)
                return "the last frame shown is NOT the peer's pattern " + std::to_string(*counter);
        return "the last frame shown is the peer's pattern " + std::to_string(*counter);
    }

    PlatformFFI &m_hub;
    DependencyRegistry &m_registry;
    QtUiTimers m_timers;
    int m_peers = 0;
};

void print(const char *path, const Size &size, const Measured &m, const char *baselineName, bool &allRan) {
    std::printf("%-8s %-9s baseline (%s): %7.1f fps  %6.2f ms/frame\n", path, size.label, baselineName, m.baseline.fps(),
                m.baseline.msPerFrame());
    if (!m.app) {
        std::printf("%-8s %-9s App: did not run: %s\n", path, size.label, m.note.c_str());
        allRan = false;
        return;
    }
    const double ratio = m.app->msPerFrame() / m.baseline.msPerFrame();
    std::printf("%-8s %-9s App:                  %7.1f fps  %6.2f ms/frame  ratio %.2f (target <= %.2f)%s\n", path, size.label,
                m.app->fps(), m.app->msPerFrame(), ratio, kAllowedRatio, ratio <= kAllowedRatio ? "" : "  MISSED");
    if (size.width == kSizes[1].width && m.app->fps() < kTargetFps)
        std::printf("%-8s %-9s MISSED: below %.0f fps\n", path, size.label, kTargetFps);
    std::printf("%-8s %-9s %s\n", path, size.label, m.note.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    benchOffscreen();
    QApplication app(argc, argv);
    BenchHub setUp;
    if (!setUp.start("frames")) return 1;
    PlatformFFI &hub = *setUp.hub;
    DependencyRegistry registry;

    FrameView view;
    view.show();
    Bench bench(hub, registry);
    std::printf("frame paths into a %dx%d view: %d frames each after %d to warm up, each App frame beside one baseline "
                "frame; figures are per-frame medians\n",
                kViewWidth, kViewHeight, kTimedFrames, kWarmUpFrames);
    bool allRan = true;
    for (const Size &size : kSizes) {
        print("rgba", size, bench.rgba(view, size), "memcpy + drawImage", allRan);
        print("texture", size, bench.texture(view, size), "drawImage", allRan);
    }
    constexpr double kRunRate = 30;
    std::printf("own clock: %s\n", bench.ownClock(kRunRate).c_str());
    return allRan ? 0 : 1;
}
