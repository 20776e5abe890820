#pragma once
// The barcode namespace of items: the main barcodes of live items and the
// barcode rows of live items together. Two texts are the same when they are
// equal trimmed and upper-cased (compared in the database, never rewritten).
// Nothing enforces uniqueness but these tests.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/item_barcodes.hpp"

namespace qorvan::catalog {

inline constexpr std::string_view ErrBarcodeRequired = "barcodeRequired";
inline constexpr std::string_view ErrBarcodeNotFound = "barcodeNotFound";
inline constexpr std::string_view ErrBarcodeAmbiguous = "barcodeAmbiguous";
inline constexpr std::string_view ErrBarcodeExists = "barcodeExists";

// The barcode rules items share with parties.
using handler::ean13CheckDigit;
using handler::itemBarcodeTxtExists;
using handler::itemOrPartyBarcodeTxtExists;

// A free 13-digit barcode: the clock's Unix milliseconds mod 10^12 and the
// 199 numbers after it, each with its check digit; "barcodeExists" when all
// 200 are taken. Nothing is reserved.
std::string generateUniqueItemBarcode(const core::Context& ctx, db::Tx& tx, const core::Clock& clock,
                                      int64_t excludeItemID, int64_t excludeBarcodeID);

// The one live item a scanned text names, and the unit row it names when a
// barcode row on a unit row holds it (the reply record, keys in order).
// "barcodeRequired" for a blank text, "barcodeNotFound" (404),
// "barcodeAmbiguous" for two items or two unit rows of one item.
nlohmann::ordered_json resolveItemByBarcode(const core::Context& ctx, db::Tx& tx, std::string_view txt);

}  // namespace qorvan::catalog
