#include "platform/keymap.h"

namespace platform {
namespace {

struct Entry {
    uint8_t vk;
    uint8_t code;
};

// evdev keycode = Linux input code + 8. A virtual key may appear more than once (Enter and
// keypad Enter; the generic Shift/Control/Alt codes behind both sides, as Windows reports them).
constexpr Entry kTable[] = {
    {0x08, 22},  {0x09, 23},  {0x0D, 36},  {0x0D, 104}, {0x10, 50},  {0x10, 62},  {0x11, 37},
    {0x11, 105}, {0x12, 64},  {0x12, 108}, {0x13, 127}, {0x14, 66},  {0x1B, 9},   {0x20, 65},
    {0x21, 112}, {0x22, 117}, {0x23, 115}, {0x24, 110}, {0x25, 113}, {0x26, 111}, {0x27, 114},
    {0x28, 116}, {0x2C, 107}, {0x2D, 118}, {0x2E, 119},
    // digits 0..9
    {0x30, 19},  {0x31, 10},  {0x32, 11},  {0x33, 12},  {0x34, 13},  {0x35, 14},  {0x36, 15},
    {0x37, 16},  {0x38, 17},  {0x39, 18},
    // letters A..Z at their US positions
    {0x41, 38},  {0x42, 56},  {0x43, 54},  {0x44, 40},  {0x45, 26},  {0x46, 41},  {0x47, 42},
    {0x48, 43},  {0x49, 31},  {0x4A, 44},  {0x4B, 45},  {0x4C, 46},  {0x4D, 58},  {0x4E, 57},
    {0x4F, 32},  {0x50, 33},  {0x51, 24},  {0x52, 27},  {0x53, 39},  {0x54, 28},  {0x55, 30},
    {0x56, 55},  {0x57, 25},  {0x58, 53},  {0x59, 29},  {0x5A, 52},
    {0x5B, 133}, {0x5C, 134}, {0x5D, 135},
    // keypad 0..9, * + - . /
    {0x60, 90},  {0x61, 87},  {0x62, 88},  {0x63, 89},  {0x64, 83},  {0x65, 84},  {0x66, 85},
    {0x67, 79},  {0x68, 80},  {0x69, 81},  {0x6A, 63},  {0x6B, 86},  {0x6D, 82},  {0x6E, 91},
    {0x6F, 106},
    // F1..F24
    {0x70, 67},  {0x71, 68},  {0x72, 69},  {0x73, 70},  {0x74, 71},  {0x75, 72},  {0x76, 73},
    {0x77, 74},  {0x78, 75},  {0x79, 76},  {0x7A, 95},  {0x7B, 96},  {0x7C, 191}, {0x7D, 192},
    {0x7E, 193}, {0x7F, 194}, {0x80, 195}, {0x81, 196}, {0x82, 197}, {0x83, 198}, {0x84, 199},
    {0x85, 200}, {0x86, 201}, {0x87, 202},
    {0x90, 77},  {0x91, 78},
    // left/right Shift, Control, Alt (right Alt is AltGr on many layouts: same key)
    {0xA0, 50},  {0xA1, 62},  {0xA2, 37},  {0xA3, 105}, {0xA4, 64},  {0xA5, 108},
    // mute, volume down/up, next, previous, stop, play/pause
    {0xAD, 121}, {0xAE, 122}, {0xAF, 123}, {0xB0, 171}, {0xB1, 173}, {0xB2, 174}, {0xB3, 172},
    // ; = , - . / `
    {0xBA, 47},  {0xBB, 21},  {0xBC, 59},  {0xBD, 20},  {0xBE, 60},  {0xBF, 61},  {0xC0, 49},
    // [ \ ] '
    {0xDB, 34},  {0xDC, 51},  {0xDD, 35},  {0xDE, 48},
    {0xE2, 94},
};

}  // namespace

void key_states_from_keymap(const std::array<uint8_t, 32>& keymap, KeyStates& down) {
    down.fill(false);
    for (const Entry& e : kTable) {
        if (keymap[e.code >> 3] & (1u << (e.code & 7))) down[e.vk] = true;
    }
}

uint8_t keycode_for_vk(uint8_t vk) {
    for (const Entry& e : kTable) {
        if (e.vk == vk) return e.code;
    }
    return 0;
}

}  // namespace platform
