// The public IPv6 discovery: a local look at the source address the system would use,
// then three STUN servers asked at once. Each discovery runs on a detached thread of its
// own with a private single-threaded runtime; its only output is log lines.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include "service/src/common/stun_client.h"

namespace rizarureved::common {

using Clock = std::chrono::steady_clock;

// When the last discovery that was not skipped began; a start within 60 seconds of it
// is skipped. Locked only for the check, never across a network wait.
class DiscoveryRecord {
public:
    // True, with now noted as the last start, when a discovery may run.
    bool try_begin(Clock::time_point now);

private:
    std::mutex mutex_;
    std::optional<Clock::time_point> last_start_;
};

// The STUN servers asked, "host:port" each; the first also serves the local look.
std::vector<std::string> default_stun_servers();

// A global unicast address (2000::/3), which excludes ::, ::1, multicast, unique-local
// and link-local addresses.
bool is_public_ipv6(const boost::asio::ip::address_v6 &address);

struct Ipv6Discovery {
    DiscoveryRecord &record;
    std::vector<std::string> stun_servers;
    Clock::time_point now;
    StunTiming timing;
};

// Runs one discovery to its end on a runtime of its own, unless it is skipped.
void discover_public_ipv6_thread(Ipv6Discovery discovery);

// The first server to answer wins and the others are given up; the log says which.
boost::asio::awaitable<void> query_stun_servers(std::vector<std::string> servers, StunTiming timing);
// The IPv6 address under which this server sees us.
boost::asio::awaitable<Result<std::pair<std::string, udp::endpoint>>> stun_query(std::string server,
                                                                                StunTiming timing);

}  // namespace rizarureved::common
