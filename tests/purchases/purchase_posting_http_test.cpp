// Purchase invoice posting and cancel through the real route table: the
// entry, stock and approval of a post, its checks, the average and last
// costs, the order quantities, the journal's cost centres, dimensions and
// residue, all or nothing, and posts that race each other or a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "purchases/purchase_posting.hpp"
#include "purchases/purchase_posting_fixture.hpp"

namespace qorvan::purchases::testing {
namespace {

// Drives purchase invoices from draft through the post and cancel routes, then reads the stored
// rows back and compares them with hand-worked figures. A test makes a draft by the route, often
// bends its rows by SQL into a state the draft step would not give, posts it, and checks
// movements, journal entry, costs and order quantities together. A refused post has to leave none
// of these behind. Steps within one test share its item, warehouse and cards, so later ones often
// rest on what earlier ones stored. The last tests add threads or a held row lock to see that
// competing requests still give one result.
TEST_F(PurchasePostingHttp, TheExampleEntryStockAndApproval) {
  // 100 plus 15 tax is 115 in the invoice's currency. At rate 2 the entry's own amounts become 200
  // + 30 = 230, while its document totals stay 115.
  const json inv = draft({{"exchangeRate", 2}, {"lines", json::array({line(1, 100, {{"taxId", tax}})})}});
  ASSERT_TRUE(inv.contains("id")) << inv.dump();
  const int64_t id = inv["id"];
  ASSERT_EQ(inv["total"], 115);
  auto r = post(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json reply = r.json()["item"];
  EXPECT_EQ(reply["status"], "Posted");
  EXPECT_FALSE(reply["approvedByUserId"].is_null());
  EXPECT_FALSE(reply["approvedAt"].get<std::string>().empty());
  EXPECT_EQ(reply["id"], id);

  auto head = inst.db()->query_row(
      inst.ctx(),
      "SELECT \"journalEntryDocumentNo\", \"journalEntryNotes\", \"journalEntryDebitTotal\", "
      "\"journalEntryCreditTotal\", \"journalEntryDocDebitTotal\", \"journalEntryDocCreditTotal\" "
      "FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'purchaseInvoice' AND \"journalEntrySourceId\" = ?",
      {id});
  ASSERT_TRUE(head);
  // The entry's number is built from the invoice's id, whereas the notes below carry the invoice's
  // document number.
  EXPECT_EQ(head->get_string(0), "JE-PI-" + std::to_string(id));
  EXPECT_EQ(head->get_string(1), "Purchase invoice " + inv["documentNo"].get<std::string>());
  EXPECT_EQ(head->get_decimal(2), D("230"));
  EXPECT_EQ(head->get_decimal(3), D("230"));
  EXPECT_EQ(head->get_decimal(4), D("115"));
  EXPECT_EQ(head->get_decimal(5), D("115"));
  // The order is part of the contract: the stock debit, then the tax debit, then the vendor
  // credit. The vendor is set as party on the credit, while the stock debit has party 0.
  const auto lines = entryLines(id);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].card, cardW);
  EXPECT_EQ(lines[0].debit, D("200"));
  EXPECT_EQ(lines[0].party, 0);
  EXPECT_EQ(lines[1].card, cardT);
  EXPECT_EQ(lines[1].debit, D("30"));
  EXPECT_EQ(lines[2].card, cardV);
  EXPECT_EQ(lines[2].credit, D("230"));
  EXPECT_EQ(lines[2].party, vendor);
  EXPECT_EQ(lines[2].notes, "Vendor");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].sort, i + 1);

  EXPECT_EQ(onHand(item, warehouse), D("1"));
  auto mv =
      inst.db()->query_row(inst.ctx(),
                           "SELECT \"inventoryMovementQtyBase\", \"inventoryMovementDirection\", "
                           "\"inventoryMovementNotes\" FROM \"inventoryMovement\" WHERE "
                           "\"inventoryMovementSourceType\" = 'purchaseInvoice' AND \"inventoryMovementSourceId\" = ?",
                           {id});
  ASSERT_TRUE(mv);
  EXPECT_EQ(mv->get_decimal(0), D("1"));
  EXPECT_EQ(mv->get_string(1), "In");
  EXPECT_EQ(mv->get_string(2), "PI " + inv["documentNo"].get<std::string>());
  // The pair is average cost, then last cost. Tax stays out of it: 100 at rate 2 over 1 piece is
  // 200, and with no earlier stock the average equals the last cost.
  EXPECT_EQ(costs(item), std::make_pair(D("200"), D("200")));

  // Posted again: the same reply, nothing written twice.
  auto again = post(id);
  EXPECT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(again.json()["item"]["status"], "Posted");
  EXPECT_EQ(movements(id), 1);
  EXPECT_EQ(entries(id), 1);
  // Still 1: the second post answers from the posted invoice and does not take the goods in again.
  EXPECT_EQ(onHand(item, warehouse), D("1"));
}

// Each refused case breaks one rule and names the answer it must get. After the cases come near
// misses that have to pass, which pins each rule from both sides.
TEST_F(PurchasePostingHttp, ChecksBeforeAndDuringThePost) {
  struct Case {
    const char* name;
    // Runs inside the loop rather than while the table is built, so a case changes the database
    // just before its own post. The changes stay for the cases after it.
    std::function<int64_t()> make;
    std::string want;
  };
  const int64_t noCardWarehouse =
      id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store B') RETURNING \"warehouseId\"");
  const int64_t untaxedCard =
      id("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES ('No card', 5) "
         "RETURNING \"taxId\"");
  const std::vector<Case> cases = {
      {"cancelled",
       [&] {
         const int64_t i = draft()["id"];
         EXPECT_EQ(cancel(i).status, 200);
         return i;
       },
       "400 invalidStatus"},
      {"all lines deleted",
       [&] {
         const int64_t i = draft()["id"];
         // Deleted lines are only flagged and their rows remain, so the post has to leave flagged
         // lines out when it asks whether there are any.
         exec(
             "UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLineIsDeleted\" = TRUE WHERE \"purchaseInvoiceId\" = "
             "?",
             {i});
         return i;
       },
       "400 linesRequired"},
      {"blank supplier number",
       [&] {
         return draft({{"externalRef", "  "}})["id"].get<int64_t>();
       },
       "400 supplierInvoiceNoRequired"},
      {"number of a cancelled invoice in other case and blanks",
       [&] {
         const int64_t old = draft({{"externalRef", "DUP-1"}})["id"];
         EXPECT_EQ(cancel(old).status, 200);
         const int64_t i = draft()["id"];
         // The number is changed by SQL once the draft exists, so it is the post's own comparison
         // that is tested. ' dup-1 ' has to match 'DUP-1' with blanks and case ignored, and a
         // cancelled invoice still holds its number.
         exec(
             "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceExternalRef\" = ' dup-1 ' WHERE \"purchaseInvoiceId\" = "
             "?",
             {i});
         return i;
       },
       "400 supplierInvoiceNoExists"},
      {"expiry a day before the received day",
       [&] {
         // The expiry lies after the production date, so the received date is the one thing it
         // conflicts with: the 9th is refused here, and the 10th passes further down.
         return draft({{"receivedDate", "2025-01-10"},
                       {"lines", json::array({{{"itemId", dated},
                                               {"qty", 1},
                                               {"unitPrice", 1},
                                               {"productionDate", "2025-01-01"},
                                               {"expiryDate", "2025-01-09"}}})}})["id"]
             .get<int64_t>();
       },
       "400 invalidExpiryDate"},
      {"accepted and blocked",
       [&] {
         const int64_t other = newItem("Flour", true, false, false);
         const int64_t i = draft({{"lines", json::array({{{"itemId", other}, {"qty", 1}, {"unitPrice", 1}}})}})["id"];
         // Blocked after the draft took the item, so the post has to look at the item again and
         // not rely on the draft's check.
         exec("UPDATE \"item\" SET \"itemIsBlockBuy\" = TRUE WHERE \"itemId\" = ?", {other});
         return i;
       },
       "400 itemNotPurchasable"},
      {"a line without its own warehouse",
       [&] {
         const json inv = draft();
         exec(
             "UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLineWarehouseId\" = NULL "
             "WHERE \"purchaseInvoiceLineId\" = ?",
             {lineOf(inv)});
         return inv["id"].get<int64_t>();
       },
       "400 warehouseRequired"},
      {"a taxed line whose tax has no card",
       [&] {
         // At 5 percent on 10 the tax is not zero, so there is an amount to book and no card to
         // book it on.
         return draft({{"lines", json::array({line(1, 10, {{"taxId", untaxedCard}})})}})["id"].get<int64_t>();
       },
       "400 taxAccountRequired"},
      {"total 0",
       [&] {
         // One piece at price 0 makes a total of 0, which leaves the journal nothing to book.
         return draft({{"lines", json::array({line(1, 0)})}})["id"].get<int64_t>();
       },
       "400 journalAmountRequired"},
      {"no inventory card anywhere",
       [&] {
         const int64_t i =
             draft({{"lines", json::array({line(1, 10, {{"warehouseId", noCardWarehouse}})})}})["id"].get<int64_t>();
         // TRIM also catches codes stored with blanks around them. With all 114 cards flagged as
         // deleted, the cards added after the loop are the only ones the fallback can find.
         exec("UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE TRIM(\"accountCardCode\") = '114'");
         // Clears the warehouse's card after the draft is made, so the post itself has to look for
         // one.
         withoutCard(noCardWarehouse);
         return i;
       },
       "400 inventoryAccountRequired"},
  };
  for (const auto& c : cases) {
    const int64_t i = c.make();
    // Status and code are compared as one string, so the right status with the wrong code fails as
    // well.
    EXPECT_EQ(refusal(post(i)), c.want) << c.name;
    EXPECT_EQ(movements(i), 0) << c.name;
    EXPECT_EQ(entries(i), 0) << c.name;
  }

  // What passes: the same number under another vendor, an expiry on the
  // received day, and a warehouse without a card taking the live active
  // " 114 " of type " Detail " (written back).
  const int64_t otherVendors = draft({{"vendorId", otherVendor}, {"externalRef", "DUP-1"}})["id"];
  EXPECT_EQ(post(otherVendors).status, 200);
  const int64_t sameDay = draft({{"receivedDate", "2025-01-10"},
                                 {"lines", json::array({{{"itemId", dated},
                                                         {"qty", 1},
                                                         {"unitPrice", 1},
                                                         {"productionDate", "2025-01-01"},
                                                         {"expiryDate", "2025-01-10"}}})}})["id"];
  EXPECT_EQ(post(sameDay).status, 200);
  // Cards the fallback must pass over come first: one of another code, then a 114 created with
  // false as its last argument. Both have lower ids than the right one, so taking the first card
  // found would fail.
  card("115", "detail");
  card(" 114 ", "detail", false);
  const int64_t fallback = card(" 114 ", " Detail ");
  card("114", "detail");  // a later id: not the one taken
  const int64_t viaFallback = draft({{"lines", json::array({line(1, 10, {{"warehouseId", noCardWarehouse}})})}})["id"];
  withoutCard(noCardWarehouse);
  auto r = post(viaFallback);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(entryLines(viaFallback).at(0).card, fallback);
  EXPECT_EQ(count("SELECT \"warehouseAccountInventoryId\" FROM \"warehouse\" WHERE \"warehouseId\" = ?",
                  {noCardWarehouse}),
            fallback);
}

// Each case gives an item a quantity and average, posts one invoice and compares both costs. The
// new average is the old value plus the incoming value, divided by the new quantity, as long as
// that quantity is above zero.
TEST_F(PurchasePostingHttp, AverageAndLastCost) {
  struct Case {
    const char* name;
    // Text, so that it becomes an exact decimal. "0" means the item gets no earlier stock at all.
    const char* priorQty;
    const char* priorAvg;
    json lines;  // of the case's own item
    double rate;
    const char* wantAvg;
    const char* wantLast;
  };
  // Worked through: -4 at 5 plus 10 at 7 is 50 over 6, or 8.333333. With -10 plus 5 the quantity
  // is still negative, so the average stays 5 while the last cost moves to 7. Two lines of one
  // invoice apply in turn: first 5, then (50 + 70) / 20 = 6. Ten boxes of 12 at 24 make 240, times
  // rate 2 over 120 pieces is 4.
  const std::vector<Case> cases = {
      {"10 at 5 plus 10 at 7", "10", "5", json::array({{{"qty", 10}, {"unitPrice", 7}}}), 1, "6", "7"},
      {"-4 at 5 plus 10 at 7", "-4", "5", json::array({{{"qty", 10}, {"unitPrice", 7}}}), 1, "8.333333", "7"},
      {"-10 plus 5 at 7 keeps the average", "-10", "5", json::array({{{"qty", 5}, {"unitPrice", 7}}}), 1, "5", "7"},
      {"two lines chain", "0", "0", json::array({{{"qty", 10}, {"unitPrice", 5}}, {{"qty", 10}, {"unitPrice", 7}}}), 1,
       "6", "7"},
      {"10 boxes of 12 for 240 at rate 2", "0", "0", json::array({{{"qty", 10}, {"unitPrice", 24}, {"box", true}}}), 2,
       "4", "4"},
      {"0.5 at 2.5 plus 1.5 for 1", "0.5", "2.5", json::array({{{"qty", 1.5}, {"unitPrice", 0.666667}}}), 1, "1.125",
       "0.666667"},
  };
  for (const auto& c : cases) {
    // A new item for each case, so no cost carries over from the one before.
    const int64_t it = newItem(c.name, true, false, false);
    json lines = json::array();
    // A copy, since the cases are const and the line still needs its item and unit.
    for (json l : c.lines) {
      l["itemId"] = it;
      if (l.value("box", false)) {
        // 12 pieces to the box, so costs have to be worked out per piece and not per box.
        l["itemUnitId"] =
            id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", "
               "\"itemUnitConvertionRate\") VALUES (?, ?, 12) RETURNING \"itemUnitId\"",
               {it, box});
      }
      // "box" is a marker of this test and no field of an invoice line, so it goes before the line
      // is sent.
      l.erase("box");
      lines.push_back(l);
    }
    if (std::string(c.priorQty) != "0") seedPrior(it, c.priorQty, c.priorAvg);
    const json inv = draft({{"exchangeRate", c.rate}, {"lines", lines}});
    if (std::string(c.name) == "0.5 at 2.5 plus 1.5 for 1") {
      // A line total of exactly 1 for 1.5 pieces.
      exec("UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLineLineTotal\" = 1 WHERE \"purchaseInvoiceId\" = ?",
           {inv["id"].get<int64_t>()});
      // The header follows the line. A gap between the two would bring in the residue rules, which
      // RoundingResidue tests on its own.
      exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceTotal\" = 1 WHERE \"purchaseInvoiceId\" = ?",
           {inv["id"].get<int64_t>()});
    }
    auto r = post(inv["id"]);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(costs(it), std::make_pair(D(c.wantAvg), D(c.wantLast))) << c.name;
  }
}

// The same arithmetic without routes or database, so a failure here points at the formulas and not
// at the posting.
TEST(WeightedAverageCost, FormsTheSumExactlyAndRoundsOnce) {
  // 1.5 times 0.666667 is 1.0000005. Kept exact, the sum 2.2500005 over 2 rounds to 1.125.
  // Rounding the product up to 1.000001 first would end at 1.125001.
  EXPECT_EQ(weightedAverageCost(D("0.5"), D("2.5"), D("1.5"), D("0.666667")), D("1.125"));
  EXPECT_EQ(weightedAverageCost(D("-4"), D("5"), D("10"), D("7")), D("8.333333"));
  // The quantity after this purchase is -5, so no average can be formed and the old one is kept.
  EXPECT_EQ(weightedAverageCost(D("-10"), D("5"), D("5"), D("7")), D("5"));
  // The arguments are line total, exchange rate and quantity in base units: 240 * 2 / 120 = 4.
  EXPECT_EQ(purchaseUnitCost(D("240"), D("2"), D("120")), D("4"));
  EXPECT_EQ(purchaseUnitCost(D("1"), D("1"), D("1.5")), D("0.666667"));
  // A negative line total gives a cost of 0, never a negative one.
  EXPECT_EQ(purchaseUnitCost(D("-3"), D("1"), D("1")), D("0"));
}

// Posting an invoice made from an order adds its quantities to the order's lines, and a Confirmed
// order closes once every line is fully invoiced. The test follows one order through two invoices,
// then tries a Draft order and two refusals.
TEST_F(PurchasePostingHttp, OrderQuantities) {
  auto fromOrder = [&](const json& order) {
    // 201 stands for a new draft. While an order has an open draft the route hands that one back
    // with 200, so an earlier invoice must be posted before the next is made.
    auto r = call("POST", std::string(kInvoices) + "/from-purchase-order/" + std::to_string(order["id"].get<int64_t>()));
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"];
  };
  auto orderStatus = [&](const json& order) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"purchaseOrderStatus\" FROM \"purchaseOrder\" WHERE \"purchaseOrderId\" = ?",
                    {order["id"].get<int64_t>()})
        ->get_string(0);
  };
  auto invoiced = [&](const json& order, size_t i) {
    return dec("SELECT \"purchaseOrderLineQtyInvoiced\" FROM \"purchaseOrderLine\" WHERE \"purchaseOrderLineId\" = ?",
               {order["lines"][i]["id"].get<int64_t>()});
  };
  // A line's quantity at 10 a piece (0: the line deleted), the total following.
  auto setLineQty = [&](const json& inv, size_t i, double qty) {
    // The line total changes with the quantity, because the entry is booked from the totals and
    // not from quantity times price.
    exec(
        "UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLineQty\" = ?, \"purchaseInvoiceLineLineTotal\" = ?, "
        "\"purchaseInvoiceLineIsDeleted\" = ? WHERE \"purchaseInvoiceLineId\" = ?",
        {qty, qty * 10, qty == 0, lineOf(inv, i)});
    // Runs after the line update so that it sums the new figures. IS DISTINCT FROM TRUE counts a
    // line whose flag is NULL as live.
    exec(
        "UPDATE \"purchaseInvoice\" p SET \"purchaseInvoiceTotal\" = (SELECT SUM(l.\"purchaseInvoiceLineLineTotal\") "
        "FROM \"purchaseInvoiceLine\" l WHERE l.\"purchaseInvoiceId\" = p.\"purchaseInvoiceId\" "
        "AND l.\"purchaseInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE) WHERE p.\"purchaseInvoiceId\" = ?",
        {inv["id"].get<int64_t>()});
  };
  // Lines of 3 and 2 pieces. These two numbers are what the quantities below add up to.
  const json header = {{"branchId", branch}, {"currencyId", currency}, {"lines", json::array({line(3), line(2)})}};
  auto newOrder = [&](int n) {
    json h = header;
    h["externalRef"] = "O-" + std::to_string(n);
    return confirmedOrder(h);
  };

  // Part of the first line: the order stays Confirmed; the rest closes it.
  const json order = newOrder(1);
  json part = fromOrder(order);
  // Invoices 1 of 3 on the first line and drops the second, which leaves 2 and 2 open.
  setLineQty(part, 0, 1);
  setLineQty(part, 1, 0);
  auto partPost = post(part["id"]);
  ASSERT_EQ(partPost.status, 200) << partPost.res.body;
  EXPECT_EQ(orderStatus(order), "Confirmed");
  EXPECT_EQ(invoiced(order, 0), D("1"));
  // The next invoice of the order carries the order's supplier number again.
  exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceExternalRef\" = 'O-1a' WHERE \"purchaseInvoiceId\" = ?",
       {part["id"].get<int64_t>()});
  json rest = fromOrder(order);
  // The new draft offers what is left of the line, 3 - 1 = 2, and not the ordered 3.
  ASSERT_EQ(rest["lines"][0]["qty"], 2);
  auto r = post(rest["id"]);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The first line is now at 1 + 2 = 3 and the second at 2, so nothing is open on either.
  EXPECT_EQ(orderStatus(order), "Closed");
  EXPECT_EQ(invoiced(order, 0), D("3"));
  EXPECT_EQ(invoiced(order, 1), D("2"));

  // A Draft order never changes status.
  const json draftOrder = newOrder(2);
  const json onDraft = fromOrder(draftOrder);
  // Set back only after the invoice exists, because an order that is not Confirmed cannot be
  // turned into one.
  exec("UPDATE \"purchaseOrder\" SET \"purchaseOrderStatus\" = 'Draft' WHERE \"purchaseOrderId\" = ?",
       {draftOrder["id"].get<int64_t>()});
  ASSERT_EQ(post(onDraft["id"]).status, 200);
  EXPECT_EQ(orderStatus(draftOrder), "Draft");
  // The quantities are counted all the same; only the status is left alone.
  EXPECT_EQ(invoiced(draftOrder, 1), D("2"));

  // Above the remainder, and a line of another order.
  const json third = newOrder(3);
  const json over = fromOrder(third);
  // One millionth above the open 3, so the limit allows no tolerance.
  setLineQty(over, 0, 3.000001);
  EXPECT_EQ(refusal(post(over["id"])), "400 qtyExceedsPurchaseOrder");
  // Back to exactly 3, so that the next refusal can only come from the foreign order line.
  setLineQty(over, 0, 3);
  exec(
      "UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLinePurchaseOrderLineId\" = ? "
      "WHERE \"purchaseInvoiceLineId\" = ?",
      {order["lines"][0]["id"].get<int64_t>(), lineOf(over, 1)});
  EXPECT_EQ(refusal(post(over["id"])), "400 purchaseOrderLineMismatch");
  // The first line was valid by itself, yet a refusal over the second must leave it uncounted.
  EXPECT_EQ(invoiced(third, 0), D("0"));
  EXPECT_EQ(movements(over["id"]), 0);
}

// The header total is moved away from the sum of the lines. A small gap goes into the stock debit
// and a larger one refuses the post; the cases put the limit somewhere from 0.005 up to 0.02.
TEST_F(PurchasePostingHttp, RoundingResidue) {
  struct Case {
    const char* name;
    const char* extra;  // added to the header total
    std::string want;   // "" for a post that balances
  };
  const std::vector<Case> cases = {{"0.00005", "0.00005", ""},
                                   {"0.005", "0.005", ""},
                                   {"-0.005", "-0.005", ""},
                                   {"0.02", "0.02", "400 journalUnbalanced"}};
  for (const auto& c : cases) {
    const json inv = draft({{"lines", json::array({line(1, 100, {{"taxId", tax}})})}});
    // Added as decimals, so 0.00005 reaches the database without the error a double could bring.
    const Decimal total = D("115") + D(c.extra);
    exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceTotal\" = ? WHERE \"purchaseInvoiceId\" = ?",
         {total, inv["id"].get<int64_t>()});
    auto r = post(inv["id"]);
    if (!c.want.empty()) {
      EXPECT_EQ(refusal(r), c.want) << c.name;
      EXPECT_EQ(movements(inv["id"]), 0) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    const auto lines = entryLines(inv["id"]);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    // For 0.005 that is 100.005 + 15 = 115.005. The tax and what is owed to the vendor keep their
    // figures, and the stock takes the difference, downwards too for -0.005.
    EXPECT_EQ(lines[0].debit, D("100") + D(c.extra)) << c.name;
    EXPECT_EQ(lines[1].debit, D("15")) << c.name;
    EXPECT_EQ(lines[0].debit + lines[1].debit, lines[2].credit) << c.name;
    EXPECT_EQ(lines[2].credit, total) << c.name;
  }

  // A live entry of the invoice already there: no second one, the rest runs.
  const json inv = draft();
  // The number 'JE-PI-old' is not the one a post would give, so the entry has to be recognised by
  // its source type and id.
  exec(
      "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntrySourceType\", "
      "\"journalEntrySourceId\", \"journalEntryIsDeleted\") VALUES ('JE-PI-old', 'purchaseInvoice', ?, FALSE)",
      {inv["id"].get<int64_t>()});
  ASSERT_EQ(post(inv["id"]).status, 200);
  EXPECT_EQ(entries(inv["id"]), 1);
  EXPECT_EQ(movements(inv["id"]), 1);
  EXPECT_EQ(status(inv["id"]), "Posted");
}

// The invoice's first line gives the post work to do on stock, order, costs and the warehouse's
// card, and its last line makes it fail. Each of those effects is then checked by itself.
TEST_F(PurchasePostingHttp, AFailingPostLeavesNothing) {
  const int64_t noCardWarehouse =
      id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store C') RETURNING \"warehouseId\"");
  const int64_t cardless =
      id("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES ('No card', 5) "
         "RETURNING \"taxId\"");
  exec("UPDATE \"item\" SET \"itemDefaultWarehouseId\" = ?, \"itemOpeningQuantity\" = 0 WHERE \"itemId\" = ?",
       {noCardWarehouse, item});
  const json order = confirmedOrder({{"branchId", branch}, {"currencyId", currency}, {"externalRef", "O-9"}});
  auto made =
      call("POST", std::string(kInvoices) + "/from-purchase-order/" + std::to_string(order["id"].get<int64_t>()));
  ASSERT_EQ(made.status, 201) << made.res.body;
  const json inv = made.json()["item"];
  // The order's line in the card-less warehouse, then a last line whose tax has no card.
  exec("UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLineWarehouseId\" = ? WHERE \"purchaseInvoiceId\" = ?",
       {noCardWarehouse, inv["id"].get<int64_t>()});
  // Sort order 99 puts this line last. 2 pieces at 10 plus 1 tax give 21, and that tax of 1 is
  // what needs a card.
  exec(
      "INSERT INTO \"purchaseInvoiceLine\" (\"purchaseInvoiceId\", \"purchaseInvoiceLineItemId\", "
      "\"purchaseInvoiceLineQty\", \"purchaseInvoiceLineConversionRate\", \"purchaseInvoiceLineTaxId\", "
      "\"purchaseInvoiceLineTaxAmount\", \"purchaseInvoiceLineLineTotal\", \"purchaseInvoiceLineWarehouseId\", "
      "\"purchaseInvoiceLineSortOrder\") VALUES (?, ?, 2, 1, ?, 1, 21, ?, 99)",
      {inv["id"].get<int64_t>(), item, cardless, warehouse});
  // Taken before the post, so that the check below compares with the real earlier costs and not an
  // assumed zero.
  const auto before = costs(item);
  withoutCard(noCardWarehouse);
  EXPECT_EQ(refusal(post(inv["id"])), "400 taxAccountRequired");
  EXPECT_EQ(movements(inv["id"]), 0);
  EXPECT_EQ(onHand(item, noCardWarehouse), D("0"));
  EXPECT_EQ(onHand(item, warehouse), D("0"));
  EXPECT_EQ(count("SELECT \"itemOpeningQuantity\" FROM \"item\" WHERE \"itemId\" = ?", {item}), 0);
  EXPECT_EQ(dec("SELECT \"purchaseOrderLineQtyInvoiced\" FROM \"purchaseOrderLine\" WHERE \"purchaseOrderLineId\" = ?",
                {order["lines"][0]["id"].get<int64_t>()}),
            D("0"));
  // A post can write a fallback card onto the warehouse, and that write has to be undone with the
  // rest.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseId\" = ? "
                  "AND \"warehouseAccountInventoryId\" IS NULL",
                  {noCardWarehouse}),
            1);
  EXPECT_EQ(entries(inv["id"]), 0);
  EXPECT_EQ(costs(item), before);
  // Still a Draft, so it can be corrected and posted again.
  EXPECT_EQ(status(inv["id"]), "Draft");
}

// A posted invoice can no longer be cancelled, while cancelling a cancelled one is repeatable.
TEST_F(PurchasePostingHttp, Cancel) {
  const int64_t posted = draft()["id"];
  ASSERT_EQ(post(posted).status, 200);
  EXPECT_EQ(refusal(cancel(posted)), "400 documentLocked");
  const int64_t d = draft()["id"];
  // The second pass cancels an already cancelled invoice and has to get the same answer as the
  // first.
  for (int i = 0; i < 2; ++i) {
    auto r = cancel(d);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["item"]["status"], "Cancelled");
  }
  // Both routes share the id checks: "x" is no number, and 999 has to stay above any invoice id
  // this test creates.
  for (const char* what : {"post", "cancel"}) {
    EXPECT_EQ(refusal(call("POST", std::string(kInvoices) + "/x/" + what)), "400 invalid id") << what;
    EXPECT_EQ(refusal(call("POST", std::string(kInvoices) + "/999/" + what)), "404 notFound") << what;
  }
}

TEST_F(PurchasePostingHttp, PostsThatRace) {
  // Two posts of one invoice: one posts, everything once.
  {
    const int64_t inv = draft()["id"];
    // Sized before the threads start, so the elements never move and each thread writes only to
    // its own.
    std::vector<ts::Reply> replies(2);
    std::vector<std::thread> threads;
    for (auto& r : replies) threads.emplace_back([&, p = &r] { *p = post(inv); });
    for (auto& t : threads) t.join();
    int ok = 0;
    for (const auto& r : replies) {
      if (r.status == 200) {
        ++ok;
        continue;
      }
      const std::string got = refusal(r);
      // These two codes are the only ways to lose: the invoice changed underneath the post, or a
      // lock could not be had in time.
      EXPECT_TRUE(got == "409 concurrentModification" || got == "409 recordLocked") << got;
    }
    // Both may answer 200, since a post that arrives after the other has finished gets the posted
    // invoice again. The counts below show that the work was done once.
    EXPECT_GE(ok, 1);
    EXPECT_EQ(movements(inv), 1);
    EXPECT_EQ(entries(inv), 1);
    // The draft holds 3 pieces; posted twice it would leave 6.
    EXPECT_EQ(onHand(item, warehouse), D("3"));
  }
  // A post racing a cancel: one wins.
  {
    const int64_t inv = draft()["id"];
    ts::Reply p, c;
    std::thread a([&] { p = post(inv); });
    std::thread b([&] { c = cancel(inv); });
    a.join();
    b.join();
    const std::string s = status(inv);
    ASSERT_TRUE(s == "Posted" || s == "Cancelled") << s;
    // The stored status decides who won, and each reply has to agree with it: exactly one of the
    // two is a 200.
    EXPECT_EQ(p.status == 200, s == "Posted") << p.res.body;
    EXPECT_EQ(c.status == 200, s == "Cancelled") << c.res.body;
    EXPECT_EQ(movements(inv), s == "Posted" ? 1 : 0);
  }
  // 8 invoices of one item at once: the average is the one replayed in the
  // order they committed.
  const int64_t shared = newItem("Sugar", true, false, false);
  std::vector<int64_t> ids;
  // Quantities 1 to 8 with differing prices. In exact arithmetic the order of the posts would not
  // matter, but the average is rounded after each one, so only a replay in the same order is sure
  // to match.
  for (int i = 0; i < 8; ++i) {
    ids.push_back(
        draft({{"lines", json::array({{{"itemId", shared}, {"qty", i + 1}, {"unitPrice", 3 + i * 1.37}}})}})["id"]);
  }
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int64_t inv : ids) {
    // The id is captured by value because the loop variable changes while the threads run; the
    // counter is atomic because they share it.
    threads.emplace_back([&, inv] {
      auto r = post(inv);
      if (r.status == 200) ++ok;
      else ADD_FAILURE() << r.res.body;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // Movement ids stand in for the order of the posts, as posts of one item wait for each other on
  // the item's row.
  db::Rows order = inst.db()->query(inst.ctx(),
                                    "SELECT \"inventoryMovementSourceId\" FROM \"inventoryMovement\" WHERE "
                                    "\"inventoryMovementItemId\" = ? ORDER BY \"inventoryMovementId\"",
                                    {shared});
  Decimal qty, avg;
  while (order.next()) {
    const json inv = get(path(kInvoices, order.get_int64(0))).json()["item"];
    const Decimal q = Decimal::from_double(inv["lines"][0]["qty"].get<double>());
    // The cost comes from the stored line total and not from the unit price, so the replay uses
    // the figure that was posted.
    const Decimal c =
        purchaseUnitCost(Decimal::from_double(inv["lines"][0]["lineTotal"].get<double>()), Decimal::from_int(1), q);
    // The average needs the quantity from before this purchase, so qty is raised only afterwards.
    avg = weightedAverageCost(qty, avg, q, c);
    qty += q;
  }
  // 1 + 2 + ... + 8 = 36, which shows that the replay saw a movement of every invoice.
  EXPECT_EQ(qty, D("36"));
  EXPECT_EQ(costs(shared).first, avg);
}

// Another transaction holds the item's row for longer than a post will wait. The post must give up
// with a coded refusal, leave nothing behind, and succeed once the row is free.
TEST_F(PurchasePostingHttp, AnItemHeldPastTheLockWaitIsRecordLocked) {
  const int64_t inv = draft()["id"];
  db::Tx holder = inst.db()->begin(inst.ctx(), db::TxOptions::read_write());
  // Sets the text to itself: nothing changes, but the row stays locked until the transaction ends.
  holder.exec(inst.ctx(), "UPDATE \"item\" SET \"itemTxt\" = \"itemTxt\" WHERE \"itemId\" = ?", {item});
  EXPECT_EQ(refusal(post(inv)), "409 recordLocked");
  // Has to come before the last post, which would otherwise run into the same lock.
  holder.rollback();
  EXPECT_EQ(movements(inv), 0);
  EXPECT_EQ(status(inv), "Draft");
  EXPECT_EQ(post(inv).status, 200);
}

// Entry lines are summed per card and cost centre together, and the invoice's building, department
// and cost centre go onto the entry's head.
TEST_F(PurchasePostingHttp, CostCentresSumPerCardAndTheHeaderDimensions) {
  const int64_t lineCentre =
      id("INSERT INTO \"costCenter\" (\"costCenterTxt\") VALUES ('Line') RETURNING \"costCenterId\"");
  // The untaxed lines take the header's centre and sum into one debit.
  const json inv =
      draft({{"costCenterId", costCenter},
             {"lines",
              json::array({line(1, 100, {{"taxId", tax}, {"costCenterId", lineCentre}}), line(1, 50), line(2, 25)})}});
  const int64_t invID = inv["id"];
  // Two different numbers, so that swapped columns would show.
  exec(
      "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceBuildingId\" = 7, \"purchaseInvoiceDepartmentId\" = 8 "
      "WHERE \"purchaseInvoiceId\" = ?",
      {invID});
  auto r = post(invID);
  ASSERT_EQ(r.status, 200) << r.res.body;
  auto head =
      inst.db()->query_row(inst.ctx(),
                           "SELECT \"journalEntryBuildingId\", \"journalEntryDepartmentId\", "
                           "\"journalEntryCostCenterId\" FROM \"journalEntry\" WHERE \"journalEntrySourceId\" = ? "
                           "AND \"journalEntrySourceType\" = 'purchaseInvoice'",
                           {invID});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_int64(0), 7);
  EXPECT_EQ(head->get_int64(1), 8);
  EXPECT_EQ(head->get_int64(2), costCenter);
  db::Rows rows = inst.db()->query(
      inst.ctx(),
      "SELECT l.\"journalEntryLineAccountCardId\", l.\"journalEntryLineCostCenterId\", l.\"journalEntryLineDebit\", "
      "l.\"journalEntryLineCredit\" FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
      "l.\"journalEntryId\" WHERE e.\"journalEntrySourceId\" = ? AND e.\"journalEntrySourceType\" = 'purchaseInvoice' "
      "ORDER BY l.\"journalEntryLineSortOrder\"",
      {invID});
  struct Want {
    int64_t card, centre;
    const char *debit, *credit;
  };
  // The stock card appears twice because its lines have two centres: 100 for the line's own, and
  // 50 + 2 * 25 = 100 for the header's. The tax keeps the centre of the line it came from, and the
  // vendor's 215 takes the header's.
  const std::vector<Want> want = {{cardW, lineCentre, "100", "0"},
                                  {cardW, costCenter, "100", "0"},
                                  {cardT, lineCentre, "15", "0"},
                                  {cardV, costCenter, "0", "215"}};
  size_t n = 0;
  for (; rows.next(); ++n) {
    // Stops the test before want is read past its end if there are too many rows.
    ASSERT_LT(n, want.size());
    EXPECT_EQ(rows.get_int64(0), want[n].card) << n;
    EXPECT_EQ(rows.get_int64(1), want[n].centre) << n;
    EXPECT_EQ(rows.get_decimal(2), D(want[n].debit)) << n;
    EXPECT_EQ(rows.get_decimal(3), D(want[n].credit)) << n;
  }
  // Catches the opposite case, too few rows, which the loop alone would let pass.
  EXPECT_EQ(n, want.size());
}

}  // namespace
}  // namespace qorvan::purchases::testing
