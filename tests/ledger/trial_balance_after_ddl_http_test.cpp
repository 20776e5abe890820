// The trial balance through the real route table and middleware after DDL
// elsewhere in the process (which makes every schema routine run again, as
// a card's unique index that cannot be made does on a process's first card
// write): the request runs the journal's ensure again, whose pass over the
// entries without a branch reads only those written since its last pass,
// and answers as before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_writer.hpp"
#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class TrialBalanceAfterDdl : public ts::SignedInHttp {};

TEST_F(TrialBalanceAfterDdl, ReadsOnlyTheEntriesWrittenSinceTheLastPassAndAnswersAsBefore) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart and the journal
  const core::Context& ctx = inst.ctx();
  constexpr int kEntries = 300;
  const int64_t a = inst.insertID(
      "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
      "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES ('D-1', 'Debit card', 'detail', TRUE, FALSE) "
      "RETURNING \"accountCardId\"");
  const int64_t b = inst.insertID(
      "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
      "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES ('C-1', 'Credit card', 'detail', TRUE, FALSE) "
      "RETURNING \"accountCardId\"");
  {
    db::Tx tx = inst.db()->begin(ctx);
    for (int i = 0; i < kEntries; ++i) {
      JournalEntryWrite e;
      e.DocumentNo = "JE-" + std::to_string(i);
      e.Date = {2025, 1 + i % 12, 1 + i % 28, 9};
      e.SourceType = "Manual";
      e.SourceID = i + 1;
      const core::Decimal amount = core::Decimal::from_int(1 + i % 7);
      e.Lines = {{.AccountCardID = a, .Debit = amount}, {.AccountCardID = b, .Credit = amount}};
      writeJournalEntryTx(ctx, tx, e);
    }
    tx.commit();
  }
  ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, inst.db(), std::chrono::seconds(10)));
  int ddl = 0;
  // A trial balance after DDL: its reply and the entry records it read.
  const auto afterDdl = [&](int64_t& reads) {
    inst.db()->exec_ddl(ctx, "CREATE TABLE \"unrelated" + std::to_string(++ddl) + "\" (\"n\" INTEGER)");
    const int64_t before = ts::recordReads(inst.db(), "journalEntry", true);
    auto r = get("/api/v1/reports/trial-balance?pageSize=50");
    reads = ts::recordReads(inst.db(), "journalEntry", true) - before;
    EXPECT_EQ(r.status, 200) << r.res.body;
    json body = r.json();
    body.erase("meta");
    return body;
  };
  int64_t first = 0, again = 0;
  const json seen = afterDdl(first);  // the first pass since the entries were written
  ASSERT_EQ(seen["totalCount"], 2) << seen.dump();
  const json later = afterDdl(again);
  EXPECT_EQ(later, seen);
  // The report's own reads of entries (the drafts by the status index) are
  // few; a pass over every entry reads all of them.
  EXPECT_LT(again, kEntries / 5) << "the first pass read " << first;
}

}  // namespace
}  // namespace qorvan::ledger::testing
