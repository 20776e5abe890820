#pragma once
// Background work of which one run per database and kind is enough at a
// time (a fold of kept sums): a start while one runs or waits does nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/background_tasks.hpp"

namespace qorvan::handler {

void startOncePerDatabase(const core::Context& ctx, BackgroundTasks& tasks, const std::shared_ptr<db::Database>& db,
                          std::string_view kind, std::chrono::seconds timeout,
                          std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)> fn);

}  // namespace qorvan::handler
