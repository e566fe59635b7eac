// The core library's side of the service's configuration channel: keeps the state file's
// copy of the service's two configuration records (the device's identity and the service
// settings) in step over SyncConfig, and carries the changes App makes to them. One per
// process, owned by the stand-in; entries come from any thread, one mutex orders them.
//
// In the state file the copy is "service" (the service options, as before there was a
// service behind them), "service-config" (both records without the options) and
// "service-pending" (the changes made while the service was away, replayed on top of the
// service's records at the next successful ask).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/option_store.h"

namespace core {

// The socket the service answers on: HARBINET_SERVICE_SOCKET, else the one the
// application name gives ("/tmp/Velto-service/ipc_service").
std::string serviceSocketPath();

// A change of service-held values, given the pair it starts from ({"config": ...,
// "config2": ...} in the records' JSON forms, the options included) and the rest of the
// state: a list of JSON merge patches of that pair, applied in order (null removes a
// member), or an error text.
using PatchBuilder = std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json &pair, const nlohmann::json &state)>;
// What a change that was made does to the stand-in's own part of the state.
using AfterChange = std::function<void(nlohmann::json &state)>;

class ServiceSync {
public:
    ServiceSync();
    ~ServiceSync();
    ServiceSync(const ServiceSync &) = delete;
    ServiceSync &operator=(const ServiceSync &) = delete;

    // Asks the service and adopts its pair when this process has not asked since the
    // service's socket last changed (the first call, and every start of the service).
    void refresh(OptionStore &store);

    // Under the state file's exclusive lock: asks afresh, applies the change, pushes the
    // whole pair and waits for the acknowledgement, so that no other window's change and
    // none of the service's own is lost. With no service, or refused, a change that may be
    // kept locally goes into the own copy and waits there for the service; any other fails.
    std::expected<void, std::string> change(OptionStore &store, const PatchBuilder &build, const AfterChange &after = {},
                                            bool keptLocally = true);

    // The outcome of the last started ID change: " " while it runs, "" when it succeeded,
    // else why it failed.
    std::string asyncStatus() const;
    void setAsyncStatus(std::string status);

    // Forgets the connection and what was asked (tests).
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The pair as the state file's copy holds it; the records' defaults where it holds none.
nlohmann::json ownPair(const nlohmann::json &state);

}  // namespace core
