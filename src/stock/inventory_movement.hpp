#pragma once
// The stock ledger, table "inventoryMovement": one row per posted change of
// one item in one warehouse, its quantity in base units always positive with
// the direction "In" or "Out", linked to its document by source type and id
// (unposting finds and reverses a document's movements by exactly that
// pair). Stock, purchase and sales postings all write it, so it lives with
// the stock library, below each of them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

inline constexpr std::string_view kMovementIn = "In";
inline constexpr std::string_view kMovementOut = "Out";

// Creates "inventoryMovement" when it is missing; run before the posting
// transaction. A table found once is remembered for the handle.
void ensureInventoryMovementSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Whether the table exists, probed inside the caller's transaction (the
// posting callers' hasMovement).
bool inventoryMovementExistsTx(const core::Context& ctx, db::Tx& tx);

// Inserts one movement row: the quantity as given (positive), notes as
// given, user NULL when not above 0, the database's current time.
void insertInventoryMovementTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                               core::Decimal qtyBase, std::string_view direction, std::string_view sourceType,
                               int64_t sourceID, std::string_view notes, int64_t userID);

// Movement rows written together, in one statement per 20 rows, each as
// insertInventoryMovementTx writes it; a posting of many lines adds its
// rows and writes them once its stock has moved.
struct MovementRow {
  int64_t itemID = 0, warehouseID = 0;
  core::Decimal qtyBase;
  std::string direction, sourceType;
  int64_t sourceID = 0;
  std::string notes;
  int64_t userID = 0;
};
class MovementBatch {
 public:
  void add(MovementRow row) { rows_.push_back(std::move(row)); }
  // Inserts what was added, in that order, and empties the batch.
  void write(const core::Context& ctx, db::Tx& tx);

 private:
  std::vector<MovementRow> rows_;
};

// Whether the source has a live movement; false for a blank source type, an
// id of 0 or less, or no table.
bool inventoryMovementsExistBySourceTx(const core::Context& ctx, db::Tx& tx, std::string_view sourceType,
                                       int64_t sourceID);

// Takes back a source's movements: each live one is undone on its pair's
// on-hand row (changeOnHandTx, all in one call: an "Out" goes back in,
// anything else back out; no stock check, a warehouse may go negative), then all of
// them are marked deleted with the user (NULL when not above 0) and the
// current time; the caller holds the document's lock, so that no other
// unposting of the source reverses them too. No
// counter-movement is written. Movements of no item or warehouse, or of no
// quantity, stay live and untouched. A blank source type, an id of 0 or
// less or no table changes nothing.
void reverseInventoryMovementsBySourceTx(const core::Context& ctx, db::Tx& tx, std::string_view sourceType,
                                         int64_t sourceID, int64_t userID);

}  // namespace qorvan::stock
