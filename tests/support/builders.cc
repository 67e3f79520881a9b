/*
 * Makes the bytes of directory files and the text of tickets that tests feed in, and splits
 * written text back into lines to compare. The directory file's builder only gathers its settings
 * in chained calls; Bytes does the work, asking the record function afresh each time. For each
 * record the function's bytes come first, then the header's count, then the listings in the order
 * they were added, so a later write covers an earlier one.
 */
#include "support/builders.h"

#include <gtest/gtest.h>

#include <utility>

#include "dirfile/dir_record.h"

namespace zandrel::testing {
namespace {

// Written byte by byte, not with the program's own record coding, which the tests check.
void PutU16At(std::string& record, std::size_t at, std::uint16_t value) {
  // Low byte first: 0x1234 is stored as 34 12.
  record[at] = static_cast<char>(value & 0xFF);
  record[at + 1] = static_cast<char>(value >> 8);
}

// A length byte, then the characters. What lay behind them stays, so a short name keeps the
// record's own bytes after it.
void PutTextAt(std::string& record, std::size_t at, std::string_view text) {
  record[at] = static_cast<char>(text.size());
  record.replace(at + 1, text.size(), text);
}

}  // namespace

OldDirFileBuilder::OldDirFileBuilder(std::size_t records, RecordBytes record_bytes)
    : records_(records),
      record_bytes_(std::move(record_bytes)),
      stored_count_(static_cast<std::uint16_t>(records & 0xFFFF)) {}

OldDirFileBuilder::OldDirFileBuilder(std::size_t records, char fill)
    : OldDirFileBuilder(records, [fill](std::size_t) { return FilledRecord(fill); }) {}

OldDirFileBuilder& OldDirFileBuilder::StoredCount(std::uint16_t count) {
  stored_count_ = count;
  return *this;
}

OldDirFileBuilder& OldDirFileBuilder::List(std::size_t record, std::string_view name,
                                           std::uint16_t blocks, std::string_view date) {
  listings_.push_back({record, std::string(name), blocks, std::string(date)});
  return *this;
}

// The header is record 0, so 2 file records give 3 records of kDirRecordSize bytes.
std::string OldDirFileBuilder::Bytes() const {
  std::string file;
  file.reserve(kDirRecordSize * (records_ + 1));
  for (std::size_t k = 0; k <= records_; ++k) {
    std::string record = record_bytes_(k);
    if (record.size() != kDirRecordSize) {
      ADD_FAILURE() << "record " << k << " of " << record.size() << " bytes";
      // The test has failed by now; the right size keeps the fixed offsets below inside the record
      // and the next records in their places.
      record.resize(kDirRecordSize);
    }
    if (k == 0) PutU16At(record, kSizeBlocksAt, stored_count_);
    for (const Listing& listing : listings_) {
      if (listing.record != k) continue;
      PutTextAt(record, kFileNameAt, listing.name);
      PutU16At(record, kSizeBlocksAt, listing.blocks);
      PutTextAt(record, kDateTextAt, listing.date);
    }
    file += record;
  }
  return file;
}

std::string FilledRecord(char byte) { return std::string(kDirRecordSize, byte); }

std::string PatternedRecord(std::size_t record) {
  std::string bytes(kDirRecordSize, '\0');
  for (std::size_t at = 0; at < kDirRecordSize; ++at) {
    // Byte 2 of record 1 is 1 * 7 + 2 * 13 = 33.
    bytes[at] = static_cast<char>((record * 7 + at * 13) & 0xFF);
  }
  return bytes;
}

std::string TicketText(const std::vector<std::string>& lines, std::string_view line_end) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append(line_end);
  return text;
}

std::vector<std::string> LinesOf(std::string_view text, std::string_view line_end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(line_end, at)) != std::string_view::npos;
       at = end + line_end.size()) {
    // An empty line is kept: "a\r\n\r\nb" gives "a", "" and "b<no line end>".
    lines.emplace_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.push_back(std::string(text.substr(at)) + "<no line end>");
  return lines;
}

}  // namespace zandrel::testing
