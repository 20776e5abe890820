#pragma once
// The one journal entry of a posted sales return or debit note. The plan
// turns the document's totals into ordered lines tagged with a role; the
// poster binds each role to its card and writes the entry through the
// journal writer in the posting transaction.
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "sales/credit_docs.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

// Role: "ar", "revenue", "tax", "inventory" or "cogs".
struct PlannedJELine {
  std::string Role;
  core::Decimal Debit;
  core::Decimal Credit;
  bool operator==(const PlannedJELine&) const = default;
};
using PlannedJE = std::vector<PlannedJELine>;

// subtotal − discount, 0 when negative.
core::Decimal salesDocGoodsAmount(core::Decimal subtotal, core::Decimal discountTotal);
// Cr ar / Dr revenue, Dr tax, Dr inventory, Cr cogs.
PlannedJE planSalesReturnJournal(core::Decimal netTotal, core::Decimal subtotal, core::Decimal discountTotal,
                                 core::Decimal taxTotal, core::Decimal costTotal);
// Dr ar / Cr revenue, Cr tax.
PlannedJE planSalesDebitNoteJournal(core::Decimal netTotal, core::Decimal subtotal, core::Decimal discountTotal,
                                    core::Decimal taxTotal);
// A difference up to 0.01 lands on one line (credits heavier: the first
// debit, revenue or tax line; debits heavier: the first credit, revenue or
// cogs line); above it "journalUnbalanced"; an empty plan or a side of 0
// "journalAmountRequired". The entry must then balance as the writer asks.
PlannedJE balancePlannedJE(PlannedJE plan);

// The party's card: "invalidCustomer" without a live party,
// "customerAccountRequired" without a card.
int64_t resolvePartyAccountCardID(const core::Context& ctx, db::Tx& tx, int64_t partyID);
// An output-tax card and the weight of its share of a document's tax.
struct TaxCardShare {
  int64_t card = 0;
  core::Decimal weight;
  bool operator==(const TaxCardShare&) const = default;
};
// Where a document's tax goes, never on an input-tax card: a return or
// debit note of an invoice to the cards the invoice's taxed lines credited,
// weighted by their tax; else to the cards of its lines' items' taxes,
// weighted by the line totals; else to the first live, active tax with a
// card not typed "withholding" (typed "sales" before any other, then by
// id). "taxAccountRequired" when there is none.
std::vector<TaxCardShare> resolveCreditDocTaxCards(const core::Context& ctx, db::Tx& tx, const CreditDocRow& doc);
// amount split by the weights, each share rounded and the last taking what
// is left, so that the parts add up to amount.
std::vector<core::Decimal> splitByWeights(core::Decimal amount, const std::vector<TaxCardShare>& shares);

// Writes "JE-SR-<id>" / "JE-SDN-<id>" once; a document with a live entry of
// its source gets nothing. A return is stamped in its invoice's currency
// and rate (its amounts converted to base), else in the branch's base
// currency; a debit note always in the branch's base currency.
void applySalesReturnAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesReturnRow& doc);
void applySalesDebitNoteAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesDebitNoteRow& doc);

}  // namespace qorvan::sales
