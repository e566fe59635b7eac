// The device's ID change. The service owns the ID: the change is sent to it and never kept
// locally, and its outcome is read back through the polled status (" " while it runs, ""
// once taken, else why not). Tests steer how long a change runs and how it ends
// (`control::steerIdChange`); the real core asks its rendezvous server, which is left out.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/answers/kit.h"
#include "platform/core/control_state.h"
#include "platform/core/library.h"

namespace core {
namespace {

constexpr const char *kInProgress = " ";

IdChangeState &idChange() { return Library::process().control().idChange; }
std::mutex &controlMutex() { return Library::process().control().mutex; }

}  // namespace

namespace control {

void steerIdChange(int inProgressPolls, std::optional<std::string> verdict) {
    std::lock_guard lock(controlMutex());
    idChange().steer = IdChangeSteer{inProgressPolls < 0 ? 0 : inProgressPolls, std::move(verdict)};
}

}  // namespace control

namespace answers {

void addMainChangeId(Table &t) {
    t.emplace("main_change_id", [](StandIn &c, const CallArgs &a) {
        c.serviceSync().setAsyncStatus(kInProgress);
        std::optional<IdChangeSteer> steer;
        {
            std::lock_guard lock(controlMutex());
            steer = idChange().steer;
        }
        std::string outcome;
        if (steer && steer->verdict) {
            outcome = *steer->verdict;
        } else {
            const json patches = json::array({json{{"config", {{"id", a.text("newId")}}}}});
            const Reply changed = changeService(
                c, [&](const json &, const json &) -> std::expected<json, std::string> { return patches; }, nothing(), {}, false);
            outcome = changed.kind == Reply::Kind::Error ? changed.message : "";
        }
        if (steer) {
            // The status stays " " for the polls the test asked for; the outcome comes after.
            std::lock_guard lock(controlMutex());
            idChange().pollsLeft = steer->inProgressPolls;
            idChange().outcome = outcome;
        } else {
            c.serviceSync().setAsyncStatus(outcome);
        }
        return nothing();
    });
    t.emplace("main_get_async_status", [](StandIn &c, const CallArgs &) {
        std::optional<std::string> settled;
        {
            std::lock_guard lock(controlMutex());
            IdChangeState &change = idChange();
            if (change.pollsLeft > 0) {
                --change.pollsLeft;
                return value(kInProgress);
            }
            settled = std::exchange(change.outcome, std::nullopt);
        }
        if (settled) c.serviceSync().setAsyncStatus(*settled);
        return value(c.serviceSync().asyncStatus());
    });
}

}  // namespace answers
}  // namespace core
