// The outbox sender over a large outbox: 100,000 sent rows and 10,000
// queued ones in a fresh embedded database, a stand-in gateway answering
// after 1 ms. Batches run back to back until the queue is empty: deliveries
// per second, statements per delivered row, the time of one selection of
// queued rows (over its index, made once per database) and the DDL of the
// steady batches. Then the night accrual over 1,000 admitted patients:
// the first run's time and statements, and a second run's (every night
// accrued already).
//
//   notify_outbox_statements [sent rows] [queued rows] [admissions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "hospital/notify_gateway.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/notify_outbox.hpp"
#include "support/authority_standin.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
namespace chr = std::chrono;

namespace {

// Drains a prepared outbox through ProcessNotifyOutboxBatch against a local gateway, then runs the
// night accrual twice over the same admissions. The schema, the rows and the gateway setting must
// be in place, in that order, before the first batch. Costs are differences between two readings
// of the running statement and DDL counters, so a query placed between the readings becomes part
// of the result. The accrual part is reached only if the whole queue was delivered.
void fill(const std::shared_ptr<db::Database>& db, const core::Context& ctx, int rows, const char* status) {
  db::Tx tx = db->begin(ctx);
  // The loop runs inside the engine, so 100,000 rows need one call from here instead of one per
  // row. n goes from 0 to rows - 1; the first row gets address +201000 and text "Reminder 0".
  tx.exec(ctx, std::string("EXECUTE BLOCK AS DECLARE n INTEGER = 0; BEGIN WHILE (n < ") + std::to_string(rows) +
                   ") DO BEGIN INSERT INTO \"notifyOutbox\" (\"notifyOutboxChannel\", \"notifyOutboxToAddress\", "
                   "\"notifyOutboxBodyTxt\", \"notifyOutboxStatus\", \"notifyOutboxIsDeleted\", \"notifyOutboxUserId\", "
                   "\"notifyOutboxDateTime\") VALUES ('SMS', '+20100' || :n, 'Reminder ' || :n, '" +
                   status + "', FALSE, 0, CURRENT_TIMESTAMP); n = n + 1; END END");
  tx.commit();
}

double millis(chr::steady_clock::duration d) { return chr::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int sent = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int queued = argc > 2 ? std::atoi(argv[2]) : 10000;
  testsupport::TempDb temp("outbox.fdb");
  const auto& db = temp.db();
  const core::Context ctx = core::Context::background();
  // Must come before the fills and the settings insert, which name these tables.
  hospital::ensureNotifyGatewaySchema(ctx, db);
  fill(db, ctx, sent, "Sent");
  fill(db, ctx, queued, "Queued");
  testsupport::AuthorityStandin gateway([](const testsupport::StandinRequest&) {
    return testsupport::StandinReply{200, "{}", chr::milliseconds(1)};
  });
  db->exec(ctx,
           "INSERT INTO \"notifyGatewaySetting\" (\"notifyGatewayUrl\", \"notifyGatewayToken\", "
           "\"notifyGatewayChannelDefault\", \"notifyGatewayIsDeleted\", \"notifyGatewayUserId\", "
           "\"notifyGatewayDateTime\") VALUES (?, '', 'SMS', FALSE, 0, CURRENT_TIMESTAMP)",
           {gateway.base() + "/send"});

  auto t0 = chr::steady_clock::now();
  // UPPER and TRIM make the 'Queued' that fill writes match 'QUEUED'. FIRST 40 sits inside the
  // counted subquery, so the result is at most 40: 10,000 queued rows give 40, 25 give 25.
  const int64_t left = db->query_row(ctx,
                                     "SELECT COUNT(*) FROM (SELECT FIRST 40 \"notifyOutboxId\" FROM \"notifyOutbox\" "
                                     "WHERE UPPER(TRIM(COALESCE(\"notifyOutboxStatus\", ''))) = 'QUEUED' ORDER BY "
                                     "\"notifyOutboxId\")")
                           ->get_int64(0);
  const double selection = millis(chr::steady_clock::now() - t0);

  // Read after the setup and the timed selection, so neither is charged to the deliveries.
  const uint64_t ddl = db::schemaDDLCount();
  const uint64_t before = db::statementsRun();
  int64_t delivered = 0;
  int batches = 0;
  t0 = chr::steady_clock::now();
  // Ends at the first batch that delivers nothing. That last call adds to the elapsed time and the
  // statements but not to batches. Each batch gets its own 120 second deadline, so a long queue
  // does not use up a shared one.
  for (;;) {
    const core::Context batch = core::Context::with_timeout(ctx, chr::seconds(120));
    const int64_t n = hospital::ProcessNotifyOutboxBatch(batch, db);
    if (n == 0) break;
    delivered += n;
    ++batches;
  }
  const double elapsed = millis(chr::steady_clock::now() - t0);
  // Counts rows with any other status, not just 'Queued', so a row moved to some third status also
  // shows up as not sent.
  const int64_t stillQueued =
      db->query_row(ctx, "SELECT COUNT(*) FROM \"notifyOutbox\" WHERE \"notifyOutboxStatus\" <> 'Sent'")->get_int64(0);
  // elapsed is in milliseconds, hence the factor 1000: 10,000 deliveries in 5,000 ms print as 2000
  // per second. The divisor falls back to 1 when nothing was delivered, which avoids dividing by
  // zero.
  std::printf(
      "outbox of %d sent and %d queued rows, gateway at 1 ms: %lld delivered in %d batches, %.0f deliveries/s, "
      "%.2f statements per delivered row, one selection (%lld rows) %.2f ms, not sent %lld, DDL in steady "
      "batches %llu\n",
      sent, queued, static_cast<long long>(delivered), batches, delivered * 1000.0 / elapsed,
      static_cast<double>(db::statementsRun() - before) / static_cast<double>(delivered ? delivered : 1),
      static_cast<long long>(left), selection, static_cast<long long>(stillQueued),
      static_cast<unsigned long long>(db::schemaDDLCount() - ddl));
  // The exit status makes an incomplete drain visible to a calling script, after the figures have
  // been printed.
  if (delivered != queued || stillQueued != 0) return 1;

  const int admissions = argc > 3 ? std::atoi(argv[3]) : 1000;
  hospital::RunNightAccrualBatch(ctx, db, 0);  // makes the tables; nothing to accrue yet
  {
    db::Tx tx = db->begin(ctx);
    // 1000 + :n gives each admission its own visit episode, 1000 to 1999 for 1,000 admissions,
    // while patient account and room are the same for all.
    tx.exec(ctx, "EXECUTE BLOCK AS DECLARE n INTEGER = 0; BEGIN WHILE (n < " + std::to_string(admissions) +
                     ") DO BEGIN INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionVisitEpisodeId\", "
                     "\"admissionRoomId\", \"admissionStatus\", \"admissionDailyRate\", \"admissionIsDeleted\") VALUES "
                     "(1, 1000 + :n, 1, 'Admitted', 150.125, FALSE); n = n + 1; END END");
    tx.commit();
  }
  for (const char* run : {"first", "second"}) {
    // Both counters are read anew for each run, so the second line shows only what the repeat
    // costs.
    const uint64_t s0 = db::statementsRun(), d0 = db::schemaDDLCount();
    const auto a0 = chr::steady_clock::now();
    const int64_t posted = hospital::RunNightAccrualBatch(core::Context::with_timeout(ctx, chr::seconds(120)), db, 0);
    const double took = millis(chr::steady_clock::now() - a0);
    std::printf(
        "night accrual over %d admissions, %s run: %lld accrued in %.0f ms, %.2f statements per admission, "
        "DDL %llu\n",
        admissions, run, static_cast<long long>(posted), took,
        static_cast<double>(db::statementsRun() - s0) / admissions,
        static_cast<unsigned long long>(db::schemaDDLCount() - d0));
  }
  return 0;
}
