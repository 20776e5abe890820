#pragma once
// The writes of sales quotes and orders, in the caller's transaction, and
// the one transaction their status tests and writes share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "sales/commercial_docs.hpp"

namespace qorvan::sales {

// Seconds a status test waits for a document's row lock.
inline constexpr int kSalesCommLockWaitSeconds = handler::kLockedWriteWaitSeconds;
inline constexpr int kSalesCommLockAttempts = handler::kLockedWriteAttempts;

// The header values a create, an update or a conversion writes. Ids of 0 or
// less are stored as NULL (the customer as given).
struct SalesCommHeaderWrite {
  std::string documentNo;
  core::Time docDate;
  std::optional<core::Time> secondDate;
  int64_t customerId = 0, branchId = 0, warehouseId = 0, salesQuoteId = 0;
  std::string notes;
  core::Decimal subtotal, total;
};

// A new "Draft" header; its id is the one its own insert was given.
int64_t insertSalesCommHeaderTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s,
                                const SalesCommHeaderWrite& h, int64_t userID);
// Everything but the status and the deleted flag.
void updateSalesCommHeaderTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                             const SalesCommHeaderWrite& h, int64_t userID);
// The live document's status, its row locked to the end of tx. A missing or
// deleted document, or no table, is "notFound"; a lock not had in time stays
// the database's lock error.
std::string lockSalesCommStatusTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id);
void writeSalesCommStatusTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                            std::string_view status, int64_t userID);
void softDeleteSalesCommTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id, int64_t userID);
// The live lines retired (kept in the table) and the given ones inserted.
void replaceSalesCommLinesTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                             const std::vector<SalesCommCleanLine>& lines, int64_t userID);
void insertSalesCommLinesTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                            const std::vector<SalesCommCleanLine>& lines, int64_t userID);

}  // namespace qorvan::sales
