// The voucher lists at size: every sort of the screens each way, the
// filters a branch-bound user and a search bring, against the plain read of
// the header table, before and after writers; and what a first page and the
// number's suggestion read of it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "support/record_reads.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

class VoucherList : public VoucherDb {
 protected:
  // n vouchers of the kind: numbered or not, a spread of dates, payees,
  // statuses and totals (some NULL), two branches, some deleted, a pay line
  // on every other one.
  void seed(const VoucherKind& k, int from, int n, bool numbered) {
    const std::string t(k.table);
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = {0}; DECLARE v INTEGER; BEGIN WHILE (i < {1}) DO BEGIN "
        "INSERT INTO \"{2}\" (\"{2}DocumentNo\", \"{2}ExternalRef\", \"{2}Date\", \"{3}\", \"{2}BranchId\", "
        "\"{2}Status\", \"{2}PaymentTotal\", \"{2}IsDeleted\") VALUES ("
        "IIF({4} = 1, '{5}' || LPAD(:i, 5, '0'), NULL), 'REF-' || (:i * 7), "
        "DATEADD(MOD(:i * 37, 97) DAY TO TIMESTAMP '2025-02-01 00:00:00'), 'Party ' || MOD(:i * 13, 40), "
        "IIF(MOD(:i, 3) = 0, {6}, {7}), IIF(MOD(:i, 5) = 0, 'Draft', IIF(MOD(:i, 11) = 0, 'Cancelled', 'Posted')), "
        "IIF(MOD(:i, 17) = 0, NULL, MOD(:i * 31, 300)), MOD(:i, 50) = 7) RETURNING \"{2}Id\" INTO :v; "
        "IF (MOD(:i, 2) = 0) THEN INSERT INTO \"{2}PayLine\" (\"{2}Id\", \"{2}PayLineAmount\") VALUES (:v, 1); "
        "i = i + 1; END END",
        from, from + n, t, k.partyCol("Txt"), numbered ? 1 : 0, k.numberPrefix, otherBranch, branch));
  }

  // The live vouchers the filter keeps in the order's key, ties by id:
  // (id, key text, pay lines).
  struct Row {
    int64_t id;
    std::string key;
    int64_t lines;
  };
  // The live pay lines of each voucher that has any, in one read.
  std::map<int64_t, int64_t> liveLines(const VoucherKind& k) {
    const std::string t(k.table);
    std::map<int64_t, int64_t> out;
    db::Rows r = db()->query(ctx(), fmt::format("SELECT \"{0}Id\", COUNT(*) FROM \"{0}PayLine\" WHERE "
                                                "\"{0}PayLineIsDeleted\" IS DISTINCT FROM TRUE GROUP BY 1",
                                                t));
    while (r.next()) out[r.get_int64(0)] = r.get_int64(1);
    return out;
  }
  std::vector<Row> plain(const VoucherKind& k, const std::string& order, const std::string& dir,
                         const std::string& cond, const db::Params& p, const std::map<int64_t, int64_t>& lines) {
    const std::string t(k.table);
    std::vector<Row> out;
    const std::string sql = fmt::format(
        "SELECT pv.\"{0}Id\", COALESCE(TRIM(TRAILING FROM CAST({1} AS VARCHAR(100))), '') FROM \"{0}\" pv "
        "WHERE pv.\"{0}IsDeleted\" IS DISTINCT FROM TRUE{2} ORDER BY {1} {3}, pv.\"{0}Id\"",
        t, order, cond, dir);
    db::Rows r = db()->query(ctx(), sql, p);
    while (r.next()) {
      const auto n = lines.find(r.get_int64(0));
      out.push_back({r.get_int64(0), r.get_string(1), n == lines.end() ? 0 : n->second});
    }
    return out;
  }

  // Each sort each way, pages 1 and 3 of 20, for each filter: the count,
  // the page's keys in order (its ids where nothing ties), each row's line
  // count.
  void expectSameAsPlainRead(const VoucherKind& k) {
    const std::string t(k.table), pv = "pv.\"" + t;
    const struct {
      const char* key;
      std::string order;
    } sorts[] = {{"", pv + "Id\""},
                 {"date", pv + "Date\""},
                 {"documentNo", pv + "DocumentNo\""},
                 {"status", pv + "Status\""},
                 {"total", "COALESCE(" + pv + "PaymentTotal\", 0)"},
                 {k.partyKey.data(), "pv.\"" + k.partyCol("Txt") + "\""}};
    const std::string searched = fmt::format(
        " AND ({0}DocumentNo\" CONTAINING ? OR {0}ExternalRef\" CONTAINING ? OR "
        "pv.\"{1}\" CONTAINING ?)",
        pv, k.partyCol("Txt"));
    const struct {
      std::string query, cond;
      std::vector<db::Value> params;
    } filters[] = {
        {"", "", {}},
        {fmt::format("&branchId={}", branch), fmt::format(" AND {}BranchId\" = ?", pv), {branch}},
        {"&status=Draft", fmt::format(" AND {}Status\" = 'Draft'", pv), {}},
        {fmt::format("&branchId={}&status=Posted", otherBranch),
         fmt::format(" AND {0}BranchId\" = ? AND {0}Status\" = 'Posted'", pv),
         {otherBranch}},
        {"&search=10", searched, {std::string("10"), std::string("10"), std::string("10")}},
        {"&search=REF-700", searched, {std::string("REF-700"), std::string("REF-700"), std::string("REF-700")}},
        {"&search=party%2033", searched, {std::string("party 33"), std::string("party 33"), std::string("party 33")}},
        {fmt::format("&search=10&branchId={}", branch),
         searched + fmt::format(" AND {}BranchId\" = ?", pv),
         {std::string("10"), std::string("10"), std::string("10"), branch}},
    };
    const std::map<int64_t, int64_t> lines = liveLines(k);
    for (const auto& f : filters) {
      for (const auto& s : sorts) {
        for (const std::string dir : {"asc", "desc"}) {
          const auto all = plain(k, s.order, dir, f.cond, f.params, lines);
          std::map<int64_t, Row> byID;
          for (const auto& r : all) byID[r.id] = r;
          for (const int page : {1, 3}) {
            SCOPED_TRACE(fmt::format("{} sort '{}' {} page {}{}", k.path, s.key, dir, page, f.query));
            auto reply = get(
                fmt::format("/api/v1{}?sortBy={}&sortDir={}&pageSize=20&page={}{}", k.path, s.key, dir, page, f.query));
            ASSERT_EQ(reply.status, 200) << reply.res.body;
            const json j = reply.json();
            EXPECT_EQ(j["totalCount"], static_cast<int64_t>(all.size()));
            std::vector<std::string> want, got;
            std::vector<int64_t> wantIDs, gotIDs;
            for (size_t i = static_cast<size_t>(page - 1) * 20; i < all.size() && want.size() < 20; ++i) {
              want.push_back(all[i].key);
              wantIDs.push_back(all[i].id);
            }
            for (const auto& item : j["items"]) {
              const int64_t id = item["id"];
              gotIDs.push_back(id);
              auto it = byID.find(id);
              got.push_back(it == byID.end() ? "not listed" : it->second.key);
              if (it != byID.end()) {
                EXPECT_EQ(item["payLinesCount"], it->second.lines) << id;
              }
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(std::set<int64_t>(gotIDs.begin(), gotIDs.end()).size(), gotIDs.size());
            // Rows tied on a key walked down its index come in the order
            // their records lie in, which the writers change: the page holds
            // the same keys as the whole sort's page, each row once and each
            // a match. The ids themselves only where nothing ties.
            if (s.key[0] == '\0') {
              EXPECT_EQ(gotIDs, wantIDs);
            }
          }
        }
      }
    }
  }
};

TEST_F(VoucherList, EverySortAndFilterAnswersAsThePlainReadBeforeAndAfterWriters) {
  seed(kPaymentVoucher, 1, 1200, true);
  seed(kReceiptVoucher, 1, 1200, false);
  for (const VoucherKind* k : {&kPaymentVoucher, &kReceiptVoucher}) {
    ASSERT_EQ(get(std::string("/api/v1") + std::string(k->path)).status, 200);  // the list's indexes and count
    ensureVoucherSearchIndex(ctx(), db(), *k);
    expectSameAsPlainRead(*k);
    // "10" is kept before the writers come: its count after them is the
    // kept one brought up to date.
    handler::settleKeptSearchCount(ctx(), db(), voucherSearchKeptCount(*k), std::string("10"));
  }

  // Writers after the kept count and the texts stand, some of them at once:
  // new vouchers, moves between branches and statuses, deletions, renames.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (const VoucherKind* k : {&kPaymentVoucher, &kReceiptVoucher}) {
        seed(*k, 2000 + w * 100, 60, k->paysOut);
        const std::string t(k->table);
        // Each writer changes rows of its own.
        const std::string mine = fmt::format("MOD(\"{0}Id\", 4) = {1} AND MOD(\"{0}Id\" / 4, 10)", t, w);
        exec(fmt::format("UPDATE \"{0}\" SET \"{0}BranchId\" = ?, \"{0}Status\" = 'Posted' WHERE {1} = 0", t, mine),
             {otherBranch});
        exec(fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE {1} = 3", t, mine));
        exec(fmt::format("UPDATE \"{0}\" SET \"{1}\" = 'Renamed 10' WHERE {2} = 6", t, k->partyCol("Txt"), mine));
      }
    });
  }
  for (auto& w : writers) w.join();
  for (const VoucherKind* k : {&kPaymentVoucher, &kReceiptVoucher}) expectSameAsPlainRead(*k);
}

TEST_F(VoucherList, AFirstPageAndTheNumberSuggestionReadFewVouchers) {
  seed(kPaymentVoucher, 1, 3000, true);
  seed(kReceiptVoucher, 1, 3000, false);
  for (const VoucherKind* k : {&kPaymentVoucher, &kReceiptVoucher}) {
    const std::string list = std::string("/api/v1") + std::string(k->path);
    ASSERT_EQ(get(list).status, 200);
    const struct {
      std::string target;
      int64_t most;
    } cases[] = {
        {list, 150},
        {list + "?sortBy=date&sortDir=desc", 150},
        {list + "?sortBy=total", 150},
        {list + fmt::format("?branchId={}&sortBy=status&sortDir=desc", branch), 300},
        // The receipts carry no number: the suggestion finds none at once.
        {list + "/suggest-document-no", 10},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      const int64_t before = testsupport::recordReads(db(), std::string(k->table));
      auto r = get(c.target);
      ASSERT_EQ(r.status, 200) << r.res.body;
      EXPECT_LE(testsupport::recordReads(db(), std::string(k->table)) - before, c.most);
    }
  }
  EXPECT_EQ(get("/api/v1/payment-vouchers/suggest-document-no").res.body, R"({"status":"ok","documentNo":"PV-03001"})");
  EXPECT_EQ(get("/api/v1/receipt-vouchers/suggest-document-no").res.body, R"({"status":"ok","documentNo":"RV-00001"})");
}

}  // namespace
}  // namespace qorvan::vouchers::testing
