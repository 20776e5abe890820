// Two writes of one admission or one surgical case at once: discharges,
// transfers and completions span transactions, so one of each pair wins
// and the other finds the record already moved on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "clinic/hooks.hpp"
#include "reception/server/hooks.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// One round may pass just because the first request ended before the second began; repeating gives
// the two threads more chances to overlap.
constexpr int kRounds = 20;

class ClinicRaces : public ClinicHttp {
 protected:
  // Two requests at once; their "<status> <message>" replies, sorted.
  std::multiset<std::string> race(const std::string& a, const std::string& bodyA, const std::string& b,
                                  const std::string& bodyB) {
    // Each thread writes its own reply, and both are read after the joins, so no lock is needed.
    // The joins also keep the captured references valid.
    Reply ra, rb;
    std::thread t1([&] { ra = call("POST", a, bodyA); });
    std::thread t2([&] { rb = call("POST", b, bodyB); });
    t1.join();
    t2.join();
    auto show = [](const Reply& r) { return r.status == 200 ? std::string("200") : refusal(r); };
    // A multiset hides which thread won but keeps duplicates: two successes give {"200", "200"},
    // which can't pass for one success and one refusal.
    return {show(ra), show(rb)};
  }
};

TEST_F(ClinicRaces, TwoDischargesInvoiceOnce) {
  // The hook holds this by reference while two requests are in flight, so the increment has to be
  // atomic.
  std::atomic<int> invoices{0};
  reception::replaceReceptionHooks(app,
                                   {.issueVisitInvoice = [&](const core::Context&, const std::shared_ptr<db::Database>&,
                                                             int64_t, std::string_view, int64_t, int64_t) {
                                     ++invoices;
                                     return reception::VisitInvoice{1, ""};
                                   }});
  const int64_t r = room({.number = "C1", .daily = 90});
  for (int i = 0; i < kRounds; ++i) {
    // Room and patient are the same in each round, so a round starts from what the last discharge
    // left behind.
    const int64_t aid = admitID(patient, r);
    const std::string p = path("admissions", aid, "/discharge");
    EXPECT_EQ(race(p, "", p, ""), (std::multiset<std::string>{"200", "400 notAdmitted"})) << i;
    // The count runs over all rounds: after round i = 3 it must be 4, and an invoice from the
    // losing request would make it 5.
    EXPECT_EQ(invoices.load(), i + 1) << i;
    EXPECT_EQ(roomStatus(r), "فارغة") << i;
  }
}

TEST_F(ClinicRaces, TwoTransfersLeaveNoRoomOrBedHeldBehind) {
  noInvoices();
  const int64_t from = room({.number = "T0", .daily = 100});
  for (int i = 0; i < kRounds; ++i) {
    const int64_t a = room({.number = "TA" + std::to_string(i), .daily = 100}),
                  b = room({.number = "TB" + std::to_string(i), .daily = 100});
    const int64_t bedFrom = bed(from), bedA = bed(a), bedB = bed(b);
    const int64_t aid = admitID(patient, from, {{"bedId", bedFrom}});
    const auto got = race(path("admissions", aid, "/transfer-room"), json{{"roomId", a}, {"bedId", bedA}}.dump(),
                          path("admissions", aid, "/transfer-room"), json{{"roomId", b}, {"bedId", bedB}}.dump());
    // A transfer doesn't end the admission, so both succeed and the later one moves the patient on
    // from the earlier one's target. It has to release that target, not the T0 room, or the checks
    // on the room and bed left behind fail.
    EXPECT_EQ(got, (std::multiset<std::string>{"200", "200"})) << i;
    const int64_t now = count("SELECT \"admissionRoomId\" FROM \"admission\" WHERE \"admissionId\" = ?", {aid});
    ASSERT_TRUE(now == a || now == b) << i;
    const int64_t left = now == a ? b : a;
    EXPECT_EQ(roomStatus(now), "مشغولة") << i;
    EXPECT_EQ(roomStatus(left), "فارغة") << i;
    EXPECT_EQ(roomStatus(from), "فارغة") << i;
    EXPECT_EQ(bedStatus(bedFrom), "فارغة") << i;
    EXPECT_EQ(bedStatus(now == a ? bedB : bedA), "فارغة") << i;
    EXPECT_EQ(bedStatus(now == a ? bedA : bedB), "مشغولة") << i;
    // The next round admits the same patient, so this stay is ended first.
    ASSERT_EQ(call("POST", path("admissions", aid, "/discharge")).status, 200);
  }
}

TEST_F(ClinicRaces, TwoCompletionsChargeAndConsumeOnce) {
  std::atomic<int> consumed{0};
  clinic::replaceHospitalHooks(app,
                               {.consumeCaseMaterials = [&](const core::Context&, const std::shared_ptr<db::Database>&,
                                                            const clinic::CaseMaterials&) { ++consumed; }});
  // One episode collects the charges of all rounds, hence i + 1 lines after round i.
  const int64_t episode = openEpisode();
  const int64_t operation =
      id("INSERT INTO \"medicalOperation\" (\"medicalOperationTxt\") VALUES ('Hernia') "
         "RETURNING \"medicalOperationId\"");
  for (int i = 0; i < kRounds; ++i) {
    auto made = send("POST", "/api/v1/surgical-cases",
                     {{"episodeId", episode}, {"medicalOperationId", operation}, {"amount", 10}});
    ASSERT_EQ(made.status, 200) << made.res.body;
    const std::string p = path("surgical-cases", made.json().value("id", int64_t{0}), "/complete");
    EXPECT_EQ(race(p, "", p, ""), (std::multiset<std::string>{"200", "400 alreadyCompleted"})) << i;
    EXPECT_EQ(consumed.load(), i + 1) << i;
    // There is no filter on the deleted flag here, so a second charge line that was written and
    // then marked deleted would still be counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ?", {episode}),
              i + 1);
  }
}

}  // namespace
}  // namespace qorvan::testsupport
