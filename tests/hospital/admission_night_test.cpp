// The admission day's room night through the real router: the admission's
// own daily line charges it, so neither the accrual button nor the night
// batch charges it again, in whatever order they meet; the next night is
// the accrual's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hospital/clock_reading.hpp"
#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

class AdmissionNight : public WardHttp {
 protected:
  // The approved room charges of the episode.
  double roomCharges(int64_t episodeID) {
    return money(
        "SELECT COALESCE(SUM(\"visitChargeLineAmount\"), 0) FROM \"visitChargeLine\" WHERE "
        "\"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineLineKind\" = 'RoomCharge' AND "
        "\"visitChargeLineStatus\" = 'Approved' AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
        {episodeID});
  }
};

TEST_F(AdmissionNight, EachOrderOfAdmissionButtonAndBatchChargesOneNight) {
  // The admission stamps the machine's time: the accrual's clock reads the
  // same day.
  clock.set(localReading(core::systemClock()));
  std::vector<std::string> order = {"admission", "batch", "button"};
  int n = 0;
  do {
    std::string name;
    for (const auto& s : order) name += s + " ";
    SCOPED_TRACE(name);
    const int64_t r = room({.number = "N" + std::to_string(++n), .daily = 500});
    int64_t admission = 0;
    for (const auto& step : order) {
      if (step == "admission") {
        admission = admitID(patient, r);
        ASSERT_GT(admission, 0);
      } else if (step == "batch") {
        ASSERT_EQ(post("/admissions/accrue-nights-batch", nlohmann::json::object()).status, 200);
      } else if (admission > 0) {
        auto b = post("/admissions/" + std::to_string(admission) + "/accrue-night", nlohmann::json::object());
        ASSERT_EQ(b.status, 200) << b.res.body;
        EXPECT_EQ(b.json().value("message", ""), "alreadyAccrued") << b.res.body;
      }
    }
    const int64_t episode = episodeOf(admission);
    EXPECT_EQ(roomCharges(episode), 500) << ::testing::PrintToString(lines(episode));
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"nightAccrual\" WHERE \"nightAccrualAdmissionId\" = ? AND "
                    "\"nightAccrualIsDeleted\" IS DISTINCT FROM TRUE",
                    {admission}),
              0);
  } while (std::next_permutation(order.begin(), order.end()));

  // The next day's night is the accrual's, once.
  clock.set(shifted(startOfDay(localReading(clock)), std::chrono::hours(24) + std::chrono::minutes(30)));
  const int64_t admission = count("SELECT MAX(\"admissionId\") FROM \"admission\"");
  auto b = post("/admissions/" + std::to_string(admission) + "/accrue-night", nlohmann::json::object());
  ASSERT_EQ(b.status, 200) << b.res.body;
  EXPECT_GT(b.json().value("id", int64_t{0}), 0) << b.res.body;
  ASSERT_EQ(post("/admissions/accrue-nights-batch", nlohmann::json::object()).status, 200);
  EXPECT_EQ(roomCharges(episodeOf(admission)), 1000);
}

}  // namespace
}  // namespace qorvan::hospital::testing
