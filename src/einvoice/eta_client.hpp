#pragma once
// The exchange with the Egyptian Tax Authority for one sales document: the
// identity token, the document and its canonical hash, the detached CMS
// signature with the seller's RSA certificate, the upload and the mapping
// of the reply. Every outcome is a result; nothing is thrown or logged.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "core/context.hpp"
#include "einvoice/eta_document.hpp"

namespace qorvan::einvoice {

struct ETASubmitResult {
  bool Succeeded = false;
  std::string Status;  // "Pending", "Submitted", "Valid" or "Rejected"
  std::string Code;
  std::string Detail;
  std::string SubmissionID;
  std::string DocHash;
};

struct ETACertMaterial {
  std::shared_ptr<EVP_PKEY> PrivateKey;
  std::shared_ptr<X509> Certificate;
};

ETASubmitResult SubmitETA(const core::Context& ctx, const ETACredentials& creds, const ETADocumentInput& doc);

// The access token; throws core::Error ("token HTTP 400: …", "token missing
// in response", or the transport's text).
std::string etaFetchToken(const core::Context& ctx, const std::string& tokenURL, std::string_view clientID,
                          std::string_view clientSecret);

// The member of the top-level JSON object when it is a text, else "".
std::string extractJSONString(std::string_view body, std::string_view name);

// The trimmed QORVAN_ETA_PFX_PATH when set; else the first candidate that
// names an existing file; else "".
std::string ResolveETACertPath(const std::vector<std::string>& candidates);

// PKCS#12 by the extension .pfx / .p12 (any case), PEM otherwise. Throws
// "etaCertMissing", "etaCertReadFailed: …", "etaCertDecodeFailed: …",
// "etaCertNotRSA" or "etaCertPemIncomplete".
ETACertMaterial LoadETACertMaterial(std::string_view path, std::string_view password);

// Base64 of the DER of the detached CMS SignedData over the text.
std::string SignETADocument(const ETACertMaterial& material, std::string_view canonical);

// The upload body: {"documents":[document]}, members in the tree's order,
// signatures (when given) last. Throws for a number that is not finite.
std::string buildETASubmissionBody(const OrderedObject& doc, std::string_view signature);

}  // namespace qorvan::einvoice
