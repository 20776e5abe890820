/*
 * Serves the stock take routes by handing the shared stock document functions a shape and a set of
 * hooks that hold what is special to a count. A save fixes a system and a counted quantity in each
 * item line, and the post turns counted minus system into a movement in base units. The detail
 * reply works out that difference with the same helper as the post, so both follow one rule. The
 * warehouse preview stands apart: it reads the warehouse's stored quantities directly and writes
 * no document.
 */
#include "stock/stock_takes.hpp"

#include <cmath>
#include <cstdint>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_ledger.hpp"
#include "handler/codes.hpp"

namespace qorvan::stock {
namespace {

// The order of qtyFields fixes the meaning of the index below: qty[0] is the system quantity and
// qty[1] the counted one. Swapping them would reverse the sign of each difference.
const StockDocShape kSpec{.header = "stockTake",
                          .sourceType = "stockTake",
                          .qtyFields = {"SystemQty", "CountedQty"},
                          .isCount = true,
                          .ensure = ensureStockTakeSchema};

// The variance is in the line's own unit while the base comes from the caller: system 10 and
// counted 7.5 give a variance of -2.5.
nlohmann::ordered_json takeLineJSON(const StockDocLine& l, double base) {
  const double system = l.qty[0].to_double(), counted = l.qty[1].to_double();
  return stockLineRowJSON(l, {{"systemQty", system}, {"countedQty", counted}, {"variance", roundQty(counted - system)}},
                          base);
}

nlohmann::ordered_json detailOf(const StockDocDetail& d) {
  return stockDetailJSON(kSpec, d, [](const StockDocLine& l) {
    return takeLineJSON(l, stockLineDeltaBase(l.qty[1] - l.qty[0], l.rate, l.storedBase).to_double());
  });
}

// Built once, on the first call, and then shared by the requests; the lambdas capture nothing, so
// no request's state can stay in them.
const StockDocHooks& hooks() {
  static const StockDocHooks h{
      .prefix = [](const StockSaveRequest&) { return std::string("TK"); },
      .line = [](const core::Context& ctx, const std::shared_ptr<db::Database>& db, const StockSaveRequest& r,
                 const StockSaveLine& l, size_t position) -> std::optional<StockLineWrite> {
        if (l.itemId <= 0) return std::nullopt;
        StockLineWrite w = stockLineWriteOf(l, position);
        core::Decimal system = l.systemQty.rounded();
        // A quantity the client sent is kept, and only a zero is replaced by the quantity on hand.
        // With 12 on hand and 10 counted, a line sent with system 0 is stored as 12 and 10, a
        // difference of -2.
        if (system.is_zero()) {
          try {
            system = warehouseItemQty(ctx, db, l.itemId, r.warehouseId);
          } catch (const std::exception& e) {
            // A failed read does not refuse the save: the line goes on with system 0, so its whole
            // counted quantity becomes the variance.
            core::log_warn("stock take line of item {}: on hand not read, system quantity 0: {}", l.itemId, e.what());
            system = core::Decimal();
          }
        }
        w.qty = {system, l.countedQty.rounded()};
        w.qtyBase = stockLineDeltaBase(w.qty[1] - w.qty[0], w.rate, l.qtyBase.rounded());
        return w;
      },
      .postCheck =
          [](const StockPostHead& h) {
            if (h.warehouseId < 1) throw core::Error::coded(codes::kWarehouseRequired);
            return 1;
          },
      .postDelta = [](const StockPostLine& l) -> std::optional<core::Decimal> {
        if (l.itemId <= 0) return std::nullopt;
        // Equal quantities, such as 5 counted against 5, give no movement at all instead of a
        // movement of zero.
        const core::Decimal delta = stockLineDeltaBase(l.qty[1] - l.qty[0], l.rate, l.storedBase);
        if (delta.is_zero()) return std::nullopt;
        return delta;
      },
      .postCounts = [](const StockPostLine& l) { return l.itemId > 0; },
      .detail = detailOf,
  };
  return h;
}

}  // namespace

core::Decimal warehouseItemQty(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t itemID,
                               int64_t warehouseID) {
  auto row = db->query_row(ctx,
                           "SELECT FIRST 1 COALESCE(\"itemWarehouseQuantity\", 0) FROM \"itemWarehouse\" "
                           "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                           {itemID, warehouseID});
  return row ? row->get_decimal(0) : core::Decimal();
}

nlohmann::ordered_json loadStockTake(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return detailOf(loadStockDoc(ctx, tx, kSpec, id));
}

void ListStockTakes(http::Ctx& c) { listStockDocs(c, kSpec); }
void SuggestStockTakeCode(http::Ctx& c) { suggestStockDocCode(c, kSpec, "TK"); }
void GetStockTake(http::Ctx& c) { getStockDoc(c, kSpec, hooks()); }
// The last argument tells a new take (false) from a change to a stored one (true).
void CreateStockTake(http::Ctx& c) { saveStockDoc(c, kSpec, hooks(), false); }
void UpdateStockTake(http::Ctx& c) { saveStockDoc(c, kSpec, hooks(), true); }
void PostStockTake(http::Ctx& c) { postStockDoc(c, kSpec, hooks()); }
void DeleteStockTake(http::Ctx& c) { deleteStockDoc(c, kSpec); }

void PreviewStockTakeWarehouseLines(http::Ctx& c) {
  const std::string raw = c.param("warehouseId");
  auto id = core::text::parse_int64(raw);
  if (!id || *id < 1) throw core::Error::coded(codes::kWarehouseRequired);
  handler::Work w(c);
  w.ensure(ensureItemWarehouseQuantityDecimal);
  // Without the item table the query selects typed NULLs in place of code and name, so the
  // quantity stays at column 3 either way.
  const bool items = db::tableExists(w.ctx(), w.db(), "item");
  // A warehouse id no INTEGER column holds has no quantities.
  const int64_t bound = *id > INT32_MAX ? 0 : *id;
  auto rows = w.read([&](db::Tx& tx) {
    // The ABS test drops zero quantities but keeps negative ones, so -3 on hand is listed. The
    // deleted test sits in the join and not in WHERE: a deleted item keeps its line, with an empty
    // code and name.
    return tx.query(
        w.ctx(),
        std::string("SELECT iw.\"itemWarehouseItemId\", ") +
            (items ? "i.\"itemCode\", i.\"itemTxt\"" : "CAST(NULL AS VARCHAR(1)), CAST(NULL AS VARCHAR(1))") +
            ", COALESCE(iw.\"itemWarehouseQuantity\", 0) FROM \"itemWarehouse\" iw " +
            (items ? "LEFT JOIN \"item\" i ON i.\"itemId\" = iw.\"itemWarehouseItemId\" "
                     "AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
                   : "") +
            "WHERE iw.\"itemWarehouseWarehouseId\" = ? AND ABS(COALESCE(iw.\"itemWarehouseQuantity\", 0)) > 0.000000001 "
            "AND iw.\"itemWarehouseItemId\" > 0 ORDER BY " +
            (items ? "COALESCE(i.\"itemTxt\", ''), " : "") + "iw.\"itemWarehouseItemId\"",
        {bound});
  });
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  int64_t sort = 0;  // the preview's rate and base are 0
  while (rows.next()) {
    StockDocLine l;
    l.itemId = rows.get_int64(0);
    l.itemCode = rows.opt_string(1).value_or("");
    l.itemTxt = rows.opt_string(2).value_or("");
    // The count starts equal to the system quantity, so each previewed line shows a variance of 0
    // until someone enters a count.
    l.qty[0] = l.qty[1] = rows.get_decimal(3);
    l.sortOrder = ++sort;
    lines.push_back(takeLineJSON(l, 0));
  }
  nlohmann::ordered_json body{{"status", "ok"}, {"lines", std::move(lines)}, {"warehouseId", *id}};
  // The replace handler writes a substitute character for invalid UTF-8 in a stored name, where
  // the default handler would throw and lose the whole reply.
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qorvan::stock
