#pragma once
// The list of sales quotes or orders: newest date first, a page read down
// the date's index, the total from the kept count where no search narrows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/kept_counts.hpp"
#include "http/lists/list_query.hpp"
#include "sales/commercial_docs.hpp"

namespace qorvan::db {
struct TextSearchIndex;
}
namespace qorvan::handler {
struct KeptSearchCount;
}

namespace qorvan::sales {

// The live documents of the kind, per branch.
const handler::KeptCount& salesCommKeptCount(const SalesCommKind& kind);

// The live documents of the kind, per customer and branch.
const handler::KeptCount& salesCommCustomerKeptCount(const SalesCommKind& kind);

// The tables, the list's indexes and the kept counts of both kinds. DDL,
// once per database.
void ensureSalesCommercialListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The text index of the kind's numbers, and both kinds' filled at start: a
// first filling under running writers could wait on their rows. DDL.
const db::TextSearchIndex& salesCommSearchIndex(const SalesCommKind& kind);
void ensureSalesCommercialSearchIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The kept count of a search many live documents match, by number or by
// the live customer's name, in a branch or all; its log's triggers, on the
// documents and the accounts, made at start before any writer. DDL.
const handler::KeptSearchCount& salesCommSearchKeptCount(const SalesCommKind& kind);
void ensureSalesCommercialSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// What a list asks to settle of its kept search count.
struct SalesCommSearchDue {
  bool fold = false;
  std::optional<std::string> toKeep;  // the search whose key to make
  std::optional<int64_t> branch;
};

// One page of the live documents (in branch, when given) whose number or
// live customer's name contains q.Search, in one snapshot tx; countDue tells
// that a kept count wants a settle. A search reads through the number's
// text index once it is filled (searchIndexReady); searchDue tells what of
// the kept search count to settle.
http::ListReply listSalesCommDocs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                  const SalesCommKind& kind, const http::ListQuery& q, std::optional<int64_t> branch,
                                  bool* countDue, bool searchIndexReady = false,
                                  SalesCommSearchDue* searchDue = nullptr);

}  // namespace qorvan::sales
