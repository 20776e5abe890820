#pragma once
// The delivery list of a branch: a page's ids read down the index of its
// order (ties by id), the total from the kept count where only the branch
// and statuses narrow, then the page's rows and their look-ups.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/text_search.hpp"
#include "db/value.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::sales {

struct SalesDeliveryListFilter {
  int64_t branch = 0;                                  // the invoice's branch
  std::vector<std::string> statusIn;                   // statuses, a NULL one reading "Pending"
  std::string status;                                  // the stored status exactly, when statusIn is empty
  std::vector<std::pair<const char*, int64_t>> equal;  // a column of d and its value
  std::optional<db::Value> from, to;                   // bounds of the scheduled time
  // The search reads the deliveries the text indexes name (their own texts
  // and their invoice's number): both are filled.
  bool searchIndexed = false;
};

// The live deliveries per branch of their invoice and status.
const handler::KeptCount& salesDeliveryKeptCount();

// The statuses of the COD variance list, as SQL (a NULL is none of them).
inline constexpr std::string_view kSalesDeliveryCodVarianceStatuses = "('Partial', 'Short', 'Over', 'Waived')";
// The live deliveries of those statuses per branch of their invoice.
const handler::KeptCount& salesDeliveryCodVarianceKeptCount();

// The live deliveries of an invoice branch (the group) that a search most
// of them match, through their own texts or their invoice's number.
const handler::KeptSearchCount& salesDeliverySearchKeptCount();

// The tables, the list's indexes and the kept counts. DDL, once per database.
void ensureSalesDeliveryListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The index of the deliveries' own searched texts (address, phone, driver).
const db::TextSearchIndex& salesDeliverySearchIndex();
// Made and filled once per database, after the delivery table. DDL.
void ensureSalesDeliverySearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct SalesDeliveryPage {
  int64_t total = 0;
  nlohmann::ordered_json items;
  // The kept search wants a fold, or a search counted is worth keeping.
  bool searchCountDue = false;
  std::optional<std::string> searchToKeep;
};

// One page in q's order ("status", "scheduledat" lower-cased, else id), in
// one snapshot tx; q takes the page of `all`. countDue tells that the kept
// count wants a settle.
SalesDeliveryPage listSalesDeliveries(const core::Context& ctx, db::Tx& tx, const SalesDeliveryListFilter& f,
                                      http::ListQuery& q, bool* countDue);

}  // namespace qorvan::sales
