// Reading and writing FidoNet addresses.
#include "config/fido_address.h"

#include <cstddef>

namespace zandrel {
namespace {

// Converts address text to four 16-bit numbers and back. The parser walks one string_view from
// left to right: a helper takes the part it recognises off the front and leaves the rest for the
// next call, so the calls must keep the written order of zone, net, node, point and domain. A part
// that fails ends the parse with no address, never with a half-filled one.
constexpr std::size_t kMaxDigits = 5;
constexpr std::size_t kMaxDomain = 32;

// The number at the front of `text`, taken off it; none without a digit or beyond the limit.
std::optional<std::uint16_t> TakeNumber(std::string_view& text) {
  std::size_t digits = 0;
  std::uint32_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Checked before a sixth digit is added, so value stays at or below 99999 and cannot overflow.
    // Leading zeros count as digits: "00002" gives 2, "000002" is refused.
    if (digits == kMaxDigits) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || value > kFidoNumberLimit) return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint16_t>(value);
}

// Whether `text` begins with `mark`, which is then taken off it.
bool TakeMark(std::string_view& text, char mark) {
  if (text.empty() || text.front() != mark) return false;
  text.remove_prefix(1);
  return true;
}

bool IsDomain(std::string_view text) {
  if (text.empty() || text.size() > kMaxDomain) return false;
  for (const char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<FidoAddress> ParseFidoAddress(std::string_view text) {
  FidoAddress address;
  const std::optional<std::uint16_t> zone = TakeNumber(text);
  if (!zone || *zone == 0 || !TakeMark(text, ':')) return std::nullopt;
  const std::optional<std::uint16_t> net = TakeNumber(text);
  if (!net || !TakeMark(text, '/')) return std::nullopt;
  const std::optional<std::uint16_t> node = TakeNumber(text);
  if (!node) return std::nullopt;
  address.zone = *zone;
  address.net = *net;
  address.node = *node;
  if (TakeMark(text, '.')) {
    const std::optional<std::uint16_t> point = TakeNumber(text);
    if (!point) return std::nullopt;
    address.point = *point;
  }
  const bool domain = TakeMark(text, '@');
  // With '@' the rest must be a domain, without it nothing may be left: "2:250/1@" and "2:250/1x"
  // both fail here.
  if (domain ? !IsDomain(text) : !text.empty()) return std::nullopt;
  return address;
}

std::string FidoAddressText(const FidoAddress& address) {
  std::string text = std::to_string(address.zone) + ':' + std::to_string(address.net) + '/' +
                     std::to_string(address.node);
  // Point 0 is left out, so "2:250/1.0" comes back as "2:250/1".
  if (address.point != 0) text += '.' + std::to_string(address.point);
  return text;
}

}  // namespace zandrel
