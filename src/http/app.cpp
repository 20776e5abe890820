#include "http/app.hpp"

#include <nlohmann/json.hpp>

#include "core/apierr.hpp"
#include "http/middleware.hpp"

namespace qorvan::http {

void jsonAPIErrorHandler(Ctx& c, const core::Error& err) {
  int status = 500;
  if (const auto* h = err.find<HttpError>()) status = h->status();
  c.json(status, core::apierr::ErrorJSONExtra(&err, nullptr));
}

std::unique_ptr<Router> NewApplication(std::string_view cors_allow_origins) {
  // Built first: an invalid origin list stops the build before anything else.
  Handler cors = CORS(cors_allow_origins);
  auto app = std::make_unique<Router>();
  app->set_error_handler(jsonAPIErrorHandler);
  app->use(RecoverJSON());
  app->use(RequestTiming());
  app->use(SecurityHeaders());
  app->use(std::move(cors));
  return app;
}

}  // namespace qorvan::http
