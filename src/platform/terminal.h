// Showing the 80 x 25 screen: drawn with ANSI sequences on a terminal, else written as a
// plain transcript; the final screen dump; the break key.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/colours.h"

namespace zandrel::platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// The screen's cells, row by row; characters are code page 437 bytes, colours those of
// platform/colours.h.
struct ScreenCells {
  std::array<std::uint8_t, kScreenColumns * kScreenRows> chars;
  std::array<std::uint8_t, kScreenColumns * kScreenRows> colours;
  int cursor_column = 1;  // 1-based screen coordinates
  int cursor_row = 1;
  ScreenCells() {
    chars.fill(' ');
    colours.fill(kLightGrey);
  }
};

// Where the console's output goes.
class Display {
 public:
  virtual ~Display() = default;
  // A text written at the cursor, before it reaches the cells.
  virtual void Text(std::string_view text) = 0;
  // A line end written by WriteLine.
  virtual void LineEnd() = 0;
  // The cells changed; a terminal redraws at a bounded rate.
  virtual void Changed(const ScreenCells& screen) = 0;
  // The run is about to pause (a wait for another run): every change is shown now.
  virtual void Show(const ScreenCells& screen) = 0;
  // The run is over: show the final screen and leave the cursor where the run left it.
  virtual void Finish(const ScreenCells& screen) = 0;
};

// ANSI drawing when `stream` is a terminal, else the plain transcript.
std::unique_ptr<Display> MakeDisplay(std::FILE* stream);
std::unique_ptr<Display> MakeTranscriptDisplay(std::FILE* stream);
std::unique_ptr<Display> MakeAnsiDisplay(std::FILE* stream);

// One code page 437 byte as UTF-8; control bytes become their glyphs.
std::string_view Cp437ToUtf8(std::uint8_t byte);
std::string Cp437TextToUtf8(std::string_view text);

// The screen as 50 lines: 25 rows of characters (UTF-8), then 25 rows of colour digits.
std::string ScreenDumpText(const ScreenCells& screen);
// Writes the dump to the file named by ZANDREL_SCREEN_DUMP, when it is set.
void WriteScreenDumpIfAsked(const ScreenCells& screen);

// The break key (SIGINT), and SIGTERM and SIGHUP, which stop a run the same way: the handler
// notes the first of them, and fires the timer that a blocking wait has named (WakeOnBreak),
// so that the wait returns.
void InstallBreakHandler();
bool BreakRequested();
// The first of them that came, as the run report names it ("INT", "TERM", "HUP"); empty when
// none came.
std::string_view BreakSignalName();
// A blocking wait that the break key must end names here the timer whose signal interrupts
// it, and nullptr when it is over. The break handler fires it at once and every millisecond
// after, so that a key pressed just before the wait blocked still ends it.
void WakeOnBreak(const timer_t* timer);

}  // namespace zandrel::platform
