/*
 * Keeps one callback per application in its hooks store and calls it when an activity changes,
 * finding the application through the context.
 */
#include "installation/activity_hooks.hpp"

#include "handler/app.hpp"

namespace qorvan::setup {
namespace {

struct Plugged {
  ActivityChanged changed;
};

}  // namespace

void plugActivityChanged(handler::App& app, ActivityChanged fn) {
  // Plugging again replaces the earlier callback; they do not add up.
  app.hooks.update<Plugged>([&](Plugged& p) { p.changed = std::move(fn); });
}

void runActivityChanged(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view activity) {
  const handler::App* app = handler::appOf(ctx);
  if (!app) return;
  const auto p = app->hooks.get<Plugged>();
  if (p && p->changed) p->changed(ctx, db, activity);
}

}  // namespace qorvan::setup
