/*
 * Covers invoice deliveries in two layers: rules on statuses, pay gates and branch settings that
 * take plain values, and the rows that saves and transactions leave in the database. The database
 * tests share a fixture that adds a delivery zone and builds invoice bodies in Delivery mode. They
 * create invoices first, then often set stored statuses with direct SQL, because the code under
 * test judges a request against what is stored. Calls that need a transaction get one of their
 * own, committed only when the call returns normally.
 */
#include <gtest/gtest.h>

#include "invoice_writes_fixture.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/invoice_delivery.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Status words are trimmed but keep their case: " Pending " may go to Assigned, "pending" may not.
// Staying on the same status passes even for Delivered, while Failed may go out again but not back
// to Pending.
TEST(SalesDeliveryRules, TransitionsAndPayGate) {
  struct Move {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Move moves[] = {{"Assigned", "Pending", true},        {"Failed", "OutForDelivery", true},
                        {"Pending", "OutForDelivery", false}, {"Failed", "Pending", false},
                        {"Delivered", "Cancelled", false},    {"Cancelled", "Pending", false},
                        {"Delivered", "Delivered", true},     {"pending", "Assigned", false},
                        {" Pending ", "Assigned", true}};
  for (const auto& m : moves) {
    // The message names the pair, since a failure in a loop otherwise shows only two booleans.
    EXPECT_EQ(sales::canTransitionSalesDelivery(m.from, m.to), m.allowed) << m.from << " -> " << m.to;
  }
  struct Gate {
    const char* payWhen;
    const char* from;
    const char* to;
    bool gated;
  };
  // A gated move needs a posted invoice. beforeDispatch guards the step into Assigned, from
  // Pending or from Failed, and an empty payWhen acts the same. onDelivery leaves that step open
  // and guards the steps to OutForDelivery and Delivered. Staying on Assigned or naming a blank
  // target is not gated.
  const Gate gates[] = {{"beforeDispatch", "Pending", "Assigned", true},
                        {"beforeDispatch", "Failed", "Assigned", true},
                        {"beforeDispatch", "Assigned", "OutForDelivery", false},
                        {"", "Pending", "Assigned", true},
                        {"onDelivery", "Pending", "Assigned", false},
                        {"onDelivery", "Assigned", "OutForDelivery", true},
                        {"onDelivery", "OutForDelivery", "Delivered", true},
                        {"atPostOnly", "Pending", "Assigned", false},
                        {"beforeDispatch", "Assigned", "Assigned", false},
                        {"beforeDispatch", "Pending", " ", false}};
  for (const auto& g : gates) {
    EXPECT_EQ(sales::deliveryPayGateRequiresPosted(g.payWhen, g.from, g.to), g.gated)
        << g.payWhen << ": " << g.from << " -> " << g.to;
  }
}

// The queue has its own words beside the stored statuses. Queue input is trimmed and its case
// mended, but a stored status such as Pending is refused as a queue word.
TEST(SalesDeliveryRules, QueueWordsAndSettings) {
  EXPECT_EQ(sales::normalizeCompatDeliveryStatus(" dispatch "), "Dispatch");
  EXPECT_THROW(sales::normalizeCompatDeliveryStatus("Pending"), core::Error);
  // Packing asks for no change of the stored status, so the answer is the noChange flag and not a
  // status word.
  EXPECT_TRUE(sales::mapCompatStatusToSoT("packing").noChange);
  EXPECT_EQ(sales::mapCompatStatusToSoT("Dispatch").status, "Assigned");
  EXPECT_EQ(sales::projectCompatDeliveryStatus(" Assigned "), "Dispatch");
  // A missing status shows as Packing; Failed has no queue word of its own and passes through
  // unchanged.
  EXPECT_EQ(sales::projectCompatDeliveryStatus(""), "Packing");
  EXPECT_EQ(sales::projectCompatDeliveryStatus("Failed"), "Failed");

  using S = sales::BranchSettings;
  // payWhen is matched with its case, so "OnDelivery" is an unknown word and gives the default.
  // queueAt below ignores case: "ATPOST" is read as atPost.
  const S capitalO{{"delivery.payWhen", "OnDelivery"}};
  // A present but unknown word in the newer key still hides the older key: the result is the
  // default beforeDispatch, not the older key's atPostOnly. The older key counts only when the
  // newer one is absent.
  const S otherWord{{"delivery.payWhen", "later"}, {"restaurant.delivery.payWhen", "atPostOnly"}};
  const S older{{"restaurant.delivery.payWhen", "atPostOnly"}};
  EXPECT_EQ(sales::resolveDeliveryPayWhenSetting(&capitalO), "beforeDispatch");
  EXPECT_EQ(sales::resolveDeliveryPayWhenSetting(&otherWord), "beforeDispatch");
  EXPECT_EQ(sales::resolveDeliveryPayWhenSetting(&older), "atPostOnly");
  EXPECT_EQ(sales::resolveDeliveryPayWhenSetting(nullptr), "beforeDispatch");
  const S capitals{{"delivery.queueAt", "ATPOST"}};
  const S queueOther{{"delivery.queueAt", "soon"}, {"restaurant.delivery.queueAt", "atPost"}};
  EXPECT_EQ(sales::resolveDeliveryQueueAt(&capitals), "atPost");
  EXPECT_EQ(sales::resolveDeliveryQueueAt(&queueOther), "atFire");
  EXPECT_EQ(sales::resolveDeliveryQueueAt(nullptr), "atFire");
  // Under atPost a draft stays hidden even with the last argument true; under atFire that argument
  // decides for a draft. The status is trimmed before it is compared.
  EXPECT_TRUE(sales::deliveryQueueVisibleForQueueAt("atPost", " posted ", true));
  EXPECT_FALSE(sales::deliveryQueueVisibleForQueueAt("atPost", "Draft", true));
  EXPECT_TRUE(sales::deliveryQueueVisibleForQueueAt("atFire", "Draft", true));
  EXPECT_FALSE(sales::deliveryQueueVisibleForQueueAt("atFire", "Draft", false));

  // A plain runtime_error carries nothing but its text, so the conflict has to be recognised from
  // the message.
  const std::runtime_error deadlock("Deadlock detected");
  EXPECT_TRUE(sales::isFirebirdLockConflict(&deadlock));
  EXPECT_FALSE(sales::isFirebirdLockConflict(nullptr));
}

class InvoiceDelivery : public testsupport::SalesWrites {
 public:
  void SetUp() override {
    SalesWrites::SetUp();
    // The minimum fee of 10 is the bound that the refusals of 0 and 8 and the accepted 10 are
    // measured against.
    zone =
        id("INSERT INTO \"deliveryZone\" (\"deliveryZoneTxt\", \"deliveryZoneMinFee\") VALUES ('North', 10) "
           "RETURNING \"deliveryZoneId\"");
  }
  // The fee line is worth 2 × 6 = 12, which differs from the 10 sent in a block, so the stored fee
  // tells which source was used. A null block leaves the delivery key out; an empty object sends
  // it and still gets a delivery row.
  json deliverySale(const json& block) {
    json b = sale();
    b["fulfillmentMode"] = "Delivery";
    json fee = {{"lineKind", "DeliveryFee"}, {"qty", 2}, {"unitPrice", 6}};
    b["lines"].push_back(fee);
    b["payLines"] = json::array();
    if (!block.is_null()) b["delivery"] = block;
    return b;
  }
  // IS DISTINCT FROM TRUE also keeps rows whose deleted flag is null, which a comparison with
  // FALSE would drop.
  db::Row deliveryOf(int64_t invoice) {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT * FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ? "
                                  "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
                                  {invoice});
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  // Counts rows of every status, deleted ones too, so a second row for the same invoice cannot
  // hide.
  int64_t deliveries(int64_t invoice) {
    return count("SELECT COUNT(*) FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ?", {invoice});
  }
  // Runs fn in a committed transaction.
  template <typename F>
  void inTx(F&& fn) {
    // An exception from fn skips the commit and travels on to the caller; the refusal checks below
    // rely on both.
    db::Tx tx = inst.db()->begin(inst.ctx());
    fn(tx);
    tx.commit();
  }
  int64_t zone = 0;
};

TEST_F(InvoiceDelivery, TheWriteKeepsItsDeliveryRow) {
  const int64_t customer = party(2, "Customer");
  json block = {{"deliveryZoneId", zone}, {"driverId", customer}, {"driverTxt", " Sami "},
                {"notes", "A"},           {"instructions", "B"},  {"fee", 0}};
  EXPECT_EQ(refusal(create(deliverySale(block))), "400 deliveryFeeBelowMin");  // 0 under the minimum 10
  block["fee"] = 8;
  EXPECT_EQ(refusal(create(deliverySale(block))), "400 deliveryFeeBelowMin");
  block["fee"] = 10;
  const int64_t id = created(deliverySale(block));
  db::Row d = deliveryOf(id);
  EXPECT_TRUE(d.is_null("salesDeliveryDriverId"));  // a customer is no driver
  // The driver's text is kept, trimmed, even though the id beside it was dropped.
  EXPECT_EQ(d.opt_string("salesDeliveryDriverTxt").value_or(""), "Sami");
  // The notes column takes notes and instructions joined by a bar; the instructions also keep
  // their own column.
  EXPECT_EQ(d.opt_string("salesDeliveryNotes").value_or(""), "A | B");
  EXPECT_EQ(d.opt_string("salesDeliveryInstructions").value_or(""), "B");
  EXPECT_EQ(d.opt_string("salesDeliveryStatus").value_or(""), "Pending");
  EXPECT_EQ(d.opt_decimal("salesDeliveryFee")->to_double(), 10);

  // A second save updates the same row and keeps its status; one history row.
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Assigned' WHERE \"salesDeliverySalesInvoiceId\" = ?",
       {id});
  // With neither fee nor zone in the block, the save takes the fee from the fee line, so the
  // stored 10 becomes 12.
  json again = block;
  again.erase("fee");
  again.erase("deliveryZoneId");
  auto u = send("PUT", "/api/v1/sales-invoices/" + std::to_string(id), deliverySale(again));
  ASSERT_EQ(u.status, 200) << u.res.body;
  EXPECT_EQ(deliveries(id), 1);
  d = deliveryOf(id);
  EXPECT_EQ(d.opt_string("salesDeliveryStatus").value_or(""), "Assigned");
  EXPECT_EQ(d.opt_decimal("salesDeliveryFee")->to_double(), 12);  // the fee line: 6 × 2
  // The count has no invoice filter, so it has to run before the second sale below, whose save
  // writes history of its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\" WHERE \"salesDeliveryStatusHistoryNotes\" = "
                  "'invoiceSave'"),
            1);

  // A write without a block leaves the delivery as it is.
  auto plain = send("PUT", "/api/v1/sales-invoices/" + std::to_string(id), deliverySale(json()));
  ASSERT_EQ(plain.status, 200) << plain.res.body;
  EXPECT_EQ(deliveryOf(id).opt_decimal("salesDeliveryFee")->to_double(), 12);

  // Without a zone a fee of 0 is stored as sent, whatever the fee line says.
  const int64_t free = created(deliverySale({{"fee", 0}}));
  // An absent fee and a fee of 0 differ: the absent one above took the line's 12, the 0 sent here
  // is kept.
  EXPECT_EQ(deliveryOf(free).opt_decimal("salesDeliveryFee")->to_double(), 0);
}

// A Delivered row still counts as the invoice's active delivery and is returned; a Cancelled one
// does not, so a new row is added beside it.
TEST_F(InvoiceDelivery, EnsureActiveDelivery) {
  const int64_t delivered = created(deliverySale(json::object()));
  const int64_t cancelled = created(deliverySale(json::object()));
  json pickup = sale();
  pickup["fulfillmentMode"] = "Pickup";
  const int64_t pickupID = created(pickup);
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Delivered' WHERE \"salesDeliverySalesInvoiceId\" = ?",
       {delivered});
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Cancelled' WHERE \"salesDeliverySalesInvoiceId\" = ?",
       {cancelled});
  auto& ctx = inst.ctx();
  // Each call runs in its own committed transaction, so the next call and the counts see its
  // result. out is declared outside the lambda to outlive the transaction, and a refusal passes
  // through to the test.
  auto ensure = [&](int64_t invoice, std::string status = "", std::string source = "") {
    sales::SalesDeliveryEnsureFields f;
    f.salesInvoiceID = invoice;
    f.status = std::move(status);
    // Longer than the 222 characters that are stored: the address is cut to fit, not refused.
    f.address = std::string(300, 'a');
    sales::EnsuredSalesDelivery out;
    inTx([&](db::Tx& tx) { out = sales::ensureActiveSalesDeliveryTx(ctx, tx, f, 7, source); });
    return out;
  };
  EXPECT_FALSE(ensure(delivered).created);
  EXPECT_EQ(deliveries(delivered), 1);
  const auto made = ensure(cancelled);
  EXPECT_TRUE(made.created);
  EXPECT_EQ(deliveries(cancelled), 2);
  EXPECT_EQ(count("SELECT CHAR_LENGTH(\"salesDeliveryAddress\") FROM \"salesDelivery\" WHERE \"salesDeliveryId\" = ?",
                  {made.id}),
            222);
  // The source was left empty, and the history note then falls back to 'ensure'.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\" WHERE \"salesDeliveryId\" = ? "
                  "AND \"salesDeliveryStatusHistoryNotes\" = 'ensure'",
                  {made.id}),
            1);
  // The try block is needed to compare the error's text; if no error comes, ADD_FAILURE keeps the
  // test from passing silently.
  try {
    ensure(pickupID);
    ADD_FAILURE() << "a pickup invoice took a delivery";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text(), "notDeliveryInvoice");
  }
  // Cancels both rows of this invoice, including the one just made, so the next call has to create
  // a row and look at the status it is given.
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Cancelled' WHERE \"salesDeliverySalesInvoiceId\" = ?",
       {cancelled});
  // The same call with no status created a row above, so the small-letter "pending" is what gets
  // refused.
  EXPECT_THROW(ensure(cancelled, "pending"), core::Error);
}

TEST_F(InvoiceDelivery, GuardedStatusChange) {
  const int64_t invoice = created(deliverySale(json::object()));
  const int64_t delivery = deliveryOf(invoice).get_int64("salesDeliveryId");
  auto& ctx = inst.ctx();
  // Turns a refusal into its text, so each step below reads as one comparison. from is what the
  // caller believes is stored, and posted is the caller's word too: the invoice itself is never
  // posted here.
  auto move = [&](std::string from, std::string to, bool posted = false) -> std::string {
    sales::SalesDeliveryTransitionInput in;
    in.deliveryID = delivery;
    in.from = std::move(from);
    in.to = std::move(to);
    in.invoiceID = invoice;
    in.invoicePosted = posted;
    in.userID = 7;
    in.driverID = 3;
    try {
      inTx([&](db::Tx& tx) { sales::applySalesDeliveryTransitionTx(ctx, tx, in); });
    } catch (const core::Error& e) {
      return e.text();
    }
    return "ok";
  };
  // Taken after the sale is created, since that save writes history as well. The skipped and
  // refused moves below must leave the count as it is.
  const int64_t historyBefore = count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\"");
  EXPECT_EQ(move("Pending", "Pending"), "ok");  // no write
  // No payWhen is set for the branch, so the default beforeDispatch gates this step while posted
  // is false.
  EXPECT_EQ(move("Pending", "Assigned"), "deliveryPaymentRequired");
  // The move itself is allowed and posted is true, so only the mismatch between from and the
  // stored status can stop it.
  EXPECT_EQ(move("Assigned", "OutForDelivery", true), "concurrentModification");  // stored is still Pending
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\""), historyBefore);
  EXPECT_EQ(move("Pending", "Assigned", true), "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\""), historyBefore + 1);
  db::Row d = deliveryOf(invoice);
  EXPECT_EQ(d.opt_int64("salesDeliveryDriverId").value_or(0), 3);
  // An unknown word and a known but forbidden step give different errors. from is Assigned in
  // both, matching the row after the move above.
  EXPECT_EQ(move("Assigned", "Nowhere"), "invalidStatus");
  EXPECT_EQ(move("Assigned", "Delivered"), "invalidStatusTransition");
}

}  // namespace

namespace {

// An invoice has open kitchen work while one of its tasks is outside the five finished statuses.
TEST_F(InvoiceDelivery, KitchenWorkStillOpen) {
  auto& ctx = inst.ctx();
  const int64_t invoice = created(sale());
  EXPECT_FALSE(sales::productionIncompleteForInvoice(ctx, inst.db(), 0));
  // A database without the task table counts as having no open work; it must not raise an error.
  EXPECT_FALSE(sales::productionIncompleteForInvoice(ctx, inst.db(), invoice));  // no task table yet
  inst.db()->exec_ddl(ctx,
                      "CREATE TABLE \"productionTask\" (\"productionTaskId\" INTEGER GENERATED BY DEFAULT AS IDENTITY "
                      "PRIMARY KEY, \"productionTaskSalesInvoiceId\" INTEGER, \"productionTaskStatus\" VARCHAR(222), "
                      "\"productionTaskIsDeleted\" BOOLEAN)");
  // The deleted flag is left null in these rows, as in the one added later.
  for (const char* done : {"Ready", "PickedUp", "Served", "Cancelled", "Rejected"}) {
    exec("INSERT INTO \"productionTask\" (\"productionTaskSalesInvoiceId\", \"productionTaskStatus\") VALUES (?, ?)",
         {invoice, std::string(done)});
  }
  EXPECT_FALSE(sales::productionIncompleteForInvoice(ctx, inst.db(), invoice));
  // This task has no status at all and must count as open. In SQL a null is neither in nor not in
  // a list, so a bare NOT IN over the finished statuses would miss it.
  exec("INSERT INTO \"productionTask\" (\"productionTaskSalesInvoiceId\") VALUES (?)", {invoice});
  EXPECT_TRUE(sales::productionIncompleteForInvoice(ctx, inst.db(), invoice));
}

}  // namespace
