// The stocktaking report: the lines of posted stock takes, newest take
// first, with the totals of surpluses and shortages.
#include <cmath>
#include <set>

#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/report_pager.hpp"
#include "handler/request_input.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_takes.hpp"
#include "catalog/warehouses/warehouses.hpp"

namespace qorvan::stock {

void ListStocktakeReport(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureWarehouseSchema);
  w.ensure(ensureStockTakeSchema);
  const http::ListQuery q = http::parseListQuery(c);
  const http::Request& r = c.req();
  const std::string from(core::trim_space(r.query_param("from").value_or("")));
  const std::string to(core::trim_space(r.query_param("to").value_or("")));
  const std::string only = core::text::to_lower(core::trim_space(r.query_param("variancesOnly").value_or("")));
  const bool variancesOnly = only == "1" || only == "true";
  const bool items = db::tableExists(w.ctx(), w.db(), "item");

  std::vector<db::Value> args;
  std::string sql = std::string(
                        "SELECT h.\"stockTakeId\", h.\"stockTakeDocumentNo\", h.\"stockTakeDate\", "
                        "h.\"stockTakeWarehouseId\", w.\"warehouseTxt\", l.\"stockTakeLineItemId\", ") +
                    (items ? "i.\"itemCode\", i.\"itemTxt\"" : "CAST(NULL AS VARCHAR(1)), CAST(NULL AS VARCHAR(1))") +
                    ", l.\"stockTakeLineSystemQty\", l.\"stockTakeLineCountedQty\", l.\"stockTakeLineNotes\" "
                    "FROM \"stockTakeLine\" l JOIN \"stockTake\" h ON h.\"stockTakeId\" = l.\"stockTakeId\" "
                    "AND h.\"stockTakeIsDeleted\" IS DISTINCT FROM TRUE "
                    "AND UPPER(COALESCE(h.\"stockTakeStatus\", '')) = 'POSTED' "
                    "LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = h.\"stockTakeWarehouseId\" " +
                    (items ? "LEFT JOIN \"item\" i ON i.\"itemId\" = l.\"stockTakeLineItemId\" " : "") +
                    "WHERE l.\"stockTakeLineIsDeleted\" IS DISTINCT FROM TRUE";
  if (auto t = core::parseReportDateQuery(from, false)) {
    sql += " AND h.\"stockTakeDate\" >= ?";
    args.emplace_back(core::LocalCivil(*t));
  }
  if (auto t = core::parseReportDateQuery(to, true)) {
    sql += " AND h.\"stockTakeDate\" <= ?";
    args.emplace_back(core::LocalCivil(*t));
  }
  if (!q.Search.empty()) {
    std::vector<std::string_view> exprs = {"COALESCE(h.\"stockTakeDocumentNo\", '')",
                                           "COALESCE(w.\"warehouseTxt\", '')"};
    if (items) {
      exprs.push_back("COALESCE(i.\"itemCode\", '')");
      exprs.push_back("COALESCE(i.\"itemTxt\", '')");
    }
    sql += " AND " + handler::containingSQL(exprs, q.Search, args);
  }
  sql +=
      " ORDER BY h.\"stockTakeDate\" DESC, h.\"stockTakeId\" DESC, COALESCE(l.\"stockTakeLineSortOrder\", 0), "
      "l.\"stockTakeLineId\"";
  auto rows = w.read([&](db::Tx& tx) { return tx.query(w.ctx(), sql, args); });

  std::vector<nlohmann::ordered_json> out;
  std::set<int64_t> takes;
  core::Decimal plus, minus;
  while (rows.next()) {
    const core::Decimal system = rows.opt_decimal(8).value_or(core::Decimal());
    const core::Decimal counted = rows.opt_decimal(9).value_or(core::Decimal());
    const core::Decimal variance = counted - system;
    if (variancesOnly && variance.is_zero()) continue;
    if (variance.micros() > 0) plus += variance;
    if (variance.micros() < 0) minus += variance;
    const int64_t takeID = rows.opt_int64(0).value_or(0);
    takes.insert(takeID);
    std::string date = rows.opt_time(2) ? core::formatDBTimeRFC3339(core::TimeFromLocal(*rows.opt_time(2)))
                                        : core::formatDBTimeRFC3339(handler::wallNowTime());
    out.push_back({{"takeId", takeID},
                   {"documentNo", rows.opt_string(1).value_or("")},
                   {"docDate", std::move(date)},
                   {"warehouseId", rows.opt_int64(3).value_or(0)},
                   {"warehouseTxt", rows.opt_string(4).value_or("")},
                   {"itemId", rows.opt_int64(5).value_or(0)},
                   {"itemCode", rows.opt_string(6).value_or("")},
                   {"itemTxt", rows.opt_string(7).value_or("")},
                   {"systemQty", system.to_double()},
                   {"countedQty", counted.to_double()},
                   {"variance", variance.to_double()},
                   {"lineNotes", rows.opt_string(10).value_or("")}});
  }
  nlohmann::ordered_json summary{{"rowCount", static_cast<int64_t>(out.size())},
                                 {"takeCount", static_cast<int64_t>(takes.size())},
                                 {"variancePlus", plus.to_double()},
                                 {"varianceMinus", minus.to_double()},
                                 {"from", from},
                                 {"to", to},
                                 {"note", "postedStockTakesOnly"}};
  http::pageReportItems(c, out, summary, q);
}

}  // namespace qorvan::stock
