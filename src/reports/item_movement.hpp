#pragma once
// The stock movement ledger of a range, oldest first, optionally for one
// item and one warehouse, with the number of each movement's document and
// the quantities in and out.
#include <functional>
#include <string>
#include <string_view>

#include "reports/report_query.hpp"

namespace qorvan::reports {

inline constexpr std::string_view kItemMovementNote = "partialInventoryMovementLedger";

struct ItemMovementFilter {
  int64_t itemID = 0;       // 0: every item
  int64_t warehouseID = 0;  // 0: every warehouse
};

nlohmann::json itemMovementSummary(int64_t rows, core::Decimal in, core::Decimal out, const DateRange& range);

// The page's rows come with an empty "sourceDocumentNo"; a database without
// the movement table answers no rows.
PagedReport listItemMovement(const core::Context& ctx, db::Tx& tx, const ItemMovementFilter& f,
                             const DateRange& range, const http::ListQuery& q);

// Fills "sourceDocumentNo" of the page's rows, looking each (type, id) up
// once; lookup gives "" for kinds without a number.
using SourceDocumentNo = std::function<std::string(std::string_view type, int64_t id)>;
void fillSourceDocumentNumbers(PagedReport& r, const SourceDocumentNo& lookup);

}  // namespace qorvan::reports
