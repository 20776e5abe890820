/*
 * Builds the SQL and parameters that find documents by their own text or by the name of a party
 * they refer to, and counts the matches. A caller first resolves the search to party ids with
 * partiesNamedTx, then hands those ids, or just their number, to the functions that build the
 * clauses. SQL text and parameter lists are made separately, so both halves must be given the same
 * parties and be joined in the same order.
 */
#include "handler/party_text_search.hpp"

#include <fmt/format.h>

#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/querier.hpp"

namespace qorvan::handler {

using db::quote_ident;

// Asks for one row beyond kMaxInList, so a list that just fits can be told from one that is too
// long. A null deleted flag counts as live.
std::optional<std::vector<int64_t>> partiesNamedTx(const core::Context& ctx, db::Tx& tx, const PartyTextSearch& s,
                                                   const std::string& search) {
  std::vector<int64_t> out;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST {0} p.{1} FROM {2} p WHERE p.{3} CONTAINING CAST(? AS "
                                     "VARCHAR(222)) AND p.{4} IS DISTINCT FROM TRUE ORDER BY p.{1}",
                                     db::kMaxInList + 1, quote_ident(s.partyId), quote_ident(s.partyTable),
                                     quote_ident(s.partyName), quote_ident(s.partyDeleted)),
                         {search});
       r.next();)
    out.push_back(r.get_int64(0));
  if (out.size() > db::kMaxInList) return std::nullopt;
  return out;
}

std::string partyInSQL(const PartyTextSearch& s, std::string_view alias, size_t parties) {
  // An IN list cannot be empty in SQL; this stays a valid, false condition and binds nothing.
  if (parties == 0) return "1 = 0";
  std::string out;
  for (const auto& column : s.partyColumns)
    out += fmt::format("{}{}.{} IN ({})", out.empty() ? "(" : " OR ", alias, quote_ident(column),
                       db::placeholders(parties));
  return out + ")";
}

// Repeats the whole list once per party column, matching partyInSQL: parties 7 and 9 over two
// columns bind as 7, 9, 7, 9.
std::vector<db::Value> partyInParams(const PartyTextSearch& s, const std::vector<int64_t>& parties) {
  std::vector<db::Value> out;
  for (size_t i = 0; i < s.partyColumns.size(); ++i) out.insert(out.end(), parties.begin(), parties.end());
  return out;
}

std::string partyTextSearchFrom(const PartyTextSearch& s, std::string_view alias, size_t parties) {
  const std::string own = db::textSearchFrom(*s.index, s.table, "o", s.idColumn);
  // The own texts' ids, and the parties' documents down the party's index;
  // UNION gives each document once.
  std::string ids = fmt::format("SELECT o.{}{}", quote_ident(s.idColumn), own);
  // With no parties no branch is added, and the clause binds the search key alone.
  for (size_t i = 0; parties > 0 && i < s.partyColumns.size(); ++i)
    ids += fmt::format(" UNION SELECT p.{} FROM {} p WHERE p.{} IN ({})", quote_ident(s.idColumn), quote_ident(s.table),
                       quote_ident(s.partyColumns[i]), db::placeholders(parties));
  return fmt::format(" FROM ({}) px JOIN {} {} ON {}.{} = px.{}", ids, quote_ident(s.table), alias, alias,
                     quote_ident(s.idColumn), quote_ident(s.idColumn));
}

std::vector<db::Value> partyTextSearchParams(const PartyTextSearch& s, std::string_view search,
                                             const std::vector<int64_t>& parties) {
  // The key comes first because the own-text select opens the union.
  std::vector<db::Value> out{db::textSearchKey(search)};
  const auto in = partyInParams(s, parties);
  out.insert(out.end(), in.begin(), in.end());
  return out;
}

int64_t partyTextSearchCountTx(const core::Context& ctx, db::Tx& tx, const PartyTextSearch& s, std::string_view alias,
                               const std::string& where, const std::vector<db::Value>& params,
                               const std::string& search, const std::string& ownMatch,
                               const std::vector<db::Value>& ownParams, const std::vector<int64_t>& parties,
                               const KeptCount* byParty, bool* due, const std::optional<std::string>& byPartyText) {
  // The index's texts are the own conditions' columns: an exact key names
  // exactly the documents whose own texts match.
  const bool exact = db::textSearchKeyIsExact(search);
  std::optional<std::map<std::optional<int64_t>, int64_t>> kept;
  // With two party columns one document could be counted under both parties, so kept counts serve
  // a single column only.
  if (byParty && !parties.empty() && s.partyColumns.size() == 1)
    kept = keptCountsByIdTx(ctx, db::Querier(tx), *byParty, due, byPartyText);
  if (kept) {
    int64_t n = 0;
    for (const int64_t p : parties) {
      // Kept counts of 4 and 2 make n 6; 3 own matches among other documents then give 9.
      if (auto it = kept->find(p); it != kept->end()) n += it->second;
    }
    // The own matches of the other parties' documents, and of those of none.
    std::vector<db::Value> args{db::textSearchKey(search)};
    args.insert(args.end(), params.begin(), params.end());
    std::string sql = "SELECT COUNT(*)" + db::textSearchFrom(*s.index, s.table, alias, s.idColumn) + where;
    if (!exact) {
      sql += " AND " + ownMatch;
      args.insert(args.end(), ownParams.begin(), ownParams.end());
    }
    const std::string party = fmt::format("{}.{}", alias, quote_ident(s.partyColumns.front()));
    // For a null party the IN test is null and so is its negation, so without IS NULL the
    // documents naming no party would be lost.
    sql += fmt::format(" AND ({} IS NULL OR NOT ({}))", party, partyInSQL(s, alias, parties.size()));
    args.insert(args.end(), parties.begin(), parties.end());
    return n + tx.query_row(ctx, sql, args)->get_int64(0);
  }
  std::vector<db::Value> args = partyTextSearchParams(s, search, parties);
  args.insert(args.end(), params.begin(), params.end());
  std::string sql = "SELECT COUNT(*)" + partyTextSearchFrom(s, alias, parties.size()) + where;
  // An inexact key may let in documents that do not match, so the conditions are tested again. The
  // party test has to stand beside ownMatch, or documents found by party alone would drop out; its
  // ids are therefore bound a second time, last.
  if (!exact) {
    sql += fmt::format(" AND ({} OR {})", ownMatch, partyInSQL(s, alias, parties.size()));
    args.insert(args.end(), ownParams.begin(), ownParams.end());
    const auto in = partyInParams(s, parties);
    args.insert(args.end(), in.begin(), in.end());
  }
  return tx.query_row(ctx, sql, args)->get_int64(0);
}

}  // namespace qorvan::handler
