// The input records that IPC messages carry (keyboard, keyboard reply, mouse, display
// control), with one writer and one reader each. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "service/libs/inputra/src/key.h"
#include "service/src/ipc/json_rules.h"

namespace ipc {

using inputra::Key;

enum class MouseButton : std::uint8_t {
    Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight,
};

// Each record is a tagged union; the order of the alternatives is the variant index.
struct DataMouse {
    struct MoveTo {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const MoveTo &) const = default;
    };
    struct MoveRelative {
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        bool operator==(const MoveRelative &) const = default;
    };
    struct Down {
        MouseButton button = MouseButton::Left;
        bool operator==(const Down &) const = default;
    };
    struct Up {
        MouseButton button = MouseButton::Left;
        bool operator==(const Up &) const = default;
    };
    struct Click {
        MouseButton button = MouseButton::Left;
        bool operator==(const Click &) const = default;
    };
    struct ScrollX {
        std::int32_t delta = 0;
        bool operator==(const ScrollX &) const = default;
    };
    struct ScrollY {
        std::int32_t delta = 0;
        bool operator==(const ScrollY &) const = default;
    };
    struct Refresh {
        bool operator==(const Refresh &) const = default;
    };
    std::variant<MoveTo, MoveRelative, Down, Up, Click, ScrollX, ScrollY, Refresh> value;
    bool operator==(const DataMouse &) const = default;
};

struct DataKeyboard {
    struct Sequence {
        std::string text;
        bool operator==(const Sequence &) const = default;
    };
    struct KeyDown {
        Key key;
        bool operator==(const KeyDown &) const = default;
    };
    struct KeyUp {
        Key key;
        bool operator==(const KeyUp &) const = default;
    };
    struct KeyClick {
        Key key;
        bool operator==(const KeyClick &) const = default;
    };
    struct GetKeyState {
        Key key;
        bool operator==(const GetKeyState &) const = default;
    };
    std::variant<Sequence, KeyDown, KeyUp, KeyClick, GetKeyState> value;
    bool operator==(const DataKeyboard &) const = default;
};

// The reply to DataKeyboard's GetKeyState.
struct DataKeyboardResponse {
    struct GetKeyState {
        bool down = false;
        bool operator==(const GetKeyState &) const = default;
    };
    std::variant<GetKeyState> value;
    bool operator==(const DataKeyboardResponse &) const = default;
};

struct DataControl {
    struct Resolution {
        std::int32_t minx = 0;
        std::int32_t maxx = 0;
        std::int32_t miny = 0;
        std::int32_t maxy = 0;
        bool operator==(const Resolution &) const = default;
    };
    std::variant<Resolution> value;
    bool operator==(const DataControl &) const = default;
};

// Writers: the exact forms the peer expects ({"t":"Click","c":"Right"}, {"Layout":"a"}).
Json write_json(MouseButton button);
Json write_json(const Key &key);
Json write_json(const DataMouse &mouse);
Json write_json(const DataKeyboard &keyboard);
Json write_json(const DataKeyboardResponse &response);
Json write_json(const DataControl &control);

// Readers. `held` says the value lies inside content that was met before its tag (see
// `Tagged`); it is false for a value read straight from the text.
Result<MouseButton> read_mouse_button(const Json &value);
Result<Key> read_key(const Json &value);
Result<DataMouse> read_data_mouse(const Json &value, bool held = false);
Result<DataKeyboard> read_data_keyboard(const Json &value, bool held = false);
Result<DataKeyboardResponse> read_data_keyboard_response(const Json &value, bool held = false);
Result<DataControl> read_data_control(const Json &value, bool held = false);

}  // namespace ipc
