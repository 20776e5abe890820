/*
 * Drives the cash-session routes over HTTP and compares both the replies and the stored rows. A
 * session belongs to one register and shift and carries a lock made of a user and a device:
 * opening sets it, entering renews or moves it, releasing clears it. The fixture gives each test a
 * fresh register and a pinned wall clock, so the time in a forced entry's note can be compared as
 * literal text. Refusals are compared as one string of status and message code. Steps within a
 * test build on each other, since the lock left by one request decides the answer to the next.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "pos/server/module.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// 2025-03-01 08:15:00 UTC.
class FixedClock : public core::Clock {
 public:
  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::from_time_t(1740816900);
  }
  // Only the wall clock is pinned; steady time keeps running, so elapsed-time measurements still
  // advance.
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds) override {}
};

class PosCashSessionsHttp : public testsupport::PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    // The hook keeps a pointer to the fixture's clock, not a copy, so the member has to outlive
    // every request that reads the time.
    app.hooks.update<pos::PosCashClock>([this](pos::PosCashClock& c) { c.clock = &clock; });
    till = bankAccount("Till A", 100);
  }
  json item(const testsupport::Reply& r) { return r.json()["item"]; }
  FixedClock clock;
  // Id of the register the tests open sessions on; 0 until SetUp has inserted it.
  int64_t till = 0;
};

TEST_F(PosCashSessionsHttp, OpeningTakesTheLockOnceAndAnswersTheOpenSession) {
  auto first = as(cashier, "POST", "/pos/cash-sessions/open", openBody(till));
  ASSERT_EQ(first.status, 201) << first.res.body;
  const json row = item(first);
  EXPECT_EQ(row["status"], "Open");
  EXPECT_EQ(row["lockUserId"], cashierID);
  // No device is named in this call, so "till-1" is the default of openBody; later tests send the
  // same key to act as the holder's device.
  EXPECT_EQ(row["lockDeviceKey"], "till-1");
  EXPECT_EQ(row["lockUserName"], "cashier");
  EXPECT_EQ(row["bankAccountTxt"], "Till A");
  EXPECT_EQ(row["branchTxt"], "Main");
  EXPECT_EQ(row["warehouseTxt"], "Shop floor");
  EXPECT_EQ(row["openingBalance"], 100.0);
  EXPECT_EQ(row["openedByUserId"], cashierID);

  // The same shift by someone else: the session as it is, lock untouched.
  auto same = as(supervisor, "POST", "/pos/cash-sessions/open", openBody(till, 1, 5, "till-9"));
  // 200 rather than 201 tells the caller that nothing was created.
  ASSERT_EQ(same.status, 200) << same.res.body;
  EXPECT_EQ(item(same)["id"], row["id"]);
  EXPECT_EQ(item(same)["lockUserId"], cashierID);
  EXPECT_EQ(item(same)["lockDeviceKey"], "till-1");

  // Shift 2 on a register still open for shift 1 is a conflict, yet the refusal carries the
  // blocking session in item.
  auto other = as(cashier, "POST", "/pos/cash-sessions/open", openBody(till, 2));
  EXPECT_EQ(refusal(other), "409 registerOpenOtherShift");
  EXPECT_EQ(item(other)["id"], row["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashSession\""), 1);

  // The open-session look-up, by shift and without.
  const std::string q = "/pos/cash-sessions/open?bankAccountId=" + std::to_string(till);
  EXPECT_EQ(item(as(cashier, "GET", q))["id"], row["id"]);
  EXPECT_EQ(item(as(cashier, "GET", q + "&workShiftId=1"))["id"], row["id"]);
  // With a shift given, a session of another shift is not returned as item but under
  // registerOpenOther, so a client can tell a free register from one held by another shift.
  auto otherShift = as(cashier, "GET", q + "&workShiftId=2").json();
  EXPECT_TRUE(otherShift["item"].is_null());
  EXPECT_EQ(otherShift["registerOpenOther"]["id"], row["id"]);
  EXPECT_TRUE(as(cashier, "GET", "/pos/cash-sessions/open?bankAccountId=999").json()["item"].is_null());
  EXPECT_EQ(refusal(as(cashier, "GET", "/pos/cash-sessions/open")), "400 bankAccountIdRequired");
}

TEST_F(PosCashSessionsHttp, OpeningRefusesBadRequestsAndOtherRegisters) {
  // This account exists and is not deleted; its form alone makes it unfit as a register.
  const int64_t bank = bankAccount("Current account", 101, std::string(banking::kFormBankAccount));
  const int64_t gone = bankAccount("Closed till", 102);
  // The row stays in the table with only its flag set, so the refusal below proves the look-up
  // reads the flag.
  exec("UPDATE \"bankAccount\" SET \"bankAccountIsDeleted\" = TRUE WHERE \"bankAccountId\" = ?", {gone});
  // Changes one key of an otherwise valid body, so each case can fail for one reason only.
  auto with = [&](const char* key, json value) {
    json b = openBody(till);
    b[key] = std::move(value);
    return b;
  };
  // Values sit just past their limits where there is one: -0.01 is one cent below zero, and 1 <<
  // 40 is 1099511627776, above the 32-bit maximum of 2147483647, which must come back as an
  // unknown register and not as a database error.
  struct Case {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"lower-case profile", with("profile", "supermarket"), "400 invalidProfile"},
      {"no register", with("bankAccountId", 0), "400 bankAccountIdRequired"},
      {"no shift", with("workShiftId", nullptr), "400 workShiftIdRequired"},
      {"no warehouse", with("warehouseId", -3), "400 warehouseIdRequired"},
      {"blank device", with("deviceKey", "  "), "400 deviceKeyRequired"},
      {"long device", with("deviceKey", std::string(223, 'd')), "400 deviceKeyTooLong"},
      {"negative opening", with("openingBalance", -0.01), "400 invalidOpeningBalance"},
      {"text register id", with("bankAccountId", "7"), "400 invalidBody"},
      {"a bank account", with("bankAccountId", bank), "400 registerNotTreasury"},
      {"a deleted register", with("bankAccountId", gone), "400 registerNotFound"},
      {"beyond INTEGER", with("bankAccountId", int64_t{1} << 40), "400 registerNotFound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(as(cashier, "POST", "/pos/cash-sessions/open", c.body)), c.want) << c.name;
  // A JSON array parses well but is not an object, and gets the same code as a field of the wrong
  // type.
  EXPECT_EQ(refusal(call("POST", "/api/v1/pos/cash-sessions/open", "[1]")), "400 invalidBody");
  // Counted after all the refusals, so a case that was refused but still wrote a row is caught
  // here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashSession\""), 0);

  // The profile is trimmed but its case is not folded: " Pharmacy " is stored as "Pharmacy", while
  // "supermarket" was refused above.
  auto r = as(cashier, "POST", "/pos/cash-sessions/open", with("profile", " Pharmacy "));
  ASSERT_EQ(r.status, 201) << r.res.body;
  EXPECT_EQ(item(r)["profile"], "Pharmacy");
  // Needs a register of its own: Till A has a session by now and would answer 200 with that one.
  json noBranch = openBody(bankAccount("Till B", 101));
  noBranch.erase("branchId");
  r = as(cashier, "POST", "/pos/cash-sessions/open", noBranch);
  ASSERT_EQ(r.status, 201) << r.res.body;
  EXPECT_TRUE(item(r)["branchId"].is_null());
  EXPECT_EQ(item(r)["branchTxt"], "");
}

TEST_F(PosCashSessionsHttp, EnteringAndReleasingFollowTheHolder) {
  const int64_t id = open(till, cashier);
  const json mine{{"deviceKey", "till-1"}};
  // The rows run in order on one session. The second moves the lock to "till-2", and the refused
  // ones after it must leave the cashier as holder.
  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;  // "200" or "<status> <message>"
  } cases[] = {
      {"the holder renews", cashier, mine, "200"},
      // The holder enters again from another device of his; the lock moves there.
      {"same user, other device", cashier, {{"deviceKey", "till-2"}}, "200"},
      {"another user", supervisor, {{"deviceKey", "till-1"}}, "409 registerInUse"},
      {"force by a cashier",
       testsupport::PosHttp::user("second", branch, {}),
       {{"deviceKey", "t"}, {"force", true}},
       "403 supervisorRequired"},
      {"blank device", cashier, {{"deviceKey", ""}}, "400 deviceKeyRequired"},
  };
  for (const auto& c : cases) {
    auto r = as(c.tok, "POST", session(id, "enter"), c.body);
    EXPECT_EQ(r.status == 200 ? "200" : refusal(r), c.want) << c.name << ": " << r.res.body;
    // Conflicts and missing rights answer with the session row, so the caller can see who holds
    // the lock; the 400 case is not checked for one.
    if (c.want.starts_with("409") || c.want.starts_with("403")) {
      EXPECT_EQ(item(r)["lockUserId"], cashierID) << c.name;  // with the row
    }
  }
  // Entries without force, granted or refused, leave the note NULL. The query needs no WHERE
  // because the table holds a single session.
  EXPECT_EQ(text("SELECT \"posCashSessionForceNote\" FROM \"posCashSession\""), "<null>");

  auto forced = as(supervisor, "POST", session(id, "enter"), {{"deviceKey", "desk-7"}, {"force", true}});
  ASSERT_EQ(forced.status, 200) << forced.res.body;
  EXPECT_EQ(item(forced)["lockUserId"], supervisorID);
  EXPECT_EQ(item(forced)["lockDeviceKey"], "desk-7");
  EXPECT_EQ(text("SELECT \"posCashSessionForceNote\" FROM \"posCashSession\""),
            fmt::format("force-enter by user {} at 2025-03-01T08:15:00Z", supervisorID));

  // Release: only the holder, or a supervisor by force.
  EXPECT_EQ(refusal(as(cashier, "POST", session(id, "release-lock"), mine)), "409 registerInUse");
  // Asking for force does not help a cashier: the answer changes from registerInUse to
  // supervisorRequired.
  EXPECT_EQ(refusal(as(cashier, "POST", session(id, "release-lock"), {{"force", true}})), "403 supervisorRequired");
  // No force is needed here, because the forced entry made the supervisor on "desk-7" the regular
  // holder.
  auto released = as(supervisor, "POST", session(id, "release-lock"), {{"deviceKey", "desk-7"}});
  ASSERT_EQ(released.status, 200) << released.res.body;
  EXPECT_TRUE(item(released)["lockUserId"].is_null());
  // A release is not repeatable: once the lock is empty, the former holder is refused like anyone
  // else.
  EXPECT_EQ(refusal(as(supervisor, "POST", session(id, "release-lock"), {{"deviceKey", "desk-7"}})),
            "409 registerInUse");
  // Force succeeds even when nobody holds the lock, and without a device key.
  EXPECT_EQ(as(owner, "POST", session(id, "release-lock"), {{"force", true}}).status, 200);
  // A free session is entered without force.
  EXPECT_EQ(as(cashier, "POST", session(id, "enter"), mine).status, 200);

  // The cashier entered just before and holds the lock, so the refusal below can only come from
  // the status.
  exec("UPDATE \"posCashSession\" SET \"posCashSessionStatus\" = 'Closed'");
  expectRefusals({
      {"closed", "POST", "/api/v1" + session(id, "enter"), mine.dump(), "409 registerNotOpen"},
      {"missing", "POST", "/api/v1" + session(999, "enter"), mine.dump(), "404 notFound"},
      {"missing release", "POST", "/api/v1" + session(999, "release-lock"), mine.dump(), "404 notFound"},
      {"beyond INTEGER", "POST", "/api/v1" + session(int64_t{1} << 40, "enter"), mine.dump(), "404 notFound"},
      {"bad id", "POST", "/api/v1/pos/cash-sessions/x/enter", mine.dump(), "400 invalidId"},
      {"zero id", "GET", "/api/v1/pos/cash-sessions/0", "", "400 invalidId"},
  });
}

}  // namespace

namespace {

// A cashier's browser closed without leaving the register: the same cashier
// enters from a new one without a supervisor, the lock follows him there and
// the old device no longer holds it; anyone else is still refused.
TEST_F(PosCashSessionsHttp, TheHolderEntersAgainFromAnotherDeviceOfHis) {
  const int64_t id = open(till, cashier);
  auto again = as(cashier, "POST", session(id, "enter"), {{"deviceKey", "new-browser"}});
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(item(again)["lockUserId"], cashierID);
  EXPECT_EQ(item(again)["lockDeviceKey"], "new-browser");
  EXPECT_EQ(text("SELECT \"posCashSessionForceNote\" FROM \"posCashSession\""), "<null>");
  EXPECT_EQ(text("SELECT \"posCashSessionLockDeviceKey\" FROM \"posCashSession\""), "new-browser");

  // The user alone is not enough to release; the device has to match the lock too.
  EXPECT_EQ(refusal(as(cashier, "POST", session(id, "release-lock"), {{"deviceKey", "till-1"}})), "409 registerInUse");
  // The device alone is not enough either: the right key sent by another user is refused, and the
  // lock stays as it was.
  auto stranger = as(supervisor, "POST", session(id, "enter"), {{"deviceKey", "new-browser"}});
  EXPECT_EQ(refusal(stranger), "409 registerInUse");
  EXPECT_EQ(item(stranger)["lockDeviceKey"], "new-browser");
  EXPECT_EQ(as(cashier, "POST", session(id, "release-lock"), {{"deviceKey", "new-browser"}}).status, 200);
}

}  // namespace
