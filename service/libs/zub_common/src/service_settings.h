// Measured latencies of the rendezvous servers; the best one is kept in the service settings.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zub_common {

struct OnlineLatencies {
    std::mutex mutex;
    std::map<std::string, std::int64_t> latencies;
};
inline OnlineLatencies ONLINE_LATENCY_MAP;

void update_server_latency(const std::string &host, std::int64_t latency);
void reset_online_latency();

}  // namespace zub_common
