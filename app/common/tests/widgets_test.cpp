/*
 * Builds the shared widgets on a FakeShellCore and checks what a user would see: the texts of
 * their labels, their size and whether they are hidden. The error banner is driven through the
 * reactive values it watches and through its close button. The other widgets are built once for
 * each setting of the core and owned by the test through unique_ptr. Label texts are compared in
 * Korean, so these tests also depend on the built-in translation table.
 */
#include "app/common/widgets.h"
#include "app/test_support/fake_shell_core.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// findChildren searches at every depth, so the layout between the view and its labels does not
// matter, but the order of the labels does where whole lists are compared. A label that shows a
// picture adds an empty string.
QStringList labelTexts(const QWidget *view) {
    QStringList texts;
    for (const QLabel *label : view->findChildren<QLabel *>()) texts << label->text();
    return texts;
}

TEST(ErrorBanner, ShownOnlyForAnErrorThatIsNotLoading) {
    FakeShellCore core;
    ReactiveText error;
    ReactiveBool loading(false);
    int closed = 0;
    ErrorBanner banner(core, [&closed] { ++closed; }, error, loading);
    EXPECT_TRUE(banner.isHidden());
    error.setValue(QStringLiteral("Network error"));
    EXPECT_FALSE(banner.isHidden());
    EXPECT_TRUE(labelTexts(&banner).contains(QStringLiteral("네트워크 오류")));
    // Loading hides the banner while the error value stays, so the end of loading brings the same
    // error back without a new setValue().
    loading.setValue(true);
    EXPECT_TRUE(banner.isHidden());
    loading.setValue(false);
    banner.findChild<QToolButton *>()->click();
    // The button only runs the callback. This callback leaves the error alone; the next test has
    // one that clears it.
    EXPECT_EQ(closed, 1);
}

TEST(ErrorBanner, CloseThatEmptiesTheErrorHidesIt) {
    FakeShellCore core;
    ReactiveText error(QStringLiteral("Network error"));
    ReactiveBool loading(false);
    ErrorBanner banner(core, [&error] { error.setValue(QString()); }, error, loading);
    banner.findChild<QToolButton *>()->click();  // rebuilds from inside the button's own click
    EXPECT_TRUE(banner.isHidden());
    // deleteLater() takes effect only when deferred deletes are delivered, and no event loop runs
    // here. They are sent by hand, with null meaning every receiver, before checking that the
    // button is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(banner.findChild<QToolButton *>(), nullptr);
}

TEST(UpdateTextAndPreserveSelection, OnlyARealSelectionSelectsTheNewText) {
    QLineEdit field(QStringLiteral("hello world"));
    // A bare cursor position is not a selection, so the new text must arrive unselected.
    field.setCursorPosition(3);  // collapsed
    updateTextAndPreserveSelection(field, QStringLiteral("new text"));
    EXPECT_FALSE(field.hasSelectedText());
    field.setSelection(0, 3);  // a selected word
    // Three characters, "hel", were selected; afterwards the selection covers the whole of
    // "other", not its first three letters.
    updateTextAndPreserveSelection(field, QStringLiteral("other"));
    EXPECT_EQ(field.selectedText(), QStringLiteral("other"));
}

TEST(Assets, PlatformPicturesAndLogoAreShipped) {
    struct Case {
        const char *platform;
        const char *path;
    };
    // "BeOS" stands for a name the function does not know: it gets the Windows picture.
    for (const Case &c : {Case{"Mac OS", ":/assets/mac.svg"}, Case{"Linux", ":/assets/linux.svg"},
                          Case{"Android", ":/assets/android.svg"}, Case{"Windows", ":/assets/win.svg"},
                          Case{"BeOS", ":/assets/win.svg"}}) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(platformImagePath(QString::fromLatin1(c.platform)), QString::fromLatin1(c.path));
        // A ":/" path points into the resources built into the program, so this fails when a
        // picture was left out of them.
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(c.path)));
    }
    // Even without a platform name the widget takes up its 40 by 40 space, so the layout around it
    // does not shift.
    std::unique_ptr<QWidget> none(getPlatformImage(QString(), 40));
    EXPECT_EQ(none->size(), QSize(40, 40));

    std::unique_ptr<QWidget> logo(loadLogo());
    const QLabel *image = logo->findChild<QLabel *>();
    ASSERT_NE(image, nullptr);
    EXPECT_LE(image->pixmap().width(), 300);
    EXPECT_LE(image->pixmap().height(), 60);
    std::unique_ptr<QWidget> icon(loadIcon(32));
    EXPECT_EQ(icon->size(), QSize(32, 32));
}

TEST(LoadPowered, HiddenByTheBuiltInOption) {
    FakeShellCore core;
    core.buildinOptions[QStringLiteral("hide-powered-by-me")] = QStringLiteral("Y");
    std::unique_ptr<QWidget> hidden(loadPowered(core, QUrl()));
    // Hidden means a widget without labels, not a null pointer, so callers can put the result into
    // a layout either way.
    EXPECT_TRUE(labelTexts(hidden.get()).isEmpty());
    core.buildinOptions.clear();
    std::unique_ptr<QWidget> shown(loadPowered(core, QUrl()));
    EXPECT_EQ(labelTexts(shown.get()), QStringList{"Velto 제공"});
}

TEST(PresetPasswordWarning, ErrorWarningOrNothing) {
    struct Case {
        const char *why;
        // No value makes the fake core answer with an error, which the view shows as text.
        std::optional<bool> preset;
        // Goes into the remove-preset-password-warning option before the view is built; "N" keeps
        // the warning.
        const char *removeWarning;
        QStringList texts;
    };
    const Case cases[] = {
        {"a failed answer", std::nullopt, "N", {"Error: FfiException(E1, boom, null)"}},
        {"a preset password, warning kept", true, "N", {"보안 경고", "기본 설정된 비밀번호를 그대로 쓰고 있습니다. 보안을 위해 비밀번호를 바꾸세요."}},
        {"a preset password, warning removed", true, "", {}},
        {"no preset password", false, "N", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FakeShellCore core;
        core.presetPassword = c.preset;
        core.buildinOptions[QStringLiteral("remove-preset-password-warning")] = QString::fromLatin1(c.removeWarning);
        std::unique_ptr<QWidget> view(buildPresetPasswordWarning(core));
        EXPECT_EQ(labelTexts(view.get()), c.texts);  // the fake answers at once
    }
}

}  // namespace
