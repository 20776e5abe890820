#pragma once
// Token rows of permission profiles (`userPermissionToken`) and roles
// (`userRoleToken`), the profile code column, and the backfills the first
// use of each table runs once per database.
//
// Token sets are never edited in place: a replacement soft-deletes the
// owner's live rows and inserts the new ones; an insert skips a token the
// owner already holds in any letter case. An acting user of 0 or less is
// stored as NULL. Database errors are thrown.
//
// The pure text forms (tokensFromPermissionTxt, permissionTokenSetKey,
// canonicalTokenSet, canonicalTokenSetForDriftCompare) are in
// auth/token_lists.hpp.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permission_profiles.hpp"
#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::auth {

struct PermissionProfileMaps;

using DbPtr = std::shared_ptr<db::Database>;

// The `userPermission` text master and its `userPermissionCode` column.
void ensureUserPermissionCodeColumn(const core::Context& ctx, const DbPtr& db);
// The code column, `userPermissionToken` and its indexes; once per database
// identity the profile token backfill.
void ensureUserPermissionTokenSchema(const core::Context& ctx, const DbPtr& db);
// `userRoleToken` and its indexes; once per database identity the role token
// backfill.
void ensureUserRoleTokenSchema(const core::Context& ctx, const DbPtr& db);
// The two indexes of each table, each created only when missing.
void ensurePermissionTokenIndexes(const core::Context& ctx, const DbPtr& db);
void ensureRoleTokenIndexes(const core::Context& ctx, const DbPtr& db);
// Whether a failed CREATE INDEX means the index is there: its lower-cased
// text holds "already", "duplicate" or "exists".
bool indexExistsIgnorable(const std::exception* err);

// Live tokens of an owner, trimmed, empty ones dropped; ensures the table.
// An id that is not positive gives an empty list without a query.
std::vector<std::string> loadPermissionTokenRows(const core::Context& ctx, const DbPtr& db, int64_t permissionID);
std::vector<std::string> loadRoleTokenRows(const core::Context& ctx, const DbPtr& db, int64_t roleID);

// Adds the tokens the profile lacks (cut to 222 bytes). Does not ensure the
// table: callers do, before their transaction.
void insertPermissionTokensExec(const core::Context& ctx, const db::Querier& exec, int64_t permissionID,
                                const std::vector<std::string>& tokens, std::optional<int64_t> actorUserID);
// Adds the tokens the role lacks (not cut; the column refuses longer ones).
void insertRoleTokens(const core::Context& ctx, const db::Querier& q, int64_t roleID,
                      const std::vector<std::string>& tokens, std::optional<int64_t> actorUserID);

// Replaces the profile's token set. On the database handle it ensures the
// table first; inside a transaction the caller has ensured it.
void syncPermissionTokenRowsFromTokens(const core::Context& ctx, const db::Querier& exec, int64_t permissionID,
                                       const std::vector<std::string>& tokens, std::optional<int64_t> actorUserID);
// Replaces the profile's token set with tokensFromPermissionTxt of txt.
void syncPermissionTokenRowsFromTxt(const core::Context& ctx, const db::Querier& q, int64_t permissionID,
                                    std::string_view txt, std::optional<int64_t> actorUserID);
// Replaces the role's token set (ensures the table).
void syncRoleTokenRowsFromTokens(const core::Context& ctx, const db::Querier& q, int64_t roleID,
                                 const std::vector<std::string>& tokens, std::optional<int64_t> actorUserID);

// Per-database ready marks of the two backfills (memory only).
void invalidateUserPermissionTokenBackfillCache(const core::Context& ctx, const DbPtr& db);
void invalidateUserRoleTokenBackfillCache(const core::Context& ctx, const DbPtr& db);
void invalidatePermissionTokenBackfillCaches(const core::Context& ctx, const DbPtr& db);
void markUserPermissionTokenBackfillReady(const core::Context& ctx, const DbPtr& db);
void markUserRoleTokenBackfillReady(const core::Context& ctx, const DbPtr& db);

// Backfills, run by the ensures above; each only adds rows to owners that
// have none, so a second run changes nothing.
void backfillAllPermissionTokenRows(const core::Context& ctx, const DbPtr& db);
void backfillMissingPermissionTokenRowsFromTxt(const core::Context& ctx, const DbPtr& db,
                                               std::optional<int64_t> actorUserID);
void backfillMissingPermissionTokenRowsFromCatalogCode(const core::Context& ctx, const DbPtr& db,
                                                       std::optional<int64_t> actorUserID);
void backfillPermissionTokensFromTxtIfEmpty(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                            std::string_view txt, std::optional<int64_t> actorUserID);
void backfillAllRoleTokensFromInfer(const core::Context& ctx, const DbPtr& db);
// permMaps may be null (loaded when needed).
void backfillRoleTokensFromInferIfEmpty(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                        std::string_view roleTxt, std::optional<int64_t> actorUserID,
                                        const PermissionProfileMaps* permMaps);

// NULL for an absent or non-positive acting user.
db::Value nullIntPtr(std::optional<int64_t> id);

// Shared by the permission storage files.
namespace detail {
std::string joinTokens(const std::vector<std::string>& tokens);
// At most n bytes, never ending inside a UTF-8 sequence.
std::string cutBytes(std::string_view s, std::size_t n);
// org::createTableIfMissing, seen by the statement hook when it runs DDL.
void createTableIfMissing(const core::Context& ctx, const DbPtr& db, std::string_view table, std::string_view ddl);
// databaseIdentity, remembered per handle once read.
std::string identityOf(const core::Context& ctx, const DbPtr& db);

// Database identities whose once-per-process work is done, and one lock per
// identity so that two first requests do not both walk the same database.
struct ReadySet {
  std::mutex mu;
  std::set<std::string> ready;
  std::map<std::string, std::shared_ptr<std::mutex>> runLocks;

  bool has(const std::string& id);
  void add(const std::string& id);
  void remove(const std::string& id);
  void clear();
  std::shared_ptr<std::mutex> runLock(const std::string& id);
};
}  // namespace detail

}  // namespace qorvan::auth
