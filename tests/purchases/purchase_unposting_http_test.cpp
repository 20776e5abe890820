// Unposting purchase invoices and returns through the real route table:
// what answers before anything is written, the stock, order quantities,
// entry, average cost and approval taken back, all or nothing, and
// unpostings that race edits and posts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "db/schema.hpp"
#include "purchases/purchase_return_fixture.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::purchases::testing {
namespace {

// Brings invoices and returns to Posted through the fixture, sends their unpost action and
// compares the reply with the stock, order, journal and cost rows read by SQL. SetUp adds the
// payment voucher tables after the base SetUp, because paidBy writes vouchers directly. The
// helpers tell live rows from soft-deleted ones, since unposting marks rows as deleted and leaves
// them in place. Some tests alter rows between post and unpost to reach states the routes would
// not produce. The derived race fixture repeats two-thread rounds and accepts different winners,
// as long as stock, movements, entries and order quantities agree afterwards.
class PurchaseUnposting : public PurchaseReturnHttp {
 protected:
  void SetUp() override {
    PurchaseReturnHttp::SetUp();
    vouchers::ensurePaymentVoucherSchema(inst.ctx(), inst.db());
  }

  ts::Reply unpost(int64_t id) { return call("POST", action(id, "unpost")); }
  ts::Reply unpostReturn(int64_t id) { return call("POST", returnAction(id, "unpost")); }
  // "<status> <message>" of a refusal, "200 <document status>" of a success.
  static std::string outcome(const ts::Reply& r) {
    if (r.status != 200) return refusal(r);
    return "200 " + r.json()["item"].value("status", "");
  }
  // The source type is part of the key because an invoice and a return can have the same id. A
  // NULL deletion flag counts as live.
  int64_t liveMovements(int64_t id, const std::string& source = "purchaseInvoice") {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? "
        "AND \"inventoryMovementSourceId\" = ? AND \"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
        {source, id});
  }
  // The pair's on hand against its live movements, In less Out.
  Decimal movedNet(int64_t itemID) {
    // Quantities are summed in the base unit, and only 'Out' is negative: In 5 and Out 3 give 2.
    // This is the figure the on-hand row has to match, whichever requests won a race.
    return dec(
        "SELECT SUM(CASE WHEN \"inventoryMovementDirection\" = 'Out' THEN -\"inventoryMovementQtyBase\" "
        "ELSE \"inventoryMovementQtyBase\" END) FROM \"inventoryMovement\" WHERE \"inventoryMovementItemId\" = ? "
        "AND \"inventoryMovementWarehouseId\" = ? AND \"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
        {itemID, warehouse});
  }
  // Really deletes the rows rather than marking them, so the unposting finds no movements and has
  // to work from the document's lines.
  void dropMovements(int64_t id, const std::string& source = "purchaseInvoice") {
    exec(
        "DELETE FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? "
        "AND \"inventoryMovementSourceId\" = ?",
        {source, id});
  }
  // A payment voucher of the status allocating to the invoice.
  void paidBy(int64_t invoiceID, const char* voucherStatus) {
    // The voucher carries only a status and the allocation a token amount of 1, as the cases that
    // use it differ only in the voucher's status.
    const int64_t v =
        id("INSERT INTO \"paymentVoucher\" (\"paymentVoucherStatus\") VALUES (?) "
           "RETURNING \"paymentVoucherId\"",
           {voucherStatus});
    exec(
        "INSERT INTO \"paymentVoucherAllocLine\" (\"paymentVoucherId\", \"paymentVoucherAllocLinePurchaseInvoiceId\", "
        "\"paymentVoucherAllocLineAmount\") VALUES (?, ?, 1)",
        {v, invoiceID});
  }
  // Gives 1 when both approval fields are NULL and 0 otherwise. The table name also forms the
  // column names, so it must be spelled exactly as in the schema; identifiers cannot be bound as
  // parameters.
  int64_t approvalCleared(const std::string& table, int64_t id) {
    return count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table + "Id\" = ? AND \"" + table +
                     "ApprovedByUserId\" IS NULL AND \"" + table + "ApprovedAt\" IS NULL",
                 {id});
  }
  // A draft of the order's first line for qty pieces at 10.
  json onOrder(const json& order, double qty) {
    // The invoice line points to the order line; without that link the order's invoiced quantity
    // would not follow the invoice.
    return draft({{"purchaseOrderId", order["id"]},
                  {"lines", json::array({line(qty, 10, {{"purchaseOrderLineId", order["lines"][0]["id"]}})})}});
  }
  json orderOf(double qty) {
    return confirmedOrder({{"branchId", branch}, {"currencyId", currency}, {"lines", json::array({line(qty)})}});
  }
  Decimal invoiced(const json& order) {
    return dec("SELECT \"purchaseOrderLineQtyInvoiced\" FROM \"purchaseOrderLine\" WHERE \"purchaseOrderLineId\" = ?",
               {order["lines"][0]["id"].get<int64_t>()});
  }
  std::string orderStatus(const json& order) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"purchaseOrderStatus\" FROM \"purchaseOrder\" WHERE \"purchaseOrderId\" = ?",
                    {order["id"].get<int64_t>()})
        ->get_string(0);
  }
  ts::Reply posted(int64_t id) {
    auto r = post(id);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r;
  }
};

TEST_F(PurchaseUnposting, AnswersEachStateOfTheDocument) {
  // The posted invoice a blocker stands on; it must stay as posted.
  int64_t blocked = 0;
  // Posts an invoice, lets the caller attach the blocker and records the id in blocked, which
  // switches on the untouched checks in the loop below.
  auto postedWith = [&](const std::function<void(const json&)>& link) {
    const json inv = postedInvoice();
    link(inv);
    blocked = inv["id"];
    return action(blocked, "unpost");
  };
  // Starts from a draft and leaves blocked at 0, so only the answer is compared.
  auto invoiceIn = [&](const std::function<void(int64_t)>& change) {
    const int64_t i = draft()["id"];
    change(i);
    return action(i, "unpost");
  };
  auto returnIn = [&](const std::function<void(int64_t)>& change) {
    const json inv = postedInvoice();
    const int64_t r = draftReturn(inv, json::array({rline(inv, 1)}))["id"];
    change(r);
    return returnAction(r, "unpost");
  };
  // The target is a function, so a case's documents are created only when its turn comes and
  // blocked refers to that case alone. 2147483648 is one above the largest INTEGER and answers as
  // a missing invoice, while 0 and "abc" are invalid ids.
  const struct {
    const char* name;
    std::function<std::string()> target;
    std::string want;
  } cases[] = {
      {"not a number", [] { return std::string(kInvoices) + "/abc/unpost"; }, "400 invalid id"},
      {"zero", [] { return std::string(kInvoices) + "/0/unpost"; }, "400 invalid id"},
      {"beyond INTEGER", [] { return std::string(kInvoices) + "/2147483648/unpost"; }, "404 notFound"},
      {"no such invoice", [] { return std::string(kInvoices) + "/999999/unpost"; }, "404 notFound"},
      {"a draft answers as it is", [&] { return invoiceIn([](int64_t) {}); }, "200 Draft"},
      {"cancelled", [&] { return invoiceIn([&](int64_t i) { EXPECT_EQ(cancel(i).status, 200); }); },
       "400 invalidStatus"},
      {"posted in lower case",
       [&] {
         // Written by SQL to show that the status is compared with its letter case: 'posted' is
         // neither Posted nor Draft.
         return invoiceIn([&](int64_t i) {
           exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = 'posted' WHERE \"purchaseInvoiceId\" = ?",
                {i});
         });
       },
       "400 invalidStatus"},
      {"a draft return of it",
       [&] { return postedWith([&](const json& inv) { draftReturn(inv, json::array({rline(inv, 1)})); }); },
       "400 hasPurchaseReturns"},
      {"a posted payment voucher paying it",
       [&] { return postedWith([&](const json& inv) { paidBy(inv["id"], "Posted"); }); }, "400 hasPaymentAllocations"},
      {"a cancelled return of it",
       [&] {
         // A draft return already blocks the invoice, but a cancelled one does not.
         const json inv = postedInvoice();
         EXPECT_EQ(cancelReturn(draftReturn(inv, json::array({rline(inv, 1)}))["id"]).status, 200);
         return action(inv["id"], "unpost");
       },
       "200 Draft"},
      {"a draft payment voucher paying it",
       [&] {
         const json inv = postedInvoice();
         // Unlike a draft return, a draft voucher does not block; the same allocation on a posted
         // voucher does.
         paidBy(inv["id"], "Draft");
         return action(inv["id"], "unpost");
       },
       "200 Draft"},
      {"a return: not a number", [] { return std::string(kReturns) + "/abc/unpost"; }, "400 invalid id"},
      {"a return: none such", [] { return std::string(kReturns) + "/999999/unpost"; }, "404 notFound"},
      {"a draft return answers as it is", [&] { return returnIn([](int64_t) {}); }, "200 Draft"},
      {"a cancelled return", [&] { return returnIn([&](int64_t r) { EXPECT_EQ(cancelReturn(r).status, 200); }); },
       "400 invalidStatus"},
  };
  for (const auto& c : cases) {
    // Cleared for every case, or a case without a blocker would check the invoice of an earlier
    // one.
    blocked = 0;
    // Must run before blocked is read, because building the target is what sets it.
    const std::string target = c.target();
    EXPECT_EQ(outcome(call("POST", target)), c.want) << c.name;
    if (blocked) {
      EXPECT_EQ(status(blocked), "Posted") << c.name;
      EXPECT_EQ(entries(blocked), 1) << c.name;
      // The invoice has a single stock line, hence one live movement; fewer would mean that the
      // refused unposting had already begun to take things back.
      EXPECT_EQ(liveMovements(blocked), 1) << c.name;
    }
  }
}

TEST_F(PurchaseUnposting, TakesBackWhatThePostWroteAndPostsAgain) {
  const json inv = postedInvoice();
  const int64_t invID = inv["id"];
  ASSERT_EQ(onHand(item, warehouse), D("3"));
  auto r = unpost(invID);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_TRUE(r.json()["item"]["approvedByUserId"].is_null());
  EXPECT_EQ(status(invID), "Draft");
  EXPECT_EQ(approvalCleared("purchaseInvoice", invID), 1);
  EXPECT_EQ(onHand(item, warehouse), D("0"));
  // Soft-deleted, never a counter-movement or a counter-entry.
  EXPECT_EQ(liveMovements(invID), 0);
  // The row is still there, only marked, so the count with deleted movements stays 1 while the
  // live count is 0. A counter-movement would make it 2.
  EXPECT_EQ(movements(invID), 1);
  EXPECT_EQ(entries(invID), 0);
  // Counts without looking at the deletion flag, so the marked entry is found and a counter-entry
  // would show as a second row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'purchaseInvoice' "
                  "AND \"journalEntrySourceId\" = ?",
                  {invID}),
            1);

  // A draft again: edited and posted anew.
  json body = invoiceBody({{"branchId", branch},
                           {"currencyId", currency},
                           {"externalRef", inv["externalRef"]},
                           {"lines", json::array({line(4)})}});
  auto edit = send("PUT", path(kInvoices, invID), body);
  ASSERT_EQ(edit.status, 200) << edit.res.body;
  posted(invID);
  // The second post uses the edited quantity: 0 + 4. A leftover from the first post would give 7.
  EXPECT_EQ(onHand(item, warehouse), D("4"));
  EXPECT_EQ(entries(invID), 1);
  EXPECT_EQ(liveMovements(invID), 1);

  // Three of the four sold since: the movements go back and the warehouse
  // goes below zero.
  exec(
      "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = \"itemWarehouseQuantity\" - 3 "
      "WHERE \"itemWarehouseItemId\" = ?",
      {item});
  // A steady unposting runs no schema work.
  const uint64_t ddl = db::schemaDDLCount();
  ASSERT_EQ(unpost(invID).status, 200);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  // 4 posted less 3 sold leaves 1, and taking back 4 gives -3. With movements present, a shortage
  // does not stop the unposting.
  EXPECT_EQ(onHand(item, warehouse), D("-3"));
  EXPECT_EQ(liveMovements(invID), 0);
}

TEST_F(PurchaseUnposting, WithoutMovementsEachLineComesOffItsOnHandRow) {
  // Two boxes of twelve from an order, posted before the stock ledger.
  const json order = confirmedOrder({{"branchId", branch},
                                     {"currencyId", currency},
                                     {"lines", json::array({line(2, 120, {{"itemUnitId", boxUnit}})})}});
  const json inv = draft(
      {{"purchaseOrderId", order["id"]},
       {"lines",
        json::array({line(2, 120, {{"itemUnitId", boxUnit}, {"purchaseOrderLineId", order["lines"][0]["id"]}})})}});
  posted(inv["id"]);
  // Two boxes of twelve are 24 in the base unit, the unit in which the on-hand row is kept.
  ASSERT_EQ(onHand(item, warehouse), D("24"));
  ASSERT_EQ(orderStatus(order), "Closed");
  // From here the unposting has only the invoice lines to go by. It must convert boxes to pieces
  // again, or 22 would stay on hand instead of 0.
  dropMovements(inv["id"]);
  auto r = unpost(inv["id"]);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(onHand(item, warehouse), D("0"));
  EXPECT_EQ(invoiced(order), D("0"));
  EXPECT_EQ(orderStatus(order), "Confirmed");

  // The third line's goods are gone: nothing changes, the first two lines
  // included.
  const struct {
    // Both changes hit only the third line's item. Without movements the on-hand row must cover
    // the line, so 2 against 3 is refused, and so is a missing row.
    const char* name;
    const char* change;
  } cases[] = {
      {"holds less than the line",
       "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 2 WHERE \"itemWarehouseItemId\" = ?"},
      {"no on-hand row", "DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?"},
  };
  for (const auto& c : cases) {
    // Fresh items for each case start with no stock, so exactly 3 is expected for the second one.
    // The shared item carries stock over between cases and is compared with its earlier quantity
    // instead.
    const int64_t second = newItem(std::string("Beans ") + c.name, true, false, false);
    const int64_t third = newItem(std::string("Lentils ") + c.name, true, false, false);
    const json three =
        draft({{"lines", json::array({line(3), line(3, 10, {{"itemId", second}}), line(3, 10, {{"itemId", third}})})}});
    const int64_t id3 = three["id"];
    // Post, drop the movements, then change the stock: the post needs its own rows first, and the
    // unposting must find them gone.
    posted(id3);
    dropMovements(id3);
    exec(c.change, {third});
    const Decimal first = onHand(item, warehouse);
    EXPECT_EQ(refusal(unpost(id3)), "400 insufficientStock") << c.name;
    // The short line comes last, so unchanged stock for the first two shows that the refusal
    // leaves no partial deduction behind.
    EXPECT_EQ(onHand(item, warehouse), first) << c.name;
    EXPECT_EQ(onHand(second, warehouse), D("3")) << c.name;
    EXPECT_EQ(status(id3), "Posted") << c.name;
    EXPECT_EQ(entries(id3), 1) << c.name;
  }
}

TEST_F(PurchaseUnposting, OrderQuantitiesFollowTheInvoiceLines) {
  // The invoiced quantity falls by the invoice's own and stops at 0: 3 - 3 = 0, 1 - 2 becomes 0, 4
  // - 2 = 2. The order reopens only if it is no longer fully invoiced, so 2 of 2 stays Closed
  // while 0 of 2 is Confirmed.
  const struct {
    const char* name;
    double ordered, invoicedQty;
    const char* invoicedSince;  // set on the order line after the post, "" to leave it
    const char* want;           // invoiced and the order's status after the unposting
  } cases[] = {
      {"the whole order: open again", 3, 3, "", "0 Confirmed"},
      {"invoiced 1 less 2 ends at 0", 2, 2, "1", "0 Confirmed"},
      {"still fully invoiced: stays closed", 2, 2, "4", "2 Closed"},
      {"part of the order: stays confirmed", 5, 2, "", "0 Confirmed"},
  };
  for (const auto& c : cases) {
    const json order = orderOf(c.ordered);
    const json inv = onOrder(order, c.invoicedQty);
    posted(inv["id"]);
    // An empty string has a zero first character, which means the order line is left as the post
    // wrote it.
    if (*c.invoicedSince) {
      exec("UPDATE \"purchaseOrderLine\" SET \"purchaseOrderLineQtyInvoiced\" = ? WHERE \"purchaseOrderLineId\" = ?",
           {D(c.invoicedSince), order["lines"][0]["id"].get<int64_t>()});
    }
    EXPECT_EQ(unpost(inv["id"]).status, 200) << c.name;
    EXPECT_EQ(fmt::format("{} {}", invoiced(order).to_string(), orderStatus(order)), c.want) << c.name;
  }
  // A line without an order line, on an invoice without an order: no order changes.
  const json order = orderOf(3);
  // Closes an order of the same item first, so that an unposting which matched orders by item
  // rather than by line link would be noticed.
  posted(onOrder(order, 3)["id"]);
  const json loose = postedInvoice();
  ASSERT_EQ(unpost(loose["id"]).status, 200);
  EXPECT_EQ(invoiced(order), D("3"));
  EXPECT_EQ(orderStatus(order), "Closed");
}

TEST_F(PurchaseUnposting, EachPostCountsOnceInTheAverage) {
  posted(draft({{"lines", json::array({line(10, 3)})}})["id"]);
  const json second = postedInvoice({{"lines", json::array({line(10, 5)})}});
  const int64_t id2 = second["id"];
  // 10 at 3 and 10 at 5 are worth 80 over 20 pieces, an average of 4.
  ASSERT_EQ(costs(item), std::make_pair(D("4"), D("5")));
  ASSERT_EQ(unpost(id2).status, 200);
  // Its goods leave the average; the last cost stays.
  EXPECT_EQ(costs(item), std::make_pair(D("3"), D("5")));
  posted(id2);
  // Back to 80 over 20. Had the first post of this invoice stayed in the average, the result would
  // lie above 4.
  EXPECT_EQ(costs(item), std::make_pair(D("4"), D("5")));

  // A return takes 5 at 5 out of the average; its unposting puts them back.
  const json ret = postedReturn(second, json::array({rline(second, 5)}));
  // 80 less 25 is 55 over 15 pieces, rounded to 3.666667.
  EXPECT_EQ(costs(item).first, D("3.666667"));
  ASSERT_EQ(unpostReturn(ret["id"]).status, 200);
  // 55 plus 25 is 80 over 20 pieces again; the rounding of the step before must not show.
  EXPECT_EQ(costs(item).first, D("4"));
  EXPECT_EQ(onHand(item, warehouse), D("20"));
}

TEST_F(PurchaseUnposting, AReturnsUnpostingPutsItsGoodsBack) {
  const json order = orderOf(3);
  const json inv = onOrder(order, 3);
  posted(inv["id"]);
  // Read again after the post, so the return is built from the invoice as posted and not from the
  // draft's reply.
  const json loaded = get(path(kInvoices, inv["id"])).json()["item"];
  // With this flag the return's post also lowers the order's invoiced quantity, 3 - 2 = 1, besides
  // taking 2 of the 3 pieces from stock.
  const json ret = postedReturn(loaded, json::array({rline(loaded, 2)}), {{"reopenPurchaseOrderQty", true}});
  const int64_t retID = ret["id"];
  ASSERT_EQ(onHand(item, warehouse), D("1"));
  ASSERT_EQ(invoiced(order), D("1"));
  auto r = unpostReturn(retID);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_EQ(returnStatus(retID), "Draft");
  EXPECT_EQ(approvalCleared("purchaseReturn", retID), 1);
  EXPECT_EQ(onHand(item, warehouse), D("3"));
  EXPECT_EQ(liveMovements(retID, "purchaseReturn"), 0);
  EXPECT_EQ(entries(retID, "purchaseReturn"), 0);
  // The order line and status stay as the return's post left them.
  EXPECT_EQ(invoiced(order), D("1"));
  EXPECT_EQ(orderStatus(order), "Confirmed");

  // Posted again, then without movements or an on-hand row: the row is
  // made with what comes back.
  ASSERT_EQ(postReturn(retID).status, 200);
  // With neither movements nor an on-hand row, the unposting has to rebuild the stock from the
  // return's lines alone.
  dropMovements(retID, "purchaseReturn");
  exec("DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?", {item});
  ASSERT_EQ(unpostReturn(retID).status, 200);
  auto row = inst.db()->query_row(inst.ctx(),
                                  "SELECT COUNT(*), SUM(\"itemWarehouseQuantity\"), MAX(\"itemWarehousePlace\") "
                                  "FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?",
                                  {item});
  EXPECT_EQ(row->get_int64(0), 1);
  // Only the 2 returned pieces, not 3, because the piece that had stayed on hand went with the
  // deleted row.
  EXPECT_EQ(row->get_decimal(1), D("2"));
  // The fallback "?" tells NULL from an empty text: the new row must have an empty place, not a
  // NULL one.
  EXPECT_EQ(row->opt_string(2).value_or("?"), "");
}

TEST_F(PurchaseUnposting, AFailingJournalStepLeavesEverythingAsItWas) {
  const json order = orderOf(3);
  const json inv = onOrder(order, 3);
  const int64_t invID = inv["id"];
  posted(invID);
  const json loaded = get(path(kInvoices, invID)).json()["item"];
  const int64_t retID = postedReturn(loaded, json::array({rline(loaded, 1)}))["id"];
  // The soft delete of any entry fails.
  exec("CREATE EXCEPTION \"testEntryKept\" 'entry kept'");
  exec(
      "CREATE TRIGGER \"testKeepEntries\" FOR \"journalEntry\" BEFORE UPDATE AS BEGIN "
      "IF (NEW.\"journalEntryIsDeleted\" IS TRUE) THEN EXCEPTION \"testEntryKept\"; END");
  // Puts both documents, stock, live movements, entries, costs and the order into one text, so a
  // single comparison covers them and a failure shows which part moved.
  auto state = [&] {
    const auto [avg, last] = costs(item);
    return fmt::format("{} {} on hand {} moved {}/{} entries {}/{} cost {} {} order {} {}", status(invID),
                       returnStatus(retID), onHand(item, warehouse).to_string(), liveMovements(invID),
                       liveMovements(retID, "purchaseReturn"), entries(invID), entries(retID, "purchaseReturn"),
                       avg.to_string(), last.to_string(), invoiced(order).to_string(), orderStatus(order));
  };
  const std::string before = state();
  // The trigger stops the transaction at the journal entry, so whatever was written before that
  // step has to be rolled back with it.
  EXPECT_EQ(unpostReturn(retID).status, 500);
  EXPECT_EQ(state(), before);
  // The invoice's return in "Draft" would block it: the return's status
  // moved aside for this.
  exec("UPDATE \"purchaseReturn\" SET \"purchaseReturnStatus\" = 'Cancelled' WHERE \"purchaseReturnId\" = ?", {retID});
  // Taken afresh, because the return's status is part of the text and has just been changed.
  const std::string withoutReturn = state();
  EXPECT_EQ(unpost(invID).status, 500);
  EXPECT_EQ(state(), withoutReturn);
}

// Another transaction holds the invoice's row: the unposting waits for it
// and answers by what the holder did, never "notFound" for a live invoice.
TEST_F(PurchaseUnposting, ALockedInvoiceWaitsForItsHolder) {
  // After a rollback the unposting goes on as usual. If the holder committed Draft, the answer is
  // a conflict and not the plain "200 Draft" of an invoice that was a draft from the start. If the
  // row is never released in time, the unposting gives up with recordLocked.
  const struct {
    const char* name;
    const char* holderStatus;  // what the holder writes on the row
    bool commit;
    bool pastTheWait;
    std::string want;
  } cases[] = {
      {"the holder rolls back", "Posted", false, false, "200 Draft"},
      {"the holder unposted it meanwhile", "Draft", true, false, "409 concurrentModification"},
      {"the holder keeps it past the wait", "Posted", false, true, "409 recordLocked"},
  };
  for (const auto& c : cases) {
    const int64_t invID = postedInvoice()["id"];
    // The uncommitted update is what locks the row, and it does so even where it writes the status
    // already there.
    db::Tx holder = inst.db()->begin(inst.ctx());
    holder.exec(inst.ctx(),
                "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = ? WHERE \"purchaseInvoiceId\" = ?",
                {std::string(c.holderStatus), invID});
    // Declared outside the block so that it outlives the thread that writes it.
    ts::Reply reply;
    {
      // Joined at the end of the block. In the case past the wait the holder still has the row at
      // that point, so the unposting must end by itself.
      std::jthread unposting([&] { reply = unpost(invID); });
      if (!c.pastTheWait) {
        // Long enough for the unposting to reach the row's lock.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        c.commit ? holder.commit() : holder.rollback();
      }
    }
    // Still active only in the case past the wait; the row is released here, before the checks and
    // the next case.
    if (holder.active()) holder.rollback();
    EXPECT_EQ(outcome(reply), c.want) << c.name;
    // The holder writes nothing but the status, so the entry goes only when the unposting itself
    // succeeded.
    EXPECT_EQ(entries(invID), c.want == "200 Draft" ? 0 : 1) << c.name;
  }
}

class PurchaseUnpostingRaces : public PurchaseUnposting {
 protected:
  // Which request wins differs from run to run, so the race is repeated to meet several
  // interleavings.
  static constexpr int kRounds = 20;
};

TEST_F(PurchaseUnpostingRaces, AnUnpostingRacingAnEditAndRepostKeepsOrderQuantities) {
  const json order = orderOf(10);
  const json inv = onOrder(order, 3);
  const int64_t invID = inv["id"];
  posted(invID);
  // What an unposting may answer when the other thread got to the invoice first.
  const std::set<std::string> lost = {"409 concurrentModification", "409 recordLocked"};
  for (int round = 0; round < kRounds; ++round) {
    // Alternates between 4 and 2, starting from an invoice of 3, so an order quantity left over
    // from an earlier round differs from the current lines.
    const double qty = round % 2 ? 2 : 4;
    atOnce([&] { return unpost(invID); },
           [&] {
             auto u = unpost(invID);
             expectOkOr(u, lost, "unposting before the edit");
             json body = invoiceBody(
                 {{"branchId", branch},
                  {"currencyId", currency},
                  {"externalRef", inv["externalRef"]},
                  {"purchaseOrderId", order["id"]},
                  {"lines", json::array({line(qty, 10, {{"purchaseOrderLineId", order["lines"][0]["id"]}})})}});
             auto e = send("PUT", path(kInvoices, invID), body);
             // If this thread's own unposting lost and the invoice is still posted, the edit is
             // refused as locked; that is a fair outcome and the round goes on.
             expectOkOr(e, {"400 documentLocked", "409 recordLocked"}, "edit");
             return post(invID);
           });
    // Reads the quantity the invoice holds now, since the edit may or may not have gone through.
    const Decimal lines =
        dec("SELECT SUM(\"purchaseInvoiceLineQty\") FROM \"purchaseInvoiceLine\" "
            "WHERE \"purchaseInvoiceId\" = ? AND \"purchaseInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
            {invID});
    // Both end states are accepted, but each must agree with itself: posted means the order counts
    // the current lines once and there is one entry, draft means 0 and none.
    if (status(invID) == "Posted") {
      EXPECT_EQ(invoiced(order), lines) << round;
      EXPECT_EQ(entries(invID), 1) << round;
    } else {
      EXPECT_EQ(invoiced(order), D("0")) << round;
      EXPECT_EQ(entries(invID), 0) << round;
      // Puts the invoice back to Posted, so the next round again has something to unpost.
      posted(invID);
      EXPECT_EQ(invoiced(order), lines) << round;
    }
    EXPECT_EQ(onHand(item, warehouse), movedNet(item)) << round;
  }
}

TEST_F(PurchaseUnpostingRaces, AnUnpostingRacingAPostOnTheSameItemAddsUp) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t out = postedInvoice({{"lines", json::array({line(3, 10)})}})["id"];
    const int64_t in = draft({{"lines", json::array({line(5, 12)})}})["id"];
    // Two documents that share only the item and its on-hand row. In the first round 3 are on
    // hand: if both succeed 5 remain, if only the unposting does 0, and if only the post does 8.
    const auto [a, b] = atOnce([&] { return unpost(out); }, [&] { return post(in); });
    expectOkOr(a, {"409 recordLocked"}, "unposting");
    expectOkOr(b, {"409 recordLocked"}, "post");
    // No fixed figure can be expected, as either side may be refused. A lost update would leave
    // the on-hand row apart from the sum of its movements.
    EXPECT_EQ(onHand(item, warehouse), movedNet(item)) << round;
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing
