// The trial balance of a range over a journal of many years, through the
// real route table and middleware: the years kept before the range come
// down their index (a new range reads the cards' rows of those years, not
// every year kept), and every range answers as the journal's lines do,
// before the first fold, after it, and after an entry of another
// transaction that the fold has not taken yet.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_writer.hpp"
#include "support/detail_cards.hpp"
#include "support/held_background.hpp"
#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class TrialBalanceYears : public ts::SignedInHttp {
 protected:
  static constexpr int kCards = 20, kFirstYear = 2015, kYears = 10;
  std::vector<int64_t> cards;
  int written = 0;

  void entry(db::Tx& tx, const core::CivilTime& date, int64_t debit, int64_t credit, int amount) {
    JournalEntryWrite e;
    e.DocumentNo = "JE-" + std::to_string(++written);
    e.Date = date;
    e.SourceType = "Manual";
    e.SourceID = written;
    const core::Decimal a = core::Decimal::from_int(amount);
    e.Lines = {{.AccountCardID = debit, .Debit = a}, {.AccountCardID = credit, .Credit = a}};
    writeJournalEntryTx(inst.ctx(), tx, e);
  }
  json reply(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    json body = r.json();
    body.erase("meta");
    return body;
  }
};

TEST_F(TrialBalanceYears, ARangeReadsTheYearsBeforeItAndAnswersAsTheLines) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart and the journal
  const core::Context& ctx = inst.ctx();
  for (int64_t id = 1001; id < 1001 + kCards; ++id) {
    ts::detailCards(ctx, inst.db(), {id});
    cards.push_back(id);
  }
  {
    db::Tx tx = inst.db()->begin(ctx);
    for (int y = kFirstYear; y < kFirstYear + kYears; ++y)
      for (int i = 0; i < kCards; ++i)
        entry(tx, {y, 1 + i % 12, 1 + i % 28, 9}, cards[i], cards[(i + 1) % kCards], 1 + i + y % 7);
    tx.commit();
  }
  const std::vector<std::string> targets = {
      "/api/v1/reports/trial-balance?pageSize=50&from=2016-03-01&to=2016-03-31",
      "/api/v1/reports/trial-balance?pageSize=50&from=2019-02-10&to=2021-07-20",
      "/api/v1/reports/trial-balance?pageSize=7&page=2&from=2017-01-01&to=2017-12-31",
      "/api/v1/reports/trial-balance?pageSize=50",
  };
  std::vector<json> lines;  // before any fold: every line summed
  for (const auto& t : targets) lines.push_back(reply(t));
  {
    // The folds the replies queued run first, not beside this one on its row.
    const ts::HeldBackground held(app.background);
    ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, inst.db(), std::chrono::seconds(10)));
  }

  for (size_t i = 0; i < targets.size(); ++i) {
    const ts::HeldBackground held(app.background);
    const int64_t before = ts::recordReads(inst.db(), "accountCardYearTally", true);
    EXPECT_EQ(reply(targets[i]), lines[i]) << targets[i];
    const int64_t reads = ts::recordReads(inst.db(), "accountCardYearTally", true) - before;
    // The first range has one year kept before it: its cards' rows, not the
    // chart's rows of every year.
    if (i == 0) {
      EXPECT_LE(reads, 2 * kCards) << "of " << kCards * kYears << " rows kept";
    }
  }

  // An entry of another transaction after the fold: the reads add it over
  // the kept rows, and answer as the fold that takes it in does.
  {
    db::Tx tx = inst.db()->begin(ctx);
    entry(tx, {2016, 3, 15, 10}, cards[3], cards[7], 500);
    tx.commit();
  }
  std::vector<json> added;
  for (const auto& t : targets) added.push_back(reply(t));
  EXPECT_NE(added[0], lines[0]);
  {
    // The folds the replies queued run first, not beside this one on its row.
    const ts::HeldBackground held(app.background);
    ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, inst.db(), std::chrono::seconds(10)));
  }
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(reply(targets[i]), added[i]) << targets[i];
}

}  // namespace
}  // namespace qorvan::ledger::testing
