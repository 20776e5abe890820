/*
 * Binds the shared document flows to a document whose kind decides which way its stock moves. The
 * handlers pass one shape and one set of hooks on to those flows, which call back for the number
 * prefix, the stored lines, the post checks and the reply. The kind goes through the same
 * normalizer on suggest, save and post, so all three accept the same spellings.
 */
#include "stock/stock_issue_receipts.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_ledger.hpp"
#include "handler/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::stock {
namespace {

// One quantity field, so qty[0] is the only one the hooks read. isCount stays false, which leaves
// the items' rule for taking stock out in force.
const StockDocShape kSpec{.header = "stockIssueReceipt",
                          .sourceType = "stockIssueReceipt",
                          .hasKind = true,
                          .qtyFields = {"Qty", ""},
                          .ensure = ensureStockIssueReceiptSchema};

nlohmann::ordered_json detailOf(const StockDocDetail& d) { return stockDetailJSON(kSpec, d, stockQtyLineJSON); }

// Built once, on the first call, and shared by all later requests, so the hooks must hold no state
// of a request.
const StockDocHooks& hooks() {
  static const StockDocHooks h{
      .prefix =
          [](const StockSaveRequest& r) {
            auto kind = normalizeStockIRKind(r.kind);
            if (!kind) throw core::Error::coded(codes::kKindRequired);
            return std::string(*kind == "Issue" ? "SI" : "SR");
          },
      .line = [](const core::Context&, const std::shared_ptr<db::Database>&, const StockSaveRequest&,
                 const StockSaveLine& l, size_t position) { return stockQtyLineWrite(l, position); },
      .postCheck =
          [](const StockPostHead& h) {
            auto kind = normalizeStockIRKind(h.kind);
            if (!kind || h.warehouseId < 1) throw core::Error::coded(codes::kWarehouseRequired);
            return *kind == "Issue" ? -1 : 1;
          },
      .postDelta = [](const StockPostLine& l) -> std::optional<core::Decimal> {
        // The base stays positive here; the direction is the sign from postCheck. With quantity 3,
        // rate 12 and no stored base it is 36, which an issue takes out.
        const core::Decimal base = stockLineQtyBase(l.qty[0], l.rate, l.storedBase);
        if (l.itemId <= 0 || base.micros() <= 0) return std::nullopt;
        return base;
      },
      .detail = detailOf,
  };
  return h;
}

}  // namespace

std::optional<std::string> normalizeStockIRKind(std::string_view text) {
  // Trimmed before the comparison, so " OUT " reads as "Issue".
  const std::string k = core::text::to_lower(core::trim_space(text));
  if (k == "issue" || k == "out" || k == "صرف") return "Issue";
  if (k == "receipt" || k == "in" || k == "توريد") return "Receipt";
  return std::nullopt;
}

nlohmann::ordered_json loadStockIssueReceipt(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return detailOf(loadStockDoc(ctx, tx, kSpec, id));
}

void ListStockIssueReceipts(http::Ctx& c) { listStockDocs(c, kSpec); }
void SuggestStockIssueReceiptCode(http::Ctx& c) {
  auto kind = normalizeStockIRKind(c.req().query_param("kind").value_or(""));
  // Unlike a save, a missing or unknown kind is no error here: it gets the receipt prefix.
  suggestStockDocCode(c, kSpec, kind && *kind == "Issue" ? "SI" : "SR");
}
void GetStockIssueReceipt(http::Ctx& c) { getStockDoc(c, kSpec, hooks()); }
void CreateStockIssueReceipt(http::Ctx& c) { saveStockDoc(c, kSpec, hooks(), false); }
void UpdateStockIssueReceipt(http::Ctx& c) { saveStockDoc(c, kSpec, hooks(), true); }
void PostStockIssueReceipt(http::Ctx& c) { postStockDoc(c, kSpec, hooks()); }
void DeleteStockIssueReceipt(http::Ctx& c) { deleteStockDoc(c, kSpec); }

}  // namespace qorvan::stock
