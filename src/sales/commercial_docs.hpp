#pragma once
// Sales quotes and orders: the two commercial documents before an invoice.
// They are twins (one line record, one write body, the same rules); they
// differ in their second date (valid until / expected) and the order's link
// to the quote it came from. Neither moves stock nor posts anything.
//
// The four tables carry no unique key or foreign key: numbers may repeat
// and every reference is a plain integer; the list makes its own indexes. Dates are stored as UTC
// wall-clock times.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::sales {

inline constexpr std::string_view ErrInvalidItemUnit = "invalidItemUnit";

// What tells the twins apart: names, the number prefix and the second date.
struct SalesCommKind {
  std::string_view header;      // "salesQuote"
  std::string_view line;        // "salesQuoteLine"
  std::string_view prefix;      // "SQ"
  std::string_view dateColumn;  // "ValidUntil", after the header prefix
  std::string_view dateKey;     // "validUntil"
  bool isOrder = false;         // the quote link columns and keys
  // Column and table names, quoted.
  std::string h(std::string_view field) const;
  std::string l(std::string_view field) const;
};
const SalesCommKind& salesQuoteKind();
const SalesCommKind& salesOrderKind();

// salesCommLineRow.
struct SalesCommLineRow {
  int64_t id = 0;
  int64_t itemId = 0;
  std::string itemCode, itemTxt;
  std::optional<int64_t> itemUnitId, unitId;
  std::string unitTxt;
  core::Decimal qty, unitPrice, lineTotal;
  std::string notes;
  int64_t sortOrder = 0;
  nlohmann::ordered_json toJSON() const;
};

// salesQuoteRow or salesOrderRow, by its kind.
struct SalesCommRow {
  const SalesCommKind* kind = nullptr;
  int64_t id = 0;
  std::string documentNo, docDate, secondDate;
  int64_t customerId = 0;
  std::string customerTxt;
  int64_t branchId = 0;
  std::string branchTxt;
  int64_t warehouseId = 0;
  std::string warehouseTxt;
  int64_t salesQuoteId = 0;  // orders only
  std::string salesQuoteDocumentNo;
  std::string status, notes;
  core::Decimal subtotal, total;
  int64_t lineCount = 0;
  std::optional<std::vector<SalesCommLineRow>> lines;  // none in list rows
  nlohmann::ordered_json toJSON() const;
};

// A request line and salesCommSaveReq.
struct SalesCommReqLine {
  int64_t itemId = 0;
  std::optional<int64_t> itemUnitId;
  core::Decimal qty, unitPrice;
  // As sent: a quantity too small for 6 places keeps its line, at 0.
  bool qtySentAboveZero = false;
  std::string notes;
  int64_t sortOrder = 0;
};
struct SalesCommSaveReq {
  std::string documentNo, docDate, validUntil, expectedDate;
  int64_t customerId = 0, branchId = 0, warehouseId = 0, salesQuoteId = 0;
  std::string notes;
  std::vector<SalesCommReqLine> lines;
  // Nothing for a body of the wrong shape, ids no INTEGER column holds,
  // numbers no DECIMAL(18,6) holds, or more lines than any document has.
  static std::optional<SalesCommSaveReq> fromJSON(const nlohmann::json& j);
};

// salesCommCleanLine.
struct SalesCommCleanLine {
  int64_t ItemID = 0;
  std::optional<int64_t> ItemUnitID, UnitID;
  std::string UnitTxt;
  core::Decimal Qty, UnitPrice, LineTotal;
  std::string Notes;
  int64_t SortOrder = 0;
};

// Creates the four tables when missing and adds the later line columns.
void ensureSalesCommercialSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// RFC 3339 (zone required), else YYYY-MM-DD as midnight UTC, else now; in
// UTC. Never fails.
core::Time parseSalesCommDate(std::string_view text);
// Nothing for blank text, else parseSalesCommDate.
std::optional<core::Time> parseSalesCommDatePtr(std::string_view text);

// Lines without an item or with a quantity at or below 1e-9 (as sent) are
// dropped; amounts rounded to 6 places; the sum rounded after each line.
std::pair<std::vector<SalesCommCleanLine>, core::Decimal> sumSalesCommLines(const std::vector<SalesCommReqLine>& lines);
// The unit of measure (id, trimmed name) of the item's unit row; nothing
// without a unit row id; "invalidItemUnit" for a row of another item.
std::pair<std::optional<int64_t>, std::string> resolveSalesCommLineUnit(const core::Context& ctx, db::Tx& tx,
                                                                        int64_t itemID,
                                                                        std::optional<int64_t> itemUnitID);
std::pair<std::vector<SalesCommCleanLine>, core::Decimal> prepareSalesCommLines(
    const core::Context& ctx, db::Tx& tx, const std::vector<SalesCommReqLine>& lines);

// The live document with its live lines, read in tx when given, else
// outside any transaction (the handle answers the schema probes). A missing
// or deleted one is the coded "notFound".
SalesCommRow loadSalesCommDoc(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                              const SalesCommKind& kind, int64_t id, db::Tx* tx = nullptr);
SalesCommRow loadSalesQuote(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
SalesCommRow loadSalesOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                            db::Tx* tx = nullptr);

// The header columns of a read or a list row, FROM the header table "h"
// with the names of customer, branch and warehouse (of live rows only with
// liveMasters) and, for an order, the quote's number.
std::string salesCommHeaderSelect(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const SalesCommKind& kind, bool liveMasters);
SalesCommRow scanSalesCommHeader(const SalesCommKind& kind, const db::Row& r);

}  // namespace qorvan::sales
