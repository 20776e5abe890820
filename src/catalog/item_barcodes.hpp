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

namespace qorvan::catalog {

inline constexpr std::string_view ErrBarcodeRequired = "barcodeRequired";
inline constexpr std::string_view ErrBarcodeNotFound = "barcodeNotFound";
inline constexpr std::string_view ErrBarcodeAmbiguous = "barcodeAmbiguous";
inline constexpr std::string_view ErrBarcodeExists = "barcodeExists";

// The EAN-13 check digit of twelve decimal digits: weights 1 and 3 by byte
// offset from the left, (10 - sum mod 10) mod 10, as one character. Other
// texts give what the same walk gives.
std::string ean13CheckDigit(std::string_view digits);

// Whether the text (trimmed; empty is never taken) is taken. excludeItemID
// above 0 leaves that item's main barcode out, and its rows too unless
// excludeBarcodeID above 0 leaves out that one row alone.
bool itemBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludeItemID,
                          int64_t excludeBarcodeID);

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
