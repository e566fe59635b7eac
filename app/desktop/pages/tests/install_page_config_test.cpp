// The enterprise configuration's checks: endpoints, values and the company's file.
#include "app/desktop/pages/install_page_config.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// 32 bytes in URL-safe Base64 without padding (43 characters), with a "-" and a "_".
const QString kKey = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE");

// A row sets either a result or a message: with a result the call must succeed with that text,
// otherwise it must fail with the message.
TEST(EnterpriseInstallConfig, NormalizesEndpoints) {
    struct Case {
        const char *text;
        int port;
        const char *result;  // null: fails
        const char *message;  // the failure's Korean text, after "ID 서버: " or "릴레이 서버: "
    };
    const Case cases[] = {
        {"host", 21116, "host:21116", nullptr},
        {"host", 21117, "host:21117", nullptr},
        {"  host:080 ", 21116, "host:80", nullptr},  // leading zeros read as a number
        {"[::1]", 21116, "[::1]:21116", nullptr},
        {"[::1]:9", 21116, "[::1]:9", nullptr},
        {":80", 21116, ":80:21116", nullptr},  // a leading ":" is part of the host
        {"host:65535", 21116, "host:65535", nullptr},
        {"::1", 21116, nullptr, "IPv6 주소는 대괄호([])로 감싸야 합니다."},
        {"[]", 21116, nullptr, "IPv6 주소가 올바르지 않습니다."},
        {"[::1", 21116, nullptr, "IPv6 주소가 올바르지 않습니다."},
        {"[::1]x", 21116, nullptr, "host:port 형식으로 입력해 주세요."},
        {"tcp://host", 21116, nullptr, "host:port 형식으로 입력해 주세요."},
        {"ho st", 21116, nullptr, "host:port 형식으로 입력해 주세요."},
        {"host:0", 21116, nullptr, "호스트 또는 포트가 올바르지 않습니다."},
        {"host:65536", 21116, nullptr, "호스트 또는 포트가 올바르지 않습니다."},
        {"host:", 21116, nullptr, "호스트 또는 포트가 올바르지 않습니다."},
        {"host:abc", 21116, nullptr, "호스트 또는 포트가 올바르지 않습니다."},
        {"host:99999999999", 21116, nullptr, "호스트 또는 포트가 올바르지 않습니다."},  // no overflow into range
    };
    // The port beside the text is a default, appended when the text names none, as host becomes
    // host:21117; a port in the text wins, as in [::1]:9. The range is pinned at both ends, with 0
    // and 65536 refused and 65535 accepted. A bare ::1 is refused because its colons could not be
    // told from a port's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = EnterpriseInstallConfig::_normalizeEndpoint(QString::fromUtf8(c.text), c.port, QStringLiteral("ID Server"));
        // The outcome holds either the endpoint or the error, so this check must come before one
        // of them is read below. A mismatch ends the whole test and prints whichever it holds.
        ASSERT_EQ(got.has_value(), c.result != nullptr) << (got ? *got : got.error()).toStdString();
        if (c.result) EXPECT_EQ(*got, QString::fromUtf8(c.result));
        else EXPECT_EQ(got.error(), QStringLiteral("ID 서버: ") + QString::fromUtf8(c.message));
    }
    // Spaces alone are trimmed to nothing and get a message of their own, without the prefix used
    // above. The English name passed in picks the Korean one.
    const auto empty = EnterpriseInstallConfig::_normalizeEndpoint(QStringLiteral("  "), 21117, QStringLiteral("Relay Server"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), QStringLiteral("릴레이 서버 주소를 입력해 주세요."));
}

TEST(EnterpriseInstallConfig, ChecksValuesInOrder) {
    struct Case {
        const char *api, *company, *id, *relay;
        QString key;
        const char *message;  // null: passes
    };
    const Case cases[] = {
        {"", "  Acme  ", "id", "relay", kKey, nullptr},
        {"HTTPS://api.acme.test/v1", "Acme", "id", "relay", kKey, nullptr},  // any letter case
        {"", " ", "::1", "relay", kKey, "기업명을 입력해 주세요."},  // the company comes first
        {"", "Acme", "id", "relay", QStringLiteral(" "), "서버 공개키를 입력해 주세요."},
        {"", "Acme", "id", "relay", QStringLiteral("not*base64"), "서버 공개키가 올바른 Base64 형식이 아닙니다."},
        {"", "Acme", "id", "relay", QStringLiteral("AAAA"), "서버 공개키는 32바이트여야 합니다."},
        {"ftp://api.acme.test", "Acme", "id", "relay", kKey, "API 서버는 올바른 HTTP 또는 HTTPS 주소여야 합니다."},
        {"https://", "Acme", "id", "relay", kKey, "API 서버는 올바른 HTTP 또는 HTTPS 주소여야 합니다."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.company) + "/" + c.api + "/" + c.key.toStdString());
        const auto got = EnterpriseInstallConfig::fromValues(QString::fromUtf8(c.api), QString::fromUtf8(c.company),
                                                             QString::fromUtf8(c.id), QString::fromUtf8(c.relay), c.key);
        ASSERT_EQ(got.has_value(), c.message == nullptr) << (got ? QString() : got.error()).toStdString();
        if (c.message) EXPECT_EQ(got.error(), QString::fromUtf8(c.message));
    }
    // A passing set is read back for its stored values: the name loses its spaces, and the two
    // endpoints get different default ports.
    const auto config = EnterpriseInstallConfig::fromValues({}, QStringLiteral(" Acme "), QStringLiteral("id"), QStringLiteral("relay"), kKey);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->companyName(), QStringLiteral("Acme"));
    EXPECT_EQ(config->idServer(), QStringLiteral("id:21116"));
    EXPECT_EQ(config->relayServer(), QStringLiteral("relay:21117"));
    EXPECT_EQ(config->serverKey(), kKey);  // stored as entered, not re-encoded
}

TEST(EnterpriseInstallConfig, ReadsTheCompanysFile) {
    const std::string key = kKey.toStdString();
    struct Case {
        const char *what;
        std::string text;
        const char *company;  // null: fails with `message`
        const char *id;
        const char *relay;
        const char *api;
        const char *message;
    };
    // In nlohmann::json, braces become an object when all their elements are pairs that start with
    // a string, which is why a one-field object such as an endpoint's host needs double braces.
    const Case cases[] = {
        {"nested", json{{"schemaVersion", 1}, {"customer", {{"name", "Acme"}}},
                        {"servers", {{"idServer", "id"}, {"relayServer", "relay:9"}, {"serverKey", key}, {"apiServer", "https://api.acme.test"}}}}.dump(),
         "Acme", "id:21116", "relay:9", "https://api.acme.test", nullptr},
        {"top level, no version", json{{"customerName", "Acme"}, {"idServer", "id"}, {"relayServer", "relay"}, {"key", key}}.dump(),
         "Acme", "id:21116", "relay:21117", "", nullptr},
        {"endpoint objects", json{{"customerName", "Acme"}, {"servers", {{"idServer", {{"host", " id "}}}, {"relayServer", {{"host", "relay"}, {"port", 7}}}, {"key", key}}}}.dump(),
         "Acme", "id:21116", "relay:7", "", nullptr},
        {"null counts as absent", json{{"customer", {{"name", nullptr}}}, {"customerName", "Acme"}, {"servers", "no object"}, {"idServer", "id"},
                                       {"relayServer", "relay"}, {"serverKey", nullptr}, {"key", key}}.dump(),
         "Acme", "id:21116", "relay:21117", "", nullptr},
        {"schema 2", json{{"schemaVersion", 2}}.dump(), nullptr, nullptr, nullptr, nullptr, "Only schemaVersion 1 is supported."},
        {"no company", json{{"idServer", "id"}, {"relayServer", "relay"}, {"key", key}}.dump(), nullptr, nullptr, nullptr, nullptr,
         "필수 입력 항목이 누락되었습니다."},
        {"no key", json{{"customerName", "Acme"}, {"idServer", "id"}, {"relayServer", "relay"}}.dump(), nullptr, nullptr, nullptr, nullptr,
         "필수 입력 항목이 누락되었습니다."},
        {"no ID server", json{{"customerName", "Acme"}, {"relayServer", "relay"}, {"key", key}}.dump(), nullptr, nullptr, nullptr, nullptr,
         "ID 서버 주소를 입력해 주세요."},
        {"root array", "[1]", nullptr, nullptr, nullptr, nullptr, "The JSON root must be an object."},
    };
    // The company may stand in customer.name or customerName, the key in serverKey or key, and the
    // endpoints inside servers or at the top level; a null, or a servers value that is no object,
    // falls through to the other place. The schema 2 row has no company either, yet the version is
    // what gets reported. A missing ID server gets the endpoint check's message, not the general
    // one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = enterpriseConfigFromFile(QByteArray::fromStdString(c.text));
        ASSERT_EQ(got.has_value(), c.company != nullptr) << (got ? QString() : got.error()).toStdString();
        // Failing rows leave the other expected texts null as well, so they stop after the
        // message.
        if (!c.company) {
            EXPECT_EQ(got.error(), QString::fromUtf8(c.message));
            continue;
        }
        EXPECT_EQ(got->companyName(), QString::fromUtf8(c.company));
        EXPECT_EQ(got->idServer(), QString::fromUtf8(c.id));
        EXPECT_EQ(got->relayServer(), QString::fromUtf8(c.relay));
        EXPECT_EQ(got->apiServer(), QString::fromUtf8(c.api));
    }
    // Not JSON, not UTF-8: the reader's and the decoder's own words.
    const auto broken = enterpriseConfigFromFile("{\"customerName\": ");
    ASSERT_FALSE(broken);
    // Matched in part, since the parser puts the position and other details into the same text.
    EXPECT_TRUE(broken.error().contains(QStringLiteral("parse error"))) << broken.error().toStdString();
    // 0xE9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, but the closing quote follows
    // where a continuation byte must stand, so decoding fails.
    const auto latin = enterpriseConfigFromFile("{\"customerName\": \"\xE9\"}");
    ASSERT_FALSE(latin);
    EXPECT_TRUE(latin.error().contains(QStringLiteral("UTF-8")));
}

}  // namespace
