// Night accrual on the test's clock, through the real router: which
// admissions are accrued, the accrual and its charge line, once a night
// however the batch, the single route and the ticker meet, nothing left live
// when the charge line fails, and the ticker's hours.
#include "hospital_fixture.hpp"

#include <thread>

#include "clinic/clinic_schema.hpp"
#include "handler/background_tasks.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/workers.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"

namespace qorvan::hospital::testing {
namespace {

// Fixture for accrual tests: each one seeds admissions by SQL, runs the accrual through the
// router, the batch function or the ticker, then reads the tables back. The answers alone would
// not show a row left behind or doubled.
class NightAccrual : public HospitalHttp {
 protected:
  void SetUp() override {
    HospitalHttp::SetUp();
    ensureHospitalWaveGSchema(ctx(), db());
    clinic::ensureAdmissionORSchema(ctx(), db());
    clinic::ensureVisitEpisodeSchema(ctx(), db());
    // The fixed moment decides the expected values below: the night is 2024-03-05, and the
    // ticker's first run falls in hour 15.
    clock.set({2024, 3, 5, 15, 0, 0});
  }
  // The arguments are db::Value so that a case can pass NULL for the mode or the episode. Room 12
  // and the default episode 7 are fixed here and expected again on the charge line.
  int64_t admission(const db::Value& status, const db::Value& rate, const db::Value& mode,
                    const db::Value& episode = 7) {
    return id(
        "INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionVisitEpisodeId\", "
        "\"admissionRoomId\", \"admissionStatus\", \"admissionDailyRate\", \"admissionBillingMode\", "
        "\"admissionIsDeleted\") VALUES (1, ?, 12, ?, ?, ?, FALSE) RETURNING \"admissionId\"",
        {episode, status, rate, mode});
  }
  // IS DISTINCT FROM TRUE also counts a row whose deleted flag is NULL, which a plain comparison
  // with FALSE would miss.
  int64_t liveOf(int64_t admissionID) {
    return count(
        "SELECT COUNT(*) FROM \"nightAccrual\" WHERE \"nightAccrualIsDeleted\" IS DISTINCT FROM TRUE AND "
        "\"nightAccrualAdmissionId\" = ?",
        {admissionID});
  }
  // Folds the route's answer into one string for the case table: a refusal such as "400
  // notAccruable", a message such as "alreadyAccrued", or "id" when a 200 carries no message.
  std::string single(int64_t admissionID) {
    auto r = as("POST", fmt::format("/admissions/{}/accrue-night", admissionID));
    if (r.status != 200) return refusal(r);
    return r.json().contains("message") ? r.json().value("message", "") : "id";
  }
};

TEST_F(NightAccrual, OnlyAdmittedDailyRatesAreAccruedOnceANight) {
  struct Case {
    const char* name;
    db::Value status, rate, mode, episode;
    bool batch;
    std::string single;
  };
  // The rows mark the edges of the rule. The status is compared as written, so "admitted" is
  // refused, while the mode is trimmed and compared without case, so " hourly " counts as hourly.
  // A NULL mode is accrued like Daily; a zero rate or a missing episode is not.
  const std::vector<Case> cases = {
      {"daily", "Admitted", core::Decimal::parse("150.125"), "Daily", 7, true, "id"},
      {"no mode", "Admitted", core::Decimal::parse("90"), db::Value(), 7, true, "id"},
      {"hourly", "Admitted", core::Decimal::parse("90"), " hourly ", 7, false, "400 hourlyNoNightAccrual"},
      {"lower case", "admitted", core::Decimal::parse("90"), "Daily", 7, false, "400 notAccruable"},
      {"no rate", "Admitted", core::Decimal::parse("0"), "Daily", 7, false, "400 notAccruable"},
      {"no episode", "Admitted", core::Decimal::parse("90"), "Daily", db::Value(), false, "400 notAccruable"},
      {"discharged", "Discharged", core::Decimal::parse("90"), "Daily", 7, false, "400 notAccruable"},
  };
  std::vector<int64_t> ids;
  for (const auto& c : cases) ids.push_back(admission(c.status, c.rate, c.mode, c.episode));
  // The batch has to run before the single calls in the loop, since they rely on its nights being
  // there and expect "alreadyAccrued" for the two accrued admissions.
  auto r = as("POST", "/admissions/accrue-nights-batch");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json().value("posted", -1), 2);
  // ids was filled in the order of cases, so one index serves both.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(liveOf(ids[i]), cases[i].batch ? 1 : 0) << cases[i].name;
    // The single route: the batch's night is there already, or the refusal.
    EXPECT_EQ(single(ids[i]), cases[i].batch ? "alreadyAccrued" : cases[i].single) << cases[i].name;
  }
  // The clock has not moved, so both accruable admissions already have this night and the second
  // batch posts nothing.
  EXPECT_EQ(as("POST", "/admissions/accrue-nights-batch").json().value("posted", -1), 0);
  EXPECT_EQ(refusal(as("POST", "/admissions/abc/accrue-night")), "400 invalidId");
  EXPECT_EQ(refusal(as("POST", "/admissions/9999/accrue-night")), "404 notFound");

  // The accrual and its line carry the rate as stored.
  EXPECT_EQ(
      text("SELECT CAST(\"nightAccrualNightDate\" AS VARCHAR(30)) || ' ' || \"nightAccrualAmount\" || ' ' || "
           "\"nightAccrualStatus\" || ' ' || IIF(\"nightAccrualUserId\" > 0, 'user', 'none') FROM \"nightAccrual\" WHERE "
           "\"nightAccrualAdmissionId\" = ?",
           {ids[0]}),
      "2024-03-05 00:00:00.0000 150.125000 Posted user");
  // The line is found through its source id, which proves the link to the accrual as well as the
  // values. Room 12 is the reference, and a quantity of 1 at 150.125 gives 150.125, with the third
  // decimal kept.
  EXPECT_EQ(text("SELECT l.\"visitChargeLineSourceKind\" || ' ' || l.\"visitChargeLineLineKind\" || ' ' || "
                 "l.\"visitChargeLineRefId\" || ' ' || l.\"visitChargeLineQty\" || ' ' || l.\"visitChargeLineUnitPrice\" "
                 "|| ' ' || l.\"visitChargeLineAmount\" || ' ' || l.\"visitChargeLineStatus\" || ' ' || "
                 "l.\"visitChargeLineNotes\" || ' ' || l.\"visitChargeLineEpisodeId\" FROM \"visitChargeLine\" l JOIN "
                 "\"nightAccrual\" n ON n.\"nightAccrualId\" = l.\"visitChargeLineSourceId\" WHERE "
                 "n.\"nightAccrualAdmissionId\" = ?",
                 {ids[0]}),
            "NightAccrual RoomCharge 12 1.000000 150.125000 150.125000 Approved Night accrual 7");
}

TEST_F(NightAccrual, AFailingChargeLineLeavesNoLiveAccrual) {
  const int64_t a = admission("Admitted", core::Decimal::parse("100"), "Daily");
  // The hook throws while the charge line is being made, which is the point where an accrual
  // without its line could be left behind.
  hospital::testing::setChargeLineFault([](int64_t) { throw core::Error("no room for the line"); });
  // The batch survives the failure of one admission and reports 0 posted, whereas the single route
  // passes the same failure on as a 500.
  EXPECT_EQ(RunNightAccrualBatch(ctx(), db(), 0, clock), 0);
  EXPECT_EQ(refusal(as("POST", fmt::format("/admissions/{}/accrue-night", a))).substr(0, 3), "500");
  // The hook outlives the call that set it, so it has to be cleared before the retry below can
  // succeed.
  hospital::testing::setChargeLineFault(nullptr);
  // This counts all rows, deleted ones included: the failed accrual is gone altogether, not just
  // flagged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"nightAccrual\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\""), 0);
  // The same night can be accrued once the fault is gone. A leftover live accrual would have made
  // the batch skip it and return 0.
  EXPECT_EQ(RunNightAccrualBatch(ctx(), db(), 0, clock), 1);
  EXPECT_EQ(liveOf(a), 1);
}

TEST_F(NightAccrual, TheTickerAccruesAtStartAndInTheFirstTwoHoursAfterMidnight) {
  const int64_t a = admission("Admitted", core::Decimal::parse("100"), "Daily");
  std::vector<int> hours;
  std::mutex mu;
  Ticker ticker = nightAccrualTicker();
  // Copied before ticker.run is replaced; the wrapper would otherwise end up calling itself.
  const WorkerRun real = ticker.run;
  const core::Context stop = core::Context::with_cancel(core::Context::background());
  // The wrapper runs the real accrual first and records the hour afterwards, so a recorded hour
  // stands for a finished run. The third one cancels the context, which lets join() return.
  ticker.run = [&](const core::Context& c, const std::shared_ptr<db::Database>& d, const core::Clock& k) {
    real(c, d, k);
    std::lock_guard<std::mutex> g(mu);
    hours.push_back(localReading(k).hour);
    if (hours.size() == 3) stop.cancel();
  };
  handler::BackgroundTasks tasks;
  {
    // The inner scope ends the workers before hours is read and before the locals captured by
    // reference go away.
    BackgroundWorkers workers(tasks, db(), stop, clock);
    workers.start(ticker);
    workers.join();
  }
  EXPECT_EQ(hours, (std::vector<int>{15, 0, 1}));
  // Three runs give two nights: hour 15 accrues 5 March, hour 0 accrues 6 March, and hour 1 finds
  // 6 March already there.
  EXPECT_EQ(liveOf(a), 2);
  EXPECT_EQ(text("SELECT LIST(CAST(\"nightAccrualNightDate\" AS VARCHAR(30)), ',') FROM (SELECT \"nightAccrualNightDate\" "
                 "FROM \"nightAccrual\" ORDER BY 1)"),
            "2024-03-05 00:00:00.0000,2024-03-06 00:00:00.0000");
  // Accruals made by the ticker have no signed-in user behind them, so none may carry a user id
  // other than 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"nightAccrual\" WHERE \"nightAccrualUserId\" <> 0"), 0);
}

// Three threads compete for the same 20 admissions on one unmoving clock, so each admission has
// exactly one night to win, whoever gets there first.
TEST_F(NightAccrual, BatchRouteAndSingleRouteAtOnceAccrueEachNightOnce) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(admission("Admitted", core::Decimal::parse("80"), "Daily"));
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // This thread calls the accrual directly on a context of its own, and the timeout of 120
    // seconds bounds its database work if the threads block each other.
    const core::Context c = core::Context::with_timeout(core::Context::background(), chr::seconds(120));
    for (int round = 0; round < 20; ++round) runNightAccrual(c, db(), clock);
  });
  threads.emplace_back([&] {
    for (int round = 0; round < 20; ++round) as("POST", "/admissions/accrue-nights-batch");
  });
  threads.emplace_back([&] {
    // Each round takes another admission, so over 20 rounds the single route meets the batches
    // once on every id.
    for (int round = 0; round < 20; ++round) single(ids[static_cast<size_t>(round)]);
  });
  for (auto& t : threads) t.join();
  for (int64_t a : ids) EXPECT_EQ(liveOf(a), 1) << a;
  // One line per admission: 20 in all. A higher number would mean that a losing attempt had left
  // its line behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\""), 20);
}

}  // namespace
}  // namespace qorvan::hospital::testing
