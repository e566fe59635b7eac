#include "app/models/session/pixelbuffer_renderer.h"
#include "app/models/session/tests/session_fixture.h"
#include "platform/core/simulated_peer.h"

#include <cstring>

namespace {

// Sessions with the core stand-in's simulated peer, stepped frame by frame.
class WithPeer : public SessionFixture {
protected:
    static inline const QString kSimulated = QStringLiteral("987654321");
    using Sizes = std::vector<std::pair<int, int>>;

    // The peer is registered and the shared states exist before start. The wait ends when the
    // display count matches sizes, so a test can address its displays by index as soon as this
    // returns.
    FFI &startWithPeer(const Sizes &sizes, bool texture = false) {
        nlohmann::json displays = nlohmann::json::array();
        // Each display becomes a two-number array, so sizes 64x32 and 16x48 are sent as
        // [[64,32],[16,48]].
        for (const auto &[w, h] : sizes) displays.push_back({w, h});
        core::control::addSimulatedPeer(kSimulated.toStdString(), {{"displays", displays}, {"texture", texture}});
        initSharedStates(registry, kSimulated);
        FFI &b = bundle();
        b.start(kSimulated);
        EXPECT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().displays.size() == static_cast<qsizetype>(sizes.size()); }));
        return b;
    }
    // Also true at once when no frame is in flight, so it proves a hand-back only when called
    // after the frame was announced.
    bool handedBack(const FFI &b, int display) { return pumpUntil([&] { return !core::control::peerFrameInFlight(sid(b), display); }); }
    static bool sameBytes(const QImage &image, const std::vector<uint8_t> &bytes) {
        // Four bytes a pixel: a 64x32 image has rows of 256 bytes and needs 8192 in all. Rows are
        // compared one by one because QImage may pad its scan lines, while the pattern is packed.
        const auto row = static_cast<std::size_t>(image.width()) * 4;
        if (bytes.size() != row * static_cast<std::size_t>(image.height())) return false;
        for (int y = 0; y < image.height(); ++y)
            if (std::memcmp(image.constScanLine(y), bytes.data() + row * static_cast<std::size_t>(y), row) != 0) return false;
        return true;
    }
};

TEST_F(WithPeer, StartIsAddThenStartAndTheGreetingReachesTheModels) {
    FFI &b = startWithPeer({{64, 32}});
    const auto ops = core::control::journalOperations();
    const auto add = std::ranges::find(ops, std::string("session_add_sync"));
    const auto start = std::ranges::find(ops, std::string("session_start"));
    ASSERT_NE(add, ops.end());
    ASSERT_LT(add, start);
    const auto journal = core::control::journal();
    // Dereferenced below without a check of its own; the ASSERT_NE above already stopped the test
    // if the operation was missing.
    const auto added = std::ranges::find(journal, std::string("session_add_sync"), &core::control::Call::operation);
    EXPECT_EQ(added->args, nlohmann::json::array({sid(b), kSimulated.toStdString(), false, false, false, false, false, "", false, "",
                                                  false, nullptr}));
    EXPECT_TRUE(pumpUntil([&] { return !b.ffiModel().permissions().empty(); }));
    EXPECT_TRUE(b.ffiModel().secure().has_value());
    // The frame sent at the greeting arrives and is handed back.
    EXPECT_TRUE(handedBack(b, 0));
    EXPECT_TRUE(pumpUntil([&] { return b.imageModel().image().has_value(); }));
    EXPECT_FALSE(b.ffiModel().waitForFirstImage().value());
}

TEST_F(WithPeer, AThousandFramesOnThreeDisplaysEachHandedBackOnceAndTheLastShowsThePattern) {
    const Sizes sizes{{64, 32}, {32, 32}, {16, 48}};
    FFI &b = startWithPeer(sizes);
    for (int d = 0; d < 3; ++d) ASSERT_TRUE(handedBack(b, d));
    // Counts frames over all displays and starts at 3, so the loop sends 997 more and the total is
    // exactly kFrames.
    int announced = 3;  // the greeting's frame of each display
    int lastFull = -1;
    constexpr int kFrames = 1000;
    while (announced < kFrames) {
        for (int d = 0; d < 3 && announced < kFrames; ++d) {
            const int n = announced;
            // Mixes in bad frames at fixed places: 5 and 42 are empty, 9 and 50 are short. They
            // must be handed back like full ones, or the wait after the round fails.
            const core::FrameShape shape = n % 37 == 5 ? core::FrameShape::Empty
                                           : n % 41 == 9 ? core::FrameShape::Short
                                                         : core::FrameShape::Full;
            ASSERT_TRUE(core::control::peerFrame(sid(b), d, shape)) << "frame " << n;
            ++announced;
            if (shape == core::FrameShape::Full) lastFull = d;
        }
        // A round puts at most one frame in flight per display. The last round sends just frame
        // 999, on display 0, and the other two waits pass at once.
        for (int d = 0; d < 3; ++d) ASSERT_TRUE(handedBack(b, d)) << "frame " << announced;
    }
    // Gives a surplus hand-back time to arrive before the counts are compared.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(core::control::nextRgbaCalls(), kFrames);
    EXPECT_EQ(core::control::peerStrayHandBacks(sid(b)), 0);
    ASSERT_TRUE(b.imageModel().image());
    ASSERT_EQ(b.imageModel().imageDisplay(), lastFull);
    // The pattern depends on display, counter and size, so an image left over from an earlier
    // frame or another display would not match.
    const auto [w, h] = sizes[static_cast<std::size_t>(lastFull)];
    const auto counter = core::control::peerFrameCounter(sid(b), lastFull);
    ASSERT_TRUE(counter);
    EXPECT_TRUE(sameBytes(*b.imageModel().image(), core::control::peerPattern(lastFull, *counter, w, h)));
}

TEST_F(WithPeer, TexturePathShowsThePatternTheCoreDrewWithoutHandBacks) {
    FFI &b = startWithPeer({{64, 32}}, true);
    ASSERT_TRUE(pumpUntil([&] { return b.textureModel().hasFrame(0); }));
    PixelbufferTexture *texture = b.textureModel().pixelbufferRenderer().texture(b.textureModel().getTextureId(0).value());
    ASSERT_NE(texture, nullptr);
    // The count so far is the baseline; twenty texture frames must leave it unchanged.
    const int before = core::control::nextRgbaCalls();
    for (int frame = 0; frame < 20; ++frame) {
        // A draw succeeds only once the frame before it was taken up, so every earlier frame is shown by now.
        ASSERT_TRUE(pumpUntil([&] { return core::control::peerFrame(sid(b), 0); })) << "frame " << frame;
        // Read after the draw succeeded and before the loop is pumped again, so the wait below
        // sees this frame's step.
        const int shown = texture->framesShown();
        ASSERT_TRUE(pumpUntil([&] { return texture->framesShown() == shown + 1; }));
        const auto counter = core::control::peerFrameCounter(sid(b), 0);
        ASSERT_TRUE(counter);
        EXPECT_TRUE(sameBytes(texture->image(), core::control::peerPattern(0, *counter, 64, 32))) << "frame " << frame;
    }
    EXPECT_EQ(core::control::nextRgbaCalls(), before);
}

TEST_F(WithPeer, CloseEndsTheSessionAndNothingAfterItIsHandled) {
    FFI &b = startWithPeer({{64, 32}});
    ASSERT_TRUE(handedBack(b, 0));
    // Has to exist before the close, whose log line it is to catch.
    LogCapture log;
    await([](FFI &bundle) -> QCoro::Task<bool> {
        co_await bundle.close();
        co_return true;
    }(b));
    EXPECT_EQ(calls("session_close"), 1);
    // The bundle object outlives its close, so its session id can still be read; the core refuses
    // a frame for that session.
    EXPECT_FALSE(core::control::peerFrame(sid(b), 0));
    EXPECT_TRUE(log.has(QStringLiteral("model 987654321 closed")));
}

}  // namespace
