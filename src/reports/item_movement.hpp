#pragma once
// The stock movement ledger of a range, oldest first, optionally for one
// item and one warehouse, with the number of each movement's document and
// the quantities in and out.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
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
// the movement table answers no rows. tx is a snapshot transaction (the
// totals may come from the kept sums); due tells that a fold is due.
PagedReport listItemMovement(const core::Context& ctx, db::Tx& tx, const ItemMovementFilter& f, const DateRange& range,
                             const http::ListQuery& q, bool* due = nullptr);

// Fills "sourceDocumentNo" of the page's rows: lookup gets each (type, id)
// once and answers the numbers it found, all at once.
using SourceDocumentNos = std::function<std::map<std::pair<std::string, int64_t>, std::string>(
    std::span<const std::pair<std::string, int64_t>> sources)>;
void fillSourceDocumentNumbers(PagedReport& r, const SourceDocumentNos& lookup);

}  // namespace qorvan::reports
