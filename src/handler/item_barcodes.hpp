#pragma once
// The one barcode namespace that items and parties share. Items own the
// tables (item, itemBarcode); parties sit below the item catalogue and test
// their barcodes against it here, in the caller's transaction.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::handler {

// The compared forms, written exactly as the expression indexes of the item
// schema so that the look-ups use them.
inline constexpr std::string_view kSameItemMainBarcode =
    "UPPER(TRIM(COALESCE(\"item\".\"itemBarcodeTxt\", ''))) = UPPER(TRIM(CAST(? AS VARCHAR(222))))";
inline constexpr std::string_view kSameItemBarcodeRow =
    "UPPER(TRIM(COALESCE(\"itemBarcode\".\"itemBarcodeTxt\", ''))) = UPPER(TRIM(CAST(? AS VARCHAR(222))))";
inline constexpr std::string_view kBarcodeRowOfLiveItem =
    "EXISTS (SELECT 1 FROM \"item\" li WHERE li.\"itemId\" = \"itemBarcode\".\"itemBarcodeItemId\" "
    "AND li.\"itemIsDeleted\" IS DISTINCT FROM TRUE)";

// Whether the text (trimmed; empty is never taken) is taken: the main barcode
// of a live item or a barcode row of a live item. excludeItemID above 0
// leaves that item's main barcode out, and its rows too unless
// excludeBarcodeID above 0 leaves out that one row alone. Without the item
// tables nothing is taken; other database errors are thrown.
bool itemBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludeItemID = 0,
                          int64_t excludeBarcodeID = 0);

// Whether a live party other than excludePartyID holds the text (trimmed,
// ignoring letter case; empty is never taken) as its barcode. Without the
// party table nothing is taken.
bool partyBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludePartyID = 0);

// An item's barcode against the whole namespace: the item tables as
// itemBarcodeTxtExists leaves them out, and every live party.
bool itemOrPartyBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view txt, int64_t excludeItemID = 0,
                                 int64_t excludeBarcodeID = 0);

// The EAN-13 check digit of twelve decimal digits: weights 1 and 3 by byte
// offset from the left, (10 - sum mod 10) mod 10, as one character. Other
// texts give what the same walk gives.
std::string ean13CheckDigit(std::string_view digits);

}  // namespace qorvan::handler
