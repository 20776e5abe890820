#pragma once
// The journal store: journalEntry (one header per entry) and
// journalEntryLine (its debit and credit lines). The ensures run on the
// handle before any business transaction; a poster checks inside its own
// transaction that they have run, and never creates anything there.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"

namespace qorvan::ledger {

// A poster's transaction found a journal table missing: its caller runs
// ensureJournalSchema before the transaction.
inline constexpr std::string_view ErrJournalSchemaMissing = "journalSchemaMissing";

// Both tables with every column of the header and the lines, the currency
// stamp included; older tables get the columns they lack. The index of the
// source guard (source type, source id) comes last.
void ensureJournalSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The five stamp columns of the header, then the two of the lines.
void ensureJournalCurrencySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// What the manual journals need: the journal schema, the status and the stamp.
void ensureJournalManualSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The entry date's index (the reports' ranges) and the status index (the
// few drafts the kept sums count and the trial balance takes off), once per
// database; a database goes on without one that fails.
void ensureJournalDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureJournalStatusIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The journal list's pages in both directions of its default order and of
// the date (the date index reads ascending).
void ensureJournalListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live entries' count per branch, kept for the list's total.
const handler::KeptCount& journalKeptCount();
// The changes of the keys the list's page marks walk (the id, the date, the
// number, the totals) and of the deletions.
const handler::KeptCount& journalOrderChanges();
// The changes of the status and the source type (the keys of the orders by
// them, beside journalOrderChanges).
const handler::KeptCount& journalKeyOrderChanges();
// The entries a search most of them match (a number's digits), kept per
// branch or for all; no text index: a new key reads every entry once.
const handler::KeptSearchCount& journalSearchKeptCount();
// Its log and triggers, once per database, at the warm-up before writers.
// After ensureJournalSchema.
void ensureJournalSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The journal list's sort key (status, sourceId, documentNo, sourceType,
// debitTotal, creditTotal; else empty) in SQL over the columns of row (an
// alias with its dot, or empty), as the list's indexes carry it.
std::string journalSortKeySQL(std::string_view key, std::string_view row);

// Inside the poster's transaction: both tables are there, else
// "journalSchemaMissing". One catalogue read, no cache, no DDL.
void ensureJournalSchemaTx(const core::Context& ctx, db::Tx& tx);

// The status shown for an entry: the stored one trimmed, else "Draft" for a
// manual journal, else "Posted".
std::string journalEffectiveStatus(std::string_view status, std::string_view sourceType);

}  // namespace qorvan::ledger
