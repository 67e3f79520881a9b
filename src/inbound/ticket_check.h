// The check of a received file against its ticket's Size and Crc lines (VERIFY YES).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/run_context.h"
#include "inbound/received_file.h"

namespace zandrel {

// What a ticket says of its file's bytes: the first Size line and the first Crc line count,
// each only with a value of its form (a decimal number; one to eight hex digits).
struct TicketChecks {
  bool size_seen = false;
  bool crc_seen = false;
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> crc;
};

// Takes `line` into `checks` when it is the first line of its key: "Size" or "Crc" in any
// letter case, then a blank; the value is the first word after the blanks.
void TakeCheckLine(std::string_view line, TicketChecks& checks);

// The CRC-32 of the ticket processors (and of zlib), continued from `crc` over `bytes`.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
// The CRC-32 of every byte of the open file: its two halves read side by side, each on a thread
// of its own, where the file can be read so.
std::uint32_t FileCrc32(dos::RecordFile& file);
// A CRC-32 as tickets write it: 8 upper-case hex digits.
std::string CrcText(std::uint32_t crc);

// Checks the open received file of slot EntryCount against `checks`: its size first, then its
// CRC-32. A file that differs drops the entry, shown and logged as its failed check says;
// false then. The entry keeps what was checked, for the run report.
bool CheckReceivedFile(RunContext& run, ReceivedFile& received, const TicketChecks& checks);

}  // namespace zandrel
