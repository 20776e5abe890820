#pragma once
// Cheque designs: named print layouts (form size and the places of the
// date, beneficiary and the two amounts), kept in table "bankChequeDesign"
// and soft-deleted. The server stores the ten measures and hands them back.
// A write goes: ChequeDesignWriteRequest::fromJSON, normalizeChequeDesign,
// then, after ensureBankChequeDesignSchema, create/update in one write
// transaction (name test and write together). Failures are thrown as coded
// core::Error or the database's error.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "banking/records.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::banking {

inline constexpr std::size_t kChequeMeasures = 10;

struct ChequeDesignWriteRequest {
  std::string Txt;
  std::array<std::optional<core::Decimal>, kChequeMeasures> Measures;  // in the row's key order
  static std::optional<ChequeDesignWriteRequest> fromJSON(const nlohmann::json& body);
};

struct ChequeDesignWrite {
  std::string Txt;
  std::array<core::Decimal, kChequeMeasures> Measures;  // absent ones 0
};
// Trims the name ("nameRequired" when empty); absent measures are 0.
ChequeDesignWrite normalizeChequeDesign(const ChequeDesignWriteRequest& req);

void ensureBankChequeDesignSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

const handler::LiveUnique& chequeDesignNameRule();
bool bankChequeDesignNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID);
// The row by id, deleted or not; nothing when there is none.
std::optional<nlohmann::ordered_json> loadBankChequeDesignRow(const core::Context& ctx, db::Tx& tx, int64_t id);

// The cheque designs list's table, its sorts and its kept count.
const ListedTable& bankChequeDesignListed();

// Live designs, search contained in the name; sortBy "txt", else "id".
ListPage listBankChequeDesigns(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query);
// "nameExists" (also before an update of an id no live row has), then the
// write; update "notFound" for no live row. The stored row.
nlohmann::ordered_json createBankChequeDesign(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                              const ChequeDesignWrite& w);
nlohmann::ordered_json updateBankChequeDesign(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                              const ChequeDesignWrite& w);
void deleteBankChequeDesign(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::banking
