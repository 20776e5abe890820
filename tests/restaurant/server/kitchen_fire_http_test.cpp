// The kitchen fire: routing lines to centers, one batch per command key,
// printing, pickup numbers, branch safety and all-or-nothing writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

class KitchenFire : public testsupport::KitchenHttp {
 public:
  // Adds up the rows of the six tables a fire writes, so a test can compare one number before and
  // after. Orders and visits are not in the sum; tests that care about them count them separately.
  int64_t written() {
    return rows("productionBatch") + rows("productionTicket") + rows("productionTask") + rows("printQueueJob") +
           rows("productionFireCommand") + rows("opsNotification");
  }
  // Flattens the batch in ticket order, then task order, so two batches compare equal only if
  // their tasks also come in the same order.
  static std::vector<int64_t> taskIDs(const json& batch) {
    std::vector<int64_t> ids;
    for (const auto& t : batch["tickets"]) {
      for (const auto& task : t["tasks"]) ids.push_back(task["id"].get<int64_t>());
    }
    return ids;
  }
};

TEST_F(KitchenFire, OneKeyFiresOnceAndAnswersTheFirstBatchAfterwards) {
  const json first = fired(dineIn("k-1", {line(soup, "Soup", 2), line(cola, "Cola")}));
  EXPECT_FALSE(first["reused"].get<bool>());
  EXPECT_EQ(first["status"], "Dispatched");
  EXPECT_EQ(first["tableLabel"], "Window");
  EXPECT_EQ(first["printJobIds"].size(), 2u);
  EXPECT_EQ(first["tickets"][0]["rollupStatus"], "Sent");
  // Taken after the first fire, so any row a repeat adds shows up as a difference.
  const int64_t before = written();

  // The same body, then the key with another order's lines.
  for (const json& again :
       {dineIn("k-1", {line(soup, "Soup", 2), line(cola, "Cola")}),
        json{{"commandKey", " k-1 "}, {"fulfillment", "Immediate"}, {"lines", {line(cola, "Tea")}}}}) {
    // The second argument is the expected status: a repeat answers 200, where a new batch answers
    // 201. The key " k-1 " is matched without its spaces, and neither the other fulfillment nor
    // the other line matters once the key is known.
    const json r = fired(again, 200);
    EXPECT_TRUE(r["reused"].get<bool>());
    EXPECT_EQ(r["id"], first["id"]);
    EXPECT_EQ(r["activeOrderId"], first["activeOrderId"]);
    EXPECT_EQ(r["checkNo"], first["checkNo"]);
    // The repeat does not bring back the label or the print results of the first reply, although
    // "Window" and two jobs were there.
    EXPECT_EQ(r["tableLabel"], "");
    EXPECT_EQ(r["printJobIds"], json::array());
    EXPECT_EQ(r["printSkips"], json::array());
    EXPECT_EQ(taskIDs(r), taskIDs(first));
    // The quantity of 2 comes from the first fire's soup; the second body asked for one line of
    // tea.
    EXPECT_EQ(r["tickets"][0]["tasks"][0]["qty"], 2.0);
    EXPECT_EQ(written(), before);
  }
}

TEST_F(KitchenFire, RefusalsWriteNothing) {
  const int64_t far = center("North kitchen", otherBranch, printer);
  const int64_t closed = center("Closed", branch, printer, true, false);
  const int64_t farOrder = orderRow(otherBranch);
  const int64_t farInvoice =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoiceBranchId\", \"salesInvoiceStatus\") "
         "VALUES (?, 'Draft') RETURNING \"salesInvoiceId\"",
         {otherBranch});
  // The visit is created on the far table and then moved to the other branch by an update, since
  // visitRow is given no branch here.
  const int64_t farTable = table({{"txt", "N1"}}, north);
  const int64_t farVisit = visitRow(farTable, "Open");
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitBranchId\" = ? WHERE \"diningTableVisitId\" = ?",
       {otherBranch, farVisit});
  const int64_t farItem = item("Borscht", dept("North soups", far));
  const int64_t closedItem = item("Stew", dept("Closed soups", closed));
  const json ok = dineIn("r-1", {line(soup, "Soup")});
  // Returns a copy of the valid body with one field replaced, so each refusal comes from that
  // field alone and no change leaks into the next case.
  const auto with = [&](const char* key, json v) {
    json b = ok;
    b[key] = std::move(v);
    return b;
  };
  // The bodies use the key r-1, save the one testing a blank key, so a fire wrongly accepted early
  // would make later cases answer with its batch. The line for the other branch's center travels
  // with a valid soup line, which shows that one bad line refuses the whole fire. The last id,
  // 2^40, is above the 32-bit limit of 2147483647 and must be refused before it reaches the
  // column.
  struct Case {
    const char* name;
    json body;
    int status;
    const char* message;
  } cases[] = {
      {"no lines", with("lines", json::array()), 400, "linesRequired"},
      {"qty 0", with("lines", {line(soup, "Soup", 0)}), 400, "invalidLine"},
      {"qty -1", with("lines", {line(soup, "Soup", -1)}), 400, "invalidLine"},
      {"blank item text", with("lines", {line(soup, "   ")}), 400, "invalidLine"},
      {"unknown mode", with("fulfillment", "TakeAway"), 400, "invalidFulfillment"},
      {"table with delivery", with("fulfillment", "Delivery"), 400, "fulfillmentTableConflict"},
      {"pickup with a visit",
       json{{"commandKey", "r-1"}, {"fulfillment", "Pickup"}, {"visitId", 5}, {"lines", {line(soup, "Soup")}}}, 400,
       "fulfillmentVisitConflict"},
      {"dine-in without table", json{{"commandKey", "r-1"}, {"fulfillment", "DineIn"}, {"lines", {line(soup, "S")}}},
       400, "diningTableRequired"},
      {"key of spaces", with("commandKey", "   "), 400, "commandKeyRequired"},
      {"free text without default", with("lines", {line(std::nullopt, "Bread")}), 400, "productionCenterRequired"},
      {"other branch's center", with("lines", {line(soup, "Soup"), line(farItem, "Borscht")}), 400,
       "productionCenterBranchMismatch"},
      {"inactive center", with("lines", {line(closedItem, "Stew")}), 400, "productionCenterInactive"},
      {"other branch's order", with("activeOrderId", farOrder), 404, "notFound"},
      {"other branch's invoice", with("salesInvoiceId", farInvoice), 404, "notFound"},
      {"other branch's visit", with("visitId", farVisit), 404, "visitNotFound"},
      {"id beyond INTEGER", with("activeOrderId", int64_t{1} << 40), 400, "invalidBody"},
  };
  const int64_t before = written();
  for (const auto& c : cases) {
    auto r = fire(c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.res.body;
    EXPECT_EQ(r.json().value("message", ""), c.message) << c.name;
  }
  // One check covers all cases, and since the sum includes the command table, a refused fire may
  // not leave its key behind either.
  EXPECT_EQ(written(), before);
  EXPECT_EQ(rows("diningTableVisit"), 1);  // the far visit only
}

TEST_F(KitchenFire, LinesGoToTheirCentersInOrderOfFirstUse) {
  // Cola comes first, so the bar's ticket does. Lemonade joins that ticket although soup stands
  // between them, giving two tickets rather than three.
  const json b = fired(dineIn("route-1", {line(cola, "Cola"), line(soup, "Soup"), line(cola, "Lemonade")}));
  ASSERT_EQ(b["tickets"].size(), 2u);
  EXPECT_EQ(b["tickets"][0]["centerId"], bar);
  EXPECT_EQ(b["tickets"][0]["tasks"][0]["itemTxt"], "Cola");
  EXPECT_EQ(b["tickets"][0]["tasks"][1]["itemTxt"], "Lemonade");
  EXPECT_EQ(b["tickets"][0]["tasks"][0]["iDepartmentId"], drinkDept);
  EXPECT_EQ(b["tickets"][1]["centerId"], kitchen);

  // A default center takes free text; forced, it takes every line without
  // a department.
  setting(branch, "restaurant.production.defaultCenterId", std::to_string(kitchen) + " ");
  // Bread has no item and falls to the default kitchen, while cola keeps its own route to the bar:
  // the default fills a gap and does not override.
  const json free = fired(dineIn("route-2", {line(std::nullopt, "Bread"), line(cola, "Cola")}));
  EXPECT_EQ(free["tickets"][0]["centerId"], kitchen);
  EXPECT_EQ(free["tickets"][1]["centerId"], bar);
  json forced = dineIn("route-3", {line(cola, "Cola"), line(soup, "Soup")});
  forced["forceDefaultCenter"] = true;
  const json all = fired(forced);
  ASSERT_EQ(all["tickets"].size(), 1u);
  EXPECT_EQ(all["tickets"][0]["centerId"], kitchen);
  for (const auto& t : all["tickets"][0]["tasks"]) EXPECT_TRUE(t["iDepartmentId"].is_null());

  // Half a portion is kept as it is.
  const json half = fired(dineIn("route-4", {line(soup, "Soup", 0.5)}));
  // Read as text, so the stored six decimals are compared exactly, with no floating-point
  // conversion in between.
  EXPECT_EQ(
      text("SELECT CAST(\"productionTaskQty\" AS VARCHAR(30)) FROM \"productionTask\" WHERE \"productionTaskId\" = ?",
           {half["tickets"][0]["tasks"][0]["id"].get<int64_t>()}),
      "0.500000");
}

TEST_F(KitchenFire, PrintingFollowsTheSettingsAndTheCenters) {
  // One center may not print, the next has no printer. Together with the ordinary kitchen they
  // give one job and two skips with different reasons, in the order of the lines.
  const int64_t silent = center("Cold room", branch, printer, false);
  const int64_t unwired = center("Grill", branch, std::nullopt);
  const int64_t salad = item("Salad", dept("Salads", silent));
  const int64_t steak = item("Steak", dept("Grill", unwired));
  // Numbers the command keys. Without a new key each call would get the first batch back, and the
  // changed settings would have no effect.
  int n = 0;
  const auto fireAll = [&] {
    return fired(dineIn("p-" + std::to_string(++n), {line(soup, "Soup"), line(salad, "Salad"), line(steak, "Steak")}));
  };
  json b = fireAll();
  EXPECT_EQ(b["printJobIds"].size(), 1u);
  ASSERT_EQ(b["printSkips"].size(), 2u);
  EXPECT_EQ(b["printSkips"][0],
            (json{{"centerId", silent}, {"centerTxt", "Cold room"}, {"reason", "centerCannotPrint"}}));
  EXPECT_EQ(b["printSkips"][1]["reason"], "noDefaultPrinter");
  EXPECT_EQ(text("SELECT \"printQueueJobStatus\" || '/' || \"printQueueJobKind\" || '/' || \"printQueueJobCopies\" "
                 "FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
                 {b["printJobIds"][0].get<int64_t>()}),
            "Queued/Kitchen/1");

  // Auto-print is turned off by "FALSE" but not by "no" or "0", which leave it on. Copies that are
  // zero, negative or not a number fall back to 1, while "3" is taken as it is.
  struct Case {
    const char* autoPrint;
    const char* copies;
    std::size_t jobs;
    int64_t wantCopies;
  } cases[] = {{"FALSE", "1", 0, 0}, {"no", "0", 1, 1}, {"0", "-2", 1, 1}, {"true", "x", 1, 1}, {"True", "3", 1, 3}};
  for (const auto& c : cases) {
    // Settings of the previous case are cleared first, so each case starts with just the two rows
    // it inserts.
    exec("DELETE FROM \"posBranchSetting\"");
    setting(branch, "restaurant.production.autoPrint", c.autoPrint);
    setting(branch, "pos.kitchen.copies", c.copies);
    b = fireAll();
    EXPECT_EQ(b["printJobIds"].size(), c.jobs) << c.autoPrint;
    // With no jobs there is no first id to look up, so the case ends here. All three centers must
    // give autoPrintDisabled, even the two that could not have printed anyway.
    if (c.jobs == 0) {
      for (const auto& s : b["printSkips"]) EXPECT_EQ(s["reason"], "autoPrintDisabled");
      continue;
    }
    EXPECT_EQ(count("SELECT \"printQueueJobCopies\" FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
                    {b["printJobIds"][0].get<int64_t>()}),
              c.wantCopies)
        << c.copies;
  }
}

// The number belongs to the order: it appears on the batch, its tickets and its tasks, returns on
// a repeat, and is kept when another key adds lines to the same order. The lower-case mode in the
// request comes back as "Pickup".
TEST_F(KitchenFire, APickupOrderKeepsItsNumberOnEveryTicketAndTask) {
  const json body = {{"commandKey", "pk-1"},
                     {"fulfillment", "pickup"},
                     {"lines", {line(soup, "Soup"), line(cola, "Cola")}}};
  const json b = fired(body);
  EXPECT_EQ(b["fulfillment"], "Pickup");
  EXPECT_EQ(b["handoffStatus"], "Pending");
  EXPECT_EQ(b["viewStatus"], "Preparing");
  EXPECT_TRUE(b["diningTableId"].is_null());
  const int64_t number = b["pickupNo"].get<int64_t>();
  EXPECT_GT(number, 0);
  for (const auto& t : b["tickets"]) {
    EXPECT_EQ(t["pickupNo"], number);
    for (const auto& task : t["tasks"]) EXPECT_EQ(task["pickupNo"], number);
  }
  const json again = fired(body, 200);
  EXPECT_EQ(again["pickupNo"], number);
  EXPECT_EQ(again["viewStatus"], "Preparing");
  EXPECT_EQ(again["tickets"][1]["tasks"][0]["pickupNo"], number);
  // A new key makes a new batch, but naming the existing order keeps its number instead of drawing
  // another.
  const json more = fired({{"commandKey", "pk-2"},
                           {"fulfillment", "Pickup"},
                           {"activeOrderId", b["activeOrderId"]},
                           {"lines", {line(soup, "Soup")}}});
  EXPECT_EQ(more["activeOrderId"], b["activeOrderId"]);
  EXPECT_EQ(more["pickupNo"], number);
}

TEST_F(KitchenFire, AClosedVisitGivesWayToTheTablesOpenVisit) {
  // The table has only a closed visit, so the fire must move to an open one and not attach new
  // food to a visit that has ended.
  const int64_t closed = visitRow(diningTable, "Closed");
  json body = dineIn("v-1", {line(soup, "Soup")});
  body["visitId"] = closed;
  const json b = fired(body);
  // Checked first because a null visit would also differ from the closed one and let the next line
  // pass.
  ASSERT_TRUE(b["visitId"].is_number());
  EXPECT_NE(b["visitId"], closed);
  EXPECT_EQ(text("SELECT \"diningTableVisitStatus\" FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ?",
                 {b["visitId"].get<int64_t>()}),
            "Open");
  // The opposite case: a visit that is open is used as asked.
  body = dineIn("v-2", {line(cola, "Cola")});
  body["visitId"] = b["visitId"];
  EXPECT_EQ(fired(body)["visitId"], b["visitId"]);
}

TEST_F(KitchenFire, AFailedPrintJobLeavesNothingBehind) {
  exec("CREATE EXCEPTION \"printerJammed\" 'jammed'");
  // Makes every insert into the print queue fail, so the fire breaks at its print job and whatever
  // it wrote besides must be rolled back.
  exec("CREATE TRIGGER \"jamPrintQueue\" FOR \"printQueueJob\" BEFORE INSERT AS BEGIN EXCEPTION \"printerJammed\"; END");
  // These two tables are outside written(), so they are counted here to show that no visit or
  // order stays either.
  const int64_t visits = rows("diningTableVisit"), orders = rows("posActiveOrder");
  auto r = fire(dineIn("jam-1", {line(soup, "Soup")}));
  EXPECT_EQ(r.status, 500) << r.res.body;
  EXPECT_EQ(written(), 0);
  EXPECT_EQ(rows("diningTableVisit"), visits);
  EXPECT_EQ(rows("posActiveOrder"), orders);
  exec("DROP TRIGGER \"jamPrintQueue\"");
  // The same key now makes a new batch with 201, which proves the failed attempt did not use it
  // up.
  EXPECT_EQ(fire(dineIn("jam-1", {line(soup, "Soup")})).status, 201);
}

TEST_F(KitchenFire, TheFirerAndTheOrdersRunningStaffAreToldOnce) {
  const json first = fired(dineIn("n-1", {line(soup, "Soup")}));
  const int64_t order = first["activeOrderId"].get<int64_t>();
  int64_t helperID = 0, restingID = 0;
  // The helper has the service permission but no assignment to this order, and must hear nothing:
  // the permission alone is not enough.
  user("helper", branch, {"ops.service"}, &helperID);
  user("resting", branch, {"ops.service"}, &restingID);
  for (int64_t u : {serverID, cookID, restingID}) {
    ASSERT_EQ(as(server, "POST", "/pos/service-assignments", {{"activeOrderId", order}, {"userId", u}}).status, 201);
  }
  // Resting was assigned like the others and is now released, which takes them off the order's
  // running staff while the row remains.
  exec(
      "UPDATE \"serviceAssignment\" SET \"serviceAssignmentReleasedAt\" = CURRENT_TIMESTAMP "
      "WHERE \"serviceAssignmentUserId\" = ?",
      {restingID});
  // Drops what the first fire and the assignments may have sent, so the counts below belong to the
  // second fire alone.
  exec("DELETE FROM \"opsNotification\"");
  json body = dineIn("n-2", {line(cola, "Cola")});
  body["activeOrderId"] = order;
  const json b = fired(body);
  // The notification's body refers to its batch: batch 12 gives "batch:12".
  const std::string batch = "batch:" + std::to_string(b["id"].get<int64_t>());
  // A count of exactly 1, rather than at least 1, catches a person told twice, once as the firer
  // and again as assigned staff.
  for (auto [u, want] : {std::pair{cookID, 1}, {serverID, 1}, {restingID, 0}, {helperID, 0}}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationUserId\" = ? "
                    "AND \"opsNotificationKind\" = 'production.fired' AND \"opsNotificationTitle\" = 'production.fired' "
                    "AND \"opsNotificationBody\" = ?",
                    {u, batch}),
              want)
        << u;
  }
}

TEST_F(KitchenFire, TwoFiresOfOneKeyAtOnceMakeOneBatch) {
  for (const char* mode : {"DineIn", "Pickup"}) {
    for (int round = 0; round < 20; ++round) {
      // Mode and round are part of the key, so every round races over a key not used before.
      const std::string key = std::string(mode) + "-race-" + std::to_string(round);
      json body = {{"commandKey", key}, {"fulfillment", mode}, {"lines", {line(soup, "Soup")}}};
      // The table is added for dine-in alone, since a fire made for a pickup does not belong to
      // one.
      if (std::string(mode) == "DineIn") body["diningTableId"] = diningTable;
      Reply replies[2];
      std::thread a([&] { replies[0] = fire(body); });
      std::thread b([&] { replies[1] = fire(body); });
      a.join();
      b.join();
      // The loser of the race may see the finished batch (200, reused) or find the winner still at
      // work (409, fireInProgress); both are accepted. What must hold is a single 201, and the
      // query below confirms one stored batch, so two replies cannot hide a duplicate.
      int created = 0;
      for (const auto& r : replies) {
        if (r.status == 201) {
          ++created;
          continue;
        }
        if (r.status == 200) {
          EXPECT_TRUE(r.json()["item"]["reused"].get<bool>());
          continue;
        }
        EXPECT_EQ(r.status, 409) << r.res.body;
        EXPECT_EQ(r.json().value("message", ""), "fireInProgress");
      }
      EXPECT_EQ(created, 1) << key << ": " << replies[0].res.body << " | " << replies[1].res.body;
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"productionBatch\" WHERE \"productionBatchCommandKey\" = ?", {key}), 1);
    }
  }
}

// A ticket names its table: a fire that sends no label prints the table's
// name on the ticket and gives it to the check.
TEST_F(KitchenFire, ATicketSentWithNoLabelNamesItsTable) {
  json body = dineIn("label-1", {line(soup, "Soup")});
  // dineIn sends a label of its own, so it is removed to make the fire fall back on the table's
  // name, T1.
  body.erase("tableLabel");
  const json batch = fired(body);
  EXPECT_EQ(batch["tableLabel"], "T1");
  EXPECT_EQ(batch["tickets"][0]["tasks"][0]["tableLabel"], "T1");
  // The query has no condition because this test's single fire makes the one job in the queue.
  const std::string payload = text("SELECT \"printQueueJobPayload\" FROM \"printQueueJob\"");
  // The line breaks on both sides make the whole line match, so a longer name such as T10 would
  // not pass for T1.
  EXPECT_NE(payload.find("\nTable: T1\n"), std::string::npos) << payload;
}

// The check's own lines: the fire marks them sent and the check awaiting its
// pay in its transaction, so the kitchen never has a ticket the check does
// not show as sent; a line no centre makes gets the mark with no ticket.
class KitchenFireMarks : public KitchenFire {
 public:
  void SetUp() override {
    KitchenFire::SetUp();
    // Water's department has no center, so it stands for a line that is sold but not made in a
    // kitchen.
    water = item("Water", dept("Counter", std::nullopt));
  }
  // The counter gives each invoice its own document number, FX-1, FX-2 and so on, within one test.
  int64_t invoiceRow() {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceStatus\", \"salesInvoiceIsDeleted\") VALUES (?, ?, 'Draft', FALSE) "
        "RETURNING \"salesInvoiceId\"",
        {"FX-" + std::to_string(++numbered), branch});
  }
  int64_t invoiceLine(int64_t inv, int64_t itemID, const std::string& meta = "") {
    return id(
        "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", "
        "\"salesInvoiceLineSourceId\", \"salesInvoiceLineQty\", \"salesInvoiceLinePosMeta\", "
        "\"salesInvoiceLineIsDeleted\") VALUES (?, 'Item', ?, 1, ?, FALSE) RETURNING \"salesInvoiceLineId\"",
        {inv, itemID, meta});
  }
  // Builds the request line for an invoice line already stored; the added id tells the fire which
  // row to mark.
  static json stored(int64_t lineID, int64_t itemID, const std::string& txt) {
    json l = line(itemID, txt);
    l["salesInvoiceLineId"] = lineID;
    return l;
  }
  json meta(int64_t lineID) {
    const std::string m =
        text("SELECT \"salesInvoiceLinePosMeta\" FROM \"salesInvoiceLine\" WHERE \"salesInvoiceLineId\" = ?", {lineID});
    // Empty text is parsed as "null", so a line never marked gives a JSON null. Exceptions are
    // turned off: broken text gives a discarded value, which is neither null nor equal to an
    // expected object, and the check fails without a throw.
    return json::parse(m.empty() ? "null" : m, nullptr, false);
  }
  // Counts over the whole table, so after a failed fire a result of 0 covers any order it might
  // have touched.
  int64_t awaiting() {
    return count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderAwaitingPay\" = TRUE");
  }
  int64_t water = 0;
  int numbered = 0;
};

TEST_F(KitchenFireMarks, TheFireMarksItsLinesAndTheCheckInOneStep) {
  const int64_t inv = invoiceRow();
  // This line already holds metadata, to show that the mark is merged into it: the coupon must
  // still be there beside kitchenSent.
  const int64_t soupLine = invoiceLine(inv, soup, R"({"coupon":"X"})");
  const int64_t waterLine = invoiceLine(inv, water);
  // Held back from the request though it is on the same invoice, so its mark must stay absent: a
  // fire marks the lines it names, not the whole check.
  const int64_t heldLine = invoiceLine(inv, soup);
  json body = dineIn("mark-1", {stored(soupLine, soup, "Soup"), stored(waterLine, water, "Water")});
  body["salesInvoiceId"] = inv;
  const json batch = fired(body);
  ASSERT_EQ(batch["tickets"].size(), 1u) << batch.dump();
  EXPECT_EQ(batch["tickets"][0]["centerId"], kitchen);
  // Two lines went in but one task comes out. Water is marked with noKitchen and takes no place on
  // a ticket.
  EXPECT_EQ(taskIDs(batch).size(), 1u);
  EXPECT_EQ(rows("productionTask"), 1);
  EXPECT_EQ(meta(soupLine), (json{{"coupon", "X"}, {"kitchenSent", true}}));
  EXPECT_EQ(meta(waterLine), (json{{"kitchenSent", true}, {"noKitchen", true}}));
  EXPECT_TRUE(meta(heldLine).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
                  "AND \"posActiveOrderAwaitingPay\" = TRUE",
                  {batch["activeOrderId"].get<int64_t>()}),
            1);
  // Nothing a centre makes: still no fire at all.
  json counter = {{"commandKey", "mark-2"},
                  {"fulfillment", "Immediate"},
                  {"salesInvoiceId", inv},
                  {"lines", {stored(waterLine, water, "Water")}}};
  // Water passed above because soup gave the fire a center. Alone it leaves the fire with none,
  // and the request is refused. The new key matters, as mark-1 would return the earlier batch.
  EXPECT_EQ(refusal(fire(counter)), "400 productionCenterRequired");
}

TEST_F(KitchenFireMarks, AFireWhoseLaterStepFailsLeavesNoTicket) {
  const int64_t other = invoiceRow();
  // A line of a different invoice, used below in a fire that names another one.
  const int64_t foreignLine = invoiceLine(other, soup);
  const struct {
    const char* name;
    bool jam;  // the line's mark cannot be written
    bool foreign;
    const char* want;
  } cases[] = {
      {"the mark of a line cannot be written", true, false, "500"},
      {"a line of another check", false, true, "400 invalidLine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t inv = invoiceRow();
    const int64_t soupLine = invoiceLine(inv, soup);
    json lines = {stored(soupLine, soup, "Soup")};
    // The foreign line follows a good one, so the refusal must also undo or hold back whatever the
    // good line would have written.
    if (c.foreign) lines.push_back(stored(foreignLine, soup, "Soup"));
    json body = dineIn(std::string("late-") + c.name, lines);
    body["salesInvoiceId"] = inv;
    if (c.jam) {
      exec("CREATE EXCEPTION \"markJammed\" 'jammed'");
      // The trigger blocks updates alone. Invoice lines can still be inserted, and the fire gets
      // as far as writing the mark before it fails.
      exec("CREATE TRIGGER \"jamMark\" FOR \"salesInvoiceLine\" BEFORE UPDATE AS BEGIN EXCEPTION \"markJammed\"; END");
    }
    const int64_t orders = rows("posActiveOrder");
    auto r = fire(body);
    // Compares as many characters as expected: "500" checks just the status, while "400
    // invalidLine" checks the message too.
    EXPECT_EQ(refusal(r).substr(0, std::string(c.want).size()), c.want) << r.res.body;
    // Zero is right in both cases because no fire in this test succeeds, so nothing is carried
    // from one case to the next.
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(rows("posActiveOrder"), orders);
    EXPECT_EQ(awaiting(), 0);
    EXPECT_TRUE(meta(soupLine).is_null());
    if (c.jam) {
      // The trigger goes first because it depends on the exception, and both must be gone before
      // the next case, whose refusal has to come from the foreign line.
      exec("DROP TRIGGER \"jamMark\"");
      exec("DROP EXCEPTION \"markJammed\"");
    }
  }
}

}  // namespace
