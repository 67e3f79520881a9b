/*
 * Checks how a ticket's From and Pw are held against the configured PASSWORD lines, and what a
 * refusal leaves behind. Judge loads a configuration, puts one entry into the table, runs
 * CheckTicketLink and collects what changed on the screen, in the log, in the list of opened files
 * and in the run report. The first test compares these with a table of cases. The second sets a
 * link directly in the settings, without a configuration, and looks at the colours and the dropped
 * entry.
 */
#include "inbound/link_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "driver/run_report.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::StopCodeOf;
using testing::TestRun;

// The hub's first line is overruled by its second, written another way.
constexpr std::string_view kLinks =
    "PASSWORD 2:250/1 Old\r\nPASSWORD 2:250/1@fidonet Sesame\r\nPASSWORD 2:250/1.4 Point\r\n"
    "PASSWORD 2:250/9 Other\r\n";

// What one check left behind. The status stays empty for a taken ticket, since the report is
// searched only after a refusal.
struct Judged {
  bool taken = false;
  std::string transcript, log, status;
  std::vector<std::string> opened;  // after the configuration was read
};

// The configuration read with `links`, then the check of a ticket for /in/newutil.zip.
Judged Judge(std::string_view links, std::optional<std::string_view> from,
             std::optional<std::string_view> pw) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG /LOG/RUN.LOG\r\n" + std::string(links));
  t.fs.AddFile("/in/newutil.zip", "bytes");
  t.fs.AddFolder("/log");
  EXPECT_EQ(StopCodeOf([&] { LoadConfiguration(t.run); }), std::nullopt);
  // These three marks are taken after loading, so that whatever the loading itself opened, logged
  // or showed is cut from the results.
  const std::size_t opened_before = t.fs.OpenedPaths().size();
  const std::size_t log_before = t.fs.Contents("/log/RUN.LOG").size();
  const std::size_t shown_before = t.Transcript().size();
  t.run.entries.CountSlot("NEW.TIC");
  // A refusal drops an entry from the table, so one has to stand there before the check is called.
  t.run.entries.NewEntry().WholeName = "newutil.zip";
  Judged judged;
  judged.taken = CheckTicketLink(t.run, "newutil.zip", from, pw);
  judged.transcript = t.Transcript().substr(shown_before);
  judged.log = t.fs.Contents("/log/RUN.LOG").substr(log_before);
  judged.opened.assign(t.fs.OpenedPaths().begin() + static_cast<long>(opened_before),
                       t.fs.OpenedPaths().end());
  EXPECT_EQ(t.run.entries.EntryCount(), judged.taken ? 1u : 0u);
  if (!judged.taken) {
    // The report holds one JSON object per line, and other types of object may stand beside the
    // entry, so each line is parsed and only the one of type entry is compared.
    std::istringstream lines(RunReportText(t.run, {}, false, {}));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json object = nlohmann::json::parse(line);
      if (object["type"] == "entry") {
        judged.status = object["status"];
        EXPECT_EQ(object["file"], "newutil.zip");
      }
    }
  }
  return judged;
}

TEST(LinkCheckTest, ARefusedTicketIsDroppedBeforeItsFileIsLookedUp) {
  struct Case {
    const char* what;
    std::string_view links;
    std::optional<std::string_view> from, pw;
    const char* status;  // "" when taken
    const char* logged;
  };
  // The second PASSWORD line of kLinks means the same link as the first, so Sesame replaces Old
  // and a Pw of Old is refused. Passwords match in any letter case, and a point of 0 or "@fidonet"
  // changes nothing. But 2:250/1.5 is a link of its own: without a line it is unknown, even with
  // the hub's password.
  const Case cases[] = {
      {"no PASSWORD line", "", std::nullopt, std::nullopt, "", ""},
      {"a good password in other letter case", kLinks, "2:250/1", "sESAME", "", ""},
      {"2:250/1.0 for 2:250/1", kLinks, "2:250/1.0", "sesame", "", ""},
      {"2:250/1@fidonet for 2:250/1", kLinks, "2:250/1@fidonet", "SESAME", "", ""},
      {"a point address", kLinks, "2:250/1.4", "point", "", ""},
      {"the earlier of two lines' word", kLinks, "2:250/1", "Old", "bad-password",
       "* Bad Password: newutil.zip from 2:250/1"},
      {"a wrong password", kLinks, "2:250/1", "Sesame2", "bad-password",
       "* Bad Password: newutil.zip from 2:250/1"},
      {"no Pw", kLinks, "2:250/1", std::nullopt, "bad-password",
       "* Bad Password: newutil.zip from 2:250/1"},
      {"a From of another link with the hub's password", kLinks, "2:250/9", "Sesame",
       "bad-password", "* Bad Password: newutil.zip from 2:250/9"},
      {"a From of no link", kLinks, "2:250/2", "Sesame", "unknown-link",
       "* Unknown Link: newutil.zip from 2:250/2"},
      {"a point of the hub that has no line", kLinks, "2:250/1.5", "Sesame", "unknown-link",
       "* Unknown Link: newutil.zip from 2:250/1.5"},
      {"no From", kLinks, std::nullopt, "Sesame", "unknown-link",
       "* Unknown Link: newutil.zip from nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Judged got = Judge(c.links, c.from, c.pw);
    const std::string status = c.status;
    EXPECT_EQ(got.taken, status.empty());
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.log, status.empty() ? "" : std::string(c.logged) + "\r\n");
    // The screen line names only the file, while the log line also gives the From address, or
    // "nowhere" without one.
    std::string shown;
    if (status == "bad-password") shown = "-> Bad Password: newutil.zip\n";
    if (status == "unknown-link") shown = "-> Unknown Link: newutil.zip\n";
    EXPECT_EQ(got.transcript, shown);
    // The file does lie in /in, so an empty list shows that the check opened nothing, whether it
    // took or refused the ticket.
    EXPECT_EQ(got.opened, std::vector<std::string>{});
  }
}

// Dropped as a missing file is: its warning line in the warning colour, the progress colour
// after it.
TEST(LinkCheckTest, TheScreenLineStandsInTheWarningColour) {
  TestRun t;
  // The key is the address in four numbers with the point last, so 2:250/1 stands here with point
  // 0.
  t.run.settings.Links[{2, 250, 1, 0}] = TicketPassword("x");
  t.run.entries.CountSlot();
  t.run.entries.NewEntry().FileName = "a.zip";
  EXPECT_FALSE(CheckTicketLink(t.run, "a.zip", "2:250/1", "y"));
  EXPECT_EQ(t.console.colour(), kProgressColour);
  const platform::ScreenCells& screen = t.console.screen();
  // The warning is the first text on this screen, so cell 0 holds its first character.
  EXPECT_EQ(screen.colours[0], kWarningColour);
  // A refused entry leaves the table but is kept in Dropped together with its outcome.
  ASSERT_EQ(t.run.entries.Dropped().size(), 1u);
  EXPECT_EQ(t.run.entries.Dropped().back()->Outcome, EntryOutcome::kBadPassword);
}

}  // namespace
}  // namespace zandrel
