#pragma once
// What a branch says about its electronic invoicing, read from its row, and
// the buyer's VAT number from the party master.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "einvoice/eta_document.hpp"

namespace qorvan::einvoice {

struct branchEInvoiceCtx {
  std::string provider;     // "None", "ETA" or "ZATCA"
  std::string environment;  // "production" or "sandbox"
  std::string sellerName;
  std::string vatNumber;
  std::string clientID;
  std::string clientSecret;    // opened; "" when it cannot be opened
  std::string etaPfxPassword;  // opened; "" when it cannot be opened
  std::string deviceID;
  std::string activityCode;
  std::string encryptionFile;
  std::string securityCertificate;
};

// Inside the caller's transaction, no lock, no schema ensure. A missing or
// deleted branch throws the no-rows error; other database errors pass.
branchEInvoiceCtx loadBranchEInvoiceCtx(const core::Context& ctx, db::Tx& tx, int64_t branchID);
// The same on the handle, after ensureBranchSchema (its failure ignored).
branchEInvoiceCtx loadBranchEInvoiceCtxDB(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          int64_t branchID);

// The branch's PFX password, else QORVAN_ETA_PFX_PASSWORD as set.
std::string resolveETACertPassword(const branchEInvoiceCtx& b);

// The credentials of the branch's ETA exchange. A branch's signing files
// count only where the certificate-path rule puts them inside
// QORVAN_ETA_CERT_DIR; QORVAN_ETA_PFX_PATH, when set, stands instead.
ETACredentials branchETACredentials(const branchEInvoiceCtx& b);

// The buyer's VAT number: the live party's accountCompanyTaxNumber,
// trimmed; "" for no id, no row, no table or column, or any error.
std::string loadAccountCompanyTaxNumber(const core::Context& ctx, db::Tx* tx, std::optional<int64_t> customerID);
std::string loadAccountCompanyTaxNumber(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        std::optional<int64_t> customerID);

}  // namespace qorvan::einvoice
