// Table visits through the routes: seating and joining, the branch, list
// filters, edits, closing and cancelling (also by force) and moving a party,
// with the races between seating and moving at one table.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "floor_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// A race may need a certain interleaving to show, so the seating and moving test repeats with
// fresh tables this many times.
constexpr int kRounds = 20;

class DiningVisitsHttp : public testsupport::FloorHttp {};

TEST_F(DiningVisitsHttp, SeatingJoinsTheOpenVisitAndRefusesTablesItCannotUse) {
  const int64_t patio = plainTable("Patio");
  auto first = post("/dining-visits", {{"diningTableId", patio}, {"guests", 2}, {"notes", " window "}});
  ASSERT_EQ(first.status, 201) << first.res.body;
  // Seating at an occupied table answers 201 as well, but returns the visit that is already open.
  // The guests are replaced and not added up: 2 and then 4 gives 4, not 6.
  auto again = post("/dining-visits", {{"diningTableId", patio}, {"guests", 4}, {"tableLabel", "Patio A"}});
  ASSERT_EQ(again.status, 201) << again.res.body;
  const json a = first.json()["item"], b = again.json()["item"];
  EXPECT_EQ(a["id"], b["id"]);
  EXPECT_EQ(b["guests"], 4);
  EXPECT_EQ(b["tableLabel"], "Patio A");
  // The second request sent no notes, so those of the first stay, trimmed.
  EXPECT_EQ(b["notes"], "window");
  EXPECT_EQ(b["branchId"], branch);
  EXPECT_EQ(b["checks"], json::array());

  const int64_t northTable = tableRow({.name = "North", .branch = otherBranch});
  const int64_t closed = tableRow({.name = "Closed", .active = false});
  const int64_t locked = plainTable("Locked");
  // Another transaction holds the row of the locked table.
  db::Tx holder = inst.db()->begin(inst.ctx());
  // The row lock lasts until the rollback after the loop. While it is held, seating at this table
  // has to answer 409 instead of waiting for the other transaction.
  holder.query_row(inst.ctx(), "SELECT \"diningTableId\" FROM \"diningTable\" WHERE \"diningTableId\" = ? WITH LOCK",
                   {locked});
  struct Case {
    const char* name;
    // The id 4294967296 is 2 to the power of 32, which would become 0 if cut to 32 bits. It is
    // refused as a bad body, unlike 99999, which fits and is simply not found.
    json body;
    std::string want;
  } cases[] = {
      {"another branch's table", {{"diningTableId", northTable}}, "400 branchMismatch"},
      {"an inactive table", {{"diningTableId", closed}}, "400 tableInactive"},
      {"a table another writer holds", {{"diningTableId", locked}}, "409 tableOccupied"},
      {"no table", {{"guests", 2}}, "400 diningTableRequired"},
      {"a missing table", {{"diningTableId", 99999}}, "404 tableNotFound"},
      {"an id beyond INTEGER", {{"diningTableId", 4294967296LL}}, "400 invalidBody"},
      {"a text for guests", {{"diningTableId", patio}, {"guests", "2"}}, "400 invalidBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(post("/dining-visits", c.body)), c.want) << c.name;
  // The lock must outlive the loop, or the case of the held table would seat a party and the count
  // below would be 2.
  holder.rollback();
  // The one row is the patio's visit: the second seating joined it and no refused case left a row
  // behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTableVisit\""), 1);
}

TEST_F(DiningVisitsHttp, TheListFiltersByStatusWithinTheSessionBranch) {
  const int64_t t = plainTable("T");
  // Direct inserts allow several visits at one table in chosen states. The one without a status
  // has to pass every open filter.
  const int64_t open = visitRow(t, std::nullopt);
  const int64_t closed = visitRow(t, std::string("Closed"));
  const int64_t cancelled = visitRow(t, std::string("Cancelled"));
  // This visit is open but belongs to the other branch, so it would appear in the open and
  // unfiltered results if the branch were not applied.
  id("INSERT INTO \"diningTableVisit\" (\"diningTableVisitBranchId\", \"diningTableVisitStatus\") VALUES (?, 'Open') "
     "RETURNING \"diningTableVisitId\"",
     {otherBranch});
  struct Case {
    const char* name;
    // The status words are case-sensitive: "Closed" selects closed visits, but "closed" is treated
    // like any other word and gives the open ones. A readable table id that has no visits gives an
    // empty list, while an unreadable one is ignored and filters nothing.
    std::string query;
    // The order counts as well as the ids: newest first, as the vectors are compared element by
    // element.
    std::vector<int64_t> want;
  } cases[] = {
      {"Cancelled wins over openOnly", "?status=Cancelled&openOnly=1", {cancelled}},
      {"closed", "?status=Closed", {closed}},
      {"lower-case open", "?status=open", {open}},
      {"any other word", "?status=closed", {open}},
      {"openOnly", "?openOnly=true", {open}},
      {"no filter: newest first", "", {cancelled, closed, open}},
      {"a table", "?diningTableId=" + std::to_string(t + 1), {}},
      {"an unreadable table filter", "?diningTableId=x", {cancelled, closed, open}},
  };
  for (const auto& c : cases) {
    auto r = as(waiter, "GET", "/dining-visits" + c.query);
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json j = r.json();
    std::vector<int64_t> got;
    for (const auto& it : j["items"]) got.push_back(it["id"]);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A null status reads as Open; a visit without a label shows the table's.
  auto r = as(waiter, "GET", path("dining-visits", open));
  EXPECT_EQ(r.json()["item"]["status"], "Open");
  EXPECT_EQ(r.json()["item"]["tableLabel"], "T");
}

TEST_F(DiningVisitsHttp, AVisitOfAnotherBranchIsNotFoundAndAMissingOneAnswersByRoute) {
  const int64_t northTable = tableRow({.name = "North", .branch = otherBranch});
  const int64_t own = plainTable("Own");
  // The visit is opened through north's session, as the waiter's own branch may not seat at that
  // table.
  const int64_t theirs = openVisit(northTable, 2, north);
  const std::string v = std::to_string(theirs);
  struct Case {
    const char* name;
    std::string method, target;
    json body;
    // The code shows which check comes first. For another branch's visit the answer is notFound
    // before the body is looked at, even with 99 guests or a text as table id. For a missing visit
    // the body is read first, so a broken one gives 400. With a sound body, a transfer or an
    // update with guests gives visitNotFound, while an update with notes alone gives notFound.
    std::string want;
  } cases[] = {
      {"get", "GET", "/dining-visits/" + v, nullptr, "404 notFound"},
      {"update", "PUT", "/dining-visits/" + v, {{"notes", "x"}}, "404 notFound"},
      {"close", "POST", "/dining-visits/" + v + "/close", nullptr, "404 notFound"},
      {"cancel", "POST", "/dining-visits/" + v + "/cancel", nullptr, "404 notFound"},
      {"transfer", "POST", "/dining-visits/" + v + "/transfer", {{"toDiningTableId", own}}, "404 notFound"},
      {"get a missing one", "GET", "/dining-visits/9999", nullptr, "404 notFound"},
      {"close a missing one", "POST", "/dining-visits/9999/close", nullptr, "404 notFound"},
      {"transfer a missing one", "POST", "/dining-visits/9999/transfer", {{"toDiningTableId", own}}, "404 visitNotFound"},
      {"update a missing one with guests", "PUT", "/dining-visits/9999", {{"guests", 2}}, "404 visitNotFound"},
      {"update a missing one", "PUT", "/dining-visits/9999", {{"notes", "x"}}, "404 notFound"},
      {"a word for an id", "GET", "/dining-visits/abc", nullptr, "400 invalidId"},
      // Another branch's visit is not found, whatever the body holds.
      {"transfer without a table", "POST", "/dining-visits/" + v + "/transfer", {{"toLabel", "x"}}, "404 notFound"},
      {"transfer with a broken body",
       "POST",
       "/dining-visits/" + v + "/transfer",
       {{"toDiningTableId", "x"}},
       "404 notFound"},
      {"update with more guests than seats", "PUT", "/dining-visits/" + v, {{"guests", 99}}, "404 notFound"},
      {"update with a broken body", "PUT", "/dining-visits/" + v, {{"guests", "x"}}, "404 notFound"},
      {"transfer of a missing one with a broken body",
       "POST",
       "/dining-visits/9999/transfer",
       {{"toDiningTableId", "x"}},
       "400 invalidBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(as(waiter, c.method, c.target, c.body)), c.want) << c.name;
  EXPECT_EQ(visitStatus(theirs), "Open");
  // Several transfer cases named this table as their target, so a visit here would mean that one
  // of them had moved the party.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTableVisit\" WHERE \"diningTableVisitDiningTableId\" = ?", {own}), 0);
}

TEST_F(DiningVisitsHttp, AnEditStoresGuestsAndNotesAsGivenInEveryStatus) {
  const int64_t t = tableRow({.name = "Four", .maxGuests = 4});
  const int64_t v = openVisit(t, 3);
  // These values are the starting point of the table below: its first case is refused and must
  // still find 2 guests and "by the door".
  ASSERT_EQ(as(waiter, "PUT", path("dining-visits", v), {{"guests", 2}, {"notes", " by the door "}}).status, 200);
  struct Case {
    const char* name;
    // The two fields differ when left out: missing guests keep the stored number, but missing
    // notes clear the text. A number below 0 is stored as 0 and not refused, while 5 is above the
    // table's maximum of 4.
    json body;
    std::string want;  // refusal or "" for 200
    // The guests and notes expected after the case. The cases share one visit and run in order, so
    // a field that an update keeps has the value of the case before: the last one expects 3 guests
    // because the fourth stored 3. Moving a case changes what the following ones must expect.
    int64_t guests;
    std::string notes;
  } cases[] = {
      {"above the maximum", {{"guests", 5}}, "400 guestsAboveCapacity", 2, "by the door"},
      {"0 stores 0 without a check", {{"guests", 0}, {"notes", "kept"}}, "", 0, "kept"},
      {"negative stores 0", {{"guests", -4}, {"notes", "kept"}}, "", 0, "kept"},
      {"no notes clear them", {{"guests", 3}}, "", 3, ""},
      {"no guests keep them", {{"notes", "n"}}, "", 3, "n"},
  };
  for (const auto& c : cases) {
    auto r = as(waiter, "PUT", path("dining-visits", v), c.body);
    if (c.want.empty()) {
      EXPECT_EQ(r.status, 200) << c.name << r.res.body;
    } else {
      EXPECT_EQ(refusal(r), c.want) << c.name;
    }
    // The visit is read again after refusals too, which shows that a refused edit changed neither
    // field.
    auto got = as(waiter, "GET", path("dining-visits", v)).json()["item"];
    EXPECT_EQ(got["guests"], c.guests) << c.name;
    EXPECT_EQ(got["notes"], c.notes) << c.name;
  }
  ASSERT_EQ(as(waiter, "POST", path("dining-visits", v, "close")).status, 200);
  auto closed = as(waiter, "PUT", path("dining-visits", v), {{"notes", "after"}});
  ASSERT_EQ(closed.status, 200) << closed.res.body;
  // The edit of an ended visit stores its notes but does not open it again.
  EXPECT_EQ(closed.json()["item"]["status"], "Closed");
  EXPECT_EQ(closed.json()["item"]["notes"], "after");
}

TEST_F(DiningVisitsHttp, ClosingAndCancellingKeepEndedVisitsAndForceNeedsTheRightAndAReason) {
  const int64_t t = plainTable("T");
  const int64_t ended = openVisit(t);
  auto first = as(waiter, "POST", path("dining-visits", ended, "close"));
  ASSERT_EQ(first.status, 200) << first.res.body;
  // Closed within its minute: the stored 0 minutes read as none.
  EXPECT_EQ(first.json()["item"]["occupancyMinutes"], nullptr);
  EXPECT_EQ(first.json()["item"]["status"], "Closed");
  // Kept for comparison: a second close must return this same time and not a new one.
  const std::string closedAt = first.json()["item"]["closedAt"];
  EXPECT_FALSE(closedAt.empty());
  auto again = as(waiter, "POST", path("dining-visits", ended, "close"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["item"]["closedAt"], closedAt);
  // Cancelling an ended visit succeeds without effect, so a closed visit never turns into a
  // cancelled one here.
  auto cancel = as(waiter, "POST", path("dining-visits", ended, "cancel"));
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.json()["item"]["status"], "Closed");

  // The table is free again after the close, so this opens a new visit and does not join the ended
  // one.
  const int64_t busy = openVisit(t);
  const int64_t check = checkRow(busy, "Ready");
  struct Case {
    const char* name;
    std::string tok, target;
    json body;
    // The waiter gives a reason and still gets 403, so a reason does not replace the right. The
    // chief has the right, but a blank reason counts as none. The last case holds even though a
    // plain close of the same ended visit answers 200.
    std::string want;
  } cases[] = {
      {"an open check", waiter, path("dining-visits", busy, "close"), nullptr, "409 visitHasOpenChecks"},
      {"cancel with an open check", waiter, path("dining-visits", busy, "cancel"), nullptr, "409 visitHasOpenChecks"},
      {"force without the right",
       waiter,
       path("dining-visits", busy, "close"),
       {{"force", true}, {"reason", "x"}},
       "403 forbiddenOperation"},
      {"force without a reason",
       chief,
       path("dining-visits", busy, "close"),
       {{"force", true}, {"reason", "  "}},
       "400 forceReasonRequired"},
      {"force by query without a reason", chief, path("dining-visits", busy, "close") + "?force=1", nullptr,
       "400 forceReasonRequired"},
      {"force of an ended visit still needs a reason", chief, path("dining-visits", ended, "close") + "?force=true",
       nullptr, "400 forceReasonRequired"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(as(c.tok, "POST", c.target, c.body)), c.want) << c.name;
  // None of the refused requests, forced or not, may have ended the visit before the real forced
  // close.
  EXPECT_EQ(visitStatus(busy), "Open");

  // The force flag may come from the query while the reason comes from the body; the two are read
  // together.
  auto forced = as(chief, "POST", path("dining-visits", busy, "close") + "?force=1", {{"reason", " bill walked "}});
  ASSERT_EQ(forced.status, 200) << forced.res.body;
  EXPECT_EQ(forced.json()["item"]["status"], "Closed");
  // The reason is trimmed and stored in the notes behind a marker, which keeps the forced close
  // recognisable.
  EXPECT_EQ(forced.json()["item"]["notes"], "[forceClose] bill walked");
  // The forced close leaves the check open.
  EXPECT_EQ(forced.json()["item"]["openChecks"], 1);
  // The check's own row is read as well, as the visit's counter alone would not show a changed
  // kitchen status.
  EXPECT_EQ(text("SELECT \"posActiveOrderKitchenStatus\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                 {check}),
            "Ready");
}

TEST_F(DiningVisitsHttp, ChecksOfOtherFulfilmentsAreNotListedYetKeepTheVisitOpen) {
  const int64_t v = openVisit(plainTable("T"));
  // This unfinished pickup check is what blocks the close. The dine-in check below is already
  // served and does not count as open.
  checkRow(v, "Sent", "Pickup");
  checkRow(v, "Served", "DineIn");
  auto r = as(waiter, "GET", path("dining-visits", v));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["item"]["checks"].size(), 1u);
  // The counter covers only the listed checks, so a visit can show 0 open checks and still refuse
  // to close.
  EXPECT_EQ(r.json()["item"]["openChecks"], 0);
  EXPECT_EQ(refusal(as(waiter, "POST", path("dining-visits", v, "close"))), "409 visitHasOpenChecks");

  // The second visit has nothing but a pickup check, which rules out the served dine-in check as
  // the reason for the refusal.
  const int64_t pickupOnly = openVisit(plainTable("U"));
  checkRow(pickupOnly, "Sent", "Pickup");
  auto p = as(waiter, "GET", path("dining-visits", pickupOnly)).json()["item"];
  EXPECT_EQ(p["checks"], json::array());
  EXPECT_EQ(p["openChecks"], 0);
  EXPECT_EQ(refusal(as(waiter, "POST", path("dining-visits", pickupOnly, "close"))), "409 visitHasOpenChecks");
}

TEST_F(DiningVisitsHttp, ATransferMovesThePartyAndWhatHangsOnIt) {
  const int64_t from = plainTable("From");
  const int64_t to = plainTable("To");
  const int64_t taken = plainTable("Taken");
  const int64_t northTable = tableRow({.name = "North", .branch = otherBranch});
  const int64_t off = tableRow({.name = "Off", .active = false});
  const int64_t v = openVisit(from);
  const int64_t check = checkRow(v, "Sent", "DineIn", false, {}, from);
  openVisit(taken);
  // This visit is ended before the cases run, so its move fails on the visit and not on the
  // target, which is free.
  const int64_t done = openVisit(plainTable("Done"));
  ASSERT_EQ(as(waiter, "POST", path("dining-visits", done, "close")).status, 200);

  struct Case {
    const char* name;
    int64_t visit;
    json body;
    // Another branch's table reads as not found here, whereas seating at one answers 400
    // branchMismatch.
    std::string want;
  } cases[] = {
      {"an occupied table", v, {{"toDiningTableId", taken}}, "409 tableOccupied"},
      {"a closed visit", done, {{"toDiningTableId", to}}, "409 visitClosed"},
      {"another branch's table", v, {{"toDiningTableId", northTable}}, "404 tableNotFound"},
      {"an inactive table", v, {{"toDiningTableId", off}}, "400 tableInactive"},
      {"a missing table", v, {{"toDiningTableId", 99999}}, "404 tableNotFound"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(as(waiter, "POST", path("dining-visits", c.visit, "transfer"), c.body)), c.want) << c.name;
  }
  // The party's own table does not count as occupied by itself, so a transfer onto it passes and
  // just changes the label.
  auto own = as(waiter, "POST", path("dining-visits", v, "transfer"), {{"toDiningTableId", from}, {"toLabel", "Here"}});
  ASSERT_EQ(own.status, 200) << own.res.body;
  EXPECT_EQ(own.json()["item"]["diningTableId"], from);
  EXPECT_EQ(own.json()["item"]["tableLabel"], "Here");

  auto moved = as(waiter, "POST", path("dining-visits", v, "transfer"), {{"toDiningTableId", to}});
  ASSERT_EQ(moved.status, 200) << moved.res.body;
  EXPECT_EQ(moved.json()["item"]["diningTableId"], to);
  // Without a label in the body the visit takes the name of the new table, and the earlier "Here"
  // is dropped.
  EXPECT_EQ(moved.json()["item"]["tableLabel"], "To");
  // The check must follow with both its table id and its label; the query counts 1 only if the two
  // match in one row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
                  "AND \"posActiveOrderDiningTableId\" = ? AND \"posActiveOrderTableLabel\" = 'To'",
                  {check, to}),
            1);
}

// A move that fails half-way leaves every row as it was.
TEST_F(DiningVisitsHttp, ATransferFailingWhileMovingTheKitchenRowsChangesNothing) {
  const int64_t from = plainTable("From");
  const int64_t to = plainTable("To");
  const int64_t v = openVisit(from);
  // The invoice, batch and ticket all start at the old table, so each later read can tell a
  // rolled-back row from a moved one.
  const int64_t invoice =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\", \"salesInvoiceDiningTableId\") "
         "VALUES ('Draft', ?) RETURNING \"salesInvoiceId\"",
         {from});
  const int64_t check = checkRow(v, "Sent", "DineIn", false, invoice, from);
  const int64_t batch =
      id("INSERT INTO \"productionBatch\" (\"productionBatchActiveOrderId\", "
         "\"productionBatchDiningTableId\") VALUES (?, ?) RETURNING \"productionBatchId\"",
         {check, from});
  // The trigger below runs for each updated row, so without this ticket it would never fire and
  // the transfer would pass.
  const int64_t ticket =
      id("INSERT INTO \"productionTicket\" (\"productionTicketActiveOrderId\", "
         "\"productionTicketDiningTableId\") VALUES (?, ?) RETURNING \"productionTicketId\"",
         {check, from});
  // The last of the moves fails.
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE TRIGGER \"testTicketMoveFails\" FOR \"productionTicket\" BEFORE UPDATE AS "
                      "DECLARE \"x\" INTEGER; BEGIN \"x\" = 1 / 0; END");
  auto r = as(waiter, "POST", path("dining-visits", v, "transfer"), {{"toDiningTableId", to}});
  // Only failure as such is required; the test does not fix which error status is sent.
  EXPECT_GE(r.status, 400) << r.res.body;
  // The helper reads the single number that the query selects, so here it returns the table id
  // itself and not a number of rows.
  EXPECT_EQ(count("SELECT \"diningTableVisitDiningTableId\" FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ?",
                  {v}),
            from);
  EXPECT_EQ(count("SELECT \"posActiveOrderDiningTableId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                  {check}),
            from);
  EXPECT_EQ(count("SELECT \"salesInvoiceDiningTableId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {invoice}),
            from);
  EXPECT_EQ(count("SELECT \"productionBatchDiningTableId\" FROM \"productionBatch\" WHERE \"productionBatchId\" = ?",
                  {batch}),
            from);
  // The batch was inserted without a visit. It must still have none, so a visit id written during
  // the move has to be undone along with the table id.
  EXPECT_EQ(count("SELECT COALESCE(\"productionBatchVisitId\", 0) FROM \"productionBatch\" WHERE "
                  "\"productionBatchId\" = ?",
                  {batch}),
            0);
  EXPECT_EQ(count("SELECT \"productionTicketDiningTableId\" FROM \"productionTicket\" WHERE \"productionTicketId\" = ?",
                  {ticket}),
            from);
}

// Seating a party at a free table while another party moves onto it: one
// of them gets the table, never both.
TEST_F(DiningVisitsHttp, ASeatingAndATransferOntoOneFreeTableLeaveOneOpenVisit) {
  for (int round = 0; round < kRounds; ++round) {
    // The round number keeps the names unique among live tables, and new tables keep visits of
    // earlier rounds out of the way.
    const int64_t from = plainTable("From " + std::to_string(round));
    const int64_t target = plainTable("Target " + std::to_string(round));
    const int64_t moving = openVisit(from);
    std::atomic<int> ready{0};
    int seatStatus = 0, moveStatus = 0;
    // Each thread announces itself and then spins until both have arrived, so that the two
    // requests start as close together as possible.
    auto go = [&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
    };
    // Each thread writes only its own status variable, and both are read after the joins, so they
    // need no lock.
    std::thread seat([&] {
      go();
      seatStatus = post("/dining-visits", {{"diningTableId", target}}).status;
    });
    std::thread move([&] {
      go();
      moveStatus = as(waiter, "POST", path("dining-visits", moving, "transfer"), {{"toDiningTableId", target}}).status;
    });
    seat.join();
    move.join();
    // Either order must end with one open visit. If the seating wins, the move finds the table
    // occupied; if the move wins, the seating joins the moved party. A missing status counts as
    // open here, as it does in the routes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTableVisit\" WHERE \"diningTableVisitDiningTableId\" = ? "
                    "AND COALESCE(\"diningTableVisitStatus\", 'Open') = 'Open'",
                    {target}),
              1)
        << "round " << round << ": seat " << seatStatus << ", move " << moveStatus;
    // A seating after the move joins the moved party, so it may pass too.
    EXPECT_TRUE(seatStatus == 201 || moveStatus == 200) << "round " << round;
  }
}

}  // namespace
