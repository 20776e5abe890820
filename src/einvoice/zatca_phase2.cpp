/*
 * Takes one sales document from its input fields to a coded result, stopping at the first step
 * that cannot go on. AttemptZatcaPhase2 loads the credentials, builds the UBL text and signs it
 * when there is key material; the switches then choose a dry run, a submission or a local result.
 * SubmitZatcaBySubtype picks the service, and both services end in submitZatcaInvoice, which makes
 * the HTTP exchange and judges the reply. Status alone does not show success: "Valid" is also used
 * when nothing was sent, so callers must read Accepted.
 */
#include "einvoice/zatca_phase2.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dbtime.hpp"
#include "core/env.hpp"
#include "core/text.hpp"
#include "einvoice/eta_client.hpp"
#include "einvoice/einvoice_settings.hpp"
#include "einvoice/http_exchange.hpp"
#include "einvoice/zatca_constants.hpp"
#include "einvoice/zatca_qr.hpp"
#include "einvoice/zatca_xades.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice {
namespace {

using namespace std::chrono_literals;

// Leaves Accepted false, so success has to be set explicitly, as submitZatcaInvoice does for an
// accepted reply.
ZatcaSubmitResult result(std::string status, std::string code, std::string detail = "") {
  ZatcaSubmitResult r;
  r.Status = std::move(status);
  r.Code = std::move(code);
  r.Detail = std::move(detail);
  return r;
}

bool blank(std::string_view s) { return core::text::trim_space(s).empty(); }

}  // namespace

ZatcaSubmitResult submitZatcaInvoice(const core::Context& ctx, std::string_view urlIn, std::string_view uuidIn,
                                     std::string_view hashIn, const ZatcaCsidCredentials& creds, std::string_view doc) {
  // Trimming turns blank arguments into empty ones, so the check below stops them before a request
  // is made. doc is not trimmed and is sent byte for byte as given.
  std::string url(core::text::trim_space(urlIn)), uuid(core::text::trim_space(uuidIn)),
      hash(core::text::trim_space(hashIn));
  if (url.empty() || uuid.empty() || hash.empty() || doc.empty()) {
    return result("Valid", "zatcaPhase2SubmitInvalidPayload");
  }
  // Members in alphabetical order; base64 and our UUID and hash need no
  // escapes, the JSON writer still escapes for safety.
  std::string body = nlohmann::json{{"invoice", base64Text(doc)}, {"invoiceHash", hash}, {"uuid", uuid}}.dump();
  HttpReply reply;
  try {
    reply = httpPost(ctx, url,
                     {"Authorization: Basic " + base64Text(creds.BinarySecurityToken + ":" + creds.Secret),
                      "Content-Type: application/json", "Accept: application/json", "Accept-Version: V2",
                      "Accept-Language: en"},
                     body, 45s, 8000);
  } catch (const std::exception& e) {
    // An exception does not prove that the gateway got nothing, so the status is "Submitted" here,
    // unlike the "Valid" of a payload that never left.
    return result("Submitted", "zatcaPhase2SubmitNetworkError", cutTrimmed(e.what(), 300));
  }
  // The second name is looked up only when the first gives nothing. Both may be empty; then only
  // the body check below can turn a 2xx reply into a rejection.
  std::string replyStatus = extractJSONString(reply.Body, "clearanceStatus");
  if (replyStatus.empty()) replyStatus = extractJSONString(reply.Body, "reportingStatus");
  std::string lower = core::ascii_lower(reply.Body);
  if (reply.Status >= 200 && reply.Status <= 299) {
    // A 2xx reply can still be a refusal. Comparison is in lower case, so "NOT_ACCEPTED" matches;
    // failing that, the body must hold both a quoted "errors" and the text errorcode, so
    // {"errors":[]} alone does not reject.
    bool rejected = core::ascii_lower(replyStatus).find("not_accepted") != std::string::npos ||
                    (lower.find("\"errors\"") != std::string::npos && lower.find("errorcode") != std::string::npos);
    if (rejected) {
      return result("Submitted", "zatcaPhase2Rejected",
                    cutTrimmed(fmt::format("http={} status={} body={}", reply.Status, replyStatus, reply.Body), 500));
    }
    auto r =
        result("Valid", "", cutTrimmed(fmt::format("http={} status={} hash={}", reply.Status, replyStatus, hash), 400));
    r.Accepted = true;
    return r;
  }
  std::string code = "zatcaPhase2SubmitRejected";
  // 401 is tested first, so an authentication failure whose body also mentions a signature keeps
  // its own code.
  if (reply.Status == 401) code = "zatcaPhase2AuthFailed";
  else if (lower.find("sign") != std::string::npos) code = "zatcaPhase2XadesSigningRequired";
  return result("Submitted", code, cutTrimmed(fmt::format("http={} body={}", reply.Status, reply.Body), 500));
}

ZatcaSubmitResult SubmitZatcaReporting(const core::Context& ctx, std::string_view uuid, std::string_view hash,
                                       std::string_view doc, const ZatcaCsidCredentials& creds) {
  return submitZatcaInvoice(ctx, ResolveZatcaReportingURL(creds.Environment), uuid, hash, creds, doc);
}

ZatcaSubmitResult SubmitZatcaClearance(const core::Context& ctx, std::string_view uuid, std::string_view hash,
                                       std::string_view doc, const ZatcaCsidCredentials& creds) {
  return submitZatcaInvoice(ctx, ResolveZatcaClearanceURL(creds.Environment), uuid, hash, creds, doc);
}

// uuid and hash are both string views, so swapping them would compile silently. creds and doc
// change places between this signature and the two it calls.
ZatcaSubmitResult SubmitZatcaBySubtype(const core::Context& ctx, std::string_view subtype, std::string_view uuid,
                                       std::string_view hash, const ZatcaCsidCredentials& creds, std::string_view doc) {
  return ZatcaUsesClearance(subtype) ? SubmitZatcaClearance(ctx, uuid, hash, doc, creds)
                                     : SubmitZatcaReporting(ctx, uuid, hash, doc, creds);
}

ZatcaSubmitResult AttemptZatcaPhase2(const core::Context& ctx, ZatcaInvoiceInput in) {
  std::string path = core::env::trimmed("QORVAN_ZATCA_CSID_PATH");
  if (path.empty()) return result("Valid", "zatcaPhase2Pending:notConfigured");
  ZatcaCsidCredentials creds;
  try {
    creds = LoadZatcaCsid(path);
  } catch (const std::exception& e) {
    return result("Valid", "zatcaPhase2Pending:credInvalid", cutTrimmed(e.what(), 200));
  }
  if (blank(creds.BinarySecurityToken) || blank(creds.Secret)) return result("Valid", "zatcaPhase2Pending:credInvalid");

  // The resolved subtype is written back into in, so the builder, the summary and the choice of
  // service all work from the same value.
  in.Subtype = EffectiveZatcaInvoiceSubtype(in.Subtype, in.BuyerVAT);
  // Used in the summary only; the submission resolves its own address from the environment and
  // subtype.
  std::string url = ResolveZatcaSubmitURL(creds.Environment, in.Subtype);
  ZatcaUBLDocument doc;
  try {
    doc = BuildZatcaSimplifiedUBL(in);
  } catch (const std::exception& e) {
    return result("Valid", "zatcaPhase2UblBuildFailed", cutTrimmed(e.what(), 200));
  }
  // The builder fills its defaults into its own copy of the input, so the same two rules are
  // repeated here. Change both places together, or the result reports a counter or previous hash
  // that the XML does not hold. An ICV of 0 becomes 1 in both.
  int64_t icv = in.ICV < 1 ? 1 : in.ICV;
  std::string pih(core::text::trim_space(in.PIH));
  if (pih.empty()) pih = zatcaInitialPIH();

  ZatcaSubmitResult prepared;
  prepared.InvoiceHash = doc.InvoiceHash;
  prepared.XMLBytes = int64_t(doc.XML.size());
  prepared.ICV = icv;
  prepared.PIH = pih;
  std::string xml = doc.XML;
  std::string summary = fmt::format("hash={} xmlBytes={} icv={} subtype={} url={}", doc.InvoiceHash, doc.XML.size(),
                                    icv, in.Subtype, url);

  std::string key = creds.privateKeyMaterial();
  if (!key.empty()) {
    ZatcaSignOptions opts{.SigningTime = in.IssueTime,
                          .SellerName = in.SellerName,
                          .SellerVAT = in.SellerVAT,
                          .Timestamp = in.IssueTime.is_zero() ? "" : zatcaTimeText(in.IssueTime),
                          .IssueTime = in.IssueTime,
                          .NetTotal = in.NetTotal,
                          .VATTotal = in.VATTotal};
    try {
      // prepared and xml change only after the signer has returned, so if it throws, the handler
      // still reports the unsigned document's hash and size with Signed false. On success the hash
      // and the text must be replaced together, because the submission sends them as a pair.
      auto s = SignZatcaSimplifiedUBL(doc.XML, doc.InvoiceHash, creds.BinarySecurityToken, key, opts);
      xml = s.XML;
      prepared.InvoiceHash = s.InvoiceHash;
      prepared.XMLBytes = int64_t(s.XML.size());
      prepared.SignatureValue = s.SignatureValue;
      prepared.Phase2QR = s.Phase2QR;
      prepared.Signed = true;
      summary = fmt::format("hash={} xmlBytes={} signed=1 icv={} qr={} subtype={} url={}", s.InvoiceHash, s.XML.size(),
                            icv, s.Phase2QR.size(), in.Subtype, url);
    } catch (const std::exception& e) {
      ZatcaSubmitResult r = prepared;
      r.Status = "Valid";
      r.Code = "zatcaPhase2XadesSignFailed";
      r.Detail = cutTrimmed(e.what(), 240);
      return r;
    }
  }

  ZatcaSubmitResult r = prepared;
  r.Status = "Valid";
  // Tested before the submit switch, so with both on nothing is sent. A dry run counts as accepted
  // even without a signature; the code tells the two cases apart.
  if (zatcaPhase2DryRun()) {
    r.Accepted = true;
    r.Code = r.Signed ? "zatcaPhase2DryRunSigned" : "zatcaPhase2DryRun";
    r.Detail = summary + " at=" + core::formatDBTimeLayout(zatcaNowUTC(), "%Y-%m-%dT%H:%M:%SZ");
    return r;
  }
  if (zatcaPhase2SubmitEnabled()) {
    if (!r.Signed && !zatcaAllowUnsignedSubmit()) {
      r.Code = "zatcaPhase2PrivateKeyMissing";
      r.Detail = summary;
      return r;
    }
    auto sent = SubmitZatcaBySubtype(ctx, in.Subtype, in.UUID, r.InvoiceHash, creds, xml);
    // Only these four fields come from the exchange. submitZatcaInvoice leaves the hash, size,
    // signature and counter at their defaults, so assigning sent to r as a whole would erase them.
    r.Accepted = sent.Accepted;
    r.Status = sent.Status;
    r.Code = sent.Code;
    r.Detail = sent.Detail.empty() ? summary : summary + " | " + sent.Detail;
    return r;
  }
  r.Detail = summary;
  if (r.Signed) {
    r.Accepted = true;
    r.Code = "zatcaPhase2SignedLocal";
  } else {
    r.Code = "zatcaPhase2XadesSigningRequired";
  }
  return r;
}

}  // namespace qorvan::einvoice
