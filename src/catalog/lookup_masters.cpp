/*
 * Binds the tables iCategory, iCompany and iUnit to the shared text-master code in org: each
 * accessor hands out one descriptor, and the schema and name functions pass it on. The two write
 * functions take the descriptor as a parameter instead, so one create and one rename serve all
 * three tables. Both test the name before they write, in the caller's transaction, and report a
 * taken one through org::fail.
 */
#include "catalog/lookup_masters.hpp"

#include <nlohmann/json.hpp>

#include "db/ensure_once.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"

namespace qorvan::catalog {

// Built on the first call and the same object ever after, so callers may keep its address, as the
// catalogue's warm-up does.
const org::TxtMaster& iCategoryMaster() {
  static const org::TxtMaster m{.Table = "iCategory"};
  return m;
}
const org::TxtMaster& iCompanyMaster() {
  static const org::TxtMaster m{.Table = "iCompany"};
  return m;
}
const org::TxtMaster& iUnitMaster() {
  static const org::TxtMaster m{.Table = "iUnit"};
  return m;
}

void ensureICategorySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The table comes first, since the name rule is laid on it; the two ensures below keep the same
  // order.
  org::ensureTxtMasterSchema(ctx, db, iCategoryMaster());
  org::ensureTxtMasterNameRule(ctx, db, iCategoryMaster());
}
void ensureICompanySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, iCompanyMaster());
  org::ensureTxtMasterNameRule(ctx, db, iCompanyMaster());
}
void ensureIUnitSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, iUnitMaster());
  org::ensureTxtMasterNameRule(ctx, db, iUnitMaster());
}

bool iCategoryNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  return org::txtMasterNameExists(ctx, tx, iCategoryMaster(), excludeID, name, std::nullopt);
}
bool iCompanyNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  return org::txtMasterNameExists(ctx, tx, iCompanyMaster(), excludeID, name, std::nullopt);
}
bool iUnitNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  return org::txtMasterNameExists(ctx, tx, iUnitMaster(), excludeID, name, std::nullopt);
}

// Gives nothing both for a body that is not a JSON object and for a "txt" that readText refuses;
// the caller cannot tell the two apart.
std::optional<LookupWriteRequest> LookupWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  LookupWriteRequest r;
  if (!handler::readText(body, "txt", r.Txt)) return std::nullopt;
  return r;
}

org::TxtMasterItem createLookupRow(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m, std::string_view name,
                                   int64_t userID) {
  // A new row has no id yet, so 0 leaves no row out of the test.
  if (org::txtMasterNameExists(ctx, tx, m, 0, name, std::nullopt)) org::fail(org::ErrNameExists);
  return {org::insertTxtMasterRow(ctx, tx, m, name, 0, userID), std::string(name)};
}

org::TxtMasterItem renameLookupRow(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m, int64_t id,
                                   std::string_view name, int64_t userID) {
  // The name test comes first: a taken name answers 409 even for a missing row.
  const int64_t own = org::fitsIntegerKey(id) ? id : 0;
  // Leaving out the row's own id lets a rename change letter case alone: row 5 may go from "Box"
  // to "box". An id too large for the key column becomes 0, so it excludes nothing.
  if (org::txtMasterNameExists(ctx, tx, m, own, name, std::nullopt)) org::fail(org::ErrNameExists);
  org::updateTxtMasterRow(ctx, tx, m, id, name, userID);
  return {id, std::string(name)};
}

}  // namespace qorvan::catalog
