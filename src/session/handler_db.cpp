/*
 * Gives route handlers the databases and facts of the session kept in the request. The acquire
 * functions throw, and the open functions turn those same errors into a written reply and nullptr.
 * The release functions close a handle only when it is not a shared pool of its kind. Session
 * lookups all go through requestLocal, so a missing session is recognised in one place.
 */
#include "session/handler_db.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "http/app.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "core/codes.hpp"
#include "session/codes.hpp"

namespace qorvan::session {
namespace {

constexpr size_t kMaxClientDeviceIDBytes = 222;

// A local without a session pointer counts as no local, so callers use rs->session without a
// further check.
const RequestSession* requestLocal(const http::Ctx& c) {
  const RequestSession* rs = c.local<RequestSession>(kSessionLocal);
  return rs && rs->session ? rs : nullptr;
}

}  // namespace

std::shared_ptr<Session> requestSessionOf(const http::Ctx& c) {
  const RequestSession* rs = requestLocal(c);
  return rs ? rs->session : nullptr;
}

std::shared_ptr<db::Database> acquireSessionDB(const http::Ctx& c) {
  std::shared_ptr<Session> s = requestSessionOf(c);
  if (!s || core::text::trim_space(s->DSN).empty()) {
    throw core::Error::refusal(codes::kSessionDatabaseUnavailableSignInAgainText);
  }
  return s->MainDB(c.context());
}

std::shared_ptr<db::Database> acquireSessionFilesDB(const http::Ctx& c) {
  std::shared_ptr<Session> s = requestSessionOf(c);
  if (!s) throw core::Error::refusal(codes::kInvalidSessionText);
  // Built before the try so that an empty address and a failed acquisition give the same refusal.
  const auto unavailable = core::Error::refusal(codes::kFilesDatabaseUnavailable);
  if (core::text::trim_space(s->FilesDSN).empty()) throw unavailable;
  try {
    return s->FilesDB(c.context());
  } catch (const std::exception&) {
    // The cause stays out of the reply.
    throw unavailable;
  }
}

std::shared_ptr<db::Database> openSessionDB(http::Ctx& c) {
  try {
    return acquireSessionDB(c);
  } catch (const std::exception& e) {
    http::replyError(c, e);
    return nullptr;
  }
}

std::shared_ptr<db::Database> openSessionFilesDB(http::Ctx& c) {
  try {
    return acquireSessionFilesDB(c);
  } catch (const std::exception& e) {
    http::replyError(c, e);
    return nullptr;
  }
}

void releaseSessionDB(const std::shared_ptr<db::Database>& handle) {
  // Other requests may be using a pooled handle, and closing it here would end their work too.
  if (!handle || IsPooledMainDB(handle)) return;
  handle->close();
}

void releaseSessionFilesDB(const std::shared_ptr<db::Database>& handle) {
  if (!handle || IsPooledFilesDB(handle)) return;
  handle->close();
}

HandlerContext handlerCtx(const http::Ctx& c, std::chrono::nanoseconds timeout) {
  return HandlerContext(core::Context::with_timeout(c.context(), timeout));
}

std::string sessionConnectionType(const http::Ctx& c) {
  std::shared_ptr<Session> s = requestSessionOf(c);
  if (!s) return {};
  return core::text::to_lower(core::text::trim_space(s->ConnectionType));
}

int64_t sessionBranchID(const http::Ctx& c) {
  const RequestSession* rs = requestLocal(c);
  if (!rs) return 0;
  // The request's consistent copy of the profile.
  return rs->view.User.BranchID.value_or(0);
}

std::string validateClientDeviceID(std::string_view deviceID) {
  std::string_view t = core::text::trim_space(deviceID);
  // The limit applies after trimming and counts bytes, not characters: 112 two-byte letters make
  // 224 bytes and are refused.
  if (t.empty() || t.size() > kMaxClientDeviceIDBytes) throw core::Error::coded(codes::kDataErrorAt500);
  return std::string(t);
}

}  // namespace qorvan::session
