// The return and debit note number suggestions read the top of the number
// index: the same number the whole-table read of every row gave, deleted
// rows included, without walking the table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "credit_docs_fixture.hpp"
#include "support/record_reads.hpp"

namespace qorvan::testsupport {
namespace {

class CreditNumberHttp : public CreditDocHttp {
 protected:
  struct Kind {
    const char* area;
    std::string table, prefix, other;  // the other kind's prefix
  };
  const std::vector<Kind> kinds = {{"sales-returns", "salesReturn", "SR-", "SDN-"},
                                   {"sales-debit-notes", "salesDebitNote", "SDN-", "SR-"}};

  std::string suggestion(const Kind& k) {
    const auto r = get(fmt::format("/api/v1/{}/suggest-code", k.area));
    EXPECT_EQ(r.status, 200) << r.res.body;
    const auto j = r.json();
    EXPECT_EQ(j.value("code", ""), j.value("documentNo", "-")) << k.area;
    return j.value("code", "");
  }
  // The greatest number read over every row of the table.
  std::string wholeTable(const Kind& k) {
    const std::string no = fmt::format("TRIM(\"{}DocumentNo\")", k.table);
    auto row = inst.db()->query_row(
        inst.ctx(),
        fmt::format("SELECT MAX(CAST(SUBSTRING({0} FROM {1}) AS BIGINT)) FROM \"{2}\" "
                    "WHERE {0} STARTING WITH ? AND SUBSTRING({0} FROM {1}) SIMILAR TO '[0-9]{{1,18}}'",
                    no, k.prefix.size() + 1, k.table),
        {k.prefix});
    return fmt::format("{}{:03d}", k.prefix, (row && !row->is_null(0) ? row->get_int64(0) : 0) + 1);
  }
};

TEST_F(CreditNumberHttp, SuggestsWhatTheWholeTableGave) {
  // "#" stands for the kind's prefix, "@" for the other kind's.
  struct Case {
    const char* what;
    std::vector<std::pair<std::optional<std::string>, bool>> rows;  // number, deleted
    const char* want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "#001"},
      {"gaps", {{"#003", false}, {"#010", false}, {"#007", false}}, "#011"},
      {"deleted still counts", {{"#020", true}, {"#005", false}}, "#021"},
      {"other shapes never count",
       {{"@900", false},
        {"#12A", false},
        {"#", false},
        {"X#7", false},
        {"#1234567890123456789", false},
        {" #0008 ", false},
        {std::nullopt, false}},
       "#009"},
      {"past three digits", {{"#999", false}, {"#12", true}}, "#1000"},
      {"eighteen digits", {{"#999999999999999998", true}}, "#999999999999999999"},
  };
  for (const Kind& k : kinds) {
    const auto spelled = [&](std::string s) {
      for (size_t at; (at = s.find_first_of("#@")) != std::string::npos;)
        s.replace(at, 1, s[at] == '#' ? k.prefix : k.other);
      return s;
    };
    for (const auto& c : cases) {
      m->exec(fmt::format("DELETE FROM \"{}\"", k.table));
      for (const auto& [no, deleted] : c.rows) {
        m->exec(fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}IsDeleted\") VALUES (?, ?)", k.table),
                {no ? db::Value(spelled(*no)) : db::Value(), deleted});
      }
      EXPECT_EQ(wholeTable(k), spelled(c.want)) << k.area << " " << c.what;
      EXPECT_EQ(suggestion(k), spelled(c.want)) << k.area << " " << c.what;
    }
    // Another connection's document counts at once.
    m->exec(fmt::format("DELETE FROM \"{}\"", k.table));
    {
      db::Tx tx = inst.db()->begin(inst.ctx());
      tx.exec(inst.ctx(), fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\") VALUES (?)", k.table),
              {k.prefix + "04444"});
      tx.commit();
    }
    EXPECT_EQ(suggestion(k), k.prefix + "4445") << k.area;
  }
}

TEST_F(CreditNumberHttp, ReadsTheTopOfTheIndexNotTheTable) {
  for (const Kind& k : kinds) {
    // 3,000 documents, every ninth deleted, some with no number or another
    // shape.
    m->exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 3000) DO BEGIN "
                    "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}IsDeleted\") "
                    "VALUES (DECODE(MOD(:i, 13), 0, NULL, 1, 'N-' || :i, '{1}' || LPAD(:i, 4, '0')), MOD(:i, 9) = 0); "
                    "i = i + 1; END END",
                    k.table, k.prefix));
    // The first request prepares its statement.
    ASSERT_EQ(suggestion(k), k.prefix + "3001") << k.area;
    const int64_t before = recordReads(inst.db(), k.table);
    const std::string got = suggestion(k);
    const int64_t read = recordReads(inst.db(), k.table) - before;
    EXPECT_EQ(got, wholeTable(k)) << k.area;
    // The whole-table read walked all 3,000.
    EXPECT_LT(read, 20) << k.area;
  }
}

}  // namespace
}  // namespace qorvan::testsupport
