#pragma once
// Names and codes that live rows of a master hold once. A master's write
// checks for another live row before its insert, but two writes at one moment
// both pass that check; a unique expression index over the live, normalised
// value closes the gap. Its value is NULL for deleted rows (and rows the rule
// leaves out), so they never clash. The index is tried once per database: a
// table that already holds a duplicate logs that once and keeps serving
// without it. A write that meets the index answers the same refusal the
// master's check gives, never a database failure.
//
//   const handler::LiveUnique& taxNameRule() {
//     static const handler::LiveUnique r = handler::liveNameRule("tax", "taxTxt", "taxIsDeleted");
//     return r;
//   }
//   ensureTax...: handler::ensureLiveUnique(ctx, db, taxNameRule());   // before the transaction
//   write:        handler::refusingLiveDuplicates(tx, {&taxNameRule()}, [&] { tx.exec(ctx, insert, ...); });
//
// Under concurrent writes the engine was seen to let two uncommitted rows of
// one value into such an index, now and then. So writes of one table also
// take turns from their insert or update to the end of their transaction, on
// one handle and across the server processes sharing the database (a row of
// the database lock table taken in the write's transaction): a later writer
// meets a committed row, which the index always refuses.
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::handler {

struct LiveUnique {
  std::string Index;  // the index's full name
  std::string Table;
  // SQL over the table's columns: the value compared as the master's check
  // compares it, NULL where the rule does not apply (see liveValueSQL).
  std::string Value;
  // The refusal the check throws: a coded error (Status 0), or a refusal
  // with this status.
  std::string Code;
  int Status = 0;
};

// CASE WHEN "<deleted>" IS DISTINCT FROM TRUE [AND <when>] THEN <value> END.
std::string liveValueSQL(std::string_view deletedColumn, std::string_view value, std::string_view when = {});
// The usual code value: trimmed, blank codes left out, letter case folded by
// fold ("LOWER" or "UPPER"), as the code checks compare.
std::string liveCodeSQL(std::string_view deletedColumn, std::string_view codeColumn, std::string_view fold = "LOWER",
                        std::string_view scopeColumn = {});
// value within each value of a scope column (a kind, a type):
// "<scope>|<value>", NULL where either is.
std::string scopedSQL(std::string_view scopeColumn, std::string_view value);

// The name rule most masters share: LOWER("<name>") of live rows (where when
// holds; within each value of scopeColumn when given), refused with the coded
// "nameExists".
LiveUnique liveNameRule(std::string_view table, std::string_view nameColumn, std::string_view deletedColumn,
                        std::string_view when = {}, std::string_view scopeColumn = {});
// The code rule as liveCodeSQL compares, refused with the coded "codeExists".
LiveUnique liveCodeRule(std::string_view table, std::string_view codeColumn, std::string_view deletedColumn,
                        std::string_view fold = "LOWER", std::string_view scopeColumn = {});

// The rule refused as a refusal of this status.
LiveUnique withStatus(LiveUnique rule, int status);

// The rule's unique index, once per database (db::ensureIndexOncePerDatabase):
// schema work, run before the business transaction. Never throws.
void ensureLiveUnique(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                      const LiveUnique& rule) noexcept;

// The rule's refusal as the check throws it.
[[noreturn]] void refuseDuplicate(const LiveUnique& rule);

// Throws the refusal of the rule whose index e violates; returns otherwise.
void rethrowLiveDuplicate(const std::exception& e, std::initializer_list<const LiveUnique*> rules);

// Takes the turn of the rules' tables for tx, held until tx ends; once per
// table and transaction. A turn not had within a few seconds is gone
// without (the index alone guards then), so two writers that wait on each
// other's tables never hang.
void takeLiveWriteTurn(db::Tx& tx, std::initializer_list<const LiveUnique*> rules);

// Runs fn (the write, in tx) in the tables' turn; a unique violation of a
// rule's index answers that rule's refusal, every other failure goes on as
// it is.
template <typename F>
decltype(auto) refusingLiveDuplicates(db::Tx& tx, std::initializer_list<const LiveUnique*> rules, F&& fn) {
  takeLiveWriteTurn(tx, rules);
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    rethrowLiveDuplicate(e, rules);
    throw;
  }
}

}  // namespace qorvan::handler
