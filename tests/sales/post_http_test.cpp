// Posting and cancelling through the routes, over invoices the store wrote:
// statuses, the stock issue, nothing half-way, and posts that race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "post_http_fixture.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_numbers.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using core::Decimal;
using nlohmann::json;
using testsupport::D;
using testsupport::Reply;

namespace {

using testsupport::SalesPostHttp;

// A first post must issue stock, book the entry and stamp the approval; a second must answer the
// same invoice and change nothing.
TEST_F(SalesPostHttp, PostIssuesStockOnceAndAnswersTheInvoice) {
  auto n = cashSale();
  // With no base quantity the post has to derive it: 2 units at rate 12 are 24 pieces, so 100 on
  // hand become 76.
  n.lines[0].qtyBase = Decimal{};
  n.lines[0].conversionRate = D(12);
  const auto ins = m->insert(n);
  auto r = post(ins.id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json item1 = r.json()["item"];
  EXPECT_EQ(item1["status"], "Posted");
  EXPECT_GT(item1.value("approvedByUserId", int64_t{0}), 0);
  EXPECT_NE(item1.value("approvedAt", ""), "");
  EXPECT_EQ(m->onHand(item, wh), D(76));
  // The movement carries the derived 24, not the 2 of the line, and names the invoice in its
  // notes.
  EXPECT_EQ(m->count("SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceId\" = ? "
                     "AND \"inventoryMovementSourceType\" = 'salesInvoice' AND \"inventoryMovementNotes\" = ? "
                     "AND \"inventoryMovementQtyBase\" = 24 AND \"inventoryMovementDirection\" = 'Out'",
                     {ins.id, "SI " + ins.documentNo}),
            1);
  // The entry uses the line's amounts as stored, so the conversion to 24 pieces leaves cost at 60
  // and revenue at 100.
  EXPECT_EQ(m->journalLines(ins.id),
            (std::vector<std::string>{"Dr cash 115 SI pay Cash", "Cr revenue 100 SI revenue", "Cr VAT 15 SI tax",
                                      "Dr COGS 60 SI COGS", "Cr inventory 60 SI inventory"}));

  // Again: the invoice as it is, nothing written twice.
  r = post(ins.id);
  // A repeated post is a success and not a refusal, so a client may retry after a lost reply.
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_EQ(m->movementCount(ins.id), 1);
  EXPECT_EQ(m->journalCount(ins.id), 1);
  EXPECT_EQ(m->onHand(item, wh), D(76));
  // Posting is final for this route: a posted invoice can no longer be cancelled.
  EXPECT_EQ(refusal(cancel(ins.id)), "400 documentLocked");
}

// The drafts are prepared first, one for each reason to refuse, and the table then posts them. The
// custody invoice is the exception: it must go through.
TEST_F(SalesPostHttp, StatusesAndRefusals) {
  const int64_t cancelled = draft(cashSale());
  ASSERT_EQ(cancel(cancelled).status, 200);
  auto custody = cashSale();
  // This flag in the line's metadata is what exempts the line from the stock issue.
  custody.lines[0].write.posMeta = R"({"maintCustody":true})";
  const int64_t custodyID = draft(custody);
  // One more than the 100 on hand, so it fails on stock alone.
  const int64_t shortID = draft(cashSale(101));
  // Line kinds are matched by exact case: "Item" is accepted, "item" is refused.
  const int64_t badKind = [&] {
    auto n = cashSale();
    n.lines[0].write.lineKind = "item";
    return draft(n);
  }();

  expectRefusals({
      {"letters", "POST", "/api/v1/sales-invoices/abc/post", "", "400 invalid id"},
      {"letters cancel", "POST", "/api/v1/sales-invoices/abc/cancel", "", "400 invalid id"},
      {"missing", "POST", "/api/v1/sales-invoices/999999/post", "", "404 notFound"},
      {"cancelled", "POST", path(cancelled, "post"), "", "400 invalidStatus"},
      {"short stock", "POST", path(shortID, "post"), "", "400 insufficientStock"},
      {"line kind", "POST", path(badKind, "post"), "", "400 invalidLineKind"},
  });
  // The refused post must leave no trace: still a draft, no entry, and the full 100 on hand.
  EXPECT_EQ(status(shortID), "Draft");
  EXPECT_EQ(m->journalCount(shortID), 0);
  EXPECT_EQ(m->onHand(item, wh), D(100));

  // Cancelling is repeatable, like posting: the second call answers 200 with the invoice as it is.
  auto again = cancel(cancelled);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["item"]["status"], "Cancelled");

  // A custody line keeps its stock; the entry is still written.
  ASSERT_EQ(post(custodyID).status, 200);
  // No movement and unchanged stock, yet one entry: the custody flag affects the stock and not the
  // booking.
  EXPECT_EQ(m->movementCount(custodyID), 0);
  EXPECT_EQ(m->onHand(item, wh), D(100));
  EXPECT_EQ(m->journalCount(custodyID), 1);
}

TEST_F(SalesPostHttp, CancelWithdrawsTheInstallments) {
  auto n = cashSale();
  // A sale wholly on account: no GL card on the tender, nothing paid, and the whole 115 in
  // creditTotal.
  n.payLines = {testsupport::payLine(115, 0, "On account", "آجل (Credit)")};
  n.payLines[0].isCredit = true;
  n.paidTotal = Decimal{};
  n.creditTotal = D(115);
  const int64_t id = draft(n);
  {
    // The plan is written through the store in its own transaction and committed, so the cancel
    // route can see it.
    db::Tx tx = inst.db()->begin(inst.ctx());
    sales::insertSalesInstallmentsTx(inst.ctx(), tx, id, 7, D(115), {2026, 1, 1, 0, 0, 0, 0}, 3, 30);
    tx.commit();
  }
  // Confirms that the three installments are open beforehand; without this the zero after the
  // cancel would prove nothing.
  ASSERT_EQ(sales::countOpenSalesInstallments(inst.ctx(), inst.db(), id), 3);
  auto r = cancel(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Cancelled");
  EXPECT_EQ(sales::countOpenSalesInstallments(inst.ctx(), inst.db(), id), 0);
  // The invoice was still a draft, so there was no stock to give back and the cancel writes no
  // movement.
  EXPECT_EQ(m->movementCount(id), 0);
}

// Fails a post at the e-invoice stage, checks that nothing of it remains, then posts the same
// draft successfully and follows it to the delivery and the submitter.
TEST_F(SalesPostHttp, NothingHalfWayAndTheDeliveryAfterwards) {
  // Without accounts of its own, this warehouse makes the post resolve its cards through the
  // fallbacks.
  const int64_t bare = m->warehouse(0, 0, 0, branch);
  const int64_t bareItem = m->item(bare, 10);
  auto n = cashSale(2, bareItem);
  // The warehouse is held by the header and by each line, so both have to be moved.
  n.warehouseID = bare;
  n.lines[0].warehouseID = bare;
  n.fulfillmentMode = "Delivery";
  n.customerTxt = "Huda";
  n.customerAddress = " 5 Palm Road ";
  n.customerPhone1 = "0500";
  n.customerPhone2 = "0511";
  // The fee is an untaxed line of 15 without an item, which raises the total from 115 to 130; the
  // tender below is raised to match, or the entry would not balance.
  sales::SalesInvoiceLineComputed fee;
  fee.write.lineKind = "DeliveryFee";
  fee.write.qty = D(1);
  fee.write.unitPrice = D(15);
  fee.txt = "fee";
  fee.lineNet = fee.lineTotal = D(15);
  n.lines.push_back(fee);
  n.netTotal = n.paidTotal = D(130);
  n.payLines[0].write.amount = D(130);
  const int64_t id = draft(n);

  // The stage hook receives the post's own transaction, so an error thrown here has to undo all
  // that the post has written.
  sales::setSalesInvoiceEInvoiceStage(app, [](const core::Context&, db::Tx&, const sales::SalesInvoiceRow&) {
    throw core::Error::coded(std::string(sales::ErrEInvoiceStageRejected));
  });
  // The submitter runs as background work, away from the test's thread, hence the lock around the
  // list.
  std::mutex mu;
  std::vector<std::pair<int64_t, db::Database*>> submitted;
  // The database pointer is recorded to check that the submitter is handed the database the
  // invoice was posted in.
  sales::setSalesInvoiceEInvoiceSubmit(app, [&](const core::Context&, const std::shared_ptr<db::Database>& on,
                                                int64_t invoiceID) {
    std::lock_guard lock(mu);
    submitted.emplace_back(invoiceID, on.get());
  });
  EXPECT_EQ(refusal(post(id)), "400 einvoiceStageRejected");
  EXPECT_EQ(status(id), "Draft");
  EXPECT_EQ(m->movementCount(id), 0);
  EXPECT_EQ(m->onHand(bareItem, bare), D(10));
  EXPECT_EQ(m->journalCount(id), 0);
  EXPECT_EQ(deliveries(id), 0);
  // Draining first makes the check meaningful: an empty list then means that no submission was
  // queued, not that one is still waiting.
  app.background.drain();
  EXPECT_TRUE(submitted.empty());

  // Staged as a provider stages it: the submitter is woken once it is posted.
  sales::setSalesInvoiceEInvoiceStage(app, [](const core::Context& ctx, db::Tx& tx, const sales::SalesInvoiceRow& inv) {
    // Written through the post's transaction, so the status becomes visible together with the
    // posting.
    tx.exec(ctx, "UPDATE \"salesInvoice\" SET \"salesInvoiceEInvoiceStatus\" = 'Submitted' WHERE \"salesInvoiceId\" = ?",
            {inv.id});
  });
  auto r = post(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  app.background.drain();
  // Read without the lock, since the drain has let the background work finish.
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].first, id);
  EXPECT_EQ(submitted[0].second, inst.db().get());
  // The delivery takes its recipient and phones from the invoice, the address with its outer
  // spaces trimmed, and the fee from the DeliveryFee line.
  auto dl = inst.db()->query_row(inst.ctx(),
                                 "SELECT \"salesDeliveryStatus\", \"salesDeliveryRecipientName\", "
                                 "\"salesDeliveryAddress\", \"salesDeliveryPhone1\", \"salesDeliveryPhone2\", "
                                 "\"salesDeliveryFee\", \"salesDeliveryId\" FROM \"salesDelivery\" "
                                 "WHERE \"salesDeliverySalesInvoiceId\" = ?",
                                 {id});
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->get_string(0), "Pending");
  EXPECT_EQ(dl->get_string(1), "Huda");
  EXPECT_EQ(dl->get_string(2), "5 Palm Road");
  EXPECT_EQ(dl->get_string(3), "0500");
  EXPECT_EQ(dl->get_string(4), "0511");
  EXPECT_EQ(dl->get_decimal(5), D(15));
  // The first history row is written with the delivery, and its note tells that posting created
  // it.
  EXPECT_EQ(m->count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\" WHERE \"salesDeliveryId\" = ? "
                     "AND \"salesDeliveryStatusHistoryNotes\" = 'invoicePost'",
                     {dl->get_int64(6)}),
            1);
  EXPECT_EQ(deliveries(id), 1);

  // An invoice its branch staged for no provider has nothing to submit.
  sales::setSalesInvoiceEInvoiceStage(app, {});
  // The submitter is still set here and only the stage is gone, so the count staying at 1 shows
  // that the invoice's e-invoice status decides.
  const int64_t plain = draft(cashSale());
  ASSERT_EQ(post(plain).status, 200);
  app.background.drain();
  EXPECT_EQ(submitted.size(), 1u);
}

// One draft is tried four times. Each refusal must leave it postable, or the last attempt with
// valid supervisor credentials could not succeed.
TEST_F(SalesPostHttp, SupervisorLiftsTheCashierCaps) {
  inst.addUser({.username = "boss", .password = "boss-word-3", .roleID = testsupport::prepareOwnersRole(inst)});
  auto n = cashSale();
  n.salesChannel = "POS";
  // Only the percentage changes, not the amounts, so the cap is the sole reason to refuse and the
  // entry still balances afterwards.
  n.lines[0].discountPercent = D(10.01);
  const int64_t id = draft(n);
  EXPECT_EQ(refusal(post(id)), "400 discountExceedsCashierMax");
  // A wrong password and a user without the right both answer with the cap's own error, so the
  // reply does not tell which of the two it was.
  EXPECT_EQ(refusal(post(id, {{"supervisorUsername", "boss"}, {"supervisorPassword", "wrong"}})),
            "400 discountExceedsCashierMax");
  EXPECT_EQ(refusal(post(id, {{"supervisorUsername", "amira"}, {"supervisorPassword", "pass-word-1"}})),
            "400 discountExceedsCashierMax");
  auto r = post(id, {{"supervisorUsername", "boss"}, {"supervisorPassword", "boss-word-3"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(status(id), "Posted");
}

// --- posts that race ---------------------------------------------------------

constexpr int kRounds = 20;

// Status 200 passes whatever the message; any other status passes only with one of the listed
// messages.
bool oneOf(int status, const std::string& message, std::initializer_list<const char*> allowed) {
  if (status == 200) return true;
  for (const char* a : allowed) {
    if (message == a) return true;
  }
  return false;
}

// Two threads post the same draft. The later one may find the invoice posted and answer 200, or
// meet the lock and be refused; either way the effects exist once.
TEST_F(SalesPostHttp, TwoPostsOfOneInvoiceWriteOnce) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t id = draft(cashSale(1));
    // Each thread writes its own element, and they are read only after both joins, so no lock is
    // needed.
    Reply replies[2];
    std::thread a([&] { replies[0] = post(id); });
    std::thread b([&] { replies[1] = post(id); });
    a.join();
    b.join();
    int ok = 0;
    for (auto& r : replies) {
      const std::string msg = r.json().value("message", "");
      EXPECT_TRUE(oneOf(r.status, msg, {"documentLocked", "recordLocked"})) << r.res.body;
      ok += r.status == 200;
    }
    // At least one and not exactly one, because a post of an already posted invoice is also a 200.
    EXPECT_GE(ok, 1);
    EXPECT_EQ(status(id), "Posted");
    EXPECT_EQ(m->movementCount(id), 1);
    EXPECT_EQ(m->journalCount(id), 1);
  }
  // Each round sells one piece, so 20 rounds leave 80 of the 100; a double issue in any round
  // would show here.
  EXPECT_EQ(m->onHand(item, wh), D(100 - kRounds));
}

// Eight different invoices compete for the same stock row. Since the stock covers them all, each
// must succeed: waiting for the row is allowed, failing because of it is not.
TEST_F(SalesPostHttp, EightSalesOfTheLastEightPieces) {
  const int64_t scarce = m->item(wh, 8);
  std::vector<int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(draft(cashSale(1, scarce)));
  // Sized beforehand, so that each thread assigns to its own element and the vector never
  // reallocates under them.
  std::vector<Reply> replies(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { replies[i] = post(ids[i]); });
  for (auto& t : threads) t.join();
  for (auto& r : replies) EXPECT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(m->onHand(scarce, wh), D(0));
  // The ninth sale finds 0 on hand and must be refused, which shows that the race did not lose a
  // deduction.
  EXPECT_EQ(refusal(post(draft(cashSale(1, scarce)))), "400 insufficientStock");
}

// Either order is valid, so the stored status decides what to expect: Posted goes with one
// movement and one entry, Cancelled with none.
TEST_F(SalesPostHttp, PostRacingCancelTakesOneEffect) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t id = draft(cashSale(1));
    Reply p, c;
    std::thread a([&] { p = post(id); });
    std::thread b([&] { c = cancel(id); });
    a.join();
    b.join();
    const std::string st = status(id);
    // A draft left over would mean that both requests gave way to each other.
    ASSERT_TRUE(st == "Posted" || st == "Cancelled") << st;
    EXPECT_EQ(m->movementCount(id), st == "Posted" ? 1 : 0);
    EXPECT_EQ(m->journalCount(id), st == "Posted" ? 1 : 0);
    // Ties the reply to the outcome: the post may answer 200 only if the invoice ended as Posted.
    EXPECT_EQ(p.status == 200, st == "Posted") << p.res.body;
  }
}

// An update of the lines (as the invoice update writes them: row lock, then
// the lines) racing the post never leaves a Posted invoice whose stock and
// entry follow other lines than the stored ones.
TEST_F(SalesPostHttp, LinesChangedDuringThePostArePostedAsStored) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t id = draft(cashSale(1));
    // Read before the race, so the update changes the existing line instead of adding a second
    // one.
    const int64_t lineID = m->load(id).lines.at(0).id;
    Reply p;
    std::thread a([&] { p = post(id); });
    std::thread b([&] {
      try {
        // The wait for the row is bounded, so a round ends even when the post holds the invoice.
        db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(10));
        // Locks and checks the invoice before any line is touched; this is what orders the update
        // against the post.
        sales::lockSalesInvoiceEditableTx(inst.ctx(), tx, id);
        // The quantity goes from 1 to 3 and the amounts stay, so the issued quantity alone tells
        // which version of the line was posted.
        auto l = testsupport::itemLine(item, 3, 100, 15, 60, vatTax, wh);
        l.write.id = lineID;
        sales::saveSalesInvoiceLines(inst.ctx(), tx, id, {l}, 7, false);
        tx.commit();
      } catch (const std::exception&) {
        // The post came first: the invoice is locked or posted.
      }
    });
    a.join();
    b.join();
    const auto stored = m->load(id);
    // Only a posted invoice has movements to compare; a round in which the post gave way has
    // nothing to check.
    if (stored.status != "Posted") continue;
    const Decimal qty = stored.lines.at(0).qtyBase;
    // The count is read as a whole number, so the stored quantity is scaled down to whole pieces
    // as well: both sides are 1 if the post came first and 3 if the update did.
    EXPECT_EQ(m->count("SELECT COALESCE(SUM(\"inventoryMovementQtyBase\"), 0) FROM \"inventoryMovement\" "
                       "WHERE \"inventoryMovementSourceType\" = 'salesInvoice' AND \"inventoryMovementSourceId\" = ?",
                       {id}),
              qty.micros() / Decimal::kScale);
  }
}

}  // namespace
