// The upkeep the reservation list and the floor board run before they read:
// the no-show sweep after the branch's grace, and one reminder per user and
// reservation inside the reminder window, on the database's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/text.hpp"
#include "floor_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The upkeep is set off through the list and board requests themselves, so the tests change a
// setting or insert a reservation, open a view, and then read what the tables hold.
class ReservationUpkeepHttp : public testsupport::FloorHttp {
 protected:
  // Removes the key for all branches before writing it once, so a loop over cases has one value in
  // force and no leftover of the previous case.
  void setOnly(const std::string& key, const std::string& value) {
    exec("DELETE FROM \"posBranchSetting\" WHERE \"posBranchSettingKey\" = ?", {key});
    setting(branch, key, value);
  }
  // An ASSERT in a helper leaves only the helper; the calling test records the failure and goes
  // on.
  void openList(const std::string& tok = "") {
    auto r = as(tok.empty() ? waiter : tok, "GET", "/dining-reservations");
    ASSERT_EQ(r.status, 200) << r.res.body;
  }
  void openBoard(const std::string& tok = "") {
    auto r = as(tok.empty() ? waiter : tok, "GET", "/dining-floor-board");
    ASSERT_EQ(r.status, 200) << r.res.body;
  }
  // The condition is joined on as SQL text with its values passed as parameters. The default 1 = 1
  // keeps the AND valid when all reminders are to be counted.
  int64_t reminders(const std::string& where = "1 = 1", db::Params params = {}) {
    return count(
        "SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationKind\" = 'reservation.upcoming' "
        "AND " +
            where,
        std::move(params));
  }
  // column is the end of a column name, such as Title for opsNotificationTitle. The marker is
  // searched without a closing blank, so reservationId:1 would also match 12; use it only where no
  // id is the beginning of another.
  std::string reminderText(const std::string& column, int64_t reservation) {
    return text("SELECT \"opsNotification" + column +
                    "\" FROM \"opsNotification\" WHERE \"opsNotificationBody\" "
                    "CONTAINING ?",
                {"reservationId:" + std::to_string(reservation)});
  }
};

// The grace counts in minutes from 0 to 1440; a negative, larger, blank or non-numeric value falls
// back to 15. With 15 in force, 840 seconds late is 14 minutes and stays Pending, and 960 seconds
// is 16 minutes and turns NoShow.
TEST_F(ReservationUpkeepHttp, UnseatedReservationsTurnNoShowAfterTheBranchesGrace) {
  struct Case {
    const char* name;
    std::string grace;
    int64_t startIn;  // seconds from the database's now
    std::string want;
  } cases[] = {
      {"grace 0, a second ago", "0", -1, "NoShow"},
      {"grace 0, a minute ahead", "0", 60, "Pending"},
      {"-5 uses 15: 14 minutes ago", "-5", -840, "Pending"},
      {"-5 uses 15: 16 minutes ago", "-5", -960, "NoShow"},
      {"abc uses 15", "abc", -960, "NoShow"},
      {"1441 uses 15", "1441", -960, "NoShow"},
      {"blank uses 15", "  ", -840, "Pending"},
      {"1440 stands", "1440", -960, "Pending"},
  };
  for (const auto& c : cases) {
    setOnly("restaurant.reservation.graceMinutes", c.grace);
    // Each row is judged right after its own request. It stays in the table, so the sweep of a
    // later case may still turn a reservation that was rightly Pending here.
    const int64_t r = reservationRow(plainTable(c.name), c.startIn);
    openList();
    EXPECT_EQ(reservationStatus(r), c.want) << c.name;
  }
  // A seated party's reservation stays, whatever its start; so do finished ones.
  setOnly("restaurant.reservation.graceMinutes", "0");
  const int64_t t = plainTable("Seated");
  // This and the next two are all two hours late under a grace of 0, so each can only be spared
  // for its own reason: a linked visit, a finished status, or another branch.
  const int64_t seated = reservationRow(t, -7200, "Confirmed", {}, "Guest", 7200, visitRow(t, std::nullopt));
  const int64_t cancelled = reservationRow(plainTable("Cancelled"), -7200, "Cancelled");
  const int64_t other = reservationRow(plainTable("North"), -7200, "Pending", otherBranch);
  openBoard();
  EXPECT_EQ(reservationStatus(seated), "Confirmed");
  EXPECT_EQ(reservationStatus(cancelled), "Cancelled");
  EXPECT_EQ(reservationStatus(other), "Pending");

  // The board request just above already swept with grace 0, including late Pending rows left by
  // the loop, so nothing remains and the count is 0.
  auto none = as(waiter, "POST", "/dining-reservations/sweep-noshow");
  ASSERT_EQ(none.status, 200) << none.res.body;
  EXPECT_EQ(none.json()["updated"], 0);
  // Five seconds late with grace 0, and no view is opened in between, so the sweep route itself
  // finds exactly this one.
  reservationRow(plainTable("Late"), -5);
  EXPECT_EQ(as(waiter, "POST", "/dining-reservations/sweep-noshow").json()["updated"], 1);
}

// The setting is a window in minutes ahead of now. Blank falls back to 30, so 29 minutes ahead is
// reminded and 31 is not; 5 gives 300 seconds, which takes in 299; 0 switches reminders off.
TEST_F(ReservationUpkeepHttp, RemindersFollowTheWindowOfTheBranch) {
  struct Case {
    const char* name;
    std::string remind;
    int64_t startIn;
    int64_t want;
  } cases[] = {
      {"remind 0 writes none", "0", 60, 0},
      {"blank gives 30: in 29 minutes", "", 29 * 60, 1},
      {"blank gives 30: in 31 minutes", "", 31 * 60, 0},
      {"5: one second past the window", "5", 301, 0},
      {"5: at the window's end", "5", 299, 1},
      {"already started", "5", -2, 0},
  };
  for (const auto& c : cases) {
    setOnly("restaurant.reservation.remindMinutes", c.remind);
    const int64_t r = reservationRow(plainTable(c.name), c.startIn);
    openList();
    // Counts by the marker of this reservation, because reminders written for earlier cases are
    // still in the table.
    EXPECT_EQ(reminders("\"opsNotificationBody\" CONTAINING ?", {"reservationId:" + std::to_string(r)}), c.want)
        << c.name;
  }
  // A start at the database's very second is due; the check is redone when
  // the second turned between the write and the read.
  setOnly("restaurant.reservation.remindMinutes", "5");
  bool checked = false;
  for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
    // The database's second is noted before the insert and compared after the list request. If it
    // moved on, the reservation may already count as started, so the round proves nothing and a
    // new one begins.
    const std::string before = dbTime(0);
    const int64_t r = reservationRow(plainTable("Now " + std::to_string(attempt)), 0);
    openList();
    if (dbTime(0) != before) continue;
    EXPECT_EQ(reminders("\"opsNotificationBody\" CONTAINING ?", {"reservationId:" + std::to_string(r)}), 1);
    checked = true;
  }
  // Five rounds that all crossed a second fail here, instead of letting the test pass without
  // having checked anything.
  EXPECT_TRUE(checked);
}

TEST_F(ReservationUpkeepHttp, EachUserGetsOneReminderPerReservation) {
  reservationRow(plainTable("T"), 600);
  reservationRow(plainTable("U"), 900);
  openBoard();
  openBoard();
  openList();
  // Three openings by one user leave 2 reminders, one for each reservation. The chief has opened
  // nothing yet and is left out of the count.
  EXPECT_EQ(reminders("\"opsNotificationUserId\" <> ?", {chiefID}), 2);
  // Two requests of one user at one moment write one reminder each too.
  const int64_t third = reservationRow(plainTable("V"), 1200);
  std::atomic<int> ready{0};
  // Each thread reports in and waits until both have, so the two requests start as close together
  // as possible and really compete to write the same reminder.
  auto go = [&] {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    openBoard();
  };
  std::thread a(go), b(go);
  a.join();
  b.join();
  EXPECT_EQ(reminders("\"opsNotificationBody\" CONTAINING ?", {"reservationId:" + std::to_string(third)}), 1);
  // Another user gets their own.
  openBoard(chief);
  // The chief's first opening writes 3, one for each reservation, although the waiter was already
  // reminded of them.
  EXPECT_EQ(reminders("\"opsNotificationUserId\" = ?", {chiefID}), 3);
  // The waiter's 3 and the chief's 3 make 6, all unread and not deleted.
  EXPECT_EQ(reminders("\"opsNotificationIsRead\" = FALSE AND \"opsNotificationIsDeleted\" = FALSE"), 6);
}

// A reminder is recognised by the reservation id in its body, and reservationId:1 is also the
// beginning of reservationId:12. The search for an existing reminder has to include what follows
// the id, or reservation 1 would seem reminded already.
TEST_F(ReservationUpkeepHttp, TheMarkerOfOneReservationIsNotFoundInTheReminderOfAnother) {
  const int64_t t = plainTable("T");
  // Reservations 1 to 12; 1 starts later than the window, 12 inside it.
  const int64_t one = reservationRow(t, 7200);
  int64_t twelve = 0;
  // Reservations 2 to 11 are cancelled and bring no reminder; they only use up ids until a Pending
  // one gets 12.
  for (int i = 2; i <= 12; ++i) twelve = reservationRow(t, 600, i == 12 ? "Pending" : "Cancelled");
  // The test rests on these exact ids, so it stops here if the numbering did not start at 1.
  ASSERT_EQ(one, 1);
  ASSERT_EQ(twelve, 12);
  openList();
  EXPECT_EQ(reminders(), 1);
  // Moves reservation 1 to five minutes from now, after the reminder of 12 exists. Only in this
  // order could the longer marker be taken for the shorter one.
  exec(
      "UPDATE \"diningTableReservation\" SET \"diningTableReservationStartAt\" = "
      "DATEADD(300 SECOND TO CURRENT_TIMESTAMP(0)) WHERE \"diningTableReservationId\" = 1");
  openList();
  EXPECT_EQ(reminders(), 2);
  EXPECT_EQ(reminders("\"opsNotificationBody\" CONTAINING 'reservationId:1 '"), 1);
  EXPECT_EQ(reminders("\"opsNotificationBody\" CONTAINING 'reservationId:12 '"), 1);
}

TEST_F(ReservationUpkeepHttp, TitleAndBodyCarryTheLabelTheNameTheMarkerAndTheStart) {
  const int64_t labelled = reservationRow(plainTable("Terrace"), 600, "Pending", {}, " Mona ");
  // A table with neither name nor number gives no label, so the title falls back to fixed words;
  // without a guest name the body begins with the marker.
  const int64_t bare = reservationRow(tableRow({.name = " ", .number = " "}), 600, "Confirmed", {}, "");
  std::string longName;
  // The letter takes two bytes in UTF-8, so 222 of them are 444 bytes. A limit kept in bytes
  // instead of characters would show here, or cut a letter in half.
  for (int i = 0; i < 222; ++i) longName += "م";
  const int64_t named = reservationRow(plainTable("Long"), 600, "Pending", {}, longName);
  openBoard();
  EXPECT_EQ(reminderText("Title", labelled), "Reservation \u00b7 Terrace");
  const std::string body = reminderText("Body", labelled);
  // rfind from position 0 tests for a prefix. The blanks around Mona are gone.
  EXPECT_EQ(body.rfind("Mona \u00b7 reservationId:" + std::to_string(labelled) + " \u00b7 ", 0), 0u) << body;
  EXPECT_EQ(reminderText("Title", bare), "Reservation soon");
  EXPECT_EQ(reminderText("Body", bare).rfind("reservationId:", 0), 0u);
  // A long name is shortened so the marker and the start stay.
  const std::string cut = reminderText("Body", named);
  EXPECT_LE(core::text::rune_count(cut), 222u);
  EXPECT_NE(cut.find("reservationId:" + std::to_string(named) + " \u00b7 "), std::string::npos) << cut;
  const std::string marker = "reservationId:" + std::to_string(named) + " \u00b7 ";
  const std::string start = cut.substr(cut.find(marker) + marker.size());
  // Guards the index and the substring below: a start such as 2025-01-31T12:30:00 with a zone mark
  // is at least 20 characters, with the T at position 10.
  ASSERT_GE(start.size(), 20u) << cut;
  EXPECT_EQ(start[10], 'T') << cut;
  EXPECT_EQ(start.substr(0, 4), dbTime(600).substr(0, 4)) << cut;
}

}  // namespace
