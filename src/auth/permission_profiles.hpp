#pragma once
// Stored permission profiles: the rows of the `userPermission` text master
// with their stored text and code. Every operation runs on a database handle
// or inside an open transaction alike (db::Querier).
//
// Database errors are thrown (core::Error / db::DbError). A lookup that finds
// nothing, or that has nothing to look up, answers std::nullopt: callers treat
// a missing row and a missing argument alike.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::auth {

struct PermissionProfileBasic {
  int64_t ID = 0;
  std::string Txt;   // as stored; empty while the legacy text bridge is off
  std::string Code;  // trimmed
};

// The trimmed stored text of a live profile; "" without reading when the
// legacy text bridge is off, the id is not positive or q is empty; "" for a
// missing row.
std::string LoadStoredPermissionTxt(const core::Context& ctx, const db::Querier& q, int64_t permissionID);

// All live profiles, in the order the database returns them.
std::vector<PermissionProfileBasic> LoadPermissionProfileBasics(const core::Context& ctx, const db::Querier& q);

// First live profile whose trimmed code equals code trimmed, ignoring case.
std::optional<int64_t> lookupPermissionProfileIDByCode(const core::Context& ctx, const db::Querier& q,
                                                       std::string_view code);
// The same on the stored text (a NULL text never matches).
std::optional<int64_t> lookupPermissionProfileIDByTxtColumn(const core::Context& ctx, const db::Querier& q,
                                                            std::string_view txt);
// By code, else by stored text.
std::optional<int64_t> LookupPermissionProfileIDForCatalog(const core::Context& ctx, const db::Querier& q,
                                                           std::string_view code, std::string_view txt);

// Writes the trimmed text (and the time) on the live profile; does nothing
// while the bridge is off, for an id that is not positive or a blank text.
void UpdateStoredPermissionTxt(const core::Context& ctx, const db::Querier& e, int64_t permissionID,
                               std::string_view txt);

// Inserts a live profile and answers its id as the catalog lookup finds it
// (with two profiles of one code that need not be the new row). A blank text
// inserts nothing and answers std::nullopt. No duplicate check.
std::optional<int64_t> InsertPermissionProfile(const core::Context& ctx, const db::Querier& e, const db::Querier& q,
                                               std::string_view txt, int type, std::string_view code);

// The profile of a token text: its catalog text and template code, then
// LookupPermissionProfileIDForCatalog.
std::optional<int64_t> lookupUserPermissionIDByTxt(const core::Context& ctx, const db::Querier& q,
                                                   std::string_view tokenTxt);

}  // namespace qorvan::auth
