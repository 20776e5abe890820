/*
 * Keeps the item groups by passing one fixed config, table iGroup with type 0, to the shared
 * typed-tree functions. Its own work is the walk up a new parent's ancestors, which an update runs
 * ahead of the shared write, and blanking the path text in the rows that creates and updates
 * return.
 */
#include "catalog/item_groups.hpp"

#include <set>

#include "db/ensure_once.hpp"
#include "masters/records.hpp"

namespace qorvan::catalog {
namespace {

// Both writes pass their result through here; a row from loadIGroupRow keeps the path text it was
// loaded with.
org::TypedTreeRow withoutPath(org::TypedTreeRow row) {
  row.PathTxt.clear();
  return row;
}

}  // namespace

const org::TypedTreeConfig& iGroupTree() {
  static const org::TypedTreeConfig cfg{.Table = "iGroup", .Type = 0};
  return cfg;
}

void ensureIGroupSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTypedTreeSchema(ctx, db, iGroupTree());
}

std::optional<int64_t> normalizeIGroupParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                             int64_t ownID) {
  // The live test of the parent; the walk below replaces the bounded one.
  if (ownID > 0 && parentID == ownID) org::fail(org::ErrInvalidParent);
  const std::optional<int64_t> parent = org::normalizeTypedTreeParent(ctx, tx, iGroupTree(), parentID, 0);
  if (!parent || ownID <= 0) return parent;
  std::set<int64_t> seen;
  // With group 5 moved under 9, where 9 lies under 7 and 7 under 5, current runs 9, 7, 5 and the
  // move is refused.
  for (int64_t current = *parent; seen.insert(current).second;) {
    if (current == ownID) org::fail(org::ErrInvalidParent);
    auto row = tx.query_row(ctx,
                            "SELECT \"iGroupParentId\" FROM \"iGroup\" WHERE \"iGroupId\" = ? "
                            "AND \"iGroupIsDeleted\" IS DISTINCT FROM TRUE AND \"iGroupType\" = 0",
                            {current});
    // A missing, deleted or differently typed ancestor ends the walk as a root would, without
    // refusing the parent.
    if (!row) break;
    const auto next = row->opt_int64(0);
    if (!next || *next <= 0 || !org::fitsIntegerKey(*next)) break;
    current = *next;
  }
  return parent;
}

bool iGroupNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  return org::typedTreeNameExists(ctx, tx, iGroupTree(), name, org::fitsIntegerKey(excludeID) ? excludeID : 0);
}

std::optional<org::TypedTreeRow> loadIGroupRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return org::loadTypedTreeRow(ctx, tx, iGroupTree(), id);
}

org::TypedTreeRow createIGroup(const core::Context& ctx, db::Tx& tx, int64_t userID,
                               const org::TypedTreeWriteRequest& req) {
  return withoutPath(org::createTypedTree(ctx, tx, iGroupTree(), userID, req));
}

org::TypedTreeRow updateIGroup(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                               const org::TypedTreeWriteRequest& req) {
  // Called for its refusal alone: the result is dropped and the shared update gets req unchanged.
  // It has to run first, so that a parent below the group is refused before the write. An id that
  // fails the key test becomes 0, which skips the walk.
  normalizeIGroupParent(ctx, tx, req.ParentID, org::fitsIntegerKey(id) ? id : 0);
  return withoutPath(org::updateTypedTree(ctx, tx, iGroupTree(), userID, id, req));
}

void deleteIGroup(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  org::deleteTypedTree(ctx, tx, iGroupTree(), userID, id);
}

}  // namespace qorvan::catalog
