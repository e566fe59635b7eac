// The median time of a benchmark step over several runs in one process: one stall of the
// busy machine then moves no figure. Header only.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Runs `step` `runs` times (at least once) and gives the median of its times in ms.
inline double medianMs(int runs, const std::function<void()> &step) {
    std::vector<double> times;
    for (int run = 0; run < std::max(runs, 1); ++run) {
        const auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
