// Dispensing and returns: stock out of the branch's warehouse and back,
// the lines' dispensed quantities, the episode's charges and the plans'
// link, all in one transaction, once however many ask at the same time.
#include <gtest/gtest.h>

#include <string>

#include "clinical_order_fixture.hpp"
#include "db/schema.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Places orders for stocked items, sends them through the dispense, dispense-full, return and line
// edit routes, and compares the reply with the stock, movements, charges and plans found in the
// database afterwards. The order helper adds the new lines' ids to lineIDs, and the tests pick
// them by a size noted beforehand or by counting from the back, so ids must be taken before
// another order is placed. Tests that count charges of one case open a new episode for it. The
// racing tests repeat kRounds times, and their stock is sized from it so that it cannot run out.
constexpr int kRounds = 20;

class PharmacyDispense : public ClinicalOrdersHttp {};

TEST_F(PharmacyDispense, WhatIsAskedAgainstWhatRemains) {
  const int64_t drug = item("Cefixime", 2.5, 1000);
  // Each line state is the dispensed quantity and the status, in the order of drugs; its number is
  // parsed again below to work out the stock that must have left. A charge shows the amount for
  // the whole quantity: "5 x2" is 2 units at 2.5.
  struct Case {
    std::string name;
    std::vector<Drug> drugs;
    std::string body;  // the lines refer to the order's lines by index: L0, L1
    std::string want;
    std::vector<std::string> lineStates;
    std::string orderStatus;
    std::vector<std::string> charges;
  };
  // The drug costs 2.5. With 4 ordered and 1 already out, asking 5 is cut to the 3 remaining: the
  // line ends at 4 and 3 x 2.5 = 7.5 is charged. Two entries for one line are not added up: the
  // later 1.5 replaces the 1, giving 3.75. A third of a unit comes to 0.8333325 and is charged as
  // 0.83. A blank text is charged as "Pharmacy dispense".
  const Case cases[] = {
      {"no body dispenses all",
       {{.item = drug, .qty = 2}, {.item = drug, .qty = 1}},
       "",
       "200",
       {"2 Dispensed", "1 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 5 x2 Drug", "PharmacyOrderLine ManualCharge 2.5 x1 Drug"}},
      {"entries of 0 dispense all",
       {{.item = drug, .qty = 2}},
       R"({"lines":[{"lineId":L0,"qty":0}]})",
       "200",
       {"2 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 5 x2 Drug"}},
      {"5 of 3 remaining gives 3",
       {{.item = drug, .qty = 4, .dispensed = 1}},
       R"({"lines":[{"lineId":L0,"qty":5}]})",
       "200",
       {"4 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 7.5 x3 Drug"}},
      {"part of one line",
       {{.item = drug, .qty = 4}, {.item = drug, .qty = 1}},
       R"({"lines":[{"lineId":L0,"qty":1},{"lineId":L0,"qty":1.5}]})",
       "200",
       {"1.5 Partial", "0 Submitted"},
       "Partial",
       {"PharmacyOrderLine ManualCharge 3.75 x1.5 Drug"}},
      {"ordered 0 counts 1",
       {{.item = drug, .qty = 0}},
       "",
       "200",
       {"1 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 2.5 x1 Drug"}},
      {"a third of a unit",
       {{.item = drug, .qty = 0.333333}},
       "",
       "200",
       {"0.333333 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 0.83 x0.333333 Drug"}},
      {"the line's own price wins",
       {{.item = drug, .qty = 1, .price = 4, .txt = "  "}},
       "",
       "200",
       {"1 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 4 x1 Pharmacy dispense"}},
      {"a line without item moves no stock",
       {{.item = 0, .qty = 2, .price = 1.5, .txt = "Syrup"}},
       "",
       "200",
       {"2 Dispensed"},
       "Dispensed",
       {"PharmacyOrderLine ManualCharge 3 x2 Syrup"}},
      {"another order's line asks nothing",
       {{.item = drug, .qty = 1}},
       R"({"lines":[{"lineId":1,"qty":1}]})",
       "400 nothingToDispense",
       {"0 Submitted"},
       "Submitted",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new episode per case, so that the charges read at the end are this case's alone.
    const int64_t ep = openEpisode();
    // Noted before the order is placed: its line i is then lineIDs[first + i].
    const size_t first = lineIDs.size();
    const int64_t o = order(c.drugs, ep);
    std::string body = c.body;
    for (size_t i = 0; i < c.drugs.size(); ++i)
      for (size_t at; (at = body.find("L" + std::to_string(i))) != std::string::npos;)
        body.replace(at, 2, std::to_string(lineIDs[first + i]));
    const double before = onHand(drug);
    const int64_t moved = movements();
    // The body goes out as raw text, which lets a case send none at all.
    auto r = call("POST", path("pharmacy-orders", o, "/dispense"), body);
    EXPECT_EQ(r.status == 200 ? "200" : refusal(r), c.want) << r.res.body;
    if (r.status == 200) {
      EXPECT_EQ(r.json()["orderStatus"], c.orderStatus);
    }
    EXPECT_EQ(orderStatus(o), c.orderStatus);
    double out = 0;
    int64_t moves = 0;
    for (size_t i = 0; i < c.drugs.size(); ++i) {
      EXPECT_EQ(lineState(lineIDs[first + i]), c.lineStates[i]) << i;
      // What this request gave out, without what the line started with: 4 - 1 = 3 in the case that
      // asks for 5.
      const double now = std::stod(c.lineStates[i]) - c.drugs[i].dispensed;
      // A line without an item is dispensed and charged but has no stock to take, so it adds
      // neither quantity nor movement.
      if (c.drugs[i].item > 0 && now > 0) {
        out += now;
        ++moves;
      }
    }
    // Compared with a tolerance, as 0.333333 taken from 1000 is not exact in a double.
    EXPECT_NEAR(before - onHand(drug), out, 1e-9);
    // One movement per stocked line that gave something, however many entries named it.
    EXPECT_EQ(movements() - moved, moves);
    EXPECT_EQ(lines(ep), c.charges);
  }
}

TEST_F(PharmacyDispense, RefusalsLeaveEverythingAsItWas) {
  // Insulin has 1 in stock and is ordered in larger quantities below; the last item has a NULL
  // price.
  const int64_t drug = item("Metformin", 3, 5), scarce = item("Insulin", 40, 1), unpriced = item("Free", db::Value());
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string want;
  };
  // Episode 0 makes a hand order. This one has enough stock and fails on the missing episode; the
  // next lacks both and must report the stock, which fixes the order of the two refusals.
  const int64_t hand = order({{.item = drug, .qty = 1}}, 0);
  const int64_t handScarce = order({{.item = scarce, .qty = 3}}, 0);
  const int64_t done = order({{.item = drug, .qty = 1, .dispensed = 1}});
  // The spaces around the status are deliberate: the order must still be recognised as dispensed.
  exec("UPDATE \"pharmacyOrder\" SET \"pharmacyOrderStatus\" = ' Dispensed ' WHERE \"pharmacyOrderId\" = ?", {done});
  // The first line could be served and the second cannot, so a refusal that kept the first line's
  // work would show up in the counts below.
  const int64_t twoLines = order({{.item = drug, .qty = 1}, {.item = scarce, .qty = 2}});
  const int64_t other = order({{.item = drug, .qty = 1}});
  const int64_t full = order({{.item = drug, .qty = 1, .dispensed = 1}, {.item = drug, .qty = 2}});
  // Counted from the back: the last two ids are the lines of full, and the one before them is the
  // single line of other. Another order placed in between would shift all three.
  const int64_t fullDone = lineIDs[lineIDs.size() - 2], fullOpen = lineIDs.back(),
                otherLine = lineIDs[lineIDs.size() - 3];
  const std::string fullPath = path("pharmacy-orders", full, "/dispense-full");
  // The requests are wrapped in lambdas so that they run in the loop, after the starting counts
  // are taken. The id 4294967296 is 2^32, which would become 0 if cut to 32 bits; it must answer
  // as not found, unlike a real 0, which is invalid.
  const Case cases[] = {
      {"a hand order", [&] { return refusal(dispense(hand)); }, "400 episodeRequired"},
      {"a hand order out of stock", [&] { return refusal(dispense(handScarce)); }, "400 insufficientStock"},
      {"an order already dispensed", [&] { return refusal(dispense(done)); }, "400 alreadyDispensed"},
      {"stock refused on the second line", [&] { return refusal(dispense(twoLines)); }, "400 insufficientStock"},
      {"dispense-full of a done line",
       [&] {
         // The order itself is still open here, so the refusal comes from the line having nothing
         // left.
         return refusal(send("POST", fullPath, {{"lineIds", {fullDone}}}));
       },
       "400 nothingToDispense"},
      {"dispense-full of another order's line",
       [&] {
         return refusal(send("POST", fullPath, {{"lineIds", {otherLine}}}));
       },
       "400 nothingToDispense"},
      {"no such order", [&] { return refusal(dispense(999999)); }, "404 notFound"},
      {"order id beyond INTEGER", [&] { return refusal(dispense(4294967296)); }, "404 notFound"},
      {"order id 0", [&] { return refusal(call("POST", "/api/v1/pharmacy-orders/0/dispense")); }, "400 invalidId"},
  };
  // Taken after the orders are placed and before any refusal runs, so any difference later comes
  // from a refused request.
  const int64_t moved = movements(), charged = charges();
  const double stockDrug = onHand(drug), stockScarce = onHand(scarce);
  // An unlinked plan for this drug and episode gives a dispensing something to link, so the check
  // for plan links below has a row that could go wrong.
  exec(
      "INSERT INTO \"marMedicationPlan\" (\"marMedicationPlanEpisodeId\", \"marMedicationPlanItemId\", "
      "\"marMedicationPlanIsDeleted\") VALUES (?, ?, FALSE)",
      {episode, drug});
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
  EXPECT_EQ(movements(), moved);
  EXPECT_EQ(charges(), charged);
  EXPECT_EQ(onHand(drug), stockDrug);
  EXPECT_EQ(onHand(scarce), stockScarce);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"marMedicationPlan\" WHERE \"marMedicationPlanPharmacyOrderLineId\" > 0"), 0)
      << "no plan link stays";
  for (int64_t o : {hand, twoLines, other}) EXPECT_EQ(orderStatus(o), "Submitted") << o;
  // The orders done and full are left out, as their lines start with a dispensed quantity.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineDispensedQty\" > 0 AND "
                  "\"pharmacyOrderLineOrderId\" IN (?, ?, ?)",
                  {hand, twoLines, other}),
            0);

  // An item without price dispenses at 0; dispense-full names its lines.
  const int64_t free = order({{.item = unpriced, .qty = 1}});
  EXPECT_EQ(dispense(free).status, 200);
  EXPECT_EQ(lines(episode).back(), "PharmacyOrderLine ManualCharge 0 x1 Drug");
  // Named beside a line of the order, the foreign line is passed over and does not fail the
  // request. The order becomes Dispensed because its other line was already complete.
  auto r = send("POST", fullPath, {{"lineIds", {fullOpen, otherLine}}});
  EXPECT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["orderStatus"], "Dispensed");
  EXPECT_EQ(lineState(fullOpen), "2 Dispensed");
  EXPECT_EQ(lineState(otherLine), "0 Submitted") << "another order's line is never dispensed";
  // A branch without warehouse: refused before the order is read.
  token = user("elsewhere", {"pharmacy.clinical"},
               id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Annex') RETURNING \"branchId\""));
  EXPECT_EQ(refusal(dispense(other)), "400 warehouseRequired");
}

TEST_F(PharmacyDispense, AnUnlinkedPlanOfTheItemAndEpisodeGetsTheLineAndGivesItsInterval) {
  const int64_t drug = item("Heparin", 8);
  // Without a line argument the plan is stored with NULL, which is the unlinked state.
  auto plan = [&](int64_t ep, int64_t it, db::Value freq, db::Value line = {}, bool deleted = false) {
    return id(
        "INSERT INTO \"marMedicationPlan\" (\"marMedicationPlanEpisodeId\", \"marMedicationPlanItemId\", "
        "\"marMedicationPlanFreqHours\", \"marMedicationPlanPharmacyOrderLineId\", \"marMedicationPlanIsDeleted\") "
        "VALUES (?, ?, ?, ?, ?) RETURNING \"marMedicationPlanId\"",
        {ep, it, freq, line, deleted});
  };
  // The plans that must be passed over have the shortest intervals, 4, 3 and 2 hours, so a
  // dispensing that wrongly used one of them would not end up with 6.
  const int64_t mine = plan(episode, drug, 6), second = plan(episode, drug, 12), linked = plan(episode, drug, 4, 77),
                otherEpisode = plan(openEpisode(), drug, 3), deleted = plan(episode, drug, 2, {}, true);
  const int64_t o = order({{.item = drug, .qty = 1}});
  ASSERT_EQ(dispense(o).status, 200);
  // COALESCE reads an unlinked plan as 0, a plain number to compare.
  auto lineOf = [&](int64_t p) {
    return count(
        "SELECT COALESCE(\"marMedicationPlanPharmacyOrderLineId\", 0) FROM \"marMedicationPlan\" WHERE "
        "\"marMedicationPlanId\" = ?",
        {p});
  };
  EXPECT_EQ(lineOf(mine), lineIDs.back());
  EXPECT_EQ(lineOf(second), lineIDs.back());
  EXPECT_EQ(lineOf(linked), 77);
  EXPECT_EQ(lineOf(otherEpisode), 0);
  EXPECT_EQ(lineOf(deleted), 0);
  // Both unlinked plans get the line, but the interval comes from the first, 6, and not from the
  // second, 12.
  EXPECT_EQ(count("SELECT \"pharmacyOrderLineFreqHours\" FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineId\" = ?",
                  {lineIDs.back()}),
            6);
  // A line with its own interval keeps it; one without any plan gets NULL.
  const int64_t kept = order({{.item = drug, .qty = 1, .freqHours = 24}});
  // An interval of 0 on the line does not count as its own, and with no plan for this item it is
  // cleared.
  const int64_t bare = order({{.item = item("Saline", 1), .qty = 1, .freqHours = 0}});
  ASSERT_EQ(dispense(kept).status, 200);
  ASSERT_EQ(dispense(bare).status, 200);
  // Read as text so that NULL shows as "<null>" and cannot be mistaken for 0.
  EXPECT_EQ(text("SELECT CAST(\"pharmacyOrderLineFreqHours\" AS VARCHAR(9)) FROM \"pharmacyOrderLine\" WHERE "
                 "\"pharmacyOrderLineOrderId\" = ?",
                 {kept}),
            "24");
  EXPECT_EQ(text("SELECT CAST(\"pharmacyOrderLineFreqHours\" AS VARCHAR(9)) FROM \"pharmacyOrderLine\" WHERE "
                 "\"pharmacyOrderLineOrderId\" = ?",
                 {bare}),
            "<null>");
}

TEST_F(PharmacyDispense, ReturnsTakeBackCharges) {
  const int64_t drug = item("Omeprazole", 4, 50);
  const int64_t o = order({{.item = drug, .qty = 5}});
  const int64_t line = lineIDs.back();
  ASSERT_EQ(dispense(o).status, 200);
  const std::string ret = path("pharmacy-orders", o, "/return");
  // Returning 2 of 5 leaves 3 dispensed. The charge is not invoiced yet, so it is cut down in
  // place from 20 to 3 x 4 = 12, and the stock goes 50 - 5 + 2 = 47.
  auto r = post(ret, {{"lines", {{{"lineId", line}, {"qty", 2}}}}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["orderStatus"], "Partial");
  EXPECT_EQ(lineState(line), "3 Partial");
  EXPECT_EQ(lines(episode), std::vector<std::string>{"PharmacyOrderLine ManualCharge 12 x3 Drug"}) << "no negative line";
  EXPECT_EQ(onHand(drug), 47);

  // Once invoiced, a return writes its own negative line.
  exec("UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Invoiced'");
  // The invoiced charge can no longer be cut down. The return line keeps a positive quantity of 1
  // and carries the minus in the unit price, so its amount is 1 x -4 = -4.
  r = post(ret, {{"lines", {{{"lineId", line}, {"qty", 1}}}}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  auto neg =
      inst.db()->query_row(inst.ctx(),
                           "SELECT \"visitChargeLineQty\", \"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", "
                           "\"visitChargeLineNotes\", \"visitChargeLineStatus\" FROM \"visitChargeLine\" WHERE "
                           "\"visitChargeLineSourceKind\" = 'PharmacyReturn' AND \"visitChargeLineSourceId\" = ?",
                           {line});
  // Stops the test when no row was found, as the lines below read through neg.
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->get_decimal(0).to_string(), "1");
  EXPECT_EQ(neg->get_decimal(1).to_string(), "-4");
  EXPECT_EQ(neg->get_decimal(2).to_string(), "-4");
  EXPECT_EQ(neg->get_string(3), "Return Drug");
  EXPECT_EQ(neg->get_string(4), "Approved");

  // Everything back: approved charges cancelled, lines and order "Open".
  const int64_t o2 = order({{.item = drug, .qty = 2}, {.item = drug, .qty = 1}});
  const int64_t l1 = lineIDs[lineIDs.size() - 2], l2 = lineIDs.back();
  ASSERT_EQ(dispense(o2).status, 200);
  // No body returns everything that was dispensed.
  r = post(path("pharmacy-orders", o2, "/return"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["orderStatus"], "Open");
  EXPECT_EQ(lineState(l1), "0 Open");
  EXPECT_EQ(lineState(l2), "0 Open");
  // A cancelled charge is marked in both ways, by status and as deleted; one of them alone would
  // not be counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceId\" IN (?, ?) AND "
                  "\"visitChargeLineStatus\" = 'Cancelled' AND \"visitChargeLineIsDeleted\" = TRUE",
                  {l1, l2}),
            2);
  EXPECT_EQ(refusal(post(path("pharmacy-orders", o2, "/return"))), "400 nothingToReturn");
  // 50 - 5 + 2 + 1 leaves 48, and the second order's 3 went out and came back.
  EXPECT_EQ(onHand(drug), 48);
  // An open order dispenses again.
  EXPECT_EQ(dispense(o2).status, 200);
}

TEST_F(PharmacyDispense, AnOlderLineTableDispensesFromItsNullQuantities) {
  const int64_t drug = item("Old stock", 2);
  const int64_t o = order({{.item = drug, .qty = 2}});
  // The quantity is NULL where it would normally be 0, and must count as nothing dispensed: adding
  // to it unguarded in SQL would give NULL again.
  exec("UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineDispensedQty\" = NULL WHERE \"pharmacyOrderLineOrderId\" = ?",
       {o});
  auto r = dispense(o);
  EXPECT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(lineState(lineIDs.back()), "2 Dispensed");
}

TEST_F(PharmacyDispense, TwoDispensingsOfOneLineDispenseOnce) {
  const int64_t drug = item("Racing", 1, kRounds * 10);
  // Noted before the first order, so placing the orders counts as well as dispensing them.
  const auto ddl = db::schemaDDLCount();
  for (int i = 0; i < kRounds; ++i) {
    const int64_t o = order({{.item = drug, .qty = 3}});
    const std::string p = path("pharmacy-orders", o, "/dispense");
    // The loser either waited on the order and found it changed, or came
    // after and found it dispensed.
    const auto got = race(p, p);
    // Exactly one request may pass. The loser has two valid answers because the timing decides
    // which check it meets; two successes match neither set.
    EXPECT_TRUE(got == (std::multiset<std::string>{"200", "409 concurrentDispense"}) ||
                got == (std::multiset<std::string>{"200", "400 alreadyDispensed"}))
        << i << ": " << *got.begin() << ", " << *got.rbegin();
    EXPECT_EQ(lineState(lineIDs.back()), "3 Dispensed") << i;
  }
  // 200 in stock less 20 rounds of 3 leaves 140; a line dispensed twice would take 3 more, even if
  // its own quantity looked right.
  EXPECT_EQ(onHand(drug), kRounds * 10 - kRounds * 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceKind\" = 'PharmacyOrderLine'"),
            kRounds);
  EXPECT_EQ(db::schemaDDLCount(), ddl) << "a steady dispensing runs no DDL";
}

TEST_F(PharmacyDispense, AnEditRacingADispensingLeavesALineThatAgreesWithItsStockAndCharges) {
  const int64_t drug = item("Edited", 1, kRounds * 10);
  for (int i = 0; i < kRounds; ++i) {
    const int64_t ep = openEpisode();
    const int64_t o = order({{.item = drug, .qty = 3}}, ep);
    const int64_t line = lineIDs.back();
    const double before = onHand(drug);
    // Each thread writes its own reply and both are read after the joins, so no lock is needed.
    Reply d, e;
    std::thread t1([&] { d = dispense(o); });
    std::thread t2([&] {
      e = send("PUT", path("pharmacy-orders", o, "/lines/") + std::to_string(line), {{"itemId", drug}, {"qty", 4}});
    });
    t1.join();
    t2.join();
    // One may lose to the other, but both failing would mean that they blocked each other.
    EXPECT_TRUE(d.status == 200 || e.status == 200) << d.res.body << " " << e.res.body;
    for (const Reply* r : {&d, &e})
      if (r->status != 200) {
        // Found changed under its write, or already dispensed when read.
        EXPECT_TRUE(r->status == 409 || refusal(*r) == "400 orderClosed" || refusal(*r) == "400 lineFullyDispensed")
            << r->res.body;
      }
    // Read once both are finished. Which request won is left open: the checks below ask only that
    // the row, the stock and the charges tell the same story.
    auto l =
        inst.db()->query_row(inst.ctx(),
                             "SELECT \"pharmacyOrderLineQty\", COALESCE(\"pharmacyOrderLineDispensedQty\", 0), "
                             "\"pharmacyOrderLineStatus\" FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineId\" = ?",
                             {line});
    const double qty = l->get_decimal(0).to_double(), dispensed = l->get_decimal(1).to_double();
    EXPECT_LE(dispensed, qty) << i;
    // The status must say Dispensed exactly when the quantity is reached. An edit to 4 that lands
    // on a line with 3 dispensed must not leave it marked as complete.
    EXPECT_EQ(l->get_string(2) == "Dispensed", dispensed > 0 && dispensed >= qty) << i << " " << l->get_string(2);
    EXPECT_DOUBLE_EQ(before - onHand(drug), dispensed) << i;
    // The quantities charged to this round's own episode must add up to what the line says was
    // dispensed, whether that is 0, 3 or 4.
    EXPECT_DOUBLE_EQ(money("SELECT COALESCE(SUM(\"visitChargeLineQty\"), 0) FROM \"visitChargeLine\" WHERE "
                           "\"visitChargeLineEpisodeId\" = ?",
                           {ep}),
                     dispensed)
        << i;
  }
}

}  // namespace
}  // namespace qorvan::testsupport
