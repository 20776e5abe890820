/*
 * Fills the e-invoice columns of a sales document while it is being posted, and offers the
 * builders and writers that later steps use on the same columns. For a sales invoice the branch
 * context is read first and its provider picks the path: ETA derives its columns from the
 * credentials, ZATCA builds a QR and a UBL document. Both paths end in one UPDATE inside the
 * caller's transaction. The UUID has to be settled before the payload, the QR column and the UBL
 * input, since they carry it or are stored beside it. The two column writers pass their values
 * through the same Valid check, so a status can change between the caller and the row.
 */
#include "einvoice/server/einvoice_stage.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "einvoice/einvoice_settings.hpp"
#include "einvoice/zatca_qr.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "handler/reference_checks.hpp"
#include "security/crypto.hpp"
#include "einvoice/server/codes.hpp"

namespace qorvan::einvoice {
namespace {

using core::Decimal;
using Ordered = nlohmann::ordered_json;

using core::text::trimmed;
// Column names repeat the table name: table "salesInvoice" with suffix "Id" gives the quoted
// identifier salesInvoiceId. Quoting the joined name keeps its mixed case.
std::string col(std::string_view table, std::string_view suffix) {
  return db::quote_ident(std::string(table) + std::string(suffix));
}

// Recognises a missing row by the exact error text, so an error that wraps or extends that text
// counts as an ordinary failure.
bool isNoRows(const std::exception& e) { return std::string_view(e.what()) == handler::ErrNoRows; }

// The strict handler throws on text that is not valid UTF-8; that becomes "" here, so a bad name
// in a document does not abort the posting.
std::string dumpOrdered(const Ordered& j) {
  try {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

Decimal taxExclusiveTotal(Decimal net, Decimal tax, Decimal subtotal, Decimal discount) {
  const Decimal v = net - tax;
  // Net 115 with tax 15 gives 100. Net 0 with tax 15 gives -15, so subtotal 100 less discount 0 is
  // used instead. A difference of exactly zero is kept.
  return v.micros() < 0 ? subtotal - discount : v;
}

std::string newEInvoiceUUID() {
  security::Bytes b = security::random_bytes(16);
  // The high four bits become 4, the version: 0xab turns into 0x4b.
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);
  // The top two bits become binary 10, the RFC variant: 0xff turns into 0xbf.
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);
  std::string hex;
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

core::Time eInvoiceIssueTime(std::string_view docDate) {
  const std::string d = trimmed(docDate);
  if (!d.empty()) {
    try {
      // An empty result and an exception both fall through to the current time, so a bad date does
      // not stop the caller.
      if (auto t = core::parseAccountDate(d)) return *t;
    } catch (const std::exception&) {
      // Not a date: the issue time is now.
    }
  }
  return zatcaNowUTC();
}

std::string zatcaPhase1QRBase64(std::string_view sellerName, std::string_view vatNumber, const core::Time& at,
                                double totalBeforeTax, double vatTotal) {
  try {
    return BuildZatcaPhase1QR(sellerName, vatNumber, "", at, totalBeforeTax, vatTotal);
  } catch (const std::exception&) {
    return "";
  }
}

ZatcaInvoiceInput zatcaInputBase(const branchEInvoiceCtx& b, const std::string& uuid, std::string_view documentNo,
                                 const std::string& buyerName, const std::string& buyerVat, const core::Time& issued,
                                 Decimal taxExclusive, Decimal tax, const std::string& phase1QR) {
  ZatcaInvoiceInput in;
  in.UUID = uuid;
  in.InvoiceNumber = trimmed(documentNo);
  in.SellerName = b.sellerName;
  in.SellerVAT = b.vatNumber;
  in.BuyerName = buyerName;
  in.BuyerVAT = buyerVat;
  in.IssueTime = issued;
  in.NetTotal = taxExclusive.to_double();
  in.VATTotal = tax.to_double();
  in.Phase1QR = phase1QR;
  // A VAT number of blanks only counts as none here, though BuyerVAT above keeps the text as it
  // was given.
  in.Subtype = trimmed(buyerVat).empty() ? "0200000" : "0100000";
  return in;
}

ZatcaInvoiceInput zatcaInputOfSalesInvoice(const sales::SalesInvoiceRow& inv, const branchEInvoiceCtx& b,
                                           const std::string& uuid, const std::string& buyerVat,
                                           const core::Time& issued, const std::string& phase1QR) {
  // The stage computes its QR from this same tax-exclusive total, so the QR and the document agree
  // on the amount.
  return zatcaInputBase(b, uuid, inv.documentNo, inv.customerTxt, buyerVat, issued,
                        taxExclusiveTotal(inv.netTotal, inv.taxTotal, inv.subtotal, inv.discountTotal), inv.taxTotal,
                        phase1QR);
}

std::string buildSalesEInvoicePayload(const std::string& uuid, const branchEInvoiceCtx& b,
                                      const sales::SalesInvoiceRow& inv) {
  Ordered j;
  j["provider"] = b.provider;
  j["environment"] = b.environment;
  j["uuid"] = uuid;
  j["documentNo"] = trimmed(inv.documentNo);
  j["docDate"] = trimmed(inv.docDate);
  j["sellerName"] = b.sellerName;
  j["vatNumber"] = b.vatNumber;
  // Only the client ID is recorded; the client secret stays out of the stored payload.
  if (!b.clientID.empty()) j["clientId"] = b.clientID;
  j["netTotal"] = inv.netTotal.to_double();
  j["taxTotal"] = inv.taxTotal.to_double();
  j["invoiceId"] = inv.id;
  j["builtAt"] = core::formatDBTimeRFC3339(zatcaNowUTC());
  if (b.provider == "ETA" || b.provider == "ZATCA") j["phase"] = 1;
  if (b.provider == "ZATCA") {
    const std::string word = ZatcaPhase2Status();
    if (!word.empty()) j["phase2Status"] = word;
  }
  return dumpOrdered(j);
}

std::string enrichSalesEInvoicePayload(std::string_view payload, const nlohmann::json& keys) {
  const std::string in = trimmed(payload);
  nlohmann::json obj = nlohmann::json::object();
  if (!in.empty()) {
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    // Parsing runs without exceptions, so broken text, an array or a plain value leaves the empty
    // object in place.
    if (parsed.is_object()) obj = std::move(parsed);
  }
  // The merge is shallow and the new value wins: {"phase":1,"uuid":"x"} with {"phase":2} becomes
  // {"phase":2,"uuid":"x"}. A nested object is replaced whole.
  for (const auto& [k, v] : keys.items()) obj[k] = v;
  try {
    return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    // If the merged object cannot be encoded, the earlier text survives and the new keys are
    // dropped.
    return in;
  }
}

EInvoiceColumns validOnlyWithQr(EInvoiceColumns c) {
  if (c.status == "Valid" && (trimmed(c.qr).empty() || trimmed(c.uuid).empty())) {
    c.status = "Pending";
    // Replaces whatever note the caller had set, including a phase-2 note. Statuses other than
    // "Valid" pass through untouched.
    c.note = std::string(ErrZatcaQrFailed);
  }
  return c;
}

void writeEInvoiceStageTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id,
                          const EInvoiceColumns& given, const std::string& payload) {
  const EInvoiceColumns c = validOnlyWithQr(given);
  const std::string head = "UPDATE " + db::quote_ident(table) + " SET " + col(table, "EInvoiceStatus") + " = ?, " +
                           col(table, "EInvoiceUuid") + " = ?, " + col(table, "EInvoiceQr") + " = ?, " +
                           col(table, "EInvoiceError") + " = ?";
  // IS DISTINCT FROM TRUE also matches a NULL deletion flag; a plain <> TRUE would skip such rows.
  const std::string where =
      " WHERE " + col(table, "Id") + " = ? AND " + col(table, "IsDeleted") + " IS DISTINCT FROM TRUE";
  try {
    // Values bind by position: the payload placeholder follows the four columns of head, and the
    // id comes last because the WHERE clause does.
    tx.exec(ctx, head + ", " + col(table, "EInvoicePayload") + " = ?" + where,
            {c.status, c.uuid, c.qr, c.note, payload, id});
  } catch (const std::exception& e) {
    const std::string msg = core::text::to_lower(e.what());
    if (msg.find("payload") == std::string::npos && msg.find("column") == std::string::npos &&
        msg.find("unknown") == std::string::npos) {
      throw;
    }
    tx.exec(ctx, head + where, {c.status, c.uuid, c.qr, c.note, id});
  }
}

void writeEInvoiceColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          int64_t id, const EInvoiceColumns& given) {
  const EInvoiceColumns c = validOnlyWithQr(given);
  db->exec(ctx,
           "UPDATE " + db::quote_ident(table) + " SET " + col(table, "EInvoiceStatus") + " = ?, " +
               col(table, "EInvoiceUuid") + " = ?, " + col(table, "EInvoiceQr") + " = ?, " +
               col(table, "EInvoiceError") + " = ? WHERE " + col(table, "Id") + " = ? AND " + col(table, "IsDeleted") +
               " IS DISTINCT FROM TRUE",
           {c.status, c.uuid, c.qr, c.note, id});
}

void patchEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          int64_t id, const nlohmann::json& keys) {
  const std::string where =
      " WHERE " + col(table, "Id") + " = ? AND " + col(table, "IsDeleted") + " IS DISTINCT FROM TRUE";
  auto row = db->query_row(
      ctx, "SELECT " + col(table, "EInvoicePayload") + " AS \"payload\" FROM " + db::quote_ident(table) + where, {id});
  // Without this check a missing or deleted row would pass unnoticed, as the UPDATE below would
  // simply match nothing.
  if (!row) throw core::Error(std::string(handler::ErrNoRows));
  const std::string merged = enrichSalesEInvoicePayload(row->opt_string("payload").value_or(""), keys);
  db->exec(ctx, "UPDATE " + db::quote_ident(table) + " SET " + col(table, "EInvoicePayload") + " = ?" + where,
           {merged, id});
}

void patchSalesInvoiceEInvoicePayload(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                                      const nlohmann::json& keys) {
  patchEInvoicePayload(ctx, db, "salesInvoice", id, keys);
}

std::optional<branchEInvoiceCtx> stageBranchContext(const core::Context& ctx, db::Tx& tx,
                                                    std::optional<int64_t> branchID) {
  // A null branch reads as 0 and is treated like any other non-positive id.
  if (branchID.value_or(0) <= 0) return std::nullopt;
  branchEInvoiceCtx b;
  try {
    b = loadBranchEInvoiceCtx(ctx, tx, *branchID);
  } catch (const std::exception& e) {
    // A branch that is not found means no e-invoice and the posting goes on; other database errors
    // reach the caller.
    if (isNoRows(e)) return std::nullopt;
    throw;
  }
  if (b.provider != "ETA" && b.provider != "ZATCA") return std::nullopt;
  return b;
}

EInvoiceColumns etaStageColumns(const branchEInvoiceCtx& b, const std::string& uuid) {
  // Either credential missing is enough for "Pending". "Submitted" is recorded before any remote
  // call, which the note etaRemotePending makes visible.
  const bool complete = !b.clientID.empty() && !b.clientSecret.empty();
  return {complete ? "Submitted" : "Pending", uuid, uuid, complete ? "etaRemotePending" : "etaCredentialsMissing"};
}

void applySalesInvoiceEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const sales::SalesInvoiceRow& inv) {
  const std::optional<branchEInvoiceCtx> found = stageBranchContext(ctx, tx, inv.branchId);
  if (!found) return;
  const branchEInvoiceCtx& b = *found;

  const core::Time issued = eInvoiceIssueTime(inv.docDate);
  std::string uuid = trimmed(inv.eInvoiceUuid);
  // A UUID already stored on the row is reused, so the document keeps its identity when the stage
  // meets it again.
  if (uuid.empty()) uuid = newEInvoiceUUID();
  std::string payload = buildSalesEInvoicePayload(uuid, b, inv);
  EInvoiceColumns c{.uuid = uuid};

  if (b.provider == "ETA") {
    c = etaStageColumns(b, uuid);
  } else {
    if (b.sellerName.empty() || b.vatNumber.empty()) {
      // Thrown before anything is written to the row, so the poster receives the error with the
      // e-invoice columns unchanged.
      throw core::Error::coded(codes::kEinvoiceStageRejected);
    }
    const Decimal net = taxExclusiveTotal(inv.netTotal, inv.taxTotal, inv.subtotal, inv.discountTotal);
    c.qr = zatcaPhase1QRBase64(b.sellerName, b.vatNumber, issued, net.to_double(), inv.taxTotal.to_double());
    const std::string buyerVat = loadAccountCompanyTaxNumber(ctx, &tx, inv.customerId);
    ZatcaInvoiceInput in = zatcaInputOfSalesInvoice(inv, b, uuid, buyerVat, issued, c.qr);
    // Copied now because the input is moved into the builder below, while the payload still needs
    // the subtype.
    const std::string subtype = in.Subtype;
    const std::string word = ZatcaPhase2Status();
    try {
      ZatcaUBLDocument doc = BuildZatcaSimplifiedUBL(std::move(in));
      payload = enrichSalesEInvoicePayload(payload, {{"invoiceHash", doc.InvoiceHash},
                                                     {"ublBytes", int64_t(doc.XML.size())},
                                                     {"phase", 1},
                                                     {"phase2Status", word},
                                                     {"invoiceSubtype", subtype},
                                                     {"buyerVat", buyerVat}});
    } catch (const std::exception&) {
      // A document that cannot be built leaves the payload without its keys.
    }
    // Provisional: an empty QR turns this into "Pending" when the columns are written.
    c.status = "Valid";
    if (word == "ready") {
      c.note = "zatcaPhase2RemotePending";
    } else if (ZatcaRequirePhase2()) {
      // The note carries the status word after a colon. When phase 2 is neither ready nor
      // required, the note stays empty.
      c.note = "zatcaPhase2Pending:" + word;
    }
  }
  writeEInvoiceStageTx(ctx, tx, "salesInvoice", inv.id, c, payload);
}

}  // namespace qorvan::einvoice
