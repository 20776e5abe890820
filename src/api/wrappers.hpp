#pragma once
// Route wrappers: the stages of the guards that module rows declare as data.
// A row is registered through addRow, which also records the row's
// permission guard in the application's gate table, which the route policy
// reads, so the two never disagree.
#include "auth/explicit_gates.hpp"
#include "handler/module.hpp"
#include "http/router.hpp"

namespace qorvan::api {

// The session's branch B checked against the query's and the JSON body's
// "branchId" (400 "invalidBranch", 403 "branchScopeMismatch"), then written
// into the query (and into the body when writeBody) and the request value
// "branchId".
void scopeToBranch(http::Ctx& c, int64_t B, bool writeBody);

// The stage of a guard.
http::Handler stageOf(const handler::Guard& guard);

// Registers the row on the group: its guards' stages, the given last check
// (when there is one), then its handler.
void addRow(http::Group& g, const handler::Route& row, auth::ExplicitGateTable& gates, http::Handler check = {});

}  // namespace qorvan::api
