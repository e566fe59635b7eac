#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/utils/id_formatter.h"
#include "app/common/formatter/id_text_editing_controller.h"

namespace {

TEST(IdFormatter, FormatID) {
    struct Case {
        const char *in;
        const char *shown;
    } cases[] = {
        {"123456789", "123 456 789"},
        {"1234567890", "1 234 567 890"},
        {"12345678", "12 345 678"},
        {"1234", "1 234"},
        {"123", "123"},
        {"12", "12"},
        {"", ""},
        {" 12 3", "123"},
        {"1 23456 789", "123 456 789"},
        {"123 456 789", "123 456 789"},  // already shown: the same again
        {"123456789/r", "123 456 789/r"},
        {"123456789\\r", "123 456 789\\r"},
        {"1 2 3 4/r", "1 234/r"},
        {"/r", "/r"},
        {"ab c/r", "ab c/r"},
        {"abc-12 3.4", "abc-12 3.4"},
        {"9223372036854775807", "9 223 372 036 854 775 807"},
        {"9223372036854775808", "9223372036854775808"},  // does not fit 64 bits
        {"-1234", "-1 234"},
        {"+123", "+ 123"},  // the sign counts as a digit of the first group
        {"-", "-"},
        {"12\t34", "12\t34"},
    };
    for (const Case &c : cases) EXPECT_EQ(formatID(QString::fromUtf8(c.in)), QString::fromUtf8(c.shown)) << c.in;
}

TEST(IdFormatter, TrimID) {
    EXPECT_EQ(trimID("123 456 789/r"), "123456789/r");
    EXPECT_EQ(trimID("1 234 567 890"), "1234567890");
    EXPECT_EQ(trimID("12\t3 4"), "12\t34") << "only the blank goes";
}

TEST(IdFormatter, InputKeepsTheCaretsDistanceFromTheEnd) {
    const IDTextInputFormatter f;
    struct Case {
        TextEditingValue before, typed, expected;
    } cases[] = {
        // Typing a fourth digit at the end.
        {{"123", 3, 3}, {"1234", 4, 4, 0, 4}, {"1 234", 5, 5, 0, 4}},
        // A digit typed in the middle: two characters stood after the caret.
        {{"1 234", 2, 2}, {"1 5234", 3, 3}, {"15 234", 3, 3}},
        // Deleting everything.
        {{"1 234", 5, 5}, {"", 0, 0, 2, 3}, {"", 0, 0, 2, 3}},
        // No change of text: the value as it came.
        {{"1 234", 1, 1}, {"1 234", 3, 3}, {"1 234", 3, 3}},
        // Not an ID: left as typed.
        {{"ab", 2, 2}, {"abc", 3, 3}, {"abc", 3, 3}},
    };
    for (const Case &c : cases) {
        const TextEditingValue got = f.formatEditUpdate(c.before, c.typed);
        EXPECT_EQ(got.text, c.expected.text) << c.typed.text.toStdString();
        EXPECT_EQ(got.selectionBase, c.expected.selectionBase) << c.typed.text.toStdString();
        EXPECT_EQ(got.selectionExtent, c.expected.selectionExtent) << c.typed.text.toStdString();
        EXPECT_EQ(got.composingStart, c.expected.composingStart);
        EXPECT_EQ(got.composingEnd, c.expected.composingEnd);
    }
}

}  // namespace

namespace {

// Typed into a real field, as the remote-ID field will be.
TEST(IdFormatter, EditFieldGroupsWhileTypingAndReadsTheIdBack) {
    QLineEdit edit;
    IDTextEditingController controller(&edit);
    QTest::keyClicks(&edit, "1234567890");
    EXPECT_EQ(edit.text(), "1 234 567 890");
    EXPECT_EQ(edit.cursorPosition(), edit.text().size());
    EXPECT_EQ(controller.id(), "1234567890");
    edit.setCursorPosition(1);
    QTest::keyClicks(&edit, "9");
    EXPECT_EQ(edit.text(), "19 234 567 890");
    EXPECT_EQ(edit.cursorPosition(), 2) << "the caret keeps its distance from the end";
    controller.setId("123456789/r");
    EXPECT_EQ(edit.text(), "123 456 789/r");
    EXPECT_EQ(controller.id(), "123456789/r");
    edit.clear();
    QTest::keyClicks(&edit, "ab 1");
    EXPECT_EQ(edit.text(), "ab 1") << "not an ID: as typed";
}

}  // namespace
