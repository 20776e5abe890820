#pragma once
// The flat lookup masters of items: categories ("iCategory"), companies
// ("iCompany", an item's maker or brand) and units of measure ("iUnit").
// Each is a list of named rows with soft delete in the shape of the text
// masters (Id, Txt, IsDeleted, UserId, DateTime, Type, each the table name
// followed by the suffix), so they share that code; names are unique among
// the live rows of one table, letter case ignored.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::catalog {

const org::TxtMaster& iCategoryMaster();
const org::TxtMaster& iCompanyMaster();
const org::TxtMaster& iUnitMaster();

// Create the table when it is missing.
void ensureICategorySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureICompanySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureIUnitSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Whether a live row other than excludeID (0 leaves none out) has the name,
// letter case ignored.
bool iCategoryNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
bool iCompanyNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
bool iUnitNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);

// The body of create and update: "txt" alone, other keys ignored.
struct LookupWriteRequest {
  std::string Txt;
  static std::optional<LookupWriteRequest> fromJSON(const nlohmann::json& body);
};

// The writes: the trimmed name must be free among the live rows
// ("nameExists"); update and delete answer "notFound" without a live row.
org::TxtMasterItem createLookupRow(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m, std::string_view name,
                                   int64_t userID);
org::TxtMasterItem renameLookupRow(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m, int64_t id,
                                   std::string_view name, int64_t userID);

}  // namespace qorvan::catalog
