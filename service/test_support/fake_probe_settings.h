// In-memory settings for the probe tests; the probes use it from their own threads.
#pragma once

#include <map>
#include <mutex>

#include "service/src/common/probe_settings.h"

namespace rizarureved::common {

// One mutex guards all the state, and getters return copies, so a caller never holds a reference
// that another thread could change. The mutex is not recursive: a method that holds it must not
// call another one that locks.
class FakeProbeSettings : public ProbeSettings {
public:
    zub_common::TransportSettings transport() const override {
        std::lock_guard lock(mutex_);
        return transport_;
    }
    std::string option(const std::string &key) const override {
        std::lock_guard lock(mutex_);
        const auto found = options_.find(key);
        // An unset key reads as an empty string, the same as a key stored empty.
        return found == options_.end() ? std::string() : found->second;
    }
    void set_option(const std::string &key, const std::string &value) override {
        std::lock_guard lock(mutex_);
        options_[key] = value;
        // Keeps the transport in step with the option: "Y" turns websocket on, while "N" or an
        // empty value turns it off.
        if (key == "allow-websocket") transport_.allow_websocket = value == "Y";
    }
    void set_socks(const std::optional<Socks5Server> &socks) override {
        std::lock_guard lock(mutex_);
        transport_.socks = socks;
    }
    std::int32_t serial() const override {
        std::lock_guard lock(mutex_);
        return serial_;
    }
    void set_serial(std::int32_t serial) override {
        std::lock_guard lock(mutex_);
        serial_ = serial;
    }
    std::int32_t nat_type() const override {
        std::lock_guard lock(mutex_);
        return nat_type_;
    }
    void set_nat_type(std::int32_t nat_type) override {
        std::lock_guard lock(mutex_);
        nat_type_ = nat_type;
        // Counts calls, not changes: storing 2 twice gives a count of 2, so a test can tell a
        // repeated write from none.
        ++nat_type_writes_;
    }
    std::vector<std::string> rendezvous_servers() const override {
        std::lock_guard lock(mutex_);
        return servers_;
    }
    void reset_online_latency() override {
        std::lock_guard lock(mutex_);
        latencies_.clear();
    }
    // Only recorded: which server wins is the configuration's rule, tested with it.
    void update_server_latency(const std::string &host, std::int64_t latency) override {
        std::lock_guard lock(mutex_);
        // The last value for a host wins: 30 followed by 45 leaves 45.
        latencies_[host] = latency;
    }

    // Replaces the whole transport, including the proxy and the websocket flag set earlier, but
    // leaves the stored "allow-websocket" option as it was.
    void set_transport(zub_common::TransportSettings transport) {
        std::lock_guard lock(mutex_);
        transport_ = std::move(transport);
    }
    void set_servers(std::vector<std::string> servers) {
        std::lock_guard lock(mutex_);
        servers_ = std::move(servers);
    }
    // A snapshot: later updates do not show in it, so a test must ask again after the probe has
    // finished.
    std::map<std::string, std::int64_t> latencies() const {
        std::lock_guard lock(mutex_);
        return latencies_;
    }
    int nat_type_writes() const {
        std::lock_guard lock(mutex_);
        return nat_type_writes_;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    zub_common::TransportSettings transport_;
    std::map<std::string, std::string> options_;
    // What a test reads when nothing has called set_serial.
    std::int32_t serial_ = 3;
    std::int32_t nat_type_ = 0;
    int nat_type_writes_ = 0;
    std::vector<std::string> servers_;
    std::map<std::string, std::int64_t> latencies_;
};

}  // namespace rizarureved::common
