/*
 * Drives Console through its public calls and checks what they leave behind: the cells and colours
 * of its screen, the cursor, and the calls made on its display. EventDisplay takes the place of a
 * real display and turns each call into a string in a list, so that tests can compare the order
 * and number of calls. Tests with a table of cases build a new display and console for each case,
 * so no window, colour or cursor carries over. The others use the fixture's pair, or build a
 * console whose break key is a local flag.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/run_end.h"

namespace zandrel {
namespace {

// Keeps every call that reaches the display, in order.
class EventDisplay : public platform::Display {
 public:
  // The prefix keeps an empty text visible as an event, and lets a test pick out the texts and
  // join them.
  void Text(std::string_view text) override { events.push_back("text:" + std::string(text)); }
  void LineEnd() override { events.push_back("end"); }
  void Changed(const platform::ScreenCells&) override { events.push_back("changed"); }
  void Show(const platform::ScreenCells&) override { events.push_back("show"); }
  void Finish(const platform::ScreenCells&) override { events.push_back("finish"); }

  std::vector<std::string> events;
};

// Row and columns are 1-based and `to` is included: row 2, column 3 is cell 82. A `from` beyond
// `to` gives an empty text, which the scroll test needs for the columns beside a full-width
// window.
std::string RowText(const Console& console, int row, int from = 1, int to = 80) {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(console.screen().chars[(row - 1) * 80 + column - 1]);
  }
  return text;
}

// Takes the column before the row, the other way round from RowText.
int ColourAt(const Console& console, int column, int row) {
  return console.screen().colours[(row - 1) * 80 + column - 1];
}

// Fills up with blanks to the width of a window row; a longer text would be cut.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

struct Cursor {
  int column, row;
  bool operator==(const Cursor&) const = default;
};
Cursor CursorOf(const Console& console) {
  return {console.screen().cursor_column, console.screen().cursor_row};
}
// GoogleTest finds this by the argument's type, so a failed comparison shows "(12,5)" instead of
// the struct's raw bytes.
void PrintTo(const Cursor& cursor, std::ostream* os) {
  *os << "(" << cursor.column << "," << cursor.row << ")";
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Declared before console_, which is built on it: members are made in this order and destroyed
  // in reverse, so the display outlives the console.
  EventDisplay display_;
  Console console_{display_};
};

TEST_F(ConsoleTest, StartsBlankInColourSevenWithTheCursorTopLeft) {
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(RowText(console_, row), std::string(80, ' '));
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(ColourAt(console_, column, row), 7);
  }
  EXPECT_EQ(CursorOf(console_), (Cursor{1, 1}));
  EXPECT_EQ(console_.colour(), 7);
}

// The wrap comes with the character that fills the row, not with the one after it. So 80
// characters already put the cursor at (1,2), and a line end then moves it to row 3, leaving row 2
// empty. In the one-row window of columns 7 to 9, "abc" fills the row and scrolls it away, so "d"
// stands alone with the cursor at column 8.
TEST_F(ConsoleTest, WrapsAtTheWindowsRightEdge) {
  struct Case {
    const char* name;
    int c1, r1, c2, r2;
    std::string text;
    bool line;
    std::vector<std::string> rows;  // window rows from its top, window columns only
    Cursor cursor;
  };
  const std::string eighty(80, 'x');
  const std::string eighty_three = std::string(80, 'y') + "zzz";
  const Case cases[] = {
      {"79 characters stay on the row",
       1,
       1,
       80,
       25,
       std::string(79, 'a'),
       false,
       {std::string(79, 'a') + " "},
       {80, 1}},
      {"80 characters move the cursor to the next row at once",
       1,
       1,
       80,
       25,
       eighty,
       false,
       {eighty, std::string(80, ' ')},
       {1, 2}},
      {"80 characters and a line end leave an empty row",
       1,
       1,
       80,
       25,
       eighty,
       true,
       {eighty, std::string(80, ' ')},
       {1, 3}},
      {"83 characters wrap onto the next row",
       1,
       9,
       80,
       22,
       eighty_three,
       true,
       {std::string(80, 'y'), Padded("zzz", 80)},
       {1, 11}},
      {"a narrow window wraps at its own edge",
       10,
       4,
       14,
       6,
       "ABCDEFG",
       false,
       {"ABCDE", "FG   "},
       {12, 5}},
      {"a one-row window scrolls as soon as its row is full",
       7,
       7,
       9,
       7,
       "abcd",
       false,
       {"d  "},
       {8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDisplay display;
    Console console(display);
    // No MoveCursor follows: the text is expected from the window's top left cell, so the case
    // also relies on SetWindow putting the cursor there.
    console.SetWindow(c.c1, c.r1, c.c2, c.r2);
    if (c.line) {
      console.WriteLine(c.text);
    } else {
      console.WriteText(c.text);
    }
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(RowText(console, c.r1 + static_cast<int>(i), c.c1, c.c2), c.rows[i]);
    }
    EXPECT_EQ(CursorOf(console), c.cursor);
  }
}

TEST_F(ConsoleTest, ScrollsInsideTheWindowOnly) {
  struct Case {
    const char* name;
    int c1, c2;
  };
  const Case cases[] = {{"full-width progress window", 1, 80}, {"columns 21-30", 21, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDisplay display;
    Console console(display);
    // Marks in every cell, so that any cell the scroll must not touch shows.
    console.SetTextColour(11);
    for (int row = 1; row <= 25; ++row) {
      console.MoveCursor(1, row);
      // Only 79 of the 80 columns are written: an 80th character on row 25 would wrap and scroll
      // the whole screen. Column 80 stays blank, hence the blank at the end of `full` below.
      console.WriteText(std::string(80, static_cast<char>('A' + row - 1)).substr(0, 79));
    }
    console.SetWindow(c.c1, 9, c.c2, 22);
    console.SetTextColour(15);
    console.ClearWindow();
    for (int i = 1; i <= 15; ++i) console.WriteLine("line " + std::to_string(i));
    console.SetTextColour(14);
    console.WriteLine("line 16");

    const int width = c.c2 - c.c1 + 1;
    for (int row = 9; row <= 21; ++row) {
      EXPECT_EQ(RowText(console, row, c.c1, c.c2),
                Padded("line " + std::to_string(row - 5), width));
      EXPECT_EQ(ColourAt(console, c.c1, row), row == 21 ? 14 : 15);
    }
    EXPECT_EQ(RowText(console, 22, c.c1, c.c2), std::string(width, ' '));
    EXPECT_EQ(ColourAt(console, c.c1, 22), 14);  // the new row is blank in the current colour
    EXPECT_EQ(CursorOf(console), (Cursor{c.c1, 22}));
    for (int row = 1; row <= 25; ++row) {
      const std::string mark(79, static_cast<char>('A' + row - 1));
      const std::string full = mark + " ";
      if (row < 9 || row > 22) {
        EXPECT_EQ(RowText(console, row), full) << "row " << row;
        EXPECT_EQ(ColourAt(console, 1, row), 11);
      } else {
        EXPECT_EQ(RowText(console, row, 1, c.c1 - 1), full.substr(0, c.c1 - 1));
        // With the full-width window c2 is 80, the length of `full`; substr accepts that position
        // and gives an empty text, as RowText does for columns 81 to 80.
        EXPECT_EQ(RowText(console, row, c.c2 + 1, 80), full.substr(c.c2));
      }
    }
  }
}

// A refused window must change nothing: the earlier window and its cursor stay, and the display is
// not called. Each case breaks the order of the corners or the limits of 1 to 80 and 1 to 25.
TEST_F(ConsoleTest, IgnoresWindowsThatAreEmptyOrOffTheScreen) {
  struct Case {
    const char* name;
    int c1, r1, c2, r2;
  };
  const Case cases[] = {
      {"columns reversed", 10, 5, 9, 5}, {"rows reversed", 5, 10, 20, 9},
      {"column 0", 0, 5, 20, 10},        {"row 0", 5, 0, 20, 10},
      {"column 81", 5, 5, 81, 10},       {"row 26", 5, 5, 20, 26},
      {"all negative", -3, -3, -1, -1},  {"wholly right of the screen", 81, 1, 90, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDisplay display;
    Console console(display);
    console.SetWindow(5, 5, 20, 10);
    console.MoveCursor(3, 2);
    const auto events_before = display.events.size();
    console.SetWindow(c.c1, c.r1, c.c2, c.r2);
    // Column 3 and row 2 of a window that starts at (5,5) are screen column 5 + 3 - 1 = 7 and row
    // 5 + 2 - 1 = 6.
    EXPECT_EQ(CursorOf(console), (Cursor{7, 6}));
    EXPECT_EQ(display.events.size(), events_before);
    // The previous window still holds the output: a 16-wide text fills its row 2 from column 3
    // and wraps at column 20.
    console.WriteText("0123456789abcdefXY");
    // Columns 7 to 20 take 14 characters, "0" to "d"; the other four wrap to row 7.
    EXPECT_EQ(RowText(console, 6, 5, 20), "  0123456789abcd");
    EXPECT_EQ(RowText(console, 7, 5, 20), Padded("efXY", 16));
    EXPECT_EQ(RowText(console, 6, 21, 22), "  ");
  }
}

// The window is 16 columns by 6 rows, so (1,1) and (16,6) are its corners, at (5,5) and (20,10) on
// the screen. A position outside it is ignored, not moved to the nearest edge: the cursor stays at
// (7,6) from the move before.
TEST_F(ConsoleTest, MovesTheCursorOnlyInsideTheWindow) {
  struct Case {
    int column, row;
    Cursor expected;
  };
  const Case cases[] = {
      {1, 1, {5, 5}},  {16, 6, {20, 10}}, {0, 1, {7, 6}},   {1, 0, {7, 6}},
      {17, 1, {7, 6}}, {1, 7, {7, 6}},    {-1, -1, {7, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.column << "," << c.row);
    EventDisplay display;
    Console console(display);
    console.SetWindow(5, 5, 20, 10);
    console.MoveCursor(3, 2);
    console.MoveCursor(c.column, c.row);
    EXPECT_EQ(CursorOf(console), c.expected);
  }
}

TEST_F(ConsoleTest, ColoursEachCellWithTheForegroundColourOnly) {
  struct Step {
    int colour;
    std::string text;
    int expected;  // only the 16 foreground colours exist; a background part is dropped
  };
  // The low four bits are kept: 0x1E is 16 + 14 and gives 14, 23 is 16 + 7 and gives 7.
  const Step steps[] = {{11, "AB", 11},  {15, "C", 15}, {12, "D", 12},
                        {0x1E, "E", 14}, {0, "F", 0},   {23, "G", 7}};
  std::string written;
  for (const Step& step : steps) {
    console_.SetTextColour(step.colour);
    console_.WriteText(step.text);
    EXPECT_EQ(console_.colour(), step.expected);
    written += step.text;
  }
  EXPECT_EQ(RowText(console_, 1, 1, 7), written);
  const int expected[] = {11, 11, 15, 12, 14, 0, 7};
  for (int column = 1; column <= 7; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(ColourAt(console_, column, 1), expected[column - 1]);
  }
}

TEST_F(ConsoleTest, ClearFillsTheWindowInTheCurrentColour) {
  console_.SetTextColour(11);
  for (int row = 1; row <= 6; ++row) console_.WriteLine(std::string(20, '#'));
  console_.SetWindow(3, 2, 10, 4);
  console_.SetTextColour(12);
  // Moves the cursor away from the window's corner, so that the check of (3,2) shows that
  // ClearWindow itself brings it back.
  console_.MoveCursor(4, 3);
  console_.ClearWindow();
  EXPECT_EQ(CursorOf(console_), (Cursor{3, 2}));
  for (int row = 1; row <= 6; ++row) {
    SCOPED_TRACE(row);
    const bool inside = row >= 2 && row <= 4;
    EXPECT_EQ(RowText(console_, row, 1, 20),
              inside ? "##        ##########" : std::string(20, '#'));
    EXPECT_EQ(ColourAt(console_, 3, row), inside ? 12 : 11);
    EXPECT_EQ(ColourAt(console_, 11, row), 11);
  }
}

TEST_F(ConsoleTest, StoresControlBytesAsCells) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  const std::string text("\x1b[2J\r\n\x07\x7f\x00!", 10);
  console_.WriteText(text);
  EXPECT_EQ(RowText(console_, 1, 1, 10), text);
  // Ten bytes, ten cells: the carriage return and the line feed take a cell each and do not move
  // the cursor to another place.
  EXPECT_EQ(CursorOf(console_), (Cursor{11, 1}));
}

TEST_F(ConsoleTest, HandsEveryWriteToTheDisplay) {
  console_.WriteText("ab");
  console_.WriteLine("x");
  console_.WriteLine();
  console_.SetTextColour(15);
  console_.MoveCursor(2, 2);
  console_.SetWindow(1, 9, 80, 22);
  console_.ClearWindow();
  console_.Finish();
  // A WriteText is a text and a change; a WriteLine puts the line end between them and passes its
  // text on even when it is empty. The colour, the move, the window and the clearing account for
  // the four changes before the finish.
  const std::vector<std::string> expected = {"text:ab", "changed", "text:x",  "end",     "changed",
                                             "text:",   "end",     "changed", "changed", "changed",
                                             "changed", "changed", "finish"};
  EXPECT_EQ(display_.events, expected);
}

TEST_F(ConsoleTest, BreakEndsTheNextWriteWithCaretC) {
  bool pressed = false;
  EventDisplay display;
  Console console(display, [&] { return pressed; });
  console.WriteLine("first");
  pressed = true;
  console.SetTextColour(14);  // not a write: the break waits for the next one
  // Drops the events up to here, so that the list below holds those of the broken write alone.
  display.events.clear();

  // Stays empty when nothing is thrown, so a missed break fails the comparison below.
  std::optional<int> code;
  try {
    console.WriteText("second");
  } catch (const RunStopped& stop) {
    code = stop.exit_code;
  }
  EXPECT_EQ(code, kBreakExitCode);
  EXPECT_EQ(kBreakExitCode, 255);
  // The write that meets the break is still shown whole; then comes "^C" with a line end, and only
  // then the exception. That line end is why the cursor is at the start of row 3.
  const std::vector<std::string> expected = {"text:second", "changed", "text:^C", "end", "changed"};
  EXPECT_EQ(display.events, expected);
  EXPECT_EQ(RowText(console, 2, 1, 9), "second^C ");
  EXPECT_EQ(CursorOf(console), (Cursor{1, 3}));
}

// Dots written one at a time reach the display in batches, and leave the screen as single
// writes would: whatever call comes next (a write, a colour, the end of a failed run) shows
// those still held first.
TEST_F(ConsoleTest, DotsReachTheDisplayInBatchesWithTheSameScreen) {
  const struct Case {
    const char* name;
    int dots;
    std::function<void(Console&)> next;
  } cases[] = {
      {"then text", 150, [](Console& c) { c.WriteText("done"); }},
      {"then a line", 64, [](Console& c) { c.WriteLine(); }},
      {"then a colour", 3, [](Console& c) { c.SetTextColour(12); }},
      {"then the end", 70, [](Console& c) { c.Finish(); }},
      {"then a pause", 70, [](Console& c) { c.Show(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDisplay batched_display;
    EventDisplay single_display;
    Console batched(batched_display);
    Console single(single_display);
    batched.WriteText("Updating:");
    single.WriteText("Updating:");
    for (int i = 0; i < c.dots; ++i) {
      batched.WriteDot();
      single.WriteText(".");
    }
    c.next(batched);
    c.next(single);
    EXPECT_EQ(batched.screen().chars, single.screen().chars);
    EXPECT_EQ(batched.screen().colours, single.screen().colours);
    EXPECT_EQ(CursorOf(batched), CursorOf(single));
    // The texts are cut into different pieces on the two displays, so they are joined before they
    // are compared.
    std::string batched_text;
    std::string single_text;
    for (const std::string& event : batched_display.events) {
      if (event.starts_with("text:")) batched_text += event.substr(5);
    }
    for (const std::string& event : single_display.events) {
      if (event.starts_with("text:")) single_text += event.substr(5);
    }
    EXPECT_EQ(batched_text, single_text);
    // For 150 dots and "done" the single writes make 304 events, which allows fewer than 38 here.
    // The 8 leaves room for the calls around the dots: with three dots and a colour there are 9
    // single events, and the tenth of them is 0.
    EXPECT_LT(batched_display.events.size(), single_display.events.size() / 10 + 8);
  }
}

TEST_F(ConsoleTest, BreakIsExaminedOnceABatchOfDots) {
  bool pressed = false;
  EventDisplay display;
  Console console(display, [&] { return pressed; });
  // Pressed before the first dot, so the 63 dots that pass without a stop show that the key is not
  // looked at for each one.
  pressed = true;
  std::optional<int> code;
  int written = 0;
  try {
    // The limit ends the loop even if no break is seen. `written` counts the calls that returned:
    // the 64th throws before the increment, so it stays at 63 although 64 dots are on the screen.
    for (; written < 1000; ++written) console.WriteDot();
  } catch (const RunStopped& stop) {
    code = stop.exit_code;
  }
  EXPECT_EQ(code, kBreakExitCode);
  EXPECT_EQ(written, 63);  // the 64th dot hands the batch on, and the break is seen there
  EXPECT_EQ(RowText(console, 1, 1, 67), std::string(64, '.') + "^C ");
}

}  // namespace
}  // namespace zandrel
