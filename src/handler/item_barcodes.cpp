#include "handler/item_barcodes.hpp"

#include <limits>

#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/reference_checks.hpp"

namespace qorvan::handler {
namespace {

// An id no INTEGER column holds leaves nothing out.
int64_t excluded(int64_t id) {
  return id > 0 && id <= std::numeric_limits<int32_t>::max() ? id : 0;
}

}  // namespace

bool itemBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view barcode, int64_t excludeItemID,
                          int64_t excludeBarcodeID) {
  const std::string code{core::text::trim_space(barcode)};
  if (code.empty() || !referenceTableExists(ctx, tx, "item")) return false;
  const int64_t item = excluded(excludeItemID);
  auto main = tx.query_row(ctx,
                           "SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND UPPER(TRIM(COALESCE(\"itemBarcodeTxt\", ''))) = UPPER(CAST(? AS VARCHAR(8191))) "
                           "AND \"itemId\" <> ?",
                           {code, item});
  if (main && main->get_int64(0) > 0) return true;
  if (!referenceTableExists(ctx, tx, "itemBarcode")) return false;
  const int64_t row = excluded(excludeBarcodeID);
  // One barcode row left out by its id, else the item's own rows.
  const bool byRow = row > 0;
  auto rows = tx.query_row(ctx,
                           std::string("SELECT COUNT(*) FROM \"itemBarcode\" b JOIN \"item\" i "
                                       "ON i.\"itemId\" = b.\"itemBarcodeItemId\" "
                                       "AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
                                       "WHERE UPPER(TRIM(COALESCE(b.\"itemBarcodeTxt\", ''))) = "
                                       "UPPER(CAST(? AS VARCHAR(8191))) AND ") +
                               (byRow ? "b.\"itemBarcodeId\" <> ?" : "b.\"itemBarcodeItemId\" <> ?"),
                           {code, byRow ? row : item});
  return rows && rows->get_int64(0) > 0;
}

std::string ean13CheckDigit(std::string_view twelveDigits) {
  if (twelveDigits.size() != 12) return "";
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) {
    const char c = twelveDigits[i];
    if (c < '0' || c > '9') return "";
    sum += (c - '0') * (i % 2 == 0 ? 1 : 3);
  }
  return std::string(1, static_cast<char>('0' + (10 - sum % 10) % 10));
}

}  // namespace qorvan::handler
