#pragma once
// An index that finds the rows some text column of which contains a search
// text (CONTAINING: any place, any case) without reading every row.
//
// Firebird 3 has no trigram or full-text index, and CONTAINING uses no index.
// So every position of every indexed text is kept as one row: the upper-cased
// text from that position on, cut to kTextSearchKeyChars characters, with the
// id the search answers. "Contains S" then is "some kept row STARTING WITH
// UPPER(S)", which runs on the index over the kept texts. A search longer than
// the kept texts finds a few rows more than it should: the caller keeps its
// own CONTAINING conditions, so the index only narrows the rows they read.
//
// Triggers on the indexed tables keep the rows in step with every writer
// (routes, imports, seeds, isql) in the writer's own transaction. The rows
// that exist when the index is first made are indexed then, once per
// database; a marker row records it for the set of sources it was made from.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/value.hpp"

namespace qorvan::db {

class Database;
class Tx;

inline constexpr int kTextSearchKeyChars = 20;

// One indexed table: its rows answer for the id in ownerColumn (their own id,
// or that of the row they belong to).
struct TextSearchSource {
  std::string table;
  std::string idColumn;
  std::string ownerColumn;
  std::vector<std::string> columns;  // VARCHAR columns
};

// The index table <table> holds Kind (the source's place in the list, the
// marker -1), SourceId, OwnerId and Text.
struct TextSearchIndex {
  std::string table;
  std::vector<TextSearchSource> sources;
};

// Makes the index table, its indexes and triggers once and indexes the rows
// already there; later calls read the marker and do nothing else. The source
// tables must exist. DDL, before any transaction.
void ensureTextSearchIndex(const core::Context& ctx, const std::shared_ptr<Database>& db, const TextSearchIndex& index);

// Whether ensureTextSearchIndex has completed on the handle's database in
// this process (no statement): a list that must not wait for a first
// filling reads without the index until then.
bool textSearchIndexReady(const core::Context& ctx, const std::shared_ptr<Database>& db, const TextSearchIndex& index);

// Whether the index's rows already there were indexed on the database, as
// tx sees it (the marker of its sources; of any set where none are given: a
// reader that knows only the index's name and the columns it covers), so
// that it is read though no ensure of this process has completed (the
// triggers made before the marker keep it).
bool textSearchIndexStands(const core::Context& ctx, Tx& tx, const TextSearchIndex& index);

// Whether the index is worth reading for this search: a single character is
// found in most rows, which a plain read of the table finds sooner.
bool textSearchNarrows(std::string_view search);

// The FROM clause that reads only the rows of `table alias` whose indexed texts
// may contain the search: " FROM (SELECT DISTINCT ...) sx JOIN <table> <alias>
// ON ...". It takes one parameter, textSearchKey(search), first in the
// statement's order. Only where textSearchNarrows(search).
std::string textSearchFrom(const TextSearchIndex& index, std::string_view table, std::string_view alias,
                           std::string_view idColumn);
Value textSearchKey(std::string_view search);

// Whether fewer than limit kept texts start with the search's key, read in
// tx: a search most rows match reads sooner down its table than through
// the index.
bool textSearchNamesFewer(const core::Context& ctx, Tx& tx, const TextSearchIndex& index, std::string_view search,
                          int64_t limit);

// The owners (each once) of the kept texts that start with the search's
// key, read from the index alone; nullopt where limit texts or more start
// with it (a search most rows match reads sooner down its table).
std::optional<int64_t> textSearchOwnersNamed(const core::Context& ctx, Tx& tx, const TextSearchIndex& index,
                                             std::string_view search, int64_t limit);

// Whether the rows a key names are exactly those some indexed column of
// which CONTAINS the search: a search no longer than the kept texts, of
// characters UPPER and CONTAINING fold alike (ASCII letters, digits and the
// signs codes use). The caller may then drop its CONTAINING conditions
// where they test the index's own columns.
bool textSearchKeyIsExact(std::string_view search);

}  // namespace qorvan::db
