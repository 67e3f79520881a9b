// The shape of a BBS directory file: a header record that holds the area and the stored record
// count, then the file records, every one kDirRecordSize bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dirfile/dir_record.h"
#include "dos/record_file.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel {

// The system's words, as a failure names them, for a directory file of no bytes: failure 100
// as for one that ends inside a record, which it does not.
inline constexpr std::string_view kEmptyDirFileWords = "File is empty, without a header";

struct DirFileShape {
  DirFileShape() = default;
  // What a file of `size` bytes holds, before its header is read.
  explicit DirFileShape(std::uint64_t size)
      : records(size / kDirRecordSize), partial_bytes(size % kDirRecordSize) {}

  std::uint64_t records = 0;        // whole records, the header included
  std::uint64_t partial_bytes = 0;  // of a last record that the file ends inside
  // The first record, once read; a file that holds no whole record has none.
  std::optional<DirRecord> header;

  bool empty() const { return records == 0 && partial_bytes == 0; }
  bool EndsInsideRecord() const { return partial_bytes != 0; }
  // The file records behind the header: the count that the header ought to store.
  std::uint64_t actual() const { return records > 0 ? records - 1 : 0; }
  // The count as the header stores it: the low 16 bits of the file records, unsigned, as every
  // run writes it. Only with a header.
  std::uint16_t stored() const { return StoredCount(*header); }
  // The area as the header holds it, code page 437. Only with a header.
  std::string_view area() const { return GetText(*header, kFileNameAt, kFileNameCapacity); }
  // Whether the header stores the actual count; a list of 40,000 records agrees. False without
  // a header.
  bool CountsAgree() const {
    return header && stored() == static_cast<std::uint16_t>(actual() & 0xFFFF);
  }
  bool Sound() const { return CountsAgree() && !EndsInsideRecord(); }
};

// Measures an open file and reads its header when it holds a whole record: one size query and
// at most one read of one record. A header cut short (the file shrank meanwhile) gives
// platform::kRecordShort.
platform::Status ReadDirFileShape(platform::FileHandle& file, DirFileShape& shape);

// The same through the DOS layer's record file, whose size is known since its opening. The
// header is read whatever the size, as a record: a file without one fails the run with
// platform::kRecordShort (100).
DirFileShape ReadDirFileShape(dos::RecordFile& file);

}  // namespace zandrel
