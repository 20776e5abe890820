#pragma once
// The installation's settings row (table installSetting, row 1): the business
// activity, and whether onboarding and the first run are done. Every
// operation ensures the table first; database errors are thrown unchanged.
// A missing row is no error: flags read false and the activity empty.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::setup::installsettings {

using DB = std::shared_ptr<db::Database>;

inline constexpr const char* kErrInvalidSystemActivity = "invalidSystemActivity";
inline constexpr const char* kErrOnboardingAlreadyComplete = "setup.onboardingAlreadyComplete";
inline constexpr const char* kErrFirstRunAlreadyComplete = "setup.firstRunAlreadyComplete";

// The settings as read. JSON keys systemActivity, onboardingComplete,
// firstRunComplete.
struct Row {
  std::string SystemActivity;  // normalised, or empty
  bool OnboardingComplete = false;
  bool FirstRunComplete = false;
};
void to_json(nlohmann::json& j, const Row& r);

// One of "sales", "restaurant", "pharmacy", "clinics", "hospital",
// "salesMaintenance" for that word in any letter case with blanks around it;
// otherwise empty.
std::string NormalizeActivity(std::string_view activity);
// The normalised stored activity, or empty.
std::string EffectiveActivity(std::string_view stored);

// Creates the table, or completes an older one (missing flag columns, the
// legacy activity "all" read as "sales").
void EnsureSchema(const core::Context& ctx, const DB& db);

bool IsOnboardingComplete(const core::Context& ctx, const DB& db);
bool IsFirstRunComplete(const core::Context& ctx, const DB& db);
// Onboarding done and first run not.
bool IsFirstRunPending(const core::Context& ctx, const DB& db);

// User ids not above 0 are stored as NULL. A non-empty activity is written
// first (and must normalise); a missing user id keeps the stored one.
void MarkOnboardingComplete(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID = 0);
// Marks first run and onboarding complete.
void MarkFirstRunComplete(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID = 0);

// Throw kErrOnboardingAlreadyComplete / kErrFirstRunAlreadyComplete.
void GuardOnboardingOpen(const core::Context& ctx, const DB& db);
void GuardFirstRunOpen(const core::Context& ctx, const DB& db);

Row Get(const core::Context& ctx, const DB& db);

// Normalises (kErrInvalidSystemActivity when nothing is left), ensures the
// schema and persists.
void SetSystemActivity(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID = 0);
// Writes the normalised activity into row 1, creating the row when missing;
// the user id (or NULL) replaces the stored one. Through the handle, or
// inside the caller's transaction. The table must exist.
void PersistSystemActivity(const core::Context& ctx, db::Database& db, std::string_view activity, int64_t userID = 0);
void PersistSystemActivity(const core::Context& ctx, db::Tx& tx, std::string_view activity, int64_t userID = 0);

// At server start, after connecting: once onboarding is done, an empty
// activity is inferred from the seed data, when that says anything.
void RepairEmptyActivityIfNeeded(const core::Context& ctx, std::shared_ptr<db::Database> db);

// First run open again on a template database (onboarding unchanged).
void ResetTemplateFirstRunFlags(const core::Context& ctx, const DB& db);

// The activity that the seed markers point to, or empty.
std::string inferActivityFromFootprint(const core::Context& ctx, const DB& db);

}  // namespace qorvan::setup::installsettings
