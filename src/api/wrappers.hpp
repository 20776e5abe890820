#pragma once
// Route wrappers: the stages of the guards that module rows declare as data.
// A row is registered through addRow, which also records the row's
// permission guard in the application's gate table, which the route policy
// reads, so the two never disagree.
#include "auth/explicit_gates.hpp"
#include "handler/module.hpp"
#include "http/router.hpp"

namespace qorvan::api {

// The stage of a guard.
http::Handler stageOf(const handler::Guard& guard);

// Registers the row on the group: its guards' stages, then its handler.
void addRow(http::Group& g, const handler::Route& row, auth::ExplicitGateTable& gates);

}  // namespace qorvan::api
