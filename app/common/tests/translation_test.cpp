/*
 * Checks translate() by its results and the built-in table row by row. A text is looked up in the
 * table, then in the core library, and comes back as it was, apart from the product name, when
 * neither has an answer. FakeShellCore plays the core with a prepared hash of answers, so a result
 * shows which stage produced it. The table tests hold builtinTranslations() against a separate
 * list of keys, so a lost or renamed row is noticed.
 */
#include "app/common/tests/translation_keys.h"
#include "app/common/translation.h"
#include "app/common/translation_table.h"
#include "app/test_support/fake_shell_core.h"

#include <gtest/gtest.h>

namespace {

// The value in the first brace pair is cut out for the table search and put into the answer: "...
// try again in {5} minutes." is found under the key with "{}", and the 5 then replaces the "{}" of
// the Korean text.
TEST(Translate, TableThenCoreThenTheText) {
    struct Case {
        const char *why;
        QString text;
        QHash<QString, QString> core;  // what the core library answers
        QString result;
    };
    // "{3} sessions {x}" has no table row, so the core is asked with the whole text; its answer
    // "{} 개 {x}" takes the 3 at "{}" and keeps "{x}".
    const Case cases[] = {
        {"a table key", "Reconnect", {}, "다시 연결"},
        {"the brace value fills the slot", "upgrade_harbinet_server_pro_to_{1.1.10}_tip", {},
         "Velto Server Pro를 1.1.10 버전 이상으로 업그레이드하세요!"},
        {"a slot inside the sentence", "Too many wrong password attempts. Please try again in {5} minutes.", {},
         "비밀번호 오류 횟수를 초과하여 접속이 잠겼습니다. 5분 후에 다시 시도하세요."},
        {"only the first brace pair is a slot", "{3} sessions {x}", {{"{3} sessions {x}", "{} 개 {x}"}}, "3 개 {x}"},
        {"empty braces: the slot is removed", "{} sessions", {}, " 세션"},
        {"an empty table text asks the core", "Slogan_tip", {{"Slogan_tip", "슬로건"}}, "슬로건"},
        {"the core gets the text with its braces", "Wait {7} s", {{"Wait {7} s", "{}초 대기"}}, "7초 대기"},
        {"a core answer equal to the text is no translation", "Good morning", {{"Good morning", "Good morning"}},
         "Good morning"},
        {"an empty core answer is no translation", "Hello", {}, "Hello"},
        {"untranslated text keeps its braces", "Hello {there}", {}, "Hello {there}"},
        {"a brace pair across a line break is no slot", "a {b\nc} d", {{"a {b\nc} d", "번역"}}, "번역"},
        {"the product name in a core answer", "Harbinet Pro", {{"Harbinet Pro", "Harbinet 프로"}}, "Velto 프로"},
        {"the product name in untranslated text", "Harbinet", {}, "Velto"},
        {"a key differing by case is not found", "Export server config", {}, "Export server config"},
        {"two keys, one text", "About Harbinet", {}, "Velto 정보"},
        {"two keys, one text", "About Velto", {}, "Velto 정보"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A new core for each case keeps the answers of one case from serving the next.
        FakeShellCore core;
        core.translations = c.core;
        EXPECT_EQ(translate(c.text, core), c.result);
    }
}

// Each piece between the separators is looked up separately, so one message can mix answers from
// the core and from the table.
TEST(Translate, CompoundFailureMessagesTranslateEachPiece) {
    struct Case {
        const char *why;
        QString text;
        QString result;
    };
    const Case cases[] = {
        {"split at every separator", "Failed to open terminal: Connection timeout: Reconnect",
         "터미널 열기 실패: 연결 시간 초과: 다시 연결"},
        {"no separator: an ordinary text", "Failed to turn off", "끄지 못했습니다"},
        {"\"Failed\" alone does not split", "Failed: Reconnect", "Failed: Reconnect"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FakeShellCore core;
        // The core knows only these two texts, so "Reconnect" and "Failed to turn off" can come
        // out in Korean only through the table.
        core.translations = {{"Failed to open terminal", "터미널 열기 실패"}, {"Connection timeout", "연결 시간 초과"}};
        EXPECT_EQ(translate(c.text, core), c.result);
    }
}

// The call counter is the proof here: a table answer and a core answer could read the same.
TEST(Translate, TableHitsNeverReachTheCore) {
    FakeShellCore core;
    translate(QStringLiteral("OK"), core);
    EXPECT_EQ(core.translateCalls, 0);
    translate(QStringLiteral("setup_server_tip"), core);  // an empty text in the table
    EXPECT_EQ(core.translateCalls, 1);
}

TEST(Translate, FailedCoreCallGivesTheText) {
    // Replaces the fake's lookup with an error, which must neither reach the caller nor blank the
    // text.
    struct FailingCore : FakeShellCore {
        CoreResult<QString> translate(const QString &) override {
            return std::unexpected(CoreError{QStringLiteral("boom")});
        }
    } failing;
    EXPECT_EQ(translate(QStringLiteral("Hello"), failing), QStringLiteral("Hello"));
}

TEST(BuiltinTable, HoldsEveryKeyWithAText) {
    const auto &table = builtinTranslations();
    // Equal sizes together with the contains() check below mean both sides hold the same keys, as
    // long as the key list has no duplicates.
    EXPECT_EQ(table.size(), 807);
    EXPECT_EQ(builtinTableKeys().size(), 807);
    int slotKeys = 0;
    for (const QString &key : builtinTableKeys()) {
        SCOPED_TRACE(key.toStdString());
        // ASSERT leaves the whole test at the first missing key, so later keys are not checked in
        // that run.
        ASSERT_TRUE(table.contains(key));
        const QString text = table.value(key);
        // These two rows are present but empty, which sends translate() on to the core for them.
        const bool emptyByDesign = key == QLatin1String("Slogan_tip") || key == QLatin1String("setup_server_tip");
        EXPECT_EQ(text.isEmpty(), emptyByDesign);
        // A slot missing from the text would lose the value, and one too many would stay visible
        // as a bare "{}".
        EXPECT_EQ(key.count(QStringLiteral("{}")), text.count(QStringLiteral("{}")));
        EXPECT_FALSE(text.contains(QStringLiteral("Harbinet")));
        if (key.contains(QStringLiteral("{}"))) ++slotKeys;
    }
    // Counts keys, not slots. Adding or removing a key with "{}" means changing this number, and
    // the 807 above as well.
    EXPECT_EQ(slotKeys, 13);
}

TEST(BuiltinTable, TellingRowsHaveTheirTexts) {
    const QHash<QString, QString> rows = {
        {"OK", "확인"},
        {"Cancel", "취소"},
        {"Close", "닫기"},
        {"Reconnect", "다시 연결"},
        {"JumpLink", "점프 링크"},
        {"Retry", "재시도"},
        {"Password", "비밀번호"},
        {"Enter your password", "비밀번호 입력"},
        {"Waiting", "대기 중"},
        {"Connecting...", "연결 중..."},
        {"Connection Error", "연결 오류"},
        {"Are you sure to close the connection?", "연결을 종료하시겠습니까?"},
        {"Successful", "성공"},
        {"Security Alert", "보안 경고"},
        {"network_error_tip", "네트워크 연결을 확인한 다음 재시도를 클릭하세요."},
        {"powered_by_me", "Velto 제공"},
        {"connecting_status", "Velto 네트워크에 연결 중..."},
        {"About Harbinet", "Velto 정보"},
        {"About Velto", "Velto 정보"},
        {"Address book", "세션 주소록"},
        {"{} sessions", "{} 세션"},
        {"Too many wrong password attempts. Please try again in {} minutes.",
         "비밀번호 오류 횟수를 초과하여 접속이 잠겼습니다. {}분 후에 다시 시도하세요."},
        {"upgrade_harbinet_server_pro_to_{}_tip", "Velto Server Pro를 {} 버전 이상으로 업그레이드하세요!"},
        {"Slogan_tip", ""},
        {"setup_server_tip", ""},
    };
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // value() gives an empty string for a missing key, which would pass for the rows whose
        // text is empty, so presence is checked first.
        ASSERT_TRUE(builtinTranslations().contains(it.key()));
        EXPECT_EQ(builtinTranslations().value(it.key()), it.value());
    }
}

}  // namespace
