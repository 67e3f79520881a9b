// The program's version text and its own credit texts.
#pragma once

#include <array>
#include <string_view>

namespace zandrel {

// "2.6f" and the byte 0xE1, drawn as a sharp s in code page 437.
inline constexpr std::string_view kVersion{"2.6f\xE1", 5};

// Follows "[> Zandrel v" and the version on the banner's first line.
inline constexpr std::string_view kBannerCredit = " - file echo ticket and description processor";
// The banner's three further lines.
inline constexpr std::array<std::string_view, 3> kBannerLines = {
    "[> Reads *.TIC and *.FLE files and adds the files to the BBS file areas",
    "[> Writes the new files announcement TEMP.OUT",
    "[> Free software, for sysops of file network systems",
};
// Follows "This DIR was modified by Zandrel v" and the version in a directory file's header.
inline constexpr std::string_view kHeaderCredit = " - new files added at the top";
// The maker's name in a directory file's header.
inline constexpr std::string_view kMakerName = "The Zandrel developers";
// Follows "ZANDREL File Announcement Utility v" and the version in TEMP.OUT.
inline constexpr std::string_view kAnnouncementCredit = " - new files on this system";

}  // namespace zandrel
