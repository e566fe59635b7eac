// The bounded JSON reader: texts nested far past its bound (the address-book reply of
// 1,000,000 levels, 2 MB, and one of 16,000,000 levels, 32 MB), each refused, and a
// shallow reply of 20,000 peers (about 3 MB) taken, beside the unbounded parser on the
// same shallow text. For each, the median time of five runs and the most heap the read
// held at once above what was held before it (counted through the global allocator).
#include "app/utils/json_depth.h"
#include "bench/support/median.h"

#include <fmt/format.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void counted(void *block) {
    if (!block) return;
    const std::size_t now = g_held.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}

void uncounted(void *block) {
    if (block) g_held.fetch_sub(malloc_usable_size(block));
}

constexpr int kRuns = 5;
constexpr double kKiB = 1024.0;

std::string nested(std::size_t levels, const std::string &inside = {}) {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

std::string shallowBook(int peers) {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (int i = 0; i < peers; ++i)
        data.push_back({{"id", fmt::format("{:09}", 100000000 + i)}, {"username", "user"}, {"hostname", "host"},
                        {"platform", "Mac OS"}, {"alias", fmt::format("peer {}", i)}, {"tags", {"office", "lab"}},
                        {"note", ""}, {"hash", ""}});
    return nlohmann::ordered_json{{"total", peers}, {"data", data}}.dump();
}

// The median time and the most heap held above the start, over the runs.
template <class Step>
std::pair<double, double> measure(Step step) {
    double peakKiB = 0;
    const double ms = medianMs(kRuns, [&] {
        const std::size_t before = g_held.load();
        g_peak = before;
        step();
        peakKiB = std::max(peakKiB, double(g_peak.load() - before) / kKiB);
    });
    return {ms, peakKiB};
}

}  // namespace

void *operator new(std::size_t size) {
    void *block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    counted(block);
    return block;
}
void operator delete(void *block) noexcept {
    uncounted(block);
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept { operator delete(block); }

int main() {
    std::size_t sink = 0;
    const auto row = [](const std::string &what, std::size_t bytes, std::pair<double, double> figures) {
        fmt::print("{:<52} {:>6.1f} MB  {:>9.3f} ms  {:>10.1f} KiB held\n", what, double(bytes) / 1e6, figures.first,
                   figures.second);
    };
    fmt::print("median of {} runs; held: the most heap held at once during the read\n", kRuns);
    {
        const std::string reply = R"({"error":)" + nested(1'000'000) + "}";
        row("address-book reply nested 1,000,000 deep, refused", reply.size(),
            measure([&] { sink += parseBoundedJson(reply).has_value(); }));
    }
    {
        const std::string text = nested(16'000'000);
        row("text nested 16,000,000 deep, refused", text.size(), measure([&] { sink += parseBoundedJson(text).has_value(); }));
    }
    {
        const std::string book = shallowBook(20'000);
        row("reply of 20,000 peers, bounded reader", book.size(),
            measure([&] { sink += parseBoundedJson(book).value_or(nlohmann::ordered_json()).size(); }));
        row("reply of 20,000 peers, unbounded parser", book.size(),
            measure([&] { sink += nlohmann::ordered_json::parse(book, nullptr, false).size(); }));
    }
    return sink == 0 ? 1 : 0;
}
