#pragma once
// A list's text index filled in the background when a search wants it and
// this process has not ensured it on the database (another database, or
// schema work since forgot it): over many rows a first filling takes longer
// than a request may wait, and the list meanwhile searches without it (the
// same rows in the same order).
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/work.hpp"

namespace qorvan::db {
struct TextSearchIndex;
}

namespace qorvan::handler {

using SearchIndexEnsure = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)>;

// Whether the index serves this search now; when it would but is not
// ready, its ensure is started once per database in the background.
bool searchIndexServes(Work& w, std::string_view search, const db::TextSearchIndex& index, std::string_view name,
                       SearchIndexEnsure ensure);

}  // namespace qorvan::handler
