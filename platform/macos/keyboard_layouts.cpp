/*
 * Turns lists of key-code and character pairs into lookup tables indexed by key code, one per
 * layout. Each table is filled from the rows both layouts share and then from the layout's own
 * rows, so a layout lists only what differs. The getters return references to objects with static
 * storage, so pointers to a layout stay valid while the program runs.
 */
#include "platform/macos/keyboard_layouts.h"

#include <initializer_list>
#include <utility>

namespace platform::macos {
namespace {

using Row = std::pair<std::uint16_t, char32_t>;

constexpr char32_t kReturn = U'\r', kTab = U'\t', kBackspace = 0x08, kEscape = 0x1B, kEnter = 0x03;
constexpr char32_t kFunctionKey = 0x10, kHelp = 0x05, kHome = 0x01, kEndKey = 0x04;
constexpr char32_t kPageUp = 0x0B, kPageDown = 0x0C, kForwardDelete = 0x7F;
constexpr char32_t kLeft = 0x1C, kRight = 0x1D, kUp = 0x1E, kDown = 0x1F;

// Keys whose output is the same on both layouts: control keys, function keys, keypad.
constexpr Row kShared[] = {
    {36, kReturn}, {48, kTab}, {49, U' '}, {51, kBackspace}, {53, kEscape},
    {65, U'.'}, {67, U'*'}, {69, U'+'}, {71, kEscape}, {75, U'/'}, {76, kEnter}, {78, U'-'}, {81, U'='},
    {82, U'0'}, {83, U'1'}, {84, U'2'}, {85, U'3'}, {86, U'4'}, {87, U'5'}, {88, U'6'}, {89, U'7'},
    {91, U'8'}, {92, U'9'},
    {96, kFunctionKey}, {97, kFunctionKey}, {98, kFunctionKey}, {99, kFunctionKey}, {100, kFunctionKey},
    {101, kFunctionKey}, {103, kFunctionKey}, {105, kFunctionKey}, {107, kFunctionKey}, {109, kFunctionKey},
    {111, kFunctionKey}, {113, kFunctionKey}, {118, kFunctionKey}, {120, kFunctionKey}, {122, kFunctionKey},
    {114, kHelp}, {115, kHome}, {116, kPageUp}, {117, kForwardDelete}, {119, kEndKey}, {121, kPageDown},
    {123, kLeft}, {124, kRight}, {125, kDown}, {126, kUp},
};

constexpr Row kUsMain[] = {
    {0, U'a'}, {1, U's'}, {2, U'd'}, {3, U'f'}, {4, U'h'}, {5, U'g'}, {6, U'z'}, {7, U'x'}, {8, U'c'},
    {9, U'v'}, {10, U'§'}, {11, U'b'}, {12, U'q'}, {13, U'w'}, {14, U'e'}, {15, U'r'}, {16, U'y'},
    {17, U't'}, {18, U'1'}, {19, U'2'}, {20, U'3'}, {21, U'4'}, {22, U'6'}, {23, U'5'}, {24, U'='},
    {25, U'9'}, {26, U'7'}, {27, U'-'}, {28, U'8'}, {29, U'0'}, {30, U']'}, {31, U'o'}, {32, U'u'},
    {33, U'['}, {34, U'i'}, {35, U'p'}, {37, U'l'}, {38, U'j'}, {39, U'\''}, {40, U'k'}, {41, U';'},
    {42, U'\\'}, {43, U','}, {44, U'/'}, {45, U'n'}, {46, U'm'}, {47, U'.'}, {50, U'`'},
};

// The dead keys, codes 10 and 24, need their character here as well: translate_key reads it from
// the table when dead keys are switched off or another dead key is already pending.
constexpr Row kGermanMain[] = {
    {0, U'a'}, {1, U's'}, {2, U'd'}, {3, U'f'}, {4, U'h'}, {5, U'g'}, {6, U'y'}, {7, U'x'}, {8, U'c'},
    {9, U'v'}, {10, U'^'}, {11, U'b'}, {12, U'q'}, {13, U'w'}, {14, U'e'}, {15, U'r'}, {16, U'z'},
    {17, U't'}, {18, U'1'}, {19, U'2'}, {20, U'3'}, {21, U'4'}, {22, U'6'}, {23, U'5'}, {24, U'´'},
    {25, U'9'}, {26, U'7'}, {27, U'ß'}, {28, U'8'}, {29, U'0'}, {30, U'+'}, {31, U'o'}, {32, U'u'},
    {33, U'ü'}, {34, U'i'}, {35, U'p'}, {37, U'l'}, {38, U'j'}, {39, U'ä'}, {40, U'k'}, {41, U'ö'},
    {42, U'#'}, {43, U','}, {44, U'-'}, {45, U'n'}, {46, U'm'}, {47, U'.'}, {50, U'<'},
    {65, U','},  // the German keypad's decimal key gives a comma
};

// Order matters: translate_key stores the position plus 1 as its pending state, so "^" is 1 and
// "´" is 2.
constexpr DeadKey kGermanDeadKeys[] = {{10, U'^'}, {24, U'´'}};

// Later parts overwrite earlier ones, so the shared rows must come first: code 65 is '.' from
// kShared, then ',' from kGermanMain. Codes no row names stay 0, meaning no output. A row's code
// must be below 128, the size of the array.
constexpr std::array<char32_t, 128> table(std::initializer_list<std::span<const Row>> parts) {
    std::array<char32_t, 128> out{};
    for (const auto part : parts)
        for (const auto &[code, character] : part) out[code] = character;
    return out;
}

// With an empty dead-key list, translate_key never sets a pending state for this layout and
// ignores one passed in.
const KeyboardLayout kUs{"com.apple.keylayout.US", table({kShared, kUsMain}), {}};
const KeyboardLayout kGerman{"com.apple.keylayout.German", table({kShared, kGermanMain}), kGermanDeadKeys};

}  // namespace

const KeyboardLayout &us_layout() { return kUs; }
const KeyboardLayout &german_layout() { return kGerman; }

}  // namespace platform::macos
