#pragma once
// What the pharmacy and laboratory order routes share: the branch's
// clinical warehouse, the price and names of items and services, the live
// lines of an order as reply rows, and the dose texts of a drug line.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::clinic {

// The live branch's default warehouse; a coded "warehouseRequired" for
// every other case (no branch, none set, a failed read).
int64_t resolveBranchDefaultWarehouseID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        int64_t branchID);

// Never fail: 0 or empty text for an id below 1, a missing or deleted row
// and a failed read.
core::Decimal lookupItemSalePrice1(const core::Context& ctx, const db::Querier& q, int64_t itemID);
std::string lookupItemTxtByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t itemID);
std::string lookupServiceTxtByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t serviceID);

// The live row's "<table>Txt" ("item", "service") read on the caller's
// transaction; empty without one.
std::string liveTxtTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id);

// The order's live lines in ascending id; [] without any. A failed read of
// the lines is thrown; a lab line whose components cannot be read carries
// `components` null.
nlohmann::json loadPharmacyOrderLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t orderID);
nlohmann::json loadLabOrderLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t orderID);

// The first line of a dose body (to the first line feed), carriage returns
// removed, trimmed.
std::string firstDoseLine(std::string_view body);

}  // namespace qorvan::clinic
