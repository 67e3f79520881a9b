// TEMP.OUT: every file of the run with its area, description, size and download times.
#include "report/announcement.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/version.h"
#include "dos/dos_files.h"
#include "dos/file_names.h"
#include "dos/replacement_file.h"
#include "platform/platform.h"

namespace zandrel {
namespace {

constexpr std::size_t kRuleWidth = 79;
constexpr std::string_view kRateHeading =
    "     1200             2400             9600             14.4k";
// Bytes per second at 1200, 2400, 9600 and 14400 bits per second.
constexpr std::array<std::uint32_t, 4> kRateDivisors = {120, 240, 960, 1440};

// Minutes at one rate, one decimal, right-aligned in four characters; a wider text is kept
// whole and pushes the rest of the line.
std::string TimeText(std::uint32_t bytes, std::uint32_t divisor) {
  const double minutes = static_cast<double>(bytes) / divisor / 60;
  // As "%4.1f" prints it (the same rounding of the same value), without printf's cost.
  char text[32];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, minutes, std::chars_format::fixed, 1);
  std::string out(text, error == std::errc() ? end : text);
  if (out.size() < 4) out.insert(0, 4 - out.size(), ' ');
  return out;
}

void WriteBlock(dos::TextWriter& out, const FileEntry& entry, const std::string& equals_rule) {
  out.WriteLine("File : " + entry.FileName.str() + std::string(10, ' ') +
                "Area : " + entry.Area.str());
  out.WriteLine("Desc : " + entry.Description.str());
  if (entry.SizeBlocks == 0) {
    out.WriteLine("File not in inbound directory!");
    out.WriteLine();
    return;
  }
  const std::uint32_t bytes = std::uint32_t{entry.SizeBlocks} * 128;
  out.WriteLine("Size : " + std::to_string(bytes) + " bytes (approx)");
  out.WriteLine(std::string(kRuleWidth, '-'));
  out.WriteLine("Estimated Download Times At:");
  out.WriteLine(kRateHeading);
  std::string times;
  for (std::uint32_t divisor : kRateDivisors) times += TimeText(bytes, divisor) + " Minute(s)   ";
  out.WriteLine(times);
  out.WriteLine(equals_rule);
  out.WriteLine();
}

}  // namespace

// Written beside itself under a temporary name and put in place whole, so that whoever reads
// it finds one whole announcement. Runs that share its folder take turns on it (its lock), so
// that none can take another's temporary file for one left by a killed run.
void WriteAnnouncement(RunContext& run, const dos::ResolvedName& announcement) {
  // Made beside what is written: the target of a TEMP.OUT that is a symbolic link.
  std::string target = announcement.native;
  if (const platform::Status error = run.files.WriteTarget(announcement, target)) {
    run.files.Fail(error, announcement);
  }
  const std::string folder = dos::FolderOfNative(target);
  dos::ReplacementFile temp(run.files, run.files.InFolder(folder, dos::kAnnouncementTemporaryName));
  const std::unique_ptr<dos::TextWriter> out = temp.CreateText();
  const std::string equals_rule(kRuleWidth, '=');
  out->WriteLine();
  out->WriteLine("ZANDREL File Announcement Utility v" + std::string(kVersion) +
                 std::string(kAnnouncementCredit));
  out->WriteLine(equals_rule);
  out->WriteLine();
  std::size_t announced = 0;
  for (std::size_t i = 1; i <= run.entries.EntryCount(); ++i) {
    // A file its list already held was announced when it was listed.
    if (run.entries[i].Outcome == EntryOutcome::kAlreadyListed) continue;
    WriteBlock(*out, run.entries[i], equals_rule);
    ++announced;
  }
  out->WriteLine(equals_rule);
  out->Sync();
  out->Close();
  temp.PutInPlaceOf(announcement);
  run.announced = announced;
  run.files.SyncFolder(folder);
}

}  // namespace zandrel
