#include <gtest/gtest.h>

#include "app/utils/log_redaction.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(LogRedaction, HidesPasswordsAndTokensWhereverTheyTravel) {
    EXPECT_EQ(redactArgs({"--connect", "123", "--password", "secret", "--switch_uuid", "sw", "--relay"}),
              (QStringList{"--connect", "123", "--password", "***", "--switch_uuid", "***", "--relay"}));
    EXPECT_EQ(redactArgs({"--connect", "123", "--password"}), (QStringList{"--connect", "123", "--password"}));

    const Json map = Json::parse(R"({"id":"1","password":"p","connToken":"t","forceRelay":false,"isSharedPassword":null})");
    EXPECT_EQ(redactJson(map).dump(),
              R"({"id":"1","password":"***","connToken":"***","forceRelay":false,"isSharedPassword":null})");
    // A window argument record travels as a JSON text.
    EXPECT_EQ(redactJson(Json(R"({"id":"1","switch_uuid":"s","password":null})")).dump(),
              R"("{\"id\":\"1\",\"switch_uuid\":\"***\",\"password\":null}")");
    EXPECT_EQ(redactJson(Json("1,222,uuid,RemoteDesktop")), Json("1,222,uuid,RemoteDesktop"));
    // JSON texts led by blanks, and lists of records, lose their secrets as well.
    for (const char *text : {" \n{\"password\":\"s3cret\"}", R"([{"connToken":"s3cret"}])", R"(  [["s", {"switch_uuid":"s3cret"}]])"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(redactJson(Json(text)).dump().find("s3cret"), std::string::npos);
    }
    EXPECT_EQ(redactJson(Json("[not json")), Json("[not json")) << "a text that only looks like JSON stays";
    // Nested past the reader's bound, nothing shows the text holds no secret.
    const std::string deep = R"({"password":"s3cret","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(redactJson(Json(deep)), Json(kRedacted));
    EXPECT_EQ(redactJson(Json::array({Json(deep)})).dump().find("s3cret"), std::string::npos);

    const QString link = redactLink("harbinet://123?PASSWORD=secret&key=k&switch_uuid=swtok");
    EXPECT_FALSE(link.contains("secret"));
    EXPECT_FALSE(link.contains("swtok"));
    EXPECT_TRUE(link.contains("key=k"));
    // Links no URL parser accepts, and names written in percent form, lose them too.
    for (const char *odd : {"harbinet://123 456?password=s3cret", "harbinet://%zz?password=s3cret",
                            "harbinet://123?pass%77ord=s3cret#x"}) {
        SCOPED_TRACE(odd);
        EXPECT_FALSE(redactLink(odd).contains("s3cret"));
    }
    EXPECT_EQ(redactLink("harbinet://123?relay=&Password=a%26b&key=k#f"), "harbinet://123?relay=&Password=***&key=k#f");
}

}  // namespace
