// What the core stand-in's control surface keeps: canned replies, the journal, counters,
// open streams and frames, and the one worker thread that posts every async answer and
// stream item. Owned by the core library's process state (library.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/control.h"

namespace core {

using Clock = std::chrono::steady_clock;

// Posts in due order (equal times keep their queueing order) from a thread of its own,
// the way the core library answers from its threads.
class Worker {
public:
    Worker() { std::thread([this] { run(); }).detach(); }

    void push(int delayMs, std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
        }
        m_wake.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto due = m_queue.begin()->first;
            if (Clock::now() < due) {
                m_wake.wait_until(lock, due);
                continue;
            }
            auto task = std::move(m_queue.begin()->second);
            m_queue.erase(m_queue.begin());
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_queue;
};

// How ID changes go while a test steers them (control::steerIdChange), and the course of
// the change under way: its status polls still to answer " " and the outcome after them.
struct IdChangeSteer {
    int inProgressPolls = 0;
    std::optional<std::string> verdict;
};
struct IdChangeState {
    std::optional<IdChangeSteer> steer;
    int pollsLeft = 0;
    std::optional<std::string> outcome;
};

struct ControlState {
    std::mutex mutex;
    std::map<std::string, control::Reply> replies;
    std::vector<control::Call> journal;
    int freedSyncReturns = 0;
    int nextRgbaCalls = 0;
    std::vector<control::Stream> streams;
    std::map<std::pair<std::string, int32_t>, std::vector<uint8_t>> frames;
    std::map<std::string, std::vector<nlohmann::json>> streamItems;
    std::string journalFile;
    nlohmann::json simulatedPeers = nlohmann::json::object();
    nlohmann::json plugins = nlohmann::json::array();  // the scenario's plug-in records
    IdChangeState idChange;
    uint64_t generation = 0;  // bumped by reset, so answers queued earlier are dropped
    Worker worker;
};

// Applies the scenario file named by HARBINET_CORE_SCENARIO, if any (see control.h).
void loadScenarioFromEnvironment(ControlState &s);

}  // namespace core
