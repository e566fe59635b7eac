// Pictures of a message box and a toast in both themes, written as PNG files beside
// the test program for a person to look at; the test itself checks the Korean font.
#include "app/common/theme.h"
#include "app/common/views/msg_box.h"
#include "app/test_support/window_fixture.h"
#include "app/common/views/toast.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

namespace {

bool isKoreanFont(const QFont &font) {
    // QFontInfo names the family really in use, which may differ from the one asked for. That
    // family must list Korean, and the font must also hold a glyph for a sample syllable.
    const QString family = QFontInfo(font).family();
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::Korean) &&
           QFontMetrics(font).inFontUcs4(U'확');
}

class ScreenshotTest : public WindowFixture {
protected:
    void useTheme(bool darkTheme) {
        // The fixture's ui reads this flag whenever it is asked for colours, so it has to change
        // together with the application's look.
        dark = darkTheme;
        // What MyTheme applies to the application.
        const AppTheme &theme = darkTheme ? MyTheme::darkTheme() : MyTheme::lightTheme();
        QApplication::setPalette(theme.palette);
        QApplication::setFont(theme.font);
        qApp->setStyleSheet(theme.styleSheet);
        window->setAutoFillBackground(true);
        QApplication::processEvents();
    }
    // Palette, font and style sheet belong to the whole process and would carry over into later
    // tests if they were not put back.
    ~ScreenshotTest() override {
        QApplication::setPalette(QPalette());
        QApplication::setFont(QFont());
        qApp->setStyleSheet(QString());
    }
    static QString save(QWidget *widget, const QString &name) {
        QDir().mkpath(QStringLiteral("screenshots"));
        // The path is relative to the working directory; the name toast_dark gives
        // screenshots/toast_dark.png.
        const QString path = QStringLiteral("screenshots/%1.png").arg(name);
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
        return path;
    }
};

// Every shown text of the window is drawn in a font that has Korean.
void expectKoreanText(const QWidget *window) {
    // Guards against an empty pass: with no visible text both loops would skip everything and the
    // check would succeed without testing a font.
    int checked = 0;
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        // isVisibleTo asks whether the label would show if the window did, so parts hidden on
        // purpose are left out.
        if (label->text().isEmpty() || !label->isVisibleTo(window)) continue;
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_TRUE(isKoreanFont(label->font())) << QFontInfo(label->font()).family().toStdString();
        ++checked;
    }
    for (const QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->text().isEmpty() || !button->isVisibleTo(window)) continue;
        EXPECT_TRUE(isKoreanFont(button->font())) << QFontInfo(button->font()).family().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(ScreenshotTest, MessageBoxAndToastInBothThemes) {
    // Both passes share one window, so the dialog is dismissed before the toasts are shown, and
    // its posted result is delivered before the manager goes out of scope.
    for (const bool darkTheme : {false, true}) {
        SCOPED_TRACE(darkTheme ? "dark" : "light");
        const QString theme = darkTheme ? QStringLiteral("dark") : QStringLiteral("light");
        useTheme(darkTheme);
        showWindow();
        OverlayDialogManager manager(ui);
        msgBox(QUuid(), QStringLiteral("info"), QStringLiteral("Close"),
               QStringLiteral("Are you sure to close the connection?"), {}, manager);
        QApplication::processEvents();
        expectKoreanText(window.get());
        save(window.get(), QStringLiteral("msgbox_") + theme);
        manager.dismissAll();
        deliverPosted();

        QWidget *success = showToast(ui, QStringLiteral("연결 성공"));
        // Both toasts are centred on the same height, 540 of 600, and would cover each other. A
        // resize of the host would call place() and undo this move, so the size must stay as it is
        // until the picture is taken.
        success->move(success->x(), success->y() - 80);  // apart, for the picture
        showToast(ui, QStringLiteral("클립보드에 복사했습니다"), 2500);
        QApplication::processEvents();
        expectKoreanText(window.get());
        save(window.get(), QStringLiteral("toast_") + theme);
        // The fake clock moves only here, after both pictures, so no toast can run out before it
        // is drawn.
        timers.advance(kToastDefaultTimeoutMs);
        deliverPosted();
    }
}

}  // namespace
