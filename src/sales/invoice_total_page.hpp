#pragma once
// The sales invoices sorted by total, ties by id ascending either way: many
// invoices share a total (one price), and their records need not lie in id
// order, so every page (near or far, walked or read through the text index)
// takes the same tie to hold each invoice once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/value.hpp"
#include "handler/kept_counts.hpp"
#include "handler/page_marks.hpp"

namespace qorvan::sales {

// The sort's key as SQL orders it.
inline constexpr std::string_view kTotalKey = "COALESCE(si.\"salesInvoiceNetTotal\", 0)";

// A list by total under its conditions: its page marks' name (blank: it
// keeps none) and the counts of changes they hold under.
struct TotalTiedList {
  std::string list;
  std::vector<const handler::KeptCount*> changes;
  std::string where;  // " WHERE ..." over si
  std::vector<db::Value> params;
  bool desc = false;
};

// The list's name among the page marks, and its counts of changes (a
// search's rows also change with the texts it looks in).
TotalTiedList totalTiedList(std::string_view where, const std::vector<db::Value>& params, bool desc, bool searched);

// The ids of rows skip.. skip+take, read from the nearest mark at or before
// skip (else from the first row), keeping the marks passed: down the
// total's index a stretch of keys at a time, each key's rows put in id order
// (a key the stretch cuts read down the (total, id) index). due: the
// counts of changes that want settling.
std::vector<int64_t> totalTiedPageIds(const core::Context& ctx, db::Tx& tx, const TotalTiedList& l, int64_t skip,
                                      int64_t take, std::vector<const handler::KeptCount*>& due);

// A walk of a key's rows in record order that keeps the marks of the same
// list in (total, id) order: feed rows of each key together, then finish.
class TotalTiedMarks {
 public:
  explicit TotalTiedMarks(std::string list) : list_(std::move(list)) {}
  void add(const db::Value& key, int64_t id);
  // The marks of the rows fed so far (the last key's included).
  void finish(const db::Tx& tx, int64_t changes);
  // Keeps what is passed so far, while the walk goes on (pages asked
  // meanwhile read from them); the last key's rows wait for the next.
  void handOut(const db::Tx& tx, int64_t changes);

 private:
  void flushRun();
  std::string list_;
  int64_t at_ = 0;
  std::optional<db::Value> key_;
  std::vector<int64_t> run_;
  std::vector<handler::PageMark> passed_;
};

}  // namespace qorvan::sales
