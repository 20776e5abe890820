/*
 * Adapts the shared stock document code to adjustments, whose lines carry one signed quantity for
 * one warehouse. The handlers pass a fixed shape and, where lines are read, saved or posted, a set
 * of hooks; the shared code calls the hooks back. Reply and posting work out the base quantity
 * with the same function, so the two agree.
 */
#include "stock/stock_adjustments.hpp"

#include <cmath>

#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_ledger.hpp"
#include "handler/codes.hpp"

namespace qorvan::stock {
namespace {

// One quantity per line is used, slot 0; the second field name stays empty.
const StockDocShape kSpec{.header = "stockAdjustment",
                          .sourceType = "stockAdjustment",
                          .qtyFields = {"QtyDelta", ""},
                          .goOnWithoutSchema = false,
                          .ensure = ensureStockDocumentSchemas};

nlohmann::ordered_json detailOf(const StockDocDetail& d) {
  return stockDetailJSON(kSpec, d, [](const StockDocLine& l) {
    const core::Decimal base = stockLineDeltaBase(l.qty[0], l.rate, l.storedBase);
    return stockLineRowJSON(l, {{"qtyDelta", l.qty[0].to_double()}}, base.to_double());
  });
}

const StockDocHooks& hooks() {
  static const StockDocHooks h{
      .prefix = [](const StockSaveRequest&) { return std::string("SA"); },
      .line = [](const core::Context&, const std::shared_ptr<db::Database>&, const StockSaveRequest&,
                 const StockSaveLine& l, size_t position) -> std::optional<StockLineWrite> {
        // A line without an item or a typed quantity is left out of the save, not refused.
        if (l.itemId <= 0 || typedQtyIsNone(l.qtyDelta)) return std::nullopt;
        StockLineWrite w = stockLineWriteOf(l, position);
        w.qty[0] = l.qtyDelta.rounded();
        w.qtyBase = stockLineDeltaBase(w.qty[0], w.rate, l.qtyBase.rounded());
        return w;
      },
      .saveNeedsLines = false,
      .postCheck =
          [](const StockPostHead& h) {
            // The warehouse is demanded here, at posting, by its own error code.
            if (h.warehouseId < 1) throw core::Error::coded(codes::kWarehouseRequired);
            return 1;
          },
      .postDelta = [](const StockPostLine& l) -> std::optional<core::Decimal> {
        // A line whose base comes to zero, or that has no item, moves no stock.
        const core::Decimal base = stockLineDeltaBase(l.qty[0], l.rate, l.storedBase);
        if (l.itemId <= 0 || base.is_zero()) return std::nullopt;
        return base;
      },
      .detail = detailOf,
  };
  return h;
}

}  // namespace

nlohmann::ordered_json loadStockAdjustment(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return detailOf(loadStockDoc(ctx, tx, kSpec, id));
}

void SuggestStockAdjustmentCode(http::Ctx& c) { suggestStockDocCode(c, kSpec, "SA"); }
void ListStockAdjustments(http::Ctx& c) { listStockDocs(c, kSpec); }
void GetStockAdjustment(http::Ctx& c) { getStockDoc(c, kSpec, hooks()); }
// The last argument tells a create (false) from an update (true).
void CreateStockAdjustment(http::Ctx& c) { saveStockDoc(c, kSpec, hooks(), false); }
void UpdateStockAdjustment(http::Ctx& c) { saveStockDoc(c, kSpec, hooks(), true); }
void PostStockAdjustment(http::Ctx& c) { postStockDoc(c, kSpec, hooks()); }
void DeleteStockAdjustment(http::Ctx& c) { deleteStockDoc(c, kSpec); }

}  // namespace qorvan::stock
