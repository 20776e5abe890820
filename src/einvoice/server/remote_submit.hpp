#pragma once
// The remote half of a posted sales document's e-invoice, after its commit:
// the committed document is read again, sent to the ETA or through the
// ZATCA phase-2 attempt by its branch's provider, and the outcome stored in
// its e-invoice columns and payload. Nothing is reported to the caller.
//
// One claim per document (database, kind, id) covers the read through the
// stored outcome, so a post's task, a flush and a retry never send one
// document at once; one claim per branch orders its ZATCA attempts from the
// counter reservation to the chain advance.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "einvoice/eta_document.hpp"
#include "einvoice/server/claims.hpp"
#include "einvoice/server/zatca_chain.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::einvoice {

// The claim of one document of a kind ("salesInvoice", "salesReturn",
// "salesDebitNote"); nothing when the context ends first.
std::optional<Claim> claimEInvoiceDocument(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           std::string_view kind, int64_t id);

// A branch's turn at its ZATCA chain: the branch's claim, held until the
// attempt's hash has moved the chain (or not), and the counter and previous
// hash reserved or read for it (1 and the initial hash when neither works).
// Nothing when the claim cannot be had within the context.
struct ZatcaChainTurn {
  std::optional<Claim> claim;
  ZatcaChain chain;
};
std::optional<ZatcaChainTurn> takeZatcaChainTurn(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                 int64_t branchID);

// The stored error text of an outcome: the code, and with a detail a colon
// and the trimmed detail's first maxRunes code points.
std::string eInvoiceErrorText(std::string_view code, std::string_view detail, size_t maxRunes);

// Claims the document, then submits it.
void remoteSubmitSalesInvoiceEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t invoiceID);
// The same under a claim the caller holds.
void remoteSubmitSalesInvoiceClaimed(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t invoiceID);

// A line of a return or debit note as the allocation reads it.
struct AllocatedLineSource {
  core::Decimal lineTotal, qty, unitPrice;
  std::string itemText;
  int64_t itemID = 0;
};
// The ETA lines of a return or debit note: the tax-exclusive total N and the
// tax total T spread over the lines by their positive totals (evenly when
// none is positive), the last line taking what rounding left.
std::vector<ETALineInput> allocateETALines(core::Decimal N, core::Decimal T,
                                           const std::vector<AllocatedLineSource>& lines, std::string_view label);
std::vector<ZatcaLineInput> zatcaLinesFromETALines(const std::vector<ETALineInput>& lines);
std::vector<ZatcaLineInput> zatcaLinesFromSalesInvoice(const sales::SalesInvoiceRow& inv);

}  // namespace qorvan::einvoice
