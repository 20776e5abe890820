#pragma once
// Production centers: the kitchens, bars and other stations of a branch (or
// of every branch, without one) that receive fired order lines. A center's
// kind fixes some of its capability flags; names are unique among live
// centers of all branches in any letter case, non-empty codes the same way.
//
// Handlers ensure the table first (and the printer table when a write names
// a printer), then normalise and write in one transaction; failures are
// thrown as refusals with their status, or as the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"
#include "pos/restaurant_ops/codes.hpp"

namespace qorvan::restaurant {

// The live-unique rules of centre names and codes, and their indexes (schema
// work, before the write's transaction).
const handler::LiveUnique& productionCenterNameRule();
const handler::LiveUnique& productionCenterCodeRule();
void ensureProductionCenterUniques(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

inline constexpr std::string_view ErrInvalidPrinter = "invalidPrinter";

struct ProductionCenterRow {
  int64_t id = 0;
  std::string code, txt, txt2;
  std::optional<int64_t> branchId;
  std::string type = "Kitchen";
  std::optional<int64_t> defaultPrinterId;
  bool canPrint = true, canDisplay = true, canReject = true, canPrepare = true, canServe = false, isActive = true;
  std::string notes;

  nlohmann::ordered_json toJSON() const;
};

// The fourteen columns scanProductionCenterRow reads, of alias c.
extern const char* const kProductionCenterColumns;
// A row of kProductionCenterColumns; NULLs read as the defaults above.
ProductionCenterRow scanProductionCenterRow(const db::Row& r);

// The live center; the database's no-rows error for a missing or deleted one.
ProductionCenterRow loadProductionCenterRow(const core::Context& ctx, db::Tx& tx, int64_t id);

struct ProductionCenterWriteRequest {
  std::string code, txt, txt2, type, notes;
  std::optional<int64_t> branchId, defaultPrinterId;
  std::optional<bool> canPrint, canDisplay, canReject, canPrepare, canServe, isActive;

  // Nothing for a body that is not an object or has a key of the wrong type.
  static std::optional<ProductionCenterWriteRequest> fromJSON(const nlohmann::json& body);
  // Whether normalising reads the printer table (ensure it first).
  bool namesPrinter() const { return defaultPrinterId && *defaultPrinterId > 0; }
};

// Every column a write stores.
struct ProductionCenterWrite {
  std::string code, txt, txt2, type, notes;
  std::optional<int64_t> branchId, defaultPrinterId;
  bool canPrint = true, canDisplay = true, canReject = true, canPrepare = true, canServe = false, isActive = true;
};

// In order: 400 "nameRequired", 400 "invalidType", the branch (kept above
// 0), 400 "invalidPrinter" for a printer that is not live, the flags the
// kind forces, trimmed texts.
ProductionCenterWrite normalizeProductionCenterWrite(const core::Context& ctx, db::Tx& tx,
                                                     const ProductionCenterWriteRequest& req);

// Whether a live center other than excludeID (0: none) has the text as its
// name (or code) in any letter case.
bool productionCenterNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
bool productionCenterCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t excludeID);

// 409 "nameExists", then 409 "codeExists" for a non-empty code; then the
// insert. The row read back, or its id, code and name when that fails.
nlohmann::ordered_json createProductionCenter(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                              const ProductionCenterWrite& w);
// The same checks leaving the center out; only a live center of the branch
// or without branch is changed, else 404 "notFound".
nlohmann::ordered_json updateProductionCenter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                              int64_t branchID, const ProductionCenterWrite& w);
// Soft-deletes a live center of the branch or without branch, else 404
// "notFound".
void deleteProductionCenter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID);

struct ProductionCenterFilter {
  std::string type;
  bool activeOnly = false, canDisplayOnly = false;
  int64_t branchId = 0;  // above 0: that branch's centers and those without
};

// The list reply: live centers of the filter, sorted by "txt", "code",
// "type", else id (echoed "id"); "allTooLarge" over the row limit.
std::string listProductionCenters(const core::Context& ctx, db::Tx& tx, http::ListQuery query,
                                  const ProductionCenterFilter& filter);

}  // namespace qorvan::restaurant
