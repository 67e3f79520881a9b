// The check of a received file against its ticket's Size and Crc lines (VERIFY YES), and the
// search for a copy of it that the mailer renamed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/run_context.h"
#include "inbound/received_file.h"
#include "inbound/ticket_lines.h"

namespace zandrel {

// What a ticket says of its file's bytes: the first Size line and the first Crc line count,
// each only with a value of its form (a decimal number; one to eight hex digits).
struct TicketChecks {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> crc;
};
TicketChecks ChecksOf(const AnywhereLines& lines);

// The CRC-32 of the ticket processors (and of zlib), continued from `crc` over `bytes`.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
// The CRC-32 of every byte of the open file: its two halves read side by side, each on a thread
// of its own, where the file can be read so.
std::uint32_t FileCrc32(dos::RecordFile& file);
// A CRC-32 as tickets write it: 8 upper-case hex digits.
std::string CrcText(std::uint32_t crc);

// How a received file differs from its ticket: what its entry is dropped as, and the screen
// and log lines that say so.
struct CheckFailure {
  EntryOutcome outcome;
  std::string shown, logged;
};

// Checks the open received file of slot EntryCount's entry against `checks`: its size first,
// then its CRC-32. The entry keeps what was checked, for the run report; nullopt when the file
// is as its ticket says.
std::optional<CheckFailure> CheckReceivedFile(RunContext& run, ReceivedFile& received,
                                              const TicketChecks& checks);
// Drops the entry of slot EntryCount, shown and logged as `failure` says.
void DropChecked(RunContext& run, const CheckFailure& failure);

// A copy of the file that the mailer renamed because the name was taken (FILE.ZI0, file.zip.1):
// the first, in the order of the upper-cased names, of the regular files of the inbound folder
// whose names begin, in any letter case, with one of `names` up to and including its last dot
// (the whole name without one), other than `checked`, whose size is the ticket's Size and
// whose CRC-32 its Crc. Only with both values; no CRC is computed of a file of another size.
std::optional<ReceivedFile> FindRenamedCopy(RunContext& run, std::span<const std::string> names,
                                            const dos::DirEntry* checked,
                                            const TicketChecks& checks);

}  // namespace zandrel
