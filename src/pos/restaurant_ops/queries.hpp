#pragma once
// Reads the restaurant screens share: the checks of a set of table visits,
// and the database's zone-less times, measured on the database's clock.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// A point-of-sale order attached to a visit, as the visit rows show it.
struct VisitCheckRow {
  int64_t id = 0;
  int64_t checkNo = 0;
  std::optional<int64_t> salesInvoiceId;
  int64_t guests = 0;
  std::string kitchenStatus, commercialStatus;
  bool awaitingPay = false;
  std::string fulfillment;
  double netTotal = 0;  // shown only, never summed as money
  int64_t lines = 0;
  std::string firedAt;  // the database's text, "" when not fired

  // Keys in the order the replies show them.
  nlohmann::ordered_json toJSON() const;
};

// The live dine-in checks (blank fulfilment counts as dine-in) of the
// visits, by visit, ordered by check number then id; served and cancelled
// checks included. An empty list runs no query. Lists of any length are
// bound in chunks (db::query_id_list). Throws the database's error.
std::map<int64_t, std::vector<VisitCheckRow>> loadBoardChecks(const core::Context& ctx, db::Tx& tx,
                                                              std::span<const int64_t> visitIDs);

// A nullable id of a reply row: the number, or null.
nlohmann::ordered_json jsonIdOrNull(const std::optional<int64_t>& id);

// The placeholders of an IN list of n values; "NULL" (matching nothing) for
// none. Lists longer than Firebird's limit go through db::query_id_list.
std::string intListPlaceholders(std::size_t n);

// The database's CURRENT_TIMESTAMP as a zone-less reading (offset 0); this
// process's local wall clock when it cannot be read.
core::Time databaseNow(const core::Context& ctx, db::Tx& tx);
// A stored time as the database writes it ("2025-01-31 12:30:05.1234", also
// with fewer fraction digits or none, with "T", or a bare date at midnight),
// read as a zone-less reading (offset 0); the zero time for blank or
// unreadable text.
core::Time parseDBTimestamp(std::string_view text);
// A zone-less reading to the second, as the database reads a timestamp
// text: "YYYY-MM-DD HH:MM:SS".
std::string dbSecondsText(const core::Time& t);
// A query's id filter: a whole number of at least 1 (trimmed), else none.
std::optional<int64_t> queryIDFilter(std::string_view text);

// Whole minutes from the stored time to now, truncated; 0 for no time or
// one in the future.
int64_t minutesSince(std::string_view timestamp, const core::Time& now);

}  // namespace qorvan::restaurant
