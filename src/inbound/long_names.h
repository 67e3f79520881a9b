// LONGNAMES ALIAS: which names a directory record can hold, which long names a ticket may
// bring, and the alias under which a long name is listed.
#pragma once

#include <string>
#include <string_view>

namespace zandrel {

// A long name is taken whole up to this many characters.
inline constexpr std::size_t kLongNameLimit = 255;

// 1-8 characters, optionally a dot and 1-3 more, each a letter, a digit or one of
// !#$%&'()-@^_`{}~.
bool IsDosName(std::string_view name);

// A name of one file inside the inbound folder: not empty, "." or "..", and without '/', '\',
// ':' or a byte below 0x20. A long name that is none is never taken, so that no ticket can
// name a file elsewhere.
bool IsPlainLongName(std::string_view name);

// The DOS alias of a long name: the first 3 legal characters of its stem (the name before its
// last dot; the whole name when it has none or only a leading one), upper-cased, "_" when it
// has none; "~"; the 4 upper-case hex digits of the low 16 bits of the CRC-32 of the name's
// bytes; then, when the name has an extension with a legal character, a dot and its first 3
// legal characters, upper-cased. "linux-6.1.12-source.tar.gz" gives "LIN~HHHH.GZ".
std::string AliasOf(std::string_view long_name);

}  // namespace zandrel
