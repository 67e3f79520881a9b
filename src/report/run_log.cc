// The run log's begin and end lines, with the time of day and the long date.
#include "report/run_log.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/entry_table.h"
#include "common/version.h"

namespace zandrel {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

// Name `index` of `names`, counted from `first`; empty for a value the calendar cannot give.
template <std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, int index, int first) {
  if (index < first || index - first >= static_cast<int>(N)) return {};
  return names[static_cast<std::size_t>(index - first)];
}

// The opening, the time and the date of a begin or end line; the clock is read first.
std::string StampedLine(RunContext& run, std::string_view opening) {
  std::string line(opening);
  line += kVersion;
  line += " at ";
  line += ClockText(run.files.platform());
  line += LongDateText(run.files.platform());
  return line;
}

}  // namespace

std::string ClockText(platform::Platform& platform) {
  const platform::TimeOfDay now = platform.Clock();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second) + " ";
}

std::string LongDateText(platform::Platform& platform) {
  const platform::CalendarDate today = platform.Today();
  std::string text(NameOf(kDayNames, today.day_of_week, 0));
  text += ", ";
  text += NameOf(kMonthNames, today.month, 1);
  text += ' ';
  text += std::to_string(today.day);
  text += ", ";
  text += std::to_string(today.year);
  return text;
}

void LogBeginRun(RunContext& run) {
  LogLine(run, "");
  LogLine(run, StampedLine(run, "Begin Run - Zandrel v"));
  for (const std::string& name : run.unlocked) LogLine(run, "* Not locked: " + name);
}

void LogEndRun(RunContext& run) {
  LogLine(run, StampedLine(run, "End Run   - Zandrel v"));
  // Taken from the run first: after a failed close nothing may write to it or close it again.
  std::unique_ptr<dos::TextWriter> log = std::move(run.RunLog);
  run.LogEnabled = false;
  if (log) log->Close();
}

}  // namespace zandrel
