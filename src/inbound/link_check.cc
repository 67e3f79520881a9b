// A ticket from no link, or without its link's password, dropped before its file is touched.
#include "inbound/link_check.h"

#include <string>

#include "report/run_log.h"

namespace zandrel {

bool CheckTicketLink(RunContext& run, std::string_view name, std::optional<std::string_view> from,
                     std::optional<std::string_view> pw) {
  const LinkVerdict verdict = JudgeTicketLink(run.settings.Links, from, pw);
  if (verdict.kind == LinkVerdict::Kind::kTaken) return true;
  const bool unknown = verdict.kind == LinkVerdict::Kind::kUnknownLink;
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  entry.GivenName = name;
  const std::string shown(name);  // the entry goes with the drop
  entry.Outcome = unknown ? EntryOutcome::kUnknownLink : EntryOutcome::kBadPassword;
  run.console.SetTextColour(kWarningColour);
  run.console.WriteLine(std::string(unknown ? kUnknownLinkShown : kBadPasswordShown) + shown);
  run.console.SetTextColour(kProgressColour);
  run.entries.DropEntry();
  LogLine(run, std::string(unknown ? kUnknownLinkLogged : kBadPasswordLogged) + shown + " from " +
                   verdict.from);
  return false;
}

}  // namespace zandrel
