/*
 * Sends one invoice document to the Egyptian tax authority and reports the outcome as a status, a
 * code and a detail. SubmitETA drives it: it checks the credentials, fetches a token, builds the
 * ordered document, signs its canonical text and posts the JSON. The canonical text and the body
 * come from the same ordered object, so what is signed matches what is sent. Certificates load
 * from PKCS#12 or PEM into shared pointers that own the OpenSSL objects. Failures of token,
 * certificate, signing and posting are caught and returned as results, not thrown.
 */
#include "einvoice/eta_client.hpp"

#include <nlohmann/json.hpp>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "einvoice/einvoice_settings.hpp"
#include "einvoice/http_exchange.hpp"
#include "security/crypto.hpp"
#include "einvoice/codes.hpp"

namespace qorvan::einvoice {
namespace {

using namespace std::chrono_literals;
using Kind = OrderedValue::Kind;

constexpr size_t kTokenReplyLimit = 4000;
constexpr size_t kSubmitReplyLimit = 8000;

// The text of the newest OpenSSL error, and the queue cleared.
std::string sslError(std::string_view fallback) {
  unsigned long e = ERR_peek_last_error();
  // Entries left in the queue would be reported as the cause of a later, unrelated failure on this
  // thread.
  ERR_clear_error();
  if (!e) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Old-cipher PKCS#12 files (RC2, 3DES) need OpenSSL 3's legacy provider;
// loading one provider by name turns off the implicit default, so both. They
// stay for the process and are unloaded at its end, before OpenSSL's own
// clean-up (registered while the first load ran), which frees only what
// nobody holds.
struct Pkcs12Providers {
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Both loads have run by now, as member initialisers. A legacy provider that is not installed
  // leaves a null pointer and a queued error, which is dropped here; files with modern ciphers
  // still open.
  Pkcs12Providers() { ERR_clear_error(); }
  ~Pkcs12Providers() {
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (standard) OSSL_PROVIDER_unload(standard);
  }
};

// A function-local static is built once, on the first call, even when several threads arrive
// together.
void loadPkcs12Providers() { static const Pkcs12Providers providers; }

std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* k) { return {k, EVP_PKEY_free}; }
std::shared_ptr<X509> ownCert(X509* c) { return {c, X509_free}; }

bool isRSA(EVP_PKEY* k) { return k && EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA; }

ETACertMaterial loadPkcs12(const std::string& data, const std::string& password) {
  loadPkcs12Providers();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(data.size()));
  if (!p12) throw core::Error("etaCertDecodeFailed: " + sslError("not a PKCS#12 file"));
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  int ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca);
  // The parsed key and certificates are objects of their own, so the container can go at once. The
  // extra certificates in ca are not used and are freed too.
  PKCS12_free(p12);
  if (ca) sk_X509_pop_free(ca, X509_free);
  // Ownership is taken before the checks, so each throw below frees whatever was parsed; both free
  // functions accept null.
  ETACertMaterial m{ownKey(key), ownCert(cert)};
  if (!ok || !key || !cert) throw core::Error("etaCertDecodeFailed: " + sslError("key or certificate missing"));
  if (!isRSA(key)) throw core::Error::coded(codes::kEtaCertNotRSA);
  return m;
}

// Collects the first certificate and the last usable RSA key, in whichever order the blocks stand.
// Blocks of other types and keys that are not RSA are passed over, so a file holding only an EC
// key ends as etaCertPemIncomplete.
ETACertMaterial loadPem(const std::string& data) {
  ETACertMaterial m;
  std::shared_ptr<BIO> bio(BIO_new_mem_buf(data.data(), int(data.size())), BIO_free);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long len = 0;
    if (!PEM_read_bio(bio.get(), &name, &header, &der, &len)) break;
    std::string type = name;
    // The d2i functions advance the pointer they are given, so they get a copy; der must keep its
    // start for OPENSSL_free.
    const unsigned char* p = der;
    if (type == "CERTIFICATE" && !m.Certificate) {
      if (X509* c = d2i_X509(nullptr, &p, len)) m.Certificate = ownCert(c);
    } else if (type == "PRIVATE KEY") {
      if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len)) {
        EVP_PKEY* k = EVP_PKCS82PKEY(info);
        PKCS8_PRIV_KEY_INFO_free(info);
        if (isRSA(k)) m.PrivateKey = ownKey(k);
        else EVP_PKEY_free(k);
      }
    } else if (type == "RSA PRIVATE KEY") {
      if (EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len)) m.PrivateKey = ownKey(k);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
  }
  // The loop ends through a failed read, and reaching the end of the input queues an error as
  // well.
  ERR_clear_error();
  if (!m.Certificate || !m.PrivateKey) throw core::Error::coded(codes::kEtaCertPemIncomplete);
  return m;
}

// A bare PKCS#1 v1.5 signature over the SHA-256 of the text.
std::string bareSignature(EVP_PKEY* key, std::string_view text) {
  std::shared_ptr<EVP_MD_CTX> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // The call with a null buffer only asks for the largest signature size; the second call signs
  // and sets the real length. An empty return means failure, which SignETADocument tests for.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return "";
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return "";
  }
  sig.resize(len);
  return base64Text(sig);
}

// JSON as the authority's reader takes it: compact, "<", ">" and "&"
// escaped, numbers in their shortest form.
void jsonText(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto r = core::text::decode_utf8(s, i);
    char c = s[i];
    // Bytes that are not valid UTF-8 become the replacement character, so the output stays valid
    // JSON.
    if (!r.valid) out += "\\ufffd";
    else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&') {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else if (r.cp == 0x2028 || r.cp == 0x2029) out += fmt::format("\\u{:04x}", uint32_t(r.cp));
    else out.append(s.substr(i, r.len));
    i += r.len;
  }
  out.push_back('"');
}

void jsonNumber(std::string& out, double x) {
  // JSON has no form for NaN or infinity. Thrown while the body is built, this makes SubmitETA
  // answer etaPayloadBuildFailed.
  if (!std::isfinite(x)) throw core::Error("json: unsupported value: " + std::to_string(x));
  char buf[64];
  double a = std::fabs(x);
  // 0.000001 is still written in fixed form, 0.0000001 as 1e-7; zero is excluded, or it would
  // count as tiny.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    // e-07 as e-7, like the authority's reference client.
    auto e = s.find('e');
    // to_chars writes at least two exponent digits. In 1e-07 the "e" is at 1 and the zero at 3 is
    // erased; 1e+21 has a 2 there and stays.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  // The range test above keeps this within buf: at most 21 digits before the point. Without a
  // precision, to_chars gives the shortest text that reads back as the same double, so 5.0 becomes
  // 5.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

// Declared ahead because jsonObject and jsonValue call each other for nested values.
void jsonValue(std::string& out, const OrderedValue& v);

void jsonObject(std::string& out, const OrderedObject& o, std::string_view signature) {
  out.push_back('{');
  bool first = true;
  for (const auto& f : o) {
    if (!first) out.push_back(',');
    first = false;
    jsonText(out, f.Name);
    out.push_back(':');
    jsonValue(out, f.Value);
  }
  // The signature goes in as the last member of the outermost object only, since nested objects
  // are written with an empty one. An unsigned document gets no "signatures" member at all.
  if (!signature.empty()) {
    if (!first) out.push_back(',');
    out += "\"signatures\":[{\"type\":\"I\",\"value\":";
    jsonText(out, signature);
    out += "}]";
  }
  out.push_back('}');
}

void jsonValue(std::string& out, const OrderedValue& v) {
  switch (v.kind) {
    case Kind::None:
      out += "null";
      break;
    case Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Kind::Integer:
      out += std::to_string(v.integer);
      break;
    case Kind::Number:
      jsonNumber(out, v.number);
      break;
    case Kind::Text:
      jsonText(out, v.text);
      break;
    case Kind::Object:
      jsonObject(out, v.object, "");
      break;
    case Kind::List: {
      out.push_back('[');
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i) out.push_back(',');
        jsonValue(out, v.list[i]);
      }
      out.push_back(']');
      break;
    }
  }
}

// Succeeded and SubmissionID keep their defaults here; the paths that succeed set them afterwards.
ETASubmitResult outcome(std::string status, std::string code, std::string detail = "", std::string hash = "") {
  ETASubmitResult r;
  r.Status = std::move(status);
  r.Code = std::move(code);
  r.Detail = std::move(detail);
  r.DocHash = std::move(hash);
  return r;
}

// Documents the authority refused inside an accepted submission.
bool hasRejectedDocuments(std::string_view body) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object, so the
  // answer is false.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return false;
  auto it = j.find("rejectedDocuments");
  return it != j.end() && it->is_array() && !it->empty();
}

}  // namespace

std::string extractJSONString(std::string_view body, std::string_view name) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return "";
  // A missing name and a value that is not a string both give "", which lets a caller try another
  // name.
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string etaFetchToken(const core::Context& ctx, const std::string& tokenURL, std::string_view clientID,
                          std::string_view clientSecret) {
  std::string basic = base64Text(std::string(clientID) + ":" + std::string(clientSecret));
  auto reply = httpPost(ctx, tokenURL,
                        {"Authorization: Basic " + basic, "Content-Type: application/x-www-form-urlencoded",
                         "Accept: application/json"},
                        "grant_type=client_credentials&scope=InvoicingAPI", 30s, kTokenReplyLimit);
  if (reply.Status >= 200 && reply.Status <= 299) {
    std::string token = extractJSONString(reply.Body, "access_token");
    // A success status without a token counts as a failure, or the submission would go out with an
    // empty bearer.
    if (token.empty()) throw core::Error("token missing in response");
    return token;
  }
  throw core::Error(fmt::format("token HTTP {}: {}", reply.Status, cutTrimmed(reply.Body, 300)));
}

// The environment variable wins and is returned unchecked, so a wrong path there fails later, on
// loading. A candidate must be an existing regular file; one that is missing is skipped, and with
// no other left the result is "", which SubmitETA treats as having no certificate.
std::string ResolveETACertPath(const std::vector<std::string>& candidates) {
  std::string set = core::env::trimmed("QORVAN_ETA_PFX_PATH");
  if (!set.empty()) return set;
  for (const auto& c : candidates) {
    std::string p(core::text::trim_space(c));
    std::error_code ec;
    if (!p.empty() && std::filesystem::is_regular_file(p, ec)) return p;
  }
  return "";
}

ETACertMaterial LoadETACertMaterial(std::string_view pathIn, std::string_view passwordIn) {
  std::string path(core::text::trim_space(pathIn));
  if (path.empty()) path = core::env::trimmed("QORVAN_ETA_PFX_PATH");
  std::string password(passwordIn);
  // Read without trimming, unlike the path, because spaces may belong to a password.
  if (password.empty()) password = core::env::get("QORVAN_ETA_PFX_PASSWORD");
  if (path.empty()) throw core::Error::coded(codes::kEtaCertMissing);
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  if (f) ss << f.rdbuf();
  std::error_code ec;
  if (!f || std::filesystem::is_directory(path, ec)) {
    throw core::Error("etaCertReadFailed: open " + path + ": " + (ec ? ec.message() : std::strerror(errno)));
  }
  std::string data = std::move(ss).str();
  std::string lower = core::ascii_lower(path);
  auto endsWith = [&](std::string_view s) { return lower.size() >= s.size() && lower.ends_with(s); };
  // The extension alone decides the format, in any case: .PFX and .p12 are read as PKCS#12, every
  // other name as PEM.
  if (endsWith(".pfx") || endsWith(".p12")) return loadPkcs12(data, password);
  return loadPem(data);
}

std::string SignETADocument(const ETACertMaterial& m, std::string_view canonical) {
  if (!m.PrivateKey || !m.Certificate) throw core::Error::coded(codes::kEtaCertMissing);
  // CMS_PARTIAL holds back the signing until CMS_final, leaving time to add the signer and change
  // its algorithm. CMS_BINARY stops line ending conversion, which would change the digest, and
  // CMS_DETACHED leaves the text out of the result.
  constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  std::shared_ptr<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags), CMS_ContentInfo_free);
  if (!cms) throw core::Error("etaSignFailed: " + sslError("cms"));
  // The "add1" call takes its own references to certificate and key, so m still owns its own. si
  // belongs to cms and must not be freed.
  CMS_SignerInfo* si = CMS_add1_signer(cms.get(), m.Certificate.get(), m.PrivateKey.get(), EVP_sha256(), kFlags);
  if (!si) {
    // The reason is taken first, since the fallback can queue OpenSSL errors of its own. If the
    // bare signature works, it is returned and the reason is dropped.
    std::string why = sslError("signer not added");
    std::string bare = bareSignature(m.PrivateKey.get(), canonical);
    if (!bare.empty()) return bare;
    throw core::Error(why);
  }
  // OpenSSL names the algorithm rsaEncryption; the authority checks for
  // sha256WithRSAEncryption.
  X509_ALGOR* sigAlg = nullptr;
  // The "get0" call hands out a pointer into the signer itself, so the change below is made in
  // place and shows in the encoding.
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sigAlg);
  if (sigAlg) X509_ALGOR_set0(sigAlg, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr);
  std::shared_ptr<BIO> content(BIO_new_mem_buf(canonical.data(), int(canonical.size())), BIO_free);
  if (CMS_final(cms.get(), content.get(), nullptr, kFlags) != 1) throw core::Error(sslError("cms final failed"));
  unsigned char* der = nullptr;
  int len = i2d_CMS_ContentInfo(cms.get(), &der);
  if (len <= 0) throw core::Error(sslError("cms encode failed"));
  // i2d allocated der because it was passed in as null; it is copied out as base64 and then freed.
  std::string out = security::base64_encode(std::span<const uint8_t>(der, size_t(len)));
  OPENSSL_free(der);
  return out;
}

// Wraps a single document in the list the service expects; an empty signature sends it unsigned.
std::string buildETASubmissionBody(const OrderedObject& doc, std::string_view signature) {
  std::string out = "{\"documents\":[";
  jsonObject(out, doc, signature);
  out += "]}";
  return out;
}

ETASubmitResult SubmitETA(const core::Context& ctx, const ETACredentials& creds, const ETADocumentInput& doc) {
  std::string clientID(core::text::trim_space(creds.ClientID));
  std::string clientSecret(core::text::trim_space(creds.ClientSecret));
  // Checked before the dry run, so a dry run needs credentials as well.
  if (clientID.empty() || clientSecret.empty()) return outcome("Pending", "etaCredentialsMissing");
  if (dryRunEnabled()) {
    auto r = outcome("Valid", "etaDryRun");
    r.Succeeded = true;
    // No reply exists to take an identifier from, so the document's own UUID fills the field.
    r.SubmissionID = doc.UUID;
    return r;
  }
  auto urls = etaURLs(creds.Environment);
  std::string token;
  try {
    token = etaFetchToken(ctx, urls.TokenURL, clientID, clientSecret);
  } catch (const std::exception& e) {
    return outcome("Pending", "etaAuthFailed", cutTrimmed(e.what(), 500));
  }
  // The token has really been fetched by now, so this mode proves the credentials and the identity
  // service without building or sending a document.
  if (authOnlyEnabled()) {
    auto r = outcome("Submitted", "etaAuthOnly");
    r.Succeeded = true;
    r.SubmissionID = doc.UUID;
    return r;
  }
  // These steps run outside the try blocks, so an exception from building or serialising reaches
  // the caller.
  OrderedObject built = BuildETADocumentOrdered(doc, creds);
  std::string canonical = SerializeETA(built);
  std::string hash = hashETAText(canonical);
  std::string signature;
  std::string path = ResolveETACertPath({creds.CertPath});
  if (path.empty()) {
    // Without a certificate the run goes on only if unsigned documents are allowed; signature then
    // stays empty, and an accepted submission carries the code etaUnsignedSubmitted.
    if (!etaAllowUnsigned()) return outcome("Submitted", "etaCertMissing", "docHash=" + hash, hash);
  } else {
    ETACertMaterial material;
    try {
      material = LoadETACertMaterial(path, creds.CertPassword);
    } catch (const std::exception& e) {
      return outcome("Submitted", "etaCertLoadFailed", cutTrimmed(e.what(), 400), hash);
    }
    try {
      signature = SignETADocument(material, canonical);
    } catch (const std::exception& e) {
      return outcome("Submitted", "etaSignFailed", cutTrimmed(e.what(), 400), hash);
    }
  }
  std::string body;
  try {
    body = buildETASubmissionBody(built, signature);
  } catch (const std::exception&) {
    return outcome("Rejected", "etaPayloadBuildFailed");
  }
  HttpReply reply;
  try {
    reply = httpPost(ctx, withoutTrailingSlash(urls.APIBase) + "/api/v1.0/documentsubmissions",
                     {"Authorization: Bearer " + token, "Content-Type: application/json", "Accept: application/json"},
                     body, 45s, kSubmitReplyLimit);
  } catch (const std::exception& e) {
    return outcome("Submitted", "etaSubmitNetworkError", cutTrimmed(e.what(), 500), hash);
  }
  if (reply.Status >= 200 && reply.Status <= 299) {
    // A success status covers the submission, not each document in it, so the list of refused ones
    // is checked before the result may be Valid.
    if (hasRejectedDocuments(reply.Body)) {
      return outcome("Rejected", "etaSubmitRejected", cutTrimmed(reply.Body, 800), hash);
    }
    auto r = outcome("Valid", signature.empty() ? "etaUnsignedSubmitted" : "",
                     cutTrimmed("docHash=" + hash + " | " + reply.Body, 800), hash);
    r.Succeeded = true;
    // The identifier is taken from submissionId, then uuid, then the document's own UUID.
    r.SubmissionID = extractJSONString(reply.Body, "submissionId");
    if (r.SubmissionID.empty()) r.SubmissionID = extractJSONString(reply.Body, "uuid");
    if (r.SubmissionID.empty()) r.SubmissionID = doc.UUID;
    return r;
  }
  std::string code = "etaSubmitRejected";
  // 401 is tested first, so it stays etaAuthFailed even if the body mentions signing. Otherwise
  // "sign" anywhere in the body, in any case, means etaSignatureRequired.
  if (reply.Status == 401) code = "etaAuthFailed";
  else if (core::ascii_lower(reply.Body).find("sign") != std::string::npos) code = "etaSignatureRequired";
  // A 400 about a signature and any 503 give Submitted; a 401 or a 400 for another reason gives
  // Rejected.
  bool submitted = code == "etaSignatureRequired" || reply.Status >= 500;
  return outcome(submitted ? "Submitted" : "Rejected", code, cutTrimmed(reply.Body, 800), hash);
}

}  // namespace qorvan::einvoice
