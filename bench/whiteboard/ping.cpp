// How long a running window's event loop is held, seen from outside under X: the window
// manager's ping (_NET_WM_PING), sent to a top-level window of the process again and again.
// Qt answers it on the window's GUI thread while it handles X events, so the time until
// the answer is how long that thread took nothing else; a ping goes out 5 ms after the last
// answer. Prints each answer slower than the threshold and, at the end, the longest.
//   whiteboard_ping PID SECONDS [THRESHOLD_MS]
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : XCB_NONE;
}

std::vector<uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 64), nullptr), &std::free);
    if (!reply || reply->format != 32) return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// The process's mapped windows that take pings, searched two levels down (a reparenting
// window manager puts each top-level window in a frame of its own).
void findWindows(xcb_connection_t *c, xcb_window_t parent, int depth, uint32_t pid, const xcb_atom_t names[3],
                 std::vector<xcb_window_t> &found) {
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr), &std::free);
    if (!tree) return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t w = children[i];
        const auto pids = cardinals(c, w, names[0], XCB_ATOM_CARDINAL);
        const auto protocols = cardinals(c, w, names[1], XCB_ATOM_ATOM);
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
        if (!pids.empty() && pids[0] == pid && std::ranges::find(protocols, names[2]) != protocols.end() && attributes &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            found.push_back(w);
        if (depth > 0) findWindows(c, w, depth - 1, pid, names, found);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: whiteboard_ping PID SECONDS [THRESHOLD_MS]\n");
        return 2;
    }
    const auto pid = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const double seconds = std::strtod(argv[2], nullptr);
    const double threshold = argc > 3 ? std::strtod(argv[3], nullptr) : 50;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "whiteboard_ping: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t protocolsAtom = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t names[3] = {atom(c, "_NET_WM_PID"), protocolsAtom, atom(c, "_NET_WM_PING")};
    std::vector<xcb_window_t> windows;
    for (int tries = 0; windows.empty() && tries < 100; ++tries) {
        findWindows(c, root, 2, pid, names, windows);
        if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (windows.empty()) {
        std::fprintf(stderr, "whiteboard_ping: process %u shows no window that takes pings\n", pid);
        return 1;
    }
    // The answers go to the root window, to whoever hears its structure or substructure
    // (Qt 6 names the first and the window manager's redirection).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // Timestamps of our own range, apart from any the window manager sends.
    uint32_t stamp = 0x7F000000;
    double longest = 0, longestAt = 0;
    std::vector<double> times;
    while (Clock::now() < end) {
        ++stamp;
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = windows.front();
        ping.type = protocolsAtom;
        ping.data.data32[0] = names[2];
        ping.data.data32[1] = stamp;
        ping.data.data32[2] = windows.front();
        xcb_send_event(c, 0, windows.front(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ping));
        xcb_flush(c);
        const auto sent = Clock::now();
        bool answered = false;
        while (!answered) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto *reply = reinterpret_cast<const xcb_client_message_event_t *>(event);
                    answered = answered || (reply->type == protocolsAtom && reply->data.data32[0] == names[2] &&
                                            reply->data.data32[1] == stamp);
                }
                std::free(event);
            }
            if (answered) break;
            if (xcb_connection_has_error(c)) {
                std::fprintf(stderr, "whiteboard_ping: the X connection broke\n");
                return 1;
            }
            // An answer is awaited a minute past the end at most; one that did not come
            // counts as long as it was awaited.
            if (Clock::now() >= end + std::chrono::seconds(60)) break;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        const double held = ms(Clock::now() - sent), at = ms(sent - start) / 1000;
        times.push_back(held);
        if (held > threshold) std::printf("at %7.2f s  held %8.1f ms%s\n", at, held, answered ? "" : " (no answer)");
        if (held > longest) {
            longest = held;
            longestAt = at;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ranges::sort(times);
    std::printf("pings %zu  median %.2f ms  p99 %.1f ms  longest %.1f ms at %.2f s\n", times.size(),
                times.empty() ? 0 : times[times.size() / 2], times.empty() ? 0 : times[times.size() * 99 / 100], longest,
                longestAt);
    xcb_disconnect(c);
    return 0;
}
