/*
 * Reads the session's database address while the request is still there, then queues the
 * submission, which opens the database and calls the submitter with a context carrying the
 * application.
 */
#include "sales/remote_submit.hpp"

#include <chrono>
#include <string>

#include "core/text.hpp"
#include "handler/app.hpp"
#include "session/session.hpp"

namespace qorvan::sales {
namespace {

constexpr std::chrono::seconds kRemoteSubmitTimeout{50};

std::string sessionDSN(const http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  if (!rs || !rs->session) return {};
  return std::string(core::text::trim_space(rs->session->DSN));
}

}  // namespace

void startRemoteEInvoiceSubmit(const http::Ctx& c, int64_t documentID, RemoteSubmit submit,
                               std::string_view stagedStatus) {
  if (core::text::trim_space(stagedStatus) == "None") return;
  const std::string dsn = sessionDSN(c);
  if (documentID <= 0 || dsn.empty()) return;
  handler::App& app = handler::app(c);
  app.background.start(kRemoteSubmitTimeout,
                       [&app, dsn, documentID, submit = std::move(submit)](const core::Context& ctx) {
                         std::shared_ptr<db::Database> db;
                         try {
                           db = app.pools.AcquireMainDBByDSN(ctx, dsn);
                         } catch (const std::exception&) {
                           return;
                         }
                         submit(handler::withApp(ctx, app), db, documentID);
                       });
}

}  // namespace qorvan::sales
