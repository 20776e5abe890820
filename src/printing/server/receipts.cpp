/*
 * Turns a sales invoice into the plain text of a receipt, and wraps an HTML document in a small
 * JSON job. The receipt grows in one string from top to bottom: header fields, items, totals,
 * payments and change, leaving out blank header fields and lines without amounts. Amounts are
 * formatted from whole micros, so no floating-point rounding enters. Nothing is kept between
 * calls.
 */
#include "printing/server/receipts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace qorvan::printing {
namespace {

namespace text = core::text;
using core::Decimal;

constexpr int64_t kHalfMicro = 1;  // 0.000001: the smallest amount that counts

using core::text::trimmed;

// Gives the first text that is not blank, trimmed: {" ", "A1", "item"} gives "A1". The fallback is
// returned as it stands.
std::string firstOf(std::initializer_list<std::string_view> texts, std::string_view fallback = {}) {
  for (std::string_view t : texts) {
    if (std::string v = trimmed(t); !v.empty()) return v;
  }
  return std::string(fallback);
}

std::string withCommas(uint64_t whole) {
  std::string digits = std::to_string(whole);
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three, except at the
    // very start: 1234567 has 6 left at i = 1 and 3 left at i = 4, giving 1,234,567.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The JSON text of a string with the characters HTML would read escaped.
std::string htmlSafeJSON(std::string_view s) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  const std::string raw = nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A JSON reader turns these escapes back into the same characters, so the value does not
    // change.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
             (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      // U+2028 and U+2029 take three bytes in UTF-8 and differ only in the last, so the other two
      // are skipped after writing the escape.
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '\xEF' && i + 2 < raw.size() && raw[i + 1] == '\xBF' && raw[i + 2] == '\xBD') {
      out += "\\ufffd";  // what stood for bytes that were not UTF-8
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string formatReceiptMoney(Decimal v) {
  const int64_t m = v.micros();
  // Adding 1 before negating avoids the overflow that the lowest int64 value would cause.
  const uint64_t abs = m < 0 ? static_cast<uint64_t>(-(m + 1)) + 1 : static_cast<uint64_t>(m);
  // One cent is 10000 micros, so adding 5000 rounds halves up on the unsigned amount: 2.345 is
  // 2345000, becomes 2350000 and gives 235 cents.
  const uint64_t cents = (abs + 5000) / 10000;
  return fmt::format("{}{}.{:02}", m < 0 ? "-" : "", withCommas(cents / 100), cents % 100);
}

std::string formatReceiptQty(Decimal v) {
  const int64_t m = v.micros();
  // Whole quantities get no commas but broken ones do: 1500 gives "1500" and 1500.5 gives
  // "1,500.50".
  if (m % Decimal::kScale == 0) return std::to_string(m / Decimal::kScale);
  return formatReceiptMoney(v);
}

std::vector<sales::SalesInvoicePayLineRow> receiptDisplayPayLines(const sales::SalesInvoiceRow& inv) {
  const bool reception = text::equal_fold(text::trim_space(inv.salesChannel), "Reception");
  const auto& from =
      reception && inv.collectPayLines && !inv.collectPayLines->empty() ? *inv.collectPayLines : inv.payLines;
  std::vector<sales::SalesInvoicePayLineRow> out;
  for (const auto& p : from) {
    // Either the flag or the exact type text is enough to mark a line as credit.
    if (p.isCredit || text::trim_space(p.paymentMethodType) == "آجل (Credit)") continue;
    if (p.amount.micros() <= 0) continue;
    out.push_back(p);
  }
  return out;
}

std::string buildReceiptPrintPayload(const sales::SalesInvoiceRow& inv) {
  std::string out = "=== RECEIPT ===\n";
  const auto line = [&](std::string s) { out += s + "\n"; };
  if (std::string doc = trimmed(inv.documentNo); !doc.empty()) line("Doc: " + doc);
  if (std::string date = trimmed(inv.docDate); !date.empty()) {
    // Keeps only the part before the time. A T in first place leaves the text whole, as cutting
    // there would leave nothing.
    const auto t = date.find('T');
    line("Date: " + (t == std::string::npos || t == 0 ? date : date.substr(0, t)));
  }
  if (std::string c = trimmed(inv.customerTxt); !c.empty()) line("Customer: " + c);
  if (std::string b = trimmed(inv.branchTxt); !b.empty()) line("Branch: " + b);
  line("--- Items ---");
  for (const auto& l : inv.lines) {
    // Both must be zero or below to drop a line, so a line with quantity 0 and total 5 is still
    // printed.
    if (l.qty.micros() <= 0 && l.lineTotal.micros() <= 0) continue;
    line(firstOf({l.txt, l.code, l.lineKind}));
    line(fmt::format("  Qty: {}  Price: {}  Total: {}", formatReceiptQty(l.qty), formatReceiptMoney(l.unitPrice),
                     formatReceiptMoney(l.lineTotal)));
  }
  line("---");
  line("Subtotal: " + formatReceiptMoney(inv.subtotal));
  if (inv.discountTotal.micros() > kHalfMicro) line("Discount: " + formatReceiptMoney(inv.discountTotal));
  line("Tax: " + formatReceiptMoney(inv.taxTotal));
  line("Net: " + formatReceiptMoney(inv.netTotal));
  const auto pays = receiptDisplayPayLines(inv);
  if (!pays.empty()) {
    line("--- Payments ---");
    for (const auto& p : pays) {
      line(fmt::format("{}: {}", firstOf({p.paymentMethodTxt, p.paymentMethodType}, "Payment"),
                       formatReceiptMoney(p.amount)));
    }
  }
  if (inv.changeTotal.micros() > kHalfMicro) line("Change: " + formatReceiptMoney(inv.changeTotal));
  // The paid total stands in only when no payment line was printed; otherwise the same money would
  // appear twice.
  if (inv.paidTotal.micros() > kHalfMicro && pays.empty()) line("Paid: " + formatReceiptMoney(inv.paidTotal));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

std::string buildDocumentPrintPayload(std::string_view html, std::string_view paperSize, std::string_view title) {
  // The doubled braces are literal ones for fmt. The values arrive with their own quotes from
  // htmlSafeJSON, so the pattern must not add any.
  return fmt::format("{{\"format\":\"html\",\"html\":{},\"paperSize\":{},\"title\":{}}}", htmlSafeJSON(html),
                     htmlSafeJSON(paperSize), htmlSafeJSON(title));
}

}  // namespace qorvan::printing
