// Table visits in the caller's transaction: seating and joining under the
// table's lock, the capacity rules, check numbers, ending a visit and
// moving what hangs on it to another table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "db/error.hpp"
#include "db/querier.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "sales/invoice_schema.hpp"
#include "support/committed_tx.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using restaurant::DiningTableCore;

namespace {

const core::Context ctx = core::Context::background();
// Repeats for the two tests with threads, since a single round may happen to run its threads one
// after another.
constexpr int kRounds = 20;

// The coded error fn throws ("lockConflict" for the database's lock
// failures), or "" when it passes.
template <typename F>
std::string codeOf(F&& fn) {
  try {
    fn();
    return "";
  } catch (const core::Error& e) {
    // Lock failures are told apart first, because they would otherwise show up under the error's
    // own code or text. An exception that is not a core::Error is not caught here: in a test body
    // it fails the test, in a thread it ends the process.
    if (db::find_db_error(e) && db::is_lock_conflict(e)) return "lockConflict";
    return e.code().empty() ? e.text() : e.code();
  }
}

// One database serves the whole suite, and rows written by one test stay for the next. Each test
// therefore creates its own tables and visits and looks rows up by id instead of counting whole
// tables.
class Visits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tdb = new testsupport::TempDb("visits.fdb");
    restaurant::ensureRestaurantOpsSchema(ctx, tdb->db());
    sales::ensureSalesInvoiceSchema(ctx, tdb->db());
  }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }
  static const std::shared_ptr<db::Database>& db() { return tdb->db(); }
  // Commits before returning, so the row is visible to the transactions a test opens later. The
  // statement must return a row with the id in its first column, because the result is
  // dereferenced unchecked.
  static int64_t insert(const std::string& sql, db::Params params = {}) {
    return testsupport::inCommittedTx(ctx, db(),
                                      [&](db::Tx& tx) { return tx.query_row(ctx, sql, params)->get_int64(0); });
  }
  static void exec(const std::string& sql, db::Params params = {}) {
    testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) { tx.exec(ctx, sql, params); });
  }
  static std::optional<db::Row> row(const std::string& sql, db::Params params = {}) {
    return db()->query_row(ctx, sql, params);
  }
  // A db::Value that is left out goes in as NULL, meaning no limit or no branch set, while name
  // and number default to an empty text.
  struct TableSpec {
    std::string name, number;
    db::Value branch, seats, minGuests, maxGuests, active;
  };
  static int64_t tableWith(const TableSpec& t) {
    return insert(
        "INSERT INTO \"diningTable\" (\"diningTableTxt\", \"diningTableNumber\", \"diningTableBranchId\", "
        "\"diningTableSeats\", \"diningTableMinGuests\", \"diningTableMaxGuests\", \"diningTableIsActive\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING \"diningTableId\"",
        {t.name, t.number, t.branch, t.seats, t.minGuests, t.maxGuests, t.active});
  }
  // Branch 3 is the default throughout: seat() uses it as well, and check() writes it as a
  // constant.
  static int64_t table(const std::string& name, int64_t branch = 3) {
    return tableWith({.name = name, .branch = branch});
  }
  // Seats in a transaction of its own, so the table's lock is gone when the id comes back. A
  // second call for the same table joins the open visit and returns the same id. Session 7, user 5
  // and the padded note " first " are fixed, and several tests look for them in the stored row.
  static int64_t seat(int64_t tableID, int64_t guests = 2, std::string label = "", int64_t branch = 3,
                      std::optional<int64_t> reservation = {}) {
    return testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) {
      return restaurant::ensureOpenVisitTx(ctx, tx,
                                           {.branchId = branch,
                                            .tableId = tableID,
                                            .sessionId = 7,
                                            .reservationId = reservation,
                                            .guests = guests,
                                            .label = label,
                                            .notes = " first ",
                                            .userId = 5});
    });
  }
  // An empty kitchen text is stored as NULL, which is a case of its own when a visit ends. Visit 0
  // makes a check that hangs on no visit.
  static int64_t check(int64_t visit, const std::string& kitchen, db::Value invoice = {}, db::Value table = {}) {
    return insert(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderVisitId\", "
        "\"posActiveOrderKitchenStatus\", \"posActiveOrderSalesInvoiceId\", "
        "\"posActiveOrderDiningTableId\", \"posActiveOrderUserId\") VALUES (3, ?, ?, ?, ?, 5) "
        "RETURNING \"posActiveOrderId\"",
        {visit, kitchen.empty() ? db::Value() : db::Value(kitchen), invoice, table});
  }
  static int64_t invoice(const std::string& status, int64_t tableID) {
    return insert(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\", \"salesInvoiceDiningTableId\") "
        "VALUES (?, ?) RETURNING \"salesInvoiceId\"",
        {status, tableID});
  }
  // The column is given without its prefix and joined into the SQL, so pass literals such as
  // "Status". The visit must exist. A NULL comes back as "<null>", which keeps it apart from an
  // empty text.
  static std::string visitText(int64_t visit, const std::string& column) {
    auto r = row("SELECT CAST(\"diningTableVisit" + column +
                     "\" AS VARCHAR(300)) FROM \"diningTableVisit\" "
                     "WHERE \"diningTableVisitId\" = ?",
                 {visit});
    return r->opt_string(0).value_or("<null>");
  }
  // Returns "" when the visit could be ended and the error code otherwise, with user 5 as the
  // acting user.
  static std::string close(int64_t visit, const std::string& target, bool force, const std::string& reason = "") {
    return codeOf([&] {
      testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) {
        restaurant::closeVisitTx(ctx, tx, visit, target, force, reason, 5);
      });
    });
  }
  static inline testsupport::TempDb* tdb = nullptr;
};

TEST(VisitCapacity, GuestsAgainstTheTablesLimits) {
  struct Case {
    const char* name;
    std::optional<int64_t> seats, minGuests, maxGuests;
    int64_t guests;
    const char* code;
  };
  // A maximum, where given, decides alone, in both directions: 10 seats with maximum 4 refuse 5
  // guests, while 2 seats with maximum 6 take them. Seats count only without a maximum. Counts of
  // 0 and below pass whatever the limits are.
  const Case cases[] = {
      {"maximum below seats", 10, {}, 4, 5, "guestsAboveCapacity"},
      {"maximum above seats", 2, {}, 6, 5, ""},
      {"seats without maximum", 4, {}, {}, 5, "guestsAboveCapacity"},
      {"seats reached", 4, {}, {}, 4, ""},
      {"below minimum", {}, 2, {}, 1, "guestsBelowMinimum"},
      {"no limits at the minimum", {}, 2, {}, 2, ""},
      {"a count of 0", 1, 2, 1, 0, ""},
      {"a negative count", 1, 2, 1, -3, ""},
  };
  for (const auto& c : cases) {
    DiningTableCore t{.seats = c.seats, .minGuests = c.minGuests, .maxGuests = c.maxGuests};
    EXPECT_EQ(codeOf([&] { restaurant::assertGuestsWithinTableCapacity(t, c.guests); }), c.code) << c.name;
  }
}

TEST_F(Visits, ANewGuestCountOfAVisitMeetsItsTablesLimits) {
  // The table has 10 seats but a maximum of 4, so a count of 5 is refused only if the maximum is
  // what gets read.
  const int64_t v = seat(tableWith({.name = "Four", .branch = 3, .seats = 10, .maxGuests = 4}));
  // Inserted directly, because seat() always needs a table.
  const int64_t bare = insert(
      "INSERT INTO \"diningTableVisit\" (\"diningTableVisitStatus\") VALUES ('Open') "
      "RETURNING \"diningTableVisitId\"");
  // The id 999999 stands for a missing visit. With a count of 0 it passes, which shows that the
  // count is looked at before the visit is searched for.
  struct Case {
    const char* name;
    int64_t visit, guests;
    const char* code;
  } cases[] = {
      {"above the maximum", v, 5, "guestsAboveCapacity"}, {"at the maximum", v, 4, ""},
      {"a count of 0 reads nothing", 999999, 0, ""},      {"a missing visit", 999999, 2, "visitNotFound"},
      {"a visit without a table", bare, 50, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf([&] { restaurant::assertVisitGuestsWithinCapacity(ctx, db(), c.visit, c.guests); }), c.code)
        << c.name;
  }
}

TEST_F(Visits, SeatingRefusesWhatTheTableCannotTake) {
  const int64_t inactive = tableWith({.name = "Off", .branch = 3, .active = false});
  const int64_t small = tableWith({.name = "Small", .branch = 3, .seats = 10, .maxGuests = 4});
  const int64_t deleted = insert(
      "INSERT INTO \"diningTable\" (\"diningTableTxt\", \"diningTableIsDeleted\") "
      "VALUES ('Gone', TRUE) RETURNING \"diningTableId\"");
  EXPECT_EQ(codeOf([&] { seat(inactive); }), "tableInactive");
  // The table belongs to branch 3 and the seating comes from branch 4. Two guests are within its
  // maximum, so nothing but the branch can refuse.
  EXPECT_EQ(codeOf([&] { seat(small, 2, "", 4); }), "branchMismatch");
  EXPECT_EQ(codeOf([&] { seat(small, 5); }), "guestsAboveCapacity");
  EXPECT_EQ(codeOf([&] { seat(deleted); }), "tableNotFound");
  // An id far beyond 32 bits is answered as a missing table, not as a database error.
  EXPECT_EQ(codeOf([&] { seat(int64_t{1} << 40); }), "tableNotFound");
  // A NULL active flag is active; a table without branch takes the given one.
  const int64_t loose = tableWith({.name = "Loose", .branch = db::Value(), .active = db::Value()});
  const int64_t v = seat(loose, 0, "", 8);
  // The branch 8 comes from the call, since the table has none to compare it with or to copy.
  EXPECT_EQ(visitText(v, "BranchId"), "8");
  EXPECT_EQ(visitText(v, "Guests"), "0");
}

TEST_F(Visits, JoiningChangesOnlyLabelUserTimeGuestsAndReservation) {
  const int64_t t = table("Join");
  const int64_t v = seat(t, 3, "Window");
  // Both seatings use user 5 and run within moments of each other, so a changed user or time could
  // not be seen. Storing user 1 and a time one hour back makes the join's writes visible.
  exec(
      "UPDATE \"diningTableVisit\" SET \"diningTableVisitUserId\" = 1, "
      "\"diningTableVisitDateTime\" = DATEADD(-1 HOUR TO CURRENT_TIMESTAMP) WHERE \"diningTableVisitId\" = ?",
      {v});
  const std::string before = visitText(v, "DateTime");
  // The same id as before proves that this call joined the visit instead of opening a second one.
  EXPECT_EQ(seat(t, 0, "Corner", 3, 44), v);  // count 0 keeps the guests
  EXPECT_EQ(visitText(v, "Guests"), "3");
  EXPECT_EQ(visitText(v, "TableLabel"), "Corner");
  EXPECT_EQ(visitText(v, "ReservationId"), "44");
  EXPECT_EQ(visitText(v, "UserId"), "5");
  EXPECT_NE(visitText(v, "DateTime"), before);
  EXPECT_EQ(seat(t, 4, "Corner"), v);  // no reservation keeps the stored one
  EXPECT_EQ(visitText(v, "Guests"), "4");
  EXPECT_EQ(visitText(v, "ReservationId"), "44");
  EXPECT_EQ(visitText(v, "SessionId"), "7");
  // The join passed the same note again, and the stored text still holds it once, trimmed when the
  // visit was opened.
  EXPECT_EQ(visitText(v, "Notes"), "first");
  EXPECT_EQ(visitText(v, "Status"), "Open");
  EXPECT_EQ(visitText(v, "NextCheckNo"), "0");
}

TEST_F(Visits, ABlankLabelTakesTheNameElseTheNumberCutTo222Characters) {
  // The label is blank in this call, so the table's name is used and trimmed. The next table's
  // name is blank as well, and its number 12 takes over.
  EXPECT_EQ(visitText(seat(tableWith({.name = "  Patio  ", .number = "12", .branch = 3}), 1, "  "), "TableLabel"),
            "Patio");
  EXPECT_EQ(visitText(seat(tableWith({.name = " ", .number = "12", .branch = 3})), "TableLabel"), "12");
  std::string longLabel;
  // The letter takes two bytes in UTF-8, so 300 of them are 600 bytes. A cut by bytes would keep
  // 111 letters; the expected 222 shows that characters are counted.
  for (int i = 0; i < 300; ++i) longLabel += "ط";
  const std::string stored = visitText(seat(table("Long"), 1, longLabel), "TableLabel");
  EXPECT_EQ(core::text::rune_count(stored), 222u);
}

TEST_F(Visits, ChecksAreNumberedOneTwoThreeAndVisitZeroWritesNothing) {
  const int64_t v = seat(table("Numbers"));
  std::vector<int64_t> got;
  for (int i = 0; i < 3; ++i) {
    // Each number is taken in a transaction of its own, so the next one has to come from the
    // stored counter.
    got.push_back(
        testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) { return restaurant::nextVisitCheckNoTx(ctx, tx, v); }));
  }
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3}));
  // The counter holds the last number given, not the next one to give.
  EXPECT_EQ(visitText(v, "NextCheckNo"), "3");
  db::Tx tx = db()->begin(ctx);
  int statements = 0;
  // The hook counts the statements sent to the database. It refers to a local variable and has to
  // be removed before the test goes on with other statements.
  db::testing::setStatementHook([&](std::string_view) { ++statements; });
  EXPECT_EQ(restaurant::nextVisitCheckNoTx(ctx, tx, 0), 1);
  db::testing::setStatementHook(nullptr);
  EXPECT_EQ(statements, 0);
  // A NULL counter starts at 1 too.
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitNextCheckNo\" = NULL WHERE \"diningTableVisitId\" = ?", {v});
  EXPECT_EQ(restaurant::nextVisitCheckNoTx(ctx, tx, v), 1);
}

TEST_F(Visits, EndingAVisitFollowsItsChecks) {
  // Closed stays closed, forced or not.
  const int64_t done = seat(table("Done"));
  // An ASSERT, since the rest of this part is about a visit that is already closed.
  ASSERT_EQ(close(done, "Closed", false), "");
  const std::string closedAt = visitText(done, "ClosedAt");
  // Ending it again reports no error but changes nothing: neither the other target, nor the force,
  // nor the new reason reopens or restamps the visit.
  EXPECT_EQ(close(done, "Cancelled", true, "late"), "");
  EXPECT_EQ(visitText(done, "Status"), "Closed");
  EXPECT_EQ(visitText(done, "ClosedAt"), closedAt);

  // An open check refuses an unforced end; served and cancelled ones do not.
  const int64_t busy = seat(table("Busy"));
  // Of the three checks this is the one that counts as open: food that is ready but not served
  // still holds the visit.
  const int64_t ready = check(busy, "Ready");
  check(busy, "Served");
  check(busy, "Cancelled");
  EXPECT_EQ(close(busy, "Closed", false), "visitHasOpenChecks");
  EXPECT_EQ(close(busy, "Cancelled", false), "visitHasOpenChecks");
  // Serving that last check is the only change before the same call succeeds, which ties the
  // refusal to it.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Served' WHERE \"posActiveOrderId\" = ?",
       {ready});
  EXPECT_EQ(close(busy, "Closed", false), "");
  EXPECT_EQ(visitText(busy, "Status"), "Closed");

  // A check with a NULL kitchen status counts as open.
  const int64_t nullStatus = seat(table("Null status"));
  check(nullStatus, "");
  EXPECT_EQ(close(nullStatus, "Closed", false), "visitHasOpenChecks");
}

TEST_F(Visits, ForcedEndsTreatChecksByTheirTargetAndTagTheNotes) {
  const int64_t cancelled = seat(table("Forced cancel"));
  const int64_t open = check(cancelled, "Sent");
  const int64_t served = check(cancelled, "Served");
  EXPECT_EQ(close(cancelled, "Cancelled", true, " r "), "");
  // A forced cancel takes every check of the visit with it, the served one too: both rows must be
  // Cancelled and flagged as deleted, hence 2.
  EXPECT_EQ(row("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" IN (?, ?) AND "
                "\"posActiveOrderKitchenStatus\" = 'Cancelled' AND \"posActiveOrderIsDeleted\" = TRUE",
                {open, served})
                ->get_int64(0),
            2);
  // The reason is trimmed, tagged with the kind of force and appended after " | ", so the earlier
  // note survives.
  EXPECT_EQ(visitText(cancelled, "Notes"), "first | [forceCancel] r");
  EXPECT_EQ(visitText(cancelled, "Status"), "Cancelled");

  // A forced close ends the visit but leaves its checks alone: the one in "Sent" keeps its status.
  const int64_t closed = seat(table("Forced close"));
  const int64_t stays = check(closed, "Sent");
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitNotes\" = 'a' WHERE \"diningTableVisitId\" = ?", {closed});
  EXPECT_EQ(close(closed, "Closed", true, "r"), "");
  EXPECT_EQ(visitText(closed, "Notes"), "a | [forceClose] r");
  EXPECT_EQ(row("SELECT \"posActiveOrderKitchenStatus\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?", {stays})
                ->get_string(0),
            "Sent");

  const int64_t full = seat(table("Long notes"));
  // 220 characters of notes plus " | [forceClose] reason", which is 22 more, make 242, and the
  // result is cut to 222. The text is plain ASCII, so size() counts characters here.
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitNotes\" = ? WHERE \"diningTableVisitId\" = ?",
       {std::string(220, 'n'), full});
  EXPECT_EQ(close(full, "Closed", true, "reason"), "");
  EXPECT_EQ(visitText(full, "Notes").size(), 222u);
}

TEST_F(Visits, ClosingCompletesSeatedReservationsAndCountsMinutes) {
  // Reservations are inserted with their visit already set, because closing finds them through it.
  auto reservation = [&](int64_t visit, const char* status) {
    return insert(
        "INSERT INTO \"diningTableReservation\" (\"diningTableReservationVisitId\", "
        "\"diningTableReservationStatus\") VALUES (?, ?) RETURNING \"diningTableReservationId\"",
        {visit, status});
  };
  auto statusOf = [&](int64_t id) {
    return row("SELECT \"diningTableReservationStatus\" FROM \"diningTableReservation\" "
               "WHERE \"diningTableReservationId\" = ?",
               {id})
        ->get_string(0);
  };
  const int64_t v = seat(table("Booked"));
  // A visit opened just now would show 0 minutes, which could also come from a missing
  // calculation. Moving the opening back 45 minutes gives a result to recognise.
  exec(
      "UPDATE \"diningTableVisit\" SET \"diningTableVisitOpenedAt\" = DATEADD(-45 MINUTE TO CURRENT_TIMESTAMP) "
      "WHERE \"diningTableVisitId\" = ?",
      {v});
  const int64_t seated = reservation(v, "Seated");
  const int64_t confirmed = reservation(v, "Confirmed");
  // This visit has no checks, so it counts as drained and is closed. The acting user 0 is stored
  // as NULL, not as 0.
  testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) { restaurant::closeVisitIfDrainedTx(ctx, tx, v, 0); });
  EXPECT_EQ(visitText(v, "Status"), "Closed");
  EXPECT_EQ(visitText(v, "OccupancyMinutes"), "45");
  EXPECT_EQ(visitText(v, "UserId"), "<null>");
  EXPECT_EQ(statusOf(seated), "Completed");
  // Completion applies to guests who were seated; a reservation that is merely confirmed keeps its
  // status even though it carries the same visit.
  EXPECT_EQ(statusOf(confirmed), "Confirmed");

  const int64_t c = seat(table("Booked cancel"));
  const int64_t kept = reservation(c, "Seated");
  EXPECT_EQ(close(c, "Cancelled", false), "");
  // Cancelling a visit is no completed stay, so its seated reservation remains as it was.
  EXPECT_EQ(statusOf(kept), "Seated");
}

TEST_F(Visits, AMoveRepointsOrdersUnpostedInvoicesBatchesAndTickets) {
  const int64_t from = table("From");
  const int64_t to = table("To");
  const int64_t v = seat(from);
  const int64_t draft = invoice("Draft", from);
  const int64_t posted = invoice("Posted", from);
  // Both checks belong to the visit, one with a draft invoice and one with a posted invoice. That
  // way the orders must move alike while their invoices part.
  const int64_t a = check(v, "Sent", draft, from);
  const int64_t b = check(v, "Open", posted, from);
  // This check names the same table but belongs to another visit. It must stay, which shows that
  // the move follows the visit and not the table.
  const int64_t other = check(seat(table("Elsewhere")), "Sent", db::Value(), from);
  // The two batches are linked in different ways, this one through its order alone and the next
  // through the visit alone. Both paths have to be followed.
  const int64_t batchOfOrder = insert(
      "INSERT INTO \"productionBatch\" (\"productionBatchActiveOrderId\", "
      "\"productionBatchDiningTableId\") VALUES (?, ?) RETURNING \"productionBatchId\"",
      {a, from});
  const int64_t batchOfVisit = insert(
      "INSERT INTO \"productionBatch\" (\"productionBatchVisitId\", "
      "\"productionBatchDiningTableId\") VALUES (?, ?) RETURNING \"productionBatchId\"",
      {v, from});
  // The ticket hangs on order b, whose invoice is posted: a posted invoice keeps its own table but
  // does not hold back the order's kitchen rows.
  const int64_t ticket = insert(
      "INSERT INTO \"productionTicket\" (\"productionTicketActiveOrderId\", "
      "\"productionTicketDiningTableId\") VALUES (?, ?) RETURNING \"productionTicketId\"",
      {b, from});
  // Read before the move, so that the comparison afterwards can show an unchanged order time.
  const std::string orderTime =
      row("SELECT CAST(\"posActiveOrderDateTime\" AS VARCHAR(30)) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
          {a})
          ->get_string(0);
  testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) { restaurant::rebindVisitTableTx(ctx, tx, v, to, "Moved", 9); });

  auto orderCols = [&](int64_t id) {
    auto r =
        row("SELECT \"posActiveOrderDiningTableId\", \"posActiveOrderTableLabel\", \"posActiveOrderUserId\", "
            "CAST(\"posActiveOrderDateTime\" AS VARCHAR(30)) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
            {id});
    return std::tuple{r->get_int64(0), r->opt_string(1).value_or(""), r->get_int64(2), r->get_string(3)};
  };
  // The move was made by user 9, yet the order keeps user 5 and its time. Only table and label are
  // rewritten here.
  EXPECT_EQ(orderCols(a), (std::tuple{to, std::string("Moved"), int64_t{5}, orderTime}));
  EXPECT_EQ(std::get<0>(orderCols(b)), to);
  EXPECT_EQ(std::get<0>(orderCols(other)), from);
  auto invoiceTable = [&](int64_t id) {
    return row("SELECT \"salesInvoiceDiningTableId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {id})
        ->get_int64(0);
  };
  EXPECT_EQ(invoiceTable(draft), to);
  // A posted invoice keeps the table it was issued for.
  EXPECT_EQ(invoiceTable(posted), from);
  for (int64_t batch : {batchOfOrder, batchOfVisit}) {
    auto r =
        row("SELECT \"productionBatchDiningTableId\", \"productionBatchVisitId\" FROM \"productionBatch\" "
            "WHERE \"productionBatchId\" = ?",
            {batch});
    EXPECT_EQ(r->get_int64(0), to);
    // Holds for both batches: the one that was linked only through its order has had its empty
    // visit filled in.
    EXPECT_EQ(r->get_int64(1), v);
  }
  EXPECT_EQ(row("SELECT \"productionTicketDiningTableId\" FROM \"productionTicket\" WHERE \"productionTicketId\" = ?",
                {ticket})
                ->get_int64(0),
            to);
}

TEST_F(Visits, OneOrderMovesAloneWithItsUnpostedInvoice) {
  const int64_t from = table("Single from");
  const int64_t to = table("Single to");
  // "Held" counts as unposted just as "Draft" does, so this invoice has to follow its order.
  const int64_t draft = invoice("Held", from);
  const int64_t order = check(0, "Sent", draft, from);
  // It shares the table with the moving order and also has no visit, so a move that selected by
  // table or by visit 0 would take it along.
  const int64_t sibling = check(0, "Sent", db::Value(), from);
  // The batch starts without a table and with visit 77, a number with no visit row behind it. The
  // move must fill the table and leave the 77.
  const int64_t batch = insert(
      "INSERT INTO \"productionBatch\" (\"productionBatchActiveOrderId\", "
      "\"productionBatchVisitId\") VALUES (?, 77) RETURNING \"productionBatchId\"",
      {order});
  testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) {
    // The zeros are the visit and the acting user, both meaning none given. The invoice is passed
    // by the caller along with the order.
    restaurant::rebindActiveOrderTableTx(ctx, tx, order, to, 0, "Bar", 0, draft);
  });
  auto r =
      row("SELECT \"posActiveOrderDiningTableId\", \"posActiveOrderTableLabel\", \"posActiveOrderUserId\" "
          "FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
          {order});
  EXPECT_EQ(r->get_int64(0), to);
  EXPECT_EQ(r->get_string(1), "Bar");
  EXPECT_EQ(r->get_int64(2), 5);  // no acting user keeps the stored one
  EXPECT_EQ(row("SELECT \"posActiveOrderDiningTableId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                {sibling})
                ->get_int64(0),
            from);
  EXPECT_EQ(row("SELECT \"salesInvoiceDiningTableId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {draft})
                ->get_int64(0),
            to);
  auto b =
      row("SELECT \"productionBatchDiningTableId\", \"productionBatchVisitId\" FROM \"productionBatch\" "
          "WHERE \"productionBatchId\" = ?",
          {batch});
  EXPECT_EQ(b->get_int64(0), to);
  EXPECT_EQ(b->get_int64(1), 77);  // no visit given keeps the batch's
}

TEST_F(Visits, EightSeatingsAtOneFreeTableLeaveOneOpenVisit) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new table for each round, so every race starts without an open visit.
    const int64_t t = table("Rush " + std::to_string(round));
    // Both vectors get their full size before the first thread starts. Each thread then writes its
    // own element, and nothing is moved while others write.
    std::vector<std::string> outcomes(8);
    std::vector<int64_t> ids(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // The index is captured by value; by reference the threads would read a counter that the
      // loop is still changing.
      threads.emplace_back([&, i] {
        // Half wait for the lock, half fail at once.
        const auto options = i % 2 ? db::TxOptions::with_lock_timeout(5) : db::TxOptions::read_write();
        outcomes[i] = codeOf([&] {
          db::Tx tx = db()->begin(ctx, options);
          // The id is stored before the commit, so it means something only when the outcome is
          // empty.
          ids[i] = restaurant::ensureOpenVisitTx(ctx, tx, {.branchId = 3, .tableId = t, .guests = 2, .userId = 5});
          tx.commit();
        });
      });
    }
    // The results may be read only after the joins; until then the threads can still be writing
    // them.
    for (auto& th : threads) th.join();
    EXPECT_EQ(
        row("SELECT COUNT(*) FROM \"diningTableVisit\" WHERE \"diningTableVisitDiningTableId\" = ?", {t})->get_int64(0),
        1);
    std::set<int64_t> visits;
    for (int i = 0; i < 8; ++i) {
      if (outcomes[i].empty()) {
        // More than one seating may succeed, since a thread that gets the lock later joins the
        // visit already open. Collected in a set, their ids must come down to a single one.
        visits.insert(ids[i]);
      } else {
        // Losing the race has to surface as the module's own code. A bare "lockConflict" would
        // mean that a database failure reached the caller.
        EXPECT_EQ(outcomes[i], "tableOccupied");
      }
    }
    EXPECT_EQ(visits.size(), 1u);
  }
}

TEST_F(Visits, TwoNumberingsOfOneVisitNeverShareANumber) {
  const int64_t v = seat(table("Counter race"));
  // A multiset keeps duplicates, so a number given twice is still visible when it is compared with
  // a plain set at the end.
  std::multiset<int64_t> committed;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int64_t got[2] = {0, 0};
    std::string failed[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      // Both threads number the same visit in every round, so the counter runs on from round to
      // round instead of starting again.
      threads[i] = std::thread([&, i] {
        failed[i] = codeOf([&] {
          // The first waits for the lock and runs again after a handover;
          // the second fails at once on it.
          handler::rerunAfterLockHandover(
              5, 4, [](const std::exception& e) { return db::is_update_conflict(e); },
              [&] {
                // Every rerun opens a new transaction and overwrites got[i], so the value left at
                // the end belongs to the last attempt.
                db::Tx tx = db()->begin(ctx, i == 0 ? db::TxOptions::with_lock_timeout(5) : db::TxOptions::read_write());
                got[i] = restaurant::nextVisitCheckNoTx(ctx, tx, v);
                tx.commit();
              });
        });
      });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < 2; ++i) {
      if (failed[i].empty()) {
        committed.insert(got[i]);
      } else {
        // Nothing maps the lock failure to a code of the module here, unlike in seating, so the
        // database's conflict is what the loser reports.
        EXPECT_EQ(failed[i], "lockConflict");
      }
    }
  }
  // Every committed number is given once, and the counter holds the last.
  EXPECT_EQ(std::set<int64_t>(committed.begin(), committed.end()).size(), committed.size());
  // At least one of the two threads must get through in each round, which makes 20 numbers or
  // more; if both always do, there are 40.
  EXPECT_GE(committed.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(visitText(v, "NextCheckNo"), std::to_string(*committed.rbegin()));
  // The numbers start at 1 and none repeats, so a count equal to the highest one rules out gaps:
  // an attempt that failed has not used up a number. With 33 commits, for example, the last number
  // must be 33.
  EXPECT_EQ(static_cast<int64_t>(committed.size()), *committed.rbegin());
}

}  // namespace
