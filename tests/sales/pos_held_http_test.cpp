/*
 * Drives the lock that a held till sale carries, over HTTP with two signed-in users and several
 * device keys. A held sale is created with its lock, then claimed, renewed, released or taken by
 * force, and the answers are checked as status and message. Lock age is set by moving the stored
 * time back, so lapses need no waiting. The limiter behind the supervisor check is also tested
 * alone, with time points handed in.
 */
#include <gtest/gtest.h>

#include <thread>

#include "invoice_writes_fixture.hpp"
#include "sales/till/supervisor.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Requests through send() run in the fixture's own session, the user amira; those through as()
// with the token in other run as omar. The user boss is there to approve a forced claim.
class PosHeldLocks : public testsupport::SalesWrites {
 public:
  void SetUp() override {
    SalesWrites::SetUp();
    inst.addUser(
        {.username = "omar", .password = "pass-word-2", .roleID = testsupport::addEveryMenuRole(inst, "Tills")});
    other = login("omar", "pass-word-2");
    inst.addUser({.username = "boss", .password = "boss-word-3", .roleID = testsupport::prepareOwnersRole(inst)});
  }
  // A reply without a token gives an empty string, which the callers can test for.
  std::string login(const std::string& user, const std::string& password) {
    auto r = call("POST", "/api/v1/auth/login", inst.loginBody(user, password).dump(), false);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("token", "");
  }
  // A request with another session's token.
  testsupport::Reply as(const std::string& tok, const std::string& method, const std::string& target, const json& body) {
    // Built by hand because the request has to carry the token passed in, not the fixture's.
    testsupport::Call c;
    c.method = method;
    c.target = target;
    c.body = body.dump();
    c.headers.push_back({"Content-Type", "application/json"});
    c.headers.push_back({"Authorization", "Bearer " + tok});
    return testsupport::serve(*router, c);
  }
  std::string path(int64_t id, const char* what) { return "/api/v1/sales-invoices/" + std::to_string(id) + "/" + what; }
  // The sale is created in amira's session, so its lock belongs to both that user and the device
  // till-1.
  int64_t heldSale() {
    json b = sale();
    b["status"] = "Held";
    b["salesChannel"] = "POS";
    b["deviceKey"] = "till-1";
    return created(b);
  }
  // Takes the minutes as a positive age and negates them: age(id, 46) puts the lock 46 minutes
  // into the past by the database's clock.
  void age(int64_t id, int minutes) {
    exec(
        "UPDATE \"salesInvoice\" SET \"salesInvoicePosLockAt\" = DATEADD(? MINUTE TO CURRENT_TIMESTAMP) "
        "WHERE \"salesInvoiceId\" = ?",
        {-minutes, id});
  }
  std::string other;
};

TEST_F(PosHeldLocks, ClaimsConflictsAndLapses) {
  const int64_t id = heldSale();  // the held write took the lock for till-1
  const json mine{{"deviceKey", "till-1"}};
  EXPECT_EQ(send("POST", path(id, "pos-claim"), mine).status, 200);  // the holder renews

  // The lock is held by user and device together, so changing either one is enough for a conflict:
  // first amira on till-2, then omar on till-1.
  for (const auto& [who, tok, key] :
       {std::tuple{"other device", token, "till-2"}, std::tuple{"other user", other, "till-1"}}) {
    SCOPED_TRACE(who);
    auto r = as(tok, "POST", path(id, "pos-claim"), {{"deviceKey", key}});
    ASSERT_EQ(r.status, 409) << r.res.body;
    const json j = r.json();
    EXPECT_EQ(j["message"], "heldConflict");
    EXPECT_EQ(j["lockUsername"], "amira");
    EXPECT_EQ(j["lockUser"]["username"], "amira");
    EXPECT_TRUE(j["lockUserId"].is_number());
    EXPECT_EQ(j["lockDeviceKey"], "till-1");
    EXPECT_FALSE(j.value("lockAt", "").empty());
  }
  // At 46 minutes the lock has lapsed, so another user on another device may claim the sale
  // without force.
  age(id, 46);
  EXPECT_EQ(as(other, "POST", path(id, "pos-claim"), {{"deviceKey", "till-9"}}).status, 200);

  // The first holder's lapsed, uncleared lock renews; a cleared one does not.
  const int64_t second = heldSale();
  // Past its time, but nobody has cleared or taken it, so the same holder can still renew.
  age(second, 50);
  EXPECT_EQ(send("POST", path(second, "pos-renew-lock"), mine).status, 200);
  age(second, 50);
  // Releasing the first invoice's lock also clears lapsed locks on other invoices. The second
  // one's, 50 minutes old, goes with it, and the same renewal that worked above is now refused.
  EXPECT_EQ(as(other, "POST", path(id, "pos-release-lock"), {{"deviceKey", "till-9"}}).status, 200);  // runs the expiry
  EXPECT_EQ(refusal(send("POST", path(second, "pos-renew-lock"), mine)), "403 heldConflict");

  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {second});
  // The key of 223 bytes is one over the limit. None of these requests may take the lock on the
  // first invoice, or the claim after the table would meet a conflict.
  expectRefusals({
      {"posted", "POST", path(second, "pos-claim"), mine.dump(), "409 documentLocked"},
      {"missing", "POST", path(999, "pos-claim"), mine.dump(), "404 notFound"},
      {"blank key", "POST", path(id, "pos-claim"), json{{"deviceKey", " "}}.dump(), "400 deviceKeyRequired"},
      {"long key", "POST", path(id, "pos-claim"), json{{"deviceKey", std::string(223, 'k')}}.dump(),
       "400 deviceKeyTooLong"},
      {"bad id", "POST", "/api/v1/sales-invoices/abc/pos-claim", mine.dump(), "400 invalid id"},
  });
  // Released above, so a key of exactly 222 bytes takes it.
  EXPECT_EQ(send("POST", path(id, "pos-claim"), json{{"deviceKey", std::string(222, 'k')}}).status, 200);
}

TEST_F(PosHeldLocks, HeldWriteFromAnotherTillIsRefused) {
  const int64_t id = heldSale();
  json edit = sale();
  edit["status"] = "Held";
  edit["salesChannel"] = "POS";
  edit["deviceKey"] = "till-2";
  edit["notes"] = "changed";
  // The conflict has to stop the whole edit and not just the lock, which is why the notes are
  // looked up in the table afterwards.
  auto r = as(other, "PUT", "/api/v1/sales-invoices/" + std::to_string(id), edit);
  EXPECT_EQ(refusal(r), "409 heldConflict") << r.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = 'changed'"), 0);
  json noKey = edit;
  // Sent by the holder's own session, so the missing device key is the only reason left to refuse.
  noKey["deviceKey"] = "";
  EXPECT_EQ(refusal(send("PUT", "/api/v1/sales-invoices/" + std::to_string(id), noKey)), "400 deviceKeyRequired");
}

TEST_F(PosHeldLocks, ForceClaimNeedsASupervisorAndRestsAfterFailures) {
  const int64_t id = heldSale();
  // The request runs in omar's session while the body names the supervisor, so the approval
  // depends on the credentials in the body and not on who is signed in.
  auto force = [&](const std::string& user, const std::string& password) {
    return as(other, "POST", path(id, "pos-force-claim"),
              {{"deviceKey", "till-5"}, {"supervisorUsername", user}, {"supervisorPassword", password}});
  };
  EXPECT_EQ(refusal(force("amira", "pass-word-1")), "403 supervisorRequired");  // right password, no rights
  EXPECT_EQ(force("boss", "boss-word-3").status, 200);
  // A forced claim replaces the lock at once: till-5 takes it from till-1 although it hasn't
  // lapsed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                  "AND \"salesInvoicePosLockDeviceKey\" = 'till-5'",
                  {id}),
            1);
  for (int i = 0; i < pos::SupervisorCheckLimiter::kMaxFailures; ++i) {
    EXPECT_EQ(refusal(force("boss", "wrong")), "403 supervisorRequired");
  }
  // The password is right this time, yet the failures just made keep the check refusing, also when
  // the name is written with other case and blanks.
  EXPECT_EQ(refusal(force(" BOSS ", "boss-word-3")), "403 supervisorRequired");
  // Sign-in is not limited by it.
  EXPECT_FALSE(login("boss", "boss-word-3").empty());
}

TEST(SupervisorCheckLimiter, RestsFifteenMinutesAfterTheLastFailure) {
  pos::SupervisorCheckLimiter l;
  using namespace std::chrono;
  // Time points are passed in, so a quarter of an hour is tested without waiting and without
  // depending on the real clock.
  const auto t0 = steady_clock::time_point{} + hours(1);
  for (int i = 0; i < 4; ++i) l.failed("k", t0 + minutes(i));
  EXPECT_FALSE(l.resting("k", t0 + minutes(4)));
  // The fifth failure, at minute 4, starts the rest. It runs to minute 19, counted from this last
  // failure: at 18 it still holds, though 15 minutes from the first failure are over, and at 19 it
  // has ended.
  l.failed("k", t0 + minutes(4));
  EXPECT_TRUE(l.resting("k", t0 + minutes(5)));
  EXPECT_FALSE(l.resting("other", t0 + minutes(5)));
  EXPECT_TRUE(l.resting("k", t0 + minutes(18)));
  EXPECT_FALSE(l.resting("k", t0 + minutes(19)));
  // Failures spread over more than the window never rest.
  for (int i = 0; i < 5; ++i) l.failed("slow", t0 + minutes(4 * i));
  // The failures fall at minutes 0, 4, 8, 12 and 16. By the fifth the first is 16 minutes old and
  // outside the window, so only four count.
  EXPECT_FALSE(l.resting("slow", t0 + minutes(17)));
}

TEST_F(PosHeldLocks, TwoTillsClaimingTwoInvoicesAtOnce) {
  const int64_t a = heldSale();
  const int64_t b = heldSale();
  for (int round = 0; round < 20; ++round) {
    // Both locks are made stale in each round, so the two claims run while the other invoice's
    // lock has lapsed as well. Neither may fail because of the other, and the rounds give an
    // unlucky overlap more chances to show.
    age(a, 60);
    age(b, 60);
    int sa = 0, sb = 0;
    // Each thread writes a status variable of its own, and both are read only after the joins, so
    // they need no lock.
    std::thread ta([&] { sa = send("POST", path(a, "pos-claim"), {{"deviceKey", "till-a"}}).status; });
    std::thread tb([&] { sb = as(other, "POST", path(b, "pos-claim"), {{"deviceKey", "till-b"}}).status; });
    ta.join();
    tb.join();
    EXPECT_EQ(sa, 200) << round;
    EXPECT_EQ(sb, 200) << round;
  }
}

}  // namespace
