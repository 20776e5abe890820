/*
 * Answers whether a barcode text is already taken among live items, their extra barcode rows and
 * live parties, and computes EAN-13 check digits. The look-ups run in the caller's transaction and
 * compare trimmed text without regard to case. They only read, so they reserve nothing for the
 * caller.
 */
#include "handler/item_barcodes.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"

namespace qorvan::handler {
namespace {

// An id no INTEGER column holds matches nothing: 0 leaves nothing out.
int64_t keyOrZero(int64_t id) { return id > 0 && id <= std::numeric_limits<int32_t>::max() ? id : 0; }

}  // namespace

// For 400638133393 the weighted sum is 89, so the digit is 10 - 9 = 1. The last modulo turns 10
// into 0 when the sum is a multiple of ten.
std::string ean13CheckDigit(std::string_view digits) {
  int64_t sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const int64_t value = static_cast<int64_t>(static_cast<unsigned char>(digits[i])) - '0';
    sum += value * (i % 2 == 0 ? 1 : 3);
  }
  // C++'s % keeps the sign of a negative sum; the walk's result is a digit.
  int64_t mod = sum % 10;
  if (mod < 0) mod += 10;
  return std::to_string((10 - mod) % 10);
}

bool itemBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludeItemID,
                          int64_t excludeBarcodeID) {
  // Blank text returns before any query, so items without a barcode never clash with each other.
  const std::string text(core::text::trim_space(txt));
  if (text.empty()) return false;
  const int64_t item = keyOrZero(excludeItemID);
  const int64_t row = keyOrZero(excludeBarcodeID);
  try {
    auto main = tx.query_row(ctx,
                             fmt::format("SELECT COUNT(*) FROM \"item\" WHERE {} AND \"item\".\"itemIsDeleted\" IS "
                                         "DISTINCT FROM TRUE AND \"item\".\"itemId\" <> ?",
                                         kSameItemMainBarcode),
                             {text, item});
    if (main && main->get_int64(0) > 0) return true;
    // Leaving out one row still counts the item's other rows, so the same text twice on one item
    // is found. Without a row id, all rows of the excluded item are passed over.
    const std::string leaveOut = row > 0 ? " AND \"itemBarcode\".\"itemBarcodeId\" <> ?"
                                         : " AND \"itemBarcode\".\"itemBarcodeItemId\" IS DISTINCT FROM ?";
    // The last bound value must switch together with leaveOut, since its one placeholder stands
    // for a row id or an item id.
    auto rows = tx.query_row(ctx,
                             fmt::format("SELECT COUNT(*) FROM \"itemBarcode\" WHERE {} AND {}{}", kSameItemBarcodeRow,
                                         kBarcodeRowOfLiveItem, leaveOut),
                             {text, row > 0 ? row : item});
    return rows && rows->get_int64(0) > 0;
  } catch (const std::exception& e) {
    // Only a database whose item tables were never made lacks them.
    if (db::is_table_unknown(e)) return false;
    throw;
  }
}

bool partyBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludePartyID) {
  const std::string text(core::text::trim_space(txt));
  if (text.empty()) return false;
  try {
    auto row =
        tx.query_row(ctx,
                     "SELECT COUNT(*) FROM \"account\" WHERE \"accountIsDeleted\" IS DISTINCT FROM TRUE "
                     "AND UPPER(TRIM(\"accountBarcode\")) = UPPER(CAST(? AS VARCHAR(8191))) AND \"accountId\" <> ?",
                     {text, keyOrZero(excludePartyID)});
    return row && row->get_int64(0) > 0;
  } catch (const std::exception& e) {
    // A missing account table means no party can hold the text; any other failure goes up, so it
    // is not mistaken for a free barcode.
    if (db::is_table_unknown(e)) return false;
    throw;
  }
}

bool itemOrPartyBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludeItemID,
                                 int64_t excludeBarcodeID) {
  // The party look-up runs only when no item holds the text, and it excludes no party, since the
  // caller is checking an item.
  return itemBarcodeTxtExists(ctx, tx, txt, excludeItemID, excludeBarcodeID) || partyBarcodeTxtExists(ctx, tx, txt);
}

}  // namespace qorvan::handler
