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
// The card of the first live, active tax (by id) that has one;
// "taxAccountRequired".
int64_t resolveDefaultTaxAccountCardID(const core::Context& ctx, db::Tx& tx);

// Writes "JE-SR-<id>" / "JE-SDN-<id>" once; a document with a live entry of
// its source gets nothing. A return is stamped in its invoice's currency
// and rate (its amounts converted to base), else in the branch's base
// currency; a debit note always in the branch's base currency.
void applySalesReturnAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesReturnRow& doc);
void applySalesDebitNoteAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                   const SalesDebitNoteRow& doc);

}  // namespace qorvan::sales
