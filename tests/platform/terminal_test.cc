/*
 * Checks the bytes that the terminal displays send, the code page 437 conversion beneath them, the
 * screen dump and the break signals. The display tests hand text or a ScreenCells to a display
 * that writes into a CapturedStream, then look at both the bytes and the number of writes. For the
 * ANSI display the captured bytes are also replayed through TerminalModel, whose final picture
 * must equal the cells, so a test need not fix the exact escape sequences. The break tests run in
 * forked children, because the signal state belongs to the whole process, and report back by exit
 * status or a pipe.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/captured_stream.h"
#include "support/real_files.h"

namespace zandrel::platform {
namespace {

using testing::CapturedStream;

// Just enough of a terminal to replay what the ANSI display sends: cursor position, clear,
// foreground colours and UTF-8 characters. Anything else is a fault.
struct TerminalModel {
  // One entry per cell, row by row from the top left. A glyph is a whole UTF-8 string, since one
  // cell can take several bytes.
  std::vector<std::string> glyphs = std::vector<std::string>(kScreenColumns * kScreenRows, " ");
  std::vector<int> colours = std::vector<int>(kScreenColumns * kScreenRows, -1);
  // Rows and columns count from 1, as in the escape sequences. Colour -1 means none is set and
  // lies outside the 0 to 15 that the palette yields, so a visible glyph drawn without a colour
  // fails the comparison.
  int row = 1, column = 1, colour = -1;

  // Walks the bytes once, taking either a whole escape sequence or a whole UTF-8 character at each
  // step. It returns void because the ASSERT macros need that, and it keeps its state between
  // calls.
  void Play(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      if (b == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "an escape that is not ours at " << i;
        // The parameters run from after the bracket to the first byte that is not a digit,
        // semicolon or question mark; that byte is the command. For ESC[12;40H, Control gets
        // "12;40" and 'H'.
        std::size_t end = i + 2;
        while (end < bytes.size() && std::strchr("0123456789;?", bytes[end])) ++end;
        ASSERT_LT(end, bytes.size());
        Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      // Line feeds and carriage returns fail here too: the display has to place each row by a
      // cursor position.
      ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "raw control byte " << int(b) << " at " << i;
      // The lead byte gives the length of the character: ß begins with 0xC3 and takes 2 bytes, █
      // begins with 0xE2 and takes 3.
      const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // Checked before drawing and not after, because a character in column 80 leaves the column
      // at 81. That is allowed as long as a cursor position comes before the next character; the
      // model does not wrap.
      ASSERT_TRUE(row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns)
          << "a character drawn outside the screen";
      const int cell = (row - 1) * kScreenColumns + column - 1;
      glyphs[cell] = bytes.substr(i, length);
      colours[cell] = colour;
      ++column;
      i += length;
    }
  }

  void Control(const std::string& params, char final) {
    if (final == 'H') {
      // Without parameters the cursor goes home to 1;1. With them, both numbers must be there.
      row = column = 1;
      if (!params.empty()) {
        ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &row, &column), 2);
      }
    } else if (final == 'J') {
      ASSERT_EQ(params, "2");
      // Clearing leaves the colours and the cursor as they were. Old colours do no harm, because
      // ExpectShows skips the colour of blanks and a new glyph brings its own.
      std::fill(glyphs.begin(), glyphs.end(), " ");
    } else if (final == 'm') {
      const int code = std::stoi(params.empty() ? "0" : params);
      // ANSI numbers its colours with red as 1 and blue as 4, while the cells have blue as 1 and
      // red as 4. So code 31 gives 4, and code 93 gives 6 + 8 = 14.
      static constexpr int kPalette[8] = {0, 4, 2, 6, 1, 5, 3, 7};
      if (code == 0)
        colour = -1;
      else if (code >= 30 && code <= 37)
        colour = kPalette[code - 30];
      else if (code >= 90 && code <= 97)
        colour = kPalette[code - 90] + 8;
      else
        FAIL() << "unexpected colour code " << code;  // a background, say
    } else {
      // Hiding and showing the cursor is accepted but not tracked.
      ASSERT_TRUE((final == 'l' || final == 'h') && params == "?25") << params << final;
    }
  }

  // The model shows exactly the cells: every glyph, and the colour of every visible one.
  void ExpectShows(const ScreenCells& screen) const {
    for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
      SCOPED_TRACE(::testing::Message() << "row " << i / 80 + 1 << " column " << i % 80 + 1);
      ASSERT_EQ(glyphs[i], Cp437ToUtf8(screen.chars[i]));
      // A blank shows no foreground, so the display is free to send it in whatever colour is
      // current.
      if (glyphs[i] != " ") {
        ASSERT_EQ(colours[i], screen.colours[i]);
      }
    }
    // The cursor has to end where the screen says, not just after the last character drawn.
    EXPECT_EQ(row, screen.cursor_row);
    EXPECT_EQ(column, screen.cursor_column);
  }
};

// Writes raw code page bytes from a 1-based position and leaves the screen's cursor alone. Text
// that passes column 80 runs on into the next row; the caller must keep it from passing the last
// cell.
void Put(ScreenCells& screen, int column, int row, std::string_view text, int colour) {
  for (const char c : text) {
    const int cell = (row - 1) * kScreenColumns + column - 1;
    screen.chars[cell] = static_cast<std::uint8_t>(c);
    screen.colours[cell] = static_cast<std::uint8_t>(colour);
    ++column;
  }
}

TEST(Cp437Test, GlyphsOfControlAndUpperBytes) {
  const struct {
    std::uint8_t byte;
    std::string_view utf8;
  } kCases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x08, "◘"}, {0x09, "○"},
      {0x0A, "◙"}, {0x0D, "♪"}, {0x10, "►"}, {0x1A, "→"}, {0x1B, "←"},
      {0x1F, "▼"}, {0x20, " "}, {'A', "A"},  {'~', "~"},  {0x7F, "⌂"},
      {0x80, "Ç"}, {0x9B, "¢"}, {0xB3, "│"}, {0xC9, "╔"}, {0xDB, "█"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8);
  }
  // The escape byte comes out as an arrow, so what follows it is plain text and not a clear
  // command.
  EXPECT_EQ(Cp437TextToUtf8("v2.6f\xE1 \x1B[2J"), "v2.6fß ←[2J");
}

TEST(Cp437Test, NoByteIsSentAsAControlCharacterAndGlyphsAreDistinct) {
  std::set<std::string_view> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string_view glyph = Cp437ToUtf8(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(glyph.empty());
    for (const char c : glyph) {
      // Bytes of multi-byte characters are all 0x80 or above, so this catches only real control
      // characters.
      EXPECT_FALSE(static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F);
    }
    // Byte 0x00 shares the space with 0x20, so it is left out of the check for duplicates.
    if (b != 0x00) {
      EXPECT_TRUE(seen.insert(glyph).second) << "glyph used twice";
    }
  }
}

TEST(TranscriptTest, TextsAndLineEndsOnlyInLargeWrites) {
  CapturedStream out;
  ScreenCells screen;
  {
    auto display = MakeTranscriptDisplay(out.stream);
    display->Text("Reading ");
    display->Text("UTILS01.TIC \x1B]0;owned\x07 v2.6f\xE1");
    display->Changed(screen);
    display->LineEnd();
    display->LineEnd();
    // The dots arrive in 60000 separate calls but form one run, because Changed does not end it.
    // The run is shown as 64 dots and the total.
    for (int i = 0; i < 60000; ++i) {
      display->Text(".");
      display->Changed(screen);
    }
    display->Text("done");
    display->Finish(screen);
  }
  EXPECT_EQ(out.All(),
            "Reading UTILS01.TIC ←]0;owned• v2.6fß\n\n" + std::string(64, '.') + " (60000) done\n");
  EXPECT_LT(out.writes.size(), 10u);
}

// A big run's transcript, line by line as the console hands it on, goes out in blocks of many
// lines, byte for byte the same as the lines.
TEST(TranscriptTest, ThousandsOfLinesGoOutInAFewBlocks) {
  CapturedStream out;
  ScreenCells screen;
  std::string expected;
  {
    auto display = MakeTranscriptDisplay(out.stream);
    for (int i = 0; i < 9228; ++i) {
      const std::string line = "Adding Record : FILE" + std::to_string(i) + ".ZIP \xE1";
      display->Text(line);
      display->Changed(screen);
      display->LineEnd();
      display->Changed(screen);
      expected += "Adding Record : FILE" + std::to_string(i) + ".ZIP ß\n";
    }
    display->Text(std::string(100, '.'));
    expected += std::string(64, '.') + " (100) \n";
    display->Finish(screen);
  }
  EXPECT_EQ(out.All(), expected);
  EXPECT_GT(expected.size(), 256u * 1024) << "the lines fill several blocks";
  // The expected text is 294258 bytes, which is 4 full blocks of 64 KiB and a rest, so at most 5
  // writes are allowed.
  EXPECT_LE(out.writes.size(), expected.size() / (64 * 1024) + 1);
  for (std::size_t i = 0; i + 1 < out.writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(out.writes[i].size(), 60u * 1024) << "only the last block is short";
  }
}

// What the transcript holds is written at once when the run pauses (a wait for another run)
// and when it ends, and not before; a run of dots goes on counting across a pause.
TEST(TranscriptTest, HeldLinesAreWrittenBeforeAPauseAndAtTheEnd) {
  CapturedStream out;
  ScreenCells screen;
  {
    auto display = MakeTranscriptDisplay(out.stream);
    display->Text("Reading *.TIC Files....");
    display->LineEnd();
    display->Text("Waiting for another run: ZANDREL.CFG");
    display->LineEnd();
    EXPECT_EQ(out.All(), "");
    display->Show(screen);
    EXPECT_EQ(out.All(), "Reading *.TIC Files....\nWaiting for another run: ZANDREL.CFG\n");
    EXPECT_EQ(out.writes.size(), 1u);

    // The 40 dots before the pause and the 40 after it are one run of 80: only 24 of the second
    // batch are shown before the count.
    display->Text(std::string(40, '.'));
    display->Show(screen);
    display->Text(std::string(40, '.'));
    display->Text("done");
    // The text that ends the run is held like any other; it goes out with Finish.
    EXPECT_EQ(out.writes.size(), 2u);
    display->Finish(screen);
    EXPECT_EQ(out.writes.size(), 3u);
    display->Show(screen);  // nothing held: nothing more
    EXPECT_EQ(out.writes.size(), 3u);
  }
  EXPECT_EQ(out.All(), "Reading *.TIC Files....\nWaiting for another run: ZANDREL.CFG\n" +
                           std::string(64, '.') + " (80) done\n");
}

// What a transcript holds of `texts` ("\n": a line end) once it is finished `finishes` times.
std::string Transcribed(const std::vector<std::string>& texts, int finishes = 1) {
  CapturedStream out;
  ScreenCells screen;
  {
    auto display = MakeTranscriptDisplay(out.stream);
    for (const std::string& text : texts) {
      if (text == "\n") {
        display->LineEnd();
      } else {
        display->Text(text);
      }
    }
    for (int i = 0; i < finishes; ++i) display->Finish(screen);
  }
  return out.All();
}

// A cron mail's line must stay under 998 bytes: a run of more than 64 dots shows 64 of them
// and then how many there were.
TEST(TranscriptTest, LongRunsOfDotsAreShortened) {
  // A run is counted across calls, so 1 + 1 + 98 dots make 100. Any other text or a line end
  // closes it and the next run starts from nothing: after 70 dots and an "x", 3 dots are shown as
  // they are.
  const struct Case {
    const char* name;
    std::vector<std::string> texts;  // "\n": a line end
    std::string shown;
  } cases[] = {
      {"64 dots stay", {std::string(64, '.'), "done", "\n"}, std::string(64, '.') + "done\n"},
      {"65 are counted",
       {std::string(65, '.'), "done", "\n"},
       std::string(64, '.') + " (65) done\n"},
      {"dot by dot",
       {"Updating", "\n", ".", ".", std::string(98, '.'), "done", "\n"},
       "Updating\n" + std::string(64, '.') + " (100) done\n"},
      {"each run for itself",
       {std::string(70, '.'), "x", std::string(3, '.'), "\n", std::string(66, '.'), "\n"},
       std::string(64, '.') + " (70) x...\n" + std::string(64, '.') + " (66) \n"},
      {"ended by the end of the run", {std::string(80, '.')}, std::string(64, '.') + " (80) \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Transcribed(c.texts), c.shown);
  }
}

// However the run ends, amid a line or after one, the transcript's last line has its line end,
// once; a run that showed nothing leaves nothing.
TEST(TranscriptTest, TheLastLineAlwaysEnds) {
  const struct Case {
    const char* name;
    std::vector<std::string> texts;  // "\n": a line end
    std::string shown;
  } cases[] = {
      {"nothing shown", {}, ""},
      {"a line ended", {"Errorlevel = 4", "\n"}, "Errorlevel = 4\n"},
      {"an empty line last",
       {"Closing DirFile : UTILS.DIR", "\n", "\n"},
       "Closing DirFile : UTILS.DIR\n\n"},
      {"a failure amid the dots",
       {"Creating Backup : UTILS.BAK", "\n", "..."},
       "Creating Backup : UTILS.BAK\n...\n"},
      {"a glyph last", {"done \xE1"}, "done ß\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Finishing twice shows that the second call adds no further line end.
    EXPECT_EQ(Transcribed(c.texts, 2), c.shown);
  }
}

TEST(AnsiDisplayTest, DrawsTheCellsWithColoursAndLeavesTheCursor) {
  ScreenCells screen;
  Put(screen, 1, 2, "[> Zandrel v2.6f\xE1", 11);
  Put(screen, 1, 9, "Desc: \x1B]0;owned\x07\x1B[31m\x0D\x0A\x7F", 15);
  Put(screen, 75, 25, "edge!!", 12);  // the last six cells of the screen
  // One character in each of the 16 colours takes the replay through every entry of the model's
  // palette, both normal and bright.
  for (int colour = 0; colour < 16; ++colour) Put(screen, 1 + colour, 12, "#", colour);
  screen.cursor_column = 14;
  screen.cursor_row = 10;

  CapturedStream out;
  auto display = MakeAnsiDisplay(out.stream);
  // Nothing was drawn before, so Finish alone has to send the whole screen, and in a single write.
  display->Finish(screen);
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_TRUE(out.writes[0].starts_with("\x1b[?25l\x1b[H\x1b[2J")) << "the first draw clears";
  EXPECT_TRUE(out.writes[0].ends_with("\x1b[0m"));
  // The control bytes in the cells must arrive as glyphs, in one stretch with no sequence between
  // them since they share a colour.
  EXPECT_NE(out.writes[0].find("←]0;owned•←[31m♪◙⌂"), std::string::npos);

  TerminalModel terminal;
  terminal.Play(out.All());
  terminal.ExpectShows(screen);
}

TEST(AnsiDisplayTest, RedrawsOnlyWhatChanged) {
  ScreenCells screen;
  for (int row = 1; row <= kScreenRows; ++row) Put(screen, 1, row, std::string(80, 'x'), 15);
  CapturedStream out;
  auto display = MakeAnsiDisplay(out.stream);
  display->Changed(screen);
  ASSERT_EQ(out.writes.size(), 1u);

  Put(screen, 40, 20, "Y", 14);
  Put(screen, 1, 21, "   ", 3);  // blanks: their colour shows nowhere
  display->Finish(screen);
  ASSERT_EQ(out.writes.size(), 2u);
  // Four cells changed. Sending even one full row of 80 characters again would break this limit.
  EXPECT_LT(out.writes[1].size(), 60u);

  TerminalModel terminal;
  // The second write holds only changes, so it makes sense only when played on top of the first.
  terminal.Play(out.All());
  terminal.ExpectShows(screen);
}

TEST(AnsiDisplayTest, ShowDrawsAChangeThatTheRateWouldHoldBack) {
  ScreenCells screen;
  CapturedStream out;
  auto display = MakeAnsiDisplay(out.stream);
  display->Changed(screen);
  Put(screen, 1, 9, "Waiting for another run: ZANDREL.CFG", 15);
  display->Changed(screen);  // within the redraw interval: held back
  ASSERT_EQ(out.writes.size(), 1u);
  display->Show(screen);
  ASSERT_EQ(out.writes.size(), 2u);

  TerminalModel terminal;
  terminal.Play(out.All());
  terminal.ExpectShows(screen);
}

TEST(AnsiDisplayTest, SixtyThousandDotsCostAHandfulOfWrites) {
  // One dot per record on the progress rows, wrapping and filling them again and again.
  ScreenCells screen;
  CapturedStream out;
  auto display = MakeAnsiDisplay(out.stream);
  // The dots fill cells 640 to 1759, which are rows 9 to 22.
  constexpr int kFirst = 8 * kScreenColumns, kCount = 14 * kScreenColumns;
  for (int i = 0; i < 60000; ++i) {
    const int cell = kFirst + i % kCount;
    // The character alternates with each pass over the 1120 cells; otherwise nothing would change
    // after the first pass. Dot 1120 is back at cell 640, now as ':'.
    screen.chars[cell] = (i / kCount) % 2 ? ':' : '.';
    screen.colours[cell] = 15;
    screen.cursor_column = cell % kScreenColumns + 1;
    screen.cursor_row = cell / kScreenColumns + 1;
    display->Text(".");
    display->Changed(screen);
  }
  // Changes held back by the redraw rate must still come out here, or the replayed screen would
  // lag behind the cells.
  display->Finish(screen);
  EXPECT_LT(out.writes.size(), 100u);

  TerminalModel terminal;
  terminal.Play(out.All());
  terminal.ExpectShows(screen);
}

TEST(ScreenDumpTest, RowsOfGlyphsThenRowsOfColourDigits) {
  ScreenCells screen;
  Put(screen, 1, 1, "\xE1", 11);
  Put(screen, 79, 25, "!\x1B", 15);
  // Rows are 80 cells wide, not 80 bytes: ß takes two bytes but stands for one cell.
  std::string expected = "ß" + std::string(79, ' ') + "\n";
  for (int row = 2; row < 25; ++row) expected += std::string(80, ' ') + "\n";
  expected += std::string(78, ' ') + "!←\n";
  // Each colour is one hexadecimal digit, so 11 is "b" and 15 is "f". Cells that were never
  // written have colour 7.
  expected += "b" + std::string(79, '7') + "\n";
  for (int row = 2; row < 25; ++row) expected += std::string(80, '7') + "\n";
  expected += std::string(78, '7') + "ff\n";
  EXPECT_EQ(ScreenDumpText(screen), expected);
}

TEST(ScreenDumpTest, WrittenOnlyWhenAsked) {
  // The process id keeps test processes running at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zandrel_dump_" + std::to_string(getpid()));
  std::filesystem::remove(file);
  ScreenCells screen;
  Put(screen, 5, 5, "hello", 14);

  // The variable may be set in the environment that started the tests, so it is cleared first.
  unsetenv("ZANDREL_SCREEN_DUMP");
  WriteScreenDumpIfAsked(screen);
  EXPECT_FALSE(std::filesystem::exists(file));

  setenv("ZANDREL_SCREEN_DUMP", file.c_str(), 1);
  WriteScreenDumpIfAsked(screen);
  unsetenv("ZANDREL_SCREEN_DUMP");
  EXPECT_EQ(testing::ReadFile(file), ScreenDumpText(screen));
  std::filesystem::remove(file);
}

TEST(BreakTest, SigintOnlySetsTheFlag) {
  // In a child, so that the flag stays clear for every other test of this process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallBreakHandler();
    const bool before = BreakRequested();
    raise(SIGINT);
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // inherited from the parent. Status 0 means the flag was clear before the signal and set after
    // it.
    _exit(!before && BreakRequested() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the break key killed the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The run report names the first of the signals that stopped the run: one that comes while
// the run is ending leaves it named.
TEST(BreakTest, TheFirstSignalIsTheOneNamed) {
  struct Signal {
    int number;
    const char* name;
  };
  const Signal signals[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const Signal& first : signals) {
    // All nine pairs are tried, including the same signal twice.
    for (const Signal& second : signals) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      int named[2];
      ASSERT_EQ(pipe(named), 0);
      // In a child, so that the flag stays clear for every other test of this process.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(named[0]);
        InstallBreakHandler();
        raise(first.number);
        raise(second.number);
        const std::string_view name = BreakSignalName();
        // The exit status tells only whether the whole name was written; the name itself is
        // compared in the parent.
        _exit(write(named[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0
                                                                                             : 1);
      }
      // The parent must close its own write end, or the read loop below would never see the end of
      // the pipe.
      close(named[1]);
      std::string got;
      char buffer[16];
      for (ssize_t n; (n = read(named[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
      }
      close(named[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "a signal killed the process";
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(got, first.name);
    }
  }
}

}  // namespace
}  // namespace zandrel::platform
