/*
 * Finds an unused EAN-13 number and turns a scanned text into the one live item it names. Both
 * paths run in the caller's transaction and change nothing there. The lookup first gathers ids
 * from main barcodes and barcode rows, refuses an empty or ambiguous match, and only then reads
 * the item and, if a barcode row led to one, its unit row. Failures leave as coded errors, so a
 * returned record is a full answer.
 */
#include "catalog/item_barcodes.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "masters/records.hpp"
#include "catalog/codes.hpp"

namespace qorvan::catalog {
namespace {

constexpr std::string_view kSameMain = handler::kSameItemMainBarcode;
constexpr std::string_view kSameRow = handler::kSameItemBarcodeRow;
constexpr std::string_view kRowOfLiveItem = handler::kBarcodeRowOfLiveItem;

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// A null column gives the caller's fallback: 1 for a conversion rate, 0 for a price or percent.
double number(const db::Row& r, size_t i, double fallback) {
  const auto v = r.opt_decimal(i);
  return v ? v->to_double() : fallback;
}

// Ids and day counts of 0 or below count as unset and go out as JSON null.
nlohmann::ordered_json positiveOrNull(const std::optional<int64_t>& v) {
  return v && *v > 0 ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

std::string generateUniqueItemBarcode(const core::Context& ctx, db::Tx& tx, const core::Clock& clock,
                                      int64_t excludeItemID, int64_t excludeBarcodeID) {
  const int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
  for (int64_t i = 0; i < 200; ++i) {
    // The absolute value keeps a clock set before 1970 from giving a minus sign. For t =
    // 1700000000123 the first number is 700000000123; a small one such as 123 is padded to
    // 000000000123, so the check digit is always the 13th character.
    const int64_t n = std::llabs(t + i) % 1'000'000'000'000LL;
    std::string candidate = fmt::format("{:012d}", n);
    candidate += ean13CheckDigit(candidate);
    if (!itemOrPartyBarcodeTxtExists(ctx, tx, candidate, excludeItemID, excludeBarcodeID)) return candidate;
  }
  throw core::Error::refusal(codes::kBarcodeExistsAt500);
}

nlohmann::ordered_json resolveItemByBarcode(const core::Context& ctx, db::Tx& tx, std::string_view txt) {
  const std::string text(core::text::trim_space(txt));
  if (text.empty()) failCode(codes::kBarcodeRequired);

  // Sets, so that an item found by its main barcode and again by a row of its own counts once.
  std::set<int64_t> items;
  std::set<int64_t> units;
  db::Rows main =
      tx.query(ctx,
               fmt::format("SELECT \"item\".\"itemId\" FROM \"item\" WHERE {} AND \"item\".\"itemIsDeleted\" "
                           "IS DISTINCT FROM TRUE",
                           kSameMain),
               {text});
  while (main.next()) items.insert(main.get_int64(0));
  try {
    db::Rows rows =
        tx.query(ctx,
                 fmt::format("SELECT \"itemBarcode\".\"itemBarcodeItemId\", \"itemBarcode\".\"itemBarcodeUnitId\" "
                             "FROM \"itemBarcode\" WHERE {} AND {}",
                             kSameRow, kRowOfLiveItem),
                 {text});
    while (rows.next()) {
      items.insert(rows.get_int64(0));
      if (const auto unit = rows.opt_int64(1); unit && *unit > 0) units.insert(*unit);
    }
  } catch (const std::exception& e) {
    // A database without the itemBarcode table answers from main barcodes alone; any other failure
    // goes on to the caller.
    if (!db::is_table_unknown(e)) throw;
  }
  if (items.empty()) failCode(codes::kBarcodeNotFound);
  // Item 5 found twice with unit row 7 is one answer; item 5 with unit rows 7 and 8 is ambiguous,
  // since the two may differ in rate and price.
  if (items.size() > 1 || units.size() > 1) failCode(codes::kBarcodeAmbiguous);
  const int64_t itemID = *items.begin();

  // The live tax row wins; when it is deleted or gone, the join yields nulls and the item's own
  // tax text and percent are used.
  auto item = tx.query_row(
      ctx,
      "SELECT i.\"itemId\", i.\"itemCode\", i.\"itemTxt\", i.\"itemTaxId\", "
      "COALESCE(t.\"taxTxt\", i.\"itemTaxTxt\"), COALESCE(t.\"taxPercent\", i.\"itemTaxPercent\"), "
      "i.\"itemDefaultWarehouseId\", i.\"itemCostCenterId\", i.\"itemHasExpireDate\", i.\"itemExpireAlertDays\", "
      "i.\"itemIsAcceptBuy\", i.\"itemIsBlockBuy\" FROM \"item\" i "
      "LEFT JOIN \"tax\" t ON t.\"taxId\" = i.\"itemTaxId\" AND t.\"taxIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE i.\"itemId\" = ? AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE",
      {itemID});
  if (!item) failCode(codes::kBarcodeNotFound);

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = item->get_int64(0);
  out["code"] = item->opt_string(1).value_or("");
  out["txt"] = item->opt_string(2).value_or("");
  out["taxId"] = positiveOrNull(item->opt_int64(3));
  out["taxTxt"] = item->opt_string(4).value_or("");
  out["taxPercent"] = number(*item, 5, 0);
  out["defaultWarehouseId"] = positiveOrNull(item->opt_int64(6));
  out["costCenterId"] = positiveOrNull(item->opt_int64(7));
  out["hasExpireDate"] = item->opt_bool(8).value_or(false);
  out["expireAlertDays"] = positiveOrNull(item->opt_int64(9));
  out["isAcceptBuy"] = item->opt_bool(10).value_or(false);
  out["isBlockBuy"] = item->opt_bool(11).value_or(false);
  // Set before the unit lookup so that both early returns carry the same keys; later assignments
  // keep each key's place in the ordered object.
  out["itemUnitId"] = nullptr;
  out["unitId"] = nullptr;
  out["unitTxt"] = "";
  out["conversionRate"] = 0.0;
  out["buyPrice"] = 0.0;
  if (units.empty()) return out;

  auto unit =
      tx.query_row(ctx,
                   "SELECT u.\"itemUnitId\", u.\"itemUnitUnitId\", m.\"iUnitTxt\", u.\"itemUnitConvertionRate\", "
                   "u.\"itemUnitBuyPrice\" FROM \"itemUnit\" u "
                   "LEFT JOIN \"iUnit\" m ON m.\"iUnitId\" = u.\"itemUnitUnitId\" "
                   "WHERE u.\"itemUnitId\" = ? AND u.\"itemUnitItemId\" = ?",
                   {*units.begin(), itemID});
  if (!unit) return out;  // the unit row was removed since
  out["itemUnitId"] = unit->get_int64(0);
  out["unitId"] = positiveOrNull(unit->opt_int64(1));
  out["unitTxt"] = unit->opt_string(2).value_or("");
  // A unit row with no rate reads as 1, while the 0.0 set above means that no unit row was named.
  out["conversionRate"] = number(*unit, 3, 1);
  out["buyPrice"] = number(*unit, 4, 0);
  return out;
}

}  // namespace qorvan::catalog
