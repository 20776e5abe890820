/*
 * Gathers what is needed to send a branch's electronic invoices: its row is read in one query, the
 * texts are trimmed, the sealed secrets opened, and branchETACredentials turns the result into ETA
 * credentials, with environment variables filling in or taking over. A missing branch or a failed
 * read of it throws, while a secret that does not open, a refused certificate path or an
 * unreadable buyer number becomes an empty text. Callers therefore have to test for empty values.
 */
#include "einvoice/server/branch_context.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "einvoice/eta_client.hpp"
#include "handler/reference_checks.hpp"
#include "org/branches.hpp"
#include "security/field_secret.hpp"
#include "installation/eta_certificates.hpp"

namespace qorvan::einvoice {
namespace {

// The aliases are the names loadBranchEInvoiceCtx asks for, so both change together. The VAT
// number is the first of the two VAT columns that is not blank, else the tax number; IS DISTINCT
// FROM TRUE also keeps rows whose deleted flag is NULL.
constexpr std::string_view kBranchContextSQL =
    "SELECT COALESCE(\"branchEInvoiceProvider\", 'None') AS \"provider\", "
    "COALESCE(\"branchEInvoiceEnvironment\", 'sandbox') AS \"environment\", "
    "COALESCE(\"branchTxt\", '') AS \"sellerName\", "
    "CASE WHEN TRIM(COALESCE(\"branchVatNumber\", '')) <> '' THEN \"branchVatNumber\" "
    "WHEN TRIM(COALESCE(\"branchVatRegistrationNum\", '')) <> '' THEN \"branchVatRegistrationNum\" "
    "ELSE COALESCE(\"branchTaxNumber\", '') END AS \"vatNumber\", "
    "COALESCE(\"branchClientId\", '') AS \"clientID\", "
    "COALESCE(\"branchClientSecret\", '') AS \"clientSecret\", "
    "COALESCE(\"branchEtaPfxPassword\", '') AS \"etaPfxPassword\", "
    "COALESCE(\"branchDeviceId\", '') AS \"deviceID\", "
    "COALESCE(\"branchActivityCode\", '') AS \"activityCode\", "
    "COALESCE(\"branchEncryptionFile\", '') AS \"encryptionFile\", "
    "COALESCE(\"branchSecurityCertificate\", '') AS \"securityCertificate\" "
    "FROM \"branch\" WHERE \"branchId\" = ? AND \"branchIsDeleted\" IS DISTINCT FROM TRUE";

using core::text::trimmed;

// A sealed value that does not open (another key, no key, damage) reads as
// empty; the failure's text is not kept, it could quote nothing useful.
std::string opened(const std::string& stored) {
  try {
    return trimmed(security::OpenFromStorage(stored));
  } catch (const std::exception&) {
    return "";
  }
}

// The file a branch names, when the certificate-path rule allows it.
std::string confined(const std::string& value) {
  // A refused path becomes "", the same as no path, so the next candidate gets its chance.
  if (core::text::trim_space(value).empty()) return "";
  try {
    return setup::resolveEtaCertificatePath(core::text::trim_space(value));
  } catch (const std::exception&) {
    return "";
  }
}

std::string companyTaxNumber(const core::Context& ctx, db::Tx& tx, int64_t id) {
  auto row = tx.query_row(ctx,
                          "SELECT COALESCE(\"accountCompanyTaxNumber\", '') AS \"taxNumber\" FROM \"account\" "
                          "WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
  return row ? trimmed(row->get_string("taxNumber")) : "";
}

}  // namespace

branchEInvoiceCtx loadBranchEInvoiceCtx(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  auto row = tx.query_row(ctx, kBranchContextSQL, {branchID});
  // The row is required: unlike a buyer without a number, a branch that is missing stops the
  // caller.
  if (!row) throw core::Error(std::string(handler::ErrNoRows));
  branchEInvoiceCtx b;
  b.provider = org::normalizeBranchEInvoiceProvider(row->get_string("provider"));
  b.environment = org::normalizeBranchEInvoiceEnvironment(row->get_string("environment"));
  b.sellerName = trimmed(row->get_string("sellerName"));
  b.vatNumber = trimmed(row->get_string("vatNumber"));
  b.clientID = trimmed(row->get_string("clientID"));
  b.clientSecret = opened(row->get_string("clientSecret"));
  b.etaPfxPassword = opened(row->get_string("etaPfxPassword"));
  b.deviceID = trimmed(row->get_string("deviceID"));
  b.activityCode = trimmed(row->get_string("activityCode"));
  b.encryptionFile = trimmed(row->get_string("encryptionFile"));
  b.securityCertificate = trimmed(row->get_string("securityCertificate"));
  return b;
}

branchEInvoiceCtx loadBranchEInvoiceCtxDB(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          int64_t branchID) {
  try {
    org::ensureBranchSchema(ctx, db);
  } catch (const std::exception&) {
    // The read below reports what matters.
  }
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  return loadBranchEInvoiceCtx(ctx, tx, branchID);
}

std::string resolveETACertPassword(const branchEInvoiceCtx& b) {
  // A password that could not be opened arrives here as "" and so falls back to the environment.
  if (!core::text::trim_space(b.etaPfxPassword).empty()) return b.etaPfxPassword;
  return core::env::get("QORVAN_ETA_PFX_PASSWORD");
}

ETACredentials branchETACredentials(const branchEInvoiceCtx& b) {
  ETACredentials c;
  c.Environment = b.environment;
  c.ClientID = b.clientID;
  c.ClientSecret = b.clientSecret;
  c.DeviceID = b.deviceID;
  // The encryption file is tried before the security certificate, and both pass through confined
  // first, so a path stored in the row counts only when the rule accepts it.
  c.CertPath = ResolveETACertPath({confined(b.encryptionFile), confined(b.securityCertificate)});
  c.CertPassword = resolveETACertPassword(b);
  return c;
}

std::string loadAccountCompanyTaxNumber(const core::Context& ctx, db::Tx* tx, std::optional<int64_t> customerID) {
  // A null transaction and ids that are absent, zero or negative end here without a query.
  if (!tx || !customerID || *customerID <= 0) return "";
  try {
    return companyTaxNumber(ctx, *tx, *customerID);
  } catch (const std::exception&) {
    return "";
  }
}

std::string loadAccountCompanyTaxNumber(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        std::optional<int64_t> customerID) {
  if (!db || !customerID || *customerID <= 0) return "";
  // Opening the transaction is inside the try as well, so a database that cannot be reached gives
  // "" and not an exception.
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return companyTaxNumber(ctx, tx, *customerID);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace qorvan::einvoice
