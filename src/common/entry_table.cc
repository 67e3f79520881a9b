// The entry table's slots, the date stamp of a received file and the padding of its name.
#include "common/entry_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace zandrel {
namespace {

// A slot outside the table is a fault of the program, never of the data: stop at once
// rather than touch memory that is not ours.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "entry table: %s\n", what);
  std::abort();
}

// The value of a 16-bit two's-complement register after an operation.
std::int16_t W(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

}  // namespace

void EntryTable::CountSlot(std::string_view source) {
  Require(count_ < kSlots, "no slot above the table's limit");
  ++count_;
  source_ = source;
}

FileEntry& EntryTable::NewEntry() {
  Require(count_ >= 1, "a new entry needs a counted slot");
  slots_[count_ - 1] = std::make_unique<FileEntry>();
  slots_[count_ - 1]->Made = ++made_;
  slots_[count_ - 1]->Source = source_;
  return *slots_[count_ - 1];
}

void EntryTable::DropEntry() {
  Require(count_ >= 1, "no entry to drop");
  dropped_.push_back(std::move(slots_[count_ - 1]));
  --count_;
}

FileEntry& EntryTable::operator[](std::size_t i) {
  Require(i >= 1 && i <= count_ && slots_[i - 1], "slot not in use");
  return *slots_[i - 1];
}

const FileEntry& EntryTable::operator[](std::size_t i) const {
  Require(i >= 1 && i <= count_ && slots_[i - 1], "slot not in use");
  return *slots_[i - 1];
}

void EntryTable::ExchangeEntries(std::size_t a, std::size_t b) {
  Require(a >= 1 && a <= count_ && b >= 1 && b <= count_, "slot not in use");
  std::swap(slots_[a - 1], slots_[b - 1]);
}

void EntryTable::Clear() {
  for (auto& slot : slots_) slot.reset();
  count_ = 0;
  made_ = 0;
  source_.clear();
  dropped_.clear();
}

std::int16_t DayValue(int year, int month, int day) {
  // Each step wraps to 16 bits, exactly as the dates of existing directory files were made.
  const std::int16_t y = W(year), m = W(month), d = W(day);
  const std::int16_t a = W(W(m - 9) / 7);
  const std::int16_t c = W(W(3 * W(W(W(y + a) / 100) + 1)) / 4);
  const std::int16_t b = W(W(7 * W(y + W(W(m + 9) / 12))) / 4);
  const std::int16_t e = W(W(275 * m) / 9);
  std::int16_t value = W(367 * W(y - 1980));
  value = W(value - b);
  value = W(value - c);
  value = W(value + e);
  value = W(value + d);
  return W(value - 100);
}

std::int16_t DaysBetween(int year1, int month1, int day1, int year2, int month2, int day2) {
  return W(DayValue(year2, month2, day2) - DayValue(year1, month1, day1));
}

void StampDate(FileEntry& entry, int year, int month, int day) {
  const std::string year_digits = std::to_string(year);
  const std::string year_text = year_digits.substr(std::min<std::size_t>(2, year_digits.size()));
  entry.DateText = TwoDigits(month) + "/" + TwoDigits(day) + "/" + year_text;
  entry.DayNumber = DaysBetween(1985, 1, 1, year, month, day);
}

void PadFileName(FileEntry& entry) {
  std::string name = entry.FileName.str();
  const std::size_t dot = name.find('.');
  if (name.size() >= 12 || dot == std::string::npos) return;
  for (std::size_t p = dot + 1; p < 9; ++p) {
    name.insert(p - 1, 1, ' ');
    if (name.size() > 12) name.resize(12);
  }
  entry.FileName = name;
}

std::string UnpaddedName(std::string_view padded) {
  std::string name(padded.substr(0, padded.find_last_not_of(' ') + 1));
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
    const std::size_t stem_end = name.find_last_not_of(' ', dot == 0 ? 0 : dot - 1);
    const std::size_t keep = stem_end == std::string::npos || dot == 0 ? 0 : stem_end + 1;
    name.erase(keep, dot - keep);
  }
  return name;
}

std::string TwoDigits(int number) {
  std::string text = std::to_string(number);
  if (text.size() == 1) text.insert(text.begin(), '0');
  return text;
}

}  // namespace zandrel
