#pragma once
// The installation's e-invoice settings: switches and addresses read from
// the environment at every use (nothing cached), and the readiness word of
// the ZATCA phase-2 engine.
#include <string>
#include <string_view>

namespace qorvan::einvoice {

// On when the trimmed, lower-cased value is "1", "true" or "yes".
bool settingFlag(std::string_view name);

bool dryRunEnabled();             // QORVAN_EINVOICE_DRY_RUN
bool authOnlyEnabled();           // QORVAN_EINVOICE_ETA_AUTH_ONLY
bool etaAllowUnsigned();          // QORVAN_ETA_ALLOW_UNSIGNED
bool ZatcaRequirePhase2();        // QORVAN_ZATCA_REQUIRE_PHASE2
bool zatcaPhase2DryRun();         // QORVAN_ZATCA_PHASE2_DRY_RUN
bool zatcaPhase2SubmitEnabled();  // QORVAN_ZATCA_PHASE2_SUBMIT
bool zatcaAllowUnsignedSubmit();  // QORVAN_ZATCA_ALLOW_UNSIGNED_SUBMIT

// "notConfigured", "certMissing", "credInvalid" or "ready".
std::string ZatcaPhase2Status();

// The value with every trailing "/" removed.
std::string withoutTrailingSlash(std::string_view s);

struct ETAEndpoints {
  std::string TokenURL;  // identity base + "/connect/token"
  std::string APIBase;   // trailing "/" removed
};
// "production" (trimmed, any case) selects the production services, anything
// else pre-production; QORVAN_ETA_IDENTITY_BASE and QORVAN_ETA_API_BASE,
// when set, replace the default of either.
ETAEndpoints etaURLs(std::string_view environment);

// ZATCA gateway addresses by the CSID file's environment.
std::string zatcaPhase2BaseURL(std::string_view environment);
std::string ResolveZatcaReportingURL(std::string_view environment);
std::string ResolveZatcaClearanceURL(std::string_view environment);
bool ZatcaUsesClearance(std::string_view subtype);
std::string ResolveZatcaSubmitURL(std::string_view environment, std::string_view subtype);

}  // namespace qorvan::einvoice
