#pragma once
// The rights stage of a protected row: after the route policy and the row's
// own wrappers, a session that is not full access passes only when one of
// the row's menu entries is allowed for it (as its menu shows them) or it
// holds one of the row's tokens. Refusal: 403 "forbiddenOperation".
#include <memory>

#include "auth/menu_scope.hpp"
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::api {

// The allowed entries of the request's session, from the cache or
// computed once per permissions epoch (the role's menu rows and the
// installation's activity).
std::shared_ptr<const auth::MenuSet> sessionMenuScope(http::Ctx& c, auth::MenuScopeCache& cache);

// Whether the session is full access (the flag, or the "*" token).
bool fullAccessSession(const session::UserInfo& user);

// The stage of a row, with its resolved rights; branch-scoped rows also get
// the session's branch scope.
http::Handler RightsCheck(const handler::Route& row, std::shared_ptr<auth::MenuScopeCache> cache);

}  // namespace qorvan::api
