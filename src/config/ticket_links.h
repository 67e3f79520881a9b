// The links whose tickets a run takes (PASSWORD lines), and the verdict on one ticket's From
// and Pw lines.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/fido_address.h"

namespace zandrel {

// A link's ticket password. It can be compared, never read back: nothing that the program
// writes (screen, log, report, --check, a failure's text) can come to hold it, and printing it
// shows nothing.
class TicketPassword {
 public:
  TicketPassword() = default;
  explicit TicketPassword(std::string_view word) : word_(word) {}

  bool empty() const { return word_.empty(); }
  // Whether a ticket's Pw value is this word, ASCII letters compared without regard to case.
  bool Matches(std::string_view given) const;

  friend std::ostream& operator<<(std::ostream& out, const TicketPassword&);

 private:
  std::string word_;
};

// Each link's password, by its address: the later PASSWORD line for an address wins.
using TicketLinks = std::map<FidoAddress, TicketPassword>;

// What becomes of a ticket by its From and Pw lines.
struct LinkVerdict {
  enum class Kind { kTaken, kUnknownLink, kBadPassword };
  Kind kind = Kind::kTaken;
  // Who sent it, for the log: the From value as the ticket gives it, "nowhere" without one (or
  // with an empty one).
  std::string from;

  friend bool operator==(const LinkVerdict&, const LinkVerdict&) = default;
};

inline constexpr std::string_view kNoSender = "nowhere";

// Without a link every ticket is taken. Else a ticket is taken only when `from` (its first From
// line's value) is the address of a link and `pw` (its first Pw line's value) is that link's
// password; a From that is no address names no link.
LinkVerdict JudgeTicketLink(const TicketLinks& links, std::optional<std::string_view> from,
                            std::optional<std::string_view> pw);

}  // namespace zandrel
