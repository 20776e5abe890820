// The long-name rule and identifier helpers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/names.hpp"

using namespace qorvan::db;

namespace {
// 58 bytes.
const std::string kLong = "purchaseInvoiceLineWithholdingTaxAccountReferenceNumberXyz";
}  // namespace

// The suffix of a shortened name is this hash in hex, so a different result here would change the
// short form of long names.
TEST(Names, Fnv1aMatchesTheReferenceValues) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
}

// Names of up to 31 bytes pass unchanged. From 32 on, the result is the first 22 bytes, an
// underscore and eight hex digits: 22 + 1 + 8 = 31.
TEST(Names, ShortNameKeepsShortNamesAndHashesLongOnes) {
  ASSERT_EQ(kLong.size(), 58u);
  const std::string n31(31, 'a'), n32(32, 'a');
  EXPECT_EQ(shortName(""), "");
  EXPECT_EQ(shortName(n31), n31);
  EXPECT_EQ(shortName(n32), std::string(22, 'a') + "_" + fmt::format("{:08x}", fnv1a32(n32)));
  std::string s = shortName(kLong);
  EXPECT_EQ(s.size(), 31u);
  EXPECT_EQ(s, kLong.substr(0, 22) + "_" + fmt::format("{:08x}", fnv1a32(kLong)));
  // The extra character lies beyond the 22 bytes kept, so only the hash tells the two names apart.
  EXPECT_NE(shortName(kLong + "2"), s);
}

// A quoted name inside a literal, a q'{...}' literal or a comment stays as it is, and an
// unterminated literal runs to the end of the text. The minus, the slash and the q in seq must not
// be taken for the start of one.
TEST(Names, RewriteTouchesOnlyLongQuotedIdentifiers) {
  const std::string q = "\"" + kLong + "\"";
  const std::string sq = "\"" + shortName(kLong) + "\"";
  const std::string n31 = "\"" + std::string(31, 'b') + "\"";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SELECT " + q + " FROM \"t\"", "SELECT " + sq + " FROM \"t\""},
      {"SELECT " + n31 + " FROM t", "SELECT " + n31 + " FROM t"},
      {"SELECT '" + q + "' FROM t", "SELECT '" + q + "' FROM t"},
      {"SELECT 'it''s " + q + "', " + q + " FROM t", "SELECT 'it''s " + q + "', " + sq + " FROM t"},
      {"SELECT q'{" + q + "}' FROM t", "SELECT q'{" + q + "}' FROM t"},
      {"SELECT 1 -- " + q + "\nFROM " + q, "SELECT 1 -- " + q + "\nFROM " + sq},
      {"SELECT /* " + q + " */ " + q, "SELECT /* " + q + " */ " + sq},
      {"SELECT a-b, c/d, seq FROM " + q, "SELECT a-b, c/d, seq FROM " + sq},
      {"unterminated '" + q, "unterminated '" + q},
  };
  for (const auto& c : cases) {
    NameMapping m;
    EXPECT_EQ(rewrite_long_names(c.in, &m), c.out) << c.in;
    // Pairs hold the short name first and the full one second. The loop body does not run where
    // nothing was rewritten.
    for (auto& [s, f] : m) {
      EXPECT_EQ(f, kLong);
      EXPECT_EQ(s, shortName(kLong));
    }
  }
}

// A doubled quote counts as one character in the hashed name, and quotes within the kept prefix
// are doubled again on output.
TEST(Names, QuotesInsideALongNameAreHashedUnescaped) {
  std::string full = "say\"hi\"" + std::string(40, 'x');
  NameMapping m;
  std::string out = rewrite_long_names("SELECT \"say\"\"hi\"\"" + std::string(40, 'x') + "\" FROM t", &m);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].second, full);
  EXPECT_EQ(out, "SELECT " + quote_ident(shortName(full)) + " FROM t");
}

TEST(Names, QuoteIdentAndIdentityRestart) {
  EXPECT_EQ(quote_ident("plain"), "\"plain\"");
  EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
  // The statement carries one less than the number passed: 100 gives 99.
  EXPECT_EQ(restart_identity_sql("doc", "id", 100), "ALTER TABLE \"doc\" ALTER COLUMN \"id\" RESTART WITH 99");
}
