// Creating bookings through the router: the header follows the first line,
// the money and queue numbers, the refusals, a failure that leaves nothing,
// and numbers and slots under concurrent creates.
#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class BookingCreate : public testsupport::BookingsHttp {
 protected:
  void SetUp() override {
    BookingsHttp::SetUp();
    exec("UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE");
    exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {doctor});
    second = party("Dr Omar", 0);
    exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {second});
    xray =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") "
           "VALUES ('XR', 'X-ray', 80) RETURNING \"serviceId\"");
    day = text("SELECT CAST(CURRENT_DATE + 1 AS VARCHAR(10)) FROM RDB$DATABASE");
  }
  json body(const json& more = json::object()) {
    json b = {{"patientId", patient},
              {"departmentId", dept[0]},
              {"doctorId", doctor},
              {"serviceId", service},
              {"appointmentAt", day + " 10:00"}};
    b.update(more);
    return b;
  }
  testsupport::Reply create(const json& b) { return send("POST", "/api/v1/reception-bookings", b); }
  json created(const json& b) {
    auto r = create(b);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  int64_t second = 0, xray = 0;
  std::string day;
};

TEST_F(BookingCreate, TheHeaderFollowsTheFirstLineAndTheMoney) {
  json item = created(body(
      {{"status", "Waiting"},
       {"lines",
        {{{"serviceId", xray}, {"departmentId", dept[1]}, {"doctorId", second}, {"amount", 30}, {"isPrimary", true}},
         {{"serviceId", service}, {"departmentId", dept[2]}, {"doctorId", doctor}, {"amount", 70}, {"isPrimary", true}}}}}));
  EXPECT_EQ(item["departmentId"], dept[1]);
  EXPECT_EQ(item["doctorId"], second);
  EXPECT_EQ(item["serviceId"], xray);
  EXPECT_EQ(item["status"], "Waiting");
  EXPECT_EQ(item["queueNo"], 1);
  EXPECT_EQ(item["serviceAmount"], 100);
  ASSERT_EQ(item["lines"].size(), 2u);
  EXPECT_TRUE(item["lines"][0]["isPrimary"]);
  EXPECT_FALSE(item["lines"][1]["isPrimary"]);
  EXPECT_EQ(item["lines"][0]["queueNo"], 1);  // the header's number
  EXPECT_EQ(item["lines"][1]["queueNo"], 1);  // the first of its own department
  EXPECT_FALSE(item["dateTime"].get<std::string>().empty());

  // A second Waiting booking of the day takes the next numbers.
  item = created(body({{"status", "انتظار"}, {"departmentId", dept[1]}, {"appointmentAt", day + " 11:00"}}));
  EXPECT_EQ(item["queueNo"], 2);
  EXPECT_EQ(item["lines"][0]["queueNo"], 2);

  // No lines and no amount: the catalogue price on the header, 0 on its line.
  item = created(body({{"appointmentAt", day + " 12:00"}}));
  EXPECT_EQ(item["status"], "Booked");
  EXPECT_EQ(item["queueNo"], 0);
  EXPECT_EQ(item["serviceAmount"], 100);
  ASSERT_EQ(item["lines"].size(), 1u);
  EXPECT_EQ(item["lines"][0]["amount"], 0);
  EXPECT_TRUE(item["lines"][0]["isPrimary"]);
  // Lines of 30 and 70 over a sent 10: 100; a line base 100 with discount 150.
  item = created(body({{"appointmentAt", day + " 13:00"},
                       {"serviceAmount", 10},
                       {"lines",
                        {{{"serviceId", service}, {"departmentId", dept[0]}, {"doctorId", doctor}, {"amount", 30}},
                         {{"serviceId", xray}, {"departmentId", dept[0]}, {"doctorId", doctor}, {"amount", 70}},
                         {{"serviceId", xray},
                          {"departmentId", dept[0]},
                          {"doctorId", doctor},
                          {"baseAmount", 100},
                          {"discountAmount", 150}},
                         {{"serviceId", xray}, {"departmentId", dept[0]}}}}}));
  EXPECT_EQ(item["serviceAmount"], 100);
  ASSERT_EQ(item["lines"].size(), 3u);  // the line without a doctor is not stored
  EXPECT_EQ(item["lines"][2]["baseAmount"], 100);
  EXPECT_EQ(item["lines"][2]["discountAmount"], 100);
  EXPECT_EQ(item["lines"][2]["amount"], 0);
  // Today at 00:00 is a day-only booking, never slot-checked.
  const std::string today = text("SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM RDB$DATABASE");
  created(body({{"appointmentAt", today + " 00:00"}}));
  created(body({{"appointmentAt", today + " 00:00"}}));
}

TEST_F(BookingCreate, RefusalsAndAFailedLineLeaveNothing) {
  const int64_t hidden = party("Dr Hidden", 0);
  const std::string yesterday = text("SELECT CAST(CURRENT_DATE - 1 AS VARCHAR(10)) FROM RDB$DATABASE");
  created(body());
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no patient", body({{"patientId", 0}}), "400 patientRequired"},
      {"no doctor", body({{"doctorId", 0}}), "400 doctorRequired"},
      {"a bad status", body({{"status", "in exam"}}), "400 invalidStatus"},
      {"a date alone", body({{"appointmentAt", day}}), "400 invalidAppointment"},
      {"yesterday", body({{"appointmentAt", yesterday + " 10:00"}}), "400 pastDateReadOnly"},
      {"a doctor not shown in reception", body({{"doctorId", hidden}}), "400 invalidDoctor"},
      {"a patient who is the doctor", body({{"patientId", doctor}}), "400 invalidPatient"},
      {"the doctor's slot", body({{"appointmentAt", day + " 10:14"}}), "409 doctorSlotTaken"},
      {"a stay", body({{"appointmentAt", day + " 15:00"}, {"stayEnabled", true}}), "400 stayRoomRequired"},
      {"not an object", json::array(), "400 invalidBody"},
  };
  const int64_t before = count("SELECT COUNT(*) FROM \"receptionBooking\"");
  for (const auto& c : cases) EXPECT_EQ(refusal(create(c.body)), c.want) << c.name;
  // A line the table refuses: the booking goes with it.
  exec(
      "ALTER TABLE \"receptionBookingLine\" ADD CONSTRAINT \"CK_test_line_amount\" "
      "CHECK (\"receptionBookingLineAmount\" < 1000)");
  auto r = create(
      body({{"appointmentAt", day + " 16:00"},
            {"lines", {{{"serviceId", service}, {"departmentId", dept[0]}, {"doctorId", doctor}, {"amount", 5000}}}}}));
  EXPECT_GE(r.status, 400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receptionBooking\""), before);
}

// A department and a doctor made through their own routes can be booked
// once their flags are set, and the pickers' lists offer only those.
TEST_F(BookingCreate, RecordsMadeWithTheirFlagsCanBeBooked) {
  const auto made = [&](const std::string& path, const json& b) {
    auto r = send("POST", path, b);
    EXPECT_LT(r.status, 300) << path << " " << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  };
  const int64_t open = made("/api/v1/departments", {{"txt", "Eyes"}, {"showInBooking", true}});
  const int64_t closed = made("/api/v1/departments", {{"txt", "Stores"}});
  const int64_t dr = made("/api/v1/accounts", {{"txt", "Dr Hala Nasser"}, {"type", 0}, {"showInReception", true}});
  const int64_t clerk = made("/api/v1/accounts", {{"txt", "Desk Clerk Fadi"}, {"type", 0}});
  const auto listed = [&](const std::string& path) {
    std::vector<int64_t> ids;
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.res.body;
    const json page = r.json();
    for (const auto& it : page["items"]) ids.push_back(it.value("id", int64_t{0}));
    return ids;
  };
  const auto has = [](const std::vector<int64_t>& v, int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  const auto depts = listed("/api/v1/departments?showInBooking=true&all=1");
  EXPECT_TRUE(has(depts, open));
  EXPECT_FALSE(has(depts, closed));
  const auto doctors = listed("/api/v1/accounts?type=0&showInReception=true&all=1");
  EXPECT_TRUE(has(doctors, dr));
  EXPECT_FALSE(has(doctors, clerk));
  struct Case {
    const char* name;
    int64_t department, doctor;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a department not shown in booking", closed, dr, "400 invalidDepartment"},
      {"an employee not shown at reception", open, clerk, "400 invalidDoctor"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(create(body({{"departmentId", c.department}, {"doctorId", c.doctor}}))), c.want) << c.name;
  created(body({{"departmentId", open}, {"doctorId", dr}, {"appointmentAt", day + " 11:00"}}));
}

TEST_F(BookingCreate, ConcurrentCreatesTakeDistinctNumbersAndOneSlot) {
  std::vector<std::thread> threads;
  std::vector<int> statuses(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      const std::string at = day + " " + std::to_string(10 + i / 4) + ":" + std::to_string(10 + (i % 4) * 15);
      statuses[i] = create(body({{"status", "Waiting"}, {"appointmentAt", at}})).status;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(16, 200));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"receptionBookingQueueNo\") FROM \"receptionBooking\""), 16);
  EXPECT_EQ(count("SELECT MAX(\"receptionBookingQueueNo\") FROM \"receptionBooking\""), 16);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"receptionBookingLineQueueNo\") FROM \"receptionBookingLine\""), 16);

  for (int round = 0; round < 5; ++round) {
    std::vector<int> got(4);
    std::vector<std::thread> four;
    const std::string at = day + " " + std::to_string(15 + round) + ":30";
    for (int i = 0; i < 4; ++i) four.emplace_back([&, i] { got[i] = create(body({{"appointmentAt", at}})).status; });
    for (auto& t : four) t.join();
    std::multiset<int> seen(got.begin(), got.end());
    EXPECT_EQ(seen, (std::multiset<int>{200, 409, 409, 409})) << round;
  }
}

}  // namespace
