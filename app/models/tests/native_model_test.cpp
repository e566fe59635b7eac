#include <QCoreApplication>
#include <QUuid>
#include <gtest/gtest.h>
#include <set>

#include "app/consts/window_identity.h"
#include "app/models/native_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

namespace {

using core::control::Reply;
using nlohmann::json;


bridge::SymbolLookup without(std::set<std::string> hidden) {
    return [hidden, real = bridge::processSymbols()](const char *name) -> std::expected<void *, QString> {
        if (hidden.contains(name)) return std::unexpected(QStringLiteral("undefined symbol: %1").arg(name));
        return real(name);
    };
}

HubHost testHost() {
    HubHost host = testHubHost();
    host.documentsFolder = [] { return std::expected<QString, QString>(QStringLiteral("/home/me/Documents")); };
    host.deviceInfo = [] { return HubDeviceInfo{QStringLiteral("office-mac"), QStringLiteral("GUID-1")}; };
    return host;
}

class Hub : public ::testing::Test {
protected:
    void SetUp() override {
        core::control::reset();
        setWindowIdentity({{}, std::nullopt, std::nullopt, DesktopType::main});
        m_log.clear();
    }
    bool logged(const QString &start) const { return m_log.hasLineStartingWith(start); }

    // A main window's hub, bound, with its global stream open.
    std::unique_ptr<PlatformFFI> boundHub() {
        auto hub = std::make_unique<PlatformFFI>(testHost());
        EXPECT_TRUE(finish(hub->init(QStringLiteral("main"))));
        EXPECT_TRUE(pumpUntil([] { return !core::control::streams().empty(); }));
        return hub;
    }

    // Debug lines of the hub while a test runs.
    LogCapture m_log;
};

TEST_F(Hub, InitBindsInTheOrderOfTheWindowKind) {
    struct Case {
        QString appType;
        std::optional<qint64> window;
        DesktopType kind;
        std::vector<std::string> calls;
        std::string stream;
    };
    const std::vector<std::string> identity = {"main_device_id", "main_device_name", "main_set_home_dir", "main_init"};
    auto with = [&](std::vector<std::string> first) {
        first.insert(first.end(), identity.begin(), identity.end());
        return first;
    };
    const Case cases[] = {
        {"main", std::nullopt, DesktopType::main, with({"main_start_ipc_url_server", "start_global_event_stream"}), "main"},
        {"cm", std::nullopt, DesktopType::cm, with({"start_global_event_stream", "cm_init"}), "cm"},
        {"remote", 7, DesktopType::remote, with({"start_global_event_stream"}), "remote,7"},
        {"remote", 3, DesktopType::remote, with({"start_global_event_stream"}), "remote,3"},
        {"file transfer", 2, DesktopType::fileTransfer, with({"start_global_event_stream"}), "file transfer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        core::control::reset();
        m_log.clear();
        setWindowIdentity({{}, c.window, std::nullopt, c.kind});
        PlatformFFI hub(testHost());
        ASSERT_TRUE(finish(hub.init(c.appType)));
        EXPECT_EQ(core::control::journalOperations(), c.calls);
        const auto calls = core::control::journal();
        const auto call = [&](const std::string &name) {
            return std::find_if(calls.begin(), calls.end(), [&](const auto &k) { return k.operation == name; })->args;
        };
        EXPECT_EQ(call("start_global_event_stream"), json::array({c.stream}));
        EXPECT_EQ(call("main_device_id"), json::array({"GUID-1"}));
        EXPECT_EQ(call("main_device_name"), json::array({"office-mac"}));
        EXPECT_EQ(call("main_set_home_dir"), json::array({""}));
        EXPECT_EQ(call("main_init"), json::array({"/home/me/Documents", ""}));
        EXPECT_TRUE(logged("initializing FFI " + c.appType));
        EXPECT_TRUE(logged("_appType:" + c.appType + ",info1-id:GUID-1,info2-name:office-mac,dir:/home/me/Documents"));
        EXPECT_FALSE(logged("initialize failed"));
        EXPECT_EQ(hub.isMain(), c.appType == "main");
    }
}

TEST_F(Hub, FailingStepEndsInitAndSkipsTheRest) {
    struct Case {
        const char *why;
        std::set<std::string> hidden;
        std::optional<std::pair<std::string, Reply>> reply;
        std::vector<std::string> calls;
        QString failure;
        bool bound;
    };
    const Case cases[] = {
        {"no frame entry", {"session_get_rgba"}, std::nullopt, {}, "initialize failed: session_get_rgba: ", false},
        {"no post entry", {"store_ui_post_cobject"}, std::nullopt, {}, "initialize failed: store_ui_post_cobject", false},
        {"no url server", {"wire_main_start_ipc_url_server"}, std::nullopt, {}, "initialize failed: main_start_ipc_url_server: ", true},
        {"core refuses the name",
         {},
         std::pair{std::string("main_device_name"), Reply::ofError("E2", "no name")},
         {"main_start_ipc_url_server", "start_global_event_stream", "main_device_id", "main_device_name"},
         "initialize failed: FfiException(E2, no name, null)",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        core::control::reset();
        m_log.clear();
        if (c.reply) core::control::setReply(c.reply->first, c.reply->second);
        HubHost host = testHost();
        host.symbols = without(c.hidden);
        PlatformFFI hub(std::move(host));
        ASSERT_TRUE(finish(hub.init(QStringLiteral("main"))));
        EXPECT_EQ(core::control::journalOperations(), c.calls);
        EXPECT_TRUE(logged(c.failure)) << (m_log.lines().empty() ? "" : m_log.lines().back().toStdString());
        // Unbound, the facade still answers, with an error naming the operation.
        auto id = hub.translate(QStringLiteral("OK"));
        EXPECT_EQ(id.has_value(), c.bound);
        if (!c.bound) {
            EXPECT_TRUE(id.error().message.startsWith("translate: ")) << id.error().message.toStdString();
        }
    }
}

TEST_F(Hub, UnreadableDocumentsFolderIsLoggedAndLeftEmpty) {
    HubHost host = testHost();
    host.documentsFolder = [] { return std::expected<QString, QString>(std::unexpect, QStringLiteral("no home")); };
    PlatformFFI hub(std::move(host));
    ASSERT_TRUE(finish(hub.init(QStringLiteral("terminal"))));
    EXPECT_TRUE(logged("Failed to get documents directory: no home"));
    EXPECT_FALSE(logged("initialize failed"));
    EXPECT_EQ(core::control::journal().back().args, json::array({"", ""}));
}

TEST_F(Hub, FacadeBeforeInitFailsNamingTheOperation) {
    PlatformFFI hub(testHost());
    EXPECT_FALSE(hub.appType().has_value());
    auto sizes = hub.getRgbaSize(QUuid::createUuid(), 0);
    ASSERT_FALSE(sizes.has_value());
    EXPECT_TRUE(sizes.error().message.startsWith("session_get_rgba_size: ")) << sizes.error().message.toStdString();
    EXPECT_EQ(hub.getRgba(QUuid::createUuid(), 0, 16), std::nullopt) << "no frame entry yet";
    EXPECT_TRUE(core::control::journal().empty());
}

// Records which handler saw which event, in order.
struct Seen {
    std::vector<std::string> calls;
    EventHandler handler(std::string name, bool fails = false) {
        return [this, name, fails](nlohmann::ordered_json event) -> QCoro::Task<HandlerResult> {
            calls.push_back(name + ":" + event.value("name", std::string("-")));
            if (fails) co_return std::unexpected(QStringLiteral("broken"));
            co_return HandlerResult();
        };
    }
};

TEST_F(Hub, GlobalEventsReachTheirHandlersOrTheFallback) {
    auto hub = boundHub();
    Seen seen;
    hub->registerEventHandler("theme", "theme", seen.handler("theme1"));
    hub->registerEventHandler("theme", "second", seen.handler("theme2"));
    hub->registerEventHandler("language", "language", seen.handler("lang", true));
    hub->registerEventHandler("language", "later", seen.handler("never"));
    hub->setEventCallback(seen.handler("fallback"));

    for (const char *text : {R"({"name":"theme"})", "not json", R"([1,2])", R"({"name":"other"})",
                             R"({"name":"language"})", R"({"dark":true})", R"({"name":"theme","x":1})"})
        core::control::emitGlobal(text);
    ASSERT_TRUE(pumpUntil([&] { return seen.calls.size() == 7; }));
    const std::vector<std::string> expected = {"theme1:theme", "theme2:theme", "fallback:other", "lang:language",
                                               "fallback:-",   "theme1:theme", "theme2:theme"};
    EXPECT_EQ(seen.calls, expected);
    EXPECT_EQ(std::ranges::count_if(m_log.lines(), [](const QString &l) { return l.startsWith("json.decode fail(): "); }),
              3)
        << "the text, the array and the failing handler";
}

TEST_F(Hub, HandlerThatThrowsIsLoggedAndTheStreamGoesOn) {
    auto hub = boundHub();
    Seen seen;
    hub->registerEventHandler("peer", "strict", [](nlohmann::ordered_json event) -> QCoro::Task<HandlerResult> {
        (void)event.at("missing");  // throws
        co_return HandlerResult();
    });
    hub->registerEventHandler("next", "next", seen.handler("next"));
    core::control::emitGlobal(R"({"name":"peer"})");
    core::control::emitGlobal(R"({"name":"next"})");
    ASSERT_TRUE(pumpUntil([&] { return !seen.calls.empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return logged("json.decode fail(): handler strict of peer"); }));
}

TEST_F(Hub, RegistrationKeepsTheFirstUnlessReplaced) {
    PlatformFFI hub(testHost());
    Seen seen;
    EXPECT_TRUE(hub.registerEventHandler("theme", "theme", seen.handler("first")));
    EXPECT_TRUE(hub.registerEventHandler("theme", "other", seen.handler("other")));
    EXPECT_FALSE(hub.registerEventHandler("theme", "theme", seen.handler("refused")));
    EXPECT_TRUE(logged("registerEventHandler theme theme"));
    nlohmann::ordered_json theme = {{"name", "theme"}};

    auto run = [&] {
        auto done = std::make_shared<std::optional<std::expected<bool, QString>>>();
        [](QCoro::Task<std::expected<bool, QString>> t, auto out) -> QCoro::Task<> { *out = co_await std::move(t); }(
            hub.tryHandle(theme), done);
        pumpUntil([&] { return done->has_value(); });
        return done->value_or(false);
    };
    EXPECT_EQ(run(), true);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"first:theme", "other:theme"}));

    seen.calls.clear();
    EXPECT_TRUE(hub.registerEventHandler("theme", "theme", seen.handler("replaced"), true));
    EXPECT_EQ(run(), true);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"replaced:theme", "other:theme"})) << "replaced in its place";

    hub.unregisterEventHandler("theme", "theme");
    hub.unregisterEventHandler("theme", "other");
    EXPECT_TRUE(logged("unregisterEventHandler theme other"));
    EXPECT_EQ(run(), false) << "an emptied event goes to the fall-back again";
}

TEST_F(Hub, FramesAreViewedInPlaceAndHandedBack) {
    auto hub = boundHub();
    const QUuid id = QUuid::createUuid();
    const std::string text = id.toString(QUuid::WithoutBraces).toStdString();
    const uint8_t *frame = core::control::setFrame(text, 1, {1, 2, 3, 4, 5, 6, 7, 8});

    auto size = hub->getRgbaSize(id, 1);
    ASSERT_TRUE(size.has_value());
    ASSERT_EQ(*size, 8u);
    const auto view = hub->getRgba(id, 1, *size);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->data(), frame) << "a view of the core's memory, not a copy";
    EXPECT_EQ(view->size(), 8u);
    EXPECT_EQ(hub->getRgba(id, 0, 8), std::nullopt) << "no frame on that display";
    EXPECT_TRUE(hub->nextRgba(id, 1).has_value());
    EXPECT_EQ(core::control::nextRgbaCalls(), 1);

    std::vector<json> reads;
    for (const auto &call : core::control::journal())
        if (call.operation == "session_get_rgba") reads.push_back(call.args);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], json::array({text, 1}));
    EXPECT_EQ(reads[0][0].get<std::string>().size(), 36u);
}

TEST_F(Hub, SmallServices) {
    auto hub = boundHub();
    auto text = hub->translate(QStringLiteral("Connect"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("Connect")) << "whatever the core answers";
    EXPECT_EQ(core::control::journal().back().args, json::array({"Connect", "ko"}));
    const QUuid id = QUuid::createUuid();
    EXPECT_TRUE(hub->registerPixelbufferTexture(id, 0, 0x1000).has_value());
    EXPECT_TRUE(hub->registerGpuTexture(id, 1, 0).has_value());
    EXPECT_EQ(core::control::journal().back().operation, "session_register_gpu_texture");
    EXPECT_TRUE(hub->isMain());
}

}  // namespace
