// Encoding of directory records: every field written at its offset, low byte first.
#include "dirfile/dir_record.h"

#include <algorithm>
#include <string>

#include "common/version.h"

namespace zandrel {
namespace {

// Translates between entries and the fixed byte layout of a directory record. The builders start
// from a zeroed array and place fields with PutText and PutU16, while readers use GetText and
// GetU16 with the same offsets, so an offset changed in one place moves both directions together.
// These asserts tie neighbouring offsets to the field widths, so a gap or overlap there stops the
// build.
static_assert(kFileNameAt + 1 + kFileNameCapacity == kDescriptionAt);
static_assert(kDescriptionAt + 1 + kDescriptionCapacity == kReserved92At);
static_assert(kSizeBlocksAt + 2 == kUploaderAt);
static_assert(kUploaderAt + 1 + kUploaderCapacity == kDateTextAt);
static_assert(kDateTextAt + 1 + kDateTextCapacity == kDayNumberAt);
// An entry's texts fit their fields whole.
static_assert(decltype(FileEntry::FileName)::kCapacity == kFileNameCapacity);
static_assert(decltype(FileEntry::Description)::kCapacity == kDescriptionCapacity);
static_assert(decltype(FileEntry::Uploader)::kCapacity == kUploaderCapacity);
static_assert(decltype(FileEntry::DateText)::kCapacity == kDateTextCapacity);

// The date that this program writes into every header it makes.
inline constexpr std::string_view kHeaderDate = "04/16/66";

}  // namespace

void PutU16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value) {
  // Low byte first whatever the machine's own order: 0x1234 is written as 0x34, 0x12.
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetU16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

void PutText(std::span<std::uint8_t> out, std::size_t at, std::size_t capacity,
             std::string_view text) {
  // Longer texts are cut without notice. Bytes behind a shorter text are not cleared, so the
  // caller has to start from a zeroed record.
  const std::size_t length = std::min(text.size(), capacity);
  out[at] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

std::string_view GetText(std::span<const std::uint8_t> in, std::size_t at, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(in[at], capacity);
  // The view points into the caller's bytes and must not outlive them.
  return {reinterpret_cast<const char*>(in.data() + at + 1), length};
}

DirRecord BuildDirRecord(const FileEntry& entry) {
  DirRecord record{};  // reserved fields and the bytes beyond each text stay 0
  PutText(record, kFileNameAt, kFileNameCapacity, entry.FileName.view());
  PutText(record, kDescriptionAt, kDescriptionCapacity, entry.Description.view());
  PutU16(record, kSizeBlocksAt, entry.SizeBlocks);
  PutText(record, kUploaderAt, kUploaderCapacity, entry.Uploader.view());
  PutText(record, kDateTextAt, kDateTextCapacity, entry.DateText.view());
  PutU16(record, kDayNumberAt, static_cast<std::uint16_t>(entry.DayNumber));
  return record;
}

DirRecord BuildDirHeader(std::string_view area, std::uint32_t records_in_file) {
  DirRecord header{};
  PutText(header, kFileNameAt, kFileNameCapacity, area);
  std::string note = "This DIR was modified by Zandrel v";
  note += kVersion;
  note += kHeaderCredit;
  PutText(header, kDescriptionAt, kDescriptionCapacity, note);
  // The header does not count itself; only the low 16 bits fit the field.
  PutU16(header, kSizeBlocksAt, static_cast<std::uint16_t>(records_in_file - 1));
  PutText(header, kUploaderAt, kUploaderCapacity, kMakerName);
  PutText(header, kDateTextAt, kDateTextCapacity, kHeaderDate);
  return header;
}

std::uint16_t StoredCount(std::span<const std::uint8_t> header) {
  // In a header, the field that holds a file's size in blocks holds the record count instead.
  return GetU16(header, kSizeBlocksAt);
}

}  // namespace zandrel
