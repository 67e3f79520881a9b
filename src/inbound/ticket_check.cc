// VERIFY YES: a received file's size and CRC-32 held against its ticket's Size and Crc lines.
#include "inbound/ticket_check.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include "dos/dos_path.h"
#include "inbound/line_source.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

// The first word after the key and its blanks.
std::string_view ValueWord(std::string_view line, std::size_t key_length) {
  std::string_view rest = line.substr(key_length);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return rest.substr(0, rest.find(' '));
}

std::optional<std::uint64_t> DecimalValue(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> HexValue(std::string_view word) {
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

bool IsKeyLine(std::string_view line, std::string_view key) {
  return line.size() > key.size() && BeginsWithFolded(line, key) && line[key.size()] == ' ';
}

void DropChecked(RunContext& run, EntryOutcome outcome, std::string_view shown,
                 const std::string& logged) {
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  entry.Outcome = outcome;
  run.console.SetTextColour(kWarningColour);
  run.console.WriteLine(std::string(shown) + entry.GivenName);
  run.console.SetTextColour(kProgressColour);
  run.entries.DropEntry();
  LogLine(run, logged);
}

}  // namespace

void TakeCheckLine(std::string_view line, TicketChecks& checks) {
  if (!checks.size_seen && IsKeyLine(line, "Size")) {
    checks.size_seen = true;
    checks.size = DecimalValue(ValueWord(line, 4));
  } else if (!checks.crc_seen && IsKeyLine(line, "Crc")) {
    checks.crc_seen = true;
    checks.crc = HexValue(ValueWord(line, 3));
  }
}

std::uint32_t FileCrc32(dos::RecordFile& file) {
  // On two cores a half takes half the time; the CRCs of the halves are joined as zlib joins
  // them.
  std::array<std::uint32_t, 2> crcs = {};
  std::array<std::uint64_t, 2> lengths = {};
  file.ReadBlocks(crcs.size(), [&](std::size_t half, std::span<const std::uint8_t> block) {
    crcs[half] = Crc32(block, crcs[half]);
    lengths[half] += block.size();
  });
  return static_cast<std::uint32_t>(
      ::crc32_combine(crcs[0], crcs[1], static_cast<z_off_t>(lengths[1])));
}

std::string CrcText(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  return ::crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

bool CheckReceivedFile(RunContext& run, ReceivedFile& received, const TicketChecks& checks) {
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  entry.ExpectedSize = checks.size;
  entry.ExpectedCrc = checks.crc;
  const std::uint64_t size = received.file->ByteSize();
  const std::string name = entry.GivenName;
  if (checks.size && size < *checks.size) {
    DropChecked(run, EntryOutcome::kIncomplete, "-> File Incomplete: ",
                "* File Incomplete: " + name + " (" + std::to_string(size) + " of " +
                    std::to_string(*checks.size) + " bytes)");
    return false;
  }
  if (checks.size && size > *checks.size) {
    DropChecked(run, EntryOutcome::kSizeMismatch, "-> Size Mismatch: ",
                "* Size Mismatch: " + name + " (" + std::to_string(size) + ", ticket " +
                    std::to_string(*checks.size) + " bytes)");
    return false;
  }
  if (!checks.crc) return true;
  const std::uint32_t crc = FileCrc32(*received.file);
  entry.Crc = crc;
  if (crc == *checks.crc) return true;
  DropChecked(run, EntryOutcome::kCrcMismatch, "-> CRC Mismatch: ",
              "* CRC Mismatch: " + name + " (file " + CrcText(crc) + ", ticket " +
                  CrcText(*checks.crc) + ")");
  return false;
}

}  // namespace zandrel
