/*
 * Follows native messages from post to handler and checks delivery thread and order, one-shot
 * closing, refused posts and the release of external buffers, then the copying and printing of an
 * array. The port tests each make their own registry, so no port or number is shared between them.
 * Delivery is queued to the thread that made the port, so a test has to run the event loop before
 * its handler can have been called.
 */
#include "platform/runtime/ports.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using runtime::PortMode;
using runtime::PortRegistry;
using runtime::ReceivePort;
using runtime::Value;

NativeMessage int64Message(int64_t v) {
    NativeMessage m{};
    m.kind = kNativeInt64;
    m.value.as_int64 = v;
    return m;
}

// Runs the event loop until `done` holds; bounded so a lost message fails instead of hanging.
template <class Pred> bool pumpUntil(Pred done) {
    // The 10 ms limits how long one round may process events; a round with an empty queue returns
    // without waiting.
    for (int i = 0; i < 100000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The senders are joined before the event loop runs, so all 6 * 500 = 3000 messages are queued by
// then. The handler runs on this thread alone, which is why seen and wrongThread need no lock.
TEST(ReceivePort, DeliversEveryThreadsMessagesOnItsOwnThreadInPerThreadOrder) {
    PortRegistry registry;
    constexpr int kThreads = 6;
    constexpr int kPerThread = 500;
    std::vector<int64_t> seen;
    bool wrongThread = false;
    QThread *const owner = QThread::currentThread();
    ReceivePort port(PortMode::Stream, "test", [&](Value v) {
        if (QThread::currentThread() != owner) wrongThread = true;
        seen.push_back(v.as<int64_t>());
    }, registry);

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Packs sender and sequence number into one value: message 7 of thread 2 is
                // 2000007, which the check below splits again by division and remainder.
                NativeMessage m = int64Message(int64_t{t} * 1'000'000 + i);
                EXPECT_TRUE(registry.post(port.nativePort(), m));
            }
        });
    for (auto &s : senders) s.join();

    ASSERT_TRUE(pumpUntil([&] { return seen.size() == kThreads * kPerThread; }));
    EXPECT_FALSE(wrongThread);
    // Starts at -1 so that sequence number 0 already counts as an increase.
    std::vector<int64_t> last(kThreads, -1);
    for (int64_t v : seen) {
        const auto t = static_cast<std::size_t>(v / 1'000'000);
        // Only the order within one sender is checked, since messages of different threads may
        // interleave. The strict comparison also catches a message delivered twice.
        EXPECT_GT(v % 1'000'000, last[t]) << "thread " << t << " out of order";
        last[t] = v % 1'000'000;
    }
}

TEST(ReceivePort, OneShotAnswersOnceAndThenRefusesPosts) {
    PortRegistry registry;
    std::vector<int64_t> seen;
    ReceivePort port(PortMode::OneShot, "reply", [&](Value v) { seen.push_back(v.as<int64_t>()); }, registry);
    NativeMessage first = int64Message(1), second = int64Message(2);
    ASSERT_TRUE(registry.post(port.nativePort(), first));
    // Queued before the first was handled: accepted, but must never reach the handler.
    ASSERT_TRUE(registry.post(port.nativePort(), second));
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    // Runs the loop once more, so that a second message still in the queue gets its turn before
    // the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, std::vector<int64_t>{1});
    // Handling the first message took the port out of the registry, so this post is refused at
    // lookup, unlike the second one above.
    EXPECT_FALSE(registry.post(port.nativePort(), second));
}

TEST(ReceivePort, PostToClosedOrUnknownPortReturnsFalse) {
    PortRegistry registry;
    int handled = 0;
    // Held by pointer so that the test can destroy the port halfway and post to its old number
    // again.
    auto port = std::make_unique<ReceivePort>(PortMode::Stream, "s", [&](Value) { ++handled; }, registry);
    const int64_t number = port->nativePort();
    NativeMessage m = int64Message(5);
    port->close();
    EXPECT_FALSE(registry.post(number, m));
    port.reset();
    EXPECT_FALSE(registry.post(number, m));
    // Numbers start at 0x10000, which is 65536, and this registry has given out just one, so
    // 424242 is unknown to it.
    EXPECT_FALSE(registry.post(424242, m));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

// The peer pointer is the counter itself, so each message's releases are counted apart without any
// global state.
struct ReleaseCounter {
    static void release(void *, void *peer) { ++static_cast<ReleaseCounter *>(peer)->count; }
    int count = 0;
};

// The message only borrows the bytes and the counter; both have to outlive the last view of the
// data.
NativeMessage externalMessage(uint8_t *bytes, intptr_t length, ReleaseCounter &counter) {
    NativeMessage m{};
    m.kind = kNativeExternalTypedData;
    m.value.as_external_typed_data = {kTypedUint8, length, bytes, &counter, &ReleaseCounter::release};
    return m;
}

TEST(ReceivePort, ExternalTypedDataIsReleasedExactlyOnceWhenDropped) {
    PortRegistry registry;
    uint8_t frame[4] = {1, 2, 3, 4};
    ReleaseCounter counter;
    std::optional<Value> kept;
    ReceivePort port(PortMode::Stream, "frames", [&](Value v) { kept = std::move(v); }, registry);
    NativeMessage m = externalMessage(frame, 4, counter);
    ASSERT_TRUE(registry.post(port.nativePort(), m));
    ASSERT_TRUE(pumpUntil([&] { return kept.has_value(); }));

    // This copies the shared pointer, so the view now has two owners, kept and this variable.
    // Dropping the first must not run the callback; dropping the second must.
    auto view = kept->as<std::shared_ptr<const runtime::ExternalData>>();
    EXPECT_EQ(view->bytes().data(), frame) << "viewed in place, not copied";
    EXPECT_EQ(view->bytes().size(), 4u);
    kept.reset();
    EXPECT_EQ(counter.count, 0) << "still viewed";
    view.reset();
    EXPECT_EQ(counter.count, 1);

    // Refused posts leave the buffer with the sender: no release.
    port.close();
    ReleaseCounter refused;
    NativeMessage r = externalMessage(frame, 4, refused);
    EXPECT_FALSE(registry.post(port.nativePort(), r));
    EXPECT_EQ(refused.count, 0);
}

// The message is queued before the port goes away, so delivery finds the port closed and drops the
// value. The callback therefore has to run although the handler never does.
TEST(ReceivePort, ExternalDataQueuedToAPortThatClosesIsStillReleased) {
    PortRegistry registry;
    uint8_t frame[2] = {9, 9};
    ReleaseCounter counter;
    auto port = std::make_unique<ReceivePort>(PortMode::Stream, "s", [](Value) {}, registry);
    NativeMessage m = externalMessage(frame, 2, counter);
    ASSERT_TRUE(registry.post(port->nativePort(), m));
    port.reset();
    ASSERT_TRUE(pumpUntil([&] { return counter.count > 0; }));
    EXPECT_EQ(counter.count, 1);
}

TEST(NativeMessage, ArraysAndTextsAreCopiedAndDescribed) {
    NativeMessage action{}, code{}, text{}, details{};
    action.kind = kNativeInt32;
    action.value.as_int32 = 1;
    code.kind = kNativeString;
    code.value.as_string = "E1";
    text.kind = kNativeString;
    text.value.as_string = "boom";
    details.kind = kNativeNull;
    // The array message points at items on the stack; the converted value holds its own copies of
    // them.
    NativeMessage *items[] = {&action, &code, &text, &details};
    NativeMessage array{};
    array.kind = kNativeArray;
    array.value.as_array = {4, items};
    const Value v = runtime::takeMessage(array);
    ASSERT_TRUE(v.is<runtime::Array>());
    EXPECT_EQ(v.as<runtime::Array>()[1].as<std::string>(), "E1");
    EXPECT_EQ(runtime::describe(v), "[1, E1, boom, null]");
}

}  // namespace
