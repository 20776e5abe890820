// Card writes through the real route table and middleware on a chart that
// holds repeated live codes (written behind the card checks, as an import
// writes them): the first write of a process tries the unique code index,
// which those rows cannot take. It answers as before, and the schema steps
// every other route remembers stay remembered: the trial balance after it
// runs no more statements than before it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "db/database.hpp"
#include "support/held_background.hpp"
#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class CardWritesOnRepeatedCodes : public ts::SignedInHttp {
 protected:
  int64_t card(const std::string& code, const std::string& txt) {
    return inst.insertID(
        "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
        "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES (?, ?, 'detail', TRUE, FALSE) "
        "RETURNING \"accountCardId\"",
        {code, txt});
  }
  // The statements a call runs, the background held.
  uint64_t statementsOf(const std::function<void()>& fn) {
    const ts::HeldBackground held(app.background);
    const uint64_t from = db::statementsRun();
    fn();
    return db::statementsRun() - from;
  }
};

TEST_F(CardWritesOnRepeatedCodes, TheFirstWriteKeepsTheSchemaStepsRememberedAndRefusesAsBefore) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart and the journal
  card("R-1", "Repeat A");
  const int64_t b = card("R-1", "Repeat B");
  const int64_t c = card("X-1", "Other");
  const auto path = [](int64_t id) { return "/api/v1/account-cards/" + std::to_string(id); };
  // The first process's first write makes the name index; a later process
  // (here, its tries of the indexes forgotten) finds it made.
  ASSERT_EQ(send("PUT", path(c), {{"code", "X-1"}, {"txt", "Other"}}).status, 200);
  db::forgetIndexesTriedOn(inst.ctx(), inst.db());
  const std::string report = "/api/v1/reports/trial-balance?pageSize=50";
  json before;
  for (int i = 0; i < 2; ++i) before = get(report).json();
  const uint64_t steady = statementsOf([&] { ASSERT_EQ(get(report).status, 200); });
  const std::size_t remembered = db::ensuresRemembered();

  const auto renamed = send("PUT", path(c), {{"code", "X-1"}, {"txt", "Other renamed"}});
  ASSERT_EQ(renamed.status, 200) << renamed.res.body;
  EXPECT_GE(db::ensuresRemembered(), remembered);
  json after;
  const uint64_t afterWrite = statementsOf([&] { after = get(report).json(); });
  EXPECT_LE(afterWrite, steady) << "every remembered schema step ran again";
  before.erase("meta");
  after.erase("meta");
  EXPECT_EQ(after, before);

  // The card checks refuse as they did, the repeated code included.
  expectRefusals({
      {"a new card of the repeated code", "POST", "/api/v1/account-cards", R"({"txt":"Third","code":"r-1"})",
       "409 codeExists"},
      {"a card of the repeated code written again", "PUT", path(b), R"({"txt":"Repeat B2","code":"R-1"})",
       "409 codeExists"},
      {"the name of the renamed card", "PUT", path(b), R"({"txt":"OTHER RENAMED","code":"R-2"})", "409 nameExists"},
  });

  // Once the repeat is mended, a later process (here, its tries of the
  // indexes forgotten) makes the index, and the database refuses a repeat
  // that goes round the checks.
  ASSERT_EQ(send("PUT", path(b), {{"code", "R-2"}, {"txt", "Repeat B"}}).status, 200);
  db::forgetIndexesTriedOn(inst.ctx(), inst.db());
  ASSERT_EQ(send("PUT", path(c), {{"code", "X-1"}, {"txt", "Other renamed again"}}).status, 200);
  EXPECT_ANY_THROW(card("r-2", "Repeat C"));
}

// The checks of a card write read the cards of the code and the name asked
// for down the chart's lowered indexes, not every card.
TEST_F(CardWritesOnRepeatedCodes, AWriteChecksItsCodeAndNameWithoutReadingTheChart) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart and its report's indexes
  constexpr int kCards = 2000;
  inst.db()->exec(inst.ctx(),
                  "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 2000) DO BEGIN "
                  "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
                  "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES ('W-' || :i, 'Written ' || :i, 'detail', "
                  "TRUE, FALSE); i = i + 1; END END");
  const int64_t c = card("X-1", "Other");
  const std::string path = "/api/v1/account-cards/" + std::to_string(c);
  ASSERT_EQ(send("PUT", path, {{"code", "X-1"}, {"txt", "Other"}}).status, 200);  // the unique indexes made
  for (const auto& [code, txt] : {std::pair{"X-1", "Other renamed"}, {"X-2", "Other renamed"}}) {
    const ts::HeldBackground held(app.background);
    const int64_t before = ts::recordReads(inst.db(), "accountCard", true);
    const auto r = send("PUT", path, {{"code", code}, {"txt", txt}});
    const int64_t reads = ts::recordReads(inst.db(), "accountCard", true) - before;
    EXPECT_EQ(r.status, 200) << r.res.body;
    EXPECT_LT(reads, 100) << code << " " << txt << ": of " << kCards << " cards";
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
