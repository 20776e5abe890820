#pragma once
// A fresh database for the chart of accounts and the cost centres, with the
// cores driven as a handler drives them: ensures on the handle, then the
// core inside one committed transaction.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/apierr.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/account_cards.hpp"
#include "ledger/cost_centers.hpp"
#include "support/error_text.hpp"
#include "support/temp_db.hpp"

namespace qorvan::ledger::testing {

using nlohmann::ordered_json;
using testsupport::errorOf;

// "<status> <message>" of the reply a failure of f gets, "" when it succeeds.
template <typename F>
std::string answerOf(F&& f) {
  try {
    f();
  } catch (const core::Error& e) {
    return std::to_string(core::apierr::StatusOf(e)) + " " + core::apierr::ReplyOf(e).value("message", "");
  }
  return {};
}

// The table holds the seed chart once: 29 rows, ids 1 to 29, one live card
// per seed code.
inline void expectOneSeedChart(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto n = [&](const char* sql) { return db->query_row(ctx, sql)->get_int64(0); };
  EXPECT_EQ(n("SELECT COUNT(*) FROM \"accountCard\""), 29);
  EXPECT_EQ(n("SELECT COUNT(DISTINCT \"accountCardCode\") FROM \"accountCard\" "
              "WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE"),
            29);
  EXPECT_EQ(n("SELECT MAX(\"accountCardId\") FROM \"accountCard\""), 29);
}

class LedgerDb : public ::testing::Test {
 public:
  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"ledger.fdb"};
  std::shared_ptr<db::Database> db = tdb.db();
  // No other owner's ensure is plugged: tests create the currency and tax
  // tables they need.
  const handler::ReferenceEnsures plugged;

  // fn(tx) in a write transaction, committed when it returns.
  template <typename F>
  auto inTx(F&& fn) {
    db::Tx tx = db->begin(ctx);
    if constexpr (std::is_void_v<std::invoke_result_t<F&, db::Tx&>>) {
      fn(tx);
      tx.commit();
    } else {
      auto out = fn(tx);
      tx.commit();
      return out;
    }
  }
  int64_t insertID(const std::string& sql, db::Params p = {}) {
    return inTx([&](db::Tx& tx) { return tx.query_row(ctx, sql, p)->get_int64(0); });
  }
  int64_t count(const std::string& sql, db::Params p = {}) { return db->query_row(ctx, sql, p)->get_int64(0); }
  bool tableThere(const std::string& table) {
    return count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {table}) > 0;
  }

  static http::ListQuery allRows() {
    http::ListQuery q;
    q.All = true;
    return q;
  }

  // --- account cards -------------------------------------------------------
  AccountCardListPage listCards(const http::ListQuery& q = allRows(),
                                const std::optional<std::string>& parent = std::nullopt) {
    ensureAccountCardSchema(ctx, db);
    auto refs = prepareAccountCardListReferences(ctx, db, plugged);
    return inTx([&](db::Tx& tx) { return listAccountCards(ctx, tx, refs, q, parent); });
  }
  // The body as the handlers take it; a body of the wrong shape fails the
  // test.
  template <typename T>
  static T parsed(const nlohmann::json& body) {
    auto v = T::fromJSON(body);
    EXPECT_TRUE(v.has_value()) << body.dump();
    return v.value_or(T{});
  }

  ordered_json createCard(const nlohmann::json& body, int64_t user = 7) {
    auto req = parsed<AccountCardWriteRequest>(body);
    ensureAccountCardSchema(ctx, db);
    auto refs = prepareAccountCardReferences(ctx, db, req, plugged);
    return inTx([&](db::Tx& tx) { return insertAccountCard(ctx, tx, refs, req, user); });
  }
  ordered_json updateCard(int64_t id, const nlohmann::json& body, int64_t user = 7) {
    auto req = parsed<AccountCardWriteRequest>(body);
    ensureAccountCardSchema(ctx, db);
    auto refs = prepareAccountCardReferences(ctx, db, req, plugged);
    return inTx([&](db::Tx& tx) { return updateAccountCard(ctx, tx, refs, id, req, user); });
  }
  void deleteCard(int64_t id, int64_t user = 7) {
    ensureAccountCardSchema(ctx, db);
    inTx([&](db::Tx& tx) { deleteAccountCard(ctx, tx, id, user); });
  }
  ordered_json cardRow(int64_t id) {
    auto refs = prepareAccountCardListReferences(ctx, db, plugged);
    return inTx(
        [&](db::Tx& tx) { return loadAccountCardRow(ctx, tx, accountCardReferenceTablesIn(ctx, tx, refs), id, ""); });
  }
  // The id of the live card with the code.
  int64_t cardID(const std::string& code) {
    return count(
        "SELECT MAX(\"accountCardId\") FROM \"accountCard\" WHERE \"accountCardCode\" = ? "
        "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
        {code});
  }

  // --- cost centres --------------------------------------------------------
  ordered_json createCostCenter(const nlohmann::json& body) {
    auto req = parsed<CostCenterWriteRequest>(body);
    ensureCostCenterSchema(ctx, db);
    return inTx([&](db::Tx& tx) { return insertCostCenter(ctx, tx, req, 7); });
  }
  ordered_json updateCostCenter(int64_t id, const nlohmann::json& body) {
    auto req = parsed<CostCenterWriteRequest>(body);
    ensureCostCenterSchema(ctx, db);
    return inTx([&](db::Tx& tx) { return ledger::updateCostCenter(ctx, tx, id, req, 7); });
  }
  void deleteCostCenter(int64_t id) {
    ensureCostCenterSchema(ctx, db);
    inTx([&](db::Tx& tx) { ledger::deleteCostCenter(ctx, tx, id, 7); });
  }
  CostCenterListPage listCostCenters(const http::ListQuery& q, const std::optional<std::string>& parent) {
    ensureCostCenterSchema(ctx, db);
    return inTx([&](db::Tx& tx) { return ledger::listCostCenters(ctx, tx, q, parent); });
  }
};

}  // namespace qorvan::ledger::testing
