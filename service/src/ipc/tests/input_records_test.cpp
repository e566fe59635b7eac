/*
 * Pins the JSON form of the input and control records in both directions. write_json must give one
 * exact text for a record, while the read_* functions take several spellings of it and refuse the
 * rest. A text goes through parse into a Json and from there to a reader, which returns either a
 * record or an error with a message. The tables pair each text with an optional record, and an
 * empty optional means the reader must refuse. The last test turns to parse_ipc_json alone:
 * repeated members, nesting depth and what may stand around a value.
 */
#include "service/src/ipc/input_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ipc {
namespace {

using inputra::LayoutKey;
using inputra::NamedKey;
using inputra::RawKey;

// A text that is no JSON fails the test here without stopping it, and the reader then gets a
// default Json. A row that expects a refusal therefore has to be well-formed JSON, so that the
// record reader is what refuses it.
Json parse(std::string_view text) {
    auto json = parse_ipc_json(text);
    EXPECT_TRUE(json.has_value()) << text;
    return json.value_or(Json());
}

TEST(InputRecords, WritesTheExactCompactForms) {
    struct Case { Json written; std::string_view text; };
    const Case cases[] = {
        {write_json(DataMouse{DataMouse::MoveTo{100, 200}}), R"({"t":"MoveTo","c":[100,200]})"},
        {write_json(DataMouse{DataMouse::MoveRelative{-5, 3}}), R"({"t":"MoveRelative","c":[-5,3]})"},
        {write_json(DataMouse{DataMouse::Down{MouseButton::Left}}), R"({"t":"Down","c":"Left"})"},
        {write_json(DataMouse{DataMouse::Click{MouseButton::Right}}), R"({"t":"Click","c":"Right"})"},
        {write_json(DataMouse{DataMouse::ScrollY{-1}}), R"({"t":"ScrollY","c":-1})"},
        {write_json(DataMouse{DataMouse::Refresh{}}), R"({"t":"Refresh"})"},
        {write_json(DataKeyboard{DataKeyboard::Sequence{"text"}}), R"({"t":"Sequence","c":"text"})"},
        {write_json(DataKeyboard{DataKeyboard::KeyDown{NamedKey::Shift}}), R"({"t":"KeyDown","c":"Shift"})"},
        {write_json(DataKeyboard{DataKeyboard::KeyUp{LayoutKey{U'é'}}}), R"({"t":"KeyUp","c":{"Layout":"é"}})"},
        {write_json(DataKeyboard{DataKeyboard::KeyClick{RawKey{29}}}), R"({"t":"KeyClick","c":{"Raw":29}})"},
        {write_json(DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}}), R"({"t":"GetKeyState","c":true})"},
        // Member order is fixed even though the reader takes any order.
        {write_json(DataControl{DataControl::Resolution{0, 1919, 0, 1079}}),
         R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}})"},
        // A character that is no Unicode scalar must still give valid text.
        {write_json(Key{LayoutKey{0xD800}}), R"({"Layout":"�"})"},
    };
    // Compares text, not Json values: a changed member order or an added space fails here even
    // where a reader would still take the record.
    for (const Case &c : cases) EXPECT_EQ(c.written.dump(), c.text);
}

TEST(InputRecords, EveryKeyAndButtonRoundTrips) {
    // The cast relies on the enumerators running from 0 without gaps; key_index below confirms
    // that the key that comes back has the same position.
    for (std::size_t i = 0; i < inputra::kNamedKeyCount; ++i) {
        const Key key{static_cast<NamedKey>(i)};
        // Goes through the dumped text instead of handing the Json straight to the reader, so that
        // escaping and UTF-8 take part in the round trip.
        const auto back = read_key(parse(write_json(key).dump()));
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_EQ(*back, key);
        EXPECT_EQ(inputra::key_index(*back), i);
    }
    // The edges of the payload keys: a character of one UTF-8 byte, one of four bytes, and both
    // ends of the 16-bit raw range.
    for (const Key key : {Key{LayoutKey{U'a'}}, Key{LayoutKey{U'😀'}}, Key{RawKey{0}}, Key{RawKey{65535}}}) {
        const auto back = read_key(parse(write_json(key).dump()));
        ASSERT_TRUE(back.has_value()) << inputra::describe_key(key);
        EXPECT_EQ(*back, key);
    }
    // The bound is the ScrollRight enumerator, so a button added after it is not covered until
    // this line changes.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(MouseButton::ScrollRight); ++i) {
        const auto button = static_cast<MouseButton>(i);
        // A refused read compares unequal to a button, so no separate has_value check is needed.
        EXPECT_EQ(read_mouse_button(write_json(button)), button);
    }
    // The order is the wire's: F10 to F12 stand between F1 and F2.
    EXPECT_EQ(inputra::key_index(NamedKey::F10), 10u);
    // Fixed numbers are needed because a round trip still passes when the enumerators are
    // reordered. F10, F11 and F12 take 10, 11 and 12, which puts F2 at 13.
    EXPECT_EQ(inputra::key_index(NamedKey::F2), 13u);
    EXPECT_EQ(inputra::key_index(NamedKey::RightAlt), 79u);
}

TEST(InputRecords, KeyboardReadsAcceptedFormsAndRefusesTheRest) {
    struct Case { std::string_view text; std::optional<DataKeyboard> read; };  // nullopt: refused
    // The first rows vary the key inside the record, the later ones the record around it. Raw ends
    // at 65535, so 65536 must be refused and not wrap to 0, and 1.0 is refused although its value
    // is whole. A payload-free key may be a bare name or a single member holding null. The record
    // itself may be an object in any member order, with unknown members skipped, or an array of
    // exactly tag and content.
    const Case cases[] = {
        {R"({"t":"KeyDown","c":{"Layout":"é"}})", DataKeyboard{DataKeyboard::KeyDown{LayoutKey{U'é'}}}},
        {R"({"t":"KeyDown","c":{"Layout":"ab"}})", {}},  // more than one character
        {R"({"t":"KeyDown","c":{"Layout":""}})", {}},
        {R"({"t":"KeyDown","c":{"Layout":1}})", {}},
        {R"({"t":"KeyUp","c":{"Raw":65535}})", DataKeyboard{DataKeyboard::KeyUp{RawKey{65535}}}},
        {R"({"t":"KeyUp","c":{"Raw":65536}})", {}},  // both sides of the 16-bit edge
        {R"({"t":"KeyUp","c":{"Raw":-1}})", {}},
        {R"({"t":"KeyUp","c":{"Raw":1.0}})", {}},
        {R"({"t":"KeyUp","c":{"Raw":"1"}})", {}},
        {R"({"t":"KeyClick","c":"Layout"})", {}},  // a payload key's bare name
        {R"({"t":"KeyClick","c":"Raw"})", {}},
        {R"({"t":"KeyClick","c":"Alt"})", DataKeyboard{DataKeyboard::KeyClick{NamedKey::Alt}}},
        {R"({"t":"KeyClick","c":{"Alt":null}})", DataKeyboard{DataKeyboard::KeyClick{NamedKey::Alt}}},
        {R"({"t":"KeyClick","c":{"Alt":1}})", {}},  // a payload-free name with a value
        {R"({"t":"KeyClick","c":{"Alt":null,"Shift":null}})", {}},
        {R"({"t":"KeyClick","c":"alt"})", {}},
        {R"({"t":"KeyClick"})", {}},  // a payload variant without "c"
        {R"({"c":"Shift","t":"GetKeyState"})", DataKeyboard{DataKeyboard::GetKeyState{NamedKey::Shift}}},
        {R"(["Sequence","hi"])", DataKeyboard{DataKeyboard::Sequence{"hi"}}},
        {R"(["Sequence"])", {}},
        {R"(["Sequence","hi",1])", {}},
        {R"({"t":{"Sequence":null},"c":"hi","x":[1,{"y":2}]})", DataKeyboard{DataKeyboard::Sequence{"hi"}}},
        {R"([{"Sequence":null},"hi"])", {}},  // the array form names its tag
        {R"({"t":"Sequence","c":null})", {}},
        {R"({"t":"Sequence","c":"a","c":"b"})", {}},  // a repeated "c"
        {R"({"t":"Sequence","t":"Sequence","c":"a"})", {}},
        {R"({"c":"a"})", {}},  // no tag
        {R"({"t":"Typed","c":"a"})", {}},
        {R"({"t":1,"c":"a"})", {}},  // an index tag only counts inside held content
        {R"("Sequence")", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = read_data_keyboard(parse(c.text));
        // Stops at the first row that goes wrong, because the comparison below reads the value and
        // must not run without one. The error is only read when there is no value.
        ASSERT_EQ(got.has_value(), c.read.has_value()) << (got ? "" : got.error().message);
        if (c.read) {
            EXPECT_EQ(*got, *c.read);
        }
    }
}

TEST(InputRecords, MouseAndControlReadAcceptedFormsAndRefuseTheRest) {
    struct Case { std::string_view text; std::optional<DataMouse> read; };
    // The int32 edges are tried one step to each side: 2147483647 and -2147483648 are read,
    // 2147483648 and -2147483649 are refused. Refresh has no payload, so its object form may omit
    // "c" or hold null, but its array form still needs both elements.
    const Case mouse[] = {
        {R"({"t":"MoveTo","c":[1,2]})", DataMouse{DataMouse::MoveTo{1, 2}}},
        {R"({"t":"MoveTo","c":[1,2,3]})", {}},
        {R"({"t":"MoveTo","c":[1]})", {}},
        {R"({"t":"MoveTo"})", {}},
        {R"({"t":"MoveTo","c":[2147483647,-2147483648]})", DataMouse{DataMouse::MoveTo{2147483647, -2147483648}}},
        {R"({"t":"MoveTo","c":[2147483648,0]})", {}},  // outside int32
        {R"({"t":"MoveRelative","c":[-5,3]})", DataMouse{DataMouse::MoveRelative{-5, 3}}},
        {R"({"t":"ScrollX","c":-2147483649})", {}},
        {R"({"t":"ScrollX","c":1e2})", {}},  // an exponent is no integer
        {R"({"t":"Up","c":{"ScrollDown":null}})", DataMouse{DataMouse::Up{MouseButton::ScrollDown}}},
        {R"({"t":"Up","c":"Wheel"})", {}},
        {R"({"t":"Refresh","c":null})", DataMouse{DataMouse::Refresh{}}},
        {R"({"t":"Refresh"})", DataMouse{DataMouse::Refresh{}}},
        {R"({"t":"Refresh","c":0})", {}},
        {R"(["Refresh",null])", DataMouse{DataMouse::Refresh{}}},
        {R"(["Refresh"])", {}},
        // The record's own tag comes from the text, so no index even when "c" comes first.
        {R"({"c":[1,2],"t":0})", {}},
    };
    for (const Case &c : mouse) {
        SCOPED_TRACE(c.text);
        const auto got = read_data_mouse(parse(c.text));
        ASSERT_EQ(got.has_value(), c.read.has_value()) << (got ? "" : got.error().message);
        if (c.read) {
            EXPECT_EQ(*got, *c.read);
        }
    }
    // Inside held content the tag may be the variant's index, below the variant count.
    EXPECT_EQ(read_data_mouse(parse(R"({"t":4,"c":"Back"})"), true), DataMouse{DataMouse::Click{MouseButton::Back}});
    // The null content is one that Refresh accepts, so what gets refused is the index 8. The
    // second argument is what admits an index at all: without it the "t":0 row above is refused.
    EXPECT_FALSE(read_data_mouse(parse(R"({"t":8,"c":null})"), true).has_value());

    const auto written = read_data_control(parse(R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}})"));
    ASSERT_TRUE(written.has_value());
    const auto reordered = read_data_control(parse(R"({"t":"Resolution","c":{"maxy":1079,"x":"skip","miny":0,"maxx":1919,"minx":0}})"));
    // Compares the whole results. Since the first is known to hold a record, a refusal of the
    // reordered text, or of its unknown member "x", fails here too.
    EXPECT_EQ(reordered, written);
    // Each text departs from the accepted one in a single point, so a wrong acceptance names its
    // cause. The repeated "minx" has the same value twice, which shows that the repeat itself is
    // refused.
    for (std::string_view refused : {
             R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0}})",  // a member missing
             R"({"t":"Resolution","c":{"minx":0,"minx":0,"maxx":1919,"miny":0,"maxy":1079}})",  // repeated
             R"({"t":"Resolution","c":[0,1919,0,1079]})",  // members in order, but no object
             R"({"t":"Resolution","c":{"minx":0.5,"maxx":1919,"miny":0,"maxy":1079}})",
         }) {
        EXPECT_FALSE(read_data_control(parse(refused)).has_value()) << refused;
    }
    EXPECT_EQ(read_data_keyboard_response(parse(R"({"t":"GetKeyState","c":false})")),
              DataKeyboardResponse{DataKeyboardResponse::GetKeyState{false}});
    // A number does not stand in for a boolean, not even 0 for false.
    EXPECT_FALSE(read_data_keyboard_response(parse(R"({"t":"GetKeyState","c":0})")).has_value());
}

TEST(ParseIpcJson, KeepsRepeatsAndRefusesWhatTheFormatForbids) {
    // A parser that kept only the last "a" would report one member, and the readers could then no
    // longer refuse a record with a repeated "c".
    const auto repeated = parse_ipc_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->size(), 2u);  // both members stay for the record readers to judge

    // Opens and closes kMaxNesting arrays inside one another; a limit of 3 would give [[[]]]. The
    // second text is one level deeper, so the pair fixes the limit exactly.
    const std::string at_limit = std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']');
    const std::string too_deep = std::string(kMaxNesting + 1, '[') + std::string(kMaxNesting + 1, ']');
    EXPECT_TRUE(parse_ipc_json(at_limit).has_value());
    EXPECT_FALSE(parse_ipc_json(too_deep).has_value());
    EXPECT_TRUE(parse_ipc_json(" {\"t\":\"Refresh\"}\r\n\t ").has_value());
    // A second value after the first refuses the whole text; only whitespace may follow, as the
    // line above shows.
    EXPECT_FALSE(parse_ipc_json(R"({"t":"Refresh"}{"t":"Refresh"})").has_value());
    // The braces alone would be a valid object, so it is the UTF-8 byte order mark before them
    // that is refused.
    EXPECT_FALSE(parse_ipc_json("\xEF\xBB\xBF{}").has_value());
    EXPECT_FALSE(parse_ipc_json("").has_value());
}

}  // namespace
}  // namespace ipc
