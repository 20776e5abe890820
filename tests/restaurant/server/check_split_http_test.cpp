// Splitting a check: equal parts and line groups with their exact shares,
// the refusals that leave everything as it was, dine-in splits onto empty
// tables, and splits racing posts, other splits and new invoices.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <set>
#include <thread>

#include "sales/invoice_numbers.hpp"
#include "sales/invoice_store.hpp"
#include "split_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// Adds two readers to the split fixture: the check ids a reply reports, and one check's row
// flattened to a string so that a single comparison covers six columns.
class CheckSplit : public testsupport::SplitHttp {
 public:
  // The ids keep the reply's order. Tests index them by group, so they also rely on the route
  // reporting new checks in the order of the groups that made them.
  std::vector<int64_t> created(const Reply& r) {
    std::vector<int64_t> out;
    // The parsed body gets a name so that the array stays alive for the whole loop below.
    const json j = r.json();
    for (const auto& v : j["createdActiveOrderIds"]) out.push_back(v.get<int64_t>());
    return out;
  }
  // Gives kitchen status, commercial status, label, check number, table id and fulfillment, joined
  // by slashes. Each column is coalesced because a single NULL would turn the whole concatenation
  // into NULL; a missing value reads as "-" or 0.
  std::string orderText(int64_t order) {
    return text(
        "SELECT COALESCE(\"posActiveOrderKitchenStatus\", '-') || '/' || "
        "COALESCE(\"posActiveOrderCommercialStatus\", '-') || '/' || "
        "COALESCE(\"posActiveOrderTableLabel\", '-') || '/' || COALESCE(\"posActiveOrderCheckNo\", 0) || '/' || "
        "COALESCE(\"posActiveOrderDiningTableId\", 0) || '/' || COALESCE(\"posActiveOrderFulfillment\", '-') "
        "FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
        {order});
  }
};

// N equal parts create N-1 new checks, and the source keeps what is left rather than a rounded
// share. For 1 at 100 in three parts, two checks take 0.333333 and 33.3333, leaving 1 - 0.666666 =
// 0.333334 and 100 - 66.6666 = 33.3334, so nothing is lost to rounding.
TEST_F(CheckSplit, EqualPartsMoveRoundedSharesAndTheSourceKeepsTheRest) {
  const struct {
    const char* mode;
    int parts;
    const char* qty;
    const char* total;
    std::vector<std::string> moved;  // each new check's one line
    std::string kept;
    std::string keptTotal;
  } cases[] = {
      {"equal", 2, "3", "30", {"1.500000/15.000000"}, "1.500000/15.000000", "15.000000"},
      {" EQUAL ", 3, "1", "100", {"0.333333/33.333300", "0.333333/33.333300"}, "0.333334/33.333400", "33.333400"},
  };
  for (const auto& c : cases) {
    const int64_t inv = invoice();
    line(inv, c.qty, c.total);
    const int64_t order = check(inv, {});
    auto r = split({{"sourceActiveOrderId", order}, {"mode", c.mode}, {"equalParts", c.parts}});
    ASSERT_EQ(r.status, 200) << c.mode << ": " << r.res.body;
    EXPECT_EQ(r.json()["sourceActiveOrderId"], order);
    const auto ids = created(r);
    ASSERT_EQ(ids.size(), c.moved.size()) << r.res.body;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const int64_t newInv = invoiceOf(ids[i]);
      EXPECT_EQ(lines(newInv), std::vector<std::string>{c.moved[i]}) << c.mode;
      // The text after the slash is the line's amount. A new check has one line here, so its net
      // total must equal that amount.
      EXPECT_EQ(netTotal(newInv), c.moved[i].substr(c.moved[i].find('/') + 1)) << c.mode;
    }
    EXPECT_EQ(lines(inv), std::vector<std::string>{c.kept}) << c.mode;
    EXPECT_EQ(netTotal(inv), c.keptTotal) << c.mode;
  }
}

// Each case must give its exact status and message, and afterwards the row counts, the soup line
// and the source check's row are compared with their state before the loop.
TEST_F(CheckSplit, RefusalsLeaveEverythingAsItWas) {
  const int64_t inv = invoice();
  const int64_t soupLine = line(inv, "3", "30");
  const int64_t order = check(inv, {});
  const int64_t posted = check(invoice("Posted", "SI-00077"), {});
  const int64_t cancelledInv = check(invoice("Cancelled", "SI-00078"), {});
  const int64_t served = check(invoice(), {.kitchen = "Served"});
  // The stored status has blanks and lower case on purpose: the check must still count as closed.
  const int64_t completed = check(invoice(), {.commercial = " completed "});
  const int64_t north = check(invoice(), {.branchID = otherBranch});
  // A check with no invoice at all has nothing to split, which is refused as sourceInvoiceRequired
  // rather than notFound.
  const int64_t noInvoice = check(std::nullopt, {});
  // The soup line has 3 to give, so 3.001 exceeds it, while a second move after all 3 are taken
  // finds no line, whether in the same group or a later one. The posted, cancelled, served and
  // completed checks are sent lines that are not theirs, yet the answer is about their state,
  // which shows that state is tested before lines are looked up.
  const struct {
    const char* name;
    json body;
    int status;
    const char* message;
  } cases[] = {
      {"other mode, no groups",
       {{"sourceActiveOrderId", order}, {"mode", "lines"}, {"equalParts", 5}},
       400,
       "invalidSplit"},
      {"one part", {{"sourceActiveOrderId", order}, {"mode", "equal"}, {"equalParts", 1}}, 400, "invalidSplit"},
      {"no source", groups(0, json::array({{{"lines", json::array({move(soupLine, 1)})}}})), 400, "invalidSplit"},
      {"bad body", json::array(), 400, "invalidBody"},
      {"line id 0", groups(order, json::array({{{"lines", json::array({move(0, 1)})}}})), 400, "invalidSplitLine"},
      {"qty 0", groups(order, json::array({{{"lines", json::array({move(soupLine, 0)})}}})), 400, "invalidSplitLine"},
      {"too much", groups(order, json::array({{{"lines", json::array({move(soupLine, 3.001)})}}})), 400,
       "splitQtyExceeded"},
      {"twice after all", groups(order, json::array({{{"lines", json::array({move(soupLine, 3), move(soupLine, 1)})}}})),
       400, "splitLineNotFound"},
      {"twice over groups",
       groups(order, json::array({{{"lines", json::array({move(soupLine, 3)})}},
                                  {{"lines", json::array({move(soupLine, 1)})}}})),
       400, "splitLineNotFound"},
      {"another invoice's line", groups(posted, json::array({{{"lines", json::array({move(soupLine, 1)})}}})), 409,
       "documentLocked"},
      {"cancelled invoice", groups(cancelledInv, json::array({{{"lines", json::array({move(1, 1)})}}})), 409,
       "documentLocked"},
      {"served", groups(served, json::array({{{"lines", json::array({move(1, 1)})}}})), 409, "checkClosed"},
      {"completed", groups(completed, json::array({{{"lines", json::array({move(1, 1)})}}})), 409, "checkClosed"},
      {"other branch", groups(north, json::array({{{"lines", json::array({move(1, 1)})}}})), 404, "notFound"},
      {"missing", groups(99999, json::array({{{"lines", json::array({move(1, 1)})}}})), 404, "notFound"},
      {"no invoice", groups(noInvoice, json::array({{{"lines", json::array({move(1, 1)})}}})), 400,
       "sourceInvoiceRequired"},
      {"no lines",
       {{"sourceActiveOrderId", check(invoice(), {})}, {"mode", "equal"}, {"equalParts", 2}},
       400,
       "invalidSplit"},
  };
  // These counts must come after the case table, because building its "no lines" entry creates one
  // more invoice and check.
  const int64_t invoicesBefore = invoices(), ordersBefore = orders();
  const std::string orderBefore = orderRowText(order);
  for (const auto& c : cases) {
    auto r = split(c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.res.body;
    EXPECT_EQ(r.json().value("message", ""), c.message) << c.name;
  }
  EXPECT_EQ(invoices(), invoicesBefore);
  EXPECT_EQ(orders(), ordersBefore);
  EXPECT_EQ(lines(inv), std::vector<std::string>{"3.000000/30.000000"});
  EXPECT_EQ(orderRowText(order), orderBefore);
  // A user without the settle right is refused before the handler.
  EXPECT_EQ(split(groups(order, json::array({{{"lines", json::array({move(soupLine, 1)})}}})), cook).status, 403);
}

// Moving all of a line takes its production task along, while moving part of it leaves the task
// with the source check.
TEST_F(CheckSplit, LineGroupsMoveWholeLinesWithTheirTasksAndPartsWithout) {
  invoice("Posted", "SI-00090");  // the highest number in use, on another invoice
  const int64_t inv = invoice("Held");
  const int64_t soupLine = line(inv, "3", "30");
  const int64_t colaLine = line(inv, "2", "8", "Cola");
  const int64_t breadLine = line(inv, "1", "5", "Bread");
  const int64_t order = check(inv, {.fulfillment = "Pickup"});
  const std::string orderBefore = orderRowText(order);
  // Inserts a sent production task tied to the source check, its invoice and one line, so the test
  // can see which of those links the split rewrites.
  const auto task = [&](int64_t lineID) {
    return id(
        "INSERT INTO \"productionTask\" (\"productionTaskActiveOrderId\", \"productionTaskSalesInvoiceId\", "
        "\"productionTaskSalesInvoiceLineId\", \"productionTaskStatus\", \"productionTaskBranchId\", "
        "\"productionTaskIsDeleted\") VALUES (?, ?, ?, 'Sent', ?, FALSE) RETURNING \"productionTaskId\"",
        {order, inv, lineID, branch});
  };
  const int64_t soupTask = task(soupLine), colaTask = task(colaLine), breadTask = task(breadLine);
  // The soup quantity is a hair over 3 and still counts as the whole line, unlike the 3.001
  // refused above. Cola is drawn on twice: 2 for 8 gives 0.5 for 2 to each group and leaves 1 for
  // 4. The middle group is empty and creates no check, hence two ids from three groups.
  auto r = split(groups(order, json::array({
                                   {{"lines", json::array({move(soupLine, 3.0000000004), move(colaLine, 0.5)})},
                                    {"label", "  Seat 2  "}},
                                   {{"lines", json::array()}},
                                   {{"lines", json::array({move(colaLine, 0.5)})}},
                               })));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const auto ids = created(r);
  ASSERT_EQ(ids.size(), 2u);
  const int64_t first = invoiceOf(ids[0]), second = invoiceOf(ids[1]);
  EXPECT_EQ(lines(first), (std::vector<std::string>{"3.000000/30.000000", "0.500000/2.000000"}));
  EXPECT_EQ(lines(second), (std::vector<std::string>{"0.500000/2.000000"}));
  EXPECT_EQ(lines(inv), (std::vector<std::string>{"1.000000/4.000000", "1.000000/5.000000"}));
  // The source keeps cola at 4 and bread at 5, which is 9; the first new invoice has soup at 30
  // and cola at 2, which is 32. Together with the second's 2 that makes the original 43.
  EXPECT_EQ(netTotal(inv), "9.000000");
  EXPECT_EQ(netTotal(first), "32.000000");
  // Numbering continues after SI-00090, so the new invoices take 00091 and 00092 in group order.
  // The new invoice is a Draft even though its source is Held, and it carries a dining table and 4
  // guests.
  EXPECT_EQ(text("SELECT \"salesInvoiceDocumentNo\" || '/' || \"salesInvoiceStatus\" || '/' || "
                 "\"salesInvoiceDiningTableId\" || '/' || \"salesInvoiceGuests\" FROM \"salesInvoice\" "
                 "WHERE \"salesInvoiceId\" = ?",
                 {first}),
            "SI-00091/Draft/" + std::to_string(diningTable) + "/4");
  EXPECT_EQ(text("SELECT \"salesInvoiceDocumentNo\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {second}),
            "SI-00092");
  // The given label is stored trimmed. The check itself has no table and no check number, both
  // read as 0, even though its invoice names a dining table.
  EXPECT_EQ(orderText(ids[0]), "Open/Opened/Seat 2/0/0/Pickup");
  EXPECT_EQ(orderText(ids[1]), "Open/Opened/Window/0/0/Pickup");
  // The whole soup line went with its task; the cola parts left theirs.
  const auto taskAt = [&](int64_t t) {
    return count("SELECT \"productionTaskActiveOrderId\" FROM \"productionTask\" WHERE \"productionTaskId\" = ?", {t});
  };
  EXPECT_EQ(taskAt(soupTask), ids[0]);
  // The task must also point at the new line, not just the new check. Soup was the first line
  // moved into that invoice, so it has the lowest line id there.
  EXPECT_EQ(count("SELECT \"productionTaskSalesInvoiceLineId\" FROM \"productionTask\" WHERE \"productionTaskId\" = ?",
                  {soupTask}),
            count("SELECT MIN(\"salesInvoiceLineId\") FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ?", {first}));
  EXPECT_EQ(taskAt(colaTask), order);
  EXPECT_EQ(taskAt(breadTask), order);
  // The emptied source line is marked deleted and its row stays, so a query on invoice lines has
  // to filter on the deleted flag.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceLineId\" = ? "
                  "AND \"salesInvoiceLineIsDeleted\" IS TRUE",
                  {soupLine}),
            1);
  EXPECT_EQ(orderRowText(order), orderBefore);
}

// A dine-in check may only be split onto other, empty tables, one per new check. Each successful
// group opens a visit at its table; each refusal must leave the visits and invoices as they were.
TEST_F(CheckSplit, DineInSplitsOpenAVisitAtEachEmptyTable) {
  const int64_t t2 = table({{"txt", "T2"}, {"seats", 4}});
  const int64_t t3 = table({{"txt", "T3"}, {"seats", 4}});
  const int64_t busy = table({{"txt", "T4"}, {"seats", 4}});
  // The open visit is what makes this table count as occupied.
  visitRow(busy, "Open");
  const auto dineIn = [&] {
    const int64_t inv = invoice();
    line(inv, "2", "20");
    line(inv, "1", "6", "Tea");
    return check(inv, {.table = diningTable, .fulfillment = "DineIn"});
  };
  // Returns the id of a check's line by zero-based position. ROWS counts from 1 and includes both
  // ends, so position 0 becomes ROWS 1 TO 1.
  const auto lineOf = [&](int64_t order, int i) {
    return count(
        "SELECT \"salesInvoiceLineId\" FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
        "ORDER BY \"salesInvoiceLineId\" ROWS " +
            std::to_string(i + 1) + " TO " + std::to_string(i + 1),
        {invoiceOf(order)});
  };
  // The bodies are functions because line ids are known only once the loop has created a fresh
  // check for the case.
  const struct {
    const char* name;
    std::function<json(int64_t)> body;
    const char* message;
  } refusals[] = {
      {"no destination",
       [&](int64_t o) {
         return groups(o, json::array({{{"lines", json::array({move(lineOf(o, 0), 1)})}}}));
       },
       "splitNeedsEmptyTable"},
      {"own table",
       [&](int64_t o) {
         return groups(o,
                       json::array({{{"lines", json::array({move(lineOf(o, 0), 1)})}, {"diningTableId", diningTable}}}));
       },
       "oneInvoicePerTable"},
      {"one table twice",
       [&](int64_t o) {
         json b = groups(o, json::array({{{"lines", json::array({move(lineOf(o, 0), 1)})}},
                                         {{"lines", json::array({move(lineOf(o, 1), 1)})}}}));
         // Destinations can be given as one list matched to the groups by position, instead of a
         // diningTableId inside each group. Here both groups land on the same table.
         b["destinationDiningTableIds"] = {t2, t2};
         return b;
       },
       "oneInvoicePerTable"},
      {"occupied",
       [&](int64_t o) {
         return groups(o, json::array({{{"lines", json::array({move(lineOf(o, 0), 1)})}, {"diningTableId", busy}}}));
       },
       "tableOccupied"},
  };
  for (const auto& c : refusals) {
    const int64_t order = dineIn();
    // Counted after dineIn(), which adds an invoice of its own for every case.
    const int64_t visitsBefore = count("SELECT COUNT(*) FROM \"diningTableVisit\"");
    const int64_t invoicesBefore = invoices();
    auto r = split(c.body(order));
    EXPECT_EQ(r.status, 409) << c.name << ": " << r.res.body;
    EXPECT_EQ(r.json().value("message", ""), c.message) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTableVisit\""), visitsBefore) << c.name;
    EXPECT_EQ(invoices(), invoicesBefore) << c.name;
  }
  // An empty group keeps its place in the destinations.
  const int64_t order = dineIn();
  json body = groups(order, json::array({{{"lines", json::array()}},
                                         {{"lines", json::array({move(lineOf(order, 0), 1)})}, {"label", "Birthday"}},
                                         {{"lines", json::array({move(lineOf(order, 1), 1)})}}}));
  // The occupied table pairs with the empty group, so it is not used and refuses nothing; t2 and
  // t3 go to the second and third groups. If empty groups were dropped before pairing, the first
  // real group would get the occupied table and the split would fail.
  body["destinationDiningTableIds"] = {busy, t2, t3};
  auto r = split(body);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const auto ids = created(r);
  ASSERT_EQ(ids.size(), 2u);
  // The check number is 1 because each visit is new. A group's own label wins; without one, the
  // check shows the name of its table, as T3 does.
  EXPECT_EQ(orderText(ids[0]), "Open/Opened/Birthday/1/" + std::to_string(t2) + "/DineIn");
  EXPECT_EQ(orderText(ids[1]), "Open/Opened/T3/1/" + std::to_string(t3) + "/DineIn");
  // The join must find exactly one check in an open visit for 4 guests at each table, so a visit
  // without a check, or two checks in one visit, would fail.
  for (int64_t t : {t2, t3}) {
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM \"diningTableVisit\" v JOIN \"posActiveOrder\" o "
              "ON o.\"posActiveOrderVisitId\" = v.\"diningTableVisitId\" WHERE v.\"diningTableVisitDiningTableId\" = ? "
              "AND v.\"diningTableVisitStatus\" = 'Open' AND v.\"diningTableVisitGuests\" = 4",
              {t}),
        1);
  }
}

// Without dine-in no destination table is needed: new checks join the source's visit if it has one
// and otherwise have neither visit nor number.
TEST_F(CheckSplit, ATakeawayCheckStaysInItsVisitWithTheNextCheckNumbers) {
  const int64_t visit = visitRow(diningTable, "Open");
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitNextCheckNo\" = 3 WHERE \"diningTableVisitId\" = ?", {visit});
  for (const bool inVisit : {true, false}) {
    const int64_t inv = invoice();
    line(inv, "4", "40");
    const int64_t order = check(inv, {.visit = inVisit ? std::optional<int64_t>(visit) : std::nullopt});
    auto r = split({{"sourceActiveOrderId", order}, {"mode", "equal"}, {"equalParts", 3}});
    ASSERT_EQ(r.status, 200) << r.res.body;
    const auto ids = created(r);
    ASSERT_EQ(ids.size(), 2u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // With the visit's counter set to 3, the two new checks are expected to carry 4 and 5.
      // Outside a visit the column is NULL and reads as 0.
      EXPECT_EQ(count("SELECT COALESCE(\"posActiveOrderCheckNo\", 0) FROM \"posActiveOrder\" "
                      "WHERE \"posActiveOrderId\" = ?",
                      {ids[i]}),
                inVisit ? int64_t(4 + i) : 0);
      EXPECT_EQ(count("SELECT COALESCE(\"posActiveOrderVisitId\", 0) FROM \"posActiveOrder\" "
                      "WHERE \"posActiveOrderId\" = ?",
                      {ids[i]}),
                inVisit ? visit : 0);
    }
  }
}

TEST_F(CheckSplit, ALongLabelIsCutAtACharacterBoundary) {
  const int64_t inv = invoice();
  const int64_t l = line(inv, "2", "20");
  const int64_t order = check(inv, {});
  // The single-byte first letter shifts the two-byte characters, so whole characters end at odd
  // lengths. A cut at an even byte count would leave half a character.
  std::string label = "a";
  for (int i = 0; i < 150; ++i) label += "\xD8\xB9";  // Arabic ain, two bytes
  auto r = split(groups(order, json::array({{{"lines", json::array({move(l, 1)})}, {"label", label}}})));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const std::string stored =
      text("SELECT \"posActiveOrderTableLabel\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
           {r.json()["createdActiveOrderIds"][0].get<int64_t>()});
  // The stored label is 1 + 110 * 2 = 221 bytes, which is 111 whole characters out of the 151
  // sent.
  EXPECT_EQ(stored.size(), 221u);
  EXPECT_EQ(stored, label.substr(0, 221));
}

// The whole split is one unit: when the second group fails, the invoice, check and moved line of
// the first must be undone as well.
TEST_F(CheckSplit, AFailureAtTheLastGroupLeavesNothing) {
  const int64_t inv = invoice();
  const int64_t a = line(inv, "2", "20");
  const int64_t b = line(inv, "2", "20");
  const int64_t order = check(inv, {});
  // The exception has to exist before the trigger that names it can be created.
  exec("CREATE EXCEPTION \"splitTestBoomEx\" 'boom'");
  // The trigger fires on the label alone, so the group labelled "fine" is inserted normally and
  // the failure comes after real work has been done.
  exec(
      "CREATE TRIGGER \"splitTestBoom\" FOR \"posActiveOrder\" BEFORE INSERT AS BEGIN "
      "IF (NEW.\"posActiveOrderTableLabel\" = 'boom') THEN EXCEPTION \"splitTestBoomEx\"; END");
  const int64_t invoicesBefore = invoices(), ordersBefore = orders();
  auto r = split(groups(order, json::array({{{"lines", json::array({move(a, 2)})}, {"label", "fine"}},
                                            {{"lines", json::array({move(b, 1)})}, {"label", "boom"}}})));
  EXPECT_EQ(r.status, 500) << r.res.body;
  EXPECT_EQ(invoices(), invoicesBefore);
  EXPECT_EQ(orders(), ordersBefore);
  EXPECT_EQ(lines(inv), (std::vector<std::string>{"2.000000/20.000000", "2.000000/20.000000"}));
}

// A post standing in for the sales posting: the same row lock, then the
// status, held a moment so a split meets it.
void postInvoice(testsupport::SignInInstall& inst, int64_t invoiceID) {
  db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(10));
  // Takes the row lock first, so a split of the same invoice has to wait until this transaction
  // ends.
  sales::lockSalesInvoiceEditableTx(inst.ctx(), tx, invoiceID);
  // Sleeping while the lock is held widens the window in which the other thread can run into it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tx.exec(inst.ctx(), "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?",
          {invoiceID});
  // The commit publishes the Posted status and releases the lock together, so a split that waited
  // sees the posted invoice.
  tx.commit();
}

// Either order is valid. If the post wins, the split gets 409 and the invoice keeps 2 for 20; if
// the split wins, it halves the invoice to 1 for 10 before the post. A 200 with an unhalved
// invoice, or a 409 with a halved one, would fail.
TEST_F(CheckSplit, ASplitRacingAPostNeverChangesAPostedInvoice) {
  for (int round = 0; round < 20; ++round) {
    const int64_t inv = invoice();
    line(inv, "2", "20");
    // The net total is set directly so that the refused branch has a known value to compare with.
    exec("UPDATE \"salesInvoice\" SET \"salesInvoiceNetTotal\" = 20 WHERE \"salesInvoiceId\" = ?", {inv});
    const int64_t order = check(inv, {});
    Reply r;
    std::thread splitter([&] { r = split({{"sourceActiveOrderId", order}, {"mode", "equal"}, {"equalParts", 2}}); });
    std::thread poster([&] { postInvoice(inst, inv); });
    // Both threads write through references to locals, so they must be joined before the reply is
    // read or the round ends.
    splitter.join();
    poster.join();
    ASSERT_TRUE(r.status == 200 || r.status == 409) << r.res.body;
    if (r.status == 409) {
      EXPECT_EQ(r.json()["message"], "documentLocked");
      EXPECT_EQ(lines(inv), std::vector<std::string>{"2.000000/20.000000"});
      EXPECT_EQ(netTotal(inv), "20.000000");
    } else {
      EXPECT_EQ(lines(inv), std::vector<std::string>{"1.000000/10.000000"});
      EXPECT_EQ(netTotal(inv), "10.000000");
    }
  }
}

TEST_F(CheckSplit, TwoSplitsOfOneCheckAtOnceDoNotBothApplyToTheSameLines) {
  int raced = 0;
  for (int round = 0; round < 20; ++round) {
    const int64_t inv = invoice();
    line(inv, "3", "30");
    const int64_t order = check(inv, {});
    Reply a, b;
    const json body = {{"sourceActiveOrderId", order}, {"mode", "equal"}, {"equalParts", 2}};
    std::thread ta([&] { a = split(body); });
    std::thread tb([&] { b = split(body); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.status == 200 || b.status == 200) << a.res.body << " / " << b.res.body;
    // The source invoice comes first in the list because it keeps a share, and the sums below need
    // every part.
    std::vector<int64_t> invs{inv};
    for (const Reply* r : {&a, &b}) {
      if (r->status == 200) {
        for (int64_t o : created(*r)) invs.push_back(invoiceOf(o));
        continue;
      }
      // The loser waited for the winner's lock and fails whole.
      ++raced;
      EXPECT_EQ(r->status, 409) << r->res.body;
      EXPECT_EQ(r->json()["message"], "recordLocked");
    }
    // Whatever overlapped, the quantities and amounts add up.
    core::Decimal qty, total;
    for (int64_t i : invs) {
      auto row = inst.db()->query_row(inst.ctx(),
                                      "SELECT SUM(\"salesInvoiceLineQty\"), SUM(\"salesInvoiceLineTotal\") "
                                      "FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                                      "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                                      {i});
      // SUM over no live rows is NULL, which counts as zero. The query's IS DISTINCT FROM TRUE
      // also keeps rows whose deleted flag is NULL.
      qty += row->opt_decimal(0).value_or(core::Decimal{});
      total += row->opt_decimal(1).value_or(core::Decimal{});
    }
    EXPECT_EQ(qty.to_string(), "3");
    EXPECT_EQ(total.to_string(), "30");
    // Even after two splits the source has a single live line, reduced in place.
    EXPECT_EQ(lines(inv).size(), 1u);
  }
  // Printed rather than asserted, since how often the requests overlap depends on thread timing.
  std::cout << "splits that met another at the lock: " << raced << " of 20\n";
}

// Eight splits and eight direct inserts run together, and both paths draw from the same invoice
// numbers.
TEST_F(CheckSplit, SplitsAndNewInvoicesAtOnceNeverShareANumber) {
  for (int round = 0; round < 20; ++round) {
    std::vector<int64_t> orders;
    for (int i = 0; i < 8; ++i) {
      // Each round's seeds start 100 above the last. A round uses 8 seeds and up to 16 new
      // numbers, so round 0 ends near SI-90023 and cannot run into SI-90100.
      const int64_t inv = invoice("Draft", "SI-" + std::to_string(90000 + round * 100 + i));
      line(inv, "2", "20");
      orders.push_back(check(inv, {}));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // The index is captured by value because the loop moves on while the thread runs.
      threads.emplace_back([&, i] {
        auto r = split({{"sourceActiveOrderId", orders[i]}, {"mode", "equal"}, {"equalParts", 2}});
        if (r.status != 200) ++failures;
      });
      threads.emplace_back([&] {
        try {
          // The turn is declared before the transaction, so it is destroyed after it and still
          // held at the commit. Swapping the two would end the turn while the transaction was
          // still alive.
          const db::NumberTurn turn(inst.ctx(), inst.db(), sales::salesInvoiceNumbering(""));
          db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(10));
          sales::SalesInvoiceNorm n;
          n.docDate = core::Time::from_unix(1'700'000'000);
          n.branchID = branch;
          sales::insertSalesInvoice(inst.ctx(), tx, n, 0);
          tx.commit();
        } catch (const std::exception&) {
          // An exception leaving a thread function would terminate the whole test program, so it
          // is counted instead.
          ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
  }
  // COUNT(DISTINCT) skips NULL, so the difference also rises for an invoice left without a number,
  // not just for a shared one.
  const int shared = count("SELECT COUNT(*) - COUNT(DISTINCT \"salesInvoiceDocumentNo\") FROM \"salesInvoice\"");
  EXPECT_EQ(shared, 0);
  if (shared != 0) {
    // Runs on failure alone and names each invoice that has no number or shares one.
    auto rows =
        inst.db()->query(inst.ctx(),
                         "SELECT \"salesInvoiceId\", COALESCE(\"salesInvoiceDocumentNo\", '<null>'), "
                         "\"salesInvoiceStatus\", \"salesInvoiceIsDeleted\" FROM \"salesInvoice\" s WHERE "
                         "\"salesInvoiceDocumentNo\" IS NULL OR EXISTS (SELECT 1 FROM \"salesInvoice\" o WHERE "
                         "o.\"salesInvoiceDocumentNo\" = s.\"salesInvoiceDocumentNo\" AND o.\"salesInvoiceId\" <> "
                         "s.\"salesInvoiceId\")",
                         {});
    while (rows.next())
      ADD_FAILURE() << "invoice " << rows.get_int64(0) << " number " << rows.get_string(1) << " "
                    << rows.opt_string(2).value_or("") << " deleted " << rows.opt_bool(3).value_or(false);
  }
}

// A till holding a check when it was split saves its cart over the
// server's: the save names the revision it read and is refused, writing
// nothing; saved again over the check as it now is, it goes through.
TEST_F(CheckSplit, AStaleCartSavedAfterASplitIsRefusedAndWritesNothing) {
  const int64_t inv = invoice();
  // A save ensures every table an invoice names before it reads the body.
  ASSERT_EQ(as(settler, "PUT", "/sales-invoices/" + std::to_string(inv), json::object()).status, 400);
  // This insert relies on the refused save above having ensured the currency table, so the two
  // cannot be swapped.
  const int64_t currency =
      id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('EGP', 0) "
         "RETURNING \"currencyId\"");
  const int64_t dish = line(inv, "2", "20");
  const int64_t order = check(inv, {});
  const auto read = [&] { return as(settler, "GET", "/sales-invoices/" + std::to_string(inv)).json()["item"]; };
  // Sends the whole cart for the same line id at a unit price of 10. A null revision is left out
  // of the body instead of being sent as null.
  const auto cart = [&](const json& revision, double qty) {
    json l = {{"id", dish}, {"lineKind", "Item"}, {"sourceId", soup},
              {"qty", qty}, {"unitPrice", 10},    {"warehouseId", warehouse}};
    json body = {{"branchId", branch},
                 {"currencyId", currency},
                 {"lines", json::array({l})},
                 {"payLines", json::array()}};
    if (!revision.is_null()) body["revision"] = revision;
    return as(settler, "PUT", "/sales-invoices/" + std::to_string(inv), body);
  };
  const json held = read();
  ASSERT_FALSE(held.value("revision", "").empty()) << held.dump();
  // Saved from what it read, with nothing between: the save goes.
  ASSERT_EQ(cart(held["revision"], 2).status, 200);
  // Read after the till's own save, so the split makes this revision stale too, while the one in
  // held is older still.
  const json fresh = read();

  auto r = split({{"sourceActiveOrderId", order}, {"mode", "equal"}, {"equalParts", 2}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const std::vector<std::string> halved = lines(inv);
  const std::string total = netTotal(inv);
  ASSERT_EQ(halved, std::vector<std::string>{"1.000000/10.000000"});

  for (const json& stale : {fresh["revision"], held["revision"]}) {
    // The stale cart still says 2. Accepting it would put 20 back on the source while the new
    // check already has 10 of it.
    EXPECT_EQ(refusal(cart(stale, 2)), "409 concurrentModification");
    EXPECT_EQ(lines(inv), halved);
    EXPECT_EQ(netTotal(inv), total);
  }
  // Loaded again, the cart holds the half and saves it.
  const json now = read();
  EXPECT_EQ(now["netTotal"], 10.0);
  // The reloaded cart sends 1, the half that stayed, so the save leaves the line as the split made
  // it.
  EXPECT_EQ(cart(now["revision"], 1).status, 200);
  EXPECT_EQ(lines(inv), std::vector<std::string>{"1.000000/10.000000"});
}

}  // namespace
