// Discarding an unposted sale through the route: the invoice with its claim
// and instalments, the order, its kitchen tasks and its visit, all or
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "active_orders_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::outcome;

namespace {

// Adds instalments and the till's claim on an invoice to the orders fixture, as a discard has to
// clear both along with the order's own rows.
class PosDiscardSale : public testsupport::ActiveOrdersHttp {
 public:
  void installments(int64_t invoiceID, int n) {
    // The insert works inside the transaction it is handed, so the rows reach the route's own
    // connection only once this commits.
    db::Tx tx = inst.db()->begin(inst.ctx());
    sales::insertSalesInstallmentsTx(inst.ctx(), tx, invoiceID, waiterID, core::Decimal::from_double(90),
                                     {2026, 1, 1, 0, 0, 0, 0}, n, 30);
    tx.commit();
  }
  int64_t openInstallments(int64_t invoiceID) {
    return sales::countOpenSalesInstallments(inst.ctx(), inst.db(), invoiceID);
  }
  // Joins the claim's user, device and time with bars, NULL becoming empty text, so an invoice
  // without a claim reads "||" and one comparison covers all three columns.
  std::string claim(int64_t invoiceID) {
    return text(
        "SELECT COALESCE(CAST(\"salesInvoicePosLockUserId\" AS VARCHAR(20)), '') || '|' || "
        "COALESCE(\"salesInvoicePosLockDeviceKey\", '') || '|' || "
        "COALESCE(CAST(\"salesInvoicePosLockAt\" AS VARCHAR(30)), '') FROM \"salesInvoice\" "
        "WHERE \"salesInvoiceId\" = ?",
        {invoiceID});
  }
};

TEST_F(PosDiscardSale, AHeldInvoiceIsCancelledWithItsClaimAndInstallments) {
  const int64_t held = invoice("Held");
  installments(held, 3);
  // Proves the instalments were there to begin with, so the 0 after the discard means something.
  ASSERT_EQ(openInstallments(held), 3);
  auto r = discard({{"salesInvoiceId", held}, {"deviceKey", "till-9"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (json{{"status", "ok"}, {"visitClosed", false}}));
  EXPECT_EQ(invoiceStatus(held), "Cancelled");
  EXPECT_EQ(claim(held), "||");
  EXPECT_EQ(openInstallments(held), 0);
  // The helper returns the number in the first column, here a user id and not a count: the
  // cancelled invoice now carries the user who discarded it.
  EXPECT_EQ(count("SELECT \"salesInvoiceUserId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {held}), waiterID);

  // Again: nothing more is written.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceUserId\" = 1 WHERE \"salesInvoiceId\" = ?", {held});
  // The user id was just overwritten with 1 as a marker. A second discard still answers 200, but
  // had it written the invoice again the id would have changed back.
  r = discard({{"salesInvoiceId", held}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(count("SELECT \"salesInvoiceUserId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {held}), 1);
}

TEST_F(PosDiscardSale, RefusalsWriteNothing) {
  const int64_t posted = invoice("Posted");
  const int64_t far = invoice("Draft", otherBranch);
  const int64_t farOrder = order({.invoice = far, .branchID = otherBranch});
  // Order and task are both Sent, words a discard would turn to Cancelled, so a partial write
  // before the refusal would be visible.
  const int64_t withPosted = order({.kitchen = "Sent", .invoice = posted});
  const int64_t postedTask = task(withPosted, "Sent");
  const int64_t merged = order({.deleted = true});
  // The last open check of a visit that is gone: the whole discard is undone.
  const int64_t lostInvoice = invoice("Draft");
  // No visit has this id. The failure comes from the visit step, and the invoice, order and task
  // are checked afterwards to show that nothing of the discard was kept.
  const int64_t lost = order({.kitchen = "Sent", .invoice = lostInvoice, .visit = 99999});
  const int64_t lostTask = task(lost, "Sent");
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  // Ids of 0 and below count as not given, so they end like a body with only a device key. An id
  // as text, or 1 << 40, which is 1099511627776 and too big for the column, is a malformed body
  // instead. Rows of another branch and merged orders look missing.
  const std::vector<Case> cases = {
      {"device key only", {{"deviceKey", "till-1"}}, "400 discardTargetRequired"},
      {"ids of 0", {{"salesInvoiceId", 0}, {"activeOrderId", -1}}, "400 discardTargetRequired"},
      {"id as text", {{"salesInvoiceId", "7"}}, "400 invalidBody"},
      {"posted invoice", {{"salesInvoiceId", posted}}, "409 documentLocked"},
      {"order with a posted invoice", {{"activeOrderId", withPosted}}, "409 documentLocked"},
      {"missing invoice", {{"salesInvoiceId", 999999}}, "404 notFound"},
      {"invoice beyond INTEGER", {{"salesInvoiceId", int64_t{1} << 40}}, "400 invalidBody"},
      {"another branch's invoice", {{"salesInvoiceId", far}}, "404 notFound"},
      {"another branch's order", {{"activeOrderId", farOrder}}, "404 notFound"},
      {"merged order", {{"activeOrderId", merged}}, "404 notFound"},
      {"visit gone", {{"activeOrderId", lost}}, "404 visitNotFound"},
  };
  // The cases run one after another on the same rows; the checks below therefore cover the sum of
  // all refusals.
  for (const auto& c : cases) EXPECT_EQ(outcome(discard(c.body)), c.want) << c.name;
  EXPECT_EQ(invoiceStatus(posted), "Posted");
  EXPECT_EQ(invoiceStatus(far), "Draft");
  EXPECT_EQ(load(withPosted).kitchenStatus, "Sent");
  EXPECT_EQ(load(withPosted).commercialStatus, "");
  EXPECT_EQ(taskStatus(postedTask), "Sent");
  EXPECT_EQ(invoiceStatus(lostInvoice), "Draft");
  EXPECT_EQ(load(lost).kitchenStatus, "Sent");
  EXPECT_EQ(taskStatus(lostTask), "Sent");
  EXPECT_EQ(load(farOrder).kitchenStatus, "Open");
}

TEST_F(PosDiscardSale, AnOrderAloneTakesItsDraftInvoiceAlong) {
  const int64_t draft = invoice("Draft");
  const int64_t id = order({.kitchen = "Sent", .invoice = draft});
  // Set beforehand so that the discard has a flag to clear.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderAwaitingPay\" = TRUE WHERE \"posActiveOrderId\" = ?", {id});
  auto r = discard({{"activeOrderId", id}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The order belongs to no visit, so there is none to close.
  EXPECT_EQ(r.json()["visitClosed"], false);
  const auto o = load(id);
  EXPECT_EQ(o.kitchenStatus, "Cancelled");
  EXPECT_EQ(o.commercialStatus, "Cancelled");
  EXPECT_FALSE(o.awaitingPay);
  EXPECT_EQ(invoiceStatus(draft), "Cancelled");

  // An invoice named beside the order is the one discarded.
  const int64_t named = invoice("Draft");
  const int64_t other = invoice("Draft");
  // The order's own invoice differs from the one named in the request; the named one is cancelled
  // and the order's stays a draft.
  const int64_t both = order({.invoice = other});
  ASSERT_EQ(discard({{"activeOrderId", both}, {"salesInvoiceId", named}}).status, 200);
  EXPECT_EQ(invoiceStatus(named), "Cancelled");
  EXPECT_EQ(invoiceStatus(other), "Draft");
}

TEST_F(PosDiscardSale, KitchenTasksAndTheVisitFollowTheOrder) {
  const int64_t v = visit();
  const int64_t servedInvoice = invoice("Held");
  // Served is a kitchen word the discard leaves alone, unlike Sent in the test above, which
  // becomes Cancelled.
  const int64_t served = order({.kitchen = "Served", .invoice = servedInvoice, .visit = v});
  const int64_t open = order({.kitchen = "Open", .visit = v});
  struct TaskCase {
    std::string before, after;
  };
  // Sent, Ready, PickedUp and an empty status are still pending and get cancelled; Rejected,
  // Served and Cancelled are final and stay as they are.
  const std::vector<TaskCase> cases = {{"Sent", "Cancelled"},     {"Ready", "Cancelled"},   {"PickedUp", "Cancelled"},
                                       {"", "Cancelled"},         {"Rejected", "Rejected"}, {"Served", "Served"},
                                       {"Cancelled", "Cancelled"}};
  std::vector<int64_t> tasks;
  // The ids are collected in the order of the cases, which lets the check below pair them by
  // index.
  for (const auto& c : cases) tasks.push_back(task(served, c.before));
  const int64_t otherTask = task(open, "Sent");

  // A served order keeps its words; its pending tasks and its invoice go,
  // and the visit stays open for the other check.
  auto r = discard({{"activeOrderId", served}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The open order on the same visit still counts as a check, so the visit cannot close yet.
  EXPECT_EQ(r.json()["visitClosed"], false);
  EXPECT_EQ(load(served).kitchenStatus, "Served");
  EXPECT_EQ(load(served).commercialStatus, "");
  EXPECT_EQ(invoiceStatus(servedInvoice), "Cancelled");
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(taskStatus(tasks[i]), cases[i].after) << cases[i].before;
  // Four tasks changed and four carry the user's id. The task that was Cancelled from the start is
  // not stamped, which shows that it was not written again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"productionTask\" WHERE \"productionTaskUserId\" = ?", {waiterID}), 4);
  EXPECT_EQ(taskStatus(otherTask), "Sent");
  EXPECT_EQ(visitStatus(v), "Open");

  // The last open check discarded closes the visit.
  r = discard({{"activeOrderId", open}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The served order still reads Served in its row, yet once discarded it no longer holds the
  // visit open.
  EXPECT_EQ(r.json()["visitClosed"], true);
  EXPECT_EQ(visitStatus(v), "Closed");
  EXPECT_EQ(taskStatus(otherTask), "Cancelled");
}

}  // namespace
