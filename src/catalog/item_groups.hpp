#pragma once
// The item group tree ("iGroup"): named groups under parent groups, in the
// shape of the typed trees of organisation (one tree, type 0), whose list,
// name test and writes it shares. A parent is a live group other than the
// group and its descendants; names are unique over the whole tree, letter
// case ignored; a group with live children stays.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "masters/typed_tree.hpp"

namespace qorvan::catalog {

const org::TypedTreeConfig& iGroupTree();

void ensureIGroupSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The parent to store: nothing for none or one not above 0; "invalidParent"
// for a parent that is not live, is the group itself or lies below it. The
// walk goes up to the root however deep the tree, and stops at an id met
// twice (a cycle written past the server). ownID 0 on create.
std::optional<int64_t> normalizeIGroupParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                             int64_t ownID);

bool iGroupNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);

// The group with the id, live or deleted.
std::optional<org::TypedTreeRow> loadIGroupRow(const core::Context& ctx, db::Tx& tx, int64_t id);

// The writes answer the row as the list shows it. name is trimmed and not
// empty.
org::TypedTreeRow createIGroup(const core::Context& ctx, db::Tx& tx, int64_t userID,
                               const org::TypedTreeWriteRequest& req);
org::TypedTreeRow updateIGroup(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                               const org::TypedTreeWriteRequest& req);
void deleteIGroup(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::catalog
