// Stand-in for the macOS calls behind system.h on this Linux machine: the executable's path
// comes from /proc instead of the loader, and fsync takes the place of F_FULLFSYNC (Linux's
// fsync already reaches the disk), and statx's birth time stands for st_birthtime, with the
// change time where the file system keeps no birth time; the packet-socket entries of
// getifaddrs stand for the link-layer (AF_LINK) ones. Nothing else of the macOS behaviour
// is imitated.
#include "platform/macos/system.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::macos {

std::optional<std::string> executable_path() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

int full_sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

std::optional<std::int64_t> file_creation_time(const std::string &path) {
    struct statx info{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0)
        return std::nullopt;
    if ((info.stx_mask & STATX_BTIME) != 0) return info.stx_btime.tv_sec;
    return info.stx_ctime.tv_sec;
}

std::optional<std::string> host_name() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return std::string(buffer);
}

std::vector<std::vector<unsigned char>> link_layer_addresses() {
    std::vector<std::vector<unsigned char>> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
        addresses.emplace_back(link->sll_addr, link->sll_addr + link->sll_halen);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace platform::macos
