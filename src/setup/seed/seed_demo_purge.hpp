#pragma once
// The workshop's demonstration records taken out of use so real work can
// start: the demo requests with their tickets, lines, damages, material
// requests and transfers, the deposit and repair invoices and refund
// vouchers made for them (unposted, soft-deleted, their numbers released),
// their stored files, the demo devices, users and employee parties. Nothing
// is removed physically, and a second run over a purged database changes
// nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "db/database.hpp"
#include "setup/onboarding/operational_seed.hpp"

namespace qorvan::setup {

// The fixed recognition lists, trimmed, blanks left out.
std::vector<std::string> OperationalSeedDemoReceiptNos();
std::vector<std::string> OperationalSeedDemoDeviceSerials();
std::vector<std::string> OperationalSeedDemoUATUserLookups();
std::vector<std::string> OperationalSeedDemoUATEmployeeCodes();

struct OperationalSeedDemoPurgeReport {
  std::vector<int64_t> RequestIDs;
  int64_t UnpostedSalesInvoice = 0, UnpostedPaymentVoucher = 0, UnpostedStockTransfer = 0;
  int64_t SoftDeletedRequests = 0, SoftDeletedTickets = 0, SoftDeletedDevices = 0, SoftDeletedUsers = 0;
  int64_t RevokedSessions = 0, SoftDeletedFiles = 0;
  std::vector<std::string> SkippedGuard;
};
// requestIds null when empty, skippedGuard left out when empty.
void to_json(nlohmann::json& j, const OperationalSeedDemoPurgeReport& r);

// What the purge reaches outside the database it is given.
struct DemoPurgeRuntime {
  // Ends every signed-in session of the user; answers how many. Empty:
  // there is no session table (the set-up roads outside a server).
  std::function<int(int64_t userID)> revokeSessions;
  // Opens and pings the files database of the address; empty opens it
  // embedded.
  std::function<std::shared_ptr<db::Database>(const core::Context&, const std::string& dsn)> connectFiles;
};

// The whole purge on the main database's handle, under the per-database
// seed turn. The report holds what was counted also when it throws.
void PurgeOperationalSeedDemoData(const core::Context& ctx, const DB& db, OperationalSeedDemoPurgeReport& report,
                                  const DemoPurgeRuntime& runtime = {});

// Every schema the purge touches, before its transaction.
void ensureMaintenanceSchemasForPurge(const core::Context& ctx, const DB& db);

// The files database of the installation; "filesDatabaseUnavailable" when
// none is known.
std::string resolvePurgeFilesDatabaseDSN();

// --- the document part, in the purge's transaction --------------------------

void purgeSeedLinkedSalesInvoiceTx(const core::Context& ctx, const DB& db, db::Tx& tx, int64_t siID, int64_t userID,
                                   OperationalSeedDemoPurgeReport& report);
void releaseSeedPurgedSalesInvoiceDocumentNoTx(const core::Context& ctx, db::Tx& tx, int64_t siID);
void purgeSeedLinkedPaymentVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t pvID, int64_t userID,
                                     OperationalSeedDemoPurgeReport& report);
void releaseSeedPurgedPaymentVoucherDocumentNoTx(const core::Context& ctx, db::Tx& tx, int64_t pvID);
void purgeSeedTicketLinkedStockTransfersTx(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& requestIDs,
                                           int64_t userID, OperationalSeedDemoPurgeReport& report);
void purgeSeedStockTransferTx(const core::Context& ctx, db::Tx& tx, int64_t stID, std::string_view stStatus,
                              int64_t userID, OperationalSeedDemoPurgeReport& report);
void softDeleteStockTransferRowsTx(const core::Context& ctx, db::Tx& tx, int64_t stID, int64_t userID);
void purgeSeedMaterialRequestsAndTransfersTx(const core::Context& ctx, db::Tx& tx,
                                             const std::vector<int64_t>& requestIDs, int64_t userID,
                                             OperationalSeedDemoPurgeReport& report);
void purgeSeedMaintenanceCascadeTx(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& requestIDs,
                                   int64_t userID, OperationalSeedDemoPurgeReport& report);
// The live demo users other than user 1, by the hash of the normalised name
// or by the plain name of rows stored before names were hashed.
std::vector<int64_t> lookupOperationalSeedUATUserIDsTx(const core::Context& ctx, db::Tx& tx);

// The devices, users and employee parties, in a transaction of their own.
void purgeOperationalSeedDemoUATOnly(const core::Context& ctx, const DB& db, OperationalSeedDemoPurgeReport& report,
                                     const DemoPurgeRuntime& runtime);

// The per-database turn of the seed's application and the purge: one at a
// time per database; a thread that holds it already goes on.
std::shared_ptr<void> takeOperationalSeedTurn(const core::Context& ctx, const DB& db);

}  // namespace qorvan::setup
