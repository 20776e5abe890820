#pragma once
// One-time data steps of the installation tool's warm-up on the language
// and message tables: the preinstalled languages, and the removal of stored
// texts of message keys the client no longer takes from the database. Each
// runs at most once per database, remembered by a row of
// "languageSeedMarker"; a failed step leaves no marker and no change.
#include <memory>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::install {

struct PreinstalledLanguage {
  std::string_view id;  // also its code
  std::string_view displayName;
  std::string_view direction;
};
const std::vector<PreinstalledLanguage>& preinstalledLanguageSeeds();
const std::vector<std::string_view>& obsoleteProductionStatusMessageKeys();
const std::vector<std::string_view>& obsoleteVendorLockDeletedMessageKeys();
const std::vector<std::string_view>& obsoleteVendorLockParentMessageKeys();

// Adds the preinstalled languages that have no live row. A language whose
// only row is soft-deleted stays deleted (its id is taken) and is skipped.
void ensurePreinstalledLanguagesOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The two cleanups read the marker table the language step creates.
void ensureUIMessageProductionStatusCaseDupCleanupOnce(const core::Context& ctx,
                                                       const std::shared_ptr<db::Database>& db);
void ensureUIMessageVendorLockObsoleteCleanupOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::install
