/*
 * Runs bridge calls against the symbols of the test process and checks what comes back: values,
 * errors, ports and freed buffers. A call goes through the facade or the platform to an entry that
 * either belongs to the process and leaves a trace in the core::control journal, or is a fake
 * whose port the test answers itself. Async replies and stream messages are handled by the event
 * loop, so tests post first and then run finish or pumpUntil. The fixture resets core::control and
 * the fake ports before each of its tests. A facade must be destroyed before the next one is
 * built.
 */
#include <QCoreApplication>
#include <QUuid>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "app/generated_bridge/harbinet_impl.h"
#include "app/generated_bridge/platform.h"
#include "app/test_support/event_pump.h"
#include "platform/core/control.h"
#include "platform/core/messages.h"
#include "platform/runtime/ports.h"

namespace {

using namespace bridge;
using core::control::Reply;
using nlohmann::json;


// Entries a test core fakes: they keep the port, and the test answers it by hand.
std::vector<int64_t> g_fakePorts;
// The signature must stay void(int64_t). The platform casts the looked-up pointer to the type it
// derives from the call's arguments, and nothing checks it, so this fake fits only operations
// without arguments.
void fakeAsync(int64_t port) { g_fakePorts.push_back(port); }

// The process's symbols, less the hidden names, plus the fake entries.
SymbolLookup lookupWith(std::set<std::string> hidden, std::map<std::string, void *> extra = {}) {
    // Hidden names are tested first, so a name in both sets counts as undefined. Everything is
    // captured by value because the lookup is used long after this function has returned.
    return [hidden, extra, real = processSymbols()](const char *name) -> std::expected<void *, QString> {
        if (hidden.contains(name)) return std::unexpected(QStringLiteral("undefined symbol: %1").arg(name));
        if (const auto it = extra.find(name); it != extra.end()) return it->second;
        return real(name);
    };
}

// Returns whether the port took the message; a closed port gives false. The native message is
// freed here in both cases, so the caller has nothing to release.
bool post(int64_t port, const json &message) {
    NativeMessage *native = core::buildMessage(message);
    const bool queued = runtime::PortRegistry::instance().post(port, *native);
    core::freeMessage(native);
    return queued;
}

// Yields null when the build fails, with a non-fatal failure recorded, because a fatal assertion
// can't be used in a function that returns a value. Building a second facade while one is alive
// ends up here too, so tests that need two put them in separate scopes.
std::unique_ptr<HarbinetImpl> makeFacade(std::set<std::string> hidden = {}) {
    auto facade = createHarbinetImpl(lookupWith(std::move(hidden)), runtime::PortRegistry::postFunction());
    EXPECT_TRUE(facade.has_value()) << (facade ? "" : facade.error().toStdString());
    return facade ? std::move(*facade) : nullptr;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        core::control::reset();
        g_fakePorts.clear();
    }
};

// The platform puts "wire_" before the name to find the entry, so this one needs "wire_fake_text"
// in the lookup. The bare name is what error messages start with.
constexpr TaskMeta kFakeText{"fake_text", {}};
constexpr TaskMeta kFakeUnit{"fake_unit", {}};

TEST_F(Bridge, AsyncRepliesCompleteByTheirAction) {
    struct Case {
        const char *why;
        json reply;
        bool textResult;
        std::optional<QString> value;  // nullopt: fails
        BridgeError::Kind kind;
        QString text;
    };
    // The first two cases send the same null reply: decodeUnit accepts it, while decodeString
    // turns it into a Type error. An empty text means that only the error's kind is compared.
    const Case cases[] = {
        {"null for no result", json::array({0, nullptr}), false, QString(), {}, {}},
        {"null for a String", json::array({0, nullptr}), true, std::nullopt, BridgeError::Kind::Type, {}},
        {"a text", json::array({0, "hi"}), true, QStringLiteral("hi"), {}, {}},
        {"core error", json::array({1, "E1", "boom", nullptr}), false, std::nullopt, BridgeError::Kind::Ffi,
         QStringLiteral("FfiException(E1, boom, null)")},
        {"end of stream", json::array({2}), false, std::nullopt, BridgeError::Kind::StreamClosed, {}},
        {"unknown action", json::array({7}), false, std::nullopt, BridgeError::Kind::Plain,
         QStringLiteral("Unsupported message, action=7 raw=[7]")},
        {"not a list", "oops", false, std::nullopt, BridgeError::Kind::Plain,
         QStringLiteral("Unsupported message, action=null raw=oops")},
    };
    HarbinetImplPlatform platform(HarbinetImplWire(lookupWith({}, {{"wire_fake_text", reinterpret_cast<void *>(&fakeAsync)},
                                                                   {"wire_fake_unit", reinterpret_cast<void *>(&fakeAsync)}})));
    // The call's outcome as a value and an error; nullopt when it never completed.
    auto answer = [&](auto meta, auto decode, const json &reply) {
        // Clearing first makes index 0 the port of the present case. executeNormal calls the entry
        // before it returns its task, so the port is already recorded when the reply is posted.
        g_fakePorts.clear();
        auto task = platform.executeNormal(meta, decode);
        EXPECT_EQ(g_fakePorts.size(), 1u);
        EXPECT_TRUE(!g_fakePorts.empty() && post(g_fakePorts[0], reply));
        auto result = finish(std::move(task));
        // Two layers keep three outcomes apart: an empty optional for a call that never completed,
        // an error, or a value. A call without a result counts as an empty text, so both decoders
        // share one return type and can meet in the conditional expression below.
        std::optional<std::expected<QString, BridgeError>> out;
        if (!result) return out;
        // The void test has to be made at compile time: for a decoder without a result there is no
        // value to assign to the text, and the last branch would not compile.
        if (!result->has_value()) out = std::unexpected(result->error());
        else if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(**result)>>) out = QString();
        else out = **result;
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = c.textResult ? answer(kFakeText, &decodeString, c.reply) : answer(kFakeUnit, &decodeUnit, c.reply);
        ASSERT_TRUE(result.has_value()) << "never completed";
        ASSERT_EQ(result->has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(**result, *c.value);
            continue;
        }
        EXPECT_EQ(result->error().kind, c.kind);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(result->error().toString(), c.text);
        }
    }
}

// Two replies are queued before the event loop runs, so both posts succeed. The call completes
// with the first, the second is dropped, and by then the port is closed, which is why the third
// post is refused.
TEST_F(Bridge, AsyncPortAnswersOnceThenRefusesPosts) {
    HarbinetImplPlatform platform(HarbinetImplWire(lookupWith({}, {{"wire_fake_text", reinterpret_cast<void *>(&fakeAsync)}})));
    auto task = platform.executeNormal(kFakeText, &decodeString);
    ASSERT_EQ(g_fakePorts.size(), 1u);
    EXPECT_TRUE(post(g_fakePorts[0], json::array({0, "first"})));
    EXPECT_TRUE(post(g_fakePorts[0], json::array({0, "second"})));  // queued before the first was handled
    auto result = finish(std::move(task));
    ASSERT_TRUE(result.has_value()) << "never finished";
    ASSERT_TRUE(result->has_value()) << result->error().toString().toStdString();
    EXPECT_EQ(**result, QStringLiteral("first"));
    EXPECT_FALSE(post(g_fakePorts[0], json::array({0, "third"})));
}

// Covers both error codes of executeSync. A refusal by the core library arrives as an FfiException
// and keeps its EXECUTE_SYNC code; errors from reading or decoding, such as 5 where a text is
// expected, are wrapped as EXECUTE_SYNC_ABORT.
TEST_F(Bridge, SyncResultIsDecodedAndFreedExactlyOnce) {
    struct Case {
        const char *why;
        Reply reply;
        std::optional<QString> value;
        QString code;
        QString message;  // a part of the error's message
    };
    const Case cases[] = {
        {"a text", Reply::ofValue("hallo"), QStringLiteral("hallo"), {}, {}},
        {"core refused", Reply::ofError("", "bad name"), std::nullopt, QStringLiteral("EXECUTE_SYNC"), QStringLiteral("bad name")},
        {"wrong kind", Reply::ofValue(5), std::nullopt, QStringLiteral("EXECUTE_SYNC_ABORT"), QStringLiteral("type error")},
        {"kind the runtime does not know", Reply::ofRaw({{"$kind", 42}}), std::nullopt, QStringLiteral("EXECUTE_SYNC_ABORT"),
         QStringLiteral("Can't read invalid data type 42")},
        {"not [value, ok]", Reply::ofRaw(json::array({1, 2, 3})), std::nullopt, QStringLiteral("EXECUTE_SYNC_ABORT"),
         QStringLiteral("[value, ok]")},
    };
    auto facade = makeFacade();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The count of freed results has to start from zero for each case, or the second case
        // would already see 2.
        core::control::reset();
        core::control::setReply("translate", c.reply);
        const auto result = facade->translate(QStringLiteral("Connect"));
        // Checked ahead of the fatal assertion below, so a wrong outcome can't hide a result that
        // was leaked or freed twice.
        EXPECT_EQ(core::control::freedSyncReturns(), 1);
        ASSERT_EQ(result.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*result, *c.value);
            continue;
        }
        EXPECT_TRUE(result.error().isFfi());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_TRUE(result.error().message.contains(c.message)) << result.error().message.toStdString();
    }
}

TEST_F(Bridge, MissingEntryFailsOnlyTheOperationsThatNeedIt) {
    {
        // One async, one sync and one stream operation lose their entry, since each call kind
        // reports the failure in its own way: a completed task, an EXECUTE_SYNC_ABORT error, or an
        // error event once listened to.
        auto facade = makeFacade({"wire_cm_init", "wire_translate", "wire_session_start"});
        auto cm = facade->cmInit();
        EXPECT_TRUE(cm.isReady()) << "raised at once, not pending";
        auto failed = finish(std::move(cm));
        ASSERT_TRUE(failed && !failed->has_value());
        EXPECT_TRUE(failed->error().message.contains("wire_cm_init"));

        const auto text = facade->translate(QStringLiteral("x"));
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().code, QStringLiteral("EXECUTE_SYNC_ABORT"));
        EXPECT_TRUE(text.error().message.contains("wire_translate"));
        EXPECT_EQ(core::control::freedSyncReturns(), 0) << "nothing was returned, nothing is freed";

        std::vector<QString> events;
        bool done = false;
        // A stream is returned even though its entry is missing. The failure is stored in it and
        // reaches the listener as one error followed by the done callback.
        auto stream = facade->sessionStart(QUuid::createUuid(), QStringLiteral("peer"));
        stream.listen([&](EventToUI e) { events.push_back(e.toString()); },
                      [&](BridgeError e) { events.push_back(e.message); }, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].contains("wire_session_start"));

        auto id = finish(facade->mainDeviceId(QStringLiteral("GUID")));
        ASSERT_TRUE(id && id->has_value()) << "other operations keep working";
        EXPECT_TRUE(facade->sessionNextRgba(QUuid::createUuid(), 0).has_value());
    }
    {
        // Here the entry exists but its argument can't be encoded. Arguments are checked before
        // the entry is looked up, so the error names the operation and the missing allocator, and
        // the entry isn't called.
        auto facade = makeFacade({"new_uint_8_list_0"});
        auto id = finish(facade->mainDeviceId(QStringLiteral("GUID")));
        ASSERT_TRUE(id && !id->has_value());
        EXPECT_TRUE(id->error().message.contains("main_device_id"));
        EXPECT_TRUE(id->error().message.contains("new_uint_8_list_0"));
        auto cm = finish(facade->cmInit());
        EXPECT_TRUE(cm && cm->has_value()) << "an operation without buffers needs no allocator";
    }
    // The exact list also shows what was not called: main_device_id appears once, from the first
    // block, though the second block tried it again without an allocator.
    EXPECT_EQ(core::control::journalOperations(), (std::vector<std::string>{"main_device_id", "session_next_rgba", "cm_init"}));
}

TEST_F(Bridge, OneFacadePerWindow) {
    auto first = makeFacade();
    // Built directly instead of through makeFacade, which would record the expected refusal as a
    // test failure.
    auto second = createHarbinetImpl(processSymbols(), runtime::PortRegistry::postFunction());
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().contains("only one instance"));
    EXPECT_TRUE(second.error().contains("HarbinetImplImpl"));
    auto still = finish(first->cmInit());
    EXPECT_TRUE(still && still->has_value()) << "the first facade stays in use";
    first.reset();
    // This temporary facade dies at the end of the statement. If it lived on, the next build would
    // be refused for the one-instance rule and not for the hidden symbol.
    EXPECT_NE(makeFacade(), nullptr) << "the rule holds only while a facade lives";
    auto noStore = createHarbinetImpl(lookupWith({"store_ui_post_cobject"}), runtime::PortRegistry::postFunction());
    ASSERT_FALSE(noStore.has_value());
    EXPECT_TRUE(noStore.error().contains("store_ui_post_cobject"));
    EXPECT_NE(makeFacade(), nullptr) << "a failed build does not hold the rule";
}

// Without any library behind it the facade still answers each call with an error that begins with
// the operation's name, in async and sync calls alike, and the journal stays empty.
TEST_F(Bridge, UnboundFacadeNamesTheOperation) {
    auto facade = unboundHarbinetImpl(QStringLiteral("not bound"));
    auto id = finish(facade->mainDeviceId(QStringLiteral("x")));
    ASSERT_TRUE(id && !id->has_value());
    EXPECT_TRUE(id->error().message.startsWith("main_device_id: ")) << id->error().message.toStdString();
    EXPECT_TRUE(id->error().message.contains("not bound"));
    const auto text = facade->translate(QStringLiteral("x"));
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().message.startsWith("translate: "));
    EXPECT_TRUE(core::control::journal().empty());
}

TEST_F(Bridge, ArgumentsAreEncodedIntoCoreBuffers) {
    // Each buffer is freed by its owner, since no entry takes these over.
    HarbinetImplPlatform platform{HarbinetImplWire(processSymbols())};
    // A default QString is null in Qt's terms, yet it has to cross as a real buffer of length 0. A
    // null pointer is kept for an absent optional text, as the next case shows.
    auto empty = platform.encodeString(QString());
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->len, 0) << "an empty text is a buffer of count 0, not a null pointer";

    auto none = platform.encodeOptString(std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get(), nullptr);

    // The length counts UTF-8 bytes, not characters: these two syllables take three bytes each, so
    // the buffer holds 6.
    auto korean = platform.encodeString(QStringLiteral("연결"));
    ASSERT_TRUE(korean);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>((*korean)->ptr), (*korean)->len), QStringLiteral("연결").toUtf8());

    // The first and last bytes pin the order of the text form. Copying QUuid's integer fields as
    // they lie in memory would put 0x3c first on a little-endian machine, not 0x0f.
    const QUuid id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    auto session = platform.encodeSessionId(id);
    ASSERT_TRUE(session);
    ASSERT_EQ((*session)->len, 16);
    EXPECT_EQ((*session)->ptr[0], 0x0f);
    EXPECT_EQ((*session)->ptr[15], 0xff);

    // An empty element keeps its place as a buffer of length 0, so the list's count and the
    // positions in it match the input.
    auto texts = platform.encodeStringList({QStringLiteral("a"), QString()});
    ASSERT_TRUE(texts);
    ASSERT_EQ((*texts)->len, 2);
    EXPECT_EQ((*texts)->ptr[0]->len, 1);
    EXPECT_EQ((*texts)->ptr[1]->len, 0);

    auto ints = platform.encodeInt32List({7, -2});
    ASSERT_TRUE(ints);
    ASSERT_EQ((*ints)->len, 2);
    EXPECT_EQ((*ints)->ptr[1], -2);
}

// Calls that end before their entry keep no buffer (the sanitizer build's leak check
// sees every one): a missing entry, a stream never listened to.
TEST_F(Bridge, BuffersOfCallsThatNeverReachTheirEntryAreFreed) {
    {
        // With the entry hidden, the arguments are encoded before the lookup fails. They are still
        // owned by the call's parameters then, so they are freed as the call returns, for all
        // three call kinds.
        auto facade = makeFacade({"wire_main_set_option", "wire_translate", "wire_session_start"});
        auto set = finish(facade->mainSetOption(QStringLiteral("key"), QStringLiteral("value")));
        ASSERT_TRUE(set && !set->has_value());
        EXPECT_FALSE(facade->translate(QStringLiteral("x")).has_value());
        auto unbound = facade->sessionStart(QUuid::createUuid(), QStringLiteral("peer"));
    }
    {
        // The entry exists this time, so the buffers move into the stream's stored call. They go
        // when the stream is destroyed, because handing them over happens only on listen.
        auto facade = makeFacade();
        auto neverListened = facade->sessionStart(QUuid::createUuid(), QStringLiteral("peer"));
    }
    EXPECT_TRUE(core::control::journal().empty()) << "no entry was called";
}

// Destroying the platform closes its ports, which resumes the waiting coroutine with an error. The
// task may outlive the platform because its coroutine shares ownership of the pending reply and
// uses nothing of the platform itself.
TEST_F(Bridge, ACallStillWaitingWhenTheBridgeGoesEndsWithAnError) {
    auto platform = std::make_unique<HarbinetImplPlatform>(
        HarbinetImplWire(lookupWith({}, {{"wire_fake_text", reinterpret_cast<void *>(&fakeAsync)}})));
    auto task = platform->executeNormal(kFakeText, &decodeString);
    ASSERT_EQ(g_fakePorts.size(), 1u);
    platform.reset();  // the window's bridge goes while the call waits
    auto result = finish(std::move(task));
    ASSERT_TRUE(result.has_value()) << "the waiter was never resumed";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message, QStringLiteral("fake_text: the port closed before an answer"));
    EXPECT_FALSE(post(g_fakePorts[0], json::array({0, "late"}))) << "a late answer finds no port";
}

TEST_F(Bridge, SessionIdCrossesAsItsSixteenBytes) {
    auto facade = makeFacade();
    const QUuid id = QUuid::createUuid();
    // The id travels as 16 raw bytes and the journal shows it as text, so comparing with the
    // original text catches any change of byte order on the way.
    ASSERT_TRUE(facade->sessionRegisterGpuTexture(id, 2, 0xbeef).has_value());
    const auto calls = core::control::journal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, json::array({id.toString(QUuid::WithoutBraces).toStdString(), 2, 0xbeef}));
}

// What one listener received. The callbacks set up by collect hold references to it, so it must
// stay alive for as long as the stream can still deliver.
struct Collected {
    std::vector<EventToUI> items;
    std::vector<BridgeError> errors;
    bool done = false;
};

// A failed assertion here returns from this helper only; the calling test goes on and fails later
// at its own checks.
void collect(BridgeStream<EventToUI> &stream, Collected &into) {
    ASSERT_TRUE(stream.listen([&](EventToUI e) { into.items.push_back(std::move(e)); },
                              [&](BridgeError e) { into.errors.push_back(std::move(e)); }, [&] { into.done = true; }));
}

std::string key(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toStdString(); }

TEST_F(Bridge, SessionStreamDecodesItemsAndEndsOnAnUnknownTag) {
    auto facade = makeFacade();
    const QUuid id = QUuid::createUuid();
    // Not a 9-digit ID: no simulated peer answers it, so only the items below arrive.
    auto stream = facade->sessionStart(id, QStringLiteral("peer"));
    EXPECT_TRUE(core::control::journal().empty()) << "nothing is called before listen";
    Collected got;
    collect(stream, got);
    EXPECT_FALSE(stream.listen([](EventToUI) {})) << "a single-subscription stream";
    // Four good items, then tag 3, which no variant has: it ends the stream with an error. The
    // Rgba 4 sent after it must not appear in the collected items.
    for (const json &item : {json::array({0, R"({"name":"peer_info"})"}), json::array({1, 3}), json::array({2, 1, true}),
                             json::array({0, "close"}), json::array({3}), json::array({1, 4})})
        core::control::emitSession(key(id), item);
    ASSERT_TRUE(pumpUntil([&] { return got.done; }));
    const std::vector<EventToUI> expected = {EventToUI::Event{R"({"name":"peer_info"})"}, EventToUI::Rgba{3},
                                             EventToUI::Texture{1, true}, EventToUI::Event{"close"}};
    EXPECT_EQ(got.items, expected);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0].toString(), QStringLiteral("unreachable"));
    EXPECT_FALSE(runtime::PortRegistry::instance().isOpen(stream.nativePort()));
}

TEST_F(Bridge, StreamEndsWithCloseOrCoreError) {
    struct Case {
        const char *why;
        json message;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"closed by the core", json::array({2}), std::nullopt},
        {"core error", json::array({1, "E9", "gone", nullptr}), QStringLiteral("FfiException(E9, gone, null)")},
        {"unknown action", json::array({5, 1}), QStringLiteral("Unsupported message, action=5 raw=[5, 1]")},
    };
    auto facade = makeFacade();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const QUuid id = QUuid::createUuid();
        auto stream = facade->sessionStart(id, QStringLiteral("peer"));
        Collected got;
        collect(stream, got);
        // One good item goes ahead of each ending, to show that it is still delivered. emitSession
        // takes the bare item, while postToStreams takes the whole message with its action, such
        // as [2] for a close.
        core::control::emitSession(key(id), json::array({1, 0}));
        core::control::postToStreams("session_start", c.message, key(id));
        ASSERT_TRUE(pumpUntil([&] { return got.done; }));
        EXPECT_EQ(got.items, std::vector<EventToUI>{EventToUI::Rgba{0}});
        // A close by the core library is a normal end: done is reported with no error. The other
        // two endings report one error and then done as well.
        ASSERT_EQ(got.errors.size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(got.errors[0].toString(), *c.error);
        }
        EXPECT_FALSE(runtime::PortRegistry::instance().isOpen(stream.nativePort()));
    }
}

TEST_F(Bridge, StreamsOfOneOperationAreNumberedPerWindow) {
    auto facade = makeFacade();
    auto first = facade->sessionStart(QUuid::createUuid(), QStringLiteral("a"));
    auto second = facade->sessionStart(QUuid::createUuid(), QStringLiteral("b"));
    // Numbers are counted for each operation name, so this stream starts at 0 again although two
    // session streams take 0 and 1.
    auto global = facade->startGlobalEventStream(QStringLiteral("main"));
    // Numbers are taken when listening starts, not when the stream is made.
    ASSERT_TRUE(second.listen([](EventToUI) {}));
    ASSERT_TRUE(first.listen([](EventToUI) {}));
    ASSERT_TRUE(global.listen([](QString) {}));
    EXPECT_EQ(second.portLabel(), QStringLiteral("session_start_0"));
    EXPECT_EQ(first.portLabel(), QStringLiteral("session_start_1"));
    EXPECT_EQ(global.portLabel(), QStringLiteral("start_global_event_stream_0"));
}

TEST_F(Bridge, CancelledStreamDropsTheNextMessageAndClosesItsPort) {
    auto facade = makeFacade();
    const QUuid id = QUuid::createUuid();
    auto stream = facade->sessionStart(id, QStringLiteral("peer"));
    Collected got;
    collect(stream, got);
    const int64_t port = stream.nativePort();
    stream.cancel();
    EXPECT_TRUE(runtime::PortRegistry::instance().isOpen(port)) << "noticed only at the next message";
    // Cancelling only marks the stream. This post is still accepted, and handling it is what drops
    // the item and closes the port, so the same message is refused afterwards.
    ASSERT_TRUE(post(port, json::array({0, json::array({1, 0})})));
    ASSERT_TRUE(pumpUntil([&] { return !runtime::PortRegistry::instance().isOpen(port); }));
    EXPECT_FALSE(post(port, json::array({0, json::array({1, 0})})));
    // Gives anything still queued a chance to reach the listener before the checks that nothing
    // did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.items.empty());
    EXPECT_FALSE(got.done) << "cancelling is not an end the listener hears of";
}

// No message follows the cancel here, so the port would stay open. Destroying the facade has to
// close it, which requires cancelled streams to remain in the window's port book.
TEST_F(Bridge, CancelledStreamPortClosesWhenTheWindowGoes) {
    auto facade = makeFacade();
    auto stream = facade->sessionStart(QUuid::createUuid(), QStringLiteral("peer"));
    ASSERT_TRUE(stream.listen([](EventToUI) {}));
    stream.cancel();
    const int64_t port = stream.nativePort();
    ASSERT_TRUE(runtime::PortRegistry::instance().isOpen(port));
    facade.reset();
    EXPECT_FALSE(runtime::PortRegistry::instance().isOpen(port));
}

TEST(BridgeValues, TextForms) {
    EXPECT_EQ(EventToUI(EventToUI::Rgba{1}).toString(), QStringLiteral("EventToUI.rgba(field0: 1)"));
    EXPECT_EQ(EventToUI(EventToUI::Texture{2, false}).toString(), QStringLiteral("EventToUI.texture(field0: 2, field1: false)"));
    EXPECT_EQ(EventToUI(EventToUI::Event{"close"}).toString(), QStringLiteral("EventToUI.event(field0: close)"));
    EXPECT_EQ(EventToUI(EventToUI::Rgba{1}).tag(), EventToUI::kRgbaTag);
    EXPECT_EQ((FfiException{"E1", "boom", runtime::Value{std::string("x")}}.toString()), QStringLiteral("FfiException(E1, boom, x)"));
}

// Passes the JSON through a native message, so decoders are tested on values as the runtime reads
// them. The value must be taken before the message is freed.
runtime::Value valueOf(const json &j) {
    NativeMessage *native = core::buildMessage(j);
    runtime::Value value = runtime::takeMessage(*native);
    core::freeMessage(native);
    return value;
}

TEST(BridgeValues, DecodersCheckTheKind) {
    // 1 shifted left by 40 is 1099511627776, far above the i32 maximum of 2147483647. It must fail
    // as a Type error instead of being cut to its low 32 bits, which are 0.
    EXPECT_EQ(decodeI32(valueOf(int64_t{1} << 40)).error().kind, BridgeError::Kind::Type) << "an i32 must fit 32 bits";
    EXPECT_EQ(*decodeI64(valueOf(int64_t{1} << 40)), int64_t{1} << 40);
    EXPECT_EQ(*decodeI64(valueOf(5)), 5) << "a small i64 may come as Int32";
    EXPECT_FALSE(decodeUsize(valueOf(-1)).has_value());
    EXPECT_FALSE(decodeF64(valueOf(1)).has_value()) << "an integer is not a double";
    EXPECT_EQ(*decodeOptBool(valueOf(nullptr)), std::nullopt);
    EXPECT_EQ(*decodeStringList(valueOf(json::array({"a", "b"}))), (QStringList{"a", "b"}));
    EXPECT_FALSE(decodeStringList(valueOf(json::array({"a", 1}))).has_value());
    EXPECT_EQ(*decodeOptInt32List(valueOf({{"$int32_list", {3, -4}}})), (QList<int32_t>{3, -4}));
    EXPECT_FALSE(decodeOptInt32List(valueOf(json::array({3}))).has_value()) << "typed data, not a list";
    EXPECT_FALSE(decodeEventToUI(valueOf(json::array({2, 1}))).has_value()) << "a texture needs its flag";
}

}  // namespace
