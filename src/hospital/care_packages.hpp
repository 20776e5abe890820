#pragma once
// Care packages: priced bundles of hospital charges, kept as a catalogue
// with their lines and applied to a visit episode as approved charge lines
// of the source kind "CarePackage".
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/querier.hpp"
#include "handler/live_unique.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// Package codes live once; a blank code takes the next free "PKG-" one.
const handler::LiveUnique& carePackageCodeRule();

// The live lines of the package in line order, as the list shows them; an
// empty list for an id not above 0 or a failed read, an unreadable line
// skipped.
nlohmann::json listCarePackageLines(const core::Context& ctx, const db::Querier& q, int64_t packageID);

// GET /care-packages
void ListCarePackages(http::Ctx& c);
// POST /care-packages
void CreateCarePackage(http::Ctx& c);
// POST /care-packages/:id/apply
void ApplyCarePackage(http::Ctx& c);

}  // namespace qorvan::hospital
