// Taking a posted sales invoice back to "Draft" through the route: the
// statuses and checks that refuse it, the later documents and deliveries
// that block it, what it takes back and keeps, and unpostings that race.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/error.hpp"
#include "sales/draft_delete/draft_delete.hpp"
#include "sales/till/cash_sessions.hpp"
#include "sales/till/coupons.hpp"
#include "post_http_fixture.hpp"
#include "sales/credit_docs.hpp"
#include "vouchers/voucher_records.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::D;
using testsupport::Reply;

namespace {

// Adds to the posting fixture what unposting touches: receipt vouchers, returns, debit notes,
// deliveries and installments. The helpers write such rows directly by SQL or through the store,
// so a test can put an invoice into a state without going through the routes of those documents.
// The counting helpers look at live rows, which is how a test tells a soft-deleted row from one
// that was kept.
class SalesUnpostHttp : public testsupport::SalesPostHttp {
 protected:
  void SetUp() override {
    // The base set-up comes first, as the instance and its context are used right after it.
    SalesPostHttp::SetUp();
    auto& c = inst.ctx();
    // The tests insert into these tables by hand, so they must exist before the first one runs.
    vouchers::ensureReceiptVoucherSchema(c, inst.db());
    sales::ensureSalesReturnSchema(c, inst.db());
    sales::ensureSalesDebitNoteSchema(c, inst.db());
  }
  Reply unpost(int64_t id) { return call("POST", path(id, "unpost")); }
  // A cash sale posted through its route.
  int64_t posted(const sales::SalesInvoiceNorm& n) {
    const int64_t id = draft(n);
    auto r = post(id);
    // A failed expectation does not stop the helper; the id is returned all the same, and the
    // reply body in the message tells why the post was refused.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return id;
  }
  int64_t posted() { return posted(cashSale()); }
  // A posted cash sale, then sql run with the values and its id last.
  std::function<int64_t()> postedThen(std::string sql, std::vector<std::string> values = {}) {
    // The lambda holds copies of the statement and the values, because it runs long after this
    // call has returned, when its case comes up. Each case thus posts an invoice of its own.
    return [this, sql, values] {
      const int64_t id = posted();
      std::vector<db::Value> p(values.begin(), values.end());
      // The id is appended after the given values, so the invoice id must be the last placeholder
      // of every statement passed in.
      p.emplace_back(id);
      exec(sql, p);
      return id;
    };
  }
  void exec(const std::string& sql, db::Params p = {}) { m->exec(sql, p); }
  // Here and in the counts below, IS DISTINCT FROM TRUE takes a NULL flag as live. A plain "=
  // FALSE" would miss rows written without the flag, such as those of delivery().
  int64_t liveMovements(int64_t id) {
    return m->count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = "
        "'salesInvoice' AND \"inventoryMovementSourceId\" = ? "
        "AND \"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
        {id});
  }
  int64_t liveDeliveries(int64_t id) {
    return m->count(
        "SELECT COUNT(*) FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ? "
        "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
        {id});
  }
  int64_t liveInstallments(int64_t id) {
    return m->count(
        "SELECT COUNT(*) FROM \"salesInstallment\" WHERE \"salesInstallmentSalesInvoiceId\" = ? "
        "AND \"salesInstallmentIsDeleted\" IS DISTINCT FROM TRUE",
        {id});
  }
  // Writes and commits a plan of count rows over 115, whether or not the sale was on credit;
  // unposting has to remove the plan in either case.
  void addInstallments(int64_t id, int count = 3) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    sales::insertSalesInstallmentsTx(inst.ctx(), tx, id, 7, D(115), {2026, 1, 1, 0, 0, 0, 0}, count, 30);
    tx.commit();
  }
  // Returns the new delivery's id. Calls made one after the other give rising ids, which is what
  // makes the last one the newest.
  int64_t delivery(int64_t invoiceID, const std::string& status) {
    return inst.insertID(
        "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryStatus\") "
        "VALUES (?, ?) RETURNING \"salesDeliveryId\"",
        {invoiceID, status});
  }
  bool deliveryLive(int64_t deliveryID) {
    return m->count(
               "SELECT COUNT(*) FROM \"salesDelivery\" WHERE \"salesDeliveryId\" = ? "
               "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
               {deliveryID}) == 1;
  }
  // What a refused unposting must leave as the post wrote it.
  void expectStillPosted(int64_t id, const std::string& name) {
    EXPECT_EQ(status(id), "Posted") << name;
    EXPECT_EQ(liveMovements(id), 1) << name;
    EXPECT_EQ(m->journalCount(id), 1) << name;
  }
};

// Covers what the path and the invoice itself decide. A Draft or Held invoice is answered with 200
// and keeps its status, so Held does not turn into Draft. Of the e-invoice stages, Valid and
// Submitted block and Pending does not. Gift cards block as a tender, as a marker in the line
// notes and as a line code.
TEST_F(SalesUnpostHttp, StatusesAndChecksOfTheInvoice) {
  const std::string kPayType =
      "UPDATE \"salesInvoicePayLine\" SET \"salesInvoicePayLinePaymentMethodType\" = ? WHERE \"salesInvoiceId\" = ?";
  struct Case {
    const char* name;
    std::function<int64_t()> setup;  // the invoice; 0 for the path alone
    std::string target;              // when not the invoice's path
    std::string want;                // "<status> <message>", or "200 <status after>"
  };
  // The last path id, 9999999999, is beyond a 32-bit integer but still a number, so it is answered
  // as a missing invoice and not as an invalid id.
  const std::vector<Case> cases = {
      {"letters", nullptr, "/api/v1/sales-invoices/abc/unpost", "400 invalid id"},
      {"zero", nullptr, "/api/v1/sales-invoices/0/unpost", "400 invalid id"},
      {"missing", nullptr, "/api/v1/sales-invoices/999999/unpost", "404 notFound"},
      {"beyond any id", nullptr, "/api/v1/sales-invoices/9999999999/unpost", "404 notFound"},
      {"draft", [&] { return draft(cashSale()); }, "", "200 Draft"},
      {"held",
       [&] {
         const int64_t id = draft(cashSale());
         exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Held' WHERE \"salesInvoiceId\" = ?", {id});
         return id;
       },
       "", "200 Held"},
      {"cancelled",
       [&] {
         const int64_t id = draft(cashSale());
         EXPECT_EQ(cancel(id).status, 200);
         return id;
       },
       "", "400 invalidStatus"},
      {"e-invoice valid in lower case with blanks",
       postedThen("UPDATE \"salesInvoice\" SET \"salesInvoiceEInvoiceStatus\" = ' valid ' WHERE \"salesInvoiceId\" = ?"),
       "", "400 eInvoiceBlocksUnpost"},
      {"e-invoice submitted",
       postedThen(
           "UPDATE \"salesInvoice\" SET \"salesInvoiceEInvoiceStatus\" = 'Submitted' WHERE \"salesInvoiceId\" = ?"),
       "", "400 eInvoiceBlocksUnpost"},
      {"gift card tender", postedThen(kPayType, {"بطاقة هدية (Gift Card)"}), "", "400 walletBlocksUnpost"},
      {"a line that issues a gift card",
       postedThen("UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLineNotes\" = '[GIFTCARDISSUE:GC7]' "
                  "WHERE \"salesInvoiceId\" = ?"),
       "", "400 walletBlocksUnpost"},
      {"a gift card line code",
       postedThen("UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLineCode\" = 'gc-0001' WHERE \"salesInvoiceId\" = ?"),
       "", "400 walletBlocksUnpost"},
      {"the English words Gift Card alone", postedThen(kPayType, {"Gift Card"}), "", "200 Draft"},
      {"e-invoice pending",
       postedThen("UPDATE \"salesInvoice\" SET \"salesInvoiceEInvoiceStatus\" = 'Pending', "
                  "\"salesInvoiceEInvoiceUuid\" = 'u-7' WHERE \"salesInvoiceId\" = ?"),
       "", "200 Draft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty std::function tests false, so the path cases get id 0 and skip the reads of an
    // invoice.
    const int64_t id = c.setup ? c.setup() : 0;
    const std::string before = id ? status(id) : "";
    // Status and UUID are joined to one string, so that a single comparison afterwards shows that
    // unposting left both untouched.
    const std::string stage = id ? m->load(id).eInvoiceStatus + " " + m->load(id).eInvoiceUuid : "";
    auto r = call("POST", c.target.empty() ? path(id, "unpost") : c.target);
    if (r.status == 200) {
      // The reply and the stored row are checked apart, since a reply could name a status that was
      // not saved.
      EXPECT_EQ("200 " + r.json()["item"].value("status", ""), c.want) << r.res.body;
      EXPECT_EQ("200 " + status(id), c.want);
      EXPECT_EQ(m->load(id).eInvoiceStatus + " " + m->load(id).eInvoiceUuid, stage);
    } else {
      EXPECT_EQ(refusal(r), c.want) << r.res.body;
      // A refusal must leave the status as it was, whatever it was; a sale that had been posted
      // must also keep its stock movement and journal entry.
      if (id) {
        EXPECT_EQ(status(id), before);
      }
      if (before == "Posted") expectStillPosted(id, c.name);
    }
  }
}

TEST_F(SalesUnpostHttp, LaterDocumentsBlockTheUnposting) {
  // Creates a voucher with the given status and allocates 50 of it to the invoice. The status sits
  // on the voucher and not on the allocation, so the check has to look at both tables.
  const auto receipt = [&](int64_t invoice, const char* status) {
    const int64_t v = inst.insertID(
        "INSERT INTO \"receiptVoucher\" (\"receiptVoucherStatus\") VALUES (?) "
        "RETURNING \"receiptVoucherId\"",
        {std::string(status)});
    exec(
        "INSERT INTO \"receiptVoucherAllocLine\" (\"receiptVoucherId\", \"receiptVoucherAllocLineSalesInvoiceId\", "
        "\"receiptVoucherAllocLineAmount\") VALUES (?, ?, 50)",
        {v, invoice});
  };
  // Both document tables name their columns after themselves, so the table name gives the columns
  // too: salesReturn leads to salesReturnOriginalSalesInvoiceId and salesReturnStatus.
  const auto credit = [&](const char* table, int64_t invoice, const char* status) {
    const std::string t(table);
    exec("INSERT INTO \"" + t + "\" (\"" + t + "OriginalSalesInvoiceId\", \"" + t + "Status\") VALUES (?, ?)",
         {invoice, std::string(status)});
  };
  struct Case {
    const char* name;
    std::function<void(int64_t)> link;
    std::string want;
  };
  // The documents differ in when they count: a receipt blocks once it is posted and not as a
  // draft, while a return blocks as a draft already. A cancelled return or debit note does not
  // block.
  const std::vector<Case> cases = {
      {"a posted receipt allocation", [&](int64_t id) { receipt(id, "Posted"); }, "400 hasReceiptAllocations"},
      {"a draft receipt allocation", [&](int64_t id) { receipt(id, "Draft"); }, "200"},
      {"a draft return", [&](int64_t id) { credit("salesReturn", id, "Draft"); }, "400 hasSalesReturns"},
      {"a cancelled return", [&](int64_t id) { credit("salesReturn", id, "Cancelled"); }, "200"},
      {"a debit note", [&](int64_t id) { credit("salesDebitNote", id, "Posted"); }, "400 hasSalesDebitNotes"},
      {"a cancelled debit note", [&](int64_t id) { credit("salesDebitNote", id, "Cancelled"); }, "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = posted();
    c.link(id);
    auto r = unpost(id);
    if (c.want == "200") {
      ASSERT_EQ(r.status, 200) << r.res.body;
      EXPECT_EQ(status(id), "Draft");
      // The movement must go along with the status, or the goods would stay booked out for a
      // draft.
      EXPECT_EQ(liveMovements(id), 0);
    } else {
      EXPECT_EQ(refusal(r), c.want);
      expectStillPosted(id, c.name);
    }
  }
}

// The newest delivery alone decides. Assigned and OutForDelivery refuse the unposting; with
// Pending, Cancelled or a blank status the delivery is soft-deleted with it. Older deliveries are
// neither asked nor removed, even when they are still pending.
TEST_F(SalesUnpostHttp, TheNewestDeliveryGoesUnlessUnderWay) {
  struct Case {
    const char* name;
    const char* older;
    const char* newest;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"assigned", "Cancelled", "Assigned", "400 deliveryInProgress"},
      {"out for delivery", "Cancelled", "OutForDelivery", "400 deliveryInProgress"},
      {"pending", "Cancelled", "Pending", "200"},
      {"cancelled", "Pending", "Cancelled", "200"},
      {"blank", "Cancelled", "", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = posted();
    addInstallments(id);
    const int64_t older = delivery(id, c.older);
    // Inserted second, so it has the higher id.
    const int64_t newest = delivery(id, c.newest);
    auto r = unpost(id);
    // Holds for both outcomes, so it is checked before they part.
    EXPECT_TRUE(deliveryLive(older));
    if (c.want == "200") {
      ASSERT_EQ(r.status, 200) << r.res.body;
      EXPECT_FALSE(deliveryLive(newest));
      EXPECT_EQ(status(id), "Draft");
    } else {
      EXPECT_EQ(refusal(r), c.want);
      EXPECT_TRUE(deliveryLive(newest));
      expectStillPosted(id, c.name);
      // The plan must survive a refusal whole, whether the delivery is looked at before the
      // installments are removed or their removal is undone.
      EXPECT_EQ(liveInstallments(id), 3);
    }
  }
}

// A point-of-sale cash sale with a header coupon, its till session, an
// installment plan and a rejected e-invoice stage.
TEST_F(SalesUnpostHttp, CashSaleGoesBackToDraftAndPostsAgain) {
  auto& c = inst.ctx();
  pos::ensurePosCashSessionSchema(c, inst.db());
  pos::ensurePosCouponSchema(c, inst.db());
  exec("INSERT INTO \"posCashSession\" (\"posCashSessionStatus\", \"posCashSessionIsDeleted\") VALUES ('Open', FALSE)");
  // The session inserted just above has the highest id.
  const int64_t session = m->count("SELECT MAX(\"posCashSessionId\") FROM \"posCashSession\"");
  exec("INSERT INTO \"posCoupon\" (\"posCouponCode\", \"posCouponKind\") VALUES ('WELCOME', 'Voucher')");
  auto n = cashSale(2);
  n.salesChannel = "POS";
  n.posCashSessionID = session;
  // The coupon reaches the post through this JSON; posting is what redeems it.
  n.posMeta = R"({"couponCode":"WELCOME"})";
  const int64_t id = posted(n);
  ASSERT_EQ(status(id), "Posted");
  // The stock starts at 100 and the sale takes 2. The figure goes to 98, back to 100 with the
  // unposting and to 98 again with the second post.
  ASSERT_EQ(m->onHand(item, wh), D(98));
  addInstallments(id);
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceEInvoiceStatus\" = 'Rejected', \"salesInvoiceEInvoiceUuid\" = 'u-1', "
      "\"salesInvoiceEInvoiceError\" = 'bad tax number' WHERE \"salesInvoiceId\" = ?",
      {id});
  // Gives the invoice that spent the coupon, or 0 when the coupon is unused or still active, so
  // one number proves both who redeemed it and that it is closed.
  const auto redeemedBy = [&] {
    return m->count(
        "SELECT COALESCE(MAX(\"posCouponRedeemedSalesInvoiceId\"), 0) FROM \"posCoupon\" "
        "WHERE \"posCouponCode\" = 'WELCOME' AND \"posCouponIsActive\" = FALSE");
  };
  ASSERT_EQ(redeemedBy(), id);
  // The entry number is built from the invoice id, which lets the test find the entry after it was
  // soft-deleted.
  const auto entryNo = "JE-SI-" + std::to_string(id);

  auto r = unpost(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json item1 = r.json()["item"];
  EXPECT_EQ(item1["status"], "Draft");
  EXPECT_TRUE(item1["approvedByUserId"].is_null());
  EXPECT_EQ(item1.value("approvedAt", ""), "");
  EXPECT_EQ(item1["lines"].size(), 1u);
  EXPECT_EQ(item1["payLines"].size(), 1u);
  // The session stays on the draft, so the invoice still belongs to the same till when it is
  // posted again.
  EXPECT_EQ(item1.value("posCashSessionId", int64_t{0}), session);
  EXPECT_EQ(item1["eInvoiceStatus"], "Rejected");
  EXPECT_EQ(item1["eInvoiceUuid"], "u-1");
  EXPECT_EQ(item1["eInvoiceError"], "bad tax number");
  EXPECT_EQ(m->onHand(item, wh), D(100));
  EXPECT_EQ(liveMovements(id), 0);
  // movementCount includes soft-deleted rows and liveMovements does not: 1 against 0 here, and 2
  // against 1 after the second post.
  EXPECT_EQ(m->movementCount(id), 1) << "the movement is marked, no counter-movement written";
  EXPECT_EQ(m->journalCount(id), 0);
  // The entry is marked and kept, not erased.
  EXPECT_EQ(m->count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryDocumentNo\" = ? "
                     "AND \"journalEntryIsDeleted\" = TRUE",
                     {entryNo}),
            1);
  EXPECT_EQ(liveInstallments(id), 0);
  EXPECT_EQ(redeemedBy(), id) << "the coupon stays spent by this invoice";
  // The reply shows a missing approval time as an empty string, so the columns are read directly
  // to make sure that they are NULL.
  EXPECT_EQ(m->count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                     "AND \"salesInvoiceApprovedByUserId\" IS NULL AND \"salesInvoiceApprovedAt\" IS NULL",
                     {id}),
            1);
  // Draft now: a second unposting changes nothing.
  r = unpost(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // A second return of the goods would show as 102.
  EXPECT_EQ(m->onHand(item, wh), D(100));

  // Posting again writes the stock and the entry anew, once; the coupon
  // it already holds passes.
  r = post(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(status(id), "Posted");
  EXPECT_EQ(m->onHand(item, wh), D(98));
  EXPECT_EQ(liveMovements(id), 1);
  EXPECT_EQ(m->movementCount(id), 2);
  EXPECT_EQ(m->journalCount(id), 1);
  // The first post already spent the coupon; the second must accept it because the redeeming
  // invoice is this same one.
  EXPECT_EQ(redeemedBy(), id);
}

// Another transaction holds an installment row: the unposting waits, then
// answers 409 with nothing written.
TEST_F(SalesUnpostHttp, LockedInstallmentAnswersRecordLocked) {
  const int64_t id = posted();
  addInstallments(id, 1);
  const int64_t deliveryID = delivery(id, "Pending");
  // The uncommitted update keeps the installment row locked until the rollback below, so the
  // transaction has to stay open while the route is called.
  db::Tx holder = inst.db()->begin(inst.ctx());
  holder.exec(inst.ctx(),
              "UPDATE \"salesInstallment\" SET \"salesInstallmentUserId\" = 99 "
              "WHERE \"salesInstallmentSalesInvoiceId\" = ?",
              {id});
  EXPECT_EQ(refusal(unpost(id)), "409 recordLocked");
  // Releases the row before the state is read, and drops the holder's own change.
  holder.rollback();
  expectStillPosted(id, "locked installment");
  EXPECT_EQ(m->onHand(item, wh), D(98));
  EXPECT_EQ(liveInstallments(id), 1);
  // A pending delivery would normally go with the unposting; finding it live shows that the steps
  // done before the lock conflict were undone as well.
  EXPECT_TRUE(deliveryLive(deliveryID));
}

// The removal of drafts deletes the children before it finds that the invoice is posted. Its error
// therefore comes from a half-done transaction, and a caller must roll back and not commit after
// catching it.
TEST_F(SalesUnpostHttp, DraftRemovalRefusesAPostedInvoice) {
  const int64_t id = posted();
  addInstallments(id);
  auto& c = inst.ctx();
  db::Tx tx = inst.db()->begin(c);
  std::string code;
  try {
    documents::softDeleteDraftSalesInvoiceTx(c, tx, id, 7);
  } catch (const core::Error& e) {
    code = e.code();
  }
  EXPECT_EQ(code, "documentLocked");
  // Counts through the open transaction, since a read from outside would not see its uncommitted
  // deletes. The column of the invoice id is passed in because the installment table names it
  // differently from the line tables.
  const auto liveIn = [&](const char* table, const char* invoiceCol) {
    const std::string t(table);
    return tx
        .query_row(c,
                   "SELECT COUNT(*) FROM \"" + t + "\" WHERE \"" + invoiceCol + "\" = ? AND \"" + t +
                       "IsDeleted\" IS DISTINCT FROM TRUE",
                   {id})
        ->get_int64(0);
  };
  // Until the caller rolls back, the children are gone in its transaction.
  EXPECT_EQ(liveIn("salesInvoiceLine", "salesInvoiceId"), 0);
  EXPECT_EQ(liveIn("salesInvoicePayLine", "salesInvoiceId"), 0);
  EXPECT_EQ(liveIn("salesInstallment", "salesInstallmentSalesInvoiceId"), 0);
  tx.rollback();
  // After the rollback the line, the three installments and the status are back as the post left
  // them.
  EXPECT_EQ(m->load(id).lines.size(), 1u);
  EXPECT_EQ(liveInstallments(id), 3);
  EXPECT_EQ(status(id), "Posted");
}

// --- unpostings that race ----------------------------------------------------

constexpr int kRounds = 20;

// Two requests for the same invoice run at once, round after round, as a single round could miss
// the moment where they overlap. Whatever the order, the stock and the entry may be taken back one
// time.
TEST_F(SalesUnpostHttp, TwoUnpostingsOfOneInvoiceTakeBackOnce) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t id = posted(cashSale(1));
    // Each thread writes a slot of its own, and the slots are read after both joins, so no lock is
    // needed.
    Reply replies[2];
    std::thread a([&] { replies[0] = unpost(id); });
    std::thread b([&] { replies[1] = unpost(id); });
    a.join();
    b.join();
    int ok = 0;
    for (auto& r : replies) {
      // Both may answer 200: a request that comes after the other has finished finds a Draft, and
      // that is answered with success and no change.
      if (r.status == 200) {
        ++ok;
        EXPECT_EQ(r.json()["item"]["status"], "Draft");
        continue;
      }
      const std::string got = refusal(r);
      // The loser of a true overlap is told so by one of these two codes; which one depends on
      // where the two requests met.
      EXPECT_TRUE(got == "409 concurrentModification" || got == "409 recordLocked") << r.res.body;
    }
    // At least one must succeed, or the two would have blocked each other and left the invoice
    // posted.
    EXPECT_GE(ok, 1);
    EXPECT_EQ(status(id), "Draft");
    EXPECT_EQ(liveMovements(id), 0);
    // One row in total, live or not, shows that no counter-movement was written by either request.
    EXPECT_EQ(m->movementCount(id), 1);
    EXPECT_EQ(m->journalCount(id), 0);
  }
  // Each round sells 1 and takes it back, so the stock ends where it began; a single double
  // take-back in the twenty rounds would leave 101.
  EXPECT_EQ(m->onHand(item, wh), D(100));
}

}  // namespace
