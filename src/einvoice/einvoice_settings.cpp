/*
 * Turns environment variables and an environment name into the switches and service addresses the
 * e-invoice clients use. A variable that is set wins over the built-in default, and trailing
 * slashes are removed before a path is appended. ZATCA submissions pick clearance or reporting by
 * invoice subtype, and both build on the same base address unless clearance has its own.
 */
#include "einvoice/einvoice_settings.hpp"

#include <filesystem>

#include "core/env.hpp"
#include "core/text.hpp"
#include "einvoice/zatca_csid.hpp"

namespace qorvan::einvoice {
namespace {

// The authorities' published addresses.
constexpr std::string_view kEtaIdentityProduction = "https://id.eta.gov.eg";
constexpr std::string_view kEtaIdentityPreProduction = "https://id.preprod.eta.gov.eg";
constexpr std::string_view kEtaAPIProduction = "https://api.invoicing.eta.gov.eg";
constexpr std::string_view kEtaAPIPreProduction = "https://api.preprod.invoicing.eta.gov.eg";
constexpr std::string_view kZatcaGateway = "https://gw-fatoora.zatca.gov.sa";

std::string lowerTrimmed(std::string_view s) { return core::ascii_lower(core::text::trim_ascii(s)); }

// setting is the variable's name, not its value. A value made only of slashes is empty after
// trimming and falls back too.
std::string baseOr(std::string_view setting, std::string_view fallback) {
  std::string v = withoutTrailingSlash(core::env::trimmed(setting));
  return v.empty() ? withoutTrailingSlash(fallback) : v;
}

}  // namespace

bool settingFlag(std::string_view name) {
  std::string v = lowerTrimmed(core::env::get(name));
  return v == "1" || v == "true" || v == "yes";
}

bool dryRunEnabled() { return settingFlag("QORVAN_EINVOICE_DRY_RUN"); }
bool authOnlyEnabled() { return settingFlag("QORVAN_EINVOICE_ETA_AUTH_ONLY"); }
bool etaAllowUnsigned() { return settingFlag("QORVAN_ETA_ALLOW_UNSIGNED"); }
bool ZatcaRequirePhase2() { return settingFlag("QORVAN_ZATCA_REQUIRE_PHASE2"); }
bool zatcaPhase2DryRun() { return settingFlag("QORVAN_ZATCA_PHASE2_DRY_RUN"); }
bool zatcaPhase2SubmitEnabled() { return settingFlag("QORVAN_ZATCA_PHASE2_SUBMIT"); }
bool zatcaAllowUnsignedSubmit() { return settingFlag("QORVAN_ZATCA_ALLOW_UNSIGNED_SUBMIT"); }

std::string ZatcaPhase2Status() {
  std::string path = core::env::trimmed("QORVAN_ZATCA_CSID_PATH");
  if (path.empty()) return "notConfigured";
  std::error_code ec;
  // The error_code overload does not throw on a file system error; it returns false, which reads
  // as certMissing.
  if (!std::filesystem::exists(path, ec)) return "certMissing";
  try {
    auto c = LoadZatcaCsid(path);
    // Both token and secret must hold more than white space. A file that fails to load ends at the
    // same credInvalid.
    if (!core::text::trim_space(c.BinarySecurityToken).empty() && !core::text::trim_space(c.Secret).empty()) {
      return "ready";
    }
  } catch (const std::exception&) {
  }
  return "credInvalid";
}

std::string withoutTrailingSlash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The two bases are overridden independently: setting only the API base still takes tokens from
// the default identity service of the chosen environment.
ETAEndpoints etaURLs(std::string_view environment) {
  bool production = lowerTrimmed(environment) == "production";
  std::string identity =
      baseOr("QORVAN_ETA_IDENTITY_BASE", production ? kEtaIdentityProduction : kEtaIdentityPreProduction);
  return {identity + "/connect/token",
          baseOr("QORVAN_ETA_API_BASE", production ? kEtaAPIProduction : kEtaAPIPreProduction)};
}

// An override replaces gateway and path together, for every environment, so it must already
// include the part before "/invoices". Without one, an empty or unknown environment selects the
// developer portal.
std::string zatcaPhase2BaseURL(std::string_view environment) {
  std::string set = withoutTrailingSlash(core::env::trimmed("QORVAN_ZATCA_API_BASE"));
  if (!set.empty()) return set;
  std::string env = lowerTrimmed(environment);
  std::string_view path = "/e-invoicing/developer-portal";
  if (env == "core" || env == "production") path = "/e-invoicing/core";
  else if (env == "simulation") path = "/e-invoicing/simulation";
  return std::string(kZatcaGateway) + std::string(path);
}

std::string ResolveZatcaReportingURL(std::string_view environment) {
  return withoutTrailingSlash(zatcaPhase2BaseURL(environment)) + "/invoices/reporting/single";
}

// This override is the complete address; nothing is appended. An empty environment means
// simulation here, while the reporting address passes it on and gets the developer portal.
std::string ResolveZatcaClearanceURL(std::string_view environment) {
  std::string set = withoutTrailingSlash(core::env::trimmed("QORVAN_ZATCA_CLEARANCE_URL"));
  if (!set.empty()) return set;
  std::string_view env = core::text::trim_ascii(environment);
  return withoutTrailingSlash(zatcaPhase2BaseURL(env.empty() ? "simulation" : env)) + "/invoices/clearance/single";
}

// The first two characters decide: 0100000 and 0111010 go to clearance, 0200000 to reporting.
bool ZatcaUsesClearance(std::string_view subtype) {
  std::string_view s = core::text::trim_space(subtype);
  return s == "0100000" || (s.size() >= 2 && s.substr(0, 2) == "01");
}

std::string ResolveZatcaSubmitURL(std::string_view environment, std::string_view subtype) {
  return ZatcaUsesClearance(subtype) ? ResolveZatcaClearanceURL(environment) : ResolveZatcaReportingURL(environment);
}

}  // namespace qorvan::einvoice
