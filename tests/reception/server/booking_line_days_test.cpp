// The day list narrowed to a department reads the lines kept by day: after
// concurrent bookings, lines, department changes, deletions and moves to
// another day, each department's day lists exactly the live bookings of
// the day whose header or a live line names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class BookingLineDays : public testsupport::BookingsHttp {
 protected:
  std::vector<int64_t> listed(const std::string& date, int64_t department) {
    std::vector<int64_t> out;
    const json list = day("?date=" + date + "&departmentId=" + std::to_string(department));
    for (const auto& it : list["items"]) out.push_back(it["id"].get<int64_t>());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every booking of the day tested against the department, written out.
  std::vector<int64_t> full(const std::string& date, int64_t department) {
    std::vector<int64_t> out;
    for (auto r = inst.db()->query(
             inst.ctx(),
             "SELECT b.\"receptionBookingId\" FROM \"receptionBooking\" b WHERE b.\"receptionBookingIsDeleted\" IS "
             "DISTINCT FROM TRUE AND CAST(b.\"receptionBookingAppointmentAt\" AS DATE) = CAST(? AS DATE) AND "
             "(b.\"receptionBookingDepartmentId\" = ? OR EXISTS (SELECT 1 FROM \"receptionBookingLine\" l WHERE "
             "l.\"receptionBookingLineBookingId\" = b.\"receptionBookingId\" AND l.\"receptionBookingLineIsDeleted\" "
             "IS DISTINCT FROM TRUE AND l.\"receptionBookingLineDepartmentId\" = ?)) ORDER BY 1",
             {date, department, department});
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }

  // One random write in its own transaction, the booking's row locked
  // first as the booking routes do.
  void randomWrite(std::mt19937& rng) {
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    const int64_t d = dept[rng() % dept.size()];
    const std::string at = fmt::format("2025-03-0{} {:02}:00:00", 1 + rng() % 2, 8 + rng() % 10);
    const auto pick = [&](const char* table, const char* column) {
      auto row = db->query_row(ctx, fmt::format("SELECT MAX(\"{}\") FROM \"{}\"", column, table));
      const int64_t top = row ? row->opt_int64(0).value_or(0) : 0;
      return top > 0 ? 1 + int64_t(rng() % top) : int64_t{0};
    };
    const int op = rng() % 8;
    if (op == 0) {
      booking({.department = d, .at = at});
      return;
    }
    int64_t b = pick("receptionBooking", "receptionBookingId"), l = 0;
    if (op >= 2 && op <= 4) {
      l = pick("receptionBookingLine", "receptionBookingLineId");
      auto owner = db->query_row(ctx,
                                 "SELECT \"receptionBookingLineBookingId\" FROM \"receptionBookingLine\" WHERE "
                                 "\"receptionBookingLineId\" = ?",
                                 {l});
      if (!owner) return;
      b = owner->get_int64(0);
    }
    db::Tx tx = db->begin(ctx);
    tx.query_row(ctx, "SELECT 1 FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? WITH LOCK", {b});
    switch (op) {
      case 1:
        tx.exec(ctx,
                "INSERT INTO \"receptionBookingLine\" (\"receptionBookingLineBookingId\", "
                "\"receptionBookingLineServiceId\", \"receptionBookingLineDepartmentId\", "
                "\"receptionBookingLineDoctorAccountId\", \"receptionBookingLineIsDeleted\") SELECT "
                "\"receptionBookingId\", ?, ?, ?, FALSE FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?",
                {service, d, doctor, b});
        break;
      case 2:
        tx.exec(ctx,
                "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineDepartmentId\" = ? WHERE "
                "\"receptionBookingLineId\" = ?",
                {d, l});
        break;
      case 3:
        tx.exec(ctx,
                "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = NOT COALESCE("
                "\"receptionBookingLineIsDeleted\", FALSE) WHERE \"receptionBookingLineId\" = ?",
                {l});
        break;
      case 4:
        tx.exec(ctx, "DELETE FROM \"receptionBookingLine\" WHERE \"receptionBookingLineId\" = ?", {l});
        break;
      case 5:
      case 6:
        tx.exec(ctx,
                "UPDATE \"receptionBooking\" SET \"receptionBookingAppointmentAt\" = CAST(? AS TIMESTAMP) WHERE "
                "\"receptionBookingId\" = ?",
                {at, b});
        break;
      default:
        tx.exec(ctx,
                "UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = NOT COALESCE("
                "\"receptionBookingIsDeleted\", FALSE) WHERE \"receptionBookingId\" = ?",
                {b});
    }
    tx.commit();
  }
};

TEST_F(BookingLineDays, EachDepartmentsDayEqualsTheBookingsTestedOneByOneAfterConcurrentWrites) {
  for (int i = 0; i < 20; ++i) booking({.department = dept[i % dept.size()], .at = i % 2 ? "2025-03-01 09:00:00" : "2025-03-02 09:00:00"});
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      std::mt19937 rng(t + 3);
      for (int i = 0; i < 150; ++i) {
        try {
          randomWrite(rng);
          ++written;
        } catch (const std::exception&) {
          // two writers on one row: the later one is refused
        }
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_GT(written.load(), 400);
  size_t seen = 0;
  for (const char* date : {"2025-03-01", "2025-03-02", "2025-03-03"})
    for (int64_t d : dept) {
      const std::vector<int64_t> expected = full(date, d);
      seen += expected.size();
      EXPECT_EQ(listed(date, d), expected) << date << ", department " << d;
    }
  EXPECT_GT(seen, 20u);
}

}  // namespace
