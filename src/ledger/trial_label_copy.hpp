#pragma once
// The cards' labels in the trial balance's orders, stored in one row of the
// database as one packed value: a fresh process reads that value instead of
// every card's record (a fetched row costs more than its bytes), and brings
// it up to its snapshot by the log of label writes it was made under.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::ledger {

struct TrialLabelCopy {
  std::vector<int64_t> ids;                                 // the live cards, ascending
  std::vector<std::pair<std::string, std::string>> labels;  // code and name of ids
  // Per label (0 code, 1 name): the cards whose label is not empty, in the
  // report's order.
  std::array<std::vector<int64_t>, 2> ordered;
  // The log of label writes the labels answer for: its epoch and rows (id,
  // card), ascending by id.
  int64_t epoch = 0;
  std::vector<std::pair<int64_t, int64_t>> logged;
};

// The packed form and back; nullopt for a value this build does not read.
std::string packTrialLabelCopy(const TrialLabelCopy& c);
std::optional<TrialLabelCopy> unpackTrialLabelCopy(const std::string& packed, int64_t epoch);

// Makes the row's table (DDL, before any business transaction).
void ensureTrialLabelCopyTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The copy tx sees, where it was made under the epoch; nullopt without one
// (or without its table).
std::optional<TrialLabelCopy> readTrialLabelCopy(const core::Context& ctx, db::Tx& tx, int64_t epoch);
// The epoch and the count of log rows of the stored copy, as a fresh
// snapshot reads them; nullopt without one.
std::optional<std::pair<int64_t, size_t>> storedTrialLabelCopyState(const core::Context& ctx,
                                                                    const std::shared_ptr<db::Database>& db);
// Stores c in a transaction of its own; false where another writer holds
// the row (its copy serves as well).
bool storeTrialLabelCopy(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TrialLabelCopy& c);

}  // namespace qorvan::ledger
