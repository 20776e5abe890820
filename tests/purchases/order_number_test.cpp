// The purchase order number suggestion reads the top of the number index,
// past the deleted orders above the greatest live one: the same number the
// whole-table read of the live orders gave, without walking the table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "purchases/purchase_fixture.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

constexpr const char* kSuggest = "/api/v1/purchase-orders/suggest-document-no";

class OrderNumberHttp : public PurchaseHttp {
 protected:
  std::string suggestion() {
    const auto r = get(kSuggest);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("documentNo", "");
  }
  // The live orders' greatest number read over the whole table.
  std::string wholeTable() {
    auto row = inst.db()->query_row(
        inst.ctx(),
        "SELECT MAX(CAST(SUBSTRING(TRIM(\"purchaseOrderDocumentNo\") FROM 4) AS BIGINT)) FROM \"purchaseOrder\" "
        "WHERE \"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE AND TRIM(\"purchaseOrderDocumentNo\") STARTING WITH "
        "'PO-' AND SUBSTRING(TRIM(\"purchaseOrderDocumentNo\") FROM 4) SIMILAR TO '[0-9]{1,18}'");
    return fmt::format("PO-{:05d}", (row && !row->is_null(0) ? row->get_int64(0) : 0) + 1);
  }
  void store(const std::optional<std::string>& no, bool deleted) {
    exec("INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderIsDeleted\") VALUES (?, ?)",
         {no ? db::Value(*no) : db::Value(), deleted});
  }
};

TEST_F(OrderNumberHttp, SuggestsWhatTheWholeTableGave) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::optional<std::string>, bool>> rows;  // number, deleted
    const char* want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "PO-00001"},
      {"gaps", {{"PO-00003", false}, {"PO-00010", false}, {"PO-00007", false}}, "PO-00011"},
      {"deleted above the live",
       {{"PO-00020", true}, {"PO-00019", true}, {"PO-00005", false}, {"PO-00018", true}},
       "PO-00006"},
      {"only deleted", {{"PO-00004", true}}, "PO-00001"},
      {"other shapes never count",
       {{"po-00050", false},
        {"PO-12A", false},
        {"PO-", false},
        {"XPO-7", false},
        {"PI-00900", false},
        {"PO-1234567890123456789", false},
        {" PO-00008 ", false}},
       "PO-00009"},
      {"leading zeros and no number", {{"PO-12", false}, {"PO-0011", false}, {std::nullopt, false}}, "PO-00013"},
      {"past five digits", {{"PO-99999", false}}, "PO-100000"},
      {"eighteen digits", {{"PO-999999999999999998", false}, {"PO-7", true}}, "PO-999999999999999999"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM \"purchaseOrder\"");
    for (const auto& [no, deleted] : c.rows) store(no, deleted);
    EXPECT_EQ(wholeTable(), c.want) << c.what;
    EXPECT_EQ(suggestion(), c.want) << c.what;
  }
  // Another connection's order, then its deletion, counts at once.
  exec("DELETE FROM \"purchaseOrder\"");
  store("PO-00002", false);
  EXPECT_EQ(suggestion(), "PO-00003");
  const auto elsewhere = [&](const char* sql) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql);
    tx.commit();
  };
  elsewhere(
      "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderIsDeleted\") "
      "VALUES ('PO-00444', FALSE)");
  EXPECT_EQ(suggestion(), "PO-00445");
  elsewhere(
      "UPDATE \"purchaseOrder\" SET \"purchaseOrderIsDeleted\" = TRUE "
      "WHERE \"purchaseOrderDocumentNo\" = 'PO-00444'");
  EXPECT_EQ(suggestion(), "PO-00003");
}

TEST_F(OrderNumberHttp, ReadsTheTopOfTheIndexNotTheTable) {
  // 3,000 orders, every fortieth and the five greatest deleted, some with
  // no number.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 3000) DO BEGIN "
      "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderIsDeleted\") "
      "VALUES (IIF(MOD(:i, 13) = 0, NULL, 'PO-' || LPAD(:i, 5, '0')), MOD(:i, 40) = 0 OR :i > 2995); "
      "i = i + 1; END END");
  // The schema step and its index come with the first request.
  ASSERT_EQ(suggestion(), "PO-02996");
  const int64_t before = ts::recordReads(inst.db(), "purchaseOrder");
  const std::string got = suggestion();
  const int64_t read = ts::recordReads(inst.db(), "purchaseOrder") - before;
  EXPECT_EQ(got, wholeTable());
  // The whole-table read walked all 3,000.
  EXPECT_LT(read, 20);
}

}  // namespace
}  // namespace qorvan::purchases::testing
