// The check of a ticket's sender and password against the PASSWORD lines, made right after the
// ticket is read and before the file it names is looked up.
#pragma once

#include <optional>
#include <string_view>

#include "common/run_context.h"
#include "config/ticket_links.h"

namespace zandrel {

// What the screen and the log say of a ticket refused for its sender; the file's name
// follows, and in the log " from " and the sender.
inline constexpr std::string_view kUnknownLinkShown = "-> Unknown Link: ";
inline constexpr std::string_view kUnknownLinkLogged = "* Unknown Link: ";
inline constexpr std::string_view kBadPasswordShown = "-> Bad Password: ";
inline constexpr std::string_view kBadPasswordLogged = "* Bad Password: ";

// Judges the ticket of slot EntryCount by run.settings.Links, `from` and `pw` being its first
// From and Pw lines' values. A ticket refused drops the entry, shown and logged as a missing
// file is, with `name` (the file it names, as it names it) as the name; false then.
bool CheckTicketLink(RunContext& run, std::string_view name, std::optional<std::string_view> from,
                     std::optional<std::string_view> pw);

}  // namespace zandrel
