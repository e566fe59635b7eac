#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/core/control.h"
#include "platform/core/tests/core_test_support.h"
#include "platform/core/stand_in.h"
#include "platform/core/visitors.h"
#include "contract/wire_buffers.h"
#include "platform/runtime/native_message.h"

extern "C" {
// Calls that take a port return nothing and answer by a post to it; those without one return their
// answer directly.
void wire_main_set_local_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_main_get_local_option(wire_uint_8_list *key);
void wire_main_get_option(int64_t port, wire_uint_8_list *key);
void wire_main_set_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
void wire_main_get_connect_status(int64_t port);
WireSyncReturn wire_session_get_toggle_option_sync(wire_uint_8_list *session_id, wire_uint_8_list *arg);
void wire_session_peer_option(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *name, wire_uint_8_list *value);
void wire_session_get_option(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *arg);
void wire_session_toggle_option(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *value);
void wire_session_get_view_style(int64_t port, wire_uint_8_list *sessionId);
void wire_main_set_user_default_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
WireSyncReturn wire_main_get_peer_option_sync(wire_uint_8_list *id, wire_uint_8_list *key);
// Has a port and returns nothing, so in spite of its name the listing arrives as a post.
void wire_session_read_local_dir_sync(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *path, bool showHidden);
WireSyncReturn wire_main_get_app_name_sync();
WireSyncReturn wire_version_to_number(wire_uint_8_list *v);
void wire_main_get_temporary_password(int64_t port);
void wire_main_get_common(int64_t port, wire_uint_8_list *key);
void wire_start_global_event_stream(int64_t port, wire_uint_8_list *app_type);
void wire_cm_get_clients_state(int64_t port);
}

namespace {

using json = nlohmann::json;
using core::control::Reply;
using namespace coretest;

// The text includes the success flag: a stored "ko" reads as "[ko, true]".
std::string localOption(const std::string &key) { return syncResult(wire_main_get_local_option(bytes(key))); }

TEST_F(CoreStandIn, OptionsWrittenByOtherProcessesAreAllReadBack) {
    // Windows are processes of their own: four writing at once must all be kept.
    constexpr int kWriters = 4;
    // All the writers are started before the first is waited for, so that their writes can
    // overlap.
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters; ++i) {
        // argv needs writable char pointers, hence local strings that live until posix_spawn
        // returns.
        std::string program = HARBINET_CORE_OPTION_WRITER;
        std::string key = "key-" + std::to_string(i);
        std::string dir = m_dir.string();
        char *argv[] = {program.data(), key.data(), dir.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A writer that crashed or reported failure is caught here, before it could look like a
        // lost update below.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kWriters; ++i) {
        const std::string key = "key-" + std::to_string(i);
        // A writer that saved over another's change would show here as a missing key.
        EXPECT_EQ(localOption(key), "[value-of-" + key + ", true]");
    }
    // The file must be readable and writable by its owner and nobody else, mode 0600; the mask
    // leaves special bits out of the comparison.
    EXPECT_EQ(std::filesystem::status(m_dir / "core-state.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CoreStandIn, OptionScopesKeepDefaultsAndTheFixedLanguage) {
    struct Case {
        const char *key;
        const char *write;  // null: read only
        const char *read;
    };
    // The cases share one store and build on each other: "click" is stored by the second and must
    // be gone again after the third.
    const Case cases[] = {
        {"approve-mode", nullptr, "password"},  // a default while nothing is stored
        {"approve-mode", "click", "click"},
        {"approve-mode", "password", "password"},  // writing the default stores nothing
        {"stop-service", "Y", "Y"},
        {"stop-service", "", ""},  // the empty text clears
    };
    // Counts posts, not cases: a read adds one and a write another. The first case ends at 1, the
    // second at 3 and the last at 9.
    std::size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.write ? c.write : "(read)"));
        if (c.write) {
            wire_main_set_option(kPort, bytes(c.key), bytes(c.write));
            ++expected;
        }
        wire_main_get_option(kPort, bytes(c.key));
        const auto got = posted(++expected);
        ASSERT_EQ(got.size(), expected);
        EXPECT_EQ(got.back().text, std::string("[0, ") + c.read + "]");
    }
    const json state = json::parse(std::ifstream(m_dir / "core-state.json"));
    // Reading "password" back cannot tell a stored default from an absent one, so the file itself
    // is checked.
    EXPECT_FALSE(state["service"].contains("approve-mode"));
    wire_main_set_local_option(kPort, bytes("lang"), bytes("en"));
    // Writing "en" has no visible effect: the language still reads as "ko".
    EXPECT_EQ(localOption("lang"), "[ko, true]");
}

TEST_F(CoreStandIn, StartUpAnswersNameTheProductAsUsersSeeIt) {
    EXPECT_EQ(syncResult(wire_main_get_app_name_sync()), "[Velto, true]") << "window titles are built from it";
    // The parts weigh a million, a thousand and one: 1.2.4 gives 1000000 + 2000 + 4 = 1002004. A
    // missing part counts as zero, and so does the empty text as a whole.
    const std::pair<const char *, const char *> versions[] = {
        {"1.2.4", "[1002004, true]"}, {"1.4", "[1004000, true]"}, {"", "[0, true]"}};
    for (const auto &[version, number] : versions)
        EXPECT_EQ(syncResult(wire_version_to_number(bytes(version))), number) << version;
}

TEST_F(CoreStandIn, SessionIdsCrossAsSixteenBytes) {
    EXPECT_EQ(syncResult(wire_session_get_toggle_option_sync(bytes(kSessionBytes), bytes("view-only"))), "[false, true]");
    // Dropping the first byte leaves 15, and the error names the length it got.
    const std::string shortId = syncResult(wire_session_get_toggle_option_sync(bytes(kSessionBytes.substr(1)), bytes("view-only")));
    EXPECT_NE(shortId.find("15 bytes"), std::string::npos) << shortId;
    EXPECT_NE(shortId.find(", false]"), std::string::npos) << shortId;
    const auto calls = core::control::journal();
    // The refused call is journalled as well, and the accepted one shows its ID in text form
    // rather than as raw bytes.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, json::array({kSessionText, "view-only"}));
}

// App's connection manager sets its event handler as its page is built, and the page then
// asks for its clients; what the core posted on the stream before would be dropped, so a
// visitor's events wait for that ask, in order, and later ones follow at once.
TEST_F(CoreStandIn, VisitorEventsWaitForTheConnectionManagerToAskForItsClients) {
    // A port apart from kPort, so that stream events can be told from the answers to calls.
    constexpr int64_t kCmPort = 43;
    wire_start_global_event_stream(kCmPort, bytes("cm"));
    const int id = core::control::addVisitor(
        {{"id", 5}, {"authorized", true}, {"steps", json::array({{{"chat", "first line"}}, {{"chat", "second line"}}})}});
    // Plays the first of the visitor's two steps while the page has not asked yet, so this event
    // has to be held back.
    ASSERT_TRUE(core::control::stepVisitor(id));
    const auto onStream = [](const std::vector<Posted> &all) {
        std::vector<std::string> texts;
        for (const Posted &p : all)
            if (p.port == kCmPort) texts.push_back(p.text);
        return texts;
    };
    // The worker posts in order: whatever went to the stream before this answer came first.
    wire_main_get_option(kPort, bytes("approve-mode"));
    // This answer acts as a marker: once it is there, an event sent earlier would have been there
    // too.
    EXPECT_TRUE(onStream(posted(1)).empty()) << "nothing reaches the stream before the page asks";

    wire_cm_get_clients_state(kPort);
    // Four posts in all: the option's answer from before, the client list's answer, and the two
    // events held back.
    auto stream = onStream(posted(4));  // with the list's answer
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_NE(stream[0].find("add_connection"), std::string::npos) << stream[0];
    EXPECT_NE(stream[1].find("first line"), std::string::npos) << stream[1];
    ASSERT_TRUE(core::control::stepVisitor(id));
    // The fifth post is the second chat line, which no longer waits because the page has asked.
    stream = onStream(posted(5));
    ASSERT_EQ(stream.size(), 3u);
    EXPECT_NE(stream[2].find("second line"), std::string::npos) << stream[2];
}

TEST_F(CoreStandIn, CannedRepliesOverrideEveryAnswer) {
    // Replies are keyed by the operation's name, which is the C function's without "wire_".
    core::control::setReply("main_get_option", Reply::ofValue("canned"));
    core::control::setReply("main_get_local_option", Reply::ofError("E1", "boom"));
    wire_main_get_option(kPort, bytes("approve-mode"));
    EXPECT_EQ(posted(1).back().text, "[0, canned]");
    // A sync failure carries the message and false; the code E1 has no place in it.
    EXPECT_EQ(localOption("theme"), "[boom, false]");
    // Setting a reply again replaces the one before it.
    core::control::setReply("main_get_option", Reply::ofError("E1", "boom"));
    wire_main_get_option(kPort, bytes("approve-mode"));
    // An async failure starts with 1, where success starts with 0, followed by code, message and a
    // null.
    EXPECT_EQ(posted(2).back().text, "[1, E1, boom, null]");
    // Objects the stand-in answers cross as their JSON text.
    ::setenv("HARBINET_SERVICE_SOCKET", (m_dir / "no-service").c_str(), 1);
    // The socket path set above names a file that does not exist, so the status is -1 whether or
    // not a service runs on this machine.
    wire_main_get_connect_status(kPort);
    EXPECT_EQ(posted(3).back().text, "[0, {\"status_num\":-1,\"video_conn_count\":0}]");
    ::unsetenv("HARBINET_SERVICE_SOCKET");
}

// The connect status follows the service: ready while a socket is there whose pid file,
// if readable, names a running process.
TEST_F(CoreStandIn, ConnectStatusIsReadyOnlyWhileTheServiceRuns) {
    const std::string socketPath = (m_dir / "ipc_service").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts out zeroed and the copy stops one byte short, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // Binding alone creates the socket file. Nothing here listens, so the ready cases pass without
    // a connection being accepted.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::setenv("HARBINET_SERVICE_SOCKET", socketPath.c_str(), 1);
    // "self" is replaced by this test's own process ID, which is sure to be running. 999999999
    // lies above the highest ID Linux gives out, and a text that is no number counts as not
    // running.
    const struct {
        const char *pidFile;  // nullptr: none
        int status;
    } cases[] = {{nullptr, 1}, {"self", 1}, {"999999999", -1}, {"not a pid", -1}};
    int replies = 0;
    for (const auto &c : cases) {
        // Clears the previous case's file, so the case without one really has none.
        std::filesystem::remove(socketPath + ".pid");
        if (c.pidFile) std::ofstream(socketPath + ".pid") << (std::string(c.pidFile) == "self" ? std::to_string(::getpid()) : c.pidFile);
        wire_main_get_connect_status(kPort);
        const std::string text = posted(++replies).back().text;  // "[0, {...}]"
        // Cuts the JSON object out of the surrounding "[0, ...]", from the first brace to the
        // last.
        const json status = json::parse(text.substr(text.find('{'), text.rfind('}') - text.find('{') + 1));
        EXPECT_EQ(status["status_num"], c.status) << (c.pidFile ? c.pidFile : "no pid file");
    }
    ::close(listener);
    // Closing a Unix socket leaves its file behind, so it has to be removed by hand.
    std::filesystem::remove(socketPath);
    wire_main_get_connect_status(kPort);
    EXPECT_NE(posted(++replies).back().text.find("\"status_num\":-1"), std::string::npos) << "no socket, no service";
    ::unsetenv("HARBINET_SERVICE_SOCKET");
}

TEST_F(CoreStandIn, SimulatedPeerGreetsASessionAndHandsFramesOut) {
    // The tiny size keeps the frame small and its byte count easy to check below.
    core::control::addSimulatedPeer("123456789", json{{"hostname", "studio"}, {"width", 4}, {"height", 2}});
    EXPECT_EQ(syncResult(wire_session_add_sync(bytes(kSessionBytes), bytes("123456789"), false, false, false, false, false,
                                               bytes(""), false, bytes(""), false, nullptr)),
              "[, true]");
    wire_session_start(kPort, bytes(kSessionBytes), bytes("123456789"));
    // The greeting's six events, then the first frame.
    auto got = posted(7);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_NE(got[0].text.find("peer_info"), std::string::npos) << got[0].text;
    EXPECT_NE(got[0].text.find("studio"), std::string::npos) << got[0].text;
    // A frame's item starts with 1, where events such as the close below start with 0.
    EXPECT_EQ(got[6].text, "[0, [1, 0]]");

    // 4 x 2 pixels at 4 bytes each make 32.
    EXPECT_EQ(syncResult(wire_session_get_rgba_size(bytes(kSessionBytes), 0)), "[32, true]");
    EXPECT_NE(session_get_rgba(kSessionText.c_str(), 0), nullptr);
    // Hands the frame back; until then the display has one in flight and gets no other.
    EXPECT_EQ(syncResult(wire_session_next_rgba(bytes(kSessionBytes), 0)), "[null, true]");
    EXPECT_EQ(core::control::nextRgbaCalls(), 1);

    // A port of its own lets the reply to the close be told from the stream's last items.
    wire_session_close(kPort + 1, bytes(kSessionBytes));
    // The seven posts from before, then the close event, the stream's end and the reply to the
    // call.
    got = posted(10);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[7].text, "[0, [0, close]]");
    EXPECT_EQ(got[8].text, "[2]");
    EXPECT_EQ(got[9].port, kPort + 1);  // the close call's own reply comes after the stream's end
    EXPECT_TRUE(core::control::streams().empty());
}

TEST_F(CoreStandIn, SessionOptionsLiveWithTheSessionsPeer) {
    // Sixteen bytes with no zero among them, so building the string from a literal keeps them all.
    const std::string other = "\x10\x1e\x2d\x3c\x4b\x5a\x49\x78\x86\x95\xa4\xb3\xc2\xd1\xe0\xff";  // never added
    // The stream is never opened here: adding the session is enough to tie its ID to peer 555.
    syncResult(wire_session_add_sync(bytes(kSessionBytes), bytes("555"), false, false, false, false, false, bytes(""), false,
                                     bytes(""), false, nullptr));
    std::size_t count = 0;
    // Has to be called once after each async call, even when the text does not matter, or the
    // count falls behind and a later check reads an older answer.
    const auto reply = [&] { return posted(++count).back().text; };
    wire_session_get_option(kPort, bytes(kSessionBytes), bytes("codec-preference"));
    EXPECT_EQ(reply(), "[0, null]") << "unset reads as null";
    wire_session_peer_option(kPort, bytes(kSessionBytes), bytes("codec-preference"), bytes("vp9"));
    reply();
    wire_session_get_option(kPort, bytes(kSessionBytes), bytes("codec-preference"));
    EXPECT_EQ(reply(), "[0, vp9]");
    wire_session_get_option(kPort, bytes(other), bytes("codec-preference"));
    EXPECT_EQ(reply(), "[0, null]") << "a session never added keeps its own options";
    // Written through the session and read by peer ID, which shows that the option is stored under
    // the peer.
    EXPECT_EQ(syncResult(wire_main_get_peer_option_sync(bytes("555"), bytes("codec-preference"))), "[vp9, true]");

    wire_session_toggle_option(kPort, bytes(kSessionBytes), bytes("view-only"));
    reply();
    EXPECT_EQ(syncResult(wire_session_get_toggle_option_sync(bytes(kSessionBytes), bytes("view-only"))), "[true, true]");
    // The second toggle must bring the option back to false, so the call flips the value instead
    // of setting it.
    wire_session_toggle_option(kPort, bytes(kSessionBytes), bytes("view-only"));
    reply();
    EXPECT_EQ(syncResult(wire_session_get_toggle_option_sync(bytes(kSessionBytes), bytes("view-only"))), "[false, true]");

    // Peer 555 has no view style of its own, so the session's read below falls back to this
    // default.
    wire_main_set_user_default_option(kPort, bytes("view_style"), bytes("adaptive"));
    reply();
    wire_session_get_view_style(kPort, bytes(kSessionBytes));
    EXPECT_EQ(reply(), "[0, adaptive]") << "the default new sessions start from";
}

TEST_F(CoreStandIn, LocalFolderListingHidesDotEntriesUnlessAsked) {
    const std::filesystem::path folder = m_dir / "listed";
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "file.txt") << "12345";
    std::ofstream(folder / ".hidden") << "x";
    for (const bool showHidden : {false, true}) {
        SCOPED_TRACE(showHidden);
        clearPosted();
        // The same folder is listed twice; the flag is the only thing that differs.
        wire_session_read_local_dir_sync(kPort, bytes(kSessionBytes), bytes(folder.string()), showHidden);
        const std::string reply = posted(1).at(0).text;
        ASSERT_TRUE(reply.starts_with("[0, ")) << reply;
        // Drops the four characters of "[0, " and the closing bracket, five in all, which leaves
        // the listing's JSON.
        const json listing = json::parse(reply.substr(4, reply.size() - 5));
        EXPECT_EQ(listing["path"], folder.string());
        std::map<std::string, std::pair<int, int>> entries;  // name -> entry type, size
        // Collecting into a map makes the comparison independent of the order in which the folder
        // is read.
        for (const json &e : listing["entries"]) entries[e["name"]] = {e["entry_type"], e["size"]};
        // Entry type 4 is a file and 0 a folder. The file's size is the five bytes written above,
        // and a folder reports 0.
        std::map<std::string, std::pair<int, int>> expected{{"file.txt", {4, 5}}, {"sub", {0, 0}}};
        if (showHidden) expected[".hidden"] = {4, 1};
        EXPECT_EQ(entries, expected);
    }
    clearPosted();
    wire_session_read_local_dir_sync(kPort, bytes(kSessionBytes), bytes((m_dir / "missing").string()), false);
    // A folder that cannot be listed is an error answer, not an empty listing.
    EXPECT_TRUE(posted(1).at(0).text.starts_with("[1, CORE, cannot list")) << posted(1).at(0).text;
}

// Wrong-typed values in the shared state file or in a call's JSON text fail that call
// with an error answer; before, the exception ended the window.
TEST_F(CoreStandIn, AValueOfTheWrongTypeFailsTheCallNotTheWindow) {
    // Each case pairs a state file with a call that reads the badly typed value in it. The last
    // one fails while the peer is taking up the session, and the failure is posted to the port
    // given for the stream.
    const struct {
        const char *label;
        json state;
        std::function<void()> call;  // an async call answering on kPort
        const char *answer;          // what the answer starts with
    } cases[] = {
        {"a text where the password serial is a number", json{{"device", {{"temporary-password-serial", "7"}}}},
         [] { wire_main_get_temporary_password(kPort); }, "[1, CORE, "},
        {"a list where the peers are an object", json{{"peers", json::array()}},
         [] { wire_session_get_option(kPort, bytes(kSessionBytes), bytes("view-only")); }, "[1, CORE, "},
        {"a number where the users' revision is a text",
         json{{"remote-users-revision", 3}},
         [] { wire_main_get_common(kPort, bytes(R"(credential-users:set:{"revision":"3","users":[]})")); }, "[1, CORE, "},
        {"a simulated peer whose size is a text", json{{"simulated-peers", {{"123456789", {{"width", "wide"}}}}}},
         [] { wire_session_start(kPort, bytes(kSessionBytes), bytes("123456789")); }, "[1, CORE, session_start failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        core::control::reset();
        // Also forgets sessions and peers, so that no case is answered from what an earlier one
        // left in memory.
        core::control::resetAnswers();
        clearPosted();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the call reads it.
        std::ofstream(m_dir / "core-state.json") << c.state.dump();
        c.call();
        const std::string answer = posted(1).at(0).text;
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        // The word comes from nlohmann's type error, whose text is passed on in the answer.
        EXPECT_NE(answer.find("type"), std::string::npos) << "names what was wrong: " << answer;
    }
    // A sync call answers [message, false].
    std::ofstream(m_dir / "core-state.json") << json{{"peers", json::array()}}.dump();
    const std::string sync = syncResult(wire_session_get_toggle_option_sync(bytes(kSessionBytes), bytes("view-only")));
    EXPECT_TRUE(sync.ends_with(", false]")) << sync;
}

}  // namespace
