#pragma once
// What a posted sales document starts after its commit: the remote
// e-invoice submission on the application's background tasks, under its
// own deadline of 50 seconds, on the shared handle of the session's
// database. The reply does not wait; a handle that cannot be had ends it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "http/request.hpp"

namespace qorvan::sales {

using RemoteSubmit = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, int64_t)>;

// Nothing for an id below 1, a session without a database address, or a
// document whose e-invoice status, as read after its post, is "None": the
// submitters stop there, so they are not woken to read it again. An empty
// status (not read back) starts it.
void startRemoteEInvoiceSubmit(const http::Ctx& c, int64_t documentID, RemoteSubmit submit,
                               std::string_view stagedStatus = {});

}  // namespace qorvan::sales
