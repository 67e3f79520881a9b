// The screen's 16 text colours, as a cell holds them, and how each is shown: on a terminal
// and in the screen dump.
#pragma once

namespace zandrel::platform {

// The text palette, in its own order (blue before red).
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kRed = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kBrown = 6;
inline constexpr int kLightGrey = 7;  // a cell never written
inline constexpr int kDarkGrey = 8;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kLightMagenta = 13;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;

// A cell keeps the foreground only: the low four bits of a colour attribute; of them, the
// high one makes the light half of the palette.
inline constexpr int kForegroundBits = 0x0F;
inline constexpr int kLightBit = 0x08;

constexpr int Foreground(int attribute) { return attribute & kForegroundBits; }

// The colour as the screen dump writes it: one lower-case hex digit.
constexpr char ColourDigit(int colour) { return "0123456789abcdef"[Foreground(colour)]; }

// The ANSI foreground code of the colour: 30-37 for the dark half, 90-97 for the light one.
constexpr int AnsiForegroundCode(int colour) {
  // The terminal's order is red before blue.
  constexpr int kDarkCodes[8] = {30, 34, 32, 36, 31, 35, 33, 37};
  constexpr int kLightOffset = 60;
  return kDarkCodes[colour & (kLightBit - 1)] + ((colour & kLightBit) ? kLightOffset : 0);
}

}  // namespace zandrel::platform
