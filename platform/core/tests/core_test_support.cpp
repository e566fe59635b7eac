#include "platform/core/tests/core_test_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/control.h"
#include "platform/core/stand_in.h"

namespace coretest {
namespace {

// The post function is a bare C pointer, so what it receives has to live at file scope.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Posted> posted;
};
Inbox g_inbox;

}  // namespace

bool capture(int64_t port, NativeMessage *message) {
    std::lock_guard lock(g_inbox.mutex);
    g_inbox.posted.push_back({port, runtime::describe(runtime::takeMessage(*message))});
    g_inbox.arrived.notify_all();
    return true;
}

std::vector<Posted> posted(std::size_t count) {
    std::unique_lock lock(g_inbox.mutex);
    // What comes back is the whole inbox, so it can hold more than count messages, or fewer once
    // the ten seconds are up; callers check the size.
    g_inbox.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return g_inbox.posted.size() >= count; });
    return g_inbox.posted;
}

void clearPosted() {
    std::lock_guard lock(g_inbox.mutex);
    g_inbox.posted.clear();
}

wire_uint_8_list *bytes(std::string_view text) {
    wire_uint_8_list *list = new_uint_8_list_0(static_cast<int32_t>(text.size()));
    if (!text.empty()) std::memcpy(list->ptr, text.data(), text.size());
    return list;
}

std::string syncResult(WireSyncReturn result) {
    // The text is made before the free, as it is read from the message the result points to.
    const std::string text = runtime::describe(runtime::takeMessage(*result));
    free_WireSyncReturn(result);
    return text;
}

void CoreStandIn::SetUp() {
    char pattern[] = "/tmp/core-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    ::setenv("HARBINET_CORE_DIR", m_dir.c_str(), 1);
    // No service of this machine answers the stand-in in these tests.
    ::setenv("HARBINET_SERVICE_SOCKET", (m_dir / "no-service").c_str(), 1);
    core::control::reset();
    core::control::resetAnswers();
    clearPosted();
    store_ui_post_cobject(&capture);
}

void CoreStandIn::TearDown() {
    store_ui_post_cobject(nullptr);
    std::filesystem::remove_all(m_dir);
}

}  // namespace coretest
