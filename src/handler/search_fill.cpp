/*
 * Tells a list whether its search may go through the text index, and starts the index's filling in
 * the background when it may but is not ready. The caller gets false at once and searches without
 * it.
 */
#include "handler/search_fill.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/background_once.hpp"

namespace qorvan::handler {

bool searchIndexServes(Work& w, std::string_view search, const db::TextSearchIndex& index, std::string_view name,
                       SearchIndexEnsure ensure) {
  if (!db::textSearchNarrows(search)) return false;
  if (db::textSearchIndexReady(w.ctx(), w.db(), index)) return true;
  // The task can outlive the request, so it owns the ensure and a copy of the name instead of the
  // caller's view.
  startOncePerDatabase(w.ctx(), w.app().background, w.db(), name, std::chrono::hours(1),
                       [ensure = std::move(ensure), name = std::string(name)](const core::Context& ctx,
                                                                              const std::shared_ptr<db::Database>& db) {
                         try {
                           ensure(ctx, db);
                         } catch (const std::exception& e) {
                           core::log_warn("{}: the search index is not filled yet: {}", name, e.what());
                         }
                       });
  return false;
}

}  // namespace qorvan::handler
