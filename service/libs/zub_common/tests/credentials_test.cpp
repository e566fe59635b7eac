/*
 * Takes passwords through the credential code: make_credential builds the stored text,
 * parse_credential turns it into a record, and verify_credential checks an offered password
 * against it. The first tests feed the made text to the other two, so all three have to agree on
 * the format. The parse tests build records by hand and compare exact error messages, which makes
 * the wording part of what is tested. The last test covers stored values without the credential
 * prefix, which are compared as plain text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/libs/zub_common/src/credentials.h"
#include "service/libs/zub_common/src/password_security.h"

namespace zub_common {
namespace {

// Serves as a well-formed entry for the parser; no test offers a password against it, so the parse
// cases need no real hashing.
const std::string kHash = std::string(kArgon2idPrefix) + "c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";

// Adds the prefix without looking at the JSON, so that broken text such as "{" gets past the
// prefix check and fails in the record itself.
std::string record_text(std::string_view json) { return std::string(kCredentialPrefix) + std::string(json); }

TEST(Credential, MadeFromAPasswordVerifiesItAndNoOther) {
    const auto made = make_credential("correct horse", std::nullopt, "abc234");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made->starts_with(kCredentialPrefix));
    const auto record = parse_credential(*made);
    ASSERT_TRUE(record) << record.error().message;
    // This has to stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(record->argon2id.size(), 1u);
    // Pins the cost settings. parse_credential refuses others, as the t=3 case below shows, so
    // changing them would shut out records already stored.
    EXPECT_TRUE(record->argon2id[0].starts_with("$argon2id$v=19$m=65536,t=2,p=1$"));
    EXPECT_EQ(record->salt, "abc234");
    EXPECT_TRUE(verify_credential(*made, "correct horse"));
    EXPECT_FALSE(verify_credential(*made, "correct horsE"));
    EXPECT_FALSE(verify_credential(*made, ""));
}

TEST(Credential, KeepsOneHashAndDigestPerDistinctPassword) {
    struct Case { std::optional<std::string_view> second; std::size_t hashes; };
    // The first password is "same" in each case: giving it again adds nothing, "other" adds a
    // second hash, and no second password leaves one.
    for (const Case &c : {Case{"same", 1}, Case{"other", 2}, Case{std::nullopt, 1}}) {
        SCOPED_TRACE(c.hashes);
        const auto made = make_credential("same", c.second, "s");
        ASSERT_TRUE(made);
        const auto record = parse_credential(*made);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->argon2id.size(), c.hashes);
        // The digests are joined into one base64 text behind the prefix, 32 bytes per distinct
        // password: 32 for "same" twice, 64 for "same" and "other".
        const auto digests = base64_decode(std::string_view(record->legacy).substr(kLegacyDigestPrefix.size()));
        ASSERT_TRUE(digests);
        EXPECT_EQ(digests->size(), 32 * c.hashes);
        if (c.second) {
            EXPECT_TRUE(verify_credential(*made, *c.second));
        }
    }
}

TEST(Credential, RefusesBadInputToMake) {
    EXPECT_EQ(make_credential("pw", std::nullopt, "").error().message, "invalid credential input");
    EXPECT_EQ(make_credential("", std::nullopt, "s").error().message, "invalid credential input");
    EXPECT_EQ(make_credential(std::string(4097, 'a'), std::nullopt, "s").error().message, "invalid credential input");
    // The same 4097 bytes give a different message as the second password than as the first.
    EXPECT_EQ(make_credential("pw", std::string(4097, 'a'), "s").error().message, "credential input too long");
}

TEST(ParseCredential, NamesWhatIsWrong) {
    const std::string good = R"({"version":1,"salt":"s","argon2id":[")" + kHash + R"("],"legacy":"file-permissions:AA=="})";
    std::string three = good;
    // find returns the position of the bracket, so adding 1 lands on the opening quote; replacing
    // zero characters there inserts two more hashes before the existing one.
    three.replace(three.find("[\"") + 1, 0, "\"" + kHash + "\",\"" + kHash + "\",");
    struct Case { std::string why, text, error; };
    // The message tells which stage refused: a wrong prefix, then JSON without exactly the four
    // members once each, then members with values that are not supported.
    const Case cases[] = {
        {"another version of the family", "velto-credential-v2:{}", "unknown credential format"},
        {"no prefix", "plain", "unknown credential format"},
        {"not JSON", record_text("{"), "invalid credential record"},
        {"an extra member", record_text(R"({"version":1,"salt":"s","argon2id":[")" + kHash + R"("],"legacy":"x","more":1})"),
         "invalid credential record"},
        {"salt twice", record_text(R"({"version":1,"salt":"s","salt":"t","argon2id":[")" + kHash + R"("],"legacy":"x"})"),
         "invalid credential record"},
        {"a member missing", record_text(R"({"version":1,"salt":"s","legacy":"x"})"), "invalid credential record"},
        {"trailing text", record_text(good + "x"), "invalid credential record"},
        {"version 2", record_text(R"({"version":2,"salt":"s","argon2id":[")" + kHash + R"("],"legacy":"x"})"),
         "unsupported credential record"},
        {"empty salt", record_text(R"({"version":1,"salt":"","argon2id":[")" + kHash + R"("],"legacy":"x"})"),
         "unsupported credential record"},
        {"empty legacy", record_text(R"({"version":1,"salt":"s","argon2id":[")" + kHash + R"("],"legacy":""})"),
         "unsupported credential record"},
        {"no hash", record_text(R"({"version":1,"salt":"s","argon2id":[],"legacy":"x"})"), "unsupported credential record"},
        {"three hashes", record_text(three), "unsupported credential record"},
        {"other parameters", record_text(R"({"version":1,"salt":"s","argon2id":["$argon2id$v=19$m=65536,t=3,p=1$x"],"legacy":"x"})"),
         "unsupported credential record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto parsed = parse_credential(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
    }
    // Shows that the shared text is accepted by itself, so the refusals built from it come from
    // what was added.
    EXPECT_TRUE(parse_credential(record_text(good)));
    // Members go by position here: version, salt, hashes, legacy.
    EXPECT_TRUE(parse_credential(record_text(R"([1,"s",[")" + kHash + R"("],"x"])")));  // the list form
}

TEST(ParseCredential, AcceptsUpTo32768Bytes) {
    std::string text = record_text(R"({"version":1,"salt":"s","argon2id":[")" + kHash + R"("],"legacy":"x"})");
    text.resize(kMaxCredentialText, ' ');  // trailing blanks are allowed
    EXPECT_TRUE(parse_credential(text));
    // Blanks were just accepted, so the one extra character can fail on length alone. The limit
    // counts the prefix and the blanks too.
    text += ' ';
    EXPECT_EQ(parse_credential(text).error().message, "credential record too large");
}

TEST(VerifyCredential, ComparesOlderValuesByteForByte) {
    struct Case { std::string stored, offered; bool matches; };
    // The offers one character longer and one shorter catch a comparison that stops at the end of
    // either text.
    const Case cases[] = {
        {"secret", "secret", true},
        {"secret", "secret!", false},
        {"secret", "secre", false},
        {std::string(4097, 'a'), std::string(4097, 'a'), false},  // too long to be offered at all
        {"", "", false},
        {"velto-credential-v2:secret", "velto-credential-v2:secret", false},  // the family is never plain text
    };
    for (const Case &c : cases) {
        // Cut to 30 characters so that the 4097-character case does not flood the failure output.
        SCOPED_TRACE(c.stored.substr(0, 30));
        EXPECT_EQ(verify_credential(c.stored, c.offered), c.matches);
    }
}

}  // namespace
}  // namespace zub_common
