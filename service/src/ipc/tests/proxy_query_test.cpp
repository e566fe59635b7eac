/*
 * Asks a socket endpoint for the proxy settings and checks when its answer is taken and when the
 * local settings stay. Asker and endpoint are coroutines on one io_context, run by the test's own
 * thread. The endpoint must be constructed before the question is asked, since its constructor
 * creates the socket. Each run stops the io_context when the asker is done, so it has to be
 * restarted before the next one. The last tests cover the rule for restarting the network probes
 * and the path of the socket.
 */
#include <utility>  // before asio: its awaitable header uses std::exchange without it

#include "service/src/ipc/proxy_query.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/libs/zub_common/src/config_paths.h"
#include "service/test_support/fake_probe_settings.h"
#include "service/test_support/temp_home.h"
#include "service/src/ipc/connection.h"
#include "service/src/ipc/network_probes.h"

namespace ipc {
namespace {

namespace stdfs = std::filesystem;
using rizarureved::common::ProxyAnswer;

constexpr uid_t kOtherUser = 65534;
constexpr std::uint64_t kTimeoutMs = 1000;

// A stand-in for the endpoint of the empty postfix: takes one connection, keeps the
// request it read, and answers with `reply` (no answer at all when it is none).
class TestEndpoint {
public:
    // The acceptor binds and listens here, so the socket file is there as soon as the constructor
    // returns. The path must be free, because binding to an existing file fails with an exception.
    TestEndpoint(asio::io_context &io, const std::string &path, std::optional<Data> reply)
        : acceptor_(io, stream_protocol::endpoint(path)), reply_(std::move(reply)) {
        asio::co_spawn(io, serve(), asio::detached);
    }
    // Stays empty until a message has been read, which lets a test tell that nobody asked.
    const std::optional<Data> &request() const { return request_; }

private:
    asio::awaitable<void> serve() {
        boost::system::error_code ec;
        auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // Destroying the endpoint while it still waits for a connection cancels the accept, and
        // the coroutine then ends here without touching a member again.
        if (ec) co_return;
        IpcConnection connection = ipc_connection_new(std::move(socket));
        auto read = co_await ipc_connection_next(connection);
        if (read && *read) request_ = std::move(**read);
        if (reply_) (void)co_await ipc_connection_send(connection, *reply_);
        // Holds the connection until the asker is done with it.
        (void)co_await ipc_connection_next(connection);
    }

    stream_protocol::acceptor acceptor_;
    std::optional<Data> reply_;
    std::optional<Data> request_;
};

class ProxyQuery : public zub_common::testing::TempHome {
protected:
    // Runs the question to its end on the calling thread. The completion handler stops the
    // io_context because the endpoint may still be waiting, and run() would not return while it
    // does. An exception from the coroutine is dropped and shows up as no answer.
    std::optional<ProxyAnswer> ask(const std::string &path, std::uint64_t timeout_ms = kTimeoutMs) {
        std::optional<ProxyAnswer> answer;
        asio::co_spawn(
            io_, [&]() -> asio::awaitable<void> { answer = co_await ask_proxy_settings_at(path, timeout_ms); },
            [this](std::exception_ptr) { io_.stop(); });
        io_.run();
        return answer;
    }
    std::string socket_path() const { return (home_ / "ipc").string(); }

    asio::io_context io_;
};

TEST_F(ProxyQuery, TakesOnlyASocksWsAnswerWithContent) {
    const Socks5Server proxy{"socks5://proxy.example:1080", "user", "secret"};
    struct Case { const char *why; std::optional<Data> reply; std::optional<ProxyAnswer> answer; };
    // Only the first two rows carry content. A proxy that is absent inside the content is still an
    // answer, whereas SocksWs without content is the question's own form and counts as none.
    const Case cases[] = {
        {"a proxy and the WebSocket option", Data{Data::SocksWs{{{proxy, "Y"}}}}, ProxyAnswer{proxy, "Y"}},
        {"no proxy", Data{Data::SocksWs{{{std::nullopt, ""}}}}, ProxyAnswer{std::nullopt, ""}},
        {"SocksWs without content", Data{Data::SocksWs{}}, std::nullopt},
        {"another variant", Data{Data::Socks{proxy}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Closing a listening socket leaves its file behind, and the next endpoint could not bind
        // over it.
        stdfs::remove(socket_path());
        io_.restart();
        TestEndpoint endpoint(io_, socket_path(), c.reply);
        const auto answer = ask(socket_path());
        ASSERT_EQ(answer.has_value(), c.answer.has_value());
        if (c.answer) {
            EXPECT_EQ(answer->socks, c.answer->socks);
            EXPECT_EQ(answer->allow_websocket, c.answer->allow_websocket);
        }
        ASSERT_TRUE(endpoint.request().has_value());
        EXPECT_EQ(*endpoint.request(), Data{Data::SocksWs{}});  // asked with no content
    }
}

TEST_F(ProxyQuery, AnEndpointThatIsNotThisUsersOwnIsNotAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing the socket to another user needs root";
    struct Case { const char *why; std::function<void(const std::string &)> spoil; };
    // Each case spoils one condition only: the owner of the socket, the owner of its folder, or
    // the folder's mode.
    const Case cases[] = {
        {"the socket belongs to another user", [](const std::string &path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0); }},
        {"the folder belongs to another user",
         [](const std::string &path) { ASSERT_EQ(::chown(stdfs::path(path).parent_path().c_str(), kOtherUser, 0), 0); }},
        {"others may write to the folder",
         [](const std::string &path) { ASSERT_EQ(::chmod(stdfs::path(path).parent_path().c_str(), 0777), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const stdfs::path folder = home_ / "endpoint";
        // Starts each case with a new folder, so that the owner or mode set by the previous case
        // does not carry over. The mode is then set explicitly, as the one a new folder gets
        // depends on the umask.
        stdfs::remove_all(folder);
        stdfs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        const std::string path = (folder / "ipc").string();
        io_.restart();
        // This endpoint would give a valid answer, so an empty result means that it was turned
        // down.
        TestEndpoint endpoint(io_, path, Data{Data::SocksWs{{{std::nullopt, "Y"}}}});
        // Runs once the endpoint listens, because the socket file has to exist before its owner
        // can be changed.
        c.spoil(path);
        EXPECT_FALSE(ask(path).has_value());
        EXPECT_FALSE(endpoint.request().has_value());  // never even connected to
    }
}

TEST_F(ProxyQuery, NoSocketOrNoAnswerLeavesTheLocalSettings) {
    rizarureved::common::FakeProbeSettings settings;
    settings.set_option("allow-websocket", "N");
    const std::string path = socket_path();
    const rizarureved::common::ProxySettingsQuery query = [&](std::uint64_t timeout_ms) {
        return ask_proxy_settings_at(path, timeout_ms);
    };
    // Like ask, but goes through query_proxy_settings, which falls back on the given settings when
    // the query brings no answer. It restarts the io_context itself, so it can be called
    // repeatedly.
    const auto run = [&](std::uint64_t timeout_ms) {
        std::optional<ProxyAnswer> answer;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                answer = co_await rizarureved::common::query_proxy_settings(settings, query, timeout_ms);
            },
            [this](std::exception_ptr) { io_.stop(); });
        io_.restart();
        io_.run();
        return answer;
    };
    EXPECT_EQ(run(kTimeoutMs)->allow_websocket, "N");  // no socket at all

    // Accepts and reads the question but sends nothing back, so only the timeout ends the wait; 1
    // ms keeps that short.
    TestEndpoint silent(io_, path, std::nullopt);
    EXPECT_EQ(run(1)->allow_websocket, "N");  // it never answers, however long one waits

    // The silent endpoint's file still occupies the path that the next one binds to.
    stdfs::remove(path);
    const Socks5Server proxy{"http://proxy.example:3128", "", ""};
    TestEndpoint answering(io_, path, Data{Data::SocksWs{{{proxy, "Y"}}}});
    const auto taken = run(kTimeoutMs);
    EXPECT_EQ(taken->socks, proxy);
    EXPECT_EQ(settings.transport().socks, proxy);  // and taken over into the settings
    EXPECT_EQ(settings.option("allow-websocket"), "Y");
}

TEST(NetworkProbes, AProxyChangeRestartsThemAsTheFlagAndTheSettingsSay) {
    const std::optional<Socks5Server> proxy = Socks5Server{"socks5://p:1", "", ""};
    struct Case { bool flag; std::optional<Socks5Server> socks; bool allow_websocket; bool restart; };
    // Without a proxy the probes restart when the flag equals allow_websocket: true with true and
    // false with false do, the two mixed pairs do not.
    const Case cases[] = {
        {true, proxy, false, true}, {false, proxy, true, false},  // with a proxy the flag alone decides
        {true, std::nullopt, true, true}, {false, std::nullopt, false, true},
        {true, std::nullopt, false, false}, {false, std::nullopt, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(probes_should_restart(c.flag, c.socks, c.allow_websocket), c.restart)
            << c.flag << c.socks.has_value() << c.allow_websocket;
}

TEST_F(ProxyQuery, AsksTheEndpointOfTheEmptyPostfix) {
    // The empty postfix leaves the file name as plain "ipc", and the folder name carries the
    // effective user ID, so for root it ends in -0.
    EXPECT_EQ(zub_common::ipc_socket_path(""), fmt::format("/tmp/Velto-{}/ipc", ::geteuid()));
}

}  // namespace
}  // namespace ipc
