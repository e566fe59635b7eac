/*
 * Drives the control surface through C entry points: which scenarios are refused, how a canned
 * sync reply is journalled and freed, and how a stream is dropped once its post is refused. The
 * state behind it belongs to the process, so tests begin with a reset.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/core/calls.h"
#include "platform/core/control.h"
#include "platform/core/messages.h"

// C linkage carries no parameter types, so a declaration here that drifts from its definition
// would still link.
extern "C" WireSyncReturn wire_translate(wire_uint_8_list *name, wire_uint_8_list *locale);
extern "C" wire_uint_8_list *new_uint_8_list_0(int32_t len);
extern "C" void free_WireSyncReturn(WireSyncReturn result);
extern "C" void store_ui_post_cobject(NativePostFn post);
extern "C" void wire_start_global_event_stream(int64_t port, wire_uint_8_list *app_type);

namespace {

using core::control::loadScenario;
using nlohmann::json;

// The length counts bytes, not characters, and no terminating zero is copied.
wire_uint_8_list *text(const std::string &value) {
    wire_uint_8_list *list = new_uint_8_list_0(static_cast<int32_t>(value.size()));
    std::copy(value.begin(), value.end(), list->ptr);
    return list;
}

TEST(CoreScenario, RefusesMalformedScenarios) {
    struct Case {
        json scenario;
        const char *error;  // a part of the refusal; null: accepted
    };
    // nlohmann reads a braced list of pairs that start with a string as an object, so {{"value",
    // 1}} means {"value": 1}.
    const Case cases[] = {
        {json::array(), "JSON object"},
        {{{"replies", {{"translate", {{"nothing", 1}}}}}}, "reply of translate"},
        {{{"stream_items", {{"start_global_event_stream", "x"}}}}, "not a list"},
        {{{"replies", {{"translate", {{"value", "번역"}}}}}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario.dump());
        core::control::reset();
        const auto error = loadScenario(c.scenario);
        // Stops the test on a mismatch, so the error is dereferenced below only when there is one.
        ASSERT_EQ(error.has_value(), c.error != nullptr);
        if (c.error) {
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
    }
}

TEST(CoreScenario, CannedSyncReplyIsJournalledAndFreedOnce) {
    core::control::reset();
    ASSERT_FALSE(loadScenario({{"replies", {{"translate", {{"error", {{"message", "no table"}}}}}}}}));
    WireSyncReturn result = wire_translate(text("Connect"), text("ko"));
    ASSERT_EQ(result->kind, kNativeArray);
    // A failed sync call is [message, false].
    ASSERT_EQ(result->value.as_array.length, 2);
    EXPECT_STREQ(result->value.as_array.values[0]->value.as_string, "no table");
    EXPECT_FALSE(result->value.as_array.values[1]->value.as_bool);
    free_WireSyncReturn(result);
    EXPECT_EQ(core::control::freedSyncReturns(), 1);
    const auto calls = core::control::journal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "translate");
    EXPECT_EQ(calls[0].args, json::array({"Connect", "ko"}));
}

// Atomic because the worker thread counts while the test thread reads.
std::atomic<int> g_refusedPosts{0};
bool refuseEveryPost(int64_t, NativeMessage *) {
    ++g_refusedPosts;
    return false;
}

// The worker posts on its own thread; give it a bounded number of turns.
template <class Pred> bool spinUntil(Pred done) {
    // The bound turns a stream that is never dropped into a failed check instead of a hang.
    for (long i = 0; i < 100'000'000 && !done(); ++i) std::this_thread::yield();
    return done();
}

TEST(CoreStreams, StreamWhosePostIsRefusedIsForgotten) {
    core::control::reset();
    g_refusedPosts = 0;
    store_ui_post_cobject(&refuseEveryPost);
    wire_start_global_event_stream(77, text("main"));
    ASSERT_EQ(core::control::streams().size(), 1u);
    EXPECT_EQ(core::control::streams()[0].key, "main");
    core::control::emitGlobal(R"({"name":"theme"})");
    // The refusal comes back on the worker thread, so the second event must wait until the stream
    // is gone; sent sooner, it could be posted too.
    ASSERT_TRUE(spinUntil([] { return core::control::streams().empty(); }));
    core::control::emitGlobal(R"({"name":"theme"})");
    EXPECT_EQ(g_refusedPosts.load(), 1) << "nothing more is posted to a port App closed";
    // The post function outlives the test, so it is taken out again for whatever runs next.
    store_ui_post_cobject(nullptr);
}

}  // namespace
