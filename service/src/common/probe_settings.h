// What the network probes read and write of the service's configuration: a narrow view
// of Config and Config2. The service's implementation goes through their accessors and
// locks; tests hand in a fake. Probes call it from their own threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/socket_client.h"

namespace rizarureved::common {

using zub_common::Socks5Server;

class ProbeSettings {
public:
    virtual ~ProbeSettings() = default;

    // The options, server and proxy the choice of transport reads, taken afresh.
    virtual zub_common::TransportSettings transport() const = 0;
    virtual std::string option(const std::string &key) const = 0;
    virtual void set_option(const std::string &key, const std::string &value) = 0;
    virtual void set_socks(const std::optional<Socks5Server> &socks) = 0;
    virtual std::int32_t serial() const = 0;
    virtual void set_serial(std::int32_t serial) = 0;
    virtual std::int32_t nat_type() const = 0;
    virtual void set_nat_type(std::int32_t nat_type) = 0;

    // The candidate servers and the latency map that picks the stored one.
    virtual std::vector<std::string> rendezvous_servers() const = 0;
    virtual void reset_online_latency() = 0;
    virtual void update_server_latency(const std::string &host, std::int64_t latency) = 0;
};

// The service's own settings: Config, Config2 and the latency map, each behind its lock.
class ConfigProbeSettings final : public ProbeSettings {
public:
    // The probes' connections remember their TLS steps in `tls_caches`.
    explicit ConfigProbeSettings(std::shared_ptr<zub_common::TlsCaches> tls_caches = nullptr)
        : tls_caches_(std::move(tls_caches)) {}
    zub_common::TransportSettings transport() const override;
    std::string option(const std::string &key) const override;
    void set_option(const std::string &key, const std::string &value) override;
    void set_socks(const std::optional<Socks5Server> &socks) override;
    std::int32_t serial() const override;
    void set_serial(std::int32_t serial) override;
    std::int32_t nat_type() const override;
    void set_nat_type(std::int32_t nat_type) override;
    std::vector<std::string> rendezvous_servers() const override;
    void reset_online_latency() override;
    void update_server_latency(const std::string &host, std::int64_t latency) override;

private:
    std::shared_ptr<zub_common::TlsCaches> tls_caches_;
};

}  // namespace rizarureved::common
