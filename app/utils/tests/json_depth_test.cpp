#include <gtest/gtest.h>

#include "app/utils/json_depth.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

std::string nested(int levels, const std::string &inside = {}) {
    return std::string(static_cast<std::size_t>(levels), '[') + inside + std::string(static_cast<std::size_t>(levels), ']');
}

// Within the bound the reader takes what the parser takes, as the parser reads it (both
// kinds of value: the member order of one is kept, the other's sorted).
template <class Json>
void readsAsTheParserDoes() {
    struct Case {
        std::string name;
        std::string text;
        std::optional<QString> refusal;  // nullopt: taken, equal to the parser's value
    };
    const Case cases[] = {
        {"a scalar alone", "5", {}},
        {"null", " null ", {}},
        {"numbers of every kind", R"([-1, 18446744073709551615, 1.5e3, 0])", {}},
        {"escapes and other scripts", R"({"t":"a\"b\u00e9\ud83d\ude00 한글"})", {}},
        {"a repeated name: the later value in the first place", R"({"b":1,"a":2,"b":{"c":[3]}})", {}},
        {"objects in lists in objects", R"({"data":[{"id":"1","tags":["x"]},{"id":"2","info":{}}],"total":2})", {}},
        {"as deep as the bound", nested(kMaxJsonDepth, "7"), {}},
        {"as deep as the bound in an object", R"({"a":)" + nested(kMaxJsonDepth - 1) + "}", {}},
        {"one level past the bound", nested(kMaxJsonDepth + 1), QStringLiteral("nested deeper than 64 levels")},
        {"past the bound in an object", R"({"a":)" + nested(kMaxJsonDepth) + "}", QStringLiteral("nested deeper than 64 levels")},
        // Refused at the bound: what follows is never read, whatever it is.
        {"past the bound, then no JSON", std::string(kMaxJsonDepth + 1, '[') + "}}}", QStringLiteral("nested deeper than 64 levels")},
        {"a million levels", nested(1'000'000), QStringLiteral("nested deeper than 64 levels")},
        {"empty", "", QStringLiteral("not JSON")},
        {"cut short", R"({"a":[1,)", QStringLiteral("not JSON")},
        {"trailing junk", "{} x", QStringLiteral("not JSON")},
        {"two values", "[1][2]", QStringLiteral("not JSON")},
        {"bytes that are not UTF-8", "\"\xff\"", QStringLiteral("not JSON")},
        {"a number past any double", "1e400", QStringLiteral("not JSON")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parseBoundedJson<Json>(c.text);
        ASSERT_EQ(got.has_value(), !c.refusal) << (got ? got->dump() : got.error().toStdString());
        if (c.refusal) EXPECT_EQ(got.error(), *c.refusal);
        else EXPECT_EQ(got->dump(), Json::parse(c.text).dump());
    }
}

TEST(BoundedJson, ReadsAsTheParserDoesWithinTheBoundAndRefusesPastIt) {
    readsAsTheParserDoes<nlohmann::ordered_json>();
    readsAsTheParserDoes<nlohmann::json>();
    EXPECT_TRUE(parseBoundedJson("[[1]]", 2).has_value());
    EXPECT_EQ(parseBoundedJson("[[[1]]]", 2).error(), QStringLiteral("nested deeper than 2 levels"));
}

// A refused text is read no further than its first level past the bound: here the rest
// of the text lies on a page that cannot be read, so reading on would end the test.
TEST(BoundedJson, StopsAtTheFirstLevelPastTheBound) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void *pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char *base = static_cast<char *>(pages);
    ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
    const std::string head = " {\"a\":" + std::string(kMaxJsonDepth, '[');
    char *start = base + page - head.size();
    std::memcpy(start, head.data(), head.size());
    const std::string_view text(start, head.size() + page);
    EXPECT_EQ(parseBoundedJson(text).error(), QStringLiteral("nested deeper than 64 levels"));
    EXPECT_EQ(parseBoundedJson<nlohmann::json>(text).error(), QStringLiteral("nested deeper than 64 levels"));
    EXPECT_EQ(jsonFaultOf(text), QStringLiteral("nested deeper than 64 levels"));
    ::munmap(pages, 2 * page);
}

TEST(BoundedJson, DescribesTheFaultOfATextItRefuses) {
    struct Case {
        const char *name;
        std::string text;
        QString fault;  // contained in the description; empty: the text is taken
    };
    const Case cases[] = {
        {"taken", R"({"a":[1]})", {}},
        {"empty", "", QStringLiteral("parse error at line 1, column 1")},
        {"cut short: where and what", "{\n \"a\": [1,", QStringLiteral("parse error at line 2, column 10")},
        {"trailing junk", "{} x", QStringLiteral("expected end of input")},
        {"past the bound", nested(kMaxJsonDepth + 1), QStringLiteral("nested deeper than 64 levels")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fault = jsonFaultOf(c.text);
        if (c.fault.isEmpty()) EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
        else EXPECT_TRUE(fault.contains(c.fault)) << fault.toStdString();
    }
}

}  // namespace
