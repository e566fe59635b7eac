// Turning the event loop in tests until something happened: answers of the core
// stand-in (from its worker thread), posted steps, finished coroutines. Every wait has a
// bound of the pump's own ticks; no test asserts on time.
#pragma once

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// Enough for the longest chain of the stand-ins and the local servers, also on a loaded
// machine; a test that needs more waits for something that will not come.
inline constexpr int kMaxPumpTicks = 20000;
// A turn waits for an event at most this long, the period of the pump's tick.
inline constexpr int kPumpTickMs = 1;

// Turns the event loop until `done` holds, asking it once per turn; false when it still
// does not after the bound of ticks.
bool pumpUntil(const std::function<bool()> &done);
// Lets the steps already posted run.
void drainPosted();

// Runs the task to its end on the event loop; none when it does not end within the bound.
template <class T>
std::optional<T> finish(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    auto run = [](QCoro::Task<T> pending, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<> {
        result->emplace(co_await std::move(pending));
    };
    auto started = run(std::move(task), out);
    Q_UNUSED(started);
    pumpUntil([&] { return out->has_value(); });
    return std::move(*out);
}
// True when the task ended within the bound.
bool finish(QCoro::Task<> task);

// The task's result; a test failure (and a default value) when it does not end.
template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result = finish(std::move(task));
    EXPECT_TRUE(result.has_value()) << "the task did not end";
    return result ? std::move(*result) : T{};
}
void await(QCoro::Task<> task);
