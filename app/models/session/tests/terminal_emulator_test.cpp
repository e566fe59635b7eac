#include "app/models/session/terminal_emulator.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <variant>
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

// One step of a run of the peer's output and the view's sizes.
struct Resize {
    int columns;
    int rows;
};
using Step = std::variant<QString, Resize>;

void run(TerminalEmulator &e, const Step &step) {
    if (const auto *text = std::get_if<QString>(&step)) e.write(*text);
    else e.resize(std::get<Resize>(step).columns, std::get<Resize>(step).rows, 8, 16);
}

::testing::AssertionResult cursorInside(const TerminalEmulator &e) {
    const QPoint at = e.cursor();
    if (at.x() >= 0 && at.x() < e.columns() && at.y() >= 0 && at.y() < e.rows()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cursor at row " << at.y() << ", column " << at.x() << " of " << e.rows() << " x "
                                         << e.columns();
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

// libvterm writes outside its screen after these (the sanitizer pass sees each as a
// heap-buffer-overflow or a wild write, the plain one as an abort or a crash): the
// emulator keeps the margins, the cursor and a saved cursor inside whatever the size.
// The last three overflowed the stack: libvterm takes about four bytes of it for each
// byte of one write, and a repeat of a character with all its marks, or one large event
// of the peer, reached it as one write of megabytes.
TEST(TerminalEmulator, SurvivesOutputThatWouldLeaveTheScreen) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const QString markedRepeat = QStringLiteral("a") + QString(200, QChar(0x301)) + QStringLiteral("\x1b[9999b");
    const std::vector<Case> cases{
        {"a scroll region whose top lies past a smaller screen",
         {QStringLiteral("\x1b[10;24r\x1b[24;1H"), Resize{40, 5}, QStringLiteral("\n\n\nx\n")}},
        {"a region from row 4 on one row", {QStringLiteral("\x1b[4r"), Resize{40, 1}, QStringLiteral("\x1b" "D\x1b" "Dx\n")}},
        {"an index at the bottom of a shrunk region", {QStringLiteral("\x1b[3;20r\x1b[20;1H"), Resize{40, 2}, QStringLiteral("\x1b" "D\x1b" "M\x1b[L")}},
        {"left and right margins past a narrower screen",
         {QStringLiteral("\x1b[?69h\x1b[70;80s\x1b[?6h"), Resize{10, 5}, QStringLiteral("abc\x1b[L\x1b[M\x1b[@\x1b[P\n\n\n\n")}},
        {"the cursor pushed above a shrunk screen", {QStringLiteral("\x1b[19;68Hx\x1b[1;1H"), Resize{80, 5}, QStringLiteral("\x1b#6x")}},
        {"a cursor saved on a larger screen", {QStringLiteral("\x1b[21;71H\x1b" "7"), Resize{10, 5}, QStringLiteral("\x1b" "8\x1b#3x\x1b[4h한")}},
        {"a cursor saved before the alternate screen",
         {QStringLiteral("\x1b[20;70H\x1b[?1049h"), Resize{10, 2}, QStringLiteral("\x1b[?1049l\x1b#6\x1b[2@x")}},
        {"one column and wide characters", {Resize{1, 5}, QStringLiteral("한中😀\r\n한")}},
        {"a wide character on a double-width line of two columns", {Resize{1, 3}, QStringLiteral("\x1b#6한x한")}},
        {"a repeat with nothing printed yet (libvterm loops for ever)", {QStringLiteral("\x1b[5b")}},
        {"a repeat of a wide character at the last column", {QStringLiteral("한\x1b[80G\x1b[b\x1b[24;80H\x1b[5b")}},
        {"a repeat of a character with 200 combining marks", {markedRepeat}},
        {"a repeat of a character with 200 combining marks on 184 x 44", {Resize{184, 44}, markedRepeat}},
        {"one event of 4 MiB", {QString(4 << 20, QLatin1Char('x'))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e;
        for (const Step &step : c.steps) {
            run(e, step);
            ASSERT_TRUE(cursorInside(e));
        }
        e.write(QStringLiteral("\r\nafter"));
        EXPECT_TRUE(e.screenText().remove(QLatin1Char('\n')).contains(QStringLiteral("after"))) << e.screenText().toStdString();
        EXPECT_GE(e.columns(), TerminalEmulator::kMinColumns);
    }
    TerminalEmulator narrow(1, 3);
    EXPECT_EQ(narrow.columns(), TerminalEmulator::kMinColumns);
    narrow.write(QStringLiteral("한한"));
    EXPECT_EQ(narrow.lineText(1), QStringLiteral("한"));
}

// The same in a seeded run of scroll regions, margins, cursor moves, saves and restores,
// text with wide characters, line feeds and indexes, and sizes down to one row and column.
TEST(TerminalEmulator, SeededRunsOfOutputAndResizesStayInside) {
    const std::vector<QString> fixed{
        QStringLiteral("hello world "), QStringLiteral("한中😀e\u0301"), QStringLiteral("\n"), QStringLiteral("\r"),
        QStringLiteral("\x1b" "D"),   QStringLiteral("\x1b" "M"),       QStringLiteral("\x1b" "7"), QStringLiteral("\x1b" "8"),
        QStringLiteral("\x1b[?1049h"), QStringLiteral("\x1b[?1049l"),   QStringLiteral("\x1b[?1048l"), QStringLiteral("\x1b[?69h"),
        QStringLiteral("\x1b[?69l"),   QStringLiteral("\x1b[?6h"),      QStringLiteral("\x1b[?6l"), QStringLiteral("\x1b#6"),
        QStringLiteral("\x1b#3"),      QStringLiteral("\x1b#5"),        QStringLiteral("\x1b[4h"), QStringLiteral("\x1b[4l"),
        QStringLiteral("\x1b[K\x1b[1J"), QStringLiteral("\x1b[2J"),      QStringLiteral("\x1b]0;ti\x1b" "8"), QStringLiteral("\x1b[3"),
    };
    const std::vector<const char *> numbered{"\x1b[%1;%2r", "\x1b[%1;%2H", "\x1b[%1;%2s", "\x1b[%1L\x1b[%2M", "\x1b[%1S\x1b[%2T",
                                             "\x1b[%1@\x1b[%2P", "\x1b[%1X\x1b[%2Z", "\x1b[%2C\x1b[%1b"};
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
        std::mt19937 random(seed);
        const auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        TerminalEmulator e;
        for (int i = 0; i < 1500; ++i) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << i);
            const int pick = below(static_cast<int>(fixed.size() + numbered.size()) + 3);
            Step step;
            if (pick < static_cast<int>(fixed.size())) {
                step = fixed[static_cast<std::size_t>(pick)];
            } else if (pick < static_cast<int>(fixed.size() + numbered.size())) {
                const char *form = numbered[static_cast<std::size_t>(pick) - fixed.size()];
                step = QString::fromLatin1(form).arg(below(32)).arg(below(90));
            } else {
                step = Resize{1 + below(30), 1 + below(30)};
            }
            run(e, step);
            ASSERT_TRUE(cursorInside(e));
        }
        e.resize(20, 5, 8, 16);
        e.write(QStringLiteral("\x1b" "c\x1b[2Jend"));
        EXPECT_EQ(e.lineText(e.scrollbackSize()), QStringLiteral("end")) << "seed " << seed;
    }
}

// REP repeats the last printed character, as if sent again, also when the sequence comes
// in two writes; a CSI sequence that is no REP reaches libvterm as it is.
TEST(TerminalEmulator, RepeatsTheLastPrintedCharacter) {
    struct Case {
        std::vector<QString> writes;
        QString shown;
    };
    const std::vector<Case> cases{
        {{QStringLiteral("ab\x1b[3b")}, QStringLiteral("abbbb")},
        {{QStringLiteral("a\x1b[b")}, QStringLiteral("aa")},
        {{QStringLiteral("한\x1b[2b")}, QStringLiteral("한한한")},
        {{QStringLiteral("e\u0301\x1b[1b")}, QStringLiteral("e\u0301e\u0301")},
        {{QStringLiteral("x\x1b["), QStringLiteral("2b")}, QStringLiteral("xxx")},
        {{QStringLiteral("x\x1b[2;"), QStringLiteral("4b")}, QStringLiteral("xxx")},
        {{QStringLiteral("\x1b[4b")}, QString()},
        {{QStringLiteral("ab\x1b[2D\x1b[1C\x1b[31mc\x1b[0m")}, QStringLiteral("ac")},
        {{QStringLiteral("x\x1b[99999999999b")}, QString(8, QLatin1Char('x'))},
        // What libvterm reads past or forgets inside a sequence hides no REP from the
        // emulator (with nothing printed yet, libvterm would loop for ever on each).
        {{QStringLiteral("\x1b\u0095[b")}, QString()},
        {{QStringLiteral("x\x1b\u00e9[2b")}, QStringLiteral("xxx")},
        {{QStringLiteral("x\x1b\x7f[2b")}, QStringLiteral("xxx")},
        {{QStringLiteral("\x1b [b")}, QString()},
        {{QStringLiteral("x\x1b #"), QStringLiteral("[2b")}, QStringLiteral("xxx")},
        {{QStringLiteral("\x1b[\x7f" "b")}, QString()},
        {{QStringLiteral("x\x1b[2\x7f" "b")}, QStringLiteral("xxx")},
        {{QStringLiteral("\x1b[:b")}, QString()},
        {{QStringLiteral("x\x1b[2:5b")}, QStringLiteral("xxx")},
        {{QStringLiteral("x\x1b ]0;t\x07y")}, QStringLiteral("xy")},
    };
    for (const Case &c : cases) {
        TerminalEmulator e(8, 2);
        for (const QString &text : c.writes) e.write(text);
        EXPECT_EQ(e.lineText(0), c.shown) << c.writes.front().toStdString();
    }
}

// A repeat goes whole as far as the rest of the screen and one screen more: so many
// copies fill the screen wherever they scroll it, and more would only push further lines
// of the same character into the scroll-back, a screen of characters for every seven
// bytes of a run of repeats.
TEST(TerminalEmulator, RepeatsReachTheRestOfTheScreenAndOneScreenMore) {
    struct Case {
        const char *name;
        QString written;
        QString screen;
        int scrolled;
    };
    const auto repeats = [](int times) { return QStringLiteral("\x1b[9999b").repeated(times); };
    const QString full = QStringLiteral("xxxxxxxx\nxxxxxxxx");
    const std::vector<Case> cases{
        {"a repeat within the rest and one screen goes whole", QStringLiteral("x\x1b[20b"), QStringLiteral("xxxxxxxx\nxxxxx"), 1},
        {"from the top", QStringLiteral("x\x1b[99b"), full, 2},
        {"from the middle of the last row", QStringLiteral("\x1b[2;5Hx\x1b[99b"), full, 2},
        {"at the last column", QStringLiteral("\x1b[2;8Hx\x1b[99b"), QStringLiteral("xxxxxxxx\nx"), 3},
        {"ten in a row", QStringLiteral("x") + repeats(10), QStringLiteral("xxxxxxxx\nx"), 25},
        {"ten of a marked character", QStringLiteral("e\u0301") + repeats(10),
         QStringLiteral("e\u0301").repeated(9).insert(16, QLatin1Char('\n')), 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(8, 2, 100);
        e.write(c.written);
        EXPECT_EQ(e.screenText(), c.screen);
        EXPECT_EQ(e.scrollbackSize(), c.scrolled);
        EXPECT_TRUE(cursorInside(e));
    }

    // A shell's cursor is mostly on the last row: there, x and a repeat of 300 print 301.
    TerminalEmulator shell(184, 44);
    for (int i = 1; i <= 100; ++i) shell.write(QStringLiteral("%1\r\n").arg(i));
    shell.write(QStringLiteral("x\x1b[300b\r\n"));
    qsizetype printed = 0;
    for (int line = 0; line < shell.lineCount(); ++line) printed += shell.lineText(line).count(QLatin1Char('x'));
    EXPECT_EQ(printed, 301);
    EXPECT_EQ(shell.lineText(shell.scrollbackSize() + 41), QString(184, QLatin1Char('x')));
    EXPECT_EQ(shell.lineText(shell.scrollbackSize() + 42), QString(117, QLatin1Char('x')));
}

// libvterm keeps every combining mark that follows a character, for good, and reads
// all it keeps again at each one more: marks past the five a cell holds are left out of
// what it is given, whichever it folds (format characters and the Hangul medial vowels
// too, which are no marks today), in one write or many, and also after the cursor came
// back behind the character. A character that takes a cell of its own always goes.
TEST(TerminalEmulator, MarksPastTheFifthOnOneCharacterNeverReachLibvterm) {
    struct Case {
        const char *name;
        QString character;
        QString mark;
        QString between;  // written after the first five marks
        bool leftOut;
    };
    const std::vector<Case> cases{
        {"an acute accent", QStringLiteral("a"), QStringLiteral("\u0301"), {}, true},
        {"on a wide character", QStringLiteral("한"), QStringLiteral("\u0301"), {}, true},
        {"a zero-width space", QStringLiteral("a"), QStringLiteral("\u200b"), {}, true},
        {"a Hangul medial vowel", QStringLiteral("a"), QStringLiteral("\u1161"), {}, true},
        {"a variation selector past the first plane", QStringLiteral("a"), QString::fromUcs4(U"\U000E0100"), {}, true},
        {"after the cursor came back behind the character", QStringLiteral("a"), QStringLiteral("\u0301"),
         QStringLiteral("\x1b[1;2H"), true},
        {"a spacing mark takes a cell", QStringLiteral("a"), QStringLiteral("\u0903"), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(20, 3);
        e.write(c.character + c.mark.repeated(5) + c.between);
        const std::uint64_t kept = e.bytesToLibvterm();
        const auto markBytes = static_cast<std::uint64_t>(c.mark.toUtf8().size());
        e.write(c.mark.repeated(1000));
        for (int i = 0; i < 100; ++i) e.write(c.mark);
        EXPECT_EQ(e.bytesToLibvterm(), c.leftOut ? kept : kept + 1100 * markBytes);
        EXPECT_EQ(e.cell(0, 0).text, c.leftOut ? c.character + c.mark : c.character);
        e.write(QStringLiteral("b") + c.mark);
        EXPECT_EQ(e.bytesToLibvterm(), (c.leftOut ? kept : kept + 1100 * markBytes) + 1 + markBytes)
            << "the next character and its mark go";
    }
}

// The emulator takes as a character's marks, and repeats with it, just what libvterm
// folds into its cell: for every code point of the first two planes and the start of the
// fourteenth, a repeat after a and it shows as libvterm shows the two written again.
TEST(TerminalEmulator, RepeatsACharacterWithTheMarksLibvtermFoldsIntoItsCell) {
    TerminalEmulator e(10, 2);
    TerminalEmulator written(10, 2);
    const QString home = QStringLiteral("\x1b[H\x1b[2J");
    int mismatches = 0;
    for (char32_t point = 0xA0; point < 0xE1000; ++point) {
        if ((point >= 0xD800 && point <= 0xDFFF) || (point >= 0x20000 && point < 0xE0000)) continue;
        const QString one = QString::fromUcs4(&point, 1);
        e.write(home + QStringLiteral("a") + one + QStringLiteral("\x1b[b"));
        written.write(home + QStringLiteral("a") + one);
        const bool folded = written.cell(0, 0).text == QStringLiteral("a") + one;
        written.write(folded ? QStringLiteral("a") + one : one);
        if (e.lineText(0) != written.lineText(0) && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(point) << ": " << e.lineText(0).toStdString() << " where "
                          << written.lineText(0).toStdString();
    }
    EXPECT_EQ(mismatches, 0);
}

// After ESC SP G libvterm would send keys, answers and mouse reports with 8-bit
// controls, no UTF-8, which reach the peer as U+FFFD: they keep their 7-bit forms, also
// when the switch comes in two writes or with a DEL inside, and what follows it shows.
TEST(TerminalEmulator, AnEightBitSwitchLeavesKeysAnswersAndReportsInSevenBits) {
    struct Case {
        const char *name;
        std::vector<QString> switches;
    };
    const std::vector<Case> cases{
        {"ESC SP G", {QStringLiteral("\x1b G")}},
        {"in two writes", {QStringLiteral("\x1b"), QStringLiteral(" G")}},
        {"with a DEL inside, which libvterm reads past", {QStringLiteral("\x1b\x7f G")}},
        {"back to 7 bits and again", {QStringLiteral("\x1b G\x1b F\x1b G")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(20, 5);
        Recorded r;
        record(e, r);
        for (const QString &text : c.switches) e.write(text);
        e.write(QStringLiteral("shown"));
        EXPECT_EQ(e.lineText(0), QStringLiteral("shown"));
        e.keyPress(TerminalKey::up);
        e.keyPress(TerminalKey::f1);
        e.keyPress(TerminalKey::home, {.shift = true});
        e.write(QStringLiteral("\x1b[6n"));
        e.write(QStringLiteral("\x1b[c"));
        e.write(QStringLiteral("\x1b[?1000h\x1b[?1006h"));
        e.mouseMove(2, 4);
        e.mouseButton(1, true);
        EXPECT_EQ(r.output, (std::vector<QString>{QStringLiteral("\x1b[A"), QStringLiteral("\x1bOP"), QStringLiteral("\x1b[1;2H"),
                                                  QStringLiteral("\x1b[1;6R"), QStringLiteral("\x1b[?1;2c"),
                                                  QStringLiteral("\x1b[<0;5;3M")}));
    }
}

// The first mouse mode sends each coordinate as one byte 32 past it: past column or row
// 95 that byte is no text, which the core cannot carry, so no report goes. The SGR and
// UTF-8 modes write every place as text.
TEST(TerminalEmulator, MouseReportsGoOnlyAsText) {
    struct Case {
        const char *name;
        const char *mode;
        int row;
        int column;
        std::vector<QString> sent;
    };
    const std::vector<Case> cases{
        {"the first mode at column and row 95", "\x1b[?1000h", 94, 94, {QStringLiteral("\x1b[M \x7f\x7f")}},
        {"the first mode at column 96", "\x1b[?1000h", 3, 95, {}},
        {"the first mode at row 96", "\x1b[?1000h", 95, 3, {}},
        {"the first mode at column 200", "\x1b[?1000h", 3, 199, {}},
        {"SGR at column 200", "\x1b[?1000h\x1b[?1006h", 3, 199, {QStringLiteral("\x1b[<0;200;4M")}},
        {"UTF-8 at column 200", "\x1b[?1000h\x1b[?1005h", 3, 199, {QStringLiteral("\x1b[M \u00e8$")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(250, 120);
        Recorded r;
        record(e, r);
        e.write(QString::fromLatin1(c.mode));
        e.mouseMove(c.row, c.column);
        e.mouseButton(1, true);
        EXPECT_EQ(r.output, c.sent);
        r.output.clear();
        e.mouseMove(2, 4);
        e.mouseButton(1, false);
        EXPECT_EQ(r.output.size(), 1u) << "the next report goes";
    }
}

// A CSI sequence with more arguments than libvterm has room for (16) keeps its first 16:
// the rest, which libvterm would write over its own parser, are left out, wherever the
// sequence is cut between writes.
TEST(TerminalEmulator, ArgumentsPastLibvtermsRoomAreLeftOut) {
    const auto repeated = [](const char *piece, int times) {
        QString text;
        for (int i = 0; i < times; ++i) text += QLatin1String(piece);
        return text;
    };
    struct Case {
        const char *name;
        std::vector<QString> writes;
        QPoint cursor;
        bool bold;
    };
    const std::vector<Case> cases{
        {"twenty empty arguments", {QStringLiteral("\x1b[") + repeated(";", 19) + QStringLiteral("mx")}, {1, 0}, false},
        {"sixteen bold, the seventeenth not", {QStringLiteral("\x1b[") + repeated("1;", 16) + QStringLiteral("22mx")}, {1, 0}, true},
        {"sixteen, the last bold", {QStringLiteral("\x1b[") + repeated("0;", 15) + QStringLiteral("1mx")}, {1, 0}, true},
        {"forty arguments with values", {QStringLiteral("\x1b[") + repeated("22;", 40) + QStringLiteral("1mx")}, {1, 0}, false},
        {"sub-arguments", {QStringLiteral("\x1b[1;4") + repeated(":", 30) + QStringLiteral("mx")}, {1, 0}, true},
        {"a cursor move", {QStringLiteral("\x1b[3;7") + repeated(";9", 30) + QStringLiteral("Hx")}, {7, 2}, false},
        {"private modes, in two writes",
         {QStringLiteral("\x1b[?25") + repeated(";25", 10), repeated(";25", 10) + QStringLiteral("l\x1b[5;5Hx")},
         {5, 4},
         false},
        {"an intermediate", {QStringLiteral("\x1b[") + repeated("1;", 20) + QStringLiteral("2 qx")}, {1, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<TerminalEmulator>(20, 5);
        for (const QString &text : c.writes) e->write(text);
        EXPECT_EQ(e->cursor(), c.cursor);
        EXPECT_EQ(e->cell(c.cursor.y(), c.cursor.x() - 1).text, QStringLiteral("x"));
        EXPECT_EQ(e->cell(c.cursor.y(), c.cursor.x() - 1).bold, c.bold);
        e->write(QStringLiteral("\x1b[2;2Hafter"));
        EXPECT_EQ(e->lineText(1), QStringLiteral(" after"));
        e.reset();  // libvterm frees what its parser holds
    }
}

// A new size resets the margins (the shell's next line feed at the bottom scrolls the
// whole screen) and keeps the cursor where it was.
TEST(TerminalEmulator, ResizeResetsTheMarginsAndKeepsTheCursor) {
    TerminalEmulator e(20, 10);
    e.write(QStringLiteral("top\x1b[3;6r\x1b[8;4H"));
    EXPECT_EQ(e.cursor(), QPoint(3, 7));
    e.resize(25, 10, 8, 16);
    EXPECT_EQ(e.cursor(), QPoint(3, 7));
    e.write(QStringLiteral("\x1b[10;1H\n"));
    EXPECT_EQ(e.scrollbackSize(), 1) << "the line feed scrolled the whole screen";
    EXPECT_EQ(e.lineText(0), QStringLiteral("top"));
}

// What the shell, readline and vi read for these keys: the C0 bytes, and Enter and
// Backspace as without Shift, where libvterm would send CSI u sequences.
TEST(TerminalEmulator, ControlKeysSendTheirBytes) {
    struct Case {
        const char *name;
        std::variant<char32_t, TerminalKey> key;
        TerminalModifiers modifiers;
        QString sent;
    };
    const TerminalModifiers ctrl{.ctrl = true};
    const TerminalModifiers shift{.shift = true};
    const std::vector<Case> cases{
        {"Ctrl+I", U'i', ctrl, QStringLiteral("\t")},
        {"Ctrl+M", U'm', ctrl, QStringLiteral("\r")},
        {"Ctrl+J", U'j', ctrl, QStringLiteral("\n")},
        {"Ctrl+[", U'[', ctrl, QStringLiteral("\x1b")},
        {"Ctrl+@", U'@', {.shift = true, .ctrl = true}, QString(1, QChar())},
        {"Ctrl+Space", U' ', ctrl, QString(1, QChar())},
        {"Ctrl+C", U'c', ctrl, QStringLiteral("\x03")},
        {"Ctrl+]", U']', ctrl, QStringLiteral("\x1d")},
        {"Ctrl+?", U'?', {.shift = true, .ctrl = true}, QStringLiteral("\x7f")},
        {"Ctrl+_", U'_', ctrl, QStringLiteral("\x1f")},
        {"Ctrl+Alt+A", U'a', {.alt = true, .ctrl = true}, QStringLiteral("\x1b\x01")},
        {"Alt+x", U'x', {.alt = true}, QStringLiteral("\x1bx")},
        {"Shift+Enter", TerminalKey::enter, shift, QStringLiteral("\r")},
        {"Ctrl+Enter", TerminalKey::enter, ctrl, QStringLiteral("\r")},
        {"Shift+Backspace", TerminalKey::backspace, shift, QStringLiteral("\x7f")},
        {"Ctrl+Backspace", TerminalKey::backspace, ctrl, QStringLiteral("\x08")},
        {"Ctrl+Tab", TerminalKey::tab, ctrl, QStringLiteral("\t")},
        {"Shift+Tab", TerminalKey::tab, shift, QStringLiteral("\x1b[Z")},
        {"Shift+Escape", TerminalKey::escape, shift, QStringLiteral("\x1b")},
        {"Ctrl+Up", TerminalKey::up, ctrl, QStringLiteral("\x1b[1;5A")},
    };
    for (const Case &c : cases) {
        TerminalEmulator e;
        Recorded r;
        record(e, r);
        if (const auto *character = std::get_if<char32_t>(&c.key)) e.keyChar(*character, c.modifiers);
        else e.keyPress(std::get<TerminalKey>(c.key), c.modifiers);
        EXPECT_EQ(r.output, std::vector<QString>{c.sent}) << c.name;
    }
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
