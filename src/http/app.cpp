/*
 * Assembles the router with its stages and turns thrown errors into JSON replies, with status and
 * body both derived from the same error.
 */
#include "http/app.hpp"

#include "http/error_log.hpp"

#include <nlohmann/json.hpp>

#include "core/apierr.hpp"
#include "http/middleware.hpp"

namespace qorvan::http {

void replyError(Ctx& c, const std::exception& err) {
  const int status = core::apierr::StatusOf(err);
  // The reply may hide the cause, so it is kept for the log; logServerErrorReply writes a line for
  // status 500 only.
  if (status == 500) noteErrorDetail(c, err);
  c.json(status, core::apierr::ReplyOf(err));
}

void jsonAPIErrorHandler(Ctx& c, const core::Error& err) { replyError(c, err); }

std::unique_ptr<Router> NewApplication(std::string_view cors_allow_origins) {
  // Built first: an invalid origin list stops the build before anything else.
  Handler cors = CORS(cors_allow_origins);
  auto app = std::make_unique<Router>();
  app->set_error_handler(jsonAPIErrorHandler);
  app->use(RecoverJSON());
  app->use(RequestTiming());
  app->use(SecurityHeaders());
  app->use(std::move(cors));
  app->use(RefuseInvalidText());
  return app;
}

}  // namespace qorvan::http
