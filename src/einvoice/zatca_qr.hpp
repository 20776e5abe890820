#pragma once
// The ZATCA QR codes: tag-length-value items in tag order, base64 encoded.
// Phase 1 carries seller, VAT number, time and totals; phase 2 adds the
// invoice hash, the signature, the public key and the certificate signature.
#include <string>
#include <string_view>

#include "core/dbtime.hpp"

namespace qorvan::einvoice {

struct ZatcaCertDetails;

// YYYY-MM-DDTHH:MM:SS of the instant in UTC, no fraction, no zone.
std::string zatcaTimeText(const core::Time& t);
// The trimmed timestamp text when there is one; else the issue time (now
// for the zero time) in the form above.
std::string zatcaQRTimestamp(std::string_view timestamp, const core::Time& issueTime);

// Throws core::Error "zatcaTlvTooLong:tag=<t> len=<n>" for a value of 256
// bytes or more.
std::string BuildZatcaPhase1QR(std::string_view sellerName, std::string_view vatNumber, std::string_view timestamp,
                               const core::Time& issueTime, double netTotal, double vatTotal);
// Also throws "zatcaCertMissing" without certificate details and
// "zatcaCertQrMaterialMissing" when their public key or signature is empty.
std::string BuildZatcaPhase2QR(std::string_view sellerName, std::string_view vatNumber, std::string_view timestamp,
                               const core::Time& issueTime, double netTotal, double vatTotal,
                               std::string_view invoiceHash, std::string_view signatureValue,
                               const ZatcaCertDetails* cert);

}  // namespace qorvan::einvoice
