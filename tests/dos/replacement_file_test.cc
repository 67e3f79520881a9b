#include "dos/replacement_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dos_calls.h"
#include "support/dos_files_fixture.h"

namespace zandrel::dos {
namespace {

using testing::FailureOf;
using ReplacementFileTest = testing::DosFilesTest;

// A temporary file is made new: one left at its name is removed first, and it goes away again
// unless it was put in place.
TEST_F(ReplacementFileTest, ReplacementFileIsMadeNewAndLeavesNothingBehind) {
  fs_.AddFile("/bbs/TEMP.OUT", "old");
  fs_.AddFile("/bbs/TEMP.$$$", "left by a killed run");
  {
    ReplacementFile temp(files_, Named(files_, "/BBS/TEMP.$$$", "/BBS/TEMP.$$$"));
    auto out = temp.CreateText();
    out->WriteLine("new");
    out->Close();
    temp.PutInPlaceOf(Named(files_, "/BBS/TEMP.OUT"));
  }
  EXPECT_EQ(fs_.Contents("/bbs/TEMP.OUT"), "new\r\n");
  EXPECT_FALSE(fs_.Exists("/bbs/TEMP.$$$"));
  {
    ReplacementFile temp(files_, Named(files_, "/BBS/TEMP.$$$", "/BBS/TEMP.$$$"));
    temp.CreateText()->WriteLine("never put in place");
  }
  EXPECT_FALSE(fs_.Exists("/bbs/TEMP.$$$"));
  EXPECT_EQ(fs_.Contents("/bbs/TEMP.OUT"), "new\r\n");

  // A read-only file is not replaced, as it would not be written.
  fs_.SetReadOnly("/bbs/TEMP.OUT");
  ReplacementFile temp(files_, Named(files_, "/BBS/TEMP.$$$", "/BBS/TEMP.$$$"));
  temp.CreateText()->Close();
  EXPECT_EQ(FailureOf([&] { temp.PutInPlaceOf(Named(files_, "/BBS/TEMP.OUT")); }),
            platform::kAccessDenied);
  EXPECT_EQ(fs_.Contents("/bbs/TEMP.OUT"), "new\r\n");
}

}  // namespace
}  // namespace zandrel::dos
