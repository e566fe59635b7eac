// How long a 100,000-entry listing takes from the core's JSON to the sorted rows a pane
// shows: parsing the JSON alone, then reading it into entries and formatting their paths,
// then sorting by each key, every step the median of several runs in one process.
#include "app/models/session/file_entries.h"
#include "bench/support/median.h"

#include <cstdio>
#include <fmt/format.h>
#include <vector>

namespace {

constexpr int kEntries = 100'000;
constexpr int kRuns = 7;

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
    return nlohmann::json{{"id", 0}, {"path", "/Users/kim/Documents"}, {"entries", entries}}.dump();
}

}  // namespace

int main() {
    const std::string text = listingJson();
    std::size_t sink = 0;
    const double parse = medianMs(kRuns, [&] { sink += nlohmann::json::parse(text).size(); });
    FileDirectory read;
    const double decode = medianMs(kRuns, [&] {
        const auto parsed = nlohmann::json::parse(text);
        auto directory = FileDirectory::fromJson(parsed);
        if (!directory) std::abort();
        directory->format(false);
        read = std::move(*directory);
    });
    fmt::print("{} entries, median of {} runs\n", kEntries, kRuns);
    fmt::print("{:<28} {:>9.1f} ms\n", "JSON parse alone", parse);
    fmt::print("{:<28} {:>9.1f} ms  ratio {:.2f}\n", "read and format", decode, decode / parse);
    const std::pair<const char *, SortBy> keys[] = {{"name", SortBy::name}, {"modified", SortBy::modified}, {"type", SortBy::type}, {"size", SortBy::size}};
    for (const auto &[label, key] : keys) {
        const double sorted = medianMs(kRuns, [&] { sink += _sortList(read.entries, key, true).size(); });
        fmt::print("{:<28} {:>9.1f} ms  ratio {:.2f}\n", fmt::format("sort by {}", label), sorted, sorted / parse);
    }
    // The pane's list draws only the rows in view, 30 pixels each.
    constexpr int kRowHeight = 30;
    constexpr int kViewHeight = 720;
    fmt::print("rows a pane of {} pixels builds for the listing: {} of {}\n", kViewHeight, kViewHeight / kRowHeight + 1, kEntries);
    return sink == 0 ? 1 : 0;
}
