// Saves racing through the real router, 20 rounds each: two first saves of
// one booking leave one exam; a save as done racing the desk's move to done
// issues the booking's phase materials once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "exam_save_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

class ExamRaces : public ExamSaveHttp {};

TEST_F(ExamRaces, TwoFirstSavesLeaveOneExam) {
  for (int round = 0; round < 20; ++round) {
    const int64_t b = booking({.status = "Waiting", .queueNo = round + 1});
    std::vector<int> statuses(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        statuses[i] =
            save({{"receptionBookingId", b}, {"drugLines", {{{"itemTxt", "Drug " + std::to_string(i)}}}}}).status;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200})) << round;
    EXPECT_EQ(exams(b), 1) << round;
    // The later save's line replaced the earlier's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"clinicalExamDrugLine\" l JOIN \"clinicalExam\" e ON e.\"clinicalExamId\" = "
                    "l.\"clinicalExamDrugLineExamId\" WHERE e.\"clinicalExamReceptionBookingId\" = ? AND "
                    "l.\"clinicalExamDrugLineIsDeleted\" = FALSE",
                    {b}),
              1)
        << round;
  }
}

TEST_F(ExamRaces, ADoneSaveAndADoneMoveIssueOnce) {
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1000 WHERE \"itemWarehouseItemId\" = ?", {item});
  for (int round = 0; round < 20; ++round) {
    const int64_t b = phasedBooking();
    int saveStatus = 0, moveStatus = 0;
    std::thread s([&] { saveStatus = save({{"receptionBookingId", b}, {"status", "Done"}}).status; });
    std::thread m([&] { moveStatus = moveBooking(b, "Done").status; });
    s.join();
    m.join();
    EXPECT_EQ(saveStatus, 200) << round;
    EXPECT_EQ(moveStatus, 200) << round;
    EXPECT_EQ(bookingStatus(b), "Done") << round;
    EXPECT_EQ(movements(), round + 1) << round;
  }
  EXPECT_DOUBLE_EQ(onHand(), 1000 - 20 * 20);
}

}  // namespace
}  // namespace qorvan::testsupport
