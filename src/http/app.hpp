#pragma once
// The HTTP application: the error handler and the application-wide stages.
#include <memory>
#include <string_view>

#include "http/router.hpp"

namespace qorvan::http {

// The one adapter from a thrown error to the reply: the status and the body
// that core::apierr gives the error (StatusOf, ReplyOf).
void replyError(Ctx& c, const std::exception& err);
// The router's error handler: replyError.
void jsonAPIErrorHandler(Ctx& c, const core::Error& err);

// A router with jsonAPIErrorHandler and, in this order, RecoverJSON,
// RequestTiming, the security headers, CORS over cors_allow_origins and
// RefuseInvalidText.
// Throws core::Error when the origin list holds an invalid entry. The route
// table is registered by the caller.
std::unique_ptr<Router> NewApplication(std::string_view cors_allow_origins);

}  // namespace qorvan::http
