#pragma once
// How route handlers reach the signed-in session's databases and read facts
// of the session. The session comes from the request local "session"
// (session::RequestSession, set by AuthRequired).
//
// The shape of a handler that uses the database:
//
//   auto db = session::openSessionDB(c);
//   if (!db) return;                  // the reply is already written
//   // ... release on every way out: session::releaseSessionDB(db)
//   session::HandlerContext hc = session::handlerCtx(c, 30s);
//   ... ensure the schema, then every statement runs under hc.ctx() ...
//
// Time-outs: 30 s by default; 50 s for saving multi-line documents; 60 s for
// posting, unposting and file transfer; 120 s for reports, backup, restore
// and first-run set-up; 300 s for permission reconciliation and PDFs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "http/request.hpp"

namespace qorvan::session {

struct Session;

// The request's session, or nullptr when the local is missing or holds
// anything else.
std::shared_ptr<Session> requestSessionOf(const http::Ctx& c);

// The session's shared main handle. On failure the reply is written and
// nullptr comes back (the handler then returns without error):
//   no session or an empty main address: 401 {"status":"error","message":
//     "session database unavailable — sign in again"};
//   the pool cannot be acquired: 500 with the error reply of that error.
// The acquisition runs under the request's own context; its checks are
// bounded by 5 s each.
std::shared_ptr<db::Database> openSessionDB(http::Ctx& c);
// The same acquisitions throwing the error of the reply instead of writing it
// (the handler skeleton's form).
std::shared_ptr<db::Database> acquireSessionDB(const http::Ctx& c);
std::shared_ptr<db::Database> acquireSessionFilesDB(const http::Ctx& c);

// The session's shared files handle, or nullptr after the reply:
//   no session: 401 "invalid session";
//   empty files address or the pool cannot be acquired: 503
//     "filesDatabaseUnavailable", without any detail of the cause.
std::shared_ptr<db::Database> openSessionFilesDB(http::Ctx& c);

// Close the handle unless it is a shared pool of its kind (a private handle
// from Connect is closed; a shared one stays open). No handle: nothing.
void releaseSessionDB(const std::shared_ptr<db::Database>& handle);
void releaseSessionFilesDB(const std::shared_ptr<db::Database>& handle);

// The handler's work context: derived from the request's context, it ends
// after the time-out or when release() is called (at the latest when the
// object goes). A wait for a free attachment and every statement under it
// stop at the deadline with "context deadline exceeded" (requestTimeout).
class HandlerContext {
 public:
  explicit HandlerContext(core::Context ctx) : ctx_(std::move(ctx)) {}
  HandlerContext(const HandlerContext&) = delete;
  HandlerContext& operator=(const HandlerContext&) = delete;
  HandlerContext(HandlerContext&&) = default;
  HandlerContext& operator=(HandlerContext&&) = default;
  ~HandlerContext() { release(); }

  const core::Context& ctx() const { return ctx_; }
  operator const core::Context&() const { return ctx_; }
  void release() const { ctx_.cancel(); }

 private:
  core::Context ctx_;
};
HandlerContext handlerCtx(const http::Ctx& c, std::chrono::nanoseconds timeout);

// The session's connection type, trimmed and lower-cased; "" without one.
std::string sessionConnectionType(const http::Ctx& c);
// The branch id of the session's user; 0 without a session or a branch.
int64_t sessionBranchID(const http::Ctx& c);

// The trimmed device id when it is 1 to 222 bytes long; otherwise throws a
// new core::Error "dataError".
std::string validateClientDeviceID(std::string_view deviceID);

}  // namespace qorvan::session
