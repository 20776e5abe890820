/*
 * Opens the installation's database from freshly loaded configuration, for a command or an HTTP
 * request, and releases the handle that a request holds.
 */
#include "installation/install_db.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"
#include "http/app.hpp"
#include "session/handler_db.hpp"
#include "installation/codes.hpp"

namespace qorvan::setup {

std::shared_ptr<db::Database> connectInstallDBQuiet(const core::Context& ctx, const session::PoolSettings& opener) {
  // Stops an expired or cancelled context before any connecting starts.
  ctx.check();
  core::config::Config cfg = core::config::Load();
  return opener.Connect(cfg.Database);
}

std::shared_ptr<db::Database> connectInstallDBQuiet(const http::Ctx& c) {
  return connectInstallDBQuiet(c.context(), handler::app(c).pools);
}

std::shared_ptr<db::Database> openInstallDB(http::Ctx& c) {
  try {
    return connectInstallDBQuiet(c);
  } catch (const std::exception&) {
    // The reply is already sent when nullptr comes back, so the caller must simply return.
    http::replyError(c, core::Error::refusal(codes::kConnectionMainDatabaseFailed));
    return nullptr;
  }
}

InstallHandle::~InstallHandle() { session::releaseSessionDB(db); }

}  // namespace qorvan::setup
