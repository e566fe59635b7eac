// The file-transfer window's heavy paths, each beside the JSON parse of a 100,000-entry
// listing alone, in one run of one process (every figure the median of several runs):
// - the remote listing as the core's "file_dir" event, read, formatted, sorted and shown
//   in a remote pane that waited for it, until the pane has painted its list;
// - on that pane, Shift+click from the first row to the last, Select All, and one repaint
//   of the pane with everything selected;
// - a job list of 1,000 jobs: one "job_progress" event until the list has painted again.
#include "app/desktop/pages/file_manager_jobs.h"
#include "app/desktop/pages/file_manager_view.h"
#include "app/models/dependency_registry.h"
#include "app/models/session/file_model.h"
#include "app/models/session/model.h"
#include "bench/support/bench_hub.h"
#include "bench/support/median.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QLayout>
#include <QProgressBar>
#include <QTableView>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdio>
#include <fmt/format.h>
#include <vector>

namespace {

constexpr int kEntries = 100'000;
constexpr int kRuns = 7;
constexpr int kJobs = 1'000;
constexpr int kProgressRuns = 51;
const QString kFolder = QStringLiteral("/Users/kim/Documents");

std::string listingJson() {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < kEntries; ++i) {
        const bool directory = i % 10 == 0;
        static const char *const kExtensions[] = {"txt", "png", "zip", "doc", "bin"};
        const std::string name = fmt::format("{}-{:06}{}", directory ? "Folder" : "file", (i * 7919) % kEntries,
                                             directory ? "" : fmt::format(".{}", kExtensions[i % 5]));
        entries.push_back({{"entry_type", directory ? 0 : 4}, {"modified_time", 1'600'000'000 + (i * 104729) % 50'000'000},
                           {"name", name}, {"size", directory ? 0 : (i * 131) % 10'000'000}});
    }
    return nlohmann::json{{"id", 0}, {"path", kFolder.toStdString()}, {"entries", entries}}.dump();
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A step beside the parse alone: each run times the parse, then `step` after an untimed
// `setup`, so that the machine's load of the moment weighs on both alike.
struct Beside {
    double parse;
    double step;
    double ratio() const { return step / parse; }
};
Beside besideParse(const std::string &text, std::size_t &sink, const std::function<void()> &setup, const std::function<void()> &step) {
    std::vector<double> parses, steps;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        sink += nlohmann::json::parse(text).size();
        parses.push_back(msSince(start));
        if (setup) setup();
        start = std::chrono::steady_clock::now();
        step();
        steps.push_back(msSince(start));
    }
    return {median(parses), median(steps)};
}

std::size_t remoteReads() {
    std::size_t n = 0;
    for (const auto &call : core::control::journal()) n += call.operation == "session_read_remote_dir";
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    benchOffscreen();
    QApplication app(argc, argv);
    BenchHub bench;
    if (!bench.start("files")) return 1;
    DependencyRegistry registry;
    SessionContext context;
    context.hub = bench.hub.get();
    context.registry = &registry;
    context.makers.file = [](FfiRef b) { return std::make_unique<SessionFileModel>(b); };
    FFI bundle(context);
    // Not nine digits: no simulated peer answers; the benchmark is the peer.
    bundle.start(QStringLiteral("12345678"), {.isFileTransfer = true});
    auto &model = static_cast<SessionFileModel &>(bundle.fileModel());
    FileController &remote = model.remoteController();

    const std::string text = listingJson();
    std::size_t sink = 0;
    const double parse = medianMs(kRuns, [&] { sink += nlohmann::json::parse(text).size(); });
    const Beside read = besideParse(text, sink, {}, [&] {
        auto directory = FileDirectory::fromJsonUtf8(text);
        if (!directory) std::abort();
        directory->format(false);
        sink += directory->entries.size();
    });

    FileManagerView pane(bundle, remote);
    pane.resize(900, 720);
    pane.show();
    settle();
    const SessionEvent event{{"name", "file_dir"}, {"value", text}, {"is_local", "false"}};
    bool shown = true;
    bool opened = false;
    std::optional<QCoro::Task<>> opening;
    const Beside listing = besideParse(
        text, sink,
        [&] {
            // The pane asks for the folder; the peer's answer is what is timed.
            const std::size_t before = remoteReads();
            opened = false;
            opening = [](FileController &side, bool &done) -> QCoro::Task<> {
                co_await side.openDirectory(kFolder);
                done = true;
            }(remote, opened);
            while (remoteReads() == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            settle();
        },
        [&] {
            model.receiveFileDir(event);  // the dispatcher hands over a copy of the event
            while (!opened) QCoreApplication::processEvents();
            pane.list()->viewport()->repaint();
            shown = shown && pane.listedEntries().size() == kEntries && remote.directory().value().path == kFolder;
        });

    SelectedItems &selection = remote.selectedItems();
    const int last = static_cast<int>(pane.listedEntries().size()) - 1;
    // Each run from a fresh first click on the top row.
    const Beside range = besideParse(
        text, sink,
        [&] {
            selection.clear();
            pane.clickRow(0);
            QCoreApplication::processEvents();
        },
        [&] { pane.clickRow(last, Qt::ShiftModifier); });
    const bool ranged = selection.entries().size() == kEntries;
    const Beside selectAll = besideParse(text, sink, [&] { selection.clear(); },
                                         [&] { selection.selectAll(remote.directory().value().entries); });
    const Beside repaint = besideParse(text, sink, {}, [&] { pane.repaint(); });

    // 1,000 jobs in the list, and the progress of one of those in view.
    JobController &jobs = model.jobController();
    for (int i = 0; i < kJobs; ++i)
        jobs.addTransferJob(Entry{Entry::kFile, 0, QStringLiteral("file-%1.bin").arg(i), QStringLiteral("/data/file-%1.bin").arg(i), 1'000'000},
                            false);
    FileJobList list(jobs);
    list.resize(300, 720);
    list.show();
    settle();
    // Painted: the changed card's bar has drawn itself again.
    struct PaintSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint) seen = true;
            return false;
        }
    } paints;
    std::vector<double> progress;
    bool painted = true;
    for (int run = 0; run < kProgressRuns; ++run) {
        const int at = run % 5;
        const int id = jobs.jobTable().value()[at].id;
        auto *rows = list.widget()->layout();
        QWidget *card = rows->itemAt(at)->widget();
        auto *bar = card ? card->findChild<QProgressBar *>("jobProgress") : nullptr;
        if (!bar) return 1;
        bar->installEventFilter(&paints);
        paints.seen = false;
        const SessionEvent step{{"name", "job_progress"}, {"id", std::to_string(id)}, {"file_num", "0"}, {"speed", "1000.0"},
                                {"finished_size", std::to_string((run + 1) * 10'000)}};
        const auto start = std::chrono::steady_clock::now();
        jobs.tryUpdateJobProgress(step);
        for (int turn = 0; !paints.seen && turn < 10'000; ++turn) QCoreApplication::processEvents();
        progress.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        painted = painted && paints.seen;
        bar->removeEventFilter(&paints);
    }
    std::sort(progress.begin(), progress.end());

    fmt::print("{} entries, median of {} runs; each step beside the parse of the same runs\n", kEntries, kRuns);
    fmt::print("{:<44} {:>9.1f} ms\n", "JSON parse alone", parse);
    const auto line = [](const char *what, const Beside &b) {
        fmt::print("{:<44} {:>9.1f} ms  parse {:.1f} ms  ratio {:.2f}\n", what, b.step, b.parse, b.ratio());
    };
    line("read and format", read);
    line("file_dir read, formatted, sorted and shown", listing);
    line("Shift+click from the first row to the last", range);
    line("Select All", selectAll);
    line("one repaint of the pane, all selected", repaint);
    fmt::print("{} jobs in the list, {} progress events\n", kJobs, kProgressRuns);
    fmt::print("{:<44} {:>9.2f} ms  (worst {:.2f} ms)\n", "one progress event until painted, median", progress[progress.size() / 2],
               progress.back());
    if (!shown || !ranged || !painted) {
        std::fprintf(stderr, "bench files: the pane did not show the listing or the range, or a card did not paint\n");
        return 1;
    }
    return sink == 0 ? 1 : 0;
}
