/*
 * Judges tickets by their From and Pw values against a map of links and checks the verdict, which
 * pairs a kind with the sender's text. Links are keyed by parsed address, so different spellings
 * of one address reach the same password. Further tests cover an empty map and the printing of a
 * password.
 */
#include "config/ticket_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace zandrel {
namespace {

using Kind = LinkVerdict::Kind;

TEST(TicketLinksTest, TakesOnlyALinksTicketsWithItsPassword) {
  TicketLinks links;
  links[*ParseFidoAddress("2:250/1")] = TicketPassword("Sesame");
  // A point is a link of its own beside its node: 2:250/1.4 must give "point", and the node's
  // "Sesame" is refused for it.
  links[*ParseFidoAddress("2:250/1.4")] = TicketPassword("point");
  links[*ParseFidoAddress("2:250/9")] = TicketPassword("other");
  using Text = std::optional<std::string_view>;
  struct Case {
    const char* what;
    Text from, pw;
    LinkVerdict verdict;
  };
  // The verdict repeats From as the ticket wrote it, domain included. An absent or empty From
  // becomes "nowhere".
  const Case cases[] = {
      {"the password in other letter case", "2:250/1", "sESAME", {Kind::kTaken, "2:250/1"}},
      {"point 0 and a domain", "2:250/1.0@fidonet", "sesame", {Kind::kTaken, "2:250/1.0@fidonet"}},
      {"a point's own password", "2:250/1.4", "POINT", {Kind::kTaken, "2:250/1.4"}},
      {"a point with its node's password",
       "2:250/1.4",
       "sesame",
       {Kind::kBadPassword, "2:250/1.4"}},
      {"a wrong password", "2:250/1", "sesam", {Kind::kBadPassword, "2:250/1"}},
      {"a longer one", "2:250/1", "sesame2", {Kind::kBadPassword, "2:250/1"}},
      {"an empty Pw", "2:250/1", "", {Kind::kBadPassword, "2:250/1"}},
      {"no Pw from a link with a password",
       "2:250/1",
       std::nullopt,
       {Kind::kBadPassword, "2:250/1"}},
      {"another link's password", "2:250/1", "other", {Kind::kBadPassword, "2:250/1"}},
      {"a From of no link", "2:250/2", "sesame", {Kind::kUnknownLink, "2:250/2"}},
      {"a From that is no address", "somebody", "sesame", {Kind::kUnknownLink, "somebody"}},
      {"no From", std::nullopt, "sesame", {Kind::kUnknownLink, "nowhere"}},
      {"a From line without a value", "", "sesame", {Kind::kUnknownLink, "nowhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JudgeTicketLink(links, c.from, c.pw), c.verdict);
  }
}

TEST(TicketLinksTest, WithoutALinkEveryTicketIsTaken) {
  // With no links, even a ticket lacking both From and Pw is taken.
  EXPECT_EQ(JudgeTicketLink({}, std::nullopt, std::nullopt).kind, Kind::kTaken);
  EXPECT_EQ(JudgeTicketLink({}, "2:250/2", "x").kind, Kind::kTaken);
}

TEST(TicketLinksTest, APasswordPrintsAsNothing) {
  std::ostringstream out;
  out << TicketPassword("Sesame");
  EXPECT_EQ(out.str(), "");
  // GoogleTest prints values in failure messages, so its printer must not reveal the password
  // either.
  EXPECT_EQ(::testing::PrintToString(TicketPassword("Sesame")).find("Sesame"), std::string::npos);
}

}  // namespace
}  // namespace zandrel
