#include "pos/server/delivery_migration.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/fulfillment.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/delivery_schema.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using Report = PosDeliveryQueueBackfillReport;

constexpr std::string_view kOldTable = "posDeliveryQueue";

// What this process knows of each database's migration: the report of its
// finished run, whether the old table is gone, and the turn that runs and
// drops take.
struct MigrationMemory {
  std::mutex mu;
  std::map<std::string, Report, std::less<>> reports;
  std::set<std::string, std::less<>> settled;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> turns;

  std::optional<Report> report(const std::string& identity) {
    std::lock_guard lk(mu);
    auto it = reports.find(identity);
    return it == reports.end() ? std::nullopt : std::optional<Report>(it->second);
  }
  void remember(const std::string& identity, const Report& r) {
    if (identity.empty()) return;
    std::lock_guard lk(mu);
    reports[identity] = r;
  }
  bool isSettled(const std::string& identity) {
    std::lock_guard lk(mu);
    return !identity.empty() && settled.count(identity) > 0;
  }
  void settle(const std::string& identity) {
    if (identity.empty()) return;
    std::lock_guard lk(mu);
    settled.insert(identity);
  }
  std::shared_ptr<std::mutex> turn(const std::string& identity) {
    std::lock_guard lk(mu);
    auto& t = turns[identity];
    if (!t) t = std::make_shared<std::mutex>();
    return t;
  }
};
MigrationMemory& memory() {
  static auto* m = new MigrationMemory;  // used by start-up work until the process ends
  return *m;
}

struct LegacyQueueRow {
  int64_t queueID = 0;
  int64_t activeOrderID = 0, invoiceID = 0, driverID = 0, userID = 0;
  std::string status, recipientName, driverTxt;
  std::optional<core::CivilTime> changedAt;
};

// The old queue word as a delivery status; nothing for a word outside the
// table (compared exactly after trimming).
std::optional<std::string> mapLegacyQueueStatusToSoT(std::string_view raw) {
  const std::string_view s = text::trim_space(raw);
  if (s.empty() || s == "Packing") return "Pending";
  if (s == "Dispatch") return "Assigned";
  if (s == "OutForDelivery" || s == "Delivered") return std::string(s);
  return std::nullopt;
}

std::vector<LegacyQueueRow> readLegacyQueueRows(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::Rows rows =
      db->query(ctx,
                "SELECT \"posDeliveryQueueId\", \"posDeliveryQueueActiveOrderId\", \"posDeliveryQueueSalesInvoiceId\", "
                "\"posDeliveryQueueStatus\", \"posDeliveryQueueRecipientName\", \"posDeliveryQueueDriverId\", "
                "\"posDeliveryQueueDriverTxt\", \"posDeliveryQueueUserId\", \"posDeliveryQueueDateTime\" "
                "FROM \"posDeliveryQueue\" WHERE \"posDeliveryQueueIsDeleted\" IS DISTINCT FROM TRUE "
                "ORDER BY \"posDeliveryQueueId\"");
  std::vector<LegacyQueueRow> out;
  while (rows.next()) {
    LegacyQueueRow r;
    r.queueID = rows.opt_int64(0).value_or(0);
    r.activeOrderID = rows.opt_int64(1).value_or(0);
    r.invoiceID = rows.opt_int64(2).value_or(0);
    r.status = rows.opt_string(3).value_or("");
    r.recipientName = rows.opt_string(4).value_or("");
    r.driverID = rows.opt_int64(5).value_or(0);
    r.driverTxt = rows.opt_string(6).value_or("");
    r.userID = rows.opt_int64(7).value_or(0);
    r.changedAt = rows.opt_time(8);
    out.push_back(std::move(r));
  }
  return out;
}

// The row's invoice, else its order's (any branch); 0 for none.
int64_t resolveLegacyQueueInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const LegacyQueueRow& r) {
  if (r.invoiceID > 0) return r.invoiceID;
  if (r.activeOrderID <= 0 || !handler::fitsIntegerColumn(r.activeOrderID)) return 0;
  auto row =
      db->query_row(ctx,
                    "SELECT \"posActiveOrderSalesInvoiceId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
                    "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
                    {r.activeOrderID});
  const int64_t invoice = row ? row->opt_int64(0).value_or(0) : 0;
  return invoice > 0 ? invoice : 0;
}

// A live delivery-mode invoice of a branch.
bool legacyQueueInvoiceIsMigratable(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t invoiceID) {
  if (!handler::fitsIntegerColumn(invoiceID)) return false;
  auto row = db->query_row(ctx,
                           "SELECT \"salesInvoiceBranchId\", \"salesInvoiceFulfillmentMode\" FROM \"salesInvoice\" "
                           "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                           {invoiceID});
  return row && row->opt_int64(0).value_or(0) > 0 &&
         coerceStoredFulfillment(row->opt_string(1).value_or("")) == "Delivery";
}

// One old row onto its invoice in a transaction of its own: whether a new
// delivery was made (else the invoice's active one was kept as it was).
bool migrateLegacyQueueRow(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t invoiceID,
                           const std::string& status, const LegacyQueueRow& r) {
  db::Tx tx = db->begin(ctx);
  sales::SalesDeliveryEnsureFields f;
  f.salesInvoiceID = invoiceID;
  if (r.driverID > 0) f.driverID = r.driverID;
  f.driverTxt = std::string(text::trim_space(r.driverTxt));
  f.recipientName = std::string(text::trim_space(r.recipientName));
  f.status = status;
  const sales::EnsuredSalesDelivery made = sales::ensureActiveSalesDeliveryTx(ctx, tx, f, r.userID, "queueBackfill");
  if (made.created && status == "Delivered" && r.changedAt) {
    tx.exec(ctx,
            "UPDATE \"salesDelivery\" SET \"salesDeliveryDeliveredAt\" = COALESCE(\"salesDeliveryDeliveredAt\", ?) "
            "WHERE \"salesDeliveryId\" = ? AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
            {*r.changedAt, made.id});
  }
  tx.commit();
  return made.created;
}

// The run over the old rows. A failure of the database, a locked invoice
// among them, stops it with the counts so far; each migrated row is
// committed, so the next run finds its delivery and reuses it.
void backfillPosDeliveryQueueToSalesDelivery(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             Report& report) {
  if (!db::tableExists(ctx, db, kOldTable)) return;
  sales::ensureSalesInvoiceDeliveryColumns(ctx, db);
  for (const LegacyQueueRow& r : readLegacyQueueRows(ctx, db)) {
    ++report.scanned;
    const std::optional<std::string> status = mapLegacyQueueStatusToSoT(r.status);
    if (!status) {
      ++report.isolated;
      continue;
    }
    const int64_t invoiceID = resolveLegacyQueueInvoice(ctx, db, r);
    if (invoiceID <= 0 || !legacyQueueInvoiceIsMigratable(ctx, db, invoiceID)) {
      ++report.isolated;
      continue;
    }
    try {
      ++(migrateLegacyQueueRow(ctx, db, invoiceID, *status, r) ? report.migrated : report.reused);
    } catch (const core::Error& e) {
      // Only a refusal that stays is left behind; a lock passes and the
      // row's turn comes on the next run.
      if (e.code() != sales::ErrNotDeliveryInvoice) throw;
      ++report.isolated;
    }
  }
}

std::pair<Report, bool> runOnTurn(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const std::string& identity) {
  if (auto cached = memory().report(identity)) return {*cached, true};
  Report report;
  try {
    backfillPosDeliveryQueueToSalesDelivery(ctx, db, report);
  } catch (const std::exception& e) {
    core::log_warn("legacy delivery queue: migration stopped after {} rows, the old table stays: {}", report.scanned,
                   e.what());
    return {report, false};
  }
  memory().remember(identity, report);
  return {report, true};
}

}  // namespace

std::pair<Report, bool> ensurePosDeliveryQueueBackfilled(const core::Context& ctx,
                                                         const std::shared_ptr<db::Database>& db) {
  const std::string identity = db::handleIdentity(ctx, db);
  if (auto cached = memory().report(identity)) return {*cached, true};
  auto turn = memory().turn(identity);
  std::lock_guard lk(*turn);
  return runOnTurn(ctx, db, identity);
}

void ensurePosDeliveryQueueSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensurePosActiveOrderSchema(ctx, db);
  const std::string identity = db::handleIdentity(ctx, db);
  if (memory().isSettled(identity)) return;
  // The board finds each delivery's orders by their invoice.
  static constexpr db::QueryIndex kOrderInvoice[] = {
      {"IX_posActiveOrder_salesInvoiceId", "posActiveOrder", {"posActiveOrderSalesInvoiceId", nullptr}}};
  db::ensureQueryIndexes(ctx, db, kOrderInvoice);
  auto turn = memory().turn(identity);
  std::lock_guard lk(*turn);
  if (memory().isSettled(identity)) return;
  if (!db::tableExists(ctx, db, kOldTable)) {
    if (!memory().report(identity)) memory().remember(identity, Report{});
    memory().settle(identity);
    return;
  }
  // The migration always comes before the drop.
  if (!runOnTurn(ctx, db, identity).second) return;
  try {
    db::dropTable(ctx, db, kOldTable);
  } catch (const std::exception& e) {
    const std::string t = text::to_lower(e.what());
    if (t.find("does not exist") == std::string::npos && t.find("not found") == std::string::npos) throw;
  }
  memory().settle(identity);
}

}  // namespace qorvan::pos
