// Peers, the address book, groups and the servers they are reached through.
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "platform/core/answers/kit.h"

namespace core::answers {
namespace {

// Answers the calls about peers from the JSON state, where "peers" maps an ID to its record and
// "recent" is a separate list of IDs. The load and online queries answer nothing themselves and
// send their result as a global event, whereas the recent peers for the address book come back
// directly. Reads fall back to empty values, so an unknown ID gives an empty record instead of an
// error. The address book and group copies bypass the state and are saved, loaded and cleared as
// whole files beside it.
json peerRecord(const json &state, const std::string &id) {
    const json peer = state.value("peers", json::object()).value(id, json::object());
    const json info = peer.value("info", json::object());
    return json{{"id", id},
                {"username", info.value("username", "")},
                {"hostname", info.value("hostname", "")},
                {"platform", info.value("platform", "")},
                {"alias", peer.value("options", json::object()).value("alias", "")}};
}

// Keeps the order of "recent". An empty filter lets every ID through; otherwise an ID has to be in
// it. An ID without a record is still listed, with empty texts beside it.
json recentPeers(const json &state, const json &filter) {
    json peers = json::array();
    for (const json &id : state.value("recent", json::array())) {
        // Asking a JSON value of another type for a string would throw and lose the whole list, so
        // such entries are passed over.
        if (!id.is_string()) continue;
        if (!filter.empty() && std::find(filter.begin(), filter.end(), id) == filter.end()) continue;
        peers.push_back(peerRecord(state, id.get<std::string>()));
    }
    return peers;
}

// The one device a fresh state finds on the local network, so that a scripted run lists a
// discovered peer; its 9-digit ID makes it a simulated peer that answers online.
json defaultLanPeers() {
    return json::array({json{{"id", "987654321"}, {"username", "guest"}, {"hostname", "lan-mac"}, {"platform", "Mac OS"}}});
}

// The discovered devices: "lan-peers" of the state once written, else the default.
json lanPeers(const json &state) {
    const json stored = state.value("lan-peers", json());
    // A stored empty list counts as written, so the default device does not come back once it has
    // been removed.
    return stored.is_array() ? stored : defaultLanPeers();
}

// The peers go into the event as dumped text, so the receiver has to parse them separately from
// the event.
void emitLanPeers(StandIn &c) {
    control::emitGlobal(json{{"name", "load_lan_peers"}, {"peers", lanPeers(readState(c)).dump()}}.dump());
}

}  // namespace

void addMainPeers(Table &t) {
    t.emplace("main_get_proxy_status", [](StandIn &c, const CallArgs &) {
        const auto socks = socksOf(readState(c));
        // A proxy counts as set only if the first text of the entry is not empty; an entry with
        // nothing there reads as no proxy.
        return value(socks && !(*socks)[0].get<std::string>().empty());
    });
    t.emplace("main_get_api_server", [](StandIn &c, const CallArgs &) { return value(serviceOption(readState(c), "api-server")); });
    t.emplace("main_load_recent_peers", [](StandIn &c, const CallArgs &) {
        control::emitGlobal(json{{"name", "load_recent_peers"}, {"peers", recentPeers(readState(c), json::array()).dump()}}.dump());
        return nothing();
    });
    // Discovery finds the same devices each time: a search answers as a load does.
    for (const char *op : {"main_load_lan_peers", "main_discover"}) {
        t.emplace(op, [](StandIn &c, const CallArgs &) {
            emitLanPeers(c);
            return nothing();
        });
    }
    t.emplace("main_remove_discovered", [](StandIn &c, const CallArgs &a) {
        const Reply done = writeState(c, [&](json &s) {
            json kept = json::array();
            // Going through lanPeers rather than the raw member lets a removal work on a fresh
            // state too: the default list is filtered, and the result becomes the stored one.
            for (const json &peer : lanPeers(s))
                if (!peer.is_object() || peer.value("id", "") != a.text("id")) kept.push_back(peer);
            s["lan-peers"] = kept;
        });
        // Sent after the write and whatever its outcome, so that App shows what the state holds:
        // after a failed write the device is still listed.
        emitLanPeers(c);
        return done;
    });
    t.emplace("query_onlines", [](StandIn &c, const CallArgs &a) {
        std::vector<std::string> on, off;
        // The state is read once for the whole list: the tree view asks for every peer of
        // a book of thousands at once.
        const json listed = c.statePeers();
        for (const json &id : a["ids"])
            (c.simulatedPeer(id.get<std::string>(), listed) ? on : off).push_back(id.get<std::string>());
        // Each asked ID is in exactly one of the two lists, joined with commas and no spaces, as
        // in "111,222". An empty group gives the empty text.
        control::emitGlobal(json{{"name", "callback_query_onlines"}, {"onlines", fmt::format("{}", fmt::join(on, ","))},
                                 {"offlines", fmt::format("{}", fmt::join(off, ","))}}.dump());
        return nothing();
    });
    t.emplace("main_remove_peer", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) {
            json recent = json::array();
            // Both sides are JSON values here, so an entry of another type is merely unequal and
            // stays in the list.
            for (const json &id : s.value("recent", json::array()))
                if (id != a["id"]) recent.push_back(id);
            s["recent"] = recent;
            // The record goes along with the recent entry, and with it the peer's options, alias
            // and password mark.
            objectAt(s, {"peers"}).erase(a.text("id"));
        });
    });
    t.emplace("main_peer_exists", [](StandIn &c, const CallArgs &a) { return value(readState(c).value("peers", json::object()).contains(a.text("id"))); });
    t.emplace("main_peer_has_password", [](StandIn &c, const CallArgs &a) {
        // Each step has a default, so an unknown peer, or one without the mark, answers false.
        return value(readState(c).value("peers", json::object()).value(a.text("id"), json::object()).value("has-password", false));
    });
    t.emplace("main_forget_password", [](StandIn &c, const CallArgs &a) {
        // Dropping the mark is enough, as main_peer_has_password takes a missing one for false.
        return writeState(c, [&](json &s) { objectAt(s, {"peers", a.text("id")}).erase("has-password"); });
    });
    t.emplace("main_set_peer_alias", [](StandIn &c, const CallArgs &a) {
        return writeState(c, [&](json &s) { storeOption(objectAt(s, {"peers", a.text("id"), "options"}), "alias", a.text("alias")); });
    });
    t.emplace("main_get_peer_sync", [](StandIn &c, const CallArgs &a) {
        const json peer = readState(c).value("peers", json::object()).value(a.text("id"), json::object());
        // Both members are present even for an unknown ID, as an empty object and an empty list.
        return value(json{{"info", peer.value("info", json::object())}, {"port_forwards", peer.value("port_forwards", json::array())}}.dump());
    });
    t.emplace("main_get_last_remote_id", [](StandIn &c, const CallArgs &) { return value(textAt(readState(c), {"device", "last-remote-id"})); });
    t.emplace("main_handle_relay_id", [](StandIn &, const CallArgs &a) { return value(a.text("id")); });
    t.emplace("main_load_recent_peers_for_ab", [](StandIn &c, const CallArgs &a) {
        const json filter = json::parse(a.text("filter"), nullptr, false);
        // A filter that is broken JSON or not a list becomes the empty one, which recentPeers
        // takes as no filter.
        return value(recentPeers(readState(c), filter.is_array() ? filter : json::array()).dump());
    });
    t.emplace("main_get_new_stored_peers", fixedText("[]"));
    // The copies live in files of their own beside the state ("ab-cache.json",
    // "group-cache.json"): in the state file a copy of a book of thousands of peers would be
    // read again with every option asked.
    for (const auto &[save, load, clear, key] :
         {std::tuple{"main_save_ab", "main_load_ab", "main_clear_ab", "ab-cache"},
          std::tuple{"main_save_group", "main_load_group", "main_clear_group", "group-cache"}}) {
        // Copied into a string that the handlers capture by value, because they run long after
        // this loop has ended.
        const std::string k = key;
        const auto fileOf = [k](const StandIn &c) { return c.store().file().parent_path() / (k + ".json"); };
        t.emplace(save, [fileOf](StandIn &c, const CallArgs &a) {
            const std::filesystem::path file = fileOf(c);
            std::error_code ec;
            // The error is not looked at here: if the folder is still missing, opening the file
            // below fails and is reported there.
            std::filesystem::create_directories(file.parent_path(), ec);
            // The text goes to a neighbouring ".new" file first, so a write that fails midway
            // leaves the previous copy as it was.
            const std::filesystem::path written = file.string() + ".new";
            {
                // The enclosing block ends the stream's life, so the file is closed before it is
                // renamed.
                std::ofstream out(written, std::ios::binary | std::ios::trunc);
                out << a.text("json");
                // Without the flush, bytes still in the buffer could fail unnoticed on closing,
                // and a cut-off file would replace the good one.
                if (!out.flush()) return failure("cannot write " + written.string());
            }
            std::filesystem::rename(written, file, ec);
            return ec ? failure("cannot write " + file.string() + ": " + ec.message()) : nothing();
        });
        t.emplace(load, [fileOf](StandIn &c, const CallArgs &) {
            std::ifstream in(fileOf(c), std::ios::binary);
            // No copy yet is an ordinary case and answers the empty text.
            if (!in) return value("");
            std::ostringstream text;
            text << in.rdbuf();
            return value(text.str());
        });
        t.emplace(clear, [fileOf](StandIn &c, const CallArgs &) {
            std::error_code ec;
            // The error code form does not throw, and a file that is already gone needs no
            // treatment.
            std::filesystem::remove(fileOf(c), ec);
            return nothing();
        });
    }
    t.emplace("main_get_login_device_info", [](StandIn &c, const CallArgs &) {
        return value(json{{"os", "macos"}, {"type", "client"}, {"name", c.computerName()}}.dump());
    });
}

}  // namespace core::answers
