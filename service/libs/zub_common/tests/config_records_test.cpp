/*
 * Checks how the configuration records turn into TOML and JSON and back, purely in memory. Reading
 * TOML is lenient about values and strict about structure: a field of the wrong type falls back to
 * its default, while a broken shape fails the whole read. A successful TOML read returns the
 * record together with the names of skipped option entries, which tells a caller what a later save
 * would lose. The last test covers the rewriting of server addresses in option values.
 */
#include <gtest/gtest.h>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/velto_endpoints.h"

namespace zub_common {
namespace {

TEST(Config2Toml, ReadsLenientlyFieldByFieldAndStrictlyAboutStructure) {
    struct Case {
        std::string_view why, text;
        bool readable;
        Config2 expected;
    };
    Config2 with_proxy;
    with_proxy.socks = Socks5Server{"", "u", "p"};
    // nat_type stays at its default here, which is what both a string and a number too large for
    // 32 bits must read as, without harm to the fields after it.
    Config2 nat_zero;
    nat_zero.serial = 5;
    nat_zero.rendezvous_server = "r";
    // The expected record counts only in readable rows; the others leave it empty.
    const Case cases[] = {
        {"a string NAT type reads 0 and keeps the rest", "nat_type = \"x\"\nserial = 5\nrendezvous_server = \"r\"\n",
         true, nat_zero},
        {"an integer past 32 bits reads 0", "nat_type = 4294967296\nserial = 5\nrendezvous_server = \"r\"\n", true,
         nat_zero},
        {"a proxy address of the wrong type reads empty", "[socks]\nproxy = 1\nusername = \"u\"\npassword = \"p\"\n",
         true, with_proxy},
        {"socks must be a table", "socks = \"x\"\n", false, {}},
        {"remote users must be tables", "remote_users = [1]\n", false, {}},
        {"a key given twice spoils the file", "serial = 1\nserial = 2\n", false, {}},
        {"unknown keys are ignored", "colour = \"blue\"\n", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto read = config2_from_toml(c.text);
        // Stops the test on a mismatch, so that a failed read is not dereferenced below.
        ASSERT_EQ(read.has_value(), c.readable);
        if (c.readable) {
            EXPECT_EQ(read->record, c.expected);
        }
    }
}

TEST(Config2Toml, RoundTripsEveryFieldInOrder) {
    Config2 config;
    config.rendezvous_server = "rs.example:21116";
    config.nat_type = 2;
    config.serial = -7;
    // This value and those below need care in TOML: quotes, a line break, a backslash, a key with
    // a blank and text beyond ASCII.
    config.unlock_pin = "pin \"quoted\"\n";
    config.trusted_devices = "00abc";
    config.socks = Socks5Server{"socks5://h:1", "user", "p\\w"};
    config.remote_users = {{"1", "one", "x"}, {"2", "two", ""}};
    config.options = {{"approve-mode", "click"}, {"key with blank", "v"}, {"ключ", "значение"}};
    const std::string text = config2_to_toml(config);
    // The order matters in TOML: a plain key written after a [socks] header would belong to that
    // table, so the top-level fields must come first.
    EXPECT_LT(text.find("rendezvous_server"), text.find("nat_type"));
    EXPECT_LT(text.find("[socks]"), text.find("[[remote_users]]"));
    EXPECT_LT(text.find("[[remote_users]]"), text.find("[options]"));
    const auto read = config2_from_toml(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->record, config);
    EXPECT_TRUE(read->skipped.empty());

    // TOML has no null, so a missing proxy is left out altogether and reads back as missing.
    const auto without_proxy = config2_from_toml(config2_to_toml(Config2{}));
    ASSERT_TRUE(without_proxy);
    EXPECT_FALSE(without_proxy->record.socks.has_value());
    EXPECT_EQ(config2_to_toml(Config2{}).find("socks"), std::string::npos);
}

TEST(LocalConfigToml, SizeNeedsFourIntegersAndOptionsSkipOnlyTheBadEntry) {
    struct Case {
        std::string_view why, text;
        std::array<std::int32_t, 4> size;
        OptionValues options;
        std::vector<std::string> skipped;
    };
    // The size is taken whole or not at all: one wrong number gives four zeros, and skipped does
    // not mention it. Options are judged one by one, and a bad entry is reported by its path, such
    // as "options.b".
    const Case cases[] = {
        {"three numbers are no size", "size = [1, 2, 3]\n", {0, 0, 0, 0}, {}, {}},
        {"four numbers are", "size = [1, 2, 3, -4]\n", {1, 2, 3, -4}, {}, {}},
        {"a real number is no size", "size = [1, 2, 3, 4.5]\n", {0, 0, 0, 0}, {}, {}},
        {"one option that is not text is skipped alone", "[options]\na = \"x\"\nb = 1\n", {0, 0, 0, 0},
         {{"a", "x"}}, {"options.b"}},
        {"an options value that is no table is skipped", "options = 3\n", {0, 0, 0, 0}, {}, {"options"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto read = local_config_from_toml(c.text);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->record.size, c.size);
        EXPECT_EQ(read->record.options, c.options);
        EXPECT_EQ(read->skipped, c.skipped);
    }
}

TEST(Config2Json, WritesTheSynchronisationFormAndReadsItBack) {
    Config2 config;
    config.nat_type = 1;
    config.options = {{"a", "b"}};
    const nlohmann::ordered_json json = config2_to_json(config);
    // Comparing the text fixes the order of the keys, which ordered_json keeps as inserted. Unlike
    // in TOML, a missing proxy is written out, as null.
    EXPECT_EQ(json.dump(),
              R"({"rendezvous_server":"","nat_type":1,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,)"
              R"("remote_users":[],"options":{"a":"b"}})");
    // Parsed into the plain json type, which sorts its keys, so reading cannot depend on their
    // order.
    const auto back = config2_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config);

    // 1e3 parses as a floating-point number, so it reads 0 although its value is a whole 1000.
    const auto lenient = config2_from_json(nlohmann::json::parse(R"({"serial":"x","nat_type":1e3,"unknown":1})"));
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->serial, 0);
    EXPECT_EQ(lenient->nat_type, 0);
    // An option that is not text fails the whole JSON read, whereas TOML skips just that entry.
    EXPECT_FALSE(config2_from_json(nlohmann::json::parse(R"({"options":{"a":1}})")));
}

TEST(NormalizeOptionValue, RewritesTheLegacyHostOnlyInServerKeys) {
    const std::string legacy(LEGACY_SERVICE_HOST);
    std::string upper = legacy;
    // toupper is undefined for negative values, hence the detour through unsigned char. The result
    // checks that the host is recognised in any case.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string current(DEFAULT_RENDEZVOUS_HOST);
    struct Case { std::string key, value, expected; };
    // Only the host is exchanged: scheme, port and path stay, and outer blanks are trimmed. A list
    // is treated piece by piece between its commas. "api-server" is not among the rewritten keys,
    // so it keeps the legacy host.
    const Case cases[] = {
        {"custom-rendezvous-server", "  " + upper + ":21116 ", current + ":21116"},
        {"relay-server", "user@" + legacy, "user@" + legacy},  // user information: left alone
        {"relay-server", "wss://" + legacy + "/path?q", "wss://" + current + "/path?q"},
        {"relay-server", "other.example", "other.example"},
        {"rendezvous-servers", legacy + ",," + "a.example", current + ",,a.example"},  // empty piece kept
        {"api-server", legacy, legacy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(normalize_option_value(c.key, c.value), c.expected);
    }
}

}  // namespace
}  // namespace zub_common
