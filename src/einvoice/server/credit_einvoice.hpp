#pragma once
// The e-invoice of a sales return (credit note) and a sales debit note: the
// stage inside the post, the context it and the remote step read, the line
// allocation and the remote submission. The two kinds differ only by the
// values of their kind record.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "einvoice/eta_document.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "sales/credit_docs.hpp"

namespace qorvan::einvoice {

struct CreditEInvoiceKind {
  const sales::CreditDocKind& doc;
  std::string_view typeCode;     // "381" / "383"
  std::string_view etaType;      // "C" / "D"
  std::string_view label;        // "Sales return" / "Debit note"
  std::string_view billingNote;  // the stored note without billing reference
};
const CreditEInvoiceKind& salesReturnEInvoiceKind();
const CreditEInvoiceKind& salesDebitNoteEInvoiceKind();

struct CreditDocEInvoiceCtx {
  const sales::CreditDocRow* document = nullptr;
  std::string buyerName = "Cash Customer";
  std::string buyerVat;
  std::string billingReference;  // the original invoice's number
  core::Decimal taxExclusiveTotal;
};
using salesReturnEInvoiceCtx = CreditDocEInvoiceCtx;
using salesDebitNoteEInvoiceCtx = CreditDocEInvoiceCtx;

// Never fail: a failed read leaves its default. In the caller's
// transaction, or on the pool.
CreditDocEInvoiceCtx loadCreditDocEInvoiceCtx(const core::Context& ctx, db::Tx& tx, const sales::CreditDocRow& d);
salesReturnEInvoiceCtx loadSalesReturnEInvoiceCtx(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                  const sales::SalesReturnRow& d);
salesDebitNoteEInvoiceCtx loadSalesDebitNoteEInvoiceCtx(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db,
                                                        const sales::SalesDebitNoteRow& d);

// The stage inside the post. The post route ensures the columns before its
// transaction, so nothing here runs DDL; a stored Rejected does not fail.
void applyCreditDocEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const CreditEInvoiceKind& k,
                                  const sales::CreditDocRow& d);
void applySalesReturnEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const sales::SalesReturnRow& d);
void applySalesDebitNoteEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const sales::SalesDebitNoteRow& d);

std::vector<ETALineInput> buildSalesReturnETALines(core::Decimal taxExclusive, const sales::SalesReturnRow& d);
std::vector<ETALineInput> buildSalesDebitNoteETALines(core::Decimal taxExclusive, const sales::SalesDebitNoteRow& d);
std::vector<ZatcaLineInput> zatcaLinesFromSalesReturn(core::Decimal taxExclusive, const sales::SalesReturnRow& d);
std::vector<ZatcaLineInput> zatcaLinesFromSalesDebitNote(core::Decimal taxExclusive, const sales::SalesDebitNoteRow& d);

void patchSalesReturnEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                                     const nlohmann::json& keys);
void patchSalesDebitNoteEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                                        const nlohmann::json& keys);

// Claims the document, then submits it; the Claimed forms run under a
// claim the caller holds.
void remoteSubmitCreditDocClaimed(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const CreditEInvoiceKind& k, int64_t id);
void remoteSubmitSalesReturnEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
void remoteSubmitSalesDebitNoteEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);

}  // namespace qorvan::einvoice
