// REPLACE TICKET: a ticket's Replaces value held against the names of a list's old records.
#pragma once

#include <string>
#include <string_view>

namespace zandrel {

// What the log says of a mask that is never used; the mask follows.
inline constexpr std::string_view kReplacesRefused = "* Replaces Refused: ";

// Whether a mask may be used: one that begins with '*' or '?' would leave out files of any
// name, and is refused. An empty mask is used, and matches no name.
bool ReplacesMaskUsable(std::string_view mask);

// Whether `mask` ('?' one character, '*' any run of them, ASCII letters without regard to
// case) matches the whole of the record name `padded`, unpadded.
bool ReplacesMaskMatches(std::string_view mask, std::string_view padded);

}  // namespace zandrel
