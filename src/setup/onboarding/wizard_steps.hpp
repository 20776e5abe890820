#pragma once
// The steps onboarding and the first run share: the local-client rule, the
// manifest's token, the schemas of the administrator's role and profile,
// and the administrator's user name.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "setup/onboarding/operational_seed.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

inline constexpr const char* kErrCompanyRequired = "setup.companyRequired";
inline constexpr const char* kErrCurrencyRequired = "setup.currencyRequired";
inline constexpr const char* kErrActivityRequired = "setup.activityRequired";
inline constexpr const char* kErrOnboardingTokenInvalid = "setup.onboardingTokenInvalid";
inline constexpr const char* kErrFirstRunBootstrapIncomplete = "setup.firstRunBootstrapIncomplete";
inline constexpr const char* kErrOnboardingNotComplete = "setup.onboardingNotComplete";
inline constexpr const char* kBootstrapRoleTxt = "Administrator";
inline constexpr const char* kBootstrapPermissionTxt = "admin.full";

// The error of a single read that finds no row.
inline constexpr const char* kErrNoRows = "sql: no rows in result set";

// Bounds of the wizard's texts: a stored name, a password.
inline constexpr size_t kMaxWizardTextBytes = 888;
inline constexpr size_t kMaxWizardPasswordBytes = 256;
// An exchange rate a DECIMAL(18,6) column holds comfortably.
inline constexpr double kMaxRate = 1e12;

// The fields onboarding and the first run both take.
struct WizardForm {
  std::string companyName, companyNameEn, systemActivity, currencyTxt, currencySymbol;
  core::Decimal currencyValue;
  int64_t countryId = 0;
  std::string adminUsername, adminPassword, onboardingToken;
  bool seedSampleItems = false;
};
// Decodes them; false for a member of the wrong type or length.
bool decodeWizardForm(const nlohmann::json& j, WizardForm& f);

// The form checked in the wizard's order, its texts trimmed.
struct CheckedWizardForm {
  std::string company, companyEn;  // companyEn: the company when empty
  std::string username, password;
  std::string currencyTxt, currencySymbol;
  core::Decimal rate;  // 1 for a value of 0 or less
};
// Refusals: "setup.companyRequired", "setup.countryRequired",
// "usernameRequired", "passwordRequired" (an empty password, or the
// template's when refuseTemplatePassword and it is set), "passwordTooLong"
// (over 72 bytes), "setup.currencyRequired".
CheckedWizardForm checkWizardForm(const WizardForm& f, bool refuseTemplatePassword);

// Throws the refusal 403 "setup.onboardingLocalOnly" unless the client is
// on this machine.
void requireOnboardingClient(const http::Ctx& c);
// The refusal of a code: its status from the error table, the code as the
// message.
core::Error wizardRefusal(std::string_view code);

// The manifest Resolve finds, or "" (none, or Resolve failed).
std::string wizardManifestPath();
// ValidateOnboardingToken on that manifest: the refusal 403
// "setup.onboardingTokenInvalid"; an unreadable manifest as it comes.
void checkOnboardingToken(std::string_view token);

// The normalised activity; the refusal 400 "setup.activityRequired" when
// the text names none of the six.
std::string resolveOnboardingActivity(std::string_view activity);

// The role and profile tables with their full-access flag and code
// columns, and the role-to-profile links. DDL, before the transaction.
void ensureBootstrapRoleSchemas(const core::Context& ctx, const DB& db);
// The live profile "admin.full", inserted (type 1, code "admin.full") when
// missing. Returns its id.
int64_t ensureBootstrapPermission(const core::Context& ctx, const sqlExecer& e);

// The wizard's turn on a database: its steps are a sequence of committed
// transactions (schemas, the rows, the completion mark), so a second set-up
// at the same moment waits here until the first is done and then finds the
// step closed. "recordLocked" (409) when the turn does not come in time.
std::unique_lock<std::timed_mutex> takeWizardTurn(const core::Context& ctx, const DB& db);

// The administrator's name as the user table stores it.
struct AdminName {
  std::string encrypted;
  std::string lookup;
};
// PrepareUsername of the process identity (its codes refuse the request),
// then the refusal 409 "usernameExists" when a live user other than user 1
// has the name.
AdminName prepareAdminName(const core::Context& ctx, const DB& db, std::string_view username);

}  // namespace qorvan::setup
