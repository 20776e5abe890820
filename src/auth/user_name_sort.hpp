#pragma once
// The users in the order of their employee account's name (COALESCE of the
// live account's name, '' for none), ties by id ascending either way. The
// name is kept beside each live user in a table of its own, by triggers on
// the users and on the accounts in the writer's own transaction, so a page
// is read down an index of that table instead of joining and sorting every
// user. A user's writer and the account's writer take the account's turn
// row before they read the other side, so of two at once one waits or
// fails rather than keep a name the other has changed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/background_tasks.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::auth {

// The tables, indexes and triggers; DDL, once per database. Nothing while
// the accounts' table is missing (the list sorts by the join).
void ensureUserNameSort(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Writes the names of the users no writer has written since the triggers
// stood, once the writers older than them have ended (within wait); true
// when the base stands.
bool settleUserNameSort(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        std::chrono::milliseconds wait = std::chrono::seconds(10));
void settleUserNameSortLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                             const std::shared_ptr<db::Database>& db);

// The page's user ids in that order, q.All applied, as the transaction
// sees them (total: its live users); nullopt before the base stands (due
// is then set) or while a name sorts apart from its index. A page far from
// both ends reads from the nearest page mark (marks: what it asks).
std::optional<std::vector<int64_t>> userIdsByNameTx(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                                    int64_t total, bool* due, handler::RunMarksAsk& marks);

// The page's ids in that order of the live users but leftOut (few, by id
// ascending, each a live user): the whole list's rows from the page's place
// on, moved on by those left out before it; far pages from a page mark.
std::optional<std::vector<int64_t>> userIdsByNameLeavingOutTx(const core::Context& ctx, db::Tx& tx,
                                                              const http::ListQuery& q, int64_t total,
                                                              const std::vector<int64_t>& leftOut, bool* due,
                                                              handler::RunMarksAsk& marks);

// The page's ids in that order among the users a condition over the user
// "u" holds (args bind its ?s; matches: how many it holds), walked down
// the names' index and testing each user in turn: a page near either end
// of a dense filter reads a few pages of users, not every match sorted.
// Nullopt where the index does not serve (as above; due is then set).
std::optional<std::vector<int64_t>> userIdsByNameWhereTx(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                                         int64_t matches, std::string_view userHolds,
                                                         const std::vector<db::Value>& args, bool* due);

}  // namespace qorvan::auth
