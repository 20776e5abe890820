#pragma once
// A private handle on the installation's own main database, for the public
// set-up routes that have no session.
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::http {
class Ctx;
}
namespace qorvan::session {
class PoolSettings;
}

namespace qorvan::setup {

// Loads the configuration and connects to its main database (pinged within
// 30 s) with the pool profile of the request's application. The handle is
// the caller's; releaseSessionDB closes it. Throws the error; writes no
// reply.
std::shared_ptr<db::Database> connectInstallDBQuiet(const http::Ctx& c);
// The same with a given opener (the installation tool has no application).
std::shared_ptr<db::Database> connectInstallDBQuiet(const core::Context& ctx, const session::PoolSettings& opener);
// The same for a handler: on failure it answers 503
// "connection.mainDatabaseFailed" and returns nullptr.
std::shared_ptr<db::Database> openInstallDB(http::Ctx& c);

// The private handle, closed on every way out.
struct InstallHandle {
  std::shared_ptr<db::Database> db;
  ~InstallHandle();
};

}  // namespace qorvan::setup
