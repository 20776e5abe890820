/*
 * Gives the hospital tests a signed-in user, a clock they control and a local gateway, so that
 * sending, waiting and retrying can be tested without real delays. A test queues outbox rows
 * directly, points the setting at the gateway's address and starts a run through the route, then
 * compares the row's status and error with what the gateway counted. The clock is plugged into the
 * application's hooks during SetUp, after the sign-in.
 */
#pragma once
// A signed-in owner on a fresh installation for the hospital routes, a clock
// of the test's own plugged into the routes (its sleeps move it on), a
// stand-in messaging gateway that delivers each delivery key once, and
// direct reads of the outbox.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/dbtime.hpp"
#include "hospital/hospital_clock.hpp"
#include "hospital/notify_gateway.hpp"
#include "support/authority_standin.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::hospital::testing {

namespace chr = std::chrono;

// Wall time and steady time are two separate counters in nanoseconds. Both are atomic, so code on
// another thread can read the clock while the test moves it.
class TestClock : public core::Clock {
 public:
  explicit TestClock(const core::CivilTime& local) { set(local); }
  // Only the wall time changes, so a test can jump to another date without any elapsed time
  // appearing on the steady clock.
  void set(const core::CivilTime& local) { wall_ = core::dbTimeUnixNano(core::TimeFromLocal(local)); }
  // Both counters move by the same amount, as they do when time really passes, but in two steps,
  // so another thread may briefly see one moved and not the other.
  void advance(chr::nanoseconds d) {
    wall_ += d.count();
    steady_ += d.count();
  }
  // The cast is needed because the system clock's own unit may be coarser than a nanosecond; any
  // remainder is cut off.
  chr::system_clock::time_point wallNow() const override {
    return chr::system_clock::time_point(
        chr::duration_cast<chr::system_clock::duration>(chr::nanoseconds(wall_.load())));
  }
  chr::steady_clock::time_point now() const override {
    return chr::steady_clock::time_point(
        chr::duration_cast<chr::steady_clock::duration>(chr::nanoseconds(steady_.load())));
  }
  // Returns at once, so a wait between retries costs no real time but is still seen in both
  // readings.
  void sleepFor(chr::milliseconds d) override { advance(d); }

 private:
  std::atomic<int64_t> wall_{0};
  std::atomic<int64_t> steady_{1'000'000'000};
};

// A gateway that answers from a script (then 200) and, like the real one,
// answers a key it has seen 2xx without delivering it again.
class Gateway {
 public:
  Gateway()
      : standin_([this](const testsupport::StandinRequest& r) {
          std::lock_guard<std::mutex> g(mu_);
          const std::string key = r.header("idempotency-key");
          // Scripted replies are used up first, one per request in order. A key is recorded only
          // with a 2xx: a 500 and then a 200 for the same key make one delivery, and a further
          // request with that key adds none.
          if (!script_.empty()) {
            testsupport::StandinReply out = script_.front();
            script_.pop_front();
            if (out.status >= 200 && out.status < 300 && delivered_.insert(key).second) ++deliveries_;
            return out;
          }
          // The insert reports true only for a key not seen before, which is what keeps a repeated
          // request from counting twice.
          if (delivered_.insert(key).second) ++deliveries_;
          return testsupport::StandinReply{200, "{}"};
        }) {}
  // Replaces whatever was left of an earlier script; it does not add to it.
  void script(std::vector<testsupport::StandinReply> replies) {
    std::lock_guard<std::mutex> g(mu_);
    script_.assign(replies.begin(), replies.end());
  }
  std::string url() const { return standin_.base() + "/send?x=1"; }
  std::vector<testsupport::StandinRequest> requests() const { return standin_.requests(); }
  int deliveries() const {
    std::lock_guard<std::mutex> g(mu_);
    return deliveries_;
  }

 private:
  // Guards the script, the seen keys and the count, which the request handler and the test both
  // use.
  mutable std::mutex mu_;
  std::deque<testsupport::StandinReply> script_;
  std::set<std::string> delivered_;
  int deliveries_ = 0;
  // Must stay the last member: its handler uses the ones above, so it has to be built after them
  // and destroyed before them.
  testsupport::AuthorityStandin standin_;
};

class HospitalHttp : public testsupport::SignedInHttp {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    inst.addUser({.username = "owner", .password = "owner-pw-1", .roleID = testsupport::prepareOwnersRole(inst)});
    owner = testsupport::signInThrough(*router, inst, "owner", "owner-pw-1");
    // The hook gets a bare pointer to the fixture's clock, so nothing may use it once the fixture
    // is gone.
    app.hooks.update<HospitalClock>([this](HospitalClock& c) { c.clock = &clock; });
  }

  const core::Context& ctx() const { return inst.ctx(); }
  const std::shared_ptr<db::Database>& db() const { return inst.db(); }

  // A null body sends neither content nor a content type; pass json::object() to send an empty
  // object.
  testsupport::Reply as(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr) {
    testsupport::Call c;
    c.method = method;
    c.target = "/api/v1" + target;
    if (!body.is_null()) {
      c.body = body.dump();
      c.headers.push_back({"Content-Type", "application/json"});
    }
    c.headers.push_back({"Authorization", "Bearer " + owner});
    return testsupport::serve(*router, c);
  }
  int64_t id(const std::string& sql, db::Params params = {}) { return inst.insertID(sql, std::move(params)); }
  // Commits at once, so the change is visible to the next request. If the statement throws, the
  // commit is not reached.
  void exec(const std::string& sql, db::Params params = {}) {
    db::Tx tx = db()->begin(ctx());
    tx.exec(ctx(), sql, std::move(params));
    tx.commit();
  }
  std::string text(const std::string& sql, db::Params params = {}) {
    ensureNotifyGatewaySchema(ctx(), db());
    auto r = db()->query_row(ctx(), sql, std::move(params));
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }
  // Uses the row without checking for one, so it suits queries that always return a row, such as
  // COUNT(*).
  int64_t count(const std::string& sql, db::Params params = {}) {
    return db()->query_row(ctx(), sql, std::move(params))->get_int64(0);
  }

  // A failed assert ends only this helper; the test itself carries on.
  void gateway(const std::string& url, const std::string& token = "") {
    auto r = as("PUT", "/notify-gateway-setting", {{"url", url}, {"token", token}, {"channelDefault", "SMS"}});
    ASSERT_EQ(r.status, 200) << r.res.body;
  }
  // Writes the row directly, so a test can also start from a status other than Queued.
  int64_t queue(const std::string& to, const std::string& body = "hello", const std::string& status = "Queued") {
    ensureNotifyGatewaySchema(ctx(), db());
    return id(
        "INSERT INTO \"notifyOutbox\" (\"notifyOutboxChannel\", \"notifyOutboxToAddress\", "
        "\"notifyOutboxBodyTxt\", \"notifyOutboxStatus\", \"notifyOutboxIsDeleted\", \"notifyOutboxUserId\", "
        "\"notifyOutboxDateTime\") VALUES ('SMS', ?, ?, ?, FALSE, 0, CURRENT_TIMESTAMP) "
        "RETURNING \"notifyOutboxId\"",
        {to, body, status});
  }
  // The route's count; -1 on a refusal.
  int64_t process() {
    auto r = as("POST", "/notify-outbox/process");
    if (r.status != 200) return -1;
    // A 200 reply without the count gives -1 as well, so a missing field is not taken for zero
    // messages.
    return r.json().value("processed", int64_t{-1});
  }
  std::string status(int64_t row) {
    return text("SELECT \"notifyOutboxStatus\" FROM \"notifyOutbox\" WHERE \"notifyOutboxId\" = ?", {row});
  }
  std::string error(int64_t row) {
    return text("SELECT \"notifyOutboxErrorTxt\" FROM \"notifyOutbox\" WHERE \"notifyOutboxId\" = ?", {row});
  }

  // Each test starts at 9:00 local time on 1 May 2024, whatever the real date is.
  TestClock clock{{2024, 5, 1, 9, 0, 0}};
  std::string owner;
};

}  // namespace qorvan::hospital::testing
