#pragma once
// One surgical case with its team, its edit while not completed, and the
// stock and charges its operation's phase materials take on completion.
#include <memory>

#include "clinic/hooks.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

void GetSurgicalCase(http::Ctx& c);
void UpdateSurgicalCase(http::Ctx& c);

// The case's notes column, once per database.
void ensureSurgicalCaseNotesColumn(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Takes the operation's phase materials out of the branch's default
// warehouse and charges them (and the phases' staff costs) to the episode,
// in one transaction that holds the case's row lock; a case that already
// has material or cost lines, or "SurgicalCase" movements, takes nothing.
// Throws "warehouseRequired" for materials without a warehouse, the stock
// engine's codes, or the database's error.
void consumeSurgicalCasePhaseMaterials(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       const clinic::CaseMaterials& m);

}  // namespace qorvan::hospital
