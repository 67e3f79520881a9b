// The screen model: every write lands in the cells at the cursor, inside the current window.
#include "common/console.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/run_end.h"

namespace zandrel {
namespace {

int CellIndex(int column, int row) { return (row - 1) * platform::kScreenColumns + (column - 1); }

}  // namespace

Console::Console(platform::Display& display, std::function<bool()> break_requested)
    : display_(display), break_requested_(std::move(break_requested)) {}

void Console::ClearWindow() {
  ShowDots(true);
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      screen_.chars[CellIndex(column, row)] = ' ';
      screen_.colours[CellIndex(column, row)] = static_cast<std::uint8_t>(colour_);
    }
  }
  screen_.cursor_column = left_;
  screen_.cursor_row = top_;
  display_.Changed(screen_);
}

void Console::SetWindow(int column1, int row1, int column2, int row2) {
  ShowDots(true);
  const bool fits = 1 <= column1 && column1 <= column2 && column2 <= platform::kScreenColumns &&
                    1 <= row1 && row1 <= row2 && row2 <= platform::kScreenRows;
  if (!fits) return;
  left_ = column1;
  top_ = row1;
  right_ = column2;
  bottom_ = row2;
  screen_.cursor_column = left_;
  screen_.cursor_row = top_;
  display_.Changed(screen_);
}

void Console::SetTextColour(int colour) {
  ShowDots(true);
  colour_ = platform::Foreground(colour);
  display_.Changed(screen_);
}

void Console::MoveCursor(int column, int row) {
  ShowDots(true);
  if (column < 1 || column > right_ - left_ + 1 || row < 1 || row > bottom_ - top_ + 1) return;
  screen_.cursor_column = left_ + column - 1;
  screen_.cursor_row = top_ + row - 1;
  display_.Changed(screen_);
}

void Console::WriteText(std::string_view text) {
  ShowDots(true);
  display_.Text(text);
  Put(text);
  display_.Changed(screen_);
  CheckBreak();
}

void Console::WriteLine(std::string_view text) {
  ShowDots(true);
  display_.Text(text);
  Put(text);
  display_.LineEnd();
  NewLine();
  display_.Changed(screen_);
  CheckBreak();
}

void Console::WriteDot() {
  if (++held_dots_ == kDotBatch) ShowDots(true);
}

void Console::ShowDots(bool check_break) {
  if (held_dots_ == 0) return;
  // Cut from a fixed row of dots: the end of a run that ran out of memory shows them too.
  static constexpr std::string_view kDots =
      "................................................................";
  static_assert(kDots.size() == kDotBatch);
  const std::string_view dots = kDots.substr(0, static_cast<std::size_t>(held_dots_));
  held_dots_ = 0;
  display_.Text(dots);
  Put(dots);
  display_.Changed(screen_);
  if (check_break) CheckBreak();
}

void Console::Show() {
  ShowDots(true);
  display_.Show(screen_);
}

void Console::Finish() {
  // The run is ending (perhaps on a failure met amid a run of dots): no break stops it now.
  ShowDots(false);
  display_.Finish(screen_);
}

void Console::Put(std::string_view text) {
  for (const char byte : text) {
    const int at = CellIndex(screen_.cursor_column, screen_.cursor_row);
    screen_.chars[at] = static_cast<std::uint8_t>(byte);
    screen_.colours[at] = static_cast<std::uint8_t>(colour_);
    if (screen_.cursor_column < right_) {
      ++screen_.cursor_column;
    } else {
      NewLine();  // the last column was written: continue on the next row at once
    }
  }
}

void Console::NewLine() {
  screen_.cursor_column = left_;
  if (screen_.cursor_row < bottom_) {
    ++screen_.cursor_row;
    return;
  }
  // Below the window's last row: its rows move up by one and the new last row is blank.
  const int width = right_ - left_ + 1;
  for (int row = top_; row < bottom_; ++row) {
    std::copy_n(screen_.chars.begin() + CellIndex(left_, row + 1), width,
                screen_.chars.begin() + CellIndex(left_, row));
    std::copy_n(screen_.colours.begin() + CellIndex(left_, row + 1), width,
                screen_.colours.begin() + CellIndex(left_, row));
  }
  std::fill_n(screen_.chars.begin() + CellIndex(left_, bottom_), width, ' ');
  std::fill_n(screen_.colours.begin() + CellIndex(left_, bottom_), width,
              static_cast<std::uint8_t>(colour_));
}

void Console::CheckBreak() {
  ShowDots(false);
  if (breaking_ || !break_requested_ || !break_requested_()) return;
  breaking_ = true;  // the "^C" line itself must not ask again
  WriteLine("^C");
  StopRun(kBreakExitCode);
}

}  // namespace zandrel
