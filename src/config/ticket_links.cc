// A ticket's sender and password held against the configuration's links.
#include "config/ticket_links.h"

#include <ostream>

#include "dos/dos_path.h"

namespace zandrel {

bool TicketPassword::Matches(std::string_view given) const {
  return dos::EqualFolded(word_, given);
}

std::ostream& operator<<(std::ostream& out, const TicketPassword&) { return out; }

LinkVerdict JudgeTicketLink(const TicketLinks& links, std::optional<std::string_view> from,
                            std::optional<std::string_view> pw) {
  // A From line without a value names no sender either.
  if (from && from->empty()) from.reset();
  LinkVerdict verdict{LinkVerdict::Kind::kTaken, std::string(from.value_or(kNoSender))};
  if (links.empty()) return verdict;
  verdict.kind = LinkVerdict::Kind::kUnknownLink;
  if (!from) return verdict;
  const std::optional<FidoAddress> address = ParseFidoAddress(*from);
  const auto link = address ? links.find(*address) : links.end();
  if (link == links.end()) return verdict;
  const bool matches = pw && link->second.Matches(*pw);
  verdict.kind = matches ? LinkVerdict::Kind::kTaken : LinkVerdict::Kind::kBadPassword;
  return verdict;
}

}  // namespace zandrel
