/*
 * Lists stock movements a page at a time with their total count and the quantities in and out. The
 * totals come from kept sums where the filter allows it and otherwise from an aggregate over the
 * movements, while the page is always read from the movements themselves. One condition builder
 * serves both the aggregate and the page, so they cover the same rows. The document numbers are
 * filled in by a second step over the finished page, through a lookup the caller supplies.
 */
#include "reports/item_movement.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include "stock/movement_tallies.hpp"

namespace qorvan::reports {

// Every path of the listing builds its summary here, the one for a missing table too, so the keys
// are the same in each answer.
nlohmann::json itemMovementSummary(int64_t rows, core::Decimal in, core::Decimal out, const DateRange& range) {
  return {{"rowCount", rows},       {"qtyIn", num(in)},   {"qtyOut", num(out)},
          {"from", range.FromText}, {"to", range.ToText}, {"note", kItemMovementNote}};
}

// due is only handed on to the kept sums. A call with a search or an item never reaches them and
// leaves it as the caller set it.
PagedReport listItemMovement(const core::Context& ctx, db::Tx& tx, const ItemMovementFilter& f, const DateRange& range,
                             const http::ListQuery& q, bool* due) {
  const bool searching = !q.Search.empty();
  // The lookup joins: a soft-deleted item or warehouse only empties its
  // columns.
  constexpr std::string_view kJoins =
      " LEFT JOIN \"item\" i ON i.\"itemId\" = m.\"inventoryMovementItemId\" AND i.\"itemIsDeleted\" IS DISTINCT "
      "FROM TRUE LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = m.\"inventoryMovementWarehouseId\" AND "
      "w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE";
  // joins must be true whenever there is a search, since the search names columns of i and w. Each
  // call returns a fresh Sql with its own arguments, so what the page adds to its arguments
  // doesn't touch the aggregate's.
  auto where = [&](bool joins) {
    Sql s;
    s.add(" FROM \"inventoryMovement\" m");
    if (joins) s.add(kJoins);
    s.add(" WHERE m.\"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE");
    // Over all time the time index would only read the rows out of order.
    const bool allTime = range.FromText.empty() && range.ToText.empty();
    s.between(allTime ? "m.\"inventoryMovementDateTime\" + 0" : "m.\"inventoryMovementDateTime\"", range);
    if (f.itemID > 0) s.idEquals("m.\"inventoryMovementItemId\"", f.itemID);
    if (f.warehouseID > 0) s.idEquals("m.\"inventoryMovementWarehouseId\"", f.warehouseID);
    static constexpr std::string_view kSearch[] = {"i.\"itemTxt\"", "i.\"itemCode\"", "w.\"warehouseTxt\"",
                                                   "m.\"inventoryMovementSourceType\""};
    s.search(kSearch, q.Search);
    return s;
  };

  PagedReport r;
  try {
    // The joins only narrow with a search; without one they would read two
    // lookups per movement for nothing.
    // Without a search or an item the totals come from the kept sums; one
    // item's rows are few and read by its index.
    std::optional<stock::MovementTotals> kept;
    // A warehouse filter doesn't rule the kept sums out, as it is passed along with the range.
    if (!searching && f.itemID <= 0) {
      kept = stock::inventoryMovementTotalsTx(ctx, tx, core::LocalCivil(range.Start), core::LocalCivil(range.End),
                                              f.warehouseID, due);
    }
    // Empty either because the kept sums were not asked or because they gave no answer; both fall
    // back to the aggregate.
    if (kept) {
      r.TotalCount = kept->rows;
      r.Summary = itemMovementSummary(kept->rows, kept->qtyIn, kept->qtyOut, range);
    } else {
      // A movement counts as in only when its direction is "in" in any letter case; every other
      // direction, null included, counts as out. Quantities of 5 "IN", 2 "OUT" and 1 with no
      // direction give 5 in and 3 out. A null quantity adds nothing but its row is still counted.
      const Sql agg = where(searching);
      const auto row =
          tx.query_row(ctx,
                       "SELECT COUNT(*), "
                       "SUM(CASE WHEN UPPER(COALESCE(m.\"inventoryMovementDirection\", '')) = 'IN' THEN "
                       "COALESCE(m.\"inventoryMovementQtyBase\", 0) ELSE 0 END), "
                       "SUM(CASE WHEN UPPER(COALESCE(m.\"inventoryMovementDirection\", '')) = 'IN' THEN 0 ELSE "
                       "COALESCE(m.\"inventoryMovementQtyBase\", 0) END)" +
                           agg.text,
                       agg.args);
      r.TotalCount = row ? idAt(*row, 0) : 0;
      r.Summary = itemMovementSummary(r.TotalCount, row ? decimalAt(*row, 1) : core::Decimal(),
                                      row ? decimalAt(*row, 2) : core::Decimal(), range);
    }
    fetchPage(r, q, [&](int64_t offset, int64_t count) {
      // Joined even without a search, because the rows show the item's and the warehouse's texts.
      // The movement id breaks ties in the order, so movements of the same moment don't change
      // places between two pages.
      Sql page = where(true);
      const std::string sql =
          "SELECT m.\"inventoryMovementId\", m.\"inventoryMovementDateTime\", m.\"inventoryMovementItemId\", "
          "i.\"itemCode\", i.\"itemTxt\", m.\"inventoryMovementWarehouseId\", w.\"warehouseTxt\", "
          "m.\"inventoryMovementDirection\", COALESCE(m.\"inventoryMovementQtyBase\", 0), "
          "m.\"inventoryMovementSourceType\", m.\"inventoryMovementSourceId\", m.\"inventoryMovementNotes\"" +
          // One item's few rows are sorted; the whole ledger's page is
          // read in the time index's order.
          page.text +
          (f.itemID > 0 ? " ORDER BY m.\"inventoryMovementDateTime\" + 0, m.\"inventoryMovementId\" + 0"
                        : " ORDER BY m.\"inventoryMovementDateTime\", m.\"inventoryMovementId\"") +
          rowsClause(offset, count, page.args);
      db::Rows rows = tx.query(ctx, sql, page.args);
      std::vector<nlohmann::ordered_json> out;
      out.reserve(rows.size());
      while (rows.next())
        out.push_back({{"movementId", idAt(rows, 0)},
                       {"movedAt", timeAt(rows, 1)},
                       {"itemId", idAt(rows, 2)},
                       {"itemCode", textAt(rows, 3)},
                       {"itemTxt", textAt(rows, 4)},
                       {"warehouseId", idAt(rows, 5)},
                       {"warehouseTxt", textAt(rows, 6)},
                       {"direction", textAt(rows, 7)},
                       {"qtyBase", num(decimalAt(rows, 8))},
                       {"sourceType", textAt(rows, 9)},
                       {"sourceId", idAt(rows, 10)},
                       {"sourceDocumentNo", ""},
                       {"notes", textAt(rows, 11)}});
      return out;
    });
  } catch (const std::exception& e) {
    // Only a missing table turns into an empty report; any other failure goes on to the caller.
    if (!isMissingTable(e)) throw;
    // The totals may have been set before a later query failed, so the report is started afresh
    // rather than pairing a count with no rows.
    r = PagedReport{};
    r.Summary = itemMovementSummary(0, core::Decimal(), core::Decimal(), range);
    r.Page = http::reportPage(0, q);
  }
  return r;
}

// Works on rows made by the listing, whose "sourceId" and "sourceType" it reads back as a number
// and a string, so it runs after the page is complete.
void fillSourceDocumentNumbers(PagedReport& r, const SourceDocumentNos& lookup) {
  // A set, so three movements of the same type and id ask for one number. Rows with an id of 0 or
  // less name no document and are left out.
  std::set<std::pair<std::string, int64_t>> wanted;
  for (const auto& row : r.Items)
    if (const int64_t id = row["sourceId"].get<int64_t>(); id > 0)
      wanted.emplace(row["sourceType"].get<std::string>(), id);
  // A page with no documents to name makes no lookup call.
  if (wanted.empty()) return;
  const std::vector<std::pair<std::string, int64_t>> sources(wanted.begin(), wanted.end());
  const auto numbers = lookup(sources);
  for (auto& row : r.Items) {
    const int64_t id = row["sourceId"].get<int64_t>();
    if (id <= 0) continue;
    // A pair the lookup didn't find keeps its empty number.
    if (auto it = numbers.find({row["sourceType"].get<std::string>(), id}); it != numbers.end())
      row["sourceDocumentNo"] = it->second;
  }
}

}  // namespace qorvan::reports
