#pragma once
// Text masters: small pick lists, each a table of named rows of one shape
// (Id, Txt, IsDeleted, UserId, DateTime, Type, each the table name followed
// by the suffix), created on first use.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::org {

struct TxtMaster {
  std::string Table;
  bool HasType = true;
  std::string TypeCol;  // empty: Table + "Type"

  std::string idCol() const { return Table + "Id"; }
  std::string txtCol() const { return Table + "Txt"; }
  std::string delCol() const { return Table + "IsDeleted"; }
  std::string userCol() const { return Table + "UserId"; }
  std::string dtCol() const { return Table + "DateTime"; }
  std::string typeCol() const { return TypeCol.empty() ? Table + "Type" : TypeCol; }
};

// Route slug -> list. Built once, read-only afterwards. Holds the lists in
// use so far ("user-roles", "user-permissions").
const std::map<std::string, TxtMaster, std::less<>>& txtMasters();
// The entry of a slug; throws core::Error for an unknown slug.
const TxtMaster& txtMasterBySlug(std::string_view slug);

// Creates the table when it is missing; an existing table is left as it is.
void ensureTxtMasterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TxtMaster& m);

// Whether a live row of the master has the id and, for a master with a type
// column, type 0, as tx sees it. Does not ensure the table: callers do
// first, before the transaction. Database errors are thrown.
bool txtMasterIDValid(const core::Context& ctx, db::Tx& tx, const TxtMaster& m, int64_t id);

// Runs ddl (a CREATE TABLE of table) when tableExists finds the table
// missing. Losing the race to another request passes: Firebird then reports
// "already exists", a key violation on RDB$RELATIONS or a lock conflict, so
// the table is probed again until the other creation commits (at most about
// two seconds) instead of trusting the message.
void createTableIfMissing(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          std::string_view ddl);

}  // namespace qorvan::org
