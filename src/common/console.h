// The 80 x 25 coloured text screen: windows, wrapping, scrolling and colours, kept as cells
// and handed to a Display. After every write the break key is examined.
#pragma once

#include <functional>
#include <string_view>

#include "platform/colours.h"
#include "platform/terminal.h"

namespace zandrel {

// The colours the run writes in, by what they show.
inline constexpr int kBannerColour = platform::kLightCyan;
inline constexpr int kProgressColour = platform::kWhite;
inline constexpr int kWarningColour = platform::kYellow;
// A configuration's stop, and the warning that the log is not written.
inline constexpr int kHaltColour = platform::kLightRed;
// "Errorlevel = N" after a halt, and the colour left current when the run ends.
inline constexpr int kPlainColour = platform::kLightGrey;

class Console {
 public:
  // `break_requested` is asked after every write; when it answers true the console shows
  // "^C" and a line end and the run stops with exit code 255.
  explicit Console(platform::Display& display, std::function<bool()> break_requested = {});

  void ClearWindow();
  void SetWindow(int column1, int row1, int column2, int row2);
  void SetTextColour(int colour);
  void MoveCursor(int column, int row);  // relative to the window
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text = {});
  // One "." of a run of progress dots (one a record). The dots are handed on in batches: the
  // screen is the same as with one write a dot, the break key is examined once a batch, and
  // every other call of the console shows the dots still held first.
  void WriteDot();

  // Stops the run when the break key was pressed; asked after every write, and by a wait that
  // writes nothing.
  void CheckBreak();

  // Shows every change now, before the run pauses with nothing to write.
  void Show();

  // The cells as the last call other than WriteDot left them.
  const platform::ScreenCells& screen() const { return screen_; }
  int colour() const { return colour_; }
  // The run is over: the display shows the final screen.
  void Finish();

 private:
  static constexpr int kDotBatch = 64;

  // Shows the dots that WriteDot holds; examines the break key when `check_break`.
  void ShowDots(bool check_break);
  void Put(std::string_view text);
  void NewLine();

  platform::Display& display_;
  std::function<bool()> break_requested_;
  platform::ScreenCells screen_;
  int colour_ = platform::kLightGrey;  // as a cell never written
  int left_ = 1, top_ = 1, right_ = platform::kScreenColumns, bottom_ = platform::kScreenRows;
  bool breaking_ = false;
  int held_dots_ = 0;
};

}  // namespace zandrel
