#pragma once
// Live detail account cards with the ids a fixture's journal lines name, so
// that the journal writer, which posts to nothing else, takes them.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"
#include "ledger/account_card_schema.hpp"

namespace qorvan::testsupport {

inline void detailCards(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        std::initializer_list<int64_t> ids) {
  ledger::ensureAccountCardSchema(ctx, db);
  for (int64_t id : ids) {
    db->exec(ctx,
             "UPDATE OR INSERT INTO \"accountCard\" (\"accountCardId\", \"accountCardCode\", \"accountCardTxt\", "
             "\"accountCardType\", \"accountCardIsActive\", \"accountCardIsDeleted\") VALUES (?, ?, ?, 'detail', TRUE, "
             "FALSE) MATCHING (\"accountCardId\")",
             {id, "T" + std::to_string(id), "card " + std::to_string(id)});
  }
}

}  // namespace qorvan::testsupport
