/*
 * Declares one constant per refusal, each pairing a wire name with HTTP status 500, so a missing
 * or unusable certificate, key or invoice part is answered as a server failure and not as a bad
 * request. The ETA client throws its codes through core::Error::coded.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kEtaCertMissing, "etaCertMissing", 500);
QORVAN_CODE(kEtaCertNotRSA, "etaCertNotRSA", 500);
QORVAN_CODE(kEtaCertPemIncomplete, "etaCertPemIncomplete", 500);
QORVAN_CODE(kZatcaCertMissing, "zatcaCertMissing", 500);
QORVAN_CODE(kZatcaCertPemInvalid, "zatcaCertPemInvalid", 500);
QORVAN_CODE(kZatcaCertQrMaterialMissing, "zatcaCertQrMaterialMissing", 500);
QORVAN_CODE(kZatcaCertUnrecognized, "zatcaCertUnrecognized", 500);
QORVAN_CODE(kZatcaInvoiceHashInvalid, "zatcaInvoiceHashInvalid", 500);
QORVAN_CODE(kZatcaPrivateKeyEmpty, "zatcaPrivateKeyEmpty", 500);
QORVAN_CODE(kZatcaPrivateKeyInvalid, "zatcaPrivateKeyInvalid", 500);
QORVAN_CODE(kZatcaPrivateKeyMissing, "zatcaPrivateKeyMissing", 500);
QORVAN_CODE(kZatcaSignMaterialMissing, "zatcaSignMaterialMissing", 500);
QORVAN_CODE(kZatcaUblRootMissing, "zatcaUblRootMissing", 500);

}  // namespace qorvan::codes
