#pragma once
// A document list's search over its own texts and the name of the live
// party (customer, vendor) it names: the documents whose own texts contain
// the search, with those of every live party whose name does. The own
// texts are read through the list's text index, the party's documents
// down the party column's index, so neither reads the whole list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "db/value.hpp"
#include "handler/kept_counts.hpp"

namespace qorvan::handler {

struct PartyTextSearch {
  const db::TextSearchIndex* index = nullptr;  // the document's own searched columns
  std::string table, idColumn;                 // the document table and its id
  std::vector<std::string> partyColumns;       // its parties' ids (a transfer's two warehouses)
  std::string partyTable = "account", partyId = "accountId", partyName = "accountTxt", partyDeleted = "accountIsDeleted";
};

// The live parties whose name contains the search, in id order; nullopt
// when they are more than one IN list takes (the caller reads as before).
std::optional<std::vector<int64_t>> partiesNamedTx(const core::Context& ctx, db::Tx& tx, const PartyTextSearch& s,
                                                   const std::string& search);

// "(<alias>.<party> IN (?, ...) OR ...)", or "1 = 0" for no parties, and
// its parameters.
std::string partyInSQL(const PartyTextSearch& s, std::string_view alias, size_t parties);
std::vector<db::Value> partyInParams(const PartyTextSearch& s, const std::vector<int64_t>& parties);

// The FROM clause that reads only the documents (alias) whose own texts may
// contain the search or whose party is one of the parties. Its parameters,
// partyTextSearchParams, come first in the statement's order.
std::string partyTextSearchFrom(const PartyTextSearch& s, std::string_view alias, size_t parties);
std::vector<db::Value> partyTextSearchParams(const PartyTextSearch& s, std::string_view search,
                                             const std::vector<int64_t>& parties);

// The documents of `where` (on alias, params) whose own texts match
// (ownMatch, ownParams: the search's conditions on them) or whose party is
// one of the parties. byParty, a kept count of where's documents per
// party (of a search with one party column), in its text key byPartyText
// when given, counts the parties' documents when given and based; the
// others are counted through the indexes.
int64_t partyTextSearchCountTx(const core::Context& ctx, db::Tx& tx, const PartyTextSearch& s, std::string_view alias,
                               const std::string& where, const std::vector<db::Value>& params, const std::string& search,
                               const std::string& ownMatch, const std::vector<db::Value>& ownParams,
                               const std::vector<int64_t>& parties, const KeptCount* byParty, bool* due,
                               const std::optional<std::string>& byPartyText = std::nullopt);

}  // namespace qorvan::handler
