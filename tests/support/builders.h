// What many tests build: the bytes of a directory file that an older program left, a ticket's
// text, and the lines of a run log or a transcript.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::testing {

// An old directory file: a header record, then `records` file records. Each test says what a
// record's 147 bytes are (record 0 is the header), so that a record lost, doubled or moved
// shows; the header's count and the listings asked for are written over those bytes.
class OldDirFileBuilder {
 public:
  using RecordBytes = std::function<std::string(std::size_t record)>;

  OldDirFileBuilder(std::size_t records, RecordBytes record_bytes);
  // Every byte of every record `fill`.
  OldDirFileBuilder(std::size_t records, char fill);

  // The count the header stores, where it is not the low 16 bits of the number of records.
  OldDirFileBuilder& StoredCount(std::uint16_t count);
  // File record `record` (1: the first) lists `name`, `blocks` blocks of 128 bytes, `date`.
  OldDirFileBuilder& List(std::size_t record, std::string_view name, std::uint16_t blocks,
                          std::string_view date);

  std::string Bytes() const;

 private:
  struct Listing {
    std::size_t record;
    std::string name;
    std::uint16_t blocks;
    std::string date;
  };

  std::size_t records_;
  RecordBytes record_bytes_;
  std::uint16_t stored_count_;
  std::vector<Listing> listings_;
};

// A record of one byte throughout.
std::string FilledRecord(char byte);
// A record whose bytes differ from its neighbours': byte `at` is record * 7 + at * 13, mod 256.
std::string PatternedRecord(std::size_t record);

// A ticket's text: its lines (Area, Origin, File, Desc and the rest) in the order given, each
// ended by `line_end`. The reader passes over a ticket's last line, so a ticket whose every
// keyword counts ends in one line more.
std::string TicketText(const std::vector<std::string>& lines, std::string_view line_end = "\r\n");

// The lines of a run log or a transcript, each without its line end; what follows the last
// line end ends in "<no line end>", so that a line cut short shows.
std::vector<std::string> LinesOf(std::string_view text, std::string_view line_end = "\r\n");

}  // namespace zandrel::testing
