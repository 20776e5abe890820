/*
 * Checks how a failure in restaurant code becomes an HTTP status and a reply body. The tests throw
 * inside withRestaurantOpsErrors by way of answered, which catches what comes out and asks the
 * shared apierr functions for both parts. A code in the table keeps its own status and goes out as
 * the message. Other texts fall to the shared reply, and a lock conflict in the database is
 * answered as recordLocked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The status and reply body a failure thrown inside the wrapper ends in.
std::pair<int, json> answered(const std::function<void()>& fail) {
  try {
    restaurant::withRestaurantOpsErrors(fail);
  } catch (const std::exception& e) {
    return {core::apierr::StatusOf(e), core::apierr::ReplyOf(e)};
  }
  // Reached only if the failure was swallowed. Status 0 matches none of the expected answers, so
  // the test fails.
  return {0, json()};
}

TEST(RestaurantOpsError, EveryCodeOfTheTableAnswersItsStatusWithTheCodeAsMessage) {
  const std::map<int, std::vector<std::string>> table = {
      {400,
       {"invalidId", "invalidRange", "invalidSplit", "invalidTable", "unassignedQty", "tableInactive", "invalidGuests",
        "invalidStatus", "invalidBranch", "invalidFilter", "branchMismatch", "invalidCustomer", "invalidSplitLine",
        "splitQtyExceeded", "guestsBelowMinimum", "diningTableRequired", "guestsAboveCapacity"}},
      {404, {"visitNotFound", "tableNotFound", "checkNotFound", "reservationNotFound"}},
      {409,
       {"checkClosed", "visitClosed", "tableOccupied", "documentLocked", "floorHasTables", "tableHasOpenCheck",
        "tableHasOpenVisit", "tableNotMergeable", "oneInvoicePerTable", "reservationOverlap", "tableNotReservable",
        "visitHasOpenChecks", "splitNeedsEmptyTable"}},
  };
  // A code added to or dropped from a list above must change its count here too, or the test
  // stops.
  ASSERT_EQ(table.at(400).size(), 17u);
  ASSERT_EQ(table.at(404).size(), 4u);
  ASSERT_EQ(table.at(409).size(), 13u);
  for (const auto& [status, codes] : table) {
    for (const auto& code : codes) {
      // The lookup is checked by itself first, then the whole path from throw to reply.
      EXPECT_EQ(restaurant::restaurantOpsStatus(code), status) << code;
      auto [got, body] = answered([&] { throw core::Error::coded(code); });
      EXPECT_EQ(got, status) << code;
      EXPECT_EQ(body, (json{{"status", "error"}, {"message", code}})) << code;
    }
  }
}

TEST(RestaurantOpsError, OnlyTheWholeTextInItsOwnCaseIsACode) {
  // Other case, a trailing space and text in front each break the match. The last two are spelled
  // like codes but are not in the table.
  for (const char* text :
       {"TableOccupied", "tableoccupied", "tableOccupied ", "x tableOccupied", "forceReasonRequired", "notFound"}) {
    EXPECT_FALSE(restaurant::restaurantOpsStatus(text)) << text;
  }
  // Not in the table: the shared reply of the error, 500 for a code it
  // does not know.
  auto [status, body] = answered([] { throw core::Error::coded("TableOccupied"); });
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["status"], "error");
  // A code wrapped in a longer text is no code of the table either.
  EXPECT_EQ(answered([] { throw core::Error("while seating: ", core::Error::coded("tableOccupied")); }).first, 500);
}

TEST(RestaurantOpsError, ALockConflictGoesToTheSharedAdapterAsRecordLocked) {
  testsupport::TempDb tdb;
  const core::Context ctx = core::Context::background();
  tdb->exec_ddl(ctx,
                "CREATE TABLE \"lockProbe\" (\"lockProbeId\" INTEGER NOT NULL PRIMARY KEY, \"lockProbeN\" INTEGER)");
  tdb->exec(ctx, "INSERT INTO \"lockProbe\" VALUES (1, 0)");
  // The update stays uncommitted, so the holder keeps the row locked while the second transaction
  // tries to write it.
  db::Tx holder = tdb->begin(ctx);
  holder.exec(ctx, "UPDATE \"lockProbe\" SET \"lockProbeN\" = 1 WHERE \"lockProbeId\" = 1");
  auto [status, body] = answered([&] {
    db::Tx tx = tdb->begin(ctx);
    // Both transactions run on this thread, so nothing could release the holder while this update
    // waits; it has to fail by itself. The local transaction is destroyed as the exception leaves
    // the lambda.
    tx.exec(ctx, "UPDATE \"lockProbe\" SET \"lockProbeN\" = 2 WHERE \"lockProbeId\" = 1");
  });
  holder.rollback();
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body["message"], "recordLocked");
}

}  // namespace
