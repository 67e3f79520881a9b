/*
 * Runs a table of texts through the address parser and compares each result with an expected
 * address or with nullopt, then formats two parsed addresses back to text.
 */
#include "config/fido_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zandrel {
namespace {

TEST(FidoAddressTest, ReadsTheFormsOfOneSystemAndNothingElse) {
  struct Case {
    const char* text;
    // An empty optional equals only another empty one, so the single comparison in the loop covers
    // both refused and accepted texts.
    std::optional<FidoAddress> address;
  };
  const FidoAddress hub{2, 250, 1, 0};
  // Leading zeros pass up to five digits: 0250 reads as 250, but 000250 has six and is refused
  // although its value fits. The last domain is refused at 33 characters.
  const Case cases[] = {
      {"2:250/1", hub},
      {"2:250/1.0", hub},
      {"2:250/1@fidonet", hub},
      {"2:250/1.0@FidoNet.org", hub},
      {"02:0250/01", hub},
      {"2:250/1.7", FidoAddress{2, 250, 1, 7}},
      {"1:0/0", FidoAddress{1, 0, 0, 0}},
      {"32767:32767/32767.32767", FidoAddress{32767, 32767, 32767, 32767}},
      // Out of range, or more digits than any number has.
      {"0:250/1", std::nullopt},
      {"32768:250/1", std::nullopt},
      {"2:250/65536", std::nullopt},
      {"2:250/1.32768", std::nullopt},
      {"2:000250/1", std::nullopt},
      // A part missing, a sign, a blank, a tab, text after it.
      {"", std::nullopt},
      {"2:250", std::nullopt},
      {"250/1", std::nullopt},
      {"2:/1", std::nullopt},
      {"2:250/", std::nullopt},
      {"2:250/1.", std::nullopt},
      {"2:250/1@", std::nullopt},
      {"2:250/-1", std::nullopt},
      {"+2:250/1", std::nullopt},
      {" 2:250/1", std::nullopt},
      {"2:250/1 ", std::nullopt},
      {"2:250/1\t", std::nullopt},
      {"2:250/1x", std::nullopt},
      {"2:250/1.0.1", std::nullopt},
      {"2:250/1@fido net", std::nullopt},
      {"2:250/1@fido/net", std::nullopt},
      {"2:250/1@a23456789012345678901234567890123", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFidoAddress(c.text), c.address);
  }
}

TEST(FidoAddressTest, TextLeavesOutPointZeroAndTheDomain) {
  EXPECT_EQ(FidoAddressText(*ParseFidoAddress("2:250/1.0@fidonet")), "2:250/1");
  // The address holds numbers, not text, so 02 and .05 come back as 2 and .5.
  EXPECT_EQ(FidoAddressText(*ParseFidoAddress("02:250/1.05")), "2:250/1.5");
}

}  // namespace
}  // namespace zandrel
