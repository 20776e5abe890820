/*
 * Checks a sales return against the invoice it refers to, and works out the tax on return lines.
 * The check builds three maps of item to base quantity (sold, already returned, requested) and
 * compares them item by item. Tax takes a separate path: a map of item to percent is loaded from
 * the invoice and applied line by line. An item absent from a map counts as zero throughout, so an
 * empty map is valid input. The loaders read through the caller's transaction and write nothing.
 */
#include "sales/return_qty.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;

void add(QtyByItem& m, int64_t item, Decimal v) { m[item] += v; }
Decimal at(const QtyByItem& m, int64_t item) {
  auto it = m.find(item);
  return it == m.end() ? Decimal{} : it->second;
}

// The item of an invoice line of kind "Item" (or none), else 0.
int64_t itemOfLine(db::Rows& rows) {
  const int64_t item = rows.get_int64("item");
  const std::string kind(core::text::trim_space(rows.get_string("kind")));
  // A line of another kind gives 0, which both callers skip, so its source id is not mistaken for
  // an item id.
  return item > 0 && (kind.empty() || core::text::equal_fold(kind, "Item")) ? item : 0;
}

}  // namespace

Decimal salesReturnLineQtyBase(Decimal qty, Decimal rate) {
  // With qty 5, a rate of 12 gives 60 and a rate of 0 gives 5.
  if (rate.micros() <= 0) rate = Decimal::from_int(1);
  return qty * rate;
}

Decimal salesReturnLineTax(Decimal lineTotal, Decimal taxPercent) {
  if (taxPercent.micros() <= 0 || lineTotal.micros() <= 0) return {};
  // Multiplies in the wide type and rounds once, after the division: 250 at 15 percent is 3750 /
  // 100 = 37.5.
  return (core::WideDecimal(lineTotal) * core::WideDecimal(taxPercent) / core::WideDecimal(Decimal::from_int(100)))
      .rounded();
}

Decimal salesReturnLinesTax(const std::vector<CreditDocLineRow>& lines, const QtyByItem& taxPercentByItem) {
  Decimal sum;
  for (const auto& l : lines) {
    // Tax is rounded per line before summing, so the total equals the sum of the line taxes.
    if (l.itemId && *l.itemId > 0) sum += salesReturnLineTax(l.lineTotal, at(taxPercentByItem, *l.itemId));
  }
  return sum;
}

QtyByItem aggregateSalesReturnQtyBaseByItem(const std::vector<CreditDocLineRow>& lines) {
  QtyByItem out;
  for (const auto& l : lines) {
    // Two lines of one item add up, e.g. 2 at rate 12 and 3 at rate 1 make 27, so splitting a
    // quantity over lines does not get past the check.
    if (l.itemId && *l.itemId > 0) add(out, *l.itemId, salesReturnLineQtyBase(l.qty, l.conversionRate));
  }
  return out;
}

QtyByItem loadSalesInvoiceSoldQtyBaseByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  db::Rows rows = tx.query(ctx,
                           "SELECT \"salesInvoiceLineSourceId\" AS \"item\", "
                           "COALESCE(\"salesInvoiceLineQty\", 0) AS \"qty\", "
                           "COALESCE(\"salesInvoiceLineConversionRate\", 1) AS \"rate\", "
                           "COALESCE(\"salesInvoiceLineQtyBase\", 0) AS \"base\", "
                           "COALESCE(\"salesInvoiceLineKind\", '') AS \"kind\" FROM \"salesInvoiceLine\" "
                           "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceLineSourceId\" IS NOT NULL "
                           "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                           {invoiceID});
  QtyByItem out;
  while (rows.next()) {
    const int64_t item = itemOfLine(rows);
    if (item <= 0) continue;
    Decimal base = rows.get_decimal("base");
    // A NULL base arrives here as 0 through COALESCE, so it is recomputed like a stored 0.
    if (base.micros() <= 0) base = salesReturnLineQtyBase(rows.get_decimal("qty"), rows.get_decimal("rate"));
    add(out, item, base);
  }
  return out;
}

QtyByItem loadSalesInvoiceTaxPercentByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  // The join is there for the invoice's tax-inclusive flag: when it is set no row comes back, and
  // the empty map makes salesReturnLinesTax give zero.
  db::Rows rows = tx.query(ctx,
                           "SELECT l.\"salesInvoiceLineSourceId\" AS \"item\", "
                           "COALESCE(l.\"salesInvoiceLineTaxPercent\", 0) AS \"pct\", "
                           "COALESCE(l.\"salesInvoiceLineKind\", '') AS \"kind\" FROM \"salesInvoiceLine\" l "
                           "JOIN \"salesInvoice\" s ON s.\"salesInvoiceId\" = l.\"salesInvoiceId\" "
                           "WHERE l.\"salesInvoiceId\" = ? AND l.\"salesInvoiceLineSourceId\" IS NOT NULL "
                           "AND l.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND s.\"salesInvoiceTaxInclusive\" IS DISTINCT FROM TRUE "
                           "ORDER BY l.\"salesInvoiceLineSortOrder\", l.\"salesInvoiceLineId\"",
                           {invoiceID});
  QtyByItem out;
  while (rows.next()) {
    const int64_t item = itemOfLine(rows);
    if (item <= 0) continue;
    // try_emplace keeps the first percent, so the ORDER BY decides the result: lines at 15 then 5
    // give 15, and a first line at 0 stays 0.
    out.try_emplace(item, rows.get_decimal("pct"));
  }
  return out;
}

QtyByItem loadPostedSalesReturnQtyBaseByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t leftOut) {
  db::Rows rows = tx.query(ctx,
                           "SELECT l.\"salesReturnLineItemId\" AS \"item\", COALESCE(l.\"salesReturnLineQty\", 0) "
                           "AS \"qty\", COALESCE(l.\"salesReturnLineConversionRate\", 1) AS \"rate\" "
                           "FROM \"salesReturnLine\" l JOIN \"salesReturn\" r ON r.\"salesReturnId\" = "
                           "l.\"salesReturnId\" WHERE r.\"salesReturnOriginalSalesInvoiceId\" = ? "
                           "AND r.\"salesReturnStatus\" = 'Posted' AND r.\"salesReturnId\" <> ? "
                           "AND r.\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND l.\"salesReturnLineIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND l.\"salesReturnLineItemId\" >= 1",
                           {invoiceID, leftOut});
  QtyByItem out;
  while (rows.next()) {
    // Uses the same conversion as the requested lines, so both sides of the comparison are in the
    // same unit.
    add(out, rows.get_int64("item"), salesReturnLineQtyBase(rows.get_decimal("qty"), rows.get_decimal("rate")));
  }
  return out;
}

std::optional<std::string> validateSalesReturnQtyAgainstSold(const QtyByItem& sold, const QtyByItem& returned,
                                                             const QtyByItem& requested) {
  for (const auto& [item, want] : requested) {
    if (want.micros() <= 0) continue;
    // An item the invoice never sold has 0 remaining, so a positive request for it fails.
    Decimal remaining = at(sold, item) - at(returned, item);
    // Sold 10 and returned 4 leave 6: asking 6 passes, asking 7 fails. The first item over its
    // limit ends the check.
    if (want - remaining > Decimal{}) return std::string(ErrQtyExceedsRemaining);
  }
  return std::nullopt;
}

void validateSalesReturnAgainstOriginal(const core::Context& ctx, db::Tx& tx, const SalesReturnRow& doc) {
  const int64_t invoice = doc.originalSalesInvoiceId.value_or(0);
  if (invoice <= 0) return;
  const QtyByItem sold = loadSalesInvoiceSoldQtyBaseByItem(ctx, tx, invoice);
  // Passing the document's own id keeps a return that is already posted from being counted both as
  // returned and as requested.
  const QtyByItem returned = loadPostedSalesReturnQtyBaseByItem(ctx, tx, invoice, doc.id);
  if (auto err = validateSalesReturnQtyAgainstSold(sold, returned, aggregateSalesReturnQtyBaseByItem(doc.lines))) {
    throw core::Error::coded(*err);
  }
}

}  // namespace qorvan::sales
