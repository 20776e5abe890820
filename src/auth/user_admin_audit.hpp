#pragma once
// The trail of user administration: every change to users, roles,
// permission profiles, role menus and role links is one log line and one
// row of `userAdminAudit`, written after the change has committed. A row
// that cannot be written never undoes the change: only the log says so.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

using DbPtr = std::shared_ptr<db::Database>;

// The table, then its two indexes, each created only when missing.
void ensureUserAdminAuditSchema(const core::Context& ctx, const DbPtr& db);
void ensureUserAdminAuditIndexes(const core::Context& ctx, const DbPtr& db);

// One row in a transaction of its own: action and detail trimmed and cut to
// 222 bytes, the actor NULL unless above 0. Ensures the table first. Throws
// the database's error.
void insertUserAdminAudit(const core::Context& ctx, const DbPtr& db, int64_t actorUserID, std::string_view action,
                          int64_t targetID, std::string_view detail);

// After the commit of a change: the line "userAdminChange actorId=..
// actor=".." action=.. targetId=.. <detail>", then the row. A failed insert
// is logged as "userAdminAudit insert failed: <error>" and goes no further.
void logUserAdminChange(const core::Context& ctx, const DbPtr& db, std::string_view action, int64_t targetID,
                        std::string_view detail, const session::UserInfo& actor);

// The summary of a profile in audit details: "code=<template code or ->
// tokenCount=<n> fullAccess=<true|false>" (full access by the flag or a "*"
// token).
std::string permissionProfileAuditDetail(std::string_view txt, const std::vector<std::string>& tokens, bool fullAccess);

struct UserAdminAuditRow {
  int64_t ID = 0;
  std::string Action;
  int64_t TargetID = 0;
  std::string Detail;
  std::optional<int64_t> ActorUserID;  // empty unless above 0
  std::string DateTime;                // RFC 3339, UTC
};
void to_json(nlohmann::ordered_json& j, const UserAdminAuditRow& r);

// One page of the trail, and the list query as applied (sortBy echoed as
// the list answers it).
struct UserAdminAuditPage {
  std::vector<UserAdminAuditRow> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;
};

// The list of GET /ops/user-admin-audit inside the caller's (read)
// transaction; the table is ensured before. sortBy "date"/"datetime" and
// "action" (any case, echoed as sent), else by id ("id"); a non-empty action
// must match exactly, a search is contained in the action or the detail.
// Throws "allTooLarge" for `all` over 10000 rows.
UserAdminAuditPage listUserAdminAudit(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                      std::string_view action);

}  // namespace qorvan::auth
