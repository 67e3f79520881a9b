/*
 * Checks how one configuration line becomes a ConfigLine, and the key table this rests on.
 * ReadConfigLine picks the key by the line's beginning and fills kind and text and, depending on
 * the key, value, spelling, drive, address and password. TakesValue and GivesLink then judge the
 * result, and KeyOf leads from a kind back to its table entry, from which ChoicesText words the
 * permitted values. The tests share no state.
 */
#include "config/config_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zandrel {
namespace {

using Kind = ConfigLine::Kind;

// Works in place. The last case holds the ASCII neighbours of a, z, A and Z, which a range off by
// one would change. Blanks at the end must stay, since area resolution needs one behind the area
// name.
TEST(NormaliseLineTest, RemovesLeadingBlanksAndUpperCasesAToZOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"   in c:\\fido\\inbound", "IN C:\\FIDO\\INBOUND"},
      {"\tin x", "\tIN X"},      // a tab is no blank
      {"log x   ", "LOG X   "},  // blanks at the end stay
      {"     ", ""},
      {"", ""},
      {"\x84rger \x81"
       "ber",
       "\x84RGER \x81"
       "BER"},  // code page 437 letters stay
      {"a-z{}`@[", "A-Z{}`@["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string line = c.in;
    NormaliseLine(line);
    EXPECT_EQ(line, c.out);
  }
}

// IN, AREA, VERIFY and PASSWORD need a blank behind them to count as keys; LOG and DEFAULT do not,
// so LOGFILE gives the value FILE. A DRIVE line without letter or folder keeps its kind but gives
// no value and no drive.
TEST(ReadConfigLineTest, ReadsEachLineByItsKey) {
  struct Case {
    const char* raw;
    Kind kind;
    const char* text;
    // Upper-cased. IN adds a closing backslash unless there is one, so an empty IN gives just the
    // backslash.
    const char* value = "";
    // The value in the case of the raw line, needed where names are looked up or created on a
    // case-sensitive file system.
    const char* spelling = "";
    char drive = 0;
  };
  const Case cases[] = {
      {"  in c:\\Fido\\In  c:\\other ;x", Kind::kIn, "IN C:\\FIDO\\IN  C:\\OTHER ",
       "C:\\FIDO\\IN\\", "c:\\Fido\\In\\"},
      {"IN c:\\in\\", Kind::kIn, "IN C:\\IN\\", "C:\\IN\\", "c:\\in\\"},
      {"IN ", Kind::kIn, "IN ", "\\", "\\"},
      {"IN", Kind::kOther, "IN"},
      {"IN\tx", Kind::kOther, "IN\tX"},
      {"INBOUND x", Kind::kOther, "INBOUND X"},
      {"default  areaname.dir ; folders", Kind::kDefault, "DEFAULT  AREANAME.DIR ", "AREANAME.DIR",
       "areaname.dir"},
      {"DEFAULTX DEFAULT Y", Kind::kDefault, "DEFAULTX DEFAULT Y", "DEFAULTX", "DEFAULTX"},
      {"LOGFILE run.log", Kind::kLog, "LOGFILE RUN.LOG", "FILE", "FILE"},
      {"log Run.Log", Kind::kLog, "LOG RUN.LOG", "RUN.LOG", "Run.Log"},
      {"Drive c: /Srv/Bbs", Kind::kDrive, "DRIVE C: /SRV/BBS", "/SRV/BBS", "/Srv/Bbs", 'C'},
      {"DRIVE /srv", Kind::kDrive, "DRIVE /SRV"},
      {"DRIVE C:", Kind::kDrive, "DRIVE C:"},
      {"DRIVE\tC: /srv", Kind::kOther, "DRIVE\tC: /SRV"},
      {"replace name", Kind::kReplace, "REPLACE NAME", "NAME", "name"},
      {"VERIFY  yes  ;c", Kind::kVerify, "VERIFY  YES  ", "YES", "yes"},
      {"VERIFYYES", Kind::kOther, "VERIFYYES"},
      // The word of a PASSWORD line stays out of the text.
      {"password  2:250/1@FidoNet  Sesame ;x", Kind::kPassword, "PASSWORD  2:250/1@FIDONET",
       "2:250/1@FIDONET", "2:250/1@FidoNet"},
      {"PASSWORD 2:250/1\tSesame", Kind::kPassword, "PASSWORD "},
      {"PASSWORD Sesame", Kind::kPassword, "PASSWORD "},
      {"PASSWORD\t2:250/1 Sesame", Kind::kOther, "PASSWORD\t2:250/1 SESAME"},
      {" LongNames  alias ; x", Kind::kLongNames, "LONGNAMES  ALIAS ", "ALIAS", "alias"},
      {"LONGNAME ALIAS", Kind::kOther, "LONGNAME ALIAS"},
      {"Area x.dir UTILS ;c", Kind::kArea, "AREA X.DIR UTILS "},
      {"AREA;x", Kind::kOther, "AREA"},
      {"  ; IN x", Kind::kComment, ""},
      {"", Kind::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const ConfigLine line = ReadConfigLine(c.raw);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.value, c.value);
    EXPECT_EQ(line.spelling, c.spelling);
    EXPECT_EQ(line.drive, c.drive);
  }
}

// A choice must match as a whole, so YESS fails, and an empty value is refused. Keys without
// choices take even an empty one.
TEST(ConfigKeysTest, ChoiceKeysTakeTheirChoicesOnlyAndOthersAnyValue) {
  struct Case {
    Kind kind;
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {Kind::kReplace, "NAME", true},
      {Kind::kReplace, "NO", true},
      {Kind::kReplace, "YES", false},
      {Kind::kReplace, "", false},
      {Kind::kReplace, "TICKET", true},
      {Kind::kVerify, "YES", true},
      {Kind::kVerify, "NO", true},
      {Kind::kVerify, "NAME", false},
      {Kind::kVerify, "YESS", false},
      {Kind::kVerify, "", false},
      {Kind::kLongNames, "ALIAS", true},
      {Kind::kLongNames, "NO", true},
      {Kind::kLongNames, "YES", false},
      {Kind::kLongNames, "", false},
      {Kind::kIn, "", true},
      {Kind::kLog, "ANYTHING", true},
      {Kind::kOther, "X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " for " + std::to_string(static_cast<int>(c.kind)));
    EXPECT_EQ(TakesValue(c.kind, c.value), c.taken);
  }
}

// KeyOf gives null for kinds outside the table, so its result may be dereferenced directly only
// for kinds known to have a key.
TEST(ConfigKeysTest, ChoicesAsASentenceNamesThem) {
  EXPECT_EQ(ChoicesText(*KeyOf(Kind::kReplace)), "NAME, NO or TICKET");
  EXPECT_EQ(ChoicesText(*KeyOf(Kind::kVerify)), "YES or NO");
}

// A link needs an address and a word, each closed by a blank or the line's end.
TEST(ReadConfigLineTest, APasswordLineGivesItsAddressAndWord) {
  // A semicolon ends the word early, so Se;same gives Se. A tab does not close a word: right
  // behind the address it costs the address, right behind the password it costs the password.
  struct Case {
    const char* raw;
    std::optional<FidoAddress> address;
    const char* word;  // the password that matches, "" for none
  };
  // Zone, net, node and point; an address written without a point equals the one with .0.
  const FidoAddress hub{2, 250, 1, 0};
  const Case cases[] = {
      {"PASSWORD 2:250/1 Sesame", hub, "SESAME"},
      {"  password   2:250/1.0   sesame   more ;x", hub, "Sesame"},
      {"PASSWORD 2:250/1 Se;same", hub, "Se"},
      {"PASSWORD 2:250/1", hub, ""},
      {"PASSWORD 2:250/1   ", hub, ""},
      {"PASSWORD 2:250/1 Sesame\tmore", hub, ""},
      {"PASSWORD 2:250/1\tSesame", std::nullopt, ""},
      {"PASSWORD 2:250 Sesame", std::nullopt, ""},
      {"PASSWORD Sesame", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const ConfigLine line = ReadConfigLine(c.raw);
    EXPECT_EQ(line.address, c.address);
    EXPECT_EQ(line.password.empty(), *c.word == '\0');
    EXPECT_TRUE(*c.word == '\0' || line.password.Matches(c.word));
    EXPECT_EQ(GivesLink(line), c.address && *c.word != '\0');
    // The text is upper-cased, so the search is too; a password left in it would show up here.
    EXPECT_EQ(line.text.find("ESAME"), std::string::npos);
  }
}

// A line is read by the first key it begins with: no key's beginning may begin another's or
// hold the ";" at which a line is cut.
TEST(ConfigKeysTest, NoKeyBeginsAnother) {
  for (const ConfigKey& key : kConfigKeys) {
    SCOPED_TRACE(key.begins);
    EXPECT_EQ(key.begins.find(';'), std::string_view::npos);
    // Comparing pointers also proves that no two table entries share a kind.
    EXPECT_EQ(KeyOf(key.kind), &key);
    for (const ConfigKey& other : kConfigKeys) {
      if (&other == &key) continue;
      EXPECT_FALSE(other.begins.starts_with(key.begins)) << other.begins;
    }
  }
  EXPECT_EQ(KeyOf(Kind::kOther), nullptr);
  EXPECT_EQ(KeyOf(Kind::kComment), nullptr);
}

}  // namespace
}  // namespace zandrel
