#pragma once
// What follows a change of the installation's activity in the modules above
// setup (the new activity's ready-made staff roles). The auth module plugs
// its own; unplugged, a change does nothing more.
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::setup {

using ActivityChanged =
    std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, std::string_view activity)>;

void plugActivityChanged(handler::App& app, ActivityChanged fn);
// Runs the plugged step of the context's application; nothing outside one.
void runActivityChanged(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view activity);

}  // namespace qorvan::setup
