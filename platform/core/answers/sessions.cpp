// Sessions: lifecycle, frames, files, options, view and input settings.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "contract/auto_connect_pass.h"
#include "platform/core/answers/kit.h"
#include "platform/core/peer_files.h"
#include "platform/core/peer_terminals.h"
#include "platform/core/peer_tunnels.h"
#include "platform/core/png.h"
#include "platform/core/simulated_peer.h"

namespace core::answers {
namespace {

// First element of the array that session_take_screenshot puts on a session's stream; the event's
// JSON text is the second element.
constexpr int kSessionEventTag = 0;
// Both sides go to peerPattern and then to encodePng, which must agree on them: 480 x 270 pixels
// of four bytes are 518400 bytes before compression.
constexpr int32_t kScreenshotWidth = 480;
constexpr int32_t kScreenshotHeight = 270;

// Getter and setter pairs of one per-session option.
// `builtIn`, when given, is the core's own default for a key neither the peer nor the
// user set.
void addSessionOption(Table &t, std::string_view get, std::string_view set, std::string key,
                      std::string_view argument = "value", std::optional<std::string> builtIn = std::nullopt) {
    // The built-in default steps in only when nothing is stored. A stored empty text still counts
    // as a choice and is returned as it is.
    t.emplace(get, [key, builtIn](StandIn &c, const CallArgs &a) {
        const auto stored = sessionOption(c, a, key);
        return optionalText(stored ? stored : builtIn);
    });
    // Text is stored bare and any other JSON value as its dump, so "map" is kept as map and the
    // boolean true as the text true. The argument name is captured as a view, so callers must pass
    // a literal or something that lives as long as the table.
    t.emplace(set, [key, argument](StandIn &c, const CallArgs &a) {
        const json &v = a[argument];
        return setSessionOption(c, a, key, v.is_string() ? v.get<std::string>() : v.dump());
    });
}

// Reads the stored text as a decimal number, but only when all of it is used up: "12" gives 12,
// while "12px" stops at the p and gives nothing, as does an unset option.
std::optional<int32_t> wholeNumber(const std::optional<std::string> &text) {
    if (!text) return std::nullopt;
    char *end = nullptr;
    const long v = std::strtol(text->c_str(), &end, 10);
    // The empty test is needed beside the other one: for "" strtol leaves end at the terminator,
    // so the trailing check alone would let it through as 0.
    if (text->empty() || *end != '\0') return std::nullopt;
    return static_cast<int32_t>(v);
}

// Unset, empty and "N" are off; any other text is on. Both ways of switching off rely on this:
// session_toggle_option writes "N", session_record_screen writes an empty text.
bool toggleOn(const std::optional<std::string> &v) { return v && !v->empty() && *v != "N"; }

// A folder of this computer in the listing form App reads: directories as entry type 0,
// files as 4; hidden entries only when asked for.
Reply localListing(const std::string &path, bool showHidden) {
    constexpr int kDirectoryEntry = 0;
    constexpr int kFileEntry = 4;
    std::error_code ec;
    // The error_code form does not throw on a folder that is missing or may not be read, so the
    // caller gets a failure reply with the path and the system's message.
    std::filesystem::directory_iterator it(path, ec);
    if (ec) return failure(fmt::format("cannot list {}: {}", path, ec.message()));
    json entries = json::array();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return failure(fmt::format("cannot list {}: {}", path, ec.message()));
        const std::string name = it->path().filename().string();
        // Hidden means a leading dot in the entry's own name; file attributes are not looked at.
        if (!showHidden && name.starts_with('.')) continue;
        // Kept apart from the walk's own ec, so trouble with one entry does not end the listing. A
        // link whose target is gone is still listed, with size 0 and time 0.
        std::error_code entryError;
        const bool directory = it->is_directory(entryError);
        // Directories are given size 0 without asking, since file_size has no portable meaning for
        // them.
        const std::uintmax_t size = directory ? 0 : it->file_size(entryError);
        const auto modified = it->last_write_time(entryError);
        // The file clock's epoch depends on the platform, so the time is moved to the system clock
        // first; only then are the counted seconds Unix time.
        const auto seconds = entryError ? 0
                                        : std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::file_clock::to_sys(modified).time_since_epoch())
                                              .count();
        entries.push_back(json{{"name", name},
                               {"entry_type", directory ? kDirectoryEntry : kFileEntry},
                               {"size", entryError ? std::uintmax_t{0} : size},
                               {"modified_time", seconds}});
    }
    // The reply is the JSON as text, not an object, and the path goes back exactly as it was asked
    // for.
    return value(json{{"id", 0}, {"path", path}, {"entries", entries}}.dump());
}

}  // namespace

// Fills the table with the session handlers. What must last goes through writeState or
// setSessionOption, while running things belong to c.peers(), PeerFiles, PeerTerminals and
// PeerTunnels, addressed by sessionId. The helper lambdas defined along the way are captured by
// value, because the handlers are called after this function has returned and its locals are gone.
void addSessions(Table &t) {
    // Lifecycle, frames and files.
    t.emplace("session_add_sync", [](StandIn &c, const CallArgs &a) {
        const std::string id = a.text("id");
        c.addSession(a.text("sessionId"), id, a["isViewCamera"] == true);
        // The second argument is true only when the call both forces the relay and carries the
        // password autoConnectPass() returns; either one alone gives false.
        c.noteSupportAdmission(a.text("sessionId"), a["forceRelay"] == true && a.text("password") == autoConnectPass());
        // Comparing the JSON value with true accepts only the boolean itself, so null, the number
        // 1 or the text "true" leave a flag off. The other flags in these handlers are read the
        // same way.
        if (a["isTerminal"] == true) c.markTerminalSession(a.text("sessionId"));
        if (a["isFileTransfer"] == true) PeerFiles::instance().markFileTransfer(a.text("sessionId"));
        const std::optional<json> simulated = c.simulatedPeer(id);
        if (a["isPortForward"] == true && simulated) {
            // The peer's tunnels listen while the session runs.
            const json tunnels = readState(c).value("peers", json::object()).value(id, json::object()).value("port_forwards", json::array());
            // Each saved tunnel is [local port, host, remote port]: [8080, "localhost", 80]
            // listens on 8080 for port 80 of localhost. The types are checked before the get
            // calls, which would throw on a wrong one, so a malformed entry in the state is
            // skipped and the others still start.
            if (tunnels.is_array())
                for (const json &t : tunnels)
                    if (t.is_array() && t.size() == 3 && t[0].is_number_integer() && t[1].is_string() && t[2].is_number_integer())
                        PeerTunnels::instance().listen(a.text("sessionId"), t[0].get<int32_t>(), t[1].get<std::string>(), t[2].get<int32_t>());
        }
        return writeState(c, [&](json &s) {
            // The list runs from newest to oldest without repeats: adding B to [A, B, C] gives [B,
            // A, C]. It is not cut to a length.
            json recent = json::array({id});
            for (const json &other : s.value("recent", json::array()))
                if (other != id) recent.push_back(other);
            s["recent"] = recent;
            objectAt(s, {"device"})["last-remote-id"] = id;
            json &peer = objectAt(s, {"peers", id});
            // Only a simulated peer gets its "info" rewritten, with its id standing in for a
            // missing hostname. For other peers an "info" already in the record stays untouched.
            if (simulated) peer["info"] = json{{"hostname", simulated->value("hostname", id)}, {"username", simulated->value("username", "")},
                                               {"platform", simulated->value("platform", "Mac OS")}};
        }, value(""));
    });
    t.emplace("session_add_existed_sync", [](StandIn &c, const CallArgs &a) {
        // Only registers the session. Unlike session_add_sync it writes no state, so the recent
        // list and the last remote id stay as they are, and no saved tunnel is started.
        c.addSession(a.text("sessionId"), a.text("id"), a["isViewCamera"] == true);
        return value("");
    });
    t.emplace("session_close", [](StandIn &c, const CallArgs &a) {
        // Read before the session forgets its peer, whose scope holds the option.
        const bool keepTerminals = toggleOn(sessionOption(c, a, "terminal-persistent"));
        // The option decides whether the shells may outlive this session. The tunnels below take
        // no such flag.
        PeerTerminals::instance().closeSession(a.text("sessionId"), keepTerminals);
        PeerTunnels::instance().closeSession(a.text("sessionId"));
        c.closeSession(a.text("sessionId"));
        return nothing();
    });
    // The display has to be a number here and in the two handlers below, because get throws on
    // null or text; session_refresh checks the type first instead.
    t.emplace("session_get_rgba_size", [](StandIn &, const CallArgs &a) { return value(frameSize(a.text("sessionId"), a["display"].get<int32_t>())); });
    t.emplace("session_next_rgba", [](StandIn &c, const CallArgs &a) {
        noteFrameReturned();
        c.peers().handBack(a.text("sessionId"), a["display"].get<int32_t>());
        return nothing();
    });
    t.emplace("session_register_pixelbuffer_texture", [](StandIn &c, const CallArgs &a) {
        c.peers().registerTexture(a.text("sessionId"), a["display"].get<int32_t>(), a["ptr"].get<uint64_t>());
        return nothing();
    });
    // A refresh asks the peer for a whole picture of the display: it comes as the next
    // frame, unless one is still on its way.
    t.emplace("session_refresh", [](StandIn &c, const CallArgs &a) {
        if (a["display"].is_number_integer()) {
            // Whether a frame really went out makes no difference to the reply. The cast marks the
            // result as dropped on purpose.
            const bool sent = c.peers().frame(a.text("sessionId"), a["display"].get<int32_t>());
            static_cast<void>(sent);
        }
        return nothing();
    });
    t.emplace("session_switch_display", [](StandIn &c, const CallArgs &a) {
        // Anything but a list is ignored and still answered with nothing. The items of a list must
        // be numbers, or the conversion throws.
        if (a["value"].is_array()) c.peers().switchDisplays(a.text("sessionId"), a["value"].get<std::vector<int32_t>>());
        return nothing();
    });
    t.emplace("session_login", [](StandIn &c, const CallArgs &a) {
        // Comes before the "remember" test so that every login is noted, not just those to be
        // remembered.
        c.adminLoggedIn(a.text("sessionId"));
        if (a["remember"] != true) return nothing();
        const std::string peer = sessionScope(c, a);
        // Remembered as a fact only; the password itself is not kept.
        return writeState(c, [&](json &s) { objectAt(s, {"peers", peer})["has-password"] = true; });
    });
    t.emplace("session_get_remember", [](StandIn &c, const CallArgs &a) {
        // Each step falls back to an empty object, so a peer with no record, or one never
        // remembered, reads as false. The scope must be formed as in session_login, which writes
        // this flag.
        return value(readState(c).value("peers", json::object()).value(sessionScope(c, a), json::object()).value("has-password", false));
    });
    t.emplace("session_get_platform", [](StandIn &c, const CallArgs &a) {
        // This computer's side is a fixed text. The same text answers for the remote side when the
        // peer is not simulated or its record names no platform.
        if (a["isRemote"] != true) return value("Mac OS");
        const std::optional<json> peer = c.simulatedPeer(c.peerOf(a.text("sessionId")));
        return value(peer ? peer->value("platform", "Mac OS") : "Mac OS");
    });

    t.emplace("session_read_local_dir_sync", [](StandIn &, const CallArgs &a) { return localListing(a.text("path"), a["showHidden"] == true); });
    t.emplace("session_read_local_empty_dirs_recursive_sync", [](StandIn &, const CallArgs &a) {
        return value(PeerFiles::localEmptyDirs(a.text("path"), a["includeHidden"] == true));
    });
    // The peer's side of the files: its real folder (peer_files.h). The answers come as events.
    const auto peerOf = [](StandIn &c, const CallArgs &a) { return c.simulatedPeer(c.peerOf(a.text("sessionId"))); };
    // A missing or non-integer argument becomes 0 instead of throwing, so a call without "actId"
    // is passed on as job 0.
    const auto number = [](const CallArgs &a, std::string_view name) {
        const json &v = a[name];
        return v.is_number_integer() ? v.get<int>() : 0;
    };
    t.emplace("session_read_remote_dir", [peerOf](StandIn &c, const CallArgs &a) {
        // For a session whose peer is not simulated, peerOf gives an empty optional. It is handed
        // on untested, here and in the file handlers below, so PeerFiles has to deal with it.
        PeerFiles::instance().readRemoteDir(a.text("sessionId"), peerOf(c, a), a.text("path"), a["includeHidden"] == true);
        return nothing();
    });
    t.emplace("session_read_remote_empty_dirs_recursive_sync", [peerOf](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().readRemoteEmptyDirs(a.text("sessionId"), peerOf(c, a), a.text("path"), a["includeHidden"] == true);
        return nothing();
    });
    t.emplace("session_read_dir_to_remove_recursive", [peerOf, number](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().readDirToRemove(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a.text("path"), a["isRemote"] == true,
                                              a["showHidden"] == true);
        return nothing();
    });
    t.emplace("session_send_files", [peerOf, number](StandIn &c, const CallArgs &a) {
        // The three flags stand side by side as plain booleans, as do the two paths as texts, so
        // the compiler will not notice a swapped pair. Keep the order hidden, remote, directory.
        PeerFiles::instance().sendFiles(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a.text("path"), a.text("to"),
                                        a["includeHidden"] == true, a["isRemote"] == true, a["isDir"] == true);
        return nothing();
    });
    t.emplace("session_set_confirm_override_file", [number](StandIn &, const CallArgs &a) {
        PeerFiles::instance().confirmOverride(a.text("sessionId"), number(a, "actId"), number(a, "fileNum"), a["needOverride"] == true,
                                              a["remember"] == true);
        return nothing();
    });
    t.emplace("session_cancel_job", [number](StandIn &, const CallArgs &a) {
        PeerFiles::instance().cancel(a.text("sessionId"), number(a, "actId"));
        return nothing();
    });
    t.emplace("session_add_job", [number](StandIn &, const CallArgs &a) {
        // The paths and the file number have to be given here, because session_resume_job passes
        // only the session, the peer, the job number and the side. The peer, in turn, is looked up
        // only on resuming.
        PeerFiles::instance().addJob(a.text("sessionId"), number(a, "actId"), a.text("path"), a.text("to"), number(a, "fileNum"),
                                     a["includeHidden"] == true, a["isRemote"] == true);
        return nothing();
    });
    t.emplace("session_resume_job", [peerOf, number](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().resumeJob(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a["isRemote"] == true);
        return nothing();
    });
    t.emplace("session_create_dir", [peerOf, number](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().createDir(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a.text("path"), a["isRemote"] == true);
        return nothing();
    });
    t.emplace("session_remove_file", [peerOf, number](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().removeFile(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a.text("path"), number(a, "fileNum"),
                                         a["isRemote"] == true);
        return nothing();
    });
    t.emplace("session_remove_all_empty_dirs", [peerOf, number](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().removeAllEmptyDirs(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a.text("path"), a["isRemote"] == true);
        return nothing();
    });
    t.emplace("session_rename_file", [peerOf, number](StandIn &c, const CallArgs &a) {
        PeerFiles::instance().renameFile(a.text("sessionId"), peerOf(c, a), number(a, "actId"), a.text("path"), a.text("newName"),
                                         a["isRemote"] == true);
        return nothing();
    });

    // The peer's terminals: real shells (peer_terminals.h), answering with events.
    const auto size = [](const CallArgs &a, std::string_view name) {
        // JSON text parsed by nlohmann keeps 80 as an unsigned number, which passes. A negative
        // number, a fraction or a missing value becomes 0, so -1 never turns into a huge row
        // count.
        const json &v = a[name];
        return v.is_number_unsigned() ? v.get<uint32_t>() : 0U;
    };
    t.emplace("session_open_terminal", [number, size](StandIn &c, const CallArgs &a) {
        const std::string session = a.text("sessionId");
        const std::string peer = c.peerOf(session);
        // Without a simulated peer no shell is opened and the caller is not told. The peer is
        // named only here; input, resize and close find the terminal by session and number.
        if (c.simulatedPeer(peer)) PeerTerminals::instance().open(session, peer, number(a, "terminalId"), size(a, "rows"), size(a, "cols"));
        return nothing();
    });
    t.emplace("session_send_terminal_input", [number](StandIn &, const CallArgs &a) {
        PeerTerminals::instance().input(a.text("sessionId"), number(a, "terminalId"), a.text("data"));
        return nothing();
    });
    t.emplace("session_resize_terminal", [number, size](StandIn &, const CallArgs &a) {
        PeerTerminals::instance().resize(a.text("sessionId"), number(a, "terminalId"), size(a, "rows"), size(a, "cols"));
        return nothing();
    });
    t.emplace("session_close_terminal", [number](StandIn &, const CallArgs &a) {
        PeerTerminals::instance().close(a.text("sessionId"), number(a, "terminalId"));
        return nothing();
    });

    // The peer's tunnels: kept in its record, listening while the session runs (peer_tunnels.h).
    t.emplace("session_add_port_forward", [number](StandIn &c, const CallArgs &a) {
        const std::string session = a.text("sessionId");
        const std::string peer = c.peerOf(session);
        const int32_t local = number(a, "localPort");
        const int32_t remote = number(a, "remotePort");
        const std::string host = a.text("remoteHost");
        // Only a simulated peer gets a live listener, but the tunnel is saved below in either
        // case. On a later session_add_sync for port forwarding the saved entry is what starts it
        // again.
        if (!peer.empty() && c.simulatedPeer(peer)) PeerTunnels::instance().listen(session, local, host, remote);
        // A session never added keeps its own scope, as its options do.
        const std::string scope = sessionScope(c, a);
        // Rebuilds the list with the local port as the key. With [[8080, "a", 80], [9000, "b",
        // 90]] saved, adding 8080, "c", 81 gives [[8080, "c", 81], [9000, "b", 90]]: the changed
        // tunnel keeps its place.
        return writeState(c, [&](json &s) {
            json &record = objectAt(s, {"peers", scope});
            json kept = json::array();
            bool replaced = false;
            if (record.contains("port_forwards") && record["port_forwards"].is_array())
                for (const json &entry : record["port_forwards"]) {
                    // An entry that is not a list, or is an empty one, cannot match and is copied
                    // over unchanged. The shape is tested first because entry[0] is valid only on
                    // a list that has an item.
                    const bool same = entry.is_array() && !entry.empty() && entry[0] == local;
                    // The first entry with this port has already taken the new values, so later
                    // ones with the same port are dropped and the port ends up in the list once.
                    if (same && replaced) continue;
                    kept.push_back(same ? json::array({local, host, remote}) : entry);
                    replaced = replaced || same;
                }
            // A port not seen in the list, or a record without a list, gets its tunnel added at
            // the end.
            if (!replaced) kept.push_back(json::array({local, host, remote}));
            record["port_forwards"] = kept;
        });
    });
    t.emplace("session_remove_port_forward", [number](StandIn &c, const CallArgs &a) {
        const std::string session = a.text("sessionId");
        const int32_t local = number(a, "localPort");
        // The listener is stopped whether or not the tunnel was saved; the saved list is dealt
        // with separately below.
        PeerTunnels::instance().stop(session, local);
        const std::string scope = sessionScope(c, a);
        return writeState(c, [&](json &s) {
            json &record = objectAt(s, {"peers", scope});
            if (!record.contains("port_forwards") || !record["port_forwards"].is_array()) return;
            json kept = json::array();
            // Leaves out all entries with this local port, repeats included, whatever their host.
            // Entries of another shape are kept.
            for (const json &entry : record["port_forwards"])
                if (!(entry.is_array() && !entry.empty() && entry[0] == local)) kept.push_back(entry);
            record["port_forwards"] = kept;
        });
    });

    // Options, view and input settings.
    t.emplace("session_get_option", [](StandIn &c, const CallArgs &a) { return optionalText(sessionOption(c, a, a.text("arg"))); });
    // An unset option reads as an empty text here, so the caller cannot tell it from one set to
    // empty. session_get_option passes the optional on instead.
    t.emplace("session_get_peer_option", [](StandIn &c, const CallArgs &a) { return value(sessionOption(c, a, a.text("name")).value_or("")); });
    t.emplace("session_peer_option", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, a.text("name"), a.text("value")); });
    // The "ui:" prefix keeps these apart from session options of the same name: k = "zoom" is
    // stored as "ui:zoom". Getter and setter must use the same prefix.
    t.emplace("session_get_ui_option", [](StandIn &c, const CallArgs &a) { return optionalText(sessionOption(c, a, "ui:" + a.text("k"))); });
    t.emplace("session_set_ui_option", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "ui:" + a.text("k"), a.text("v")); });
    t.emplace("session_toggle_option", [](StandIn &c, const CallArgs &a) {
        const std::string key = a.text("value");
        // An unset option counts as off, so the first toggle stores "Y", the next "N", then "Y"
        // again. The key comes in "value" here but in "arg" when the toggle is read.
        return setSessionOption(c, a, key, toggleOn(sessionOption(c, a, key)) ? "N" : "Y");
    });
    const auto getToggle = [](StandIn &c, const CallArgs &a) { return value(toggleOn(sessionOption(c, a, a.text("arg")))); };
    t.emplace("session_get_toggle_option", getToggle);
    t.emplace("session_get_toggle_option_sync", getToggle);
    addSessionOption(t, "session_get_image_quality", "session_set_image_quality", "image_quality");
    // A new session shows the peer's screen at its original size unless a style was chosen.
    addSessionOption(t, "session_get_view_style", "session_set_view_style", "view_style", "value", "original");
    addSessionOption(t, "session_get_scroll_style", "session_set_scroll_style", "scroll_style");
    addSessionOption(t, "session_get_keyboard_mode", "session_set_keyboard_mode", "keyboard_mode");
    addSessionOption(t, "session_get_reverse_mouse_wheel_sync", "session_set_reverse_mouse_wheel", "reverse_mouse_wheel");
    addSessionOption(t, "session_get_use_all_my_displays_for_the_remote_session", "session_set_use_all_my_displays_for_the_remote_session",
                     "use_all_my_displays_for_the_remote_session");
    addSessionOption(t, "session_get_displays_as_individual_windows", "session_set_displays_as_individual_windows",
                     "displays_as_individual_windows");
    // Registers a getter and setter for an option whose reply is a number. Capturing the table by
    // reference is fine, as this helper runs only inside addSessions; the inner handlers copy the
    // key because they stay in the table.
    const auto numberOption = [&t](std::string_view get, std::string_view set, std::string key) {
        t.emplace(get, [key](StandIn &c, const CallArgs &a) {
            // Text that is not wholly a number is answered like an unset option, with nothing.
            const auto n = wholeNumber(sessionOption(c, a, key));
            return n ? value(*n) : nothing();
        });
        // The dump of 100 is the text 100, which wholeNumber reads back. The value must arrive as
        // a whole number: a text would be stored with its quotes and 1.5 with its point, and
        // neither reads back.
        t.emplace(set, [key](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, key, a["value"].dump()); });
    };
    numberOption("session_get_edge_scroll_edge_thickness", "session_set_edge_scroll_edge_thickness", "edge-scroll-edge-thickness");
    numberOption("session_get_trackpad_speed", "session_set_trackpad_speed", "trackpad-speed");
    t.emplace("session_get_custom_image_quality", [](StandIn &c, const CallArgs &a) {
        // The number goes back as a list of one item: a stored 50 is answered as [50].
        const auto n = wholeNumber(sessionOption(c, a, "custom_image_quality"));
        return n ? value(json::array({*n})) : nothing();
    });
    t.emplace("session_set_custom_image_quality", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "custom_image_quality", a["value"].dump()); });
    t.emplace("session_set_custom_fps", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "custom-fps", a["fps"].dump()); });
    // The same JSON text for every session, whatever its peer.
    t.emplace("session_alternative_codecs", fixedText(json{{"vp8", true}, {"av1", true}, {"h264", false}, {"h265", false}, {"pyrowave", false}}.dump()));
    t.emplace("session_is_keyboard_mode_supported", [](StandIn &, const CallArgs &a) {
        const std::string mode = a.text("mode");
        return value(mode == "legacy" || mode == "map" || mode == "translate");
    });
    t.emplace("session_get_common_sync", [](StandIn &, const CallArgs &a) {
        // The answer is the text "true", not a boolean. Any other key gets nothing.
        return a.text("key") == "is_screenshot_supported" ? value("true") : nothing();
    });
    // A screenshot: the peer announces it as a session event, then App fetches it; a
    // small shot of the display's pattern keeps the base64 text short.
    t.emplace("session_take_screenshot", [](StandIn &, const CallArgs &a) {
        // The event is itself JSON text inside the array, hence the inner dump. It carries no
        // picture; that is made when session_take_screenshot_data is called.
        control::emitSession(a.text("sessionId"), json::array({kSessionEventTag, json{{"name", "screenshot"}}.dump()}));
        return nothing();
    });
    t.emplace("session_take_screenshot_data", [](StandIn &c, const CallArgs &a) {
        const std::string session = a.text("sessionId");
        // The shot shows display 0 at its current frame count, or at count 0 when the session has
        // none for that display.
        const int64_t counter = c.peers().counter(session, 0).value_or(0);
        std::vector<uint8_t> pixels = control::peerPattern(0, counter, kScreenshotWidth, kScreenshotHeight);
        // Swaps the first and third byte of each pixel, so B, G, R, A becomes R, G, B, A. The
        // bound is written as i + 3 < size because size - 3 would wrap around on an empty buffer.
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // BGRA to RGBA
        return value(base64(encodePng(pixels, kScreenshotWidth, kScreenshotHeight)));
    });
    t.emplace("session_get_is_recording", [](StandIn &c, const CallArgs &a) { return value(toggleOn(sessionOption(c, a, "recording"))); });
    // Recording is only a flag among the session's options. Stopping stores an empty text, which
    // toggleOn reads as off in session_get_is_recording.
    t.emplace("session_record_screen", [](StandIn &c, const CallArgs &a) { return setSessionOption(c, a, "recording", a["start"] == true ? "Y" : ""); });
}

}  // namespace core::answers
