// What the core stand-in's tests share: the post function that captures what the
// stand-in posts, argument buffers, session ids and the fixture with a fresh state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "contract/wire_buffers.h"
#include "platform/runtime/native_message.h"

extern "C" {
wire_uint_8_list *new_uint_8_list_0(int32_t len);
void free_WireSyncReturn(WireSyncReturn result);
void store_ui_post_cobject(NativePostFn post);
const uint8_t *session_get_rgba(const char *session_id, int32_t display);
WireSyncReturn wire_session_add_sync(wire_uint_8_list *sessionId, wire_uint_8_list *id, bool isFileTransfer,
                                     bool isViewCamera, bool isPortForward, bool isRdp, bool isTerminal,
                                     wire_uint_8_list *switchUuid, bool forceRelay, wire_uint_8_list *password,
                                     bool isSharedPassword, wire_uint_8_list *connToken);
void wire_session_start(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *id);
WireSyncReturn wire_session_get_rgba_size(wire_uint_8_list *sessionId, uintptr_t display);
WireSyncReturn wire_session_next_rgba(wire_uint_8_list *sessionId, uintptr_t display);
void wire_session_close(int64_t port, wire_uint_8_list *sessionId);
}

namespace coretest {

constexpr int64_t kPort = 42;
inline const std::string kSessionText = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff";
inline const std::string kSessionBytes = "\x0f\x1e\x2d\x3c\x4b\x5a\x49\x78\x86\x95\xa4\xb3\xc2\xd1\xe0\xff";

struct Posted {
    int64_t port;
    std::string text;  // the runtime's debug text of the message
};

// The stand-in's post function: keeps what it is given (it posts from its own thread).
bool capture(int64_t port, NativeMessage *message);
// The first `count` messages posted, waiting for the worker to post them. The bound
// only keeps a broken stand-in from hanging the test.
std::vector<Posted> posted(std::size_t count);
void clearPosted();
wire_uint_8_list *bytes(std::string_view text);
// A sync result as the runtime's debug text, freed the way App frees it.
std::string syncResult(WireSyncReturn result);

class CoreStandIn : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path m_dir;
};

}  // namespace coretest
