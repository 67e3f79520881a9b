// The 147-byte record of a BBS directory file, encoded explicitly (little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/entry_table.h"

namespace zandrel {

inline constexpr std::size_t kDirRecordSize = 147;
using DirRecord = std::array<std::uint8_t, kDirRecordSize>;

// Field offsets.
inline constexpr std::size_t kFileNameAt = 0;      // BoundedText 12
inline constexpr std::size_t kDescriptionAt = 13;  // BoundedText 78
inline constexpr std::size_t kReserved92At = 92;   // 16-bit
inline constexpr std::size_t kReserved94At = 94;   // byte
inline constexpr std::size_t kSizeBlocksAt = 95;   // 16-bit
inline constexpr std::size_t kUploaderAt = 97;     // BoundedText 36
inline constexpr std::size_t kDateTextAt = 134;    // BoundedText 8
inline constexpr std::size_t kDayNumberAt = 143;   // 16-bit
inline constexpr std::size_t kReserved145At = 145;
inline constexpr std::size_t kReserved146At = 146;
static_assert(kReserved146At + 1 == kDirRecordSize);

// Text capacities; each text takes its capacity plus its length byte.
inline constexpr std::size_t kFileNameCapacity = 12;
inline constexpr std::size_t kDescriptionCapacity = 78;
inline constexpr std::size_t kUploaderCapacity = 36;
inline constexpr std::size_t kDateTextCapacity = 8;

void PutU16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value);
std::uint16_t GetU16(std::span<const std::uint8_t> in, std::size_t at);
// A text of capacity `capacity` at `at`: its length byte, then its characters.
void PutText(std::span<std::uint8_t> out, std::size_t at, std::size_t capacity,
             std::string_view text);
// The text at `at`; a length byte above the capacity (a damaged record) is taken as the capacity.
std::string_view GetText(std::span<const std::uint8_t> in, std::size_t at, std::size_t capacity);

DirRecord BuildDirRecord(const FileEntry& entry);
// The header record that this program writes: area name, credit, record count, maker.
DirRecord BuildDirHeader(std::string_view area, std::uint32_t records_in_file);
// The record count as the header holds it: the low 16 bits of the number of file records,
// unsigned, as the program writes it for a list of any length.
std::uint16_t StoredCount(std::span<const std::uint8_t> header);

}  // namespace zandrel
