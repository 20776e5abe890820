// Moving an active order (with its visit) to another table and merging two
// orders with their draft invoices, through the real router.
#include <gtest/gtest.h>

#include "table_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Both helpers send as the waiter and return the reply unchecked, so a test can assert a success
// or a refusal. The results are then read from the tables with col(), which shows side effects
// that the reply does not carry.
class TableMovesHttp : public testsupport::TableHttp {
 public:
  // The label is sent even when empty, and an empty one falls back to the table's name or number.
  // The table id is JSON so that it can be passed on as it stands.
  testsupport::Reply transfer(int64_t from, const json& to, const std::string& label = "") {
    return as(waiter, "POST", "/pos/active-orders/transfer",
              {{"fromOrderId", from}, {"toDiningTableId", to}, {"toLabel", label}});
  }
  testsupport::Reply merge(int64_t source, int64_t target) {
    return as(waiter, "POST", "/pos/active-orders/merge", {{"sourceOrderId", source}, {"targetOrderId", target}});
  }
};

TEST_F(TableMovesHttp, AVisitsCheckMovesTheWholeVisitAndItsUnpostedWork) {
  const int64_t from = table("Terrace 1");
  // The empty name forces the label to come from the number.
  const int64_t to = table(TableSpec{.name = "", .number = "14"});
  const int64_t v = visit(from);
  const int64_t draft = invoice("Draft", from);
  // Both invoices start at the old table, so the checks below can tell the draft that follows the
  // visit from the posted one that stays.
  const int64_t posted = invoice("Posted", from);
  const int64_t named = order({.visit = v, .table = from, .invoice = draft});
  // The request will name only the other order. This one is already served, yet it has to move
  // because it shares the visit.
  const int64_t sibling = order({.visit = v, .table = from, .invoice = posted, .kitchen = "Served"});
  // The batch hangs on the sibling and the ticket on the named order, so kitchen rows of both
  // checks are covered.
  const int64_t b = batch(sibling, from);
  const int64_t t = ticket(named, from);

  auto r = transfer(named, to);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["diningTableId"], to);
  EXPECT_EQ(r.json()["item"]["tableLabel"], "14");  // no name: the number
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitDiningTableId", v), std::to_string(to));
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitTableLabel", v), "14");
  // The fixture writes no user on the visit, so this value can only come from the transfer.
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitUserId", v), std::to_string(waiterID));
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderDiningTableId", sibling), std::to_string(to));
  EXPECT_EQ(col("salesInvoice", "salesInvoiceDiningTableId", draft), std::to_string(to));
  // A posted invoice keeps the table it was posted with.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceDiningTableId", posted), std::to_string(from));
  EXPECT_EQ(col("productionBatch", "productionBatchDiningTableId", b), std::to_string(to));
  // The batch was inserted without a visit; the move fills it in.
  EXPECT_EQ(col("productionBatch", "productionBatchVisitId", b), std::to_string(v));
  EXPECT_EQ(col("productionTicket", "productionTicketDiningTableId", t), std::to_string(to));

  // The visit's own table relabels it.
  r = transfer(named, to, "  Birthday  ");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The target is the table the visit already holds, which must not count as occupied by itself.
  // The label is trimmed and reaches the sibling too, though the request named the other order.
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderTableLabel", sibling), "Birthday");
}

TEST_F(TableMovesHttp, AnOrderAloneMovesToATableNoOneElseHoldsOpen) {
  const int64_t from = table("Bar 1");
  const int64_t busy = table("Bar 2");
  const int64_t servedOnly = table("Bar 3");
  const int64_t draft = invoice("Held", from);
  const int64_t o = order({.table = from, .invoice = draft, .session = 11});
  order({.table = busy, .kitchen = "Preparing", .session = 12});  // another session's open order
  // Served and cancelled orders do not hold a table, even when they belong to another session.
  order({.table = servedOnly, .kitchen = "Served", .session = 12});
  order({.table = servedOnly, .kitchen = "Cancelled", .session = 12});

  auto r = transfer(o, busy);
  EXPECT_EQ(testsupport::statusAndMessage(r), "409 tableOccupied");
  // The refused attempt left the order where it was, so the same order can be sent on to the next
  // table.
  r = transfer(o, servedOnly, "");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["tableLabel"], "Bar 3");  // the table's name
  EXPECT_EQ(col("salesInvoice", "salesInvoiceDiningTableId", draft), std::to_string(servedOnly));
  // The fixture writes 1 as the user of an order; the transfer puts the acting waiter there.
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderUserId", o), std::to_string(waiterID));
}

TEST_F(TableMovesHttp, TransfersAreRefusedWithTheirCodes) {
  const int64_t from = table("Hall 1");
  const int64_t free = table("Hall 2");
  const int64_t off = table(TableSpec{.name = "Hall 3", .active = false});
  const int64_t north = table(TableSpec{.name = "North 1", .branch = otherBranch});
  const int64_t seated = table("Hall 4");
  visit(seated);
  const int64_t o = order({.table = from});
  const int64_t served = order({.table = from, .kitchen = "Served"});
  // This order stands at a table of the waiter's branch, but its own branch is another, and that
  // alone hides it.
  const int64_t foreign = order({.table = from, .branch = otherBranch});
  const int64_t closedVisit = visit(from, 0, "Closed");
  // The order itself is still open here, so the refusal has to come from its closed visit.
  const int64_t ofClosed = order({.visit = closedVisit, .table = from});
  // The order is of the waiter's branch and only its visit is foreign, which is why the answer is
  // visitNotFound and not the plain notFound.
  const int64_t northVisit = order({.visit = visit(from, otherBranch), .table = from});
  const int64_t held = table("Hall 5");
  order({.table = held, .session = 12});  // an order alone holds its table
  const int64_t ofVisit = order({.visit = visit(table("Hall 6")), .table = from});
  // Both ids are JSON so that a case can send a number, a null or a text.
  struct Case {
    const char* name;
    json from, to;
    const char* want;
  } cases[] = {
      {"no order", 0, free, "400 fromOrderIdRequired"},
      {"no table", o, nullptr, "400 diningTableRequired"},
      {"a table of 0", o, 0, "400 diningTableRequired"},
      {"a text id", "7", free, "400 invalidBody"},
      {"another branch's order", foreign, free, "404 notFound"},
      {"an order beyond INTEGER", int64_t{1} << 40, free, "400 invalidBody"},
      {"a served order", served, free, "409 checkClosed"},
      {"a missing table", o, 999999, "404 tableNotFound"},
      {"an inactive table", o, off, "400 tableInactive"},
      {"another branch's table", o, north, "404 tableNotFound"},
      {"a table with an open visit", o, seated, "409 tableOccupied"},
      {"a closed visit", ofClosed, free, "409 visitClosed"},
      {"another branch's visit", northVisit, free, "404 visitNotFound"},
      {"a visit onto a table an order holds", ofVisit, held, "409 tableOccupied"},
  };
  // All cases share one set of rows. This works because a refused transfer changes nothing: the
  // free table has to stay free from the first case to the last.
  for (const auto& c : cases) {
    auto r = as(waiter, "POST", "/pos/active-orders/transfer", {{"fromOrderId", c.from}, {"toDiningTableId", c.to}});
    EXPECT_EQ(testsupport::statusAndMessage(r), c.want) << c.name;
  }
  // This order was the source in six of the cases and still stands at its first table.
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderDiningTableId", o), std::to_string(from));
}

TEST_F(TableMovesHttp, MergingTwoDraftsFoldsTheSourceInvoiceIntoTheTarget) {
  const int64_t t1 = table("Merge 1");
  const int64_t t2 = table(TableSpec{.name = "Merge 2", .mergeable = db::Value()});  // NULL passes
  // The fixture numbers lines from 1 in each invoice, so the sort orders 1 and 2 of the source
  // clash with those of the target. The merge has to renumber them to 4 and 5.
  const int64_t source = invoice("Draft", t1, {10, 20});
  const int64_t target = invoice("Held", t2, {5, 5, 7});
  const int64_t s = order({.table = t1, .invoice = source, .guests = 2});
  const int64_t t = order({.table = t2, .invoice = target, .guests = 3});

  auto r = merge(s, t);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["id"], t);
  // The guests add up: 2 + 3.
  EXPECT_EQ(r.json()["item"]["guests"], 5);
  EXPECT_EQ(text("SELECT LIST(CAST(\"salesInvoiceLineSortOrder\" AS VARCHAR(5)) || ':' || "
                 "CAST(\"salesInvoiceLineNet\" AS VARCHAR(30)), ',') FROM (SELECT * FROM \"salesInvoiceLine\" "
                 "WHERE \"salesInvoiceId\" = ? ORDER BY \"salesInvoiceLineSortOrder\")",
                 {target}),
            "1:5.000000,2:5.000000,3:7.000000,4:10.000000,5:20.000000");
  // Sum of the line nets: 5 + 5 + 7 + 10 + 20 = 47.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceSubtotal", target), "47.000000");
  // The fixture gives every line a discount of 1, and five lines make 5.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceDiscountTotal", target), "5.000000");
  // The tax is a tenth of each net: 0.5 + 0.5 + 0.7 + 1 + 2 = 4.7.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceTaxTotal", target), "4.700000");
  // Subtotal plus tax, 47 + 4.7. The discount of 5 is not taken off here, just as the fixture's
  // line totals leave it out.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceNetTotal", target), "51.700000");
  EXPECT_EQ(col("salesInvoice", "salesInvoiceStatus", source), "Cancelled");
  EXPECT_EQ(col("salesInvoice", "salesInvoiceIsDeleted", source), "TRUE");
  // The cancelled invoice keeps no amount, so the moved lines are not counted twice.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceNetTotal", source), "0.000000");
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderIsDeleted", s), "TRUE");
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderKitchenStatus", s), "Cancelled");
  // The deleted source order points to the surviving invoice.
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderSalesInvoiceId", s), std::to_string(target));
}

TEST_F(TableMovesHttp, MergingAnInvoiceIntoAnOrderWithoutOneHandsItOver) {
  const int64_t inv = invoice("Draft", db::Value(), {3});
  const int64_t s = order({.invoice = inv});
  const int64_t t = order({});
  auto r = merge(s, t);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["salesInvoiceId"], inv);
  // With no second invoice there is nothing to fold, so the invoice changes its order but is
  // neither cancelled nor emptied.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceStatus", inv), "Draft");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ?", {inv}), 1);
}

TEST_F(TableMovesHttp, MergesAreRefusedWithTheirCodesAndChangeNothing) {
  // Only an explicit false forbids merging; the test above shows that NULL passes.
  const int64_t fixed = table(TableSpec{.name = "Fixed", .mergeable = false});
  const int64_t loose = table("Loose");
  const int64_t posted = invoice("Posted", loose, {4});
  const int64_t draft = invoice("Draft", loose, {6});
  const int64_t onPosted = order({.table = loose, .invoice = posted});
  const int64_t onDraft = order({.table = loose, .invoice = draft});
  const int64_t onFixed = order({.table = fixed});
  const int64_t foreign = order({.branch = otherBranch});
  struct Case {
    const char* name;
    json source, target;
    const char* want;
  } cases[] = {
      {"the same order twice", onDraft, onDraft, "400 cannotMergeSameOrder"},
      {"no source", 0, onDraft, "400 orderIdsRequired"},
      {"a posted target", onDraft, onPosted, "500 documentLocked"},
      {"a posted source", onPosted, onDraft, "500 documentLocked"},
      {"a table not mergeable", onFixed, onDraft, "409 tableNotMergeable"},
      {"into a table not mergeable", onDraft, onFixed, "409 tableNotMergeable"},
      {"another branch's order", foreign, onDraft, "404 notFound"},
  };
  // The orders are reused from case to case, so a refusal that changed a row could also spoil the
  // cases after it.
  for (const auto& c : cases) {
    auto r = as(waiter, "POST", "/pos/active-orders/merge", {{"sourceOrderId", c.source}, {"targetOrderId", c.target}});
    EXPECT_EQ(testsupport::statusAndMessage(r), c.want) << c.name;
  }
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderIsDeleted", onDraft), "FALSE");
  EXPECT_EQ(col("salesInvoice", "salesInvoiceStatus", draft), "Draft");
  // Each invoice began with one line. Counts of 2 and 0 would mean that a refused merge had moved
  // a line before it failed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ?", {posted}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ?", {draft}), 1);
}

TEST_F(TableMovesHttp, MergingAVisitsLastOpenCheckAwayClosesTheVisit) {
  const int64_t a = table("Visit A");
  const int64_t b = table("Visit B");
  const int64_t va = visit(a);
  const int64_t vb = visit(b);
  const int64_t last = order({.visit = va, .table = a});
  // A served check stays behind on the visit and must not keep it open.
  order({.visit = va, .table = a, .kitchen = "Served"});
  const int64_t intoB = order({.visit = vb, .table = b});
  const int64_t sameB = order({.visit = vb, .table = b});
  ASSERT_EQ(merge(last, intoB).status, 200);
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", va), "Closed");
  // Two checks of one visit: the visit stays open.
  ASSERT_EQ(merge(sameB, intoB).status, 200);
  // The order merged into is itself an open check of this visit, so the visit still has work.
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", vb), "Open");
}

}  // namespace
