// The screen on standard error: drawn in colour on a terminal, a plain transcript otherwise; the
// break key and the stop signals.
#include "platform/terminal.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>

namespace zandrel::platform {
namespace {

// Code page 437 as UTF-8. The control bytes are shown as their glyphs, so no byte from a
// ticket ever reaches the terminal as a control character; 0x00 is shown as a blank.
// clang-format off
constexpr std::string_view kCp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 0x00
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 0x10
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 0x20
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 0x30
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 0x40
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 0x50
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 0x60
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",  // 0x70
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 0x80
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 0x90
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // 0xA0
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // 0xB0
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // 0xC0
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // 0xD0
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // 0xE0
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\xC2\xA0",  // 0xF0
};
// clang-format on

constexpr int kCells = kScreenColumns * kScreenRows;

void WriteAll(std::FILE* stream, std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// What a cron mail shows: the texts and line ends, nothing of the screen's layout. The lines
// are gathered and written in blocks: whenever the block is full, before the run pauses
// (Show) and at its end (Finish). Nothing is allocated after the start, so that a run that
// ran out of memory still shows its last lines.
class TranscriptDisplay : public Display {
 public:
  explicit TranscriptDisplay(std::FILE* stream) : stream_(stream) { block_.reserve(kBlockSize); }
  ~TranscriptDisplay() override { Flush(); }

  void Text(std::string_view text) override {
    for (const char c : text) {
      // A run of progress dots, one a record, is shown up to kShownDots and then counted.
      if (c == '.') {
        if (++dots_ <= kShownDots) Put(c);
        continue;
      }
      EndDots();
      const auto byte = static_cast<std::uint8_t>(c);
      // The printable ASCII bytes are themselves in UTF-8.
      if (byte >= 0x20 && byte < 0x7F) {
        Put(c);
      } else {
        Put(Cp437ToUtf8(byte));
      }
    }
  }
  void LineEnd() override {
    EndDots();
    Put('\n');
  }
  void Changed(const ScreenCells&) override {}
  void Show(const ScreenCells&) override { Flush(); }
  // The last line ended, whatever the run was writing when it ended (dots, a "done"): a line
  // that a script writes after the run, into the same mail, starts on a line of its own.
  void Finish(const ScreenCells&) override {
    EndDots();
    if (last_ != '\n' && last_ != 0) Put('\n');
    Flush();
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // A mail line must stay under 998 bytes: a list of 40,000 records gives 40,000 dots.
  static constexpr std::size_t kShownDots = 64;

  // Every piece is a few bytes: a character, a glyph, or the count of a run of dots.
  void Put(char c) {
    if (block_.size() == block_.capacity()) Flush();
    block_ += c;
    last_ = c;
  }
  void Put(std::string_view bytes) {
    if (bytes.empty()) return;
    if (block_.size() + bytes.size() > block_.capacity()) Flush();
    block_ += bytes;
    last_ = bytes.back();
  }

  // After a run of more dots than are shown: their whole number.
  void EndDots() {
    if (dots_ > kShownDots) {
      char count[32] = " (";
      char* const end = std::to_chars(count + 2, count + sizeof count - 2, dots_).ptr;
      end[0] = ')';
      end[1] = ' ';
      Put(std::string_view(count, static_cast<std::size_t>(end + 2 - count)));
    }
    dots_ = 0;
  }

  void Flush() {
    WriteAll(stream_, block_);
    block_.clear();
  }

  std::FILE* stream_;
  std::string block_;
  std::size_t dots_ = 0;  // in the run of dots that the text ends in
  char last_ = 0;         // the last byte written; 0 before the first
};

// Draws the cells in the terminal's top-left 80 x 25 cells. A redraw sends only the cells
// that differ from what was last drawn, in one write, and redraws come at most every
// kInterval: a long run of dots costs a handful of writes.
class AnsiDisplay : public Display {
 public:
  explicit AnsiDisplay(std::FILE* stream) : stream_(stream) {}

  void Text(std::string_view) override {}
  void LineEnd() override {}
  void Changed(const ScreenCells& screen) override {
    // A long copy changes the screen once per dot: the clock is asked at every
    // kChangesPerLook-th change only, a few microseconds apart at most.
    if (drawn_once_ && ++changes_ % kChangesPerLook != 0) return;
    const std::int64_t now = NowNanoseconds();
    if (drawn_once_ && now - last_draw_ < kIntervalNanoseconds) return;
    last_draw_ = now;
    Draw(screen, false);
  }
  void Show(const ScreenCells& screen) override {
    last_draw_ = NowNanoseconds();
    Draw(screen, false);
  }
  void Finish(const ScreenCells& screen) override { Draw(screen, true); }

 private:
  static constexpr std::int64_t kIntervalNanoseconds = 50'000'000;
  static constexpr unsigned kChangesPerLook = 64;

  // Asked at every change of the screen, once per dot of a long copy: the coarse clock costs a
  // few nanoseconds where the precise one costs tens, and its few milliseconds of grain do not
  // matter here.
  static std::int64_t NowNanoseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  // Cells that show nothing look alike whatever their colour.
  static bool Blank(std::uint8_t c) { return c == ' ' || c == 0x00 || c == 0xFF; }

  static void MoveTo(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
  }

  void Draw(const ScreenCells& screen, bool final) {
    std::string out = "\x1b[?25l";  // no cursor flying across the screen while drawing
    if (!drawn_once_) out += "\x1b[H\x1b[2J";
    bool changed = !drawn_once_;
    int at = -1;  // the cell the terminal cursor stands on, -1 when not known
    for (int i = 0; i < kCells; ++i) {
      const std::uint8_t c = screen.chars[i];
      const int colour = Foreground(screen.colours[i]);
      if (drawn_once_ && c == drawn_.chars[i] && (Blank(c) || colour == drawn_.colours[i])) {
        continue;
      }
      changed = true;
      if (at != i) MoveTo(out, i / kScreenColumns + 1, i % kScreenColumns + 1);
      if (!Blank(c) && colour != colour_) {
        out += "\x1b[";
        out += std::to_string(AnsiForegroundCode(colour));
        out += 'm';
        colour_ = colour;
      }
      out += Cp437ToUtf8(c);
      drawn_.chars[i] = c;
      drawn_.colours[i] = static_cast<std::uint8_t>(colour);
      // After the last column the terminal may hold the cursor there until the next character.
      at = (i + 1) % kScreenColumns == 0 ? -1 : i + 1;
    }
    const int row = std::clamp(screen.cursor_row, 1, kScreenRows);
    const int column = std::clamp(screen.cursor_column, 1, kScreenColumns);
    if (!changed && !final && row == cursor_row_ && column == cursor_column_) return;
    MoveTo(out, row, column);
    cursor_row_ = row;
    cursor_column_ = column;
    out += "\x1b[?25h";
    if (final) out += "\x1b[0m";
    drawn_once_ = true;
    WriteAll(stream_, out);
  }

  std::FILE* stream_;
  ScreenCells drawn_;
  bool drawn_once_ = false;
  int colour_ = -1;  // the terminal's foreground, -1 when not known
  int cursor_row_ = 0, cursor_column_ = 0;
  std::int64_t last_draw_ = 0;
  unsigned changes_ = 0;
};

volatile std::sig_atomic_t break_flag = 0;
// The timer of a blocking wait going on (WakeOnBreak), kept by value: the handler may run on
// another thread while the wait ends.
std::atomic<bool> break_timer_set{false};
std::atomic<timer_t> break_timer{};
static_assert(std::atomic<timer_t>::is_always_lock_free, "read in a signal handler");

void OnBreak(int number) {
  const int saved_errno = errno;  // the interrupted code may be about to read it
  if (break_flag == 0) break_flag = number;
  if (break_timer_set.load()) {
    // Now, and every millisecond until the wait stops it: the first may come before the wait
    // has blocked.
    const struct itimerspec soon = {{0, 1'000'000}, {0, 1}};
    ::timer_settime(break_timer.load(), 0, &soon, nullptr);
  }
  errno = saved_errno;
}

}  // namespace

std::unique_ptr<Display> MakeDisplay(std::FILE* stream) {
  if (::isatty(::fileno(stream))) return MakeAnsiDisplay(stream);
  return MakeTranscriptDisplay(stream);
}

std::unique_ptr<Display> MakeTranscriptDisplay(std::FILE* stream) {
  return std::make_unique<TranscriptDisplay>(stream);
}

std::unique_ptr<Display> MakeAnsiDisplay(std::FILE* stream) {
  return std::make_unique<AnsiDisplay>(stream);
}

std::string_view Cp437ToUtf8(std::uint8_t byte) { return kCp437[byte]; }

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  return out;
}

std::string ScreenDumpText(const ScreenCells& screen) {
  std::string out;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      out += Cp437ToUtf8(screen.chars[row * kScreenColumns + column]);
    }
    out += '\n';
  }
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      out += ColourDigit(screen.colours[row * kScreenColumns + column]);
    }
    out += '\n';
  }
  return out;
}

void WriteScreenDumpIfAsked(const ScreenCells& screen) {
  const char* name = std::getenv("ZANDREL_SCREEN_DUMP");
  if (name == nullptr || *name == '\0') return;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return;  // the run has ended; there is nobody left to tell
  const std::string text = ScreenDumpText(screen);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void InstallBreakHandler() {
  struct sigaction action = {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // `systemctl stop` and a shutdown send TERM, a closed session HUP: stopped as Ctrl-C stops
  // a run, never in the middle of a file write.
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

bool BreakRequested() { return break_flag != 0; }

std::string_view BreakSignalName() {
  switch (break_flag) {
    case SIGINT:
      return "INT";
    case SIGTERM:
      return "TERM";
    case SIGHUP:
      return "HUP";
    default:
      return {};
  }
}

void WakeOnBreak(const timer_t* timer) {
  if (timer == nullptr) {
    break_timer_set.store(false);
    return;
  }
  break_timer.store(*timer);
  break_timer_set.store(true);
}

}  // namespace zandrel::platform
