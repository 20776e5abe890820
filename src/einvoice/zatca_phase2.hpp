#pragma once
// ZATCA phase 2 for one posted sales document: the CSID credentials, the
// UBL document, its signature when a key is at hand, and then by the
// switches a dry run, the signed document kept locally, or the gateway's
// reporting (simplified) or clearance (standard) service. Every outcome is
// a result; nothing is thrown or logged.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "einvoice/zatca_csid.hpp"
#include "einvoice/zatca_ubl.hpp"

namespace qorvan::einvoice {

struct ZatcaSubmitResult {
  bool Accepted = false;
  std::string Status;  // "Valid" or "Submitted"
  std::string Code;
  std::string Detail;
  std::string InvoiceHash;
  int64_t XMLBytes = 0;
  std::string SignatureValue;
  std::string Phase2QR;
  int64_t ICV = 0;
  std::string PIH;
  bool Signed = false;
};

ZatcaSubmitResult AttemptZatcaPhase2(const core::Context& ctx, ZatcaInvoiceInput in);

ZatcaSubmitResult SubmitZatcaBySubtype(const core::Context& ctx, std::string_view subtype, std::string_view uuid,
                                       std::string_view invoiceHash, const ZatcaCsidCredentials& creds,
                                       std::string_view doc);
ZatcaSubmitResult SubmitZatcaReporting(const core::Context& ctx, std::string_view uuid, std::string_view invoiceHash,
                                       std::string_view doc, const ZatcaCsidCredentials& creds);
ZatcaSubmitResult SubmitZatcaClearance(const core::Context& ctx, std::string_view uuid, std::string_view invoiceHash,
                                       std::string_view doc, const ZatcaCsidCredentials& creds);
// One exchange with the gateway at url.
ZatcaSubmitResult submitZatcaInvoice(const core::Context& ctx, std::string_view url, std::string_view uuid,
                                     std::string_view invoiceHash, const ZatcaCsidCredentials& creds,
                                     std::string_view doc);

}  // namespace qorvan::einvoice
