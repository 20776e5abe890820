#pragma once
// The e-invoice stage a sales document runs inside its posting transaction:
// by the provider of its branch it records status, UUID, QR, note and
// payload in the document's own row, without any network call. Also the
// payload builder, merge and patch later steps use on the same columns.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "einvoice/server/branch_context.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "sales/invoice_records.hpp"
#include "einvoice/server/codes.hpp"

namespace qorvan::einvoice {

inline constexpr std::string_view ErrEInvoiceStageRejected = "einvoiceStageRejected";
// The note of a document whose QR could not be built; it stays "Pending".
inline constexpr std::string_view ErrZatcaQrFailed = "zatcaQrFailed";

// Net total less tax total, or, when that is negative, subtotal less
// discount total.
core::Decimal taxExclusiveTotal(core::Decimal net, core::Decimal tax, core::Decimal subtotal, core::Decimal discount);
// A random version-4 UUID, 36 lower-case characters.
std::string newEInvoiceUUID();
// The trimmed date as RFC 3339, else now.
core::Time eInvoiceIssueTime(std::string_view docDate);

// The phase-1 QR; "" when it cannot be built (an entry too long).
std::string zatcaPhase1QRBase64(std::string_view sellerName, std::string_view vatNumber, const core::Time& at,
                                double totalBeforeTax, double vatTotal);

// What every ZATCA document of a sales document starts from: identity,
// parties, issue time, the tax-exclusive total and tax, the phase-1 QR and
// the subtype by the buyer's VAT number.
ZatcaInvoiceInput zatcaInputBase(const branchEInvoiceCtx& b, const std::string& uuid, std::string_view documentNo,
                                 const std::string& buyerName, const std::string& buyerVat, const core::Time& issued,
                                 core::Decimal taxExclusive, core::Decimal tax, const std::string& phase1QR);

// The ZATCA document of a sales invoice as both the stage and the remote
// attempt build it (the attempt adds counter, previous hash and lines): the
// tax-exclusive total, and the subtype by the buyer's VAT number.
ZatcaInvoiceInput zatcaInputOfSalesInvoice(const sales::SalesInvoiceRow& inv, const branchEInvoiceCtx& b,
                                           const std::string& uuid, const std::string& buyerVat,
                                           const core::Time& issued, const std::string& phase1QR);

// The sales invoice's payload object, keys in their designed order; "" when
// it cannot be encoded.
std::string buildSalesEInvoicePayload(const std::string& uuid, const branchEInvoiceCtx& b,
                                      const sales::SalesInvoiceRow& inv);
// The stored object (text that is no JSON object as {}) with the keys set,
// written with its keys in alphabetical order.
std::string enrichSalesEInvoicePayload(std::string_view payload, const nlohmann::json& keys);

// The four e-invoice columns besides the payload and the stage's write of
// all five, on a document table whose columns carry its name as prefix.
struct EInvoiceColumns {
  std::string status, uuid, qr, note;
};
// "Valid" only with a UUID and a QR: without either the columns say
// "Pending" with "zatcaQrFailed", so the document stays in the pending list
// and is retried. Both writers below apply it.
EInvoiceColumns validOnlyWithQr(EInvoiceColumns c);
// One UPDATE of the live row; a failure that names the payload column (or
// a column, or something unknown) is repeated without the payload.
void writeEInvoiceStageTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id,
                          const EInvoiceColumns& cols, const std::string& payload);
// The four columns of the live row, on the pool.
void writeEInvoiceColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          int64_t id, const EInvoiceColumns& cols);
// Reads the live row's payload, merges the keys in and writes it back; a
// missing row throws the no-rows error.
void patchEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          int64_t id, const nlohmann::json& keys);
void patchSalesInvoiceEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                                      const nlohmann::json& keys);

// The branch context a stage works with: nothing for no branch, a missing
// or deleted one, or a provider other than ETA and ZATCA.
std::optional<branchEInvoiceCtx> stageBranchContext(const core::Context& ctx, db::Tx& tx,
                                                    std::optional<int64_t> branchID);
// What the stage records for an ETA document: QR the UUID, and Submitted or
// Pending by whether the client credentials are complete.
EInvoiceColumns etaStageColumns(const branchEInvoiceCtx& b, const std::string& uuid);

// The stage of a sales invoice; throws "einvoiceStageRejected" for a ZATCA
// branch without seller name or VAT number, and database errors.
void applySalesInvoiceEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const sales::SalesInvoiceRow& inv);

}  // namespace qorvan::einvoice
