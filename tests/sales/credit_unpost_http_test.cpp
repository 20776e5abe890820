// Taking posted sales returns and debit notes back to "Draft" through their
// routes: the statuses and e-invoice stages that refuse it, the stock and
// entry it takes back, and what it keeps.
#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"
#include "credit_docs_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::D;
using testsupport::Reply;

namespace {

// These constants double as the route segment and as the key that table() compares against, so a
// document kind is named once per call. Any area other than kReturns is treated as a debit note
// there.
constexpr const char* kReturns = "sales-returns";
constexpr const char* kDebitNotes = "sales-debit-notes";

// Documents are made and moved through the routes. SQL steps in where a test needs a state set by
// hand, such as an e-invoice stage or a warehouse quantity.
class CreditDocUnpost : public testsupport::CreditDocHttp {
 protected:
  // A posted return (or debit note) of qty at 50 with tax 15 against a sold
  // invoice.
  int64_t posted(const std::string& area, double qty = 2) {
    // Uses EXPECT because a fatal assertion needs a function returning void. After a failed post
    // the id is still returned and the calling test runs on.
    const int64_t id = created(area, returnBody(soldInvoice(5), qty, 50, 15));
    auto r = action(area, id, "post");
    EXPECT_EQ(r.status, 200) << r.res.body;
    return id;
  }
  int64_t drafted(const std::string& area) { return created(area, returnBody(soldInvoice(5), 1, 50, 15)); }
  // The name serves as table name, column prefix and source type of the journal entry:
  // "salesReturn" plus "EInvoiceStatus" gives the column "salesReturnEInvoiceStatus".
  static std::string table(const std::string& area) { return area == kReturns ? "salesReturn" : "salesDebitNote"; }
  // Writes the stage straight into the row. The fixed uuid gives the test a value that must still
  // be there after an unpost.
  void setEInvoice(const std::string& area, int64_t id, const std::string& status) {
    const std::string t = table(area);
    m->exec("UPDATE \"" + t + "\" SET \"" + t + "EInvoiceStatus\" = ?, \"" + t + "EInvoiceUuid\" = 'u-9' WHERE \"" + t +
                "Id\" = ?",
            {status, id});
  }
  // IS DISTINCT FROM TRUE counts a NULL flag as live, where a plain "<> TRUE" would drop it. The
  // source type is fixed, so pass return ids only: a debit note's id could match a return with the
  // same number.
  int64_t liveMovements(int64_t returnID) {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = 'salesReturn' "
        "AND \"inventoryMovementSourceId\" = ? AND \"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
        {returnID});
  }
};

TEST_F(CreditDocUnpost, StatusesAndEInvoiceStages) {
  struct Case {
    const char* name;
    std::string area;
    std::function<int64_t()> setup;  // the document; 0 for the target alone
    std::string target;
    std::string want;  // "<status> <message>", or "200 <status after>"
  };
  // Returns a set-up to be run later, inside the loop. Area and stage are captured by copy because
  // the reference parameters are gone by then.
  const auto staged = [&](const std::string& area, const std::string& stage) {
    return [this, area, stage] {
      const int64_t id = posted(area);
      setEInvoice(area, id, stage);
      return id;
    };
  };
  // Cancels a draft that was never posted, so the refusal checks below expect no entry and no
  // movement for it.
  const auto cancelled = [&](const std::string& area) {
    return [this, area] {
      const int64_t id = drafted(area);
      EXPECT_EQ(action(area, id, "cancel").status, 200);
      return id;
    };
  };
  // " valid " blocks like a stage spelled "Valid", so the comparison ignores case and outer
  // blanks. 9999999999 does not fit 32 bits, yet must read as an id that finds nothing and not as
  // a malformed one. A draft answers 200 and stays a draft; a cancelled document is refused.
  const std::vector<Case> cases = {
      {"letters", kReturns, nullptr, "/api/v1/sales-returns/abc/unpost", "400 invalid id"},
      {"debit note letters", kDebitNotes, nullptr, "/api/v1/sales-debit-notes/1x/unpost", "400 invalid id"},
      {"missing", kReturns, nullptr, "/api/v1/sales-returns/999999/unpost", "404 notFound"},
      {"beyond any id", kDebitNotes, nullptr, "/api/v1/sales-debit-notes/9999999999/unpost", "404 notFound"},
      {"return submitted", kReturns, staged(kReturns, "Submitted"), "", "400 eInvoiceBlocksUnpost"},
      {"return valid in lower case", kReturns, staged(kReturns, " valid "), "", "400 eInvoiceBlocksUnpost"},
      {"return pending", kReturns, staged(kReturns, "Pending"), "", "200 Draft"},
      {"debit note submitted", kDebitNotes, staged(kDebitNotes, "Submitted"), "", "400 eInvoiceBlocksUnpost"},
      {"debit note rejected", kDebitNotes, staged(kDebitNotes, "Rejected"), "", "200 Draft"},
      {"draft return", kReturns, [&] { return drafted(kReturns); }, "", "200 Draft"},
      {"draft debit note", kDebitNotes, [&] { return drafted(kDebitNotes); }, "", "200 Draft"},
      {"cancelled return", kReturns, cancelled(kReturns), "", "400 invalidStatus"},
      {"cancelled debit note", kDebitNotes, cancelled(kDebitNotes), "", "400 invalidStatus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Id 0 marks a case that only has a target path; it has no document to compare before and
    // after.
    const int64_t id = c.setup ? c.setup() : 0;
    const json before = id ? item_(c.area, id) : json();
    // Read after the set-up, which may itself have moved stock by posting, so a later difference
    // can only come from the unpost.
    const double onHand = m->onHand(item, wh).to_double();
    // Paths such as "abc" cannot go through action(), which takes a numeric id, so they are sent
    // as written.
    auto r = c.target.empty() ? action(c.area, id, "unpost") : call("POST", c.target);
    if (r.status != 200) {
      EXPECT_EQ(refusal(r), c.want) << r.res.body;
      if (!id) continue;
      // A refusal must leave everything in place: a posted return keeps its one entry and one live
      // movement, while a cancelled one had neither, hence the 1 or 0 below.
      const std::string was = before.value("status", "");
      EXPECT_EQ(item_(c.area, id).value("status", ""), was);
      EXPECT_EQ(entries(table(c.area), id), was == "Posted" ? 1 : 0);
      if (c.area == kReturns) {
        EXPECT_EQ(liveMovements(id), was == "Posted" ? 1 : 0);
      }
      EXPECT_EQ(m->onHand(item, wh).to_double(), onHand);
      continue;
    }
    // The reply's own status is checked first; the document is then fetched again, so that the
    // stored state is proved as well.
    EXPECT_EQ("200 " + r.json()["item"].value("status", ""), c.want) << r.res.body;
    const json after = item_(c.area, id);
    EXPECT_EQ(after.value("status", ""), "Draft");
    EXPECT_EQ(entries(table(c.area), id), 0);
    if (c.area == kReturns) {
      // Holds for the draft case too, which never had a movement.
      EXPECT_EQ(liveMovements(id), 0);
    }
    // The stage and the lines stay as they were.
    EXPECT_EQ(after["eInvoiceStatus"], before["eInvoiceStatus"]);
    EXPECT_EQ(after["eInvoiceUuid"], before["eInvoiceUuid"]);
    EXPECT_EQ(after["lines"].size(), before["lines"].size());
    EXPECT_EQ(after["originalSalesInvoiceId"], before["originalSalesInvoiceId"]);
  }
}

// The quantities trace as follows: 100 in stock plus 3 returned is 103; the row is then set to 1;
// unposting takes 3 out and leaves -2; posting again adds 3 and gives 1. Unposting therefore must
// not stop at zero or refuse for lack of stock.
TEST_F(CreditDocUnpost, ReturnTakesItsGoodsOutEvenBelowZero) {
  const int64_t id = posted(kReturns, 3);
  ASSERT_EQ(m->onHand(item, wh), D(103));
  // The goods were sold again since: the warehouse now holds 1.
  m->exec(
      "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1 WHERE \"itemWarehouseItemId\" = ? "
      "AND \"itemWarehouseWarehouseId\" = ?",
      {item, wh});
  auto r = action(kReturns, id, "unpost");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json item1 = r.json()["item"];
  EXPECT_EQ(item1["status"], "Draft");
  EXPECT_TRUE(item1["approvedByUserId"].is_null());
  // value() falls back to "" only if the key is absent and throws on a null, so the reply must
  // carry an empty string here or no key, unlike the user id above, which is null.
  EXPECT_EQ(item1.value("approvedAt", ""), "");
  EXPECT_EQ(m->onHand(item, wh), D(-2));
  EXPECT_EQ(liveMovements(id), 0);
  // Together with the zero live movements this shows the row is kept and flagged; a reversing
  // movement would make the count 2.
  EXPECT_EQ(movements(id), 1) << "marked, no counter-movement";
  EXPECT_EQ(entries("salesReturn", id), 0);
  // Looks for the flagged entry by its document number, proving that the entry was marked as
  // deleted and not removed from the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryDocumentNo\" = ? "
                  "AND \"journalEntryIsDeleted\" = TRUE",
                  {"JE-SR-" + std::to_string(id)}),
            1);

  // Posted again: the goods come back once more, one live entry.
  r = action(kReturns, id, "post");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(m->onHand(item, wh), D(1));
  EXPECT_EQ(liveMovements(id), 1);
  EXPECT_EQ(entries("salesReturn", id), 1);
}

// The entry is asserted to exist first, otherwise the later zero would prove nothing.
TEST_F(CreditDocUnpost, DebitNoteMovesNoStock) {
  const int64_t id = posted(kDebitNotes);
  ASSERT_EQ(entries("salesDebitNote", id), 1);
  const auto onHand = m->onHand(item, wh);
  auto r = action(kDebitNotes, id, "unpost");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_EQ(entries("salesDebitNote", id), 0);
  EXPECT_EQ(m->onHand(item, wh), onHand);
  // No filter on the deleted flag, so even a movement that was written and then marked would fail
  // the test.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = "
                  "'salesDebitNote' AND \"inventoryMovementSourceId\" = ?",
                  {id}),
            0);
}

// The movement is flagged by hand without touching the stock, which stays at 100 + 2 = 102.
// Unposting must work from live movements; working from the document's lines would wrongly bring
// it to 100.
TEST_F(CreditDocUnpost, MovementsAlreadyGoneStillUnposts) {
  const int64_t id = posted(kReturns, 2);
  m->exec(
      "UPDATE \"inventoryMovement\" SET \"inventoryMovementIsDeleted\" = TRUE "
      "WHERE \"inventoryMovementSourceType\" = 'salesReturn' AND \"inventoryMovementSourceId\" = ?",
      {id});
  auto r = action(kReturns, id, "unpost");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_EQ(entries("salesReturn", id), 0);
  EXPECT_EQ(m->onHand(item, wh), D(102)) << "nothing of a deleted movement is taken back";
}

}  // namespace

namespace {

// A database that never had a movement table: the return's entry still goes
// and it is a draft again.
TEST(CreditDocUnpostTx, WithoutMovementTableTheEntryStillGoes) {
  // Has a database of its own because the test drops a table.
  testsupport::TempDb tdb("credit.fdb");
  const auto ctx = core::Context::background();
  sales::ensureSalesReturnSchema(ctx, tdb.db());
  // The table is created under a quoted name, so the catalogue holds it in mixed case and the
  // comparison must match that spelling.
  const auto movementTables = [&] {
    return tdb->query_row(ctx, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'inventoryMovement'")
        ->get_int64(0);
  };
  // Dropped only if the schema call has made it; the assertion after it makes sure the premise
  // holds either way.
  if (movementTables() > 0) tdb->exec(ctx, "DROP TABLE \"inventoryMovement\"");
  ASSERT_EQ(movementTables(), 0);
  // Inserted as already posted, with approver and time filled in, so that their clearing can be
  // seen.
  const int64_t id = testsupport::insertReturningID(
      tdb.db(),
      "INSERT INTO \"salesReturn\" (\"salesReturnStatus\", \"salesReturnApprovedByUserId\", "
      "\"salesReturnApprovedAt\") VALUES ('Posted', 7, CURRENT_TIMESTAMP) RETURNING \"salesReturnId\" AS \"id\"");
  tdb->exec(ctx,
            "INSERT INTO \"journalEntry\" (\"journalEntrySourceType\", \"journalEntrySourceId\", "
            "\"journalEntryIsDeleted\") VALUES ('salesReturn', ?, FALSE)",
            {id});
  {
    // The function works inside the caller's transaction and the caller commits. The block closes
    // that transaction before the results are read.
    db::Tx tx = tdb->begin(ctx, db::TxOptions::with_lock_timeout(5));
    sales::unpostPostedSalesReturnTx(ctx, tx, id, 7);
    tx.commit();
  }
  // All three conditions sit in the WHERE clause, so a count of 1 proves status, approver and time
  // together.
  EXPECT_EQ(tdb->query_row(ctx,
                           "SELECT COUNT(*) FROM \"salesReturn\" WHERE \"salesReturnId\" = ? AND "
                           "\"salesReturnStatus\" = 'Draft' AND \"salesReturnApprovedByUserId\" IS NULL AND "
                           "\"salesReturnApprovedAt\" IS NULL",
                           {id})
                ->get_int64(0),
            1);
  EXPECT_EQ(tdb->query_row(ctx,
                           "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceId\" = ? "
                           "AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                           {id})
                ->get_int64(0),
            0);
  // Unposted already: the transactional form refuses the draft.
  db::Tx tx = tdb->begin(ctx, db::TxOptions::with_lock_timeout(5));
  // Stays empty if nothing is thrown, which fails the comparison at the end.
  std::string code;
  try {
    // Stricter than the route, which answers 200 for a draft: called directly, the function throws
    // for any second unpost of the same return.
    sales::unpostPostedSalesReturnTx(ctx, tx, id, 7);
  } catch (const core::Error& e) {
    code = e.code();
  }
  EXPECT_EQ(code, "invalidStatus");
}

}  // namespace
