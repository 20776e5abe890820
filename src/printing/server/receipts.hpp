#pragma once
// The plain-text cashier receipt of a sales invoice and the payload of an
// HTML document job, as print agents print them.
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::printing {

// Two decimals (half away from zero), thousands separated by commas, the
// sign of the given amount: 98765.432 "98,765.43", -0.001 "-0.00".
std::string formatReceiptMoney(core::Decimal v);
// A whole number in plain digits, else the money text: 2 "2", 2.5 "2.50".
std::string formatReceiptQty(core::Decimal v);
// The tenders a receipt shows: the collected lines of a reception invoice
// that has them, else its own; credit and empty ones left out.
std::vector<sales::SalesInvoicePayLineRow> receiptDisplayPayLines(const sales::SalesInvoiceRow& inv);
// The receipt, lines ending in a line feed, exactly one at the end.
std::string buildReceiptPrintPayload(const sales::SalesInvoiceRow& inv);

// {"format":"html","html":…,"paperSize":…,"title":…} compact, with <, >, &,
// U+2028 and U+2029 escaped and invalid UTF-8 replaced.
std::string buildDocumentPrintPayload(std::string_view html, std::string_view paperSize, std::string_view title);

}  // namespace qorvan::printing
