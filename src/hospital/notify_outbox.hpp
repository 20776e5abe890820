#pragma once
// The notification outbox: producers queue rows, one sender delivers them to
// the messaging gateway. Delivery is at least once and in effect once: a row
// is claimed by a committed compare-and-set before its call, each call
// carries the row's one delivery key (the gateway answers a repeated key
// without delivering again), passing failures are tried again after 1, 2,
// 4, 8 and 16 minutes and the sixth is final, and a claim older than five
// minutes (a stop between call and mark) is taken again with the same key.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// At most 40 queued rows, lowest id first, one at a time. The number of rows
// this batch claimed, whatever their outcome. Schema, setting and selection
// failures are thrown before anything is sent.
int64_t ProcessNotifyOutboxBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const core::Clock& clock = core::systemClock());

// One run of the background sender: logs a failure, or a count above 0.
void runNotifyOutbox(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const core::Clock& clock);

// GET /notify-outbox
void ListNotifyOutbox(http::Ctx& c);
// POST /notify-outbox
void CreateNotifyOutbox(http::Ctx& c);
// POST /notify-outbox/process
void ProcessNotifyOutboxNow(http::Ctx& c);

namespace testing {
// Called with a row's id after its gateway call, before its mark; a throw
// ends the batch there. Unset by nullptr.
void setAfterGatewayCall(std::function<void(int64_t id)> fn);
}  // namespace testing

}  // namespace qorvan::hospital
