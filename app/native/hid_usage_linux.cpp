// X11 and Wayland: native scan codes are evdev key codes (linux/input-event-codes.h)
// shifted by the X server's offset of 8.
#include "app/native/hid_usage.h"

#include <array>
#include <utility>

namespace {

constexpr std::uint32_t kXkbOffset = 8;

// (evdev code, usage ID on the keyboard page)
constexpr std::pair<std::uint16_t, std::uint16_t> kEvdevToHid[] = {
    {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},   {8, 0x24},
    {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},  {15, 0x2B},  {16, 0x14},
    {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},
    {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},  {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},
    {33, 0x09},  {34, 0x0A},  {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},
    {41, 0x35},  {42, 0xE1},  {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},
    {49, 0x11},  {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
    {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},  {64, 0x3F},
    {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},  {71, 0x5F},  {72, 0x60},
    {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},  {78, 0x57},  {79, 0x59},  {80, 0x5A},
    {81, 0x5B},  {82, 0x62},  {83, 0x63},  {85, 0x94},  {86, 0x64},  {87, 0x44},  {88, 0x45},  {89, 0x87},
    {90, 0x92},  {91, 0x93},  {92, 0x8A},  {93, 0x88},  {94, 0x8B},  {95, 0x8C},  {96, 0x58},  {97, 0xE4},
    {98, 0x54},  {99, 0x46},  {100, 0xE6}, {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F},
    {107, 0x4D}, {108, 0x51}, {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {113, 0x7F}, {114, 0x81}, {115, 0x80},
    {116, 0x66}, {117, 0x67}, {119, 0x48}, {121, 0x85}, {122, 0x90}, {123, 0x91}, {124, 0x89}, {125, 0xE3},
    {126, 0xE7}, {127, 0x65}, {183, 0x68}, {184, 0x69}, {185, 0x6A}, {186, 0x6B}, {187, 0x6C}, {188, 0x6D},
    {189, 0x6E}, {190, 0x6F}, {191, 0x70}, {192, 0x71}, {193, 0x72}, {194, 0x73},
};

// Must exceed the largest evdev code listed above, now 194, because makeTable() uses the codes as
// indexes. A listed code of 256 or more would stop the build, as the table is computed in a
// constant expression.
constexpr std::size_t kTableSize = 256;

constexpr std::array<std::uint16_t, kTableSize> makeTable() {
    // The braces zero the table, and 0 then marks a code without a usage. This works because no
    // listed pair has usage 0.
    std::array<std::uint16_t, kTableSize> table{};
    // If a code were listed twice, the later pair would win.
    for (const auto &[evdev, usage] : kEvdevToHid) table[evdev] = usage;
    return table;
}

constexpr std::array<std::uint16_t, kTableSize> kTable = makeTable();

}  // namespace

std::uint32_t hidUsageOfScanCode(std::uint32_t nativeScanCode) {
    // The subtraction below is unsigned, so a code such as 3 would wrap round to a huge number.
    if (nativeScanCode < kXkbOffset) return 0;
    const std::uint32_t evdev = nativeScanCode - kXkbOffset;
    // The range is tested before the table is indexed. Gaps give 0 as well: native 92 is evdev 84,
    // which is not listed.
    if (evdev >= kTableSize || kTable[evdev] == 0) return 0;
    // Example: native 38 is evdev 30, whose entry 0x04 gives 0x00070004.
    return kHidKeyboardPage | kTable[evdev];
}
