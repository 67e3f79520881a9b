// DOS names, plain long names and the alias of a long name.
#include "inbound/long_names.h"

#include <cstdint>
#include <span>

#include "dos/dos_path.h"
#include "inbound/ticket_check.h"

namespace zandrel {
namespace {

constexpr std::size_t kAliasPart = 3;

// Only the ASCII ranges count, whatever the locale; a dot, a blank or a byte above 0x7F is not
// legal.
bool IsLegalChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// True for an empty text as well, so IsDosName tests for emptiness itself.
bool AllLegal(std::string_view text) {
  for (const char c : text) {
    if (!IsLegalChar(c)) return false;
  }
  return true;
}

// The first `count` legal characters of `text`, upper-cased.
std::string LegalPart(std::string_view text, std::size_t count) {
  std::string part;
  for (const char c : text) {
    if (part.size() == count) break;
    if (IsLegalChar(c)) part += dos::FoldChar(c);
  }
  return part;
}

}  // namespace

bool IsDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  if (stem.empty() || stem.size() > 8 || !AllLegal(stem)) return false;
  if (dot == std::string_view::npos) return true;
  // A second dot falls into the extension, where it is not legal: "a.b.c" is no DOS name.
  const std::string_view extension = name.substr(dot + 1);
  return !extension.empty() && extension.size() <= 3 && AllLegal(extension);
}

bool IsPlainLongName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and names
    // holding them would be refused.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string AliasOf(std::string_view long_name) {
  const std::size_t last_dot = long_name.rfind('.');
  // A name whose only dot leads it (".profile") is all stem.
  const bool has_extension = last_dot != std::string_view::npos && last_dot != 0;
  const std::string_view stem = has_extension ? long_name.substr(0, last_dot) : long_name;
  // Illegal characters are skipped without being counted: the stem "a.b c-d" gives "ABC".
  std::string alias = LegalPart(stem, kAliasPart);
  if (alias.empty()) alias.push_back('_');
  const std::uint32_t crc =
      Crc32(std::span(reinterpret_cast<const std::uint8_t*>(long_name.data()), long_name.size()));
  alias += '~';
  // The highest of the four digits comes first: a CRC of 0x1234ABCD adds "ABCD". The alias is then
  // at most 8 characters long, which leaves room for a DOS extension.
  for (int shift = 12; shift >= 0; shift -= 4) alias += "0123456789ABCDEF"[(crc >> shift) & 0xF];
  if (has_extension) {
    const std::string extension = LegalPart(long_name.substr(last_dot + 1), kAliasPart);
    // A name that ends in its dot gets no dot here, since IsDosName takes no empty extension.
    if (!extension.empty()) {
      alias += '.';
      alias += extension;
    }
  }
  return alias;
}

}  // namespace zandrel
