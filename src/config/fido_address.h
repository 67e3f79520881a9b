// FidoNet addresses as the PASSWORD lines and the tickets' From lines write them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

// One system of the network. The domain names no other system, so it is not kept; point 0 is
// the node itself.
struct FidoAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;

  friend auto operator<=>(const FidoAddress&, const FidoAddress&) = default;
};

// The highest number of each part.
inline constexpr std::uint16_t kFidoNumberLimit = 32767;

// "ZONE:NET/NODE", then ".POINT" and "@DOMAIN" as the writer pleases: decimal numbers of at
// most five digits and at most kFidoNumberLimit, the zone at least 1, a domain of 1 to 32
// letters, digits, '-', '_' or '.'. Anything else, a blank or a sign included, is no address.
std::optional<FidoAddress> ParseFidoAddress(std::string_view text);

// "2:250/1", "2:250/1.5": the form that --check lists.
std::string FidoAddressText(const FidoAddress& address);

}  // namespace zandrel
