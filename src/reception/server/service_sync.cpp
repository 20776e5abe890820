/*
 * Stores a service's components, choices, rules, prices, phases and materials from already
 * normalized lists. All six tables share one column pattern, so a small descriptor and writeChild
 * build their statements, and thin writers supply the columns. A create inserts everything top
 * down; an update writes what is listed and then flags what is not. Nothing is removed physically,
 * and parents are written before their children because the children need the parent's id. The
 * functions open no transaction of their own: they work in the one the caller passes.
 */
#include "reception/server/service_sync.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"
#include "reception/server/codes.hpp"

namespace qorvan::reception {
namespace {

// One child table: its id, parent, flag, user and time columns follow the
// table's name.
struct Child {
  std::string_view table;
  // The column of this table that holds the parent's id, not the name of the parent's table. For
  // kMaterial it is servicePhaseId, and the own id column comes out as servicePhaseMaterialId.
  std::string_view parent;
  std::string id() const { return std::string(table) + "Id"; }
  std::string del() const { return std::string(table) + "IsDeleted"; }
  std::string user() const { return std::string(table) + "UserId"; }
  std::string time() const { return std::string(table) + "DateTime"; }
};
// These names are pasted into the SQL as text, while values are bound as parameters. They must
// match the tables' real names, because the other column names are derived from them.
constexpr Child kComponent{"serviceResultComponent", "serviceId"};
constexpr Child kChoice{"serviceResultComponentChoice", "serviceResultComponentId"};
constexpr Child kRule{"serviceResultComponentRule", "serviceResultComponentId"};
constexpr Child kPrice{"serviceContractPrice", "serviceId"};
constexpr Child kPhase{"servicePhase", "serviceId"};
constexpr Child kMaterial{"servicePhaseMaterial", "servicePhaseId"};

// Quoting keeps the mixed case of the names. Nothing inside the name is escaped, so it is meant
// for the fixed names in this code and not for text from a request.
std::string q(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Returns the ids of the parent's rows that are not flagged as deleted, in no particular order.
std::vector<int64_t> activeServiceChildIDs(const core::Context& ctx, db::Tx& tx, const Child& c, int64_t parent) {
  std::vector<int64_t> out;
  auto rows = tx.query(ctx,
                       fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE", q(c.id()), q(c.table),
                                   q(c.parent), q(c.del())),
                       {parent});
  while (rows.next()) out.push_back(rows.get_int64(0));
  return out;
}

// Flags the parent's live rows whose ids are not in kept. With live rows 4, 5 and 6 and kept
// holding 4, 6 and 9, only 5 is flagged. Rows flagged earlier are left alone and so keep the user
// and time of their own deletion.
void softDeleteMissingServiceChildren(const core::Context& ctx, db::Tx& tx, const Child& c, int64_t parent,
                                      const std::vector<int64_t>& kept, const db::Value& user) {
  std::string sql =
      fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                  q(c.table), q(c.del()), q(c.user()), q(c.time()), q(c.parent), q(c.del()));
  // The order follows the marks in the SQL: user in the SET part, parent in the WHERE part, then
  // the kept ids of the clause appended below.
  std::vector<db::Value> params{user, parent};
  // An empty list adds no clause, so every live row under the parent is flagged.
  // softDeleteAllServiceChildren relies on this.
  if (!kept.empty()) {
    sql += " AND " + db::not_in_clause(q(c.id()), kept.size());
    for (int64_t id : kept) params.emplace_back(id);
  }
  tx.exec(ctx, sql, params);
}

void softDeleteAllServiceChildren(const core::Context& ctx, db::Tx& tx, const Child& c, int64_t parent,
                                  const db::Value& user) {
  softDeleteMissingServiceChildren(ctx, tx, c, parent, {}, user);
}

// An update that hits no row means the id is unknown, already deleted or under another parent. All
// three are refused with the same code.
void requireUpdatedServiceChild(int64_t affected) {
  if (affected != 1) throw core::Error::coded(codes::kInvalidChildId);
}

// The statement must end in RETURNING with the id as its first column, since that column is read
// as the new id.
int64_t insertID(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<db::Value>& params) {
  auto r = tx.query_row(ctx, sql, params);
  if (!r) handler::failNoRows();
  return r->get_int64(0);
}

// Inserts (id 0, returning the new id) or updates the live row of that id
// under the parent. fields are the written columns, values their values.
int64_t writeChild(const core::Context& ctx, db::Tx& tx, const Child& c, int64_t parent, int64_t id,
                   const std::vector<std::string_view>& fields, std::vector<db::Value> values, const db::Value& user) {
  // An id of 0 is the mark of a new row; normalizeServiceChildID gives 0 when the request names
  // none. values must hold one entry for each name in fields, in the same order.
  if (id == 0) {
    // For a contract price the columns become serviceId, the two price fields, then flag, user and
    // time, and the marks become "?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP". The bound values are
    // therefore parent, values, user.
    std::string cols = q(c.parent), marks = "?";
    for (auto f : fields) {
      cols += ", " + q(f);
      marks += ", ?";
    }
    cols += ", " + q(c.del()) + ", " + q(c.user()) + ", " + q(c.time());
    marks += ", FALSE, ?, CURRENT_TIMESTAMP";
    std::vector<db::Value> params{parent};
    for (auto& v : values) params.push_back(std::move(v));
    params.push_back(user);
    return insertID(ctx, tx,
                    fmt::format("INSERT INTO {} ({}) VALUES ({}) RETURNING {}", q(c.table), cols, marks, q(c.id())),
                    params);
  }
  // Each field brings its own trailing comma, which is why the user and time columns can follow
  // directly. The values are bound in the order fields, user, id, parent.
  std::string set;
  for (auto f : fields) set += q(f) + " = ?, ";
  set += q(c.user()) + " = ?, " + q(c.time()) + " = CURRENT_TIMESTAMP";
  std::vector<db::Value> params = std::move(values);
  params.push_back(user);
  params.emplace_back(id);
  params.emplace_back(parent);
  // Testing the parent as well as the id keeps a request for one service from changing a row of
  // another. The flag test keeps a deleted row from being changed or brought back through its old
  // id.
  requireUpdatedServiceChild(tx.exec(ctx,
                                     fmt::format("UPDATE {} SET {} WHERE {} = ? AND {} = ? AND {} IS DISTINCT FROM TRUE",
                                                 q(c.table), set, q(c.id()), q(c.parent), q(c.del())),
                                     params));
  return id;
}

// In this and the following writers the column names and the values pair up by position, so a new
// field has to be added at the same place in both lists.
int64_t writeComponent(const core::Context& ctx, db::Tx& tx, int64_t service, int64_t id,
                       const ServiceResultComponentNormalized& n, const db::Value& user) {
  return writeChild(ctx, tx, kComponent, service, id,
                    {"serviceResultComponentTxt", "serviceResultComponentTxt2", "serviceResultComponentDisplayOrder",
                     "serviceResultComponentResultType"},
                    {n.txt, n.txt2, n.displayOrder, n.resultType}, user);
}
int64_t writeChoice(const core::Context& ctx, db::Tx& tx, int64_t component, int64_t id,
                    const ServiceResultChoiceNormalized& n, const db::Value& user) {
  return writeChild(ctx, tx, kChoice, component, id,
                    {"serviceResultComponentChoiceTxt", "serviceResultComponentChoiceDisplayOrder"},
                    {n.txt, n.displayOrder}, user);
}
int64_t writeRule(const core::Context& ctx, db::Tx& tx, int64_t component, int64_t id,
                  const ServiceResultRuleNormalized& n, const db::Value& user) {
  return writeChild(ctx, tx, kRule, component, id,
                    {"serviceResultComponentRuleServiceClientTypeId", "serviceResultComponentRuleAgeFrom",
                     "serviceResultComponentRuleAgeTo", "serviceResultComponentRuleAgeUnit",
                     "serviceResultComponentRuleNormalFrom", "serviceResultComponentRuleNormalTo",
                     "serviceResultComponentRuleDisplayOrder"},
                    {n.serviceClientTypeID, n.ageFrom, n.ageTo, n.ageUnit, n.normalFrom, n.normalTo, n.displayOrder},
                    user);
}
int64_t writePrice(const core::Context& ctx, db::Tx& tx, int64_t service, int64_t id,
                   const ServiceContractPriceNormalized& n, const db::Value& user) {
  return writeChild(ctx, tx, kPrice, service, id, {"serviceContractPriceContractAccountId", "serviceContractPricePrice"},
                    {n.contractAccountID, n.price}, user);
}
int64_t writePhase(const core::Context& ctx, db::Tx& tx, int64_t service, int64_t id, const ServicePhaseNormalized& n,
                   const db::Value& user) {
  return writeChild(ctx, tx, kPhase, service, id,
                    {"servicePhaseNumber", "servicePhaseExecutionOrder", "servicePhaseTxt", "servicePhaseTxt2",
                     "servicePhaseEmployeeCost", "servicePhaseIsAcceptDiscount", "servicePhaseMaxDiscountValue",
                     "servicePhaseMaxDiscountPercent", "servicePhasePrice", "servicePhaseQualityStandards",
                     "servicePhaseNote"},
                    {n.phaseNumber, n.executionOrder, n.txt, n.txt2, n.employeeCost, n.isAcceptDiscount,
                     n.maxDiscountValue, n.maxDiscountPercent, n.phasePrice, n.qualityStandards, n.note},
                    user);
}
int64_t writeMaterial(const core::Context& ctx, db::Tx& tx, int64_t phase, int64_t id,
                      const ServicePhaseMaterialNormalized& n, const db::Value& user) {
  return writeChild(ctx, tx, kMaterial, phase, id,
                    {"servicePhaseMaterialItemId", "servicePhaseMaterialItemUnitId", "servicePhaseMaterialQty"},
                    {n.itemID, n.itemUnitID, n.qty}, user);
}

// The pattern of every list under one parent: write each row, keep its id,
// then soft-delete the live rows not kept.
template <typename T, typename Write>
void syncList(const core::Context& ctx, db::Tx& tx, const Child& c, int64_t parent, const std::vector<T>& list,
              const db::Value& user, Write&& write) {
  // kept also receives the ids of rows just inserted. Without them the closing statement would
  // flag the new rows at once, since they are live and under the same parent.
  std::vector<int64_t> kept;
  for (const auto& n : list) kept.push_back(write(ctx, tx, parent, n.id, n, user));
  softDeleteMissingServiceChildren(ctx, tx, c, parent, kept, user);
}

bool contains(const std::vector<int64_t>& v, int64_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

}  // namespace

// Passes 0 as the id everywhere, so writeChild only inserts. Each component and phase is written
// before its own lists, which are stored under the id it returns.
void insertServiceChildren(const core::Context& ctx, db::Tx& tx, int64_t serviceID, int64_t userID,
                           const ServiceNormalized& n) {
  const db::Value user = handler::writerID(userID);
  for (const auto& c : n.resultComponents) {
    const int64_t id = writeComponent(ctx, tx, serviceID, 0, c, user);
    for (const auto& ch : c.choices) writeChoice(ctx, tx, id, 0, ch, user);
    for (const auto& r : c.rules) writeRule(ctx, tx, id, 0, r, user);
  }
  for (const auto& p : n.contractPrices) writePrice(ctx, tx, serviceID, 0, p, user);
  for (const auto& p : n.phases) {
    const int64_t id = writePhase(ctx, tx, serviceID, 0, p, user);
    for (const auto& m : p.materials) writeMaterial(ctx, tx, id, 0, m, user);
  }
}

void syncServiceChildren(const core::Context& ctx, db::Tx& tx, int64_t serviceID, int64_t userID,
                         const ServiceNormalized& n) {
  const db::Value user = handler::writerID(userID);

  // Read before anything is written, so it holds just the earlier components. With 4 and 5 stored
  // and a request listing 5 and a new one that becomes 9, kept ends as 5 and 9, and 4 is dropped
  // together with its choices and rules.
  const std::vector<int64_t> priorComponents = activeServiceChildIDs(ctx, tx, kComponent, serviceID);
  std::vector<int64_t> kept;
  for (const auto& c : n.resultComponents) {
    const int64_t id = writeComponent(ctx, tx, serviceID, c.id, c, user);
    kept.push_back(id);
    // A component changed to the type "Value" arrives with no choices, so this call flags all its
    // stored ones. A choice that carries an id under a newly inserted component is refused,
    // because no such row exists there yet.
    syncList(ctx, tx, kChoice, id, c.choices, user, writeChoice);
    syncList(ctx, tx, kRule, id, c.rules, user, writeRule);
  }
  // Dropped components were not visited by the loop above, so their choices and rules are still
  // live and are flagged here before the components themselves.
  for (int64_t id : priorComponents) {
    if (contains(kept, id)) continue;
    softDeleteAllServiceChildren(ctx, tx, kChoice, id, user);
    softDeleteAllServiceChildren(ctx, tx, kRule, id, user);
  }
  softDeleteMissingServiceChildren(ctx, tx, kComponent, serviceID, kept, user);

  syncList(ctx, tx, kPrice, serviceID, n.contractPrices, user, writePrice);

  const std::vector<int64_t> priorPhases = activeServiceChildIDs(ctx, tx, kPhase, serviceID);
  // The list is shared with the components above and must be emptied. A component id left in it
  // would protect a phase that has the same number from being flagged.
  kept.clear();
  for (const auto& p : n.phases) {
    const int64_t id = writePhase(ctx, tx, serviceID, p.id, p, user);
    kept.push_back(id);
    syncList(ctx, tx, kMaterial, id, p.materials, user, writeMaterial);
  }
  // Materials of the dropped phases, for the same reason as the choices and rules above.
  for (int64_t id : priorPhases)
    if (!contains(kept, id)) softDeleteAllServiceChildren(ctx, tx, kMaterial, id, user);
  softDeleteMissingServiceChildren(ctx, tx, kPhase, serviceID, kept, user);
}

void softDeleteServiceChildren(const core::Context& ctx, db::Tx& tx, int64_t serviceID, int64_t userID) {
  const db::Value user = handler::writerID(userID);
  // Flags the grandchildren with one statement instead of one per parent, finding the parents in a
  // subselect. For kChoice under kComponent it takes the live choices whose component is a live
  // component of this service.
  const auto underLive = [&](const Child& c, const Child& parent) {
    tx.exec(ctx,
            fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} IS DISTINCT FROM TRUE "
                        "AND {} IN (SELECT {} FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE)",
                        q(c.table), q(c.del()), q(c.user()), q(c.time()), q(c.del()), q(c.parent), q(parent.id()),
                        q(parent.table), q(parent.parent), q(parent.del())),
            {user, serviceID});
  };
  underLive(kChoice, kComponent);
  underLive(kRule, kComponent);
  softDeleteAllServiceChildren(ctx, tx, kComponent, serviceID, user);
  softDeleteAllServiceChildren(ctx, tx, kPrice, serviceID, user);
  // Must run before the phases are flagged on the next line: afterwards the subselect would find
  // no live phase and the materials would stay live.
  underLive(kMaterial, kPhase);
  softDeleteAllServiceChildren(ctx, tx, kPhase, serviceID, user);
}

}  // namespace qorvan::reception
