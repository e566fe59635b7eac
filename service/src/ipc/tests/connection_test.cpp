/*
 * Drives the framed IPC connection over a pair of joined local sockets, with the connection on one
 * end and raw reads and writes on the other. A receiving test first puts bytes into the peer's
 * socket, then runs one receive to its end on the io_context, all on one thread. A receive ends in
 * one of three ways: a message, an empty value for a frame without a readable message, or an error
 * when the stream ends or the deadline passes. The last two tests do without the fixture and make
 * their own io_context.
 */
#include <utility>

#include <boost/asio/local/connect_pair.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "service/src/ipc/client.h"
#include "service/test_support/ipc_frames.h"

namespace ipc {
namespace {

using testing::frame;
using testing::header_of;

// json_length must be at least 20, or the unsigned subtraction wraps. An 'x' takes one byte
// unescaped, so theme(63) carries 43 of them.
Data theme(std::size_t json_length) {
    // {"t":"Theme","c":""} is 20 bytes; the rest is the text.
    return Data{Data::Theme{std::string(json_length - 20, 'x')}};
}

// The message of a receive that must not fail.
std::optional<Data> message(const Result<std::optional<Data>> &got) {
    if (!got) {
        ADD_FAILURE() << got.error().message;
        return std::nullopt;
    }
    return *got;
}

// One end is the connection under test, the other a raw socket the test writes frames to.
class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        stream_protocol::socket ours(io_);
        asio::local::connect_pair(ours, peer_);
        connection_.emplace(ipc_connection_new(std::move(ours)));
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void peer_writes(std::string_view bytes) {
        ASSERT_EQ(::write(peer_.native_handle(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Gives what a single read returns, which may be part of a frame. End of stream or a read
    // error gives an empty string.
    std::string peer_reads() {
        std::string bytes(70000, '\0');
        const ssize_t n = ::read(peer_.native_handle(), bytes.data(), bytes.size());
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }
    Result<std::optional<Data>> next() { return run_until_complete(io_, ipc_connection_next(*connection_)); }
    Result<std::optional<Data>> next_within(std::uint64_t ms) {
        return run_until_complete(io_, ipc_connection_next_timeout(*connection_, ms));
    }
    static std::string error_of(const Result<std::optional<Data>> &got) {
        return got ? std::string("(no error)") : got.error().message;
    }

    // Declared first so that it is destroyed last: the peer and the connection hold sockets that
    // belong to it.
    asio::io_context io_{1};
    stream_protocol::socket peer_{io_};
    std::optional<IpcConnection> connection_;
};

TEST_F(Connection, SendsOneFrameWithTheShortestHeader) {
    struct Case {
        std::size_t json_length;
        std::size_t header_length;
    };
    // The lengths sit on both sides of the points where the header grows: 63 still fits one byte
    // and 64 needs two, 16383 fits two and 16384 needs three.
    for (const Case c : {Case{63, 1}, {64, 2}, {16383, 2}, {16384, 3}}) {
        SCOPED_TRACE(c.json_length);
        // The send finishes before the peer reads anything, so the whole frame, 16387 bytes at the
        // largest, has to fit in the socket's buffer.
        ASSERT_TRUE(run_until_complete(io_, ipc_connection_send(*connection_, theme(c.json_length))).has_value());
        std::string got;
        while (got.size() < c.json_length + c.header_length) got += peer_reads();
        EXPECT_EQ(got, frame(*ipc_data_to_json(theme(c.json_length))));
        EXPECT_EQ(got.size(), c.json_length + c.header_length);
    }
}

TEST_F(Connection, SplitsFramesThatArriveTogether) {
    // One write holds both frames, so bytes read beyond the first must be kept for the second
    // receive.
    peer_writes(frame(R"({"t":"Close"})") + frame(R"({"t":"Theme","c":"dark"})"));
    EXPECT_EQ(message(next()), std::optional<Data>(Data{Data::Close{}}));
    EXPECT_EQ(message(next()), std::optional<Data>(Data{Data::Theme{"dark"}}));
}

TEST_F(Connection, AFrameThatArrivesPiecewiseIsReturnedOnceWhenComplete) {
    const std::string bytes = frame(*ipc_data_to_json(theme(100)));
    // 100 bytes of JSON take a two-byte header, so the loop sends 101 of the 102 bytes, and each
    // receive in it runs into its deadline.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        peer_writes(bytes.substr(i, 1));
        EXPECT_EQ(error_of(next_within(1)), zub_common::kDeadlineElapsed);  // the bytes so far stay buffered
    }
    peer_writes(bytes.substr(bytes.size() - 1));
    EXPECT_EQ(message(next()), std::optional<Data>(theme(100)));
}

TEST_F(Connection, FramesWithoutAReadableMessageYieldNothingAndTheNextOneIsRead) {
    for (const std::string_view payload :
         {std::string_view(""), std::string_view("null"), std::string_view("{\"t\":\"Nope\"}"),
          std::string_view("{\"t\":\"Theme\",\"c\":\"\xff\"}"), std::string_view("{\"t\":\"Close\"} x")}) {
        SCOPED_TRACE(payload);
        peer_writes(frame(payload) + frame(R"({"t":"Test"})"));
        // message() fails the test on an error, so the empty value here means a receive that
        // succeeded and a stream that goes on.
        EXPECT_EQ(message(next()), std::optional<Data>());
        EXPECT_EQ(message(next()), std::optional<Data>(Data{Data::Test{}}));
    }
}

TEST_F(Connection, ThePeerClosingEndsTheStream) {
    peer_writes(frame(R"({"t":"Close"})"));
    peer_.close();
    EXPECT_EQ(message(next()), std::optional<Data>(Data{Data::Close{}}));  // what arrived before the close comes first
    EXPECT_EQ(error_of(next()), kResetByPeer);
    EXPECT_EQ(error_of(next()), kResetByPeer);
}

TEST_F(Connection, ThePeerClosingInsideAFrameLeavesBytesRemaining) {
    // The whole frame is one header byte and 13 bytes of JSON; 5 bytes cut it inside the payload.
    peer_writes(frame(R"({"t":"Close"})").substr(0, 5));
    peer_.close();
    EXPECT_EQ(error_of(next()), kBytesRemaining);
    EXPECT_EQ(error_of(next()), kResetByPeer);
}

TEST_F(Connection, AFrameAnnouncedOverTheLimitEndsTheStream) {
    // The peer stays open and sends no payload, so a receive that waited for one before judging
    // the length would not return.
    peer_writes(header_of(kMaxIpcFrameSize + 1));  // the header alone
    EXPECT_EQ(error_of(next()), kTooBigPacket);
    EXPECT_EQ(error_of(next()), kResetByPeer);
}

TEST_F(Connection, SendingToAClosedPeerFails) {
    peer_.close();
    EXPECT_FALSE(run_until_complete(io_, ipc_connection_send(*connection_, Data{Data::Close{}})).has_value());
}

TEST(IpcConnect, AMissingSocketFailsAtOnceWithTheSystemsError) {
    asio::io_context io(1);
    const auto got = run_until_complete(io, ipc_connect_path("/nonexistent-folder/ipc_service", 60'000));
    ASSERT_FALSE(got.has_value());
    // The limit is a minute; a deadline error would mean that the connect kept waiting instead of
    // reporting the missing path.
    EXPECT_NE(got.error().message, zub_common::kDeadlineElapsed);
    EXPECT_NE(got.error().message.find("No such file"), std::string::npos) << got.error().message;
}

TEST(IpcConnect, AnEndlessLimitMeansNoDeadline) {
    // now plus the limit would overflow the clock: the receive simply waits, and the peer's
    // message still arrives.
    asio::io_context io(1);
    stream_protocol::socket ours(io), theirs(io);
    asio::local::connect_pair(ours, theirs);
    IpcConnection connection = ipc_connection_new(std::move(ours));
    const std::string bytes = frame(R"({"t":"Close"})");
    ASSERT_EQ(::write(theirs.native_handle(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto endless = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(message(run_until_complete(io, ipc_connection_next_timeout(connection, endless))),
              std::optional<Data>(Data{Data::Close{}}));
}

}  // namespace
}  // namespace ipc
