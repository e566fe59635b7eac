/*
 * Follows a picture from the core to the view in both ways it can travel: as frames the core
 * announces and the image model fetches, or drawn by the core straight into a buffer of the app.
 * For fetched frames a test sets a display's bytes, announces them, and pumps until the core is
 * asked for the next frame, the sign that this one has been dealt with; then it compares pixels.
 * The remaining tests cover the wait for the first image, the life of the textures as the shown
 * display changes, and closing. Timers are advanced by hand, so delays are exact and cost no real
 * time.
 */
#include "app/models/session/pixelbuffer_renderer.h"
#include "app/models/session/tests/session_fixture.h"

#include <cstring>

namespace {

class Frames : public SessionFixture {
protected:
    // A frame a test can recognise: every byte depends on the display, the counter and its place.
    static std::vector<uint8_t> pattern(int width, int height, int display, int counter) {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
        // The fourth byte of each pixel is fixed at 0xFF and the others wrap at 256. For display 1
        // and counter 2, byte 40 is 280 + 31 + 26 = 337, stored as 81. Neighbouring counters
        // differ by 13 in each of these bytes; counters 256 apart give the same picture.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (i % 4 == 3) ? 0xFF : static_cast<uint8_t>(i * 7 + display * 31 + counter * 13);
        return bytes;
    }
    // Compares row by row through constScanLine, because a QImage's rows need not lie end to end
    // as those of `bytes` do. The size is checked first, which keeps memcmp from reading past the
    // vector.
    static bool showsBytes(const QImage &image, const std::vector<uint8_t> &bytes) {
        const auto row = static_cast<std::size_t>(image.width()) * 4;
        if (bytes.size() != row * static_cast<std::size_t>(image.height())) return false;
        for (int y = 0; y < image.height(); ++y)
            if (std::memcmp(image.constScanLine(y), bytes.data() + row * static_cast<std::size_t>(y), row) != 0) return false;
        return true;
    }
    // A started bundle whose peer has displays of these sizes.
    FFI &started(const std::vector<std::pair<int, int>> &sizes) {
        FFI &b = bundle();
        startOn(b);
        emitEvent(b, peerInfo(sizes));
        // A frame can only be measured against its display once the peer's sizes have reached the
        // model, so the tests must not announce one earlier.
        EXPECT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().displays.size() == static_cast<qsizetype>(sizes.size()); }));
        return b;
    }
};

TEST_F(Frames, EveryAnnouncedFrameIsHandedBackOnceAndOnlyFittingFramesAreShown) {
    struct Case {
        const char *name;
        int display;
        std::optional<std::vector<uint8_t>> bytes;  // none: no frame set
        bool shown;
    };
    const auto fitting = pattern(8, 4, 0, 1);
    // Display 0 is 8 by 4 at 4 bytes a pixel, so 128 bytes fit. The short and long cases miss that
    // by one pixel, 124 and 132 bytes.
    const Case cases[] = {
        {"a frame that fits", 0, fitting, true},
        {"size 0", 0, std::vector<uint8_t>{}, false},
        {"no buffer at all", 1, std::nullopt, false},
        {"shorter than its display", 0, std::vector<uint8_t>(8 * 4 * 4 - 4, 0x20), false},
        {"longer than its display", 0, std::vector<uint8_t>(8 * 4 * 4 + 4, 0x20), false},
        {"of a display the peer never described", 5, std::vector<uint8_t>(8 * 4 * 4, 0x20), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case: an image left by the fitting frame would make the later
        // cases look as if theirs had been shown.
        FFI &b = started({{8, 4}, {2, 2}});
        if (c.bytes) core::control::setFrame(sid(b), c.display, *c.bytes);
        // The count runs on from case to case, so each one is measured from where it starts.
        const int before = core::control::nextRgbaCalls();
        emitFrame(b, c.display);
        ASSERT_TRUE(pumpUntil([&] { return core::control::nextRgbaCalls() == before + 1; }));
        // A second hand-back would come late, if at all; these turns give it time to show before
        // the count is checked again.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(core::control::nextRgbaCalls(), before + 1);
        EXPECT_EQ(b.imageModel().image().has_value(), c.shown);
        if (c.shown) {
            EXPECT_TRUE(showsBytes(*b.imageModel().image(), *c.bytes));
        }
    }
}

TEST_F(Frames, AThousandFramesOnThreeDisplaysAreEachHandedBackExactlyOnce) {
    const std::vector<std::pair<int, int>> sizes{{16, 8}, {8, 8}, {4, 12}};
    FFI &b = started(sizes);
    constexpr int kFrames = 1000;
    int announced = 0;
    std::vector<uint8_t> last;
    int lastDisplay = -1;
    // Three frames a round make 999 after 333 rounds, and the last one comes from round 333 on
    // display 0. As 333 % 50 is 33, that frame is whole and is the one expected at the end.
    for (int counter = 0; announced < kFrames; ++counter) {
        // One frame in flight per display: a round announces one frame of each.
        int round = 0;
        for (int d = 0; d < 3 && announced < kFrames; ++d, ++announced, ++round) {
            const auto [w, h] = sizes[static_cast<std::size_t>(d)];
            std::vector<uint8_t> bytes = pattern(w, h, d, counter);
            // Rounds 7, 57 and so on up to 307 set no bytes, and rounds 13 to 313 half of them.
            // These frames must be handed back like the others, but `last` skips them because they
            // never become the image.
            if (counter % 50 == 7) bytes.clear();          // now and then nothing is ready
            else if (counter % 50 == 13) bytes.resize(bytes.size() / 2);  // or the frame is short
            else {
                last = bytes;
                lastDisplay = d;
            }
            core::control::setFrame(sid(b), d, bytes);
            emitFrame(b, d);
        }
        const int expected = announced;
        // Waiting for the exact total after each round keeps one frame in flight per display, and
        // names the round in which a frame was lost.
        ASSERT_TRUE(pumpUntil([&] { return core::control::nextRgbaCalls() == expected; })) << "frame " << announced;
    }
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(core::control::nextRgbaCalls(), kFrames);
    ASSERT_TRUE(b.imageModel().image());
    EXPECT_EQ(b.imageModel().imageDisplay(), lastDisplay);
    EXPECT_TRUE(showsBytes(*b.imageModel().image(), last));
}

TEST_F(Frames, AnImageAViewStillHoldsIsNeverOverwrittenByTheNextFrame) {
    FFI &b = started({{8, 4}});
    std::optional<QImage> held;
    for (int frame = 0; frame < 4; ++frame) {
        core::control::setFrame(sid(b), 0, pattern(8, 4, 0, frame));
        emitFrame(b, 0);
        ASSERT_TRUE(pumpUntil([&] { return core::control::nextRgbaCalls() == frame + 1; }));
        EXPECT_TRUE(showsBytes(*b.imageModel().image(), pattern(8, 4, 0, frame)));
        // Copying a QImage shares its pixels. If the model wrote frame 2 or 3 into the same
        // memory, this copy would change with it, and the comparison with frame 1 after the loop
        // would fail.
        if (frame == 1) held = *b.imageModel().image();  // a view keeps the frame it drew
    }
    EXPECT_TRUE(showsBytes(*held, pattern(8, 4, 0, 1)));
}

TEST_F(Frames, TheFirstFrameEndsTheWaitOnceAndRunsTheFirstImageCallbacks) {
    FFI &b = started({{4, 4}});
    std::vector<QString> called;
    b.imageModel().addCallbackOnFirstImage([&called](const QString &peer) { called.push_back(peer); });
    b.ffiModel().showConnectedWaitingForImage(QStringLiteral("success"), QStringLiteral("Successful"),
                                              QStringLiteral("Connected, waiting for image..."));
    const QString waitingTag = QString::fromStdString(sid(b)) + QStringLiteral("-waiting-for-image");
    // The dialog has to be open now, or its absence after the frames would prove nothing.
    ASSERT_TRUE(window.dialogs && window.dialogs->existing(waitingTag));
    // The second frame is there to show that the callback runs for the first one only: `called`
    // must hold the peer once.
    for (int frame = 0; frame < 2; ++frame) {
        core::control::setFrame(sid(b), 0, pattern(4, 4, 0, frame));
        emitFrame(b, 0);
        ASSERT_TRUE(pumpUntil([&] { return core::control::nextRgbaCalls() == frame + 1; }));
    }
    EXPECT_FALSE(window.dialogs->existing(waitingTag));
    EXPECT_FALSE(b.ffiModel().waitForFirstImage().value());
    EXPECT_FALSE(b.ffiModel().waitingForImageDialogShow().value());
    EXPECT_EQ(called, std::vector<QString>{kPeer});
    // Beyond the 1500 ms after which the waiting timer acts, so a timer that had outlived the
    // first frame would be seen here.
    timers.advance(2000);
    EXPECT_EQ(calls("session_input_os_password"), 0);
}

TEST_F(Frames, TheWaitingTimerSendsAnEmptyOsPasswordOnceWhileTheFirstFrameIsAwaited) {
    struct Case {
        const char *name;
        bool rendererSwitch;
        int passwords;
    };
    for (const Case &c : {Case{"plain wait", false, 1}, Case{"renderer switch under way", true, 0}}) {
        SCOPED_TRACE(c.name);
        // Clears the journal, since the calls are counted from zero in each case.
        core::control::reset();
        FFI &b = bundle();
        b.start(kPeer);
        // Two ways into the same waiting text: a switch of the renderer announced by the core, or
        // the dialog after connecting. Only the second is followed by the timed call.
        if (c.rendererSwitch) {
            emitEvent(b, {{"name", "use_texture_render"}, {"v", "Y"}});
            ASSERT_TRUE(pumpUntil([&] { return b.imageModel().useTextureRender(); }));
        } else {
            b.ffiModel().showConnectedWaitingForImage(QStringLiteral("success"), QStringLiteral("Successful"),
                                                      QStringLiteral("Connected, waiting for image..."));
        }
        EXPECT_EQ(window.waitingTexts.back(), QStringLiteral("Connected, waiting for image..."));
        EXPECT_TRUE(pumpUntil([&] { return calls("session_on_waiting_for_image_dialog_show") == 1; }));
        // One millisecond short of the limit. The next single step reaches 1500, and the 5000
        // after it would reveal a timer that fires repeatedly.
        timers.advance(1499);
        EXPECT_TRUE(pumpUntil([] { return true; }));
        EXPECT_EQ(calls("session_input_os_password"), 0);
        timers.advance(1);
        timers.advance(5000);
        ASSERT_TRUE(pumpUntil([&] { return calls("session_input_os_password") == c.passwords; }));
        if (c.passwords) {
            const auto journal = core::control::journal();
            const auto sent = std::ranges::find(journal, std::string("session_input_os_password"), &core::control::Call::operation);
            EXPECT_EQ(sent->args, nlohmann::json::array({sid(b), ""}));
        }
        window.cancelWaiting();
        EXPECT_EQ(window.closed.back(), QStringLiteral("<selected>"));
    }
}

TEST_F(Frames, ImageDecodedAfterCloseIsDropped) {
    FFI &b = started({{4, 4}});
    // The close is awaited to its end before decoding starts. As a coroutine lambda it takes the
    // session as a parameter, since captures would not outlive the temporary lambda.
    await([](FFI &bundle) -> QCoro::Task<bool> {
        co_await bundle.close();
        co_return true;
    }(b));
    const auto bytes = pattern(4, 4, 0, 0);
    // The frame is taken by value, so the coroutine has its own bytes for as long as the decoding
    // runs.
    await([](ImageModel &m, std::vector<uint8_t> frame) -> QCoro::Task<bool> {
        co_await m.decodeAndUpdate(0, frame);
        co_return true;
    }(b.imageModel(), bytes));
    EXPECT_FALSE(b.imageModel().image());
}

TEST_F(Frames, TexturesFollowTheShownDisplayUnlessLeased) {
    struct Case {
        const char *name;
        std::optional<std::set<int>> leased;
        std::set<int> textured;  // displays with textures after a later single-display update of display 1
    };
    const Case cases[] = {
        {"single display 1 of three", std::nullopt, {1}},
        {"leased displays 0 and 2 stay retained", std::set<int>{0, 2}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFI &b = started({{4, 4}, {4, 4}, {4, 4}});  // the start made display 0's textures
        TextureModel &textures = b.textureModel();
        // The lease is in force only while all three displays are shown, and is lifted before the
        // switch to display 1. Without it displays 0 and 2 lose their textures; with it they are
        // expected to keep them even though it has ended.
        textures.setLeasedDisplays(c.leased);
        textures.updateCurrentDisplay(PeerInfo::kAllDisplays);
        textures.setLeasedDisplays(std::nullopt);
        textures.updateCurrentDisplay(1);
        // Textures are let go after a delay and not at the switch, so until this step the set
        // would still hold all three.
        timers.advance(TextureModel::kReleaseDelayMs);
        std::set<int> made;
        for (const auto &[d, texture] : textures.pixelbufferTextures()) made.insert(d);
        EXPECT_EQ(made, c.textured);
        for (int d : c.textured) {
            EXPECT_NE(textures.getTextureId(d).value(), -1);
            EXPECT_FALSE(textures.gpuTextures().at(d)->supported);  // no GPU textures on this machine
        }
        // A removed display's texture is withdrawn from the core with the null pointer.
        const auto journal = core::control::journal();
        // The journal covers the earlier case as well, so the calls are narrowed to this session's
        // id.
        const bool withdrawn = std::ranges::any_of(journal, [&](const core::control::Call &call) {
            return call.operation == "session_register_pixelbuffer_texture" && call.args[0] == sid(b) && call.args[2] == 0;
        });
        EXPECT_EQ(withdrawn, !c.leased);
    }
}

TEST_F(Frames, TextureItemsSwitchTheDisplayToItsTextureUnlessGpuIsUnsupported) {
    FFI &b = started({{4, 4}});
    const int pixelbufferId = b.textureModel().getTextureId(0).value();
    ASSERT_NE(pixelbufferId, -1);
    LogCapture log;
    emitTexture(b, 0, true);
    // The log line is the only sign that the refused GPU item was handled; without waiting for it,
    // the check that there is no frame could run too early.
    ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("the gpuTexture is not supported.")); }));
    EXPECT_FALSE(b.textureModel().hasFrame(0));
    emitTexture(b, 0, false);
    ASSERT_TRUE(pumpUntil([&] { return b.textureModel().hasFrame(0); }));
    // The pixel buffer texture keeps its id from before the refused GPU item, so a view that
    // already uses it need not change.
    EXPECT_EQ(b.textureModel().getTextureId(0).value(), pixelbufferId);
    EXPECT_FALSE(b.ffiModel().waitForFirstImage().value());  // the texture counts as the first frame
}

TEST_F(Frames, TheCoreDrawsIntoAppsBufferAndTheViewShowsItWithoutACopy) {
    FFI &b = started({{8, 4}});
    const auto journal = core::control::journal();
    const auto registered = std::ranges::find(journal, std::string("session_register_pixelbuffer_texture"), &core::control::Call::operation);
    ASSERT_NE(registered, journal.end());
    EXPECT_EQ(registered->args[1], 0);
    // The journal holds the record's address as a 64-bit number. The texture behind it must stay
    // registered while the test calls through it.
    auto *record = reinterpret_cast<HarbinetPixelbufferTexture *>(registered->args[2].get<uint64_t>());
    ASSERT_NE(record, nullptr);
    // The record states its own size, which must match the struct as it is compiled here before
    // its function pointers can be used.
    EXPECT_EQ(record->size, sizeof(HarbinetPixelbufferTexture));
    PixelbufferTexture *texture = b.textureModel().pixelbufferRenderer().texture(b.textureModel().getTextureId(0).value());
    ASSERT_NE(texture, nullptr);

    for (int frame = 0; frame < 3; ++frame) {
        // The order is acquire, fill, present. The buffer is the texture's own memory, and the
        // bytes count as a frame only once present has been called.
        uint8_t *buffer = record->acquire(record, 8, 4);
        ASSERT_NE(buffer, nullptr);
        const auto bytes = pattern(8, 4, 0, frame);
        std::memcpy(buffer, bytes.data(), bytes.size());
        record->present(record);
        // No turn of the event loop lies between present and this call, so the frame is still
        // waiting to be taken up. Null tells the core to leave this one out instead of drawing
        // over it.
        EXPECT_EQ(record->acquire(record, 8, 4), nullptr) << "a second frame while the first is not taken up";
        // Once the frame is shown the buffer can be acquired again, as the next pass of the loop
        // does.
        ASSERT_TRUE(pumpUntil([&] { return texture->framesShown() == frame + 1; }));
        const QImage shown = texture->image();
        EXPECT_EQ(shown.constBits(), buffer);  // the view reads the very bytes the core drew
        EXPECT_TRUE(showsBytes(shown, bytes));
    }
    // A side of 0 and a side one above the limit are both refused with null, so a caller must
    // check the pointer before drawing.
    EXPECT_EQ(record->acquire(record, 0, 4), nullptr);
    EXPECT_EQ(record->acquire(record, PixelbufferTexture::kMaxSide + 1, 4), nullptr);
}

}  // namespace
