// The doctor revenue's kept day rows against the charge lines summed: after
// concurrent inserts, status, amount, day, episode and member changes and
// deletions of lines, with folds in between, over ranges of whole days.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "hospital/doctor_revenue_days.hpp"
#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

using core::Decimal;

// The same range is summed in two ways, from the kept day rows and from the charge lines
// themselves, and the two must agree. The lines are the reference.
class DoctorRevenueDays : public WardHttp {
 protected:
  // The episodes are opened once, before any thread starts, and are only read afterwards, so the
  // writers share them without a lock.
  void SetUp() override {
    WardHttp::SetUp();
    clinic::ensureVisitEpisodeSchema(inst.ctx(), inst.db());
    for (int i = 0; i < 4; ++i) episodes.push_back(openEpisode());
  }
  static core::CivilTime day(int d, int hour = 0) { return {2024, 3, d, hour}; }
  // Amounts that cancel out can leave a key with a zero sum on one side and no key at all on the
  // other. Dropping zeros keeps that from counting as a difference.
  static RevenueSums nonZero(RevenueSums s) {
    std::erase_if(s, [](const auto& kv) { return kv.second.is_zero(); });
    return s;
  }
  // An empty optional means the sums are not kept yet, which is different from a range that is
  // kept and has no amounts. The snapshot gives the read one consistent view while others write.
  std::optional<RevenueSums> kept(const core::CivilTime& from, const core::CivilTime& to, bool* due = nullptr) {
    auto tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    auto v = keptRevenueSumsTx(inst.ctx(), tx, from, to, due);
    tx.commit();
    return v ? std::optional(nonZero(*v)) : std::nullopt;
  }
  RevenueSums lines(const core::CivilTime& from, const core::CivilTime& to) {
    auto tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    auto v = revenueSumsFromLinesTx(inst.ctx(), tx, from, to);
    tx.commit();
    return nonZero(v);
  }
  // It returns void because ASSERT_TRUE needs that, and a failed assert leaves only this helper,
  // not the test that called it. Exact equality needs the writers to be finished, since the two
  // sums are read in separate transactions.
  void expectExact(const std::string& when) {
    struct Range {
      // The first and last ranges take in every day the random writes use (1 to 6 March); the
      // others cut out one or two days, so an amount booked on the wrong day shows.
      core::CivilTime from, to;
    } ranges[] = {{day(1), day(8)}, {day(2), day(3)}, {day(3), day(5)}, {day(6), day(7)}, {{2000, 1, 1}, {2030, 1, 1}}};
    for (const Range& r : ranges) {
      const auto k = kept(r.from, r.to);
      ASSERT_TRUE(k.has_value()) << when;
      EXPECT_EQ(*k, lines(r.from, r.to)) << when << ", from day " << r.from.day << " to " << r.to.day;
    }
  }
  std::vector<int64_t> episodes;
};

// One random write of a line's life in its own transaction.
void randomWrite(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                 const std::vector<int64_t>& episodes, std::mt19937& rng) {
  // The padded lower-case spelling and the null are there so that both sums must class odd status
  // values in the same way.
  static const char* statuses[] = {"Approved", " approved ", "Invoiced", "Internal", nullptr};
  const char* status = statuses[rng() % 5];
  const int64_t episode = episodes[rng() % episodes.size()];
  // Amounts are drawn in millionths, from 0 to 99.999999, so rounding anywhere on the way would
  // break the exact comparison.
  const Decimal amount = Decimal::from_micros(int64_t(rng() % 100'000'000));
  const core::CivilTime at{2024, 3, int(1 + rng() % 6), int(rng() % 24), int(rng() % 60)};
  const char* kind = rng() % 3 ? "Manual" : "SurgicalCaseTeam";
  const int64_t ref = 1 + rng() % 3;
  // The id is any number up to the highest one, so it may belong to a deleted line and the write
  // then touches nothing. An empty table gives 0, which matches no line. The lookup runs outside
  // the write's transaction.
  auto pick = [&] {
    auto row = db->query_row(ctx, "SELECT MAX(\"visitChargeLineId\") FROM \"visitChargeLine\"");
    const int64_t top = row ? row->opt_int64(0).value_or(0) : 0;
    return top > 0 ? 1 + int64_t(rng() % top) : 0;
  };
  db::Tx tx = db->begin(ctx);
  const db::Value st = status ? db::Value(std::string(status)) : db::Value();
  // Two of the eight outcomes insert and one removes a row outright, so the table tends to grow
  // and the changes keep finding lines to work on.
  switch (rng() % 8) {
    case 0:
    case 1:
      tx.exec(ctx,
              "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
              "\"visitChargeLineRefId\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
              "\"visitChargeLineIsDeleted\", \"visitChargeLineDateTime\") VALUES (?, ?, ?, ?, ?, FALSE, ?)",
              {episode, std::string(kind), ref, amount, st, at});
      break;
    case 2:
      tx.exec(ctx, "UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = ? WHERE \"visitChargeLineId\" = ?",
              {st, pick()});
      break;
    case 3:
      tx.exec(ctx, "UPDATE \"visitChargeLine\" SET \"visitChargeLineAmount\" = ? WHERE \"visitChargeLineId\" = ?",
              {amount, pick()});
      break;
    case 4:
      tx.exec(ctx, "UPDATE \"visitChargeLine\" SET \"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineId\" = ?",
              {at, pick()});
      break;
    case 5:
      // Episode and member change together here, so an amount has to leave one key and arrive
      // under another.
      tx.exec(ctx,
              "UPDATE \"visitChargeLine\" SET \"visitChargeLineEpisodeId\" = ?, \"visitChargeLineSourceKind\" = ?, "
              "\"visitChargeLineRefId\" = ? WHERE \"visitChargeLineId\" = ?",
              {episode, std::string(kind), ref, pick()});
      break;
    case 6:
      tx.exec(ctx, "UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE WHERE \"visitChargeLineId\" = ?",
              {pick()});
      break;
    // This removes the row itself, whereas the case above only sets its deleted flag; both must
    // take the amount out of the sums.
    default:
      tx.exec(ctx, "DELETE FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ?", {pick()});
  }
  // A refused write throws before or at this point, so a normal return means the change was
  // committed.
  tx.commit();
}

TEST_F(DoctorRevenueDays, KeptDaysEqualTheLinesAfterConcurrentWritesAndFolds) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  // History before the trigger: the base counts it.
  std::mt19937 first(99);
  // This part runs on one thread with a fixed seed, so the history under the base draws the same
  // random numbers on each run.
  for (int i = 0; i < 60; ++i) randomWrite(ctx, db, episodes, first);
  ensureDoctorRevenueDays(ctx, db);
  expectExact("after the base");

  std::atomic<bool> writing{true};
  std::atomic<int> folds{0}, written{0};
  std::vector<std::thread> writers;
  // Four writers make 300 attempts each, 1200 in all. Each has its own generator with its own
  // seed, because a shared one would be a data race.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(t + 1);
      for (int i = 0; i < 300; ++i) {
        try {
          randomWrite(ctx, db, episodes, rng);
          ++written;
        } catch (const std::exception&) {
          // two writers on one line: the later one is refused
        }
      }
    });
  }
  // One thread folds over and over while the lines change, which is where an amount could be lost
  // or counted twice.
  std::thread folder([&] {
    while (writing) folds += settleDoctorRevenueDays(ctx, db, 20);
  });
  // The writers are joined before the flag is cleared, so folding covers the whole time of
  // writing. Clearing it then lets the folding thread leave its loop; the other way round the join
  // would never return.
  for (auto& w : writers) w.join();
  writing = false;
  folder.join();
  // Conflicts are expected, so only more than half of the 1200 attempts must have been committed.
  // This guards against a run that passes because hardly anything was written.
  EXPECT_GT(written.load(), 600);
  EXPECT_GT(folds.load(), 0) << "the rows must have been folded on the way";
  expectExact("after the concurrent writes");
  settleDoctorRevenueDays(ctx, db, 0);
  expectExact("after a quiet fold");
  // Folded, a range reads one row per day, episode and member.
  const int64_t rows = inst.db()->query_row(ctx, "SELECT COUNT(*) FROM \"visitChargeDaySum\"")->get_int64(0);
  // Six days, four episodes and four members (three references of the team kind, plus the manual
  // lines) allow at most 96 rows.
  EXPECT_LE(rows, 6 * 4 * 4);
}

TEST_F(DoctorRevenueDays, BeforeItsBaseTheSumsAreNotKeptAndTheReportReadsTheLines) {
  exec(
      "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
      "\"visitChargeLineAmount\", \"visitChargeLineStatus\", \"visitChargeLineIsDeleted\", "
      "\"visitChargeLineDateTime\") VALUES (?, 'Manual', 12.5, 'Approved', FALSE, ?)",
      {episodes[0], day(2, 9)});
  // The base is built and then emptied by hand, which gives the state in which lines exist but
  // nothing has been counted.
  ensureDoctorRevenueDays(inst.ctx(), inst.db());
  exec("DELETE FROM \"visitChargeDaySumBase\"");
  exec("DELETE FROM \"visitChargeDaySum\"");
  bool due = false;
  // The read gives no sums rather than an incomplete figure and reports through the flag that a
  // settle is due. The lines still give the right answer meanwhile.
  EXPECT_FALSE(kept(day(1), day(8), &due).has_value());
  EXPECT_TRUE(due);
  EXPECT_EQ(lines(day(1), day(8)).size(), 1u);
  // A single call rebuilds the base from the lines, after which the kept sums can be read again.
  EXPECT_EQ(settleDoctorRevenueDays(inst.ctx(), inst.db()), 1);
  expectExact("after the base");
  EXPECT_EQ(kept(day(1), day(8))->begin()->second, Decimal::from_micros(12'500'000));
}

// A fold is due for rows of one key on one day, not for a key's many days.
TEST_F(DoctorRevenueDays, AFoldIsDueForRowsOfTheSameDayOnly) {
  ensureDoctorRevenueDays(inst.ctx(), inst.db());
  const auto write = [&](int64_t episode, const char* kind, int64_t ref, const core::CivilTime& at) {
    exec(
        "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
        "\"visitChargeLineRefId\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
        "\"visitChargeLineIsDeleted\", \"visitChargeLineDateTime\") VALUES (?, ?, ?, 1.5, 'Approved', FALSE, ?)",
        {episode, std::string(kind), ref, at});
  };
  const core::CivilTime from{2024, 1, 1}, to{2024, 3, 1};
  // Forty days from 1 January (day 30 is 31 January, day 31 is 1 February, day 39 is 9 February)
  // with four episodes and three members give 480 lines, none sharing both key and day. A count
  // per key over the range would reach 40 and wrongly ask for a fold.
  for (int d = 0; d < 40; ++d)
    for (int64_t e : episodes)
      for (int64_t ref : {1, 2, 3})
        write(e, ref == 3 ? "Manual" : "SurgicalCaseTeam", ref, {2024, 1 + d / 31, 1 + d % 31, 9});
  bool due = false;
  ASSERT_TRUE(kept(from, to, &due).has_value());
  EXPECT_FALSE(due) << "one row per key and day";
  // One more line than the allowed surplus goes to one key on 3 February, which takes that day
  // alone over the limit.
  for (int i = 0; i < int(kRevenueDayRowsSurplus) + 1; ++i) write(episodes[0], "Manual", 0, {2024, 2, 3, 10});
  kept(from, to, &due);
  EXPECT_TRUE(due);
  EXPECT_EQ(settleDoctorRevenueDays(inst.ctx(), inst.db()), 1);
  // The flag is cleared first, so a true left from the read above cannot decide the last check.
  due = false;
  EXPECT_EQ(kept(from, to, &due), lines(from, to));
  EXPECT_FALSE(due);
}

}  // namespace
}  // namespace qorvan::hospital::testing
