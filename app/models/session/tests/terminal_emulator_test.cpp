#include "app/models/session/terminal_emulator.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct Recorded {
    std::vector<QString> output;
    int changes = 0;
};

void record(TerminalEmulator &e, Recorded &r) {
    e.onOutput = [&r](const QString &text) { r.output.push_back(text); };
    e.onChanged = [&r] { ++r.changes; };
}

TEST(TerminalEmulator, StartsAt80By24AndKeepsLinesPushedOffTheTop) {
    TerminalEmulator e;
    EXPECT_EQ(e.columns(), 80);
    EXPECT_EQ(e.rows(), 24);
    for (int i = 0; i < 30; ++i) e.write(QStringLiteral("line %1\r\n").arg(i));
    EXPECT_EQ(e.scrollbackSize(), 7);  // 30 lines and the empty one the cursor stands on
    EXPECT_EQ(e.lineText(0), QStringLiteral("line 0"));
    EXPECT_EQ(e.lineText(6), QStringLiteral("line 6"));
    EXPECT_EQ(e.lineText(7), QStringLiteral("line 7"));  // the screen's first row
    EXPECT_EQ(e.cursor(), QPoint(0, 23));
}

TEST(TerminalEmulator, ScrollbackHoldsAtMostItsLimitAndTheSelectionMovesWithIt) {
    TerminalEmulator e(10, 2, 3);
    for (int i = 0; i < 4; ++i) e.write(QStringLiteral("l%1\r\n").arg(i));
    EXPECT_EQ(e.scrollbackSize(), 3);
    EXPECT_EQ(e.lineText(0), QStringLiteral("l0"));
    e.select({1, 0}, {1, 1});
    EXPECT_EQ(e.selectedText(), QStringLiteral("l1"));
    e.write(QStringLiteral("l4\r\n"));
    EXPECT_EQ(e.lineText(0), QStringLiteral("l1"));
    EXPECT_EQ(e.selectedText(), QStringLiteral("l1")) << "the selected text stays selected";
    e.write(QStringLiteral("l5\r\nl6\r\n"));
    EXPECT_FALSE(e.hasSelection()) << "its lines were dropped";
}

TEST(TerminalEmulator, SelectionAcrossLinesInEitherOrder) {
    TerminalEmulator e(20, 5);
    e.write(QStringLiteral("first line\r\nsecond\r\nthird"));
    e.select({2, 2}, {0, 6});
    EXPECT_EQ(e.selectedText(), QStringLiteral("line\nsecond\nthi"));
    EXPECT_TRUE(e.isSelected(1, 19));
    EXPECT_FALSE(e.isSelected(0, 5));
    e.clearSelection();
    EXPECT_EQ(e.selectedText(), QString());
}

TEST(TerminalEmulator, WideCharactersTakeTwoCells) {
    TerminalEmulator e(10, 2);
    e.write(QStringLiteral("a한b"));
    EXPECT_EQ(e.cell(0, 1).width, 2);
    EXPECT_EQ(e.cell(0, 2).width, 0);
    EXPECT_EQ(e.lineText(0), QStringLiteral("a한b"));
    e.select({0, 0}, {0, 3});
    EXPECT_EQ(e.selectedText(), QStringLiteral("a한b"));
}

TEST(TerminalEmulator, KeysAndPastesAreEncodedForThePeer) {
    TerminalEmulator e;
    Recorded r;
    record(e, r);
    e.typeText(QStringLiteral("ls\r"));
    e.keyPress(TerminalKey::up);
    e.keyChar(U'c', {.ctrl = true});
    e.paste(QStringLiteral("x y"));
    e.write(QStringLiteral("\x1b[?2004h"));  // the shell asks for bracketed pastes
    e.paste(QStringLiteral("z"));
    EXPECT_EQ(r.output, (std::vector<QString>{QStringLiteral("ls\r"), QStringLiteral("\x1b[A"), QStringLiteral("\x03"),
                                              QStringLiteral("x y"), QStringLiteral("\x1b[200~z\x1b[201~")}));
}

TEST(TerminalEmulator, AnswersDeviceQueriesButNeverTheTitleOrTheClipboard) {
    TerminalEmulator e;
    Recorded r;
    record(e, r);
    e.write(QStringLiteral("\x1b[6n"));  // where is the cursor?
    ASSERT_EQ(r.output.size(), 1u);
    EXPECT_EQ(r.output[0], QStringLiteral("\x1b[1;1R"));
    r.output.clear();
    e.write(QStringLiteral("\x1b]2;a title\x07\x1b]52;c;aGk=\x07\x1b]52;c;?\x07\x1b[21t"));
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(e.screenText().trimmed(), QString());
}

TEST(TerminalEmulator, MouseReportsOnlyWhenThePeerAsks) {
    TerminalEmulator e;
    Recorded r;
    record(e, r);
    e.mouseButton(1, true);
    EXPECT_FALSE(e.reportsMouse());
    EXPECT_TRUE(r.output.empty());
    e.write(QStringLiteral("\x1b[?1000h\x1b[?1006h"));
    EXPECT_TRUE(e.reportsMouse());
    e.mouseMove(2, 4);
    e.mouseButton(1, true);
    e.mouseButton(1, false);
    EXPECT_EQ(r.output, (std::vector<QString>{QStringLiteral("\x1b[<0;5;3M"), QStringLiteral("\x1b[<0;5;3m")}));
}

TEST(TerminalEmulator, ResizeReportsTheViewsFiguresAndKeepsText) {
    TerminalEmulator e(20, 3);
    std::vector<std::vector<int>> reported;
    e.onResize = [&](int c, int r, int w, int h) { reported.push_back({c, r, w, h}); };
    e.write(QStringLiteral("a\r\nb\r\nc\r\nd"));
    EXPECT_EQ(e.scrollbackSize(), 1);
    e.resize(30, 5, 8, 17);
    e.resize(0, 5, 8, 17);
    EXPECT_EQ(reported, (std::vector<std::vector<int>>{{30, 5, 8, 17}, {0, 5, 8, 17}}));
    EXPECT_EQ(e.columns(), 30);
    EXPECT_EQ(e.rows(), 5);
    EXPECT_EQ(e.scrollbackSize(), 0) << "a taller screen takes the kept line back";
    EXPECT_EQ(e.screenText(), QStringLiteral("a\nb\nc\nd\n"));
    e.resize(5000, 5000, 1, 1);
    EXPECT_EQ(e.columns(), TerminalEmulator::kMaxColumns);
    EXPECT_EQ(e.rows(), TerminalEmulator::kMaxRows);
}

TEST(TerminalEmulator, ColoursComeFromThePalette) {
    TerminalEmulator e(10, 2);
    std::array<QRgb, 16> palette{};
    for (int i = 0; i < 16; ++i) palette[static_cast<std::size_t>(i)] = qRgb(i, i, i);
    palette[1] = qRgb(0xCD, 0x31, 0x31);
    e.setColours(qRgb(0xCC, 0xCC, 0xCC), qRgb(0x1E, 0x1E, 0x1E), palette);
    e.write(QStringLiteral("\x1b[31;1mR\x1b[0mn"));
    EXPECT_EQ(e.cell(0, 0).foreground, qRgb(0xCD, 0x31, 0x31));
    EXPECT_TRUE(e.cell(0, 0).bold);
    EXPECT_EQ(e.cell(0, 1).foreground, qRgb(0xCC, 0xCC, 0xCC));
    EXPECT_TRUE(e.cell(0, 1).defaultBackground);
}

}  // namespace
