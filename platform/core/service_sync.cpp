/*
 * Keeps the configuration in the local state file in step with the one a service holds behind a
 * Unix socket. refresh() pulls the service's pair when the socket has changed since the last ask;
 * change() pulls it, applies the built patches, pushes the result and adopts it once the service
 * has taken it. When the service cannot be used, change() may patch the local copy instead and
 * queue the patches, which the next successful pull replays. Both hold Impl's mutex and work on
 * the state inside the store's update.
 */
#include "platform/core/service_sync.h"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#include "service/libs/zub_common/src/config_records.h"
#include "service/src/ipc/client.h"

namespace core {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr std::string_view kAppName = "Velto";
constexpr std::uint64_t kConnectTimeoutMs = 2'000;
constexpr const char *kOptions = "service";
constexpr const char *kRecords = "service-config";
// An array of JSON merge patches, oldest first; replay() relies on that order.
constexpr const char *kPending = "service-pending";
// Members of the device's identity that only the service gives: a change kept while it
// was away never replaces them.
constexpr std::string_view kServiceOwned[] = {"id", "enc_id", "key_pair", "key_confirmed", "keys_confirmed"};

void log(const std::string &line) { std::fprintf(stderr, "core: %s\n", line.c_str()); }

// The socket as it stands: a service that starts binds it anew, which changes this.
struct SocketIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    long long changedSeconds = 0;
    long changedNanoseconds = 0;
    bool operator==(const SocketIdentity &) const = default;
};

// Anything but a socket gives the default value, so two looks at a missing service compare equal.
// The change time tells a socket bound anew even if it got the same inode number.
SocketIdentity identityOf(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    return {true, info.st_dev, info.st_ino, static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec};
}

json pairOf(const ipc::SyncConfigPayload &payload) {
    return json{{"config", json::parse(zub_common::config_to_json(payload.config).dump())},
                {"config2", json::parse(zub_common::config2_to_json(payload.config2).dump())}};
}

// The way back from pairOf(). A missing half is read as an empty object, and the first record that
// does not convert gives the error.
std::expected<ipc::SyncConfigPayload, std::string> payloadOf(const json &pair) {
    auto config = zub_common::config_from_json(ordered::parse(pair.value("config", json::object()).dump()));
    if (!config) return std::unexpected(config.error().message);
    auto config2 = zub_common::config2_from_json(ordered::parse(pair.value("config2", json::object()).dump()));
    if (!config2) return std::unexpected(config2.error().message);
    return ipc::SyncConfigPayload{std::move(*config), std::move(*config2)};
}

// The state file's copy takes the pair: the options where every reader finds them, the
// rest of both records beside them.
void adopt(json &state, const json &pair) {
    // For example, a config2 of {"options": {"a": "1"}, "x": 2} leaves {"a": "1"} under kOptions
    // and {"x": 2} under kRecords. ownPair() puts the two together again.
    json config2 = pair.value("config2", json::object());
    state[kOptions] = config2.value("options", json::object());
    config2.erase("options");
    state[kRecords] = json{{"config", pair.value("config", json::object())}, {"config2", std::move(config2)}};
}

void applyPatches(json &pair, const json &patches) {
    // In a merge patch null removes a member, objects merge and other values replace, so where two
    // patches touch the same member the later one wins.
    for (const json &patch : patches) pair.merge_patch(patch);
}

// Changes kept while the service was away, on top of the service's pair: never its ID or
// key pair, and a password only where it was made with the service's salt.
void replay(json &pair, json pending) {
    // Read before the first patch is merged, so that every patch is held against the service's own
    // salt.
    const std::string salt = pair["config"].value("salt", "");
    for (json &patch : pending) {
        if (!patch.is_object()) continue;
        if (auto config = patch.find("config"); config != patch.end() && config->is_object()) {
            for (std::string_view member : kServiceOwned) config->erase(std::string(member));
            const auto madeWith = config->find("salt");
            // With "abc" at the service and "xyz" in the patch, password and salt are dropped
            // together and the rest of the patch still applies. When the service has no salt yet,
            // both are kept.
            if (madeWith != config->end() && !salt.empty() && *madeWith != salt) {
                log("the permanent password set while the service was away is not carried over: the service's salt differs");
                config->erase("password");
                config->erase("salt");
            }
        }
        pair.merge_patch(patch);
    }
}

}  // namespace

std::string serviceSocketPath() {
    if (const char *given = std::getenv("HARBINET_SERVICE_SOCKET")) return given;
    return fmt::format("/tmp/{}-service/ipc_service", kAppName);
}

// Rebuilds the pair from what adopt() stored. Parts that are not objects become empty ones, and
// options whose value is not a string are left out.
json ownPair(const json &state) {
    const json records = state.value(kRecords, json::object());
    json pair{{"config", records.is_object() ? records.value("config", json::object()) : json::object()},
              {"config2", records.is_object() ? records.value("config2", json::object()) : json::object()}};
    json options = json::object();
    if (const auto it = state.find(kOptions); it != state.end() && it->is_object())
        for (const auto &[key, v] : it->items())
            if (v.is_string()) options[key] = v;
    pair["config2"]["options"] = std::move(options);
    return pair;
}

struct ServiceSync::Impl {
    mutable std::mutex mutex;
    // Kept open between calls and dropped as soon as a fetch or push on it fails.
    std::optional<ipc::IpcClient> client;
    std::optional<SocketIdentity> asked;  // the socket as it stood at the last ask
    bool away = false;                    // the fallback was logged since the last successful ask
    // Apart from the sync's own lock, so that it can be read while a change runs.
    mutable std::mutex statusMutex;
    std::string asyncStatus;

    // Logs only the first failure of an outage; noteBack() arms it again.
    void noteAway(const std::string &why) {
        if (away) return;
        away = true;
        log(fmt::format("configuration kept locally: {}", why));
    }

    void noteBack() {
        if (!away) return;
        away = false;
        log("configuration in step with the service again");
    }

    std::expected<ipc::SyncConfigPayload, std::string> ask(const std::string &path) {
        // A kept connection may have outlived its service: one more try on a new one.
        for (bool kept = client.has_value();; kept = false) {
            // A failed fetch on a kept connection resets the client, so the second pass connects
            // anew. That pass runs with `kept` false and returns its error, which limits the loop
            // to two fetches.
            if (!client) {
                auto connected = ipc::IpcClient::connect(path, kConnectTimeoutMs);
                if (!connected) return std::unexpected(fmt::format("no service at {}: {}", path, connected.error().message));
                client.emplace(std::move(*connected));
            }
            auto fetched = client->fetch_config();
            if (fetched) return std::move(*fetched);
            client.reset();
            if (!kept) return std::unexpected(fmt::format("the service at {} did not answer: {}", path, fetched.error().message));
        }
    }

    // Not retried here: a failure drops the connection and the next ask() opens another.
    std::expected<void, std::string> push(const ipc::SyncConfigPayload &payload) {
        if (!client) return std::unexpected(std::string("the connection to the service is gone"));
        auto pushed = client->push_config(payload);
        if (pushed) return {};
        client.reset();
        return std::unexpected(fmt::format("the service did not take the configuration: {}", pushed.error().message));
    }

    // Under the state file's lock: the service's pair, with what waited for it pushed on
    // top, adopted into the state.
    std::expected<json, std::string> freshPair(json &state, const std::string &path) {
        auto fetched = ask(path);
        if (!fetched) return std::unexpected(fetched.error());
        json pair = pairOf(*fetched);
        if (const json pending = state.value(kPending, json::array()); pending.is_array() && !pending.empty()) {
            replay(pair, pending);
            auto merged = payloadOf(pair);
            if (!merged) {
                log(fmt::format("the changes kept while the service was away are dropped: {}", merged.error()));
                // replay() has edited `pair` in place, so the service's pair is taken afresh from
                // what was fetched.
                pair = pairOf(*fetched);
            } else if (*merged != *fetched) {
                // Returning here leaves the queue in the state, so the next successful pull
                // replays it.
                if (auto pushed = push(*merged); !pushed) return std::unexpected(pushed.error());
                pair = pairOf(*merged);
            }
            state.erase(kPending);
        }
        adopt(state, pair);
        noteBack();
        return pair;
    }
};

ServiceSync::ServiceSync() : m_impl(std::make_unique<Impl>()) {}
ServiceSync::~ServiceSync() = default;

void ServiceSync::refresh(OptionStore &store) {
    std::lock_guard lock(m_impl->mutex);
    const std::string path = serviceSocketPath();
    const SocketIdentity now = identityOf(path);
    // This also holds after a failed ask: as long as the socket stays the same, refresh() does not
    // try again, though change() does.
    if (m_impl->asked && *m_impl->asked == now) return;
    m_impl->asked = now;
    if (!now.present) {
        m_impl->client.reset();
        m_impl->noteAway(fmt::format("no service at {}", path));
        return;
    }
    auto written = store.update([&](json &state) {
        if (auto pair = m_impl->freshPair(state, path); !pair) m_impl->noteAway(pair.error());
    });
    if (!written) log(fmt::format("the service's configuration was not kept: {}", written.error()));
}

// `build` can run twice in one call, first on the service's pair and, if the push then fails, on
// the local one, so it must bear being repeated. `after` runs only once a new pair has been
// adopted.
std::expected<void, std::string> ServiceSync::change(OptionStore &store, const PatchBuilder &build, const AfterChange &after,
                                                    bool keptLocally) {
    std::lock_guard lock(m_impl->mutex);
    const std::string path = serviceSocketPath();
    // Noted here as well, so that a refresh() right after this change does not ask again.
    m_impl->asked = identityOf(path);
    std::expected<void, std::string> outcome;
    auto written = store.update([&](json &state) {
        std::string away;
        if (auto pair = m_impl->freshPair(state, path)) {
            auto patches = build(*pair, state);
            if (!patches) {
                // The callback returns nothing, so refusals leave through `outcome`. The service's
                // pair that freshPair() adopted stays in the state.
                outcome = std::unexpected(patches.error());
                return;
            }
            json next = *pair;
            applyPatches(next, *patches);
            auto payload = payloadOf(next);
            if (!payload) {
                outcome = std::unexpected(payload.error());
                return;
            }
            auto pushed = m_impl->push(*payload);
            if (pushed) {
                // Adopts what the records make of the patched pair, which is what was pushed, and
                // not the raw merge result.
                adopt(state, pairOf(*payload));
                if (after) after(state);
                return;
            }
            away = pushed.error();
        } else {
            away = pair.error();
        }
        m_impl->noteAway(away);
        if (!keptLocally) {
            outcome = std::unexpected(away);
            return;
        }
        // If only the push failed, freshPair() has already adopted the service's pair, so the
        // local copy starts from that.
        json own = ownPair(state);
        auto patches = build(own, state);
        if (!patches) {
            outcome = std::unexpected(patches.error());
            return;
        }
        applyPatches(own, *patches);
        // Checked before anything is stored, so patches that do not convert never reach the queue.
        auto payload = payloadOf(own);
        if (!payload) {
            outcome = std::unexpected(payload.error());
            return;
        }
        adopt(state, pairOf(*payload));
        json &pending = state[kPending];
        if (!pending.is_array()) pending = json::array();
        // The patches are queued, not the resulting pair: the replay then touches only the members
        // changed here and keeps what the service changed meanwhile.
        for (const json &patch : *patches) pending.push_back(patch);
        if (after) after(state);
    });
    // A failure of the store comes before `outcome`, which may say success although nothing was
    // kept.
    if (!written) return std::unexpected(written.error());
    return outcome;
}

std::string ServiceSync::asyncStatus() const {
    std::lock_guard lock(m_impl->statusMutex);
    return m_impl->asyncStatus;
}

void ServiceSync::setAsyncStatus(std::string status) {
    std::lock_guard lock(m_impl->statusMutex);
    m_impl->asyncStatus = std::move(status);
}

void ServiceSync::reset() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->client.reset();
    // Makes the next refresh() ask even if the socket has not changed.
    m_impl->asked.reset();
    m_impl->away = false;
    // Taken while the main mutex is held; the two status methods take this lock alone, so the
    // order cannot be reversed there.
    std::lock_guard statusLock(m_impl->statusMutex);
    m_impl->asyncStatus.clear();
}

}  // namespace core
