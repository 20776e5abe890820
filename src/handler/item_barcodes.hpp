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

// Whether the trimmed barcode equals, ignoring letter case and surrounding
// blanks, the main barcode of a live item other than excludeItemID, or the
// text of a barcode row of a live item (other than excludeBarcodeID, else
// other than the rows of excludeItemID). Exclusions of 0 leave nothing out.
// An empty barcode is never taken; without the item table nothing is; the
// barcode rows count once their table exists. Database errors are thrown.
bool itemBarcodeTxtExists(const core::Context& ctx, db::Tx& tx, std::string_view barcode, int64_t excludeItemID = 0,
                          int64_t excludeBarcodeID = 0);

// The EAN-13 check digit of twelve digits (weights 1 and 3 alternately from
// the left): one digit as text; "" when the text is not twelve digits.
std::string ean13CheckDigit(std::string_view twelveDigits);

}  // namespace qorvan::handler
