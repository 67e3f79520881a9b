// The file entries of the run: one per received file, in slots 1 to 1024.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_text.h"

namespace zandrel {

inline constexpr std::string_view kBlank = "Blank";

// What became of an entry, recorded when it happens, for whoever reports on the run afterwards.
enum class EntryOutcome : std::uint8_t {
  kNotUpdated,     // the run or the phase ended before its group was in place
  kFileNotFound,   // dropped: the file it names is not in the inbound folder
  kAreaNotFound,   // no AREA line names its area
  kNoDirFile,      // its area's directory file was not found
  kAdded,          // its record is in its directory file
  kAlreadyListed,  // REPLACE NAME: its directory file already held its record; none added
  // Dropped by the check of its ticket's Size and Crc (VERIFY YES): the file is smaller than
  // Size (still arriving), larger, or its CRC-32 is not Crc.
  kIncomplete,
  kSizeMismatch,
  kCrcMismatch,
  // Dropped before its file was looked up: its ticket came from no link of the PASSWORD lines,
  // or without its link's password.
  kUnknownLink,
  kBadPassword,
};

struct FileEntry {
  BoundedText<8> Area{kBlank};
  BoundedText<36> Uploader{kBlank};
  BoundedText<12> FileName{kBlank};
  BoundedText<78> Description{kBlank};
  BoundedText<128> DirFile;
  std::uint16_t SizeBlocks = 0;
  BoundedText<8> DateText;
  std::int16_t DayNumber = 0;

  // Beyond the record: where the entry came from and what became of it.
  std::string Source;  // the ticket or description file's name
  // The name the reader's messages give: the long name when one was taken, else FileName as
  // read, before padding.
  std::string GivenName;
  // The name as the ticket or description file gave it, whole: the long name when one was
  // taken, else the File value without the blanks at its end.
  std::string WholeName;
  std::string LongName;    // LONGNAMES ALIAS: the long name taken, else empty
  std::string ListedName;  // the record's name without its padding, once the entry is kept
  // The received file's name as the inbound folder spells it, once found.
  std::optional<std::string> FoundAs;
  bool NamesNoFile = false;                    // its ticket or description file gave no name
  std::optional<std::uint64_t> ReceivedBytes;  // the received file's true size, once found
  // What its ticket says of the file, where VERIFY YES checks it; the file's CRC-32 once
  // computed.
  std::optional<std::uint64_t> ExpectedSize;
  std::optional<std::uint32_t> ExpectedCrc;
  std::optional<std::uint32_t> Crc;
  EntryOutcome Outcome = EntryOutcome::kNotUpdated;
  // REPLACE TICKET: its ticket's Replaces values, each a name or a mask of old records to leave
  // out.
  std::vector<std::string> Replaces;
  // REPLACE NAME: the old records (of its name, or that its Replaces name) that its new record
  // replaced.
  std::uint32_t Replaced = 0;
  std::size_t Made = 0;  // 1 for the first entry a reader made, and so on
};

class EntryTable {
 public:
  static constexpr std::size_t kSlots = 1024;

  std::size_t EntryCount() const { return count_; }
  // The scan's half of adding an entry: counts the slot that the reader will fill from the
  // ticket or description file `source`.
  void CountSlot(std::string_view source = {});
  // The reader's half: a new entry with the values at creation in slot EntryCount.
  FileEntry& NewEntry();
  // Gives up slot EntryCount; its record is kept aside, among the dropped entries.
  void DropEntry();
  // The entries dropped since the last Clear, in the order they were dropped.
  const std::vector<std::unique_ptr<FileEntry>>& Dropped() const { return dropped_; }
  // Slot i, 1 <= i <= EntryCount.
  FileEntry& operator[](std::size_t i);
  const FileEntry& operator[](std::size_t i) const;
  // Exchanges the complete contents of two slots.
  void ExchangeEntries(std::size_t a, std::size_t b);
  void Clear();

 private:
  std::array<std::unique_ptr<FileEntry>, kSlots> slots_;
  std::size_t count_ = 0;
  std::size_t made_ = 0;
  std::string source_;  // of the slot counted last
  std::vector<std::unique_ptr<FileEntry>> dropped_;
};

// Days relative to a fixed origin, in exact 16-bit two's-complement arithmetic.
std::int16_t DayValue(int year, int month, int day);
std::int16_t DaysBetween(int year1, int month1, int day1, int year2, int month2, int day2);
// Sets DateText (MM/DD/YY) and DayNumber (days from 1985-01-01) from a file's date.
void StampDate(FileEntry& entry, int year, int month, int day);
// Moves a first dot that stands before position 9 to position 9, keeping 12 characters.
void PadFileName(FileEntry& entry);
// A record's file name without its padding: the blanks before the dot and at the end taken out
// ("NEWUTIL .ZIP" is "NEWUTIL.ZIP").
std::string UnpaddedName(std::string_view padded);
// A number's decimal text, with a "0" in front when it has only one character.
std::string TwoDigits(int number);

}  // namespace zandrel
