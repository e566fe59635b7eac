/*
 * Pins down the JSON form of the IPC messages from both sides: the exact text the writer produces,
 * and which texts the readers accept or refuse. Most tests are tables in which a row pairs a text
 * with the record it must read as, or with nothing when it must be refused. Whole messages go
 * through ipc_data_from_json, while the nested file, portable service and whiteboard records are
 * parsed first and then handed to their own readers. A separate sample holds a message of each
 * variant and is sent through writer and reader, so a new variant needs a sample there. The last
 * test covers the text form of 32-bit floats, which the whiteboard records depend on.
 */
#include "service/src/ipc/data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace ipc {
namespace {

using inputra::LayoutKey;
using inputra::NamedKey;

// A failed write is recorded without stopping the test, and the empty string returned then also
// fails the caller's comparison with real text.
std::string text_of(const Data &message) {
    auto text = ipc_data_to_json(message);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
    return text.value_or("");
}

// Each case's text is read by `read` into its record, or refused (nullopt).
template <class Case, std::size_t N, class Read>
void expect_reads(const Case (&cases)[N], Read read) {
    // The text has to parse as JSON first, so a refusal in the table comes from the record reader
    // and not from the parser. The ASSERTs return from this function at the first mismatch, which
    // leaves the later rows unchecked but makes it certain that both values exist before they are
    // compared.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto json = parse_ipc_json(c.text);
        ASSERT_TRUE(json.has_value());
        const auto got = read(*json);
        ASSERT_EQ(got.has_value(), c.read.has_value()) << (got ? "" : got.error().message);
        if (c.read) {
            EXPECT_EQ(*got, *c.read);
        }
    }
}

// The members set here differ from their defaults, so one that the writer or reader dropped would
// come back as its default and show up in the comparison.
Data::Login sample_login() {
    Data::Login login;
    login.id = -3;
    login.is_terminal = true;
    login.peer_id = "123 456";
    login.name = "Anna";
    login.ip = "::1";
    login.port_forward = "22";
    login.direct_file_receive_supported = true;
    login.from_switch = true;
    return login;
}

// Fills both halves of the payload pair, including a key byte of 255, a map with a true and a
// false entry, and the optional proxy, so that the nested lists, maps and records are not empty on
// the round trip.
SyncConfigPayload sample_sync_payload() {
    SyncConfigPayload payload;
    payload.config.id = "123456789";
    payload.config.enc_id = "00abc";
    payload.config.password = "velto-credential-v1:{}";
    payload.config.salt = "s";
    payload.config.key_pair = {Bytes{1, 2, 255}, Bytes{0}};
    payload.config.key_confirmed = true;
    payload.config.keys_confirmed = {{"rs", true}, {"other", false}};
    payload.config2.rendezvous_server = "rs.example:21116";
    payload.config2.nat_type = 1;
    payload.config2.serial = 4;
    payload.config2.unlock_pin = "1234";
    payload.config2.trusted_devices = "00xyz";
    payload.config2.socks = Socks5Server{"socks5://h:1080", "u", "p"};
    payload.config2.remote_users = {{"1", "one", "pw"}};
    payload.config2.options = {{"enable-lan-discovery", "N"}};
    return payload;
}

// One message of every variant, with payloads that exercise each value type.
std::vector<Data> one_of_each() {
    // The order of the rows does not matter, since the round trip counts variant indexes. Several
    // values are the ends of their type: the smallest int64, 4294967295 for uint32, the largest
    // uint64, and -2147483647 - 1 for the smallest int32, written so because 2147483648 by itself
    // does not fit an int. Empty optionals, empty byte lists and escaped quotes are mixed in as
    // well. Whoever adds a variant to Data has to add a row here.
    return {
        {Data::Login{sample_login()}},
        {Data::ChatMessage{"hi \"there\""}},
        {Data::SwitchPermission{"keyboard", true}},
        {Data::SystemInfo{"macOS"}},
        {Data::ClickTime{std::numeric_limits<std::int64_t>::min()}},
        {Data::MouseMoveTime{1234}},
        {Data::Authorize{}},
        {Data::Close{}},
        {Data::UserSid{4294967295u}},
        {Data::OnlineStatus{{{-1, true}}}},
        {Data::Config{{"permanent-password", std::nullopt}}},
        {Data::Options{{{{"a", "1"}, {"b", ""}}}}},
        {Data::NatType{-2147483647 - 1}},
        {Data::ConfirmedKey{{{Bytes{1, 2}, Bytes{}}}}},
        {Data::RawMessage{Bytes{0, 128, 255}}},
        {Data::Socks{Socks5Server{"h:1", "u", "p"}}},
        {Data::FS{ipc::FS{ipc::FS::WriteBlock{3, 0, Blob{{104, 105}}, false}}}},
        {Data::Test{}},
        {Data::SyncConfig{sample_sync_payload()}},
        {Data::ClipboardFileEnabled{true}},
        {Data::PrivacyModeState{{0, ipc::PrivacyModeState::OffByPeer, "a"}}},
        {Data::TestRendezvousServer{}},
        {Data::Keyboard{DataKeyboard{DataKeyboard::KeyDown{LayoutKey{U'é'}}}}},
        {Data::KeyboardResponse{DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}}}},
        {Data::Mouse{DataMouse{DataMouse::MoveTo{10, 20}}}},
        {Data::Control{DataControl{DataControl::Resolution{0, 1919, 0, 1079}}}},
        {Data::Theme{"dark"}},
        {Data::Language{"ko"}},
        {Data::Empty{}},
        {Data::Disconnected{}},
        {Data::DataPortableService{
            ipc::DataPortableService{ipc::DataPortableService::Mouse{{Bytes{1}, -1, "t", 7u, true, false}}}}},
        {Data::SwitchSidesRequest{"peer"}},
        {Data::SwitchSidesBack{}},
        {Data::UrlLink{"velto://x"}},
        {Data::VoiceCallIncoming{}},
        {Data::StartVoiceCall{}},
        {Data::VoiceCallResponse{false}},
        {Data::CloseVoiceCall{"reason"}},
        {Data::FileTransferLog{{"kind", "{}"}}},
        {Data::FileTransferAuditOutcome{7, true}},
        {Data::CmErr{"oops"}},
        {Data::CheckHwcodec{}},
        {Data::VideoConnCount{std::numeric_limits<std::uint64_t>::max()}},
        {Data::WaylandScreencastRestoreToken{{"k", "v"}}},
        {Data::HwCodecConfig{std::nullopt}},
        {Data::RemoveTrustedDevices{{Blob{{97, 98}}, Blob{}}}},
        {Data::ClearTrustedDevices{}},
        {Data::InstallOption{{{"desktop-icon", "Y"}}}},
        {Data::ControllingSessionCount{2}},
        {Data::SocksWs{{{std::nullopt, "ws"}}}},
        {Data::Whiteboard{{"w", CustomEvent{CustomEvent::Draw{DrawStroke{{{1, 2}, {0.5f, -3}}, 4278190335u, 3, 1}}}}}},
    };
}

TEST(Data, EveryVariantRoundTripsThroughWriterAndReader) {
    const auto messages = one_of_each();
    // A set keeps each index once, so a second sample of one variant cannot hide that another is
    // missing.
    std::set<std::size_t> variants;
    for (const Data &message : messages) {
        const std::string text = text_of(message);
        SCOPED_TRACE(text);
        const auto back = ipc_data_from_json(text);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, message);
        // Writing the value again and comparing the text also catches a difference that the
        // equality operator of the record might not look at.
        EXPECT_EQ(text_of(*back), text);
        variants.insert(message.value.index());
    }
    EXPECT_EQ(variants.size(), kDataVariantCount);  // the sample misses no variant
}

TEST(Data, WritesTheExactCompactForms) {
    // With only peer_id set, the expected text shows that a Login writes its false flags, zero and
    // empty strings instead of leaving them out.
    Data::Login login;
    login.peer_id = "p";
    SyncConfigPayload no_id;
    // A cursor is tagged twice: once as the variant of the event and once more inside its own
    // record. A Draw stroke in the table below has no such inner tag. Whole floats get a decimal
    // point, so 20 is written as 20.0.
    const Data::Whiteboard cursor{{"w", CustomEvent{CustomEvent::Cursor{Cursor{10.5f, 20, 4294901760u, 1, "a"}}}}};
    struct Case { Data message; std::string_view text; };
    // The comparison is on text, so member order and the absence of blanks are part of the form. A
    // variant without a payload, such as Close, has no "c" at all, while an optional payload that
    // is empty writes "c":null; the two must not be mixed up. Pairs and tuples become arrays, as
    // in ["id",null], and nested records repeat the same "t" and "c" layout one level down.
    const Case cases[] = {
        {{Data::Close{}}, R"({"t":"Close"})"},
        {{Data::Theme{"dark"}}, R"({"t":"Theme","c":"dark"})"},
        {{Data::Config{{"id", std::nullopt}}}, R"({"t":"Config","c":["id",null]})"},
        {{Data::ChatMessage{"hi"}}, R"({"t":"ChatMessage","c":{"text":"hi"}})"},
        {{Data::RawMessage{Bytes{0, 128, 255}}}, R"({"t":"RawMessage","c":[0,128,255]})"},
        {{Data::RawMessage{Bytes{}}}, R"({"t":"RawMessage","c":[]})"},
        // An absent payload still writes "c".
        {{Data::SystemInfo{}}, R"({"t":"SystemInfo","c":null})"},
        {{Data::OnlineStatus{}}, R"({"t":"OnlineStatus","c":null})"},
        {{Data::SyncConfig{}}, R"({"t":"SyncConfig","c":null})"},
        {{Data::OnlineStatus{{{1234, true}}}}, R"({"t":"OnlineStatus","c":[1234,true]})"},
        {{Data::ClickTime{1234}}, R"({"t":"ClickTime","c":1234})"},
        {{Data::ClipboardFileEnabled{true}}, R"({"t":"ClipboardFileEnabled","c":true})"},
        {{Data::Login{login}},
         R"({"t":"Login","c":{"id":0,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,)"
         R"("peer_id":"p","name":"","ip":"","authorized":false,"port_forward":"","keyboard":false,)"
         R"("clipboard":false,"audio":false,"file":false,"file_transfer_enabled":false,)"
         R"("direct_file_receive_supported":false,"restart":false,"recording":false,"block_input":false,)"
         R"("from_switch":false}})"},
        // Only what JSON requires is escaped; the solidus, 0x7F and "é" travel as they are.
        {{Data::Theme{"\"\\\t\x01/\x7F\xC3\xA9\b\f\n\r\x1F"}}, "{\"t\":\"Theme\",\"c\":\"\\\"\\\\\\t\\u0001/\x7F\xC3\xA9\\b\\f\\n\\r\\u001f\"}"},
        {{Data::FS{ipc::FS{ipc::FS::WriteDone{3, 0}}}}, R"({"t":"FS","c":{"t":"WriteDone","c":{"id":3,"file_num":0}}})"},
        {{Data::FS{ipc::FS{ipc::FS::NewWrite{"/p", 1, 2, {{"a", 5}}, true, 5, 9}}}},
         R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/p","id":1,"file_num":2,"files":[["a",5]],)"
         R"("overwrite_detection":true,"total_size":5,"conn_id":9}}})"},
        {{Data::FS{ipc::FS{ipc::FS::SendConfirm{Bytes{}}}}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[]}})"},
        {{Data::DataPortableService{ipc::DataPortableService{ipc::DataPortableService::Ping{}}}},
         R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
        {{Data::DataPortableService{ipc::DataPortableService{ipc::DataPortableService::Pointer{{Bytes{1, 2}, -1}}}}},
         R"({"t":"DataPortableService","c":{"t":"Pointer","c":[[1,2],-1]}})"},
        {{Data::DataPortableService{ipc::DataPortableService{ipc::DataPortableService::ConnCount{}}}},
         R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
        {{Data::PrivacyModeState{{0, ipc::PrivacyModeState::OffByPeer, "a"}}},
         R"({"t":"PrivacyModeState","c":[0,{"t":"OffByPeer"},"a"]})"},
        {{cursor},
         R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":10.5,"y":20.0,"argb":4294901760,"btns":1,"text":"a"}}]})"},
        {{Data::Whiteboard{{"w", CustomEvent{CustomEvent::Draw{DrawStroke{{{1, 2}}, 4278190335u, 3, 1}}}}}},
         R"({"t":"Whiteboard","c":["w",{"t":"Draw","c":{"points":[{"x":1.0,"y":2.0}],"argb":4278190335,"stroke_width":3.0,"tool":1}}]})"},
        {{Data::Whiteboard{{"w", CustomEvent{CustomEvent::UndoDraw{}}}}}, R"({"t":"Whiteboard","c":["w",{"t":"UndoDraw"}]})"},
        // A float that is no number is written as null.
        {{Data::Whiteboard{{"w", CustomEvent{CustomEvent::Cursor{Cursor{NAN, INFINITY, 0, 0, ""}}}}}},
         R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":null,"argb":0,"btns":0,"text":""}}]})"},
        // The host record leaves out an empty ID and nothing else.
        {{Data::SyncConfig{no_id}},
         R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
         R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"",)"
         R"("socks":null,"remote_users":[],"options":{}}]})"},
        {{Data::SocksWs{{{Socks5Server{"h", "u", "p"}, "x"}}}},
         R"({"t":"SocksWs","c":[{"proxy":"h","username":"u","password":"p"},"x"]})"},
    };
    for (const Case &c : cases) EXPECT_EQ(text_of(c.message), c.text);

    // The counterpart of the no_id row: with an ID set, the member appears and comes first. Only
    // the start of the text is checked.
    const std::string with_id = text_of({Data::SyncConfig{sample_sync_payload()}});
    EXPECT_TRUE(with_id.starts_with(R"({"t":"SyncConfig","c":[{"id":"123456789","enc_id":"00abc",)")) << with_id;
}

TEST(Data, RefusesToWriteTextThatIsNotUtf8) {
    // 0xC3 opens a two-byte UTF-8 sequence, and nothing follows it. The write has to fail, and its
    // error has to name the message concerned.
    const auto written = ipc_data_to_json({Data::Theme{"\xC3"}});
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().message.find("Theme"), std::string::npos);
}

TEST(Data, ReadsTheAcceptedFormsAndRefusesTheRest) {
    // direct_file_receive_supported is missing on purpose. The rows built from this text still
    // read, and the member comes out false, whereas a missing peer_id is refused.
    const std::string login_members =
        R"("id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"p","name":"n",)"
        R"("ip":"i","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":true,"file":true,)"
        R"("file_transfer_enabled":true,"restart":false,"recording":false,"block_input":false,"from_switch":false)";
    // The values are given by position, so a member added to or moved within the record shifts
    // those after it. The 15th value, false, belongs to the member that the text leaves out.
    Data::Login login{1, false, false, false, "p", "n", "i", true, "", true, true, true, true, true, false,
                      false, false, false, false};
    // The search text must match login_members to the letter. If it were not found, erase would
    // throw out_of_range instead of quietly testing an unchanged text.
    std::string without_peer = login_members;
    without_peer.erase(without_peer.find(R"("peer_id":"p",)"), std::string_view(R"("peer_id":"p",)").size());

    struct Case { std::string text; std::optional<Data> read; };  // nullopt: refused
    // An empty {} as the second value is nullopt, a refusal. A message may be an object with "t"
    // and "c" in either order, an array of exactly two values, or carry its tag as {"Close":null}.
    // Integers must be written as integers and fit their type: 1.0 and "5" are refused, and so is
    // 18446744073709551616, one more than uint64 holds. Repeated members are refused in records,
    // while a map takes the last value. In the held rows near the end, indexes count from 0, so 4
    // is Click.
    const Case cases[] = {
        {R"({"t":"Close"})", Data{Data::Close{}}},
        {R"({"t":"Close","c":null})", Data{Data::Close{}}},
        {R"({"c":null,"t":"Close"})", Data{Data::Close{}}},
        {R"(["Close",null])", Data{Data::Close{}}},
        {R"({"t":{"Close":null}})", Data{Data::Close{}}},
        {R"({"t":"Close","c":0})", {}},
        {R"({"t":"Close","c":1})", {}},
        {R"({"t":"Close","c":{}})", {}},
        {R"(["Close"])", {}},
        {R"(["Close",null,null])", {}},
        {R"([])", {}},
        {R"({"t":"Close"})" "\r\n\t ", Data{Data::Close{}}},  // trailing blanks are fine
        {R"({"t":"Test"}{"t":"Test"})", {}},                   // a second value is not
        {R"({"t":"Test"} x)", {}},
        {std::string(R"({"t":"Test"})") + '\0' + "garbage", {}},  // a NUL is no end of the frame
        {std::string(R"({"t":"Test"})") + '\0', {}},
        {std::string(R"({"t":"Theme","c":"a)") + '\0' + R"("})", {}},
        {R"({"x":1,"t":"Test","y":[1,2]})", Data{Data::Test{}}},
        {R"({"t":"Test","t":"Test"})", {}},
        {R"({"t":"Test","c":null,"c":null})", {}},
        {R"({"c":null})", {}},
        {R"({"T":"Test"})", {}},
        {R"({"t":"login"})", {}},       // letter case counts
        {R"({"t":"Nope"})", {}},
        {R"({"t":"T\u0065st"})", Data{Data::Test{}}},  // escapes resolve before comparing
        {R"({"t":17})", {}},            // the message's own tag is a name, never an index
        {R"("Close")", {}},
        {"{\"t\":\"Theme\",\"c\":\"\xC3\"}", {}},  // text that is not UTF-8
        {R"(7)", {}},
        {R"({"t":"SystemInfo"})", Data{Data::SystemInfo{}}},
        {R"({"t":"SystemInfo","c":null})", Data{Data::SystemInfo{}}},
        {R"({"t":"SyncConfig"})", Data{Data::SyncConfig{}}},
        {R"({"t":"SyncConfig","c":null})", Data{Data::SyncConfig{}}},
        {R"({"t":"SyncConfig","c":null} )", Data{Data::SyncConfig{}}},  // beside the forms known at once
        {R"({"t":"SyncConfig","c":null}x)", {}},
        {R"({"t":"ClickTime"})", {}},
        {R"({"t":"ClickTime","c":1.0})", {}},
        {R"({"t":"ClickTime","c":1e3})", {}},
        {R"({"t":"ClickTime","c":"5"})", {}},
        {R"({"t":"ClickTime","c":-5})", Data{Data::ClickTime{-5}}},
        {R"({"t":"NatType","c":2147483648})", {}},
        {R"({"t":"NatType","c":-2147483648})", Data{Data::NatType{-2147483647 - 1}}},
        {R"({"t":"UserSid","c":-1})", {}},
        {R"({"t":"UserSid","c":4294967296})", {}},
        {R"({"t":"VideoConnCount","c":18446744073709551615})", Data{Data::VideoConnCount{18446744073709551615u}}},
        {R"({"t":"VideoConnCount","c":18446744073709551616})", {}},
        {R"({"t":"ClipboardFileEnabled","c":1})", {}},
        {"{\"t\":\"Login\",\"c\":{" + login_members + "}}", Data{login}},
        {"{\"t\":\"Login\",\"c\":{" + login_members + ",\"extra\":[{}]}}", Data{login}},
        {"{\"t\":\"Login\",\"c\":{" + without_peer + "}}", {}},
        {"{\"t\":\"Login\",\"c\":{" + login_members + ",\"id\":1}}", {}},  // a member twice
        {R"({"t":"Login","c":[1,false]})", {}},                             // a record is an object
        {R"({"t":"ChatMessage","c":{"text":"a"}})", Data{Data::ChatMessage{"a"}}},
        {R"({"t":"ChatMessage","c":["a"]})", {}},
        {R"({"t":"SwitchPermission","c":{"enabled":true,"name":"file"}})", Data{Data::SwitchPermission{"file", true}}},
        {R"({"t":"FileTransferAuditOutcome","c":{"id":1}})", {}},
        {R"({"t":"RawMessage","c":[0,255]})", Data{Data::RawMessage{Bytes{0, 255}}}},
        {R"({"t":"RawMessage","c":[256]})", {}},
        {R"({"t":"RawMessage","c":[-1]})", {}},
        {R"({"t":"RawMessage","c":"ab"})", {}},
        {R"({"t":"RemoveTrustedDevices","c":["ab",[1,2]]})",
         Data{Data::RemoveTrustedDevices{{Blob{{0x61, 0x62}}, Blob{{1, 2}}}}}},
        {R"({"t":"RemoveTrustedDevices","c":["\u00e9"]})", Data{Data::RemoveTrustedDevices{{Blob{{0xC3, 0xA9}}}}}},
        {R"({"t":"RemoveTrustedDevices","c":[[300]]})", {}},
        {R"({"t":"Config","c":["id"]})", {}},
        {R"({"t":"Config","c":["id",null,null]})", {}},
        {R"({"t":"Config","c":["id",null]})", Data{Data::Config{{"id", std::nullopt}}}},
        {R"({"t":"Config","c":["id","v"]})", Data{Data::Config{{"id", "v"}}}},
        {R"({"t":"Options","c":{"a":"1","a":"2"}})", Data{Data::Options{{{{"a", "2"}}}}}},  // a map keeps the last
        {R"({"t":"Options","c":{"a":1}})", {}},
        {R"({"t":"OnlineStatus","c":[1]})", {}},
        {R"({"t":"InstallOption","c":null})", Data{Data::InstallOption{}}},
        {R"({"t":"Whiteboard"})", {}},
        {R"({"t":"Whiteboard","c":["w"]})", {}},
        {R"({"t":"PrivacyModeState","c":[0,{"t":"OffByPeer"}]})", {}},
        {R"({"t":"PrivacyModeState","c":[0,["OffUnknown",null],"a"]})",
         Data{Data::PrivacyModeState{{0, ipc::PrivacyModeState::OffUnknown, "a"}}}},
        {R"({"t":"PrivacyModeState","c":[0,["OffUnknown"],"a"]})", {}},
        {R"({"t":"PrivacyModeState","c":[0,{"t":"OffUnknown","c":1},"a"]})", {}},
        {R"({"t":"SocksWs","c":[null,"x"]})", Data{Data::SocksWs{{{std::nullopt, "x"}}}}},
        {R"({"t":"Socks","c":{"proxy":"h","proxy":"g","username":"","password":""}})", {}},
        // Content held before its tag lets a nested record name its variant by index.
        {R"({"c":{"t":4,"c":"Back"},"t":"Mouse"})", Data{Data::Mouse{DataMouse{DataMouse::Click{MouseButton::Back}}}}},
        {R"({"c":[0,{"t":1},"a"],"t":"PrivacyModeState"})",
         Data{Data::PrivacyModeState{{0, ipc::PrivacyModeState::OffByPeer, "a"}}}},
        {R"({"c":{"t":3},"t":"Mouse"})", {}},  // an index names a variant, so it needs its payload
        {R"({"c":{"t":8},"t":"Mouse"})", {}},  // beyond the variant count
        {R"({"t":"Mouse","c":{"t":4,"c":"Back"}})", {}},  // not held: the tag must be a name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = ipc_data_from_json(c.text);
        // Stopping here keeps the comparison below from reading an empty result. On a wrong
        // acceptance the output names the message that was read; on a wrong refusal it shows the
        // reader's error.
        ASSERT_EQ(got.has_value(), c.read.has_value()) << (got ? data_name(*got) : got.error().message);
        if (c.read) {
            EXPECT_EQ(*got, *c.read);
        }
    }

    // The brackets balance and "x" is an unknown member, which is otherwise skipped, so only the
    // depth can be the reason for the refusal: 200 arrays inside the object make 201 levels.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_FALSE(ipc_data_from_json(R"({"t":"Test","x":)" + deep + "}").has_value());
}

TEST(Data, ConfigurationRecordsReadWithTheirDefaultsAndRefuseRepeats) {
    struct Case { std::string_view why, text; bool readable; };
    // These records are more lenient than the messages around them: members may be missing, and
    // the host record may be a plain array that fills its members in order. It has seven members,
    // so the row with eight values is one too long. Repeats are still refused in the records at
    // both levels, including the proxy and a remote user, but not in the options map. The outer
    // pair needs both halves.
    const Case cases[] = {
        {"members may be left out", R"({"t":"SyncConfig","c":[{},{}]})", true},
        {"the host record may be an array of its values", R"({"t":"SyncConfig","c":[["1","e"],{}]})", true},
        {"but not longer than its members", R"({"t":"SyncConfig","c":[["1","e","p","s",[[],[]],true,{},0],{}]})", false},
        {"a host member twice", R"({"t":"SyncConfig","c":[{"salt":"a","salt":"b"},{}]})", false},
        {"a settings member twice", R"({"t":"SyncConfig","c":[{},{"serial":1,"serial":2}]})", false},
        {"a proxy member twice", R"({"t":"SyncConfig","c":[{},{"socks":{"proxy":"a","proxy":"b"}}]})", false},
        {"a remote user's member twice", R"({"t":"SyncConfig","c":[{},{"remote_users":[{"id":"1","id":"2"}]}]})", false},
        {"an option key twice keeps the last", R"({"t":"SyncConfig","c":[{},{"options":{"k":"1","k":"2"}}]})", true},
        {"unknown members are skipped", R"({"t":"SyncConfig","c":[{"x":[1]},{"y":{}}]})", true},
        {"the payload is a pair", R"({"t":"SyncConfig","c":[{}]})", false},
        {"a key byte past 255", R"({"t":"SyncConfig","c":[{"key_pair":[[256],[]]},{}]})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto got = ipc_data_from_json(c.text);
        EXPECT_EQ(got.has_value(), c.readable) << (got ? "" : got.error().message);
    }

    // The array ["1","e"] fills the first two members, id and enc_id, and leaves the rest at their
    // defaults. The settings mix a value of the wrong type with good ones to show that it does not
    // spoil the others.
    const auto read = ipc_data_from_json(
        R"({"t":"SyncConfig","c":[["1","e"],{"nat_type":"x","serial":7,"options":{"k":"1","k":"2"}}]})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // This refers into `read`, which has to outlive it. std::get would throw if the text had been
    // read as another variant.
    const auto &payload = std::get<Data::SyncConfig>(read->value).value;
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->config.id, "1");
    EXPECT_EQ(payload->config.enc_id, "e");
    EXPECT_TRUE(payload->config.password.empty());
    EXPECT_EQ(payload->config2.nat_type, 0);  // anything but an int32 reads 0
    EXPECT_EQ(payload->config2.serial, 7);
    EXPECT_EQ(payload->config2.options.at("k"), "2");
}

TEST(FsRecords, ReadTheAcceptedFormsAndRefuseTheRest) {
    struct Case { std::string_view text; std::optional<FS> read; };
    // The rows probe the limits of the member types: an id of 2147483648 is past int32, offset_blk
    // ends at 4294967295, and file_size takes the full uint64 range but neither -1 nor 1.5.
    // Unknown members are skipped, yet leaving out conn_id is a refusal. The members of a record
    // cannot be given as an array, although the tag and its content can. File data may come as a
    // string, whose bytes are taken, so "hi" reads as 104, 105; SendConfirm takes only a list of
    // numbers.
    const Case cases[] = {
        {R"({"t":"CancelWrite","c":{"id":-1}})", FS{FS::CancelWrite{-1}}},
        {R"({"t":"CancelWrite","c":{"id":2147483648}})", {}},
        {R"({"t":"WriteBlock","c":{"id":3,"file_num":0,"data":"hi","compressed":false}})",
         FS{FS::WriteBlock{3, 0, Blob{{104, 105}}, false}}},
        {R"({"t":"NewWrite","c":{"path":"p","id":1,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0}})", {}},
        {R"({"t":"NewWrite","c":{"path":"p","id":1,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":2,"x":{"y":[]}}})",
         FS{FS::NewWrite{"p", 1, 0, {}, false, 0, 2}}},
        {R"({"t":"NewWrite","c":{"path":"p","id":1,"file_num":0,"files":[["a"]],"overwrite_detection":false,"total_size":0,"conn_id":2}})", {}},
        {R"({"t":"RemoveDir","c":["p",1,true]})", {}},
        {R"({"t":"CheckDigest","c":{"id":1,"file_num":0,"file_size":18446744073709551615,"last_modified":0,"is_upload":true,"is_resume":false}})",
         FS{FS::CheckDigest{1, 0, 18446744073709551615u, 0, true, false}}},
        {R"({"t":"CheckDigest","c":{"id":1,"file_num":0,"file_size":-1,"last_modified":0,"is_upload":true,"is_resume":false}})", {}},
        {R"({"t":"CheckDigest","c":{"id":1,"file_num":0,"file_size":1.5,"last_modified":0,"is_upload":true,"is_resume":false}})", {}},
        {R"({"t":"WriteOffset","c":{"id":1,"file_num":0,"offset_blk":4294967296}})", {}},
        {R"({"t":"WriteOffset","c":{"id":1,"file_num":0,"offset_blk":4294967295}})", FS{FS::WriteOffset{1, 0, 4294967295u}}},
        {R"({"t":"ReadDir"})", {}},
        {R"({"t":"readdir","c":{"dir":"/","include_hidden":true}})", {}},
        {R"(["ReadDir",{"dir":"/","include_hidden":true}])", FS{FS::ReadDir{"/", true}}},
        {R"({"c":{"include_hidden":true,"dir":"/"},"t":"ReadDir"})", FS{FS::ReadDir{"/", true}}},
        {R"({"t":"SendConfirm","c":[]})", FS{FS::SendConfirm{Bytes{}}}},
        {R"({"t":"SendConfirm","c":"ab"})", {}},
        {R"({"t":"Rename","c":{"id":1,"path":"a","new_name":"b","new_name":"c"}})", {}},
    };
    expect_reads(cases, [](const Json &json) { return read_fs(json); });
}

TEST(PortableServiceRecords, ReadTheAcceptedFormsAndRefuseTheRest) {
    using P = DataPortableService;
    struct Case { std::string_view text; std::optional<P> read; };
    // ConnCount has an optional payload, so a missing "c" reads as no count. Pong has none and
    // accepts a missing or null "c" but not 0. AuthToken must have its payload, even if that is
    // the empty string. A Mouse payload is an array of exactly six values; five or seven are
    // refused.
    const Case cases[] = {
        {R"({"t":"ConnCount"})", P{P::ConnCount{}}},
        {R"({"t":"ConnCount","c":3})", P{P::ConnCount{3}}},
        {R"({"t":"Pong","c":null})", P{P::Pong{}}},
        {R"({"t":"Pong","c":0})", {}},
        {R"({"t":"Mouse","c":[[1],2,"t",3,true,false]})", P{P::Mouse{{Bytes{1}, 2, "t", 3u, true, false}}}},
        {R"({"t":"Mouse","c":[[1],2,"t",3,true]})", {}},
        {R"({"t":"Mouse","c":[[1],2,"t",3,true,false,1]})", {}},
        {R"({"t":"Mouse","c":["a",2,"t",3,true,false]})", {}},  // bytes, not a blob
        {R"({"t":"Pointer","c":[[1,2],-1]})", P{P::Pointer{{Bytes{1, 2}, -1}}}},
        {R"({"t":"AuthToken"})", {}},
        {R"({"t":"AuthToken","c":""})", P{P::AuthToken{""}}},
        {R"({"t":"Key","c":[]})", P{P::Key{Bytes{}}}},
        {R"({"t":"WillClose"})", P{P::WillClose{}}},
    };
    expect_reads(cases, [](const Json &json) { return read_data_portable_service(json); });
    // Reading and writing are not mirror images here: the empty count may arrive without "c", but
    // it is written with an explicit null.
    EXPECT_EQ(write_json(P{P::ConnCount{}}).dump(), R"({"t":"ConnCount","c":null})");
}

TEST(WhiteboardRecords, ReadTheAcceptedFormsAndRefuseTheRest) {
    const Cursor cursor{1, 2.5f, 255, 0, "a"};
    struct Case { std::string_view text; std::optional<CustomEvent> read; };
    // Unlike the file records, a cursor, a stroke and a point may each be an object or an array of
    // values in member order, and one list of points may mix both, as [3,4] beside {"y":1,"x":2}.
    // The cursor's inner "t" may be present or absent. Arrays must have the full count, so a
    // cursor of four values or a point of three is refused. "tool" ends at 255. A null coordinate
    // is refused, even though the writer produces null for a float that is not finite.
    const Case cases[] = {
        {R"({"t":"Cursor","c":[1,2.5,255,0,"a"]})", CustomEvent{CustomEvent::Cursor{cursor}}},
        {R"({"t":"Cursor","c":{"t":"Cursor","x":1,"y":2.5,"argb":255,"btns":0,"text":"a"}})", CustomEvent{CustomEvent::Cursor{cursor}}},
        {R"({"t":"Cursor","c":{"text":"a","btns":0,"argb":255,"y":2.5,"x":1.0}})", CustomEvent{CustomEvent::Cursor{cursor}}},
        {R"({"t":"Cursor","c":{"x":1,"y":2.5,"argb":255,"btns":0}})", {}},
        {R"({"t":"Cursor","c":{"x":1,"x":1,"y":2.5,"argb":255,"btns":0,"text":"a"}})", {}},
        {R"({"t":"Cursor","c":[1,2.5,255,0]})", {}},
        {R"({"t":"Cursor","c":{"x":null,"y":2.5,"argb":255,"btns":0,"text":"a"}})", {}},
        {R"({"t":"Cursor","c":{"x":1,"y":2.5,"argb":-1,"btns":0,"text":"a"}})", {}},
        {R"({"t":"Draw","c":{"points":[],"argb":1,"stroke_width":1,"tool":255}})", CustomEvent{CustomEvent::Draw{DrawStroke{{}, 1, 1, 255}}}},
        {R"({"t":"Draw","c":[[[3,4],{"y":1,"x":2}],1,1,0]})", CustomEvent{CustomEvent::Draw{DrawStroke{{{3, 4}, {2, 1}}, 1, 1, 0}}}},
        {R"({"t":"Draw","c":{"points":[],"argb":1,"stroke_width":1,"tool":256}})", {}},
        {R"({"t":"Draw","c":{"points":[[1,2,3]],"argb":1,"stroke_width":1,"tool":0}})", {}},
        {R"({"t":"Draw","c":{"points":{},"argb":1,"stroke_width":1,"tool":0}})", {}},
        {R"({"t":"Draw"})", {}},
        {R"({"t":"Clear","c":null})", CustomEvent{CustomEvent::Clear{}}},
        {R"({"t":"Exit"})", CustomEvent{CustomEvent::Exit{}}},
    };
    expect_reads(cases, [](const Json &json) { return read_custom_event(json); });

    // An integer coordinate comes back as a float; too large a one as infinity, written null.
    auto big = parse_ipc_json(R"({"t":"Cursor","c":{"x":1e39,"y":3,"argb":0,"btns":0,"text":""}})");
    ASSERT_TRUE(big.has_value());
    const auto read = read_custom_event(*big);
    ASSERT_TRUE(read.has_value());
    const Cursor &got = std::get<CustomEvent::Cursor>(read->value).value;
    EXPECT_TRUE(std::isinf(got.x));
    // The infinite x is written as null, the integer 3 returns as 3.0, and the inner tag is added
    // although the input had none. Since a null coordinate is refused on reading, such a cursor
    // can be written but not read back.
    EXPECT_EQ(write_compact(write_json(got)).value_or(""),
              R"({"t":"Cursor","x":null,"y":3.0,"argb":0,"btns":0,"text":""})");
}

TEST(Float32, WritesTheShortestTextThatReadsBack) {
    struct Case { float value; std::string_view text; };
    // The digits are the fewest that still identify the float: a third needs eight, while the
    // smallest denormal gets by with one, 1e-45. The rows also fix where plain notation gives way
    // to an exponent. 1e12 has 13 digits before the point and is written out, 1e13 would have 14
    // and is not; on the small side 0.00000125 is still plain and 1e-7 is not. Negative zero keeps
    // its sign.
    const Case cases[] = {
        {1.0f, "1.0"}, {0.5f, "0.5"}, {10.5f, "10.5"}, {0.0f, "0.0"}, {-0.0f, "-0.0"}, {-3.0f, "-3.0"},
        {0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"}, {1e13f, "1e13"},     // the last digit count written out
        {1.5e13f, "1.5e13"}, {123456.7f, "123456.7"},
        {1e-5f, "0.00001"}, {1.25e-6f, "0.00000125"}, {1e-7f, "1e-7"}, {1.5e-7f, "1.5e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format_float32(c.value), c.text);
        // The text goes through a double, as it does in a JSON number, and is then narrowed. That
        // must give the same float back, including at both ends of the range. Zero and negative
        // zero compare equal, so the sign of zero is checked by the text comparison alone.
        const auto back = read_float32(Json(std::stod(std::string(c.text))));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.value) << c.text;
    }
    // A number that is too large is accepted and becomes infinite, and an integer is taken as a
    // float, but null and a number inside a string are refused.
    EXPECT_TRUE(std::isinf(*read_float32(Json(-1e39))));
    EXPECT_EQ(*read_float32(Json(3)), 3.0f);
    EXPECT_FALSE(read_float32(Json(nullptr)).has_value());
    EXPECT_FALSE(read_float32(Json("1")).has_value());
}

}  // namespace
}  // namespace ipc
