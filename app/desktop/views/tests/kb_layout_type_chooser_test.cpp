#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/desktop/views/kb_layout_type_chooser.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "app/test_support/window_fixture.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace {

// The result is the local platform's name when the layout matters and an empty string when it
// doesn't, so one call answers both whether to ask and what to put in the title.
TEST(KbLayoutType, OnlyAMacPeerOfAWindowsOrLinuxSideNeedsIt) {
    struct Case {
        const char *peer;
        const char *local;
        const char *matters;
    };
    const Case cases[] = {
        {"Mac OS", "Windows", "Windows"}, {"Mac OS", "Linux", "Linux"},
        {"Mac OS", "Mac OS", ""},  // this product's own side
        {"Windows", "Linux", ""},  {"Linux", "Windows", ""}, {"Android", "Windows", ""}, {"", "Windows", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " from " + c.local);
        EXPECT_EQ(getLocalPlatformForKBLayoutType(QString::fromUtf8(c.peer), QString::fromUtf8(c.local)), QString::fromUtf8(c.matters));
    }
    // This side runs on macOS: no peer needs the question.
    EXPECT_EQ(localPlatformForKbLayout(), kPlatformMacOs);
    for (const char *peer : {"Mac OS", "Windows", "Linux", "Android"})
        EXPECT_TRUE(getLocalPlatformForKBLayoutType(QString::fromUtf8(peer)).isEmpty()) << peer;
}

class KbLayoutChooser : public WindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(state.isValid());
        ::setenv("HARBINET_CORE_DIR", state.path().toLocal8Bit().constData(), 1);
        core::control::reset();
        core::control::resetAnswers();
        hub = hubOnStandIn(DesktopType::remote, QStringLiteral("remote"));
        showWindow();
    }
    void TearDown() override { core::control::reset(); }

    CustomAlertDialog *dialog() const { return window->findChild<CustomAlertDialog *>(); }
    // A choice carries its layout type as object name, so this finds it by type; the result is
    // null while no dialog shows.
    KBChooser *choice(const QString &type) const { return window->findChild<KBChooser *>(type); }

    // Declared before the hub, so the directory is removed after the hub is gone.
    QTemporaryDir state;
    std::unique_ptr<PlatformFFI> hub;
    OverlayDialogManager manager{ui};
    KBLayoutType current;
};

TEST_F(KbLayoutChooser, ShowsOnlyWhenNeededAndNothingIsStored) {
    // On this side nothing shows for a Mac peer, and the core is not even asked.
    showKBLayoutTypeChooserIfNeeded(kPlatformMacOs, manager, current, kbLayoutStoreOf(*hub));
    EXPECT_FALSE(manager.dialogOpen().value());
    EXPECT_TRUE(core::control::journal().empty() ||
                std::ranges::none_of(core::control::journal(), [](const auto &c) { return c.operation == "get_local_kb_layout_type"; }));

    // With a Windows side injected, a stored answer is kept and nothing shows.
    ASSERT_TRUE(finish(hub->ffiBind().setLocalKbLayoutType(kKbLayoutIso)).has_value());
    // The last argument takes the place of the local platform; the default would be this Mac,
    // where nothing is asked.
    showKBLayoutTypeChooserIfNeeded(kPlatformMacOs, manager, current, kbLayoutStoreOf(*hub), kPlatformWindows);
    EXPECT_EQ(current.value(), kKbLayoutIso);
    EXPECT_FALSE(manager.dialogOpen().value());

    // Without one it asks, titled with the local platform.
    ASSERT_TRUE(finish(hub->ffiBind().setLocalKbLayoutType(QString())).has_value());
    showKBLayoutTypeChooserIfNeeded(kPlatformMacOs, manager, current, kbLayoutStoreOf(*hub), kPlatformWindows);
    EXPECT_TRUE(manager.dialogOpen().value());
    ASSERT_NE(dialog(), nullptr);
    const auto labels = dialog()->findChildren<QLabel *>();
    EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel *l) { return l->text().endsWith(QStringLiteral(" (Windows)")); }));
    auto *chooser = dialog()->findChild<KBLayoutTypeChooser *>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->size(), QSize(KBLayoutTypeChooser::kWidth, KBLayoutTypeChooser::kHeight));
}

TEST_F(KbLayoutChooser, AChoiceIsStoredReadBackAndLeavesTheDialogOpen) {
    showKBLayoutTypeChooser(kPlatformLinux, manager, current, kbLayoutStoreOf(*hub));
    ASSERT_NE(choice(kKbLayoutNotIso), nullptr);
    auto *image = choice(kKbLayoutNotIso)->findChild<KBImage *>();
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->highlighted());

    auto *buttons = choice(kKbLayoutNotIso)->findChildren<QPushButton *>().first();
    QTest::mouseClick(buttons, Qt::LeftButton);
    // Write and read-back are asynchronous, so the value arrives after the click has returned.
    ASSERT_TRUE(pumpUntil([&] { return current.value() == kKbLayoutNotIso; }));
    EXPECT_EQ(hub->ffiBind().getLocalKbLayoutType().value_or(QString()), kKbLayoutNotIso);
    EXPECT_TRUE(image->highlighted());
    EXPECT_TRUE(choice(kKbLayoutNotIso)->radio()->isChecked());
    EXPECT_FALSE(choice(kKbLayoutIso)->radio()->isChecked());
    EXPECT_TRUE(manager.dialogOpen().value());

    // "Close" ends it.
    for (QPushButton *b : dialog()->findChildren<QPushButton *>())
        if (b->text().contains(QStringLiteral("Close")) || b->text() == ui.translated(QStringLiteral("Close"))) b->click();
    deliverPosted();
    EXPECT_FALSE(manager.dialogOpen().value());
}

TEST_F(KbLayoutChooser, AChoiceTheCoreDoesNotKeepFollowsTheCore) {
    KbLayoutStore store = kbLayoutStoreOf(*hub);
    // Only the write is replaced; reading still goes to the hub, which holds the ISO answer stored
    // next. So picking the other type must end with ISO in the current value.
    store.write = [](QString) -> QCoro::Task<> { co_return; };  // the core keeps nothing
    ASSERT_TRUE(finish(hub->ffiBind().setLocalKbLayoutType(kKbLayoutIso)).has_value());
    showKBLayoutTypeChooser(kPlatformLinux, manager, current, store);
    choice(kKbLayoutNotIso)->choose();
    ASSERT_TRUE(pumpUntil([&] { return current.value() == kKbLayoutIso; }));
    // The radio buttons may follow a little after the value, so pending events are handled before
    // they are read.
    drainPosted();
    EXPECT_TRUE(choice(kKbLayoutIso)->radio()->isChecked());
    EXPECT_FALSE(choice(kKbLayoutNotIso)->radio()->isChecked());
}

}  // namespace
