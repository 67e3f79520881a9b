// VERIFY YES: a received file's size and CRC-32 held against its ticket's Size and Crc lines.
#include "inbound/ticket_check.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_path.h"
#include "inbound/line_source.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

// The whole word must be digits: a sign, a point or a trailing letter gives nullopt, as does a
// value too large for 64 bits.
std::optional<std::uint64_t> DecimalValue(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap around unnoticed. With
    // 1844674407370955161 read so far, a 5 still fits and gives the largest value; for a 6 the
    // bound is one lower and the word is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> HexValue(std::string_view word) {
  // A ninth digit would push the first one out of the 32 bits. Fewer than eight are taken as the
  // low digits: "1A" is 0x0000001A.
  if (word.empty() || word.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : word) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace

// A first line with a malformed value leaves its field empty, just as a missing line does; a later
// line of the same key is not tried in its place.
TicketChecks ChecksOf(const AnywhereLines& lines) {
  TicketChecks checks;
  if (const auto size = AnywhereLines::First(lines.size)) checks.size = DecimalValue(*size);
  if (const auto crc = AnywhereLines::First(lines.crc)) checks.crc = HexValue(*crc);
  return checks;
}

std::uint32_t FileCrc32(dos::RecordFile& file) {
  // On two cores a half takes half the time; the CRCs of the halves are joined as zlib joins
  // them.
  std::array<std::uint32_t, 2> crcs = {};
  std::array<std::uint64_t, 2> lengths = {};
  // Each half writes only its own slots of the two arrays, so the threads need no lock. The CRC of
  // a half is carried from block to block, which requires its blocks to come in file order.
  file.ReadBlocks(crcs.size(), [&](std::size_t half, std::span<const std::uint8_t> block) {
    crcs[half] = Crc32(block, crcs[half]);
    lengths[half] += block.size();
  });
  // Joining needs the length of the second half, because the first CRC is advanced over that many
  // bytes. A second half without bytes leaves the first CRC as it is.
  return static_cast<std::uint32_t>(
      ::crc32_combine(crcs[0], crcs[1], static_cast<z_off_t>(lengths[1])));
}

std::string CrcText(std::uint32_t crc) {
  // Eight digits and the closing null character.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

// The library function takes and returns the finished CRC, as zlib does, so a result can be passed
// back in as `crc` to go on with the next block.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  return ::crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

std::optional<CheckFailure> CheckReceivedFile(RunContext& run, ReceivedFile& received,
                                              const TicketChecks& checks) {
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  // Stored before any comparison, so that a refused entry keeps them too.
  entry.ExpectedSize = checks.size;
  entry.ExpectedCrc = checks.crc;
  const std::uint64_t size = received.file->ByteSize();
  const std::string& name = entry.GivenName;
  // Sizes are compared first because a difference there spares reading the file. With 1000 in the
  // ticket, 600 bytes are incomplete and 1200 are a mismatch.
  if (checks.size && size < *checks.size) {
    return CheckFailure{EntryOutcome::kIncomplete, "-> File Incomplete: " + name,
                        "* File Incomplete: " + name + " (" + std::to_string(size) + " of " +
                            std::to_string(*checks.size) + " bytes)"};
  }
  if (checks.size && size > *checks.size) {
    return CheckFailure{EntryOutcome::kSizeMismatch, "-> Size Mismatch: " + name,
                        "* Size Mismatch: " + name + " (" + std::to_string(size) + ", ticket " +
                            std::to_string(*checks.size) + " bytes)"};
  }
  if (!checks.crc) return std::nullopt;
  const std::uint32_t crc = FileCrc32(*received.file);
  // Set only once a CRC has been computed; an entry that fails by its size gets none here.
  entry.Crc = crc;
  if (crc == *checks.crc) return std::nullopt;
  return CheckFailure{EntryOutcome::kCrcMismatch, "-> CRC Mismatch: " + name,
                      "* CRC Mismatch: " + name + " (file " + CrcText(crc) + ", ticket " +
                          CrcText(*checks.crc) + ")"};
}

// The outcome is set while the entry still stands in its slot. The log line comes after the drop
// and relies on `failure` holding its own strings, not references into the entry.
void DropChecked(RunContext& run, const CheckFailure& failure) {
  run.entries[run.entries.EntryCount()].Outcome = failure.outcome;
  run.console.SetTextColour(kWarningColour);
  run.console.WriteLine(failure.shown);
  run.console.SetTextColour(kProgressColour);
  run.entries.DropEntry();
  LogLine(run, failure.logged);
}

std::optional<ReceivedFile> FindRenamedCopy(RunContext& run, std::span<const std::string> names,
                                            const dos::DirEntry* checked,
                                            const TicketChecks& checks) {
  if (!checks.size || !checks.crc) return std::nullopt;
  // The listing holds sizes up to its clamp; the open file tells the true one.
  const std::uint64_t listed_size =
      std::min<std::uint64_t>(*checks.size, std::numeric_limits<std::uint32_t>::max());
  std::vector<dos::DirEntry> candidates;
  for (const std::string& name : names) {
    const std::size_t dot = name.rfind('.');
    // "FILE.ZIP" is searched as "FILE.*", which finds FILE.ZI0, and "README" as "README*".
    const std::string begins = dot == std::string::npos ? name : name.substr(0, dot + 1);
    // A name that is a path or a pattern was never looked up; it has no copies either.
    if (!dos::IsPlainName(begins)) continue;
    for (dos::DirEntry& found : run.files.FindFiles(run.settings.InboundDir.str() + begins + "*")) {
      if (found.is_folder || found.size != listed_size) continue;
      // The file that has just failed its check is not read a second time.
      if (checked != nullptr && found.native == checked->native) continue;
      candidates.push_back(std::move(found));
    }
  }
  // The name as spelled decides between names that differ only in letter case, so the order does
  // not depend on how the folder lists them.
  const auto key = [](const dos::DirEntry& entry) {
    return std::pair(dos::FoldUpper(entry.name()), entry.name());
  };
  std::sort(candidates.begin(), candidates.end(),
            [&](const dos::DirEntry& a, const dos::DirEntry& b) { return key(a) < key(b); });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const dos::DirEntry& candidate = candidates[i];
    // Two of `names` can find the same file, as "a.b.zip" and "a.zip" both find "a.b.zi0"; sorting
    // has put the repeats side by side.
    if (i > 0 && candidate.native == candidates[i - 1].native) continue;
    // Only a candidate: one that cannot be opened (no regular file, unreadable) is passed over.
    std::unique_ptr<platform::FileHandle> handle;
    if (run.files.Open(candidate, platform::OpenMode::kReadRegular, handle)) continue;
    // The record size is that of LookUpReceivedFile, so the caller's record count means the same
    // for a copy.
    auto file = std::make_unique<dos::RecordFile>(
        std::move(handle), kReceivedRecordSize,
        run.files.At(candidate, platform::SourceLocation::Current()));
    // The true size is tested first, so a file that only shares the clamped size is not read. The
    // match is returned open, for the caller to close.
    if (file->ByteSize() == *checks.size && FileCrc32(*file) == *checks.crc) {
      return ReceivedFile{candidate, std::move(file)};
    }
    file->Close();
  }
  return std::nullopt;
}

}  // namespace zandrel
