/*
 * Looks up the file named by the table's last entry in the inbound folder. The fixture opens a log
 * and fills two entries; each test names a file in the second one, then checks the result, the
 * entry count, the screen and the log.
 */
#include "inbound/received_file.h"

#include <gtest/gtest.h>

#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::TestRun;

// The row of the screen on which `text` begins, or 0.
int RowOf(const platform::ScreenCells& screen, std::string_view text) {
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    // Rows count from 1 and the cells lie row after row, so row 3 begins at 2 * kScreenColumns;
    // only text in the first column is found.
    const auto* at = screen.chars.data() + (row - 1) * platform::kScreenColumns;
    if (std::string_view(reinterpret_cast<const char*>(at), text.size()) == text) return row;
  }
  return 0;
}

class ReceivedFileTest : public ::testing::Test {
 protected:
  ReceivedFileTest() {
    t_.fs.AddFile("/in/newutil.zip", std::string(300, 'z'), {1993, 6, 15});
    t_.run.settings.InboundDir = "/IN\\";
    t_.run.RunLog = CreateText(t_.files, "/zandrel.log");
    t_.run.LogEnabled = true;
    // With two entries a drop shows as a count of 1, which proves that the other entry stayed.
    for (int i = 0; i < 2; ++i) {
      t_.run.entries.CountSlot();
      t_.run.entries.NewEntry();
    }
  }

  TestRun t_;
};

TEST_F(ReceivedFileTest, MissingFileIsShownLoggedAndDropped) {
  t_.run.entries[2].FileName = "GONE.ZIP";
  // A colour other than the warning's 14, so that the last line can tell that it was put back
  // after the message.
  t_.console.SetTextColour(15);
  EXPECT_EQ(FindReceivedFile(t_.run), std::nullopt);
  EXPECT_EQ(t_.run.entries.EntryCount(), 1u);
  EXPECT_EQ(t_.Transcript(), "-> File Not Found: GONE.ZIP\n");
  EXPECT_EQ(t_.fs.Contents("/zandrel.log"),
            "- File Not in InBound Directory: GONE.ZIP\r\n* File Not Found: GONE.ZIP\r\n");
  const int row = RowOf(t_.console.screen(), "-> File Not Found: GONE.ZIP");
  ASSERT_NE(row, 0);
  EXPECT_EQ(t_.console.screen().colours[(row - 1) * platform::kScreenColumns], 14);
  EXPECT_EQ(t_.console.colour(), 15);
}

TEST_F(ReceivedFileTest, FoundFileGivesItsSizeAndDateQuietly) {
  t_.run.entries[2].FileName = "NEWUTIL.ZIP";
  const std::optional<ReceivedFile> found = FindReceivedFile(t_.run);
  ASSERT_TRUE(found);
  // The name comes back as the folder spells it, not in the capitals of the entry.
  EXPECT_EQ(found->entry.name(), "newutil.zip");
  EXPECT_EQ(found->entry.size, 300u);
  EXPECT_EQ(found->entry.date.day, 15);
  // 300 bytes hold two whole records of 128 bytes; the remaining 44 are not counted.
  EXPECT_EQ(found->file->RecordCount(), 2u);
  EXPECT_EQ(t_.run.entries.EntryCount(), 2u);
  EXPECT_EQ(t_.Transcript(), "");
  EXPECT_EQ(t_.fs.Contents("/zandrel.log"), "");
}

}  // namespace
}  // namespace zandrel
