/*
 * Checks and prepares what the set-up wizard needs before it writes. The request body is decoded
 * into a raw form and then checked into a trimmed one; a failed check throws a coded refusal. The
 * role schemas have to exist before the permission profile is looked up or inserted. A
 * process-wide map of mutexes, one for each database identity, makes set-ups of the same database
 * follow one another.
 */
#include "setup/onboarding/wizard_steps.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

#include "auth/full_access.hpp"
#include "auth/permission_store.hpp"
#include "auth/role_links.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "masters/txt_master.hpp"
#include "security/password.hpp"
#include "setup/request_body.hpp"
#include "setup/setup_countries.hpp"
#include "installation/install_settings.hpp"
#include "installation/local_client.hpp"
#include "installation/manifest.hpp"
#include "auth/codes.hpp"
#include "core/codes.hpp"

namespace qorvan::setup {
namespace {

// Longer than a set-up with its seeds takes.
constexpr std::chrono::seconds kWizardTurnWait{150};

}  // namespace

// Stops at the first member that does not fit, so f can be partly filled when this returns false
// and must then be dropped.
bool decodeWizardForm(const nlohmann::json& j, WizardForm& f) {
  for (auto [key, out] : {std::pair{"companyName", &f.companyName},
                          {"companyNameEn", &f.companyNameEn},
                          {"systemActivity", &f.systemActivity},
                          {"currencyTxt", &f.currencyTxt},
                          {"currencySymbol", &f.currencySymbol},
                          {"adminUsername", &f.adminUsername},
                          {"onboardingToken", &f.onboardingToken}}) {
    if (!textMember(j, key, kMaxWizardTextBytes, *out)) return false;
  }
  // The password's bound here is wider than the 72 bytes checkWizardForm allows: one of 100 bytes
  // decodes and is refused there as too long, one of 300 fails here.
  return textMember(j, "adminPassword", kMaxWizardPasswordBytes, f.adminPassword) &&
         decimalMember(j, "currencyValue", kMaxRate, f.currencyValue) && idMember(j, "countryId", f.countryId) &&
         boolMember(j, "seedSampleItems", f.seedSampleItems);
}

CheckedWizardForm checkWizardForm(const WizardForm& f, bool refuseTemplatePassword) {
  using core::text::trim_space;
  CheckedWizardForm c;
  c.company = trim_space(f.companyName);
  if (c.company.empty()) throw wizardRefusal(kErrCompanyRequired);
  c.companyEn = trim_space(f.companyNameEn);
  if (c.companyEn.empty()) c.companyEn = c.company;
  if (f.countryId < 1) throw wizardRefusal(kErrCountryRequired);
  c.username = trim_space(f.adminUsername);
  if (c.username.empty()) throw wizardRefusal(codes::kUsernameRequired);
  c.password = trim_space(f.adminPassword);
  // A template's password is shared by every installation made from it.
  const std::string templatePassword(
      refuseTemplatePassword ? trim_space(core::env::get("QORVAN_DEFAULT_ADMIN_PASSWORD")) : "");
  // Both sides are trimmed, so spaces around the template's password do not get it past the
  // comparison. A blank template value turns the comparison off.
  if (c.password.empty() || (!templatePassword.empty() && c.password == templatePassword)) {
    throw wizardRefusal(codes::kPasswordRequired);
  }
  if (c.password.size() > security::kMaxPasswordBytes) throw wizardRefusal(codes::kPasswordTooLong);
  c.currencyTxt = trim_space(f.currencyTxt);
  c.currencySymbol = trim_space(f.currencySymbol);
  if (c.currencyTxt.empty() || c.currencySymbol.empty()) throw wizardRefusal(kErrCurrencyRequired);
  c.rate = f.currencyValue;
  if (c.rate <= core::Decimal()) c.rate = core::Decimal::from_int(1);
  return c;
}

void requireOnboardingClient(const http::Ctx& c) {
  if (!isLocalOnboardingClient(c)) throw wizardRefusal(kErrOnboardingLocalOnly);
}

core::Error wizardRefusal(std::string_view code) { return core::Error::brief(core::Error::coded(std::string(code))); }

std::string wizardManifestPath() {
  try {
    return Resolve().ManifestPath;
  } catch (const std::exception& e) {
    core::log_warn("setup: no manifest for the set-up wizard ({}); going on without one", e.what());
    return {};
  }
}

void checkOnboardingToken(std::string_view token) {
  try {
    ValidateOnboardingToken(wizardManifestPath(), token);
  } catch (const core::Error& e) {
    // Just the invalid token is recoded as a wizard refusal; other core errors keep their own text
    // and status.
    if (e.text() == kErrOnboardingTokenInvalid) throw wizardRefusal(kErrOnboardingTokenInvalid);
    throw;
  }
}

std::string resolveOnboardingActivity(std::string_view activity) {
  std::string a = installsettings::NormalizeActivity(activity);
  if (a.empty()) throw wizardRefusal(kErrActivityRequired);
  return a;
}

void ensureBootstrapRoleSchemas(const core::Context& ctx, const DB& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  auth::ensureUserRoleFullAccessSchema(ctx, db);
  // Roles the onboarding makes start restricted unless flagged.
  auth::keepMenuLessRolesUnrestrictedOnce(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-permissions"));
  auth::ensureUserPermissionCodeColumn(ctx, db);
  auth::ensureRolePermissionLinkSchema(ctx, db);
}

int64_t ensureBootstrapPermission(const core::Context& ctx, const sqlExecer& e) {
  if (auto id = auth::lookupUserPermissionIDByTxt(ctx, e, kBootstrapPermissionTxt)) return *id;
  // e fills both executor places, so when it is a transaction the insert is rolled back with the
  // caller's other rows.
  auto id = auth::InsertPermissionProfile(ctx, e, e, kBootstrapPermissionTxt, 1, kBootstrapPermissionTxt);
  if (!id) throw core::Error("admin.full profile not found after its insert");
  return *id;
}

// The caller must keep the returned lock until its last write and release it on the same thread. A
// thread holding a turn must not ask for it again: std::timed_mutex is not recursive.
std::unique_lock<std::timed_mutex> takeWizardTurn(const core::Context& ctx, const DB& db) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> turns;
  std::timed_mutex* turn = nullptr;
  {
    // mu covers just the map lookup. It is released before the long wait below, so a set-up of one
    // database does not hold up another's.
    std::lock_guard lk(mu);
    auto& slot = turns[db::handleIdentity(ctx, db)];
    // Slots are never erased and the mutex lives behind a unique_ptr, so the raw pointer stays
    // valid after mu is released.
    if (!slot) slot = std::make_unique<std::timed_mutex>();
    turn = slot.get();
  }
  std::unique_lock<std::timed_mutex> held(*turn, std::defer_lock);
  if (!held.try_lock_for(kWizardTurnWait)) throw wizardRefusal(codes::kRecordLocked);
  return held;
}

AdminName prepareAdminName(const core::Context& ctx, const DB& db, std::string_view username) {
  auto identity = auth::GetUserIdentity();
  auth::PreparedUsername name = identity->PrepareUsername(username);
  // The duplicate search goes by the lookup form, not the encrypted one. The 1 leaves out user 1,
  // who may already carry this name.
  if (auth::userLookupExists(ctx, db::Querier(db), name.lookup, 1)) {
    throw wizardRefusal(codes::kUsernameExists);
  }
  return {std::move(name.encrypted), std::move(name.lookup)};
}

}  // namespace qorvan::setup
