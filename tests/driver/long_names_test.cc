// Long file names through whole runs over the in-memory platform: the name a ticket gives, the
// record it is listed under (LONGNAMES ALIAS), the copies a mailer renamed (VERIFY YES) and a
// ticket that names no file; each with the record's bytes, the screen and log lines and the
// report's names.
#include "inbound/long_names.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/bbs_run.h"

namespace zandrel {
namespace {

using Json = nlohmann::json;

// Stamped on the received files and on the expected records alike, so a record dated by anything
// but its file fails the comparison.
constexpr platform::DosDate kDate = {2026, 12, 21};
const std::string kFile(300, 'f');  // 2 blocks

// The mask matters for more than range: given 0x1234FCB2 without it, snprintf would fill the
// 5-byte buffer with the leading digits, "1234", where the alias needs the low ones, "FCB2".
std::string Hex4(std::uint32_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

// The 4 hex digits of an alias, by zlib.
std::string Hash(std::string_view name) {
  // The name goes in byte for byte, neither cut nor upper-cased, so names that differ only in
  // letter case have different CRCs.
  return Hex4(static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()))));
}

// All 32 bits as 8 upper-case digits, zero-padded, the form the report's crc is compared with and
// the tickets' Crc lines are written in.
std::string CrcOf(std::string_view bytes) {
  char text[9];
  std::snprintf(
      text, sizeof text, "%08lX",
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

// A BBS in /bbs with the list UTILS and the inbound folder /bbs/inbound.
struct LongNameRun : testing::BbsRun {
  using BbsRun::BbsRun;

  // The screen's lines about entries: added, or dropped and why.
  std::vector<std::string> EntryScreenLines() const {
    // "Replaced Record" lines do not match these two, so a test that wants them has to search the
    // transcript.
    return ScreenLines({"Adding Record : ", "-> "});
  }

  // The log's lines about entries.
  std::vector<std::string> EntryLogLines() const {
    // Lines of other kinds are left out, so a new kind of log line about entries goes unnoticed
    // until its start is added here.
    return LogLines({"- Long", "- Renamed", "- File", "* File", "* CRC", "* Size", "+ Adding"});
  }

  // The new records of the list, each as its 147 bytes.
  std::vector<std::string> Records() const {
    // The walk starts one record in, past the header, and the bound leaves out a cut record at the
    // end. A list of 294 bytes gives one record, taken from offset 147.
    const std::string list = fs.Contents("/bbs/files/utils.dir");
    std::vector<std::string> records;
    for (std::size_t at = kDirRecordSize; at + kDirRecordSize <= list.size();
         at += kDirRecordSize) {
      records.push_back(list.substr(at, kDirRecordSize));
    }
    return records;
  }
};

// The record a kept entry must have: `name` padded as the list holds it.
std::string RecordOf(std::string_view padded_name, std::uint16_t blocks = 2) {
  // The bytes come from the program's own BuildDirRecord, so comparing with them tests which
  // values a run puts into a record, not how the record is laid out. The default of 2 blocks fits
  // kFile; a file of another size needs its own figure.
  FileEntry entry;
  entry.Area = "UTILS";
  entry.Uploader = "2:250/1";
  entry.FileName = padded_name;
  entry.Description = "A file";
  entry.SizeBlocks = blocks;
  StampDate(entry, kDate.year, kDate.month, kDate.day);
  const DirRecord record = BuildDirRecord(entry);
  return std::string(record.begin(), record.end());
}

// An alias is up to three legal characters of the stem in upper case, a tilde, four hash digits
// and the last extension. In "a.b.c.d" the stem's dots are dropped, giving ABC and .D; the leading
// dot of ".profile" starts no extension; "+++ +++.+++" has nothing legal to keep, so a lone
// underscore stands in and the extension goes.
TEST(LongNamesTest, AliasAgainstZlib) {
  const struct {
    const char* name;
    std::string alias;
  } cases[] = {
      {"linux-6.1.12-source.tar.gz", "LIN~" + Hash("linux-6.1.12-source.tar.gz") + ".GZ"},
      {"FreeDOS 1.4 LiveCD.zip", "FRE~" + Hash("FreeDOS 1.4 LiveCD.zip") + ".ZIP"},
      {".profile", "PRO~" + Hash(".profile")},
      {"a.b.c.d", "ABC~" + Hash("a.b.c.d") + ".D"},
      {"README-FIRST-PLEASE", "REA~" + Hash("README-FIRST-PLEASE")},
      {"+++ +++.+++", "_~" + Hash("+++ +++.+++")},
      {"x+y.t a r", "XY~" + Hash("x+y.t a r") + ".TAR"},
      {"\xE4rger.zip", "RGE~" + Hash("\xE4rger.zip") + ".ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AliasOf(c.name), c.alias);
    // The longest form is 3 + 1 + 4 + 1 + 3 = 12 characters, the width of a DOS name with its dot.
    EXPECT_TRUE(c.alias.size() <= 12);
  }
  // The figures themselves, so that a CRC of other bytes (a cut or folded name) shows.
  EXPECT_EQ(AliasOf("linux-6.1.12-source.tar.gz"), "LIN~FCB2.GZ");
  EXPECT_EQ(AliasOf("FreeDOS 1.4 LiveCD.zip"), "FRE~6E69.ZIP");
  EXPECT_EQ(AliasOf(".profile"), "PRO~DA7C");
  EXPECT_EQ(AliasOf("a.b.c.d"), "ABC~D95D.D");
}

TEST(LongNamesTest, DosNamesAndPlainNames) {
  // Either letter case will do, and so will a name without an extension. The name of punctuation
  // marks fills both parts to the limit, 8 characters before the dot and 3 after it.
  for (const char* name :
       {"NEWUTIL.ZIP", "readme.txt", "A", "ABCDEFGH.ZIP", "{}~!#$%&.'()", "X-1@^_`.Z"}) {
    EXPECT_TRUE(IsDosName(name)) << name;
  }
  // Each breaks one rule: nothing at all, no stem, 9 characters in the stem, 4 in the extension, a
  // dot with nothing after it, a second dot, and then a blank, a plus sign and a byte above ASCII.
  for (const char* name : {"", ".ZIP", "ABCDEFGHI.ZIP", "A.ZIPX", "A.", "A.B.C", "MY FILE.ZIP",
                           "A+B.ZIP", "\xE4.ZIP"}) {
    EXPECT_FALSE(IsDosName(name)) << name;
  }
  // Much looser than a DOS name: blanks, wildcards and high bytes pass, and so does "...", since
  // only one or two dots alone have a meaning as a folder.
  for (const char* name : {"a b", ".profile", "...", "x*y?z", "\xE4rger"}) {
    EXPECT_TRUE(IsPlainLongName(name)) << name;
  }
  // Separators, a drive's colon and the dot names could point outside the inbound folder once
  // joined to its path; control bytes, the tab among them, could upset the screen and the log.
  for (const char* name : {"", ".", "..", "../x.zip", "a/b", "a\\b", "c:x", "a\x01.zip", "\t"}) {
    EXPECT_FALSE(IsPlainLongName(name)) << name;
  }
}

// Three names are followed through each run: the one the ticket gives (file), the one the record
// carries (listed_as) and the one the file has on disk (found_as). They can all differ in form: a
// ticket may give the long Linux name, be listed as LINUX~1.GZ and have its file stored as
// linux~1.gz.
TEST(LongNamesTest, TheNameATicketGivesAndTheRecordItIsListedUnder) {
  const std::string linux_name = "linux-6.1.12-source.tar.gz";
  const std::string linux_alias = "LIN~" + Hash(linux_name) + ".GZ";
  const std::string freedos = "FreeDOS 1.4 LiveCD.zip";
  const std::string freedos_alias = "FRE~" + Hash(freedos) + ".ZIP";
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::string> ticket;    // between Origin and Path
    std::vector<std::string> inbound;   // the received files' names
    // Without a value the list must gain no record at all.
    std::optional<std::string> record;  // the padded name of the record, when one is added
    std::vector<std::string> screen, log;
    // Json rather than strings, because an entry that found no file must report null for listed_as
    // and found_as, which is not the same as an empty text.
    Json file, listed_as, found_as;
    std::string status;
  };
  const std::string alias = "LONGNAMES ALIAS\r\n";
  // Lfile comes before Fullname and both before File, wherever they stand in the ticket. A File
  // value that is a DOS name still serves as the listed name; otherwise the alias is made from the
  // long name. The "- Long Name" line appears where the stored name differs from the listed one by
  // more than letter case, so linux~1.gz listed as LINUX~1.GZ has none. Names not taken as long
  // ones are cut to 12 characters: "linux-6.1.12-source.tar.gz" becomes "linux-6.1.12".
  const Case cases[] = {
      {"a File line over 12 characters",
       alias,
       {"File " + linux_name, "Desc A file"},
       {linux_name},
       linux_alias,
       {"Adding Record : " + linux_alias},
       {"- Long Name: " + linux_name + " listed as " + linux_alias,
        "+ Adding " + linux_alias + " to AREA UTILS"},
       linux_name,
       linux_alias,
       linux_name,
       "added"},
      {"File an alias, Lfile the long name, the file stored under the long name",
       alias,
       {"File LINUX~1.GZ", "Desc A file", "Lfile " + linux_name + "   "},
       {linux_name},
       "LINUX~1 .GZ",
       {"Adding Record : LINUX~1 .GZ"},
       {"- Long Name: " + linux_name + " listed as LINUX~1.GZ",
        "+ Adding LINUX~1 .GZ to AREA UTILS"},
       linux_name,
       "LINUX~1.GZ",
       linux_name,
       "added"},
      {"the same, the file stored under the alias",
       alias,
       {"File LINUX~1.GZ", "Desc A file", "Lfile " + linux_name},
       {"linux~1.gz"},
       "LINUX~1 .GZ",
       {"Adding Record : LINUX~1 .GZ"},
       {"+ Adding LINUX~1 .GZ to AREA UTILS"},
       linux_name,
       "LINUX~1.GZ",
       "linux~1.gz",
       "added"},
      {"Fullname only, on the ticket's last line",
       alias,
       {"File FD14LIVE.ZIP", "Desc A file", "FULLNAME  " + freedos},
       {freedos},
       "FD14LIVE.ZIP",
       {"Adding Record : FD14LIVE.ZIP"},
       {"- Long Name: " + freedos + " listed as FD14LIVE.ZIP",
        "+ Adding FD14LIVE.ZIP to AREA UTILS"},
       freedos,
       "FD14LIVE.ZIP",
       freedos,
       "added"},
      {"Lfile and Fullname: Lfile wins, the File value no DOS name",
       alias,
       {"Fullname other.name.txt", "File some-other-long-name.zip", "Desc A file", "LFile a.b.c.d"},
       {"a.b.c.d", "other.name.txt", "some-other-long-name.zip"},
       "ABC~" + Hash("a.b.c.d") + ".D",
       {"Adding Record : ABC~" + Hash("a.b.c.d") + ".D"},
       {"- Long Name: a.b.c.d listed as ABC~" + Hash("a.b.c.d") + ".D",
        "+ Adding ABC~" + Hash("a.b.c.d") + ".D to AREA UTILS"},
       "a.b.c.d",
       "ABC~" + Hash("a.b.c.d") + ".D",
       "a.b.c.d",
       "added"},
      {"blanks in the name",
       alias,
       {"File " + freedos, "Desc A file"},
       {freedos},
       freedos_alias,
       {"Adding Record : " + freedos_alias},
       {"- Long Name: " + freedos + " listed as " + freedos_alias,
        "+ Adding " + freedos_alias + " to AREA UTILS"},
       freedos,
       freedos_alias,
       freedos,
       "added"},
      {"no extension",
       alias,
       {"File README-FIRST-PLEASE", "Desc A file"},
       {"README-FIRST-PLEASE"},
       "REA~" + Hash("README-FIRST-PLEASE"),
       {"Adding Record : REA~" + Hash("README-FIRST-PLEASE")},
       {"- Long Name: README-FIRST-PLEASE listed as REA~" + Hash("README-FIRST-PLEASE"),
        "+ Adding REA~" + Hash("README-FIRST-PLEASE") + " to AREA UTILS"},
       "README-FIRST-PLEASE",
       "REA~" + Hash("README-FIRST-PLEASE"),
       "README-FIRST-PLEASE",
       "added"},
      {"no legal character",
       alias,
       {"File +++ +++.+++", "Desc A file"},
       {"+++ +++.+++"},
       "_~" + Hash("+++ +++.+++"),
       {"Adding Record : _~" + Hash("+++ +++.+++")},
       {"- Long Name: +++ +++.+++ listed as _~" + Hash("+++ +++.+++"),
        "+ Adding _~" + Hash("+++ +++.+++") + " to AREA UTILS"},
       "+++ +++.+++",
       "_~" + Hash("+++ +++.+++"),
       "+++ +++.+++",
       "added"},
      {"a long name with a slash: the File value cut, which names no file here",
       alias,
       {"File ../outside-the-inbound.zip", "Desc A file"},
       {},
       std::nullopt,
       {"-> File Not Found: ../outside-t"},
       {"- File Not in InBound Directory: ../outside-t", "* File Not Found: ../outside-t"},
       "../outside-the-inbound.zip",
       nullptr,
       nullptr,
       "file-not-found"},
      {"an Lfile of .. is not taken",
       alias,
       {"File DOTS.ZIP", "Desc A file", "Lfile .."},
       {"DOTS.ZIP"},
       "DOTS    .ZIP",
       {"Adding Record : DOTS    .ZIP"},
       {"+ Adding DOTS    .ZIP to AREA UTILS"},
       "DOTS.ZIP",
       "DOTS.ZIP",
       "DOTS.ZIP",
       "added"},
      {"an Lfile with a control byte is not taken",
       alias,
       {"File CTRL.ZIP", "Desc A file", "Lfile ctrl\x1B[2J.zip"},
       {"CTRL.ZIP", "ctrl\x1B[2J.zip"},
       "CTRL    .ZIP",
       {"Adding Record : CTRL    .ZIP"},
       {"+ Adding CTRL    .ZIP to AREA UTILS"},
       "CTRL.ZIP",
       "CTRL.ZIP",
       "CTRL.ZIP",
       "added"},
      {"LONGNAMES NO: the File value cut",
       "LONGNAMES NO\r\n",
       {"File " + linux_name, "Desc A file", "Lfile " + linux_name},
       {linux_name},
       std::nullopt,
       {"-> File Not Found: linux-6.1.12"},
       {"- File Not in InBound Directory: linux-6.1.12", "* File Not Found: linux-6.1.12"},
       linux_name,
       nullptr,
       nullptr,
       "file-not-found"},
      {"a missing long-named file is named whole",
       alias,
       {"File " + linux_name, "Desc A file"},
       {},
       std::nullopt,
       {"-> File Not Found: " + linux_name},
       {"- File Not in InBound Directory: " + linux_name, "* File Not Found: " + linux_name},
       linux_name,
       nullptr,
       nullptr,
       "file-not-found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongNameRun r(c.settings);
    // A bait for the row with "../": the path leads from the inbound folder to this very file, so
    // a run that followed the name would find it and add a record where none is expected.
    r.fs.AddFile("/bbs/outside-the-inbound.zip", kFile, kDate);
    r.Ticket("T.TIC", c.ticket);
    // Some rows store a file under each name the ticket mentions, so that found_as shows which
    // name was really used.
    for (const std::string& name : c.inbound) r.fs.AddFile("/bbs/inbound/" + name, kFile, kDate);
    r.Run();
    EXPECT_EQ(r.exit_code, 0);
    // Turned into a list of one or none, so that the same comparison also catches a record too
    // many.
    const std::vector<std::string> records =
        c.record ? std::vector<std::string>{RecordOf(*c.record)} : std::vector<std::string>{};
    EXPECT_EQ(r.Records(), records);
    EXPECT_EQ(r.EntryScreenLines(), c.screen);
    EXPECT_EQ(r.EntryLogLines(), c.log);
    ASSERT_EQ(r.entries.size(), 1u);
    // The report keeps the whole name from the ticket even where the screen and the log show it
    // cut, as under LONGNAMES NO.
    EXPECT_EQ(r.entries[0]["file"], c.file);
    EXPECT_EQ(r.entries[0]["listed_as"], c.listed_as);
    EXPECT_EQ(r.entries[0]["found_as"], c.found_as);
    EXPECT_EQ(r.entries[0]["status"], c.status);
  }
}

// Two long names that differ after their first three characters: two records, told apart by
// the hash alone. A new version of one (REPLACE NAME) replaces its record, and a run over the
// same inbound folder again changes no byte of the list.
TEST(LongNamesTest, AliasesApartByTheirHashAndANewVersionReplacesItsRecord) {
  const std::string one = "linux-6.1.12-source.tar.gz", two = "linux-6.1.13-source.tar.gz";
  const std::string one_alias = "LIN~" + Hash(one) + ".GZ", two_alias = "LIN~" + Hash(two) + ".GZ";
  // The hash has only 16 bits, so two names can share one. If these two did, the rest of the test
  // would have nothing to tell the records apart by, hence the stop here.
  ASSERT_NE(one_alias, two_alias);
  LongNameRun r("LONGNAMES ALIAS\r\nREPLACE NAME\r\n");
  // The records are expected in the order of the tickets' names, A before B, and so are the
  // report's entries.
  r.Ticket("A.TIC", {"File " + one, "Desc A file"});
  r.Ticket("B.TIC", {"File " + two, "Desc A file"});
  r.fs.AddFile("/bbs/inbound/" + one, kFile, kDate);
  r.fs.AddFile("/bbs/inbound/" + two, kFile, kDate);
  r.Run();
  EXPECT_EQ(r.Records(), (std::vector<std::string>{RecordOf(one_alias), RecordOf(two_alias)}));
  const std::string list = r.fs.Contents("/bbs/files/utils.dir");

  // The first run has left the tickets and files in place, so this one meets both again. The
  // entries are those of the latest run alone: 2 here, not 4.
  r.Run();
  EXPECT_EQ(r.fs.Contents("/bbs/files/utils.dir"), list);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0]["status"], "already-listed");
  EXPECT_EQ(r.entries[0]["listed_as"], one_alias);

  // A new version: other bytes, the same long name.
  ASSERT_TRUE(r.fs.Remove("/bbs/inbound/B.TIC").ok());
  // Stored under the path of the old version, whose bytes it takes the place of; A.TIC, still in
  // the folder, now speaks for the new ones.
  r.fs.AddFile("/bbs/inbound/" + one, std::string(1000, 'n'), kDate);
  r.Run();
  // The new version's 1000 bytes make 7 blocks where the old 300 made 2. The record is replaced
  // where it stood, ahead of the other, which stays although its ticket is gone.
  EXPECT_EQ(r.Records(), (std::vector<std::string>{RecordOf(one_alias, 7), RecordOf(two_alias)}));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0]["status"], "added");
  EXPECT_EQ(r.entries[0]["replaced"], 1);
  EXPECT_NE(r.transcript.find("Replaced Record : " + one_alias), std::string::npos);
}

// VERIFY YES: a file the mailer renamed because its name was taken is found by its size and
// CRC; a wrong CRC, a wrong size or no VERIFY finds nothing.
TEST(LongNamesTest, RenamedCopiesWithVerify) {
  // 22 bytes long, the figure that returns in the "5 of 22 bytes" line of the incomplete file.
  const std::string whole = "the whole file's bytes";
  const std::string size = "Size " + std::to_string(whole.size()), crc = "Crc " + CrcOf(whole);
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::string> ticket;
    // Being a map, it hands the files over sorted by name, whatever order a row writes them in.
    std::map<std::string, std::string> inbound;
    std::vector<std::string> log;
    Json found_as;
    std::string status;
  };
  const std::string verify = "VERIFY YES\r\n";
  // A copy needs a name akin to the wanted one as well as the right size and CRC: OTHER.ZI0 has
  // the right bytes and is still passed over, which leaves the short FILE.ZIP to be reported as
  // incomplete. Among the candidates FILE.Z would sort first, but it is one byte too long, so
  // FILE.ZIP.1 is taken before file.zip.2. For a long name the alias is hashed from the ticket's
  // name, not from the copy's with its added ".1".
  const Case cases[] = {
      {"FILE.ZI0 of the right size and CRC",
       verify,
       {"File FILE.ZIP", size, crc},
       {{"FILE.ZI0", whole}},
       {"- Renamed Copy: FILE.ZI0 for FILE.ZIP", "+ Adding FILE    .ZIP to AREA UTILS"},
       "FILE.ZI0",
       "added"},
      {"the right size and a wrong CRC",
       verify,
       {"File FILE.ZIP", size, "Crc 12345678"},
       {{"FILE.ZI0", whole}},
       {"- File Not in InBound Directory: FILE.ZIP", "* File Not Found: FILE.ZIP"},
       nullptr,
       "file-not-found"},
      {"two candidates: the first by upper-cased name",
       verify,
       {"File file.zip", size, crc},
       {{"file.zip.2", whole}, {"FILE.ZIP.1", whole}, {"FILE.Z", whole + "x"}},
       {"- Renamed Copy: FILE.ZIP.1 for file.zip", "+ Adding file    .zip to AREA UTILS"},
       "FILE.ZIP.1",
       "added"},
      {"the named file there but cut short",
       verify,
       {"File FILE.ZIP", size, crc},
       {{"FILE.ZIP", whole.substr(0, 5)}, {"file.zi_", whole}},
       {"- Renamed Copy: file.zi_ for FILE.ZIP", "+ Adding FILE    .ZIP to AREA UTILS"},
       "file.zi_",
       "added"},
      {"the named file cut short, no copy",
       verify,
       {"File FILE.ZIP", size, crc},
       {{"FILE.ZIP", whole.substr(0, 5)}, {"OTHER.ZI0", whole}},
       {"* File Incomplete: FILE.ZIP (5 of 22 bytes)"},
       "FILE.ZIP",
       "incomplete"},
      {"only with both Size and Crc",
       verify,
       {"File FILE.ZIP", size},
       {{"FILE.ZI0", whole}},
       {"- File Not in InBound Directory: FILE.ZIP", "* File Not Found: FILE.ZIP"},
       nullptr,
       "file-not-found"},
      {"without VERIFY YES nothing is searched",
       "",
       {"File FILE.ZIP", size, crc},
       {{"FILE.ZI0", whole}},
       {"- File Not in InBound Directory: FILE.ZIP", "* File Not Found: FILE.ZIP"},
       nullptr,
       "file-not-found"},
      {"a renamed copy of a long-named file",
       verify + "LONGNAMES ALIAS\r\n",
       {"File FreeDOS 1.4 LiveCD.zip", size, crc},
       {{"FreeDOS 1.4 LiveCD.zip.1", whole}},
       {"- Renamed Copy: FreeDOS 1.4 LiveCD.zip.1 for FreeDOS 1.4 LiveCD.zip",
        "- Long Name: FreeDOS 1.4 LiveCD.zip.1 listed as FRE~" + Hash("FreeDOS 1.4 LiveCD.zip") +
            ".ZIP",
        "+ Adding FRE~" + Hash("FreeDOS 1.4 LiveCD.zip") + ".ZIP to AREA UTILS"},
       "FreeDOS 1.4 LiveCD.zip.1",
       "added"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongNameRun r(c.settings);
    r.Ticket("T.TIC", c.ticket);
    for (const auto& [name, bytes] : c.inbound) r.fs.AddFile("/bbs/inbound/" + name, bytes, kDate);
    r.Run();
    EXPECT_EQ(r.EntryLogLines(), c.log);
    ASSERT_EQ(r.entries.size(), 1u);
    // The name on disk, so a renamed copy shows here under the name the mailer gave it.
    EXPECT_EQ(r.entries[0]["found_as"], c.found_as);
    EXPECT_EQ(r.entries[0]["status"], c.status);
    if (c.status == "added") {
      // Where a short FILE.ZIP lies beside the good copy, this shows that the reported figure
      // belongs to the copy.
      EXPECT_EQ(r.entries[0]["crc"], CrcOf(whole));
    }
  }
}

// With VERIFY YES a ticket that names no file lists nothing: no Blank record.
TEST(LongNamesTest, NoBlankRecordWithVerify) {
  // Four runs: with and without VERIFY YES, each with a ticket that has no File line and with one
  // whose File line is empty.
  for (const bool verify : {false, true}) {
    for (const char* file_line : {"Note no File line", "File "}) {
      SCOPED_TRACE(std::string(file_line) + (verify ? ", VERIFY YES" : ""));
      LongNameRun r(verify ? "VERIFY YES\r\nLONGNAMES ALIAS\r\n" : "");
      r.Ticket("T.TIC", {file_line, "Desc A file"});
      r.Run();
      ASSERT_EQ(r.entries.size(), 1u);
      // Just one of the four runs adds a Blank record: no VERIFY and no File line. An empty File
      // value without VERIFY is already dropped as a file not found.
      const bool blank_record = !verify && std::string_view(file_line).starts_with("Note");
      if (!blank_record) {
        EXPECT_TRUE(r.Records().empty());
        // The two statuses keep the causes apart: under VERIFY both tickets count as having no
        // File line, the empty value included.
        EXPECT_EQ(r.entries[0]["status"], verify ? "no-file-line" : "file-not-found");
        EXPECT_EQ(r.entries[0]["listed_as"], nullptr);
        // What follows, down to the ticket left in the folder, is expected of the VERIFY runs
        // alone.
        if (!verify) continue;
        // The screen and the log still call the file Blank, while the report gives null for its
        // name.
        EXPECT_EQ(r.EntryScreenLines(), std::vector<std::string>{"-> File Not Found: Blank"});
        EXPECT_EQ(r.EntryLogLines(),
                  (std::vector<std::string>{"- File Not in InBound Directory: Blank",
                                            "* File Not Found: Blank"}));
        EXPECT_EQ(r.entries[0]["file"], nullptr);
        // The ticket stays in the inbound folder, so it is not lost with the entry that was
        // dropped.
        EXPECT_TRUE(r.fs.Exists("/bbs/inbound/T.TIC"));
        continue;
      }
      EXPECT_EQ(r.Records().size(), 1u);
      EXPECT_EQ(r.entries[0]["status"], "added");
      EXPECT_EQ(r.entries[0]["listed_as"], "Blank");
      // The record was added with no file behind it, so there is no name on disk to report.
      EXPECT_EQ(r.entries[0]["found_as"], nullptr);
    }
  }
}

}  // namespace
}  // namespace zandrel
