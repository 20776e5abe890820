// The delivery list reads its page's ids down the index of its order and its
// total from a kept count per invoice branch and status: every page, order
// and total equal to the whole sort it replaced, after racing writers and
// invoices moved between branches too, without walking the table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "db/text_search.hpp"
#include "delivery_fixture.hpp"
#include "handler/kept_search_counts.hpp"
#include "sales/delivery_list.hpp"
#include "sales/invoice_schema.hpp"
#include "support/record_reads.hpp"

namespace qorvan::testsupport {
namespace {

using json = nlohmann::json;

class DeliveryList : public DeliveryHttp {
 protected:
  void SetUp() override {
    DeliveryHttp::SetUp();
    // The kept count's triggers stand before the first writer.
    sales::ensureSalesDeliveryListIndexes(inst.ctx(), inst.db());
  }

  // n deliveries over n / 3 invoices (one in three of the other branch),
  // statuses mixed with NULL ones, scheduled times in threes with gaps,
  // every ninth deleted, and one whose invoice is missing.
  void seed(int n) {
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE inv INTEGER; BEGIN WHILE (i < {0}) DO BEGIN "
        "IF (MOD(:i, 3) = 0) THEN INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceFulfillmentMode\", \"salesInvoiceStatus\", \"salesInvoiceCustomerTxt\") VALUES "
        "('INV-' || LPAD(:i, 4, '0'), IIF(MOD(:i, 9) = 6, {2}, {1}), 'Delivery', 'Posted', 'Nadia') "
        "RETURNING \"salesInvoiceId\" INTO :inv; "
        "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryDriverTxt\", "
        "\"salesDeliveryAddress\", \"salesDeliveryPhone1\", \"salesDeliveryFee\", \"salesDeliveryStatus\", "
        "\"salesDeliveryScheduledAt\", \"salesDeliveryIsDeleted\") VALUES (IIF(:i = 5, 999999, :inv), "
        "'Driver ' || MOD(:i, 4), 'Street ' || :i, '0500' || :i, 5, "
        "DECODE(MOD(:i, 5), 0, 'Pending', 1, 'Assigned', 2, NULL, 3, 'Delivered', 'OutForDelivery'), "
        "IIF(MOD(:i, 7) = 3, NULL, DATEADD((:i / 3) HOUR TO TIMESTAMP '2026-05-01 08:00:00')), MOD(:i, 9) = 8); "
        "i = i + 1; END END",
        n, branch, otherBranch));
  }

  static std::vector<int64_t> ids(const json& body) {
    std::vector<int64_t> out;
    for (const auto& i : body["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }

  // The rows as the list read them before: every match of the branch,
  // joined and sorted whole (equal keys by id, as the index gives them).
  std::vector<int64_t> oldRows(int64_t branchID, const std::string& where, const std::string& order) {
    std::vector<int64_t> out;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT d.\"salesDeliveryId\" FROM \"salesDelivery\" d JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = "
        "d.\"salesDeliverySalesInvoiceId\" WHERE d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND "
        "si.\"salesInvoiceBranchId\" = ?" +
            where + " ORDER BY " + order,
        {branchID});
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }

  struct Filter {
    std::string query, where;
  };
  // The search as the list matched it before, every delivery tested.
  static Filter searched(const std::string& text) {
    std::string query = "search=" + text;
    for (size_t at; (at = query.find(' ')) != std::string::npos;) query.replace(at, 1, "%20");
    return {query, fmt::format(" AND (si.\"salesInvoiceDocumentNo\" CONTAINING '{0}' OR d.\"salesDeliveryAddress\" "
                               "CONTAINING '{0}' OR d.\"salesDeliveryPhone1\" CONTAINING '{0}' OR "
                               "d.\"salesDeliveryDriverTxt\" CONTAINING '{0}')",
                               text)};
  }
  // Addresses and numbers a few deliveries hold, a phone every one holds,
  // a driver, the invoices' customer (their index names them, none
  // matches), none, texts the index cannot take exactly (a blank, longer
  // than its keys) and one character.
  static std::vector<Filter> searches() {
    std::vector<Filter> out;
    for (const char* t :
         {"street 1", "STREET 11", "inv-001", "0500", "driver 3", "nadia", "zz", "Street 100 of the old town", "7"})
      out.push_back(searched(t));
    return out;
  }

  // Every filter and order, three pages and the whole list of each: the
  // old rows and total, for the dispatchers of both branches.
  void expectPagesAsBefore(const std::string& when) {
    const std::vector<Filter> filters = {
        {"", ""},
        {"statusIn=Pending,%20Assigned",
         " AND COALESCE(d.\"salesDeliveryStatus\", 'Pending') IN ('Pending', 'Assigned')"},
        {"statusIn=Delivered,Bogus", " AND d.\"salesDeliveryStatus\" = 'Delivered'"},
        {"statusIn=Bogus&status=Assigned", ""},
        {"status=Pending", " AND d.\"salesDeliveryStatus\" = 'Pending'"},
        {"status=OutForDelivery", " AND d.\"salesDeliveryStatus\" = 'OutForDelivery'"},
        {"search=street%201",
         " AND (si.\"salesInvoiceDocumentNo\" CONTAINING 'street 1' OR d.\"salesDeliveryAddress\" "
         "CONTAINING 'street 1' OR d.\"salesDeliveryPhone1\" CONTAINING 'street 1' OR "
         "d.\"salesDeliveryDriverTxt\" CONTAINING 'street 1')"},
        {"dateFrom=2026-05-02&dateTo=2026-05-03",
         " AND d.\"salesDeliveryScheduledAt\" >= TIMESTAMP '2026-05-02 00:00:00' "
         "AND d.\"salesDeliveryScheduledAt\" < TIMESTAMP '2026-05-04 00:00:00'"},
    };
    expectPagesAsBefore(when, filters);
  }
  void expectPagesAsBefore(const std::string& when, const std::vector<Filter>& filters) {
    struct Order {
      std::string query, order;
    };
    const std::vector<Order> orders = {
        {"", "d.\"salesDeliveryId\""},
        {"sortBy=id&sortDir=desc", "d.\"salesDeliveryId\" DESC"},
        {"sortBy=status", "d.\"salesDeliveryStatus\", d.\"salesDeliveryId\""},
        {"sortBy=status&sortDir=desc", "d.\"salesDeliveryStatus\" DESC, d.\"salesDeliveryId\" DESC"},
        {"sortBy=ScheduledAt", "d.\"salesDeliveryScheduledAt\", d.\"salesDeliveryId\""},
        {"sortBy=scheduledAt&sortDir=desc", "d.\"salesDeliveryScheduledAt\" DESC, d.\"salesDeliveryId\" DESC"},
        {"sortBy=fee&sortDir=desc", "d.\"salesDeliveryId\" DESC"},
    };
    for (const auto& [tok, branchID] : {std::pair{&dispatcher, branch}, std::pair{&otherDispatcher, otherBranch}}) {
      for (const auto& f : filters) {
        for (const auto& o : orders) {
          const std::vector<int64_t> all = oldRows(branchID, f.where, o.order);
          const std::string query = f.query + "&" + o.query;
          for (int page : {1, 2, 30}) {
            const std::string target = fmt::format("/sales-deliveries?pageSize=7&page={}&{}", page, query);
            const auto r = as(*tok, "GET", target);
            ASSERT_EQ(r.status, 200) << r.res.body;
            const json body = r.json();
            EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size())) << when << " " << target;
            const size_t from = std::min<size_t>((page - 1) * 7, all.size()),
                         to = std::min<size_t>(from + 7, all.size());
            EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + from, all.begin() + to)) << when << " " << target;
          }
          const json whole = as(*tok, "GET", "/sales-deliveries?all=1&" + query).json();
          EXPECT_EQ(ids(whole), all) << when << " all " << query;
          EXPECT_EQ(whole["pageSize"], std::max<int64_t>(1, all.size())) << when << " all " << query;
        }
      }
    }
  }

  int64_t branchOf(int64_t invoiceID) {
    return count("SELECT \"salesInvoiceBranchId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {invoiceID});
  }
};

TEST_F(DeliveryList, PagesOrdersAndTotalsAsTheWholeSortGaveThem) {
  seed(120);
  // The totals below come from the kept count, not from a count.
  ASSERT_EQ(count("SELECT COUNT(*) FROM \"keptCountBase\" WHERE \"keptCountBaseList\" = 'salesDelivery'"), 1);
  expectPagesAsBefore("seeded");

  // A row of the page is the row its own read answers, but for the history.
  const int64_t one = oldRows(branch, "", "d.\"salesDeliveryId\"").front();
  json alone = as(dispatcher, "GET", "/sales-deliveries/" + std::to_string(one)).json()["item"];
  alone["history"] = json::array();
  EXPECT_EQ(as(dispatcher, "GET", "/sales-deliveries?pageSize=1").json()["items"][0], alone);

  // Writers at once, each request its own transaction: new deliveries,
  // transitions, deletions, and invoices moved to the other branch and back
  // while their deliveries change. A writer that meets a moved invoice's
  // lock may be refused; the counts must hold whatever won.
  const std::vector<int64_t> moving = {
      count("SELECT MIN(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceBranchId\" = ?", {branch}),
      count("SELECT MAX(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceBranchId\" = ?", {otherBranch})};
  const std::vector<int64_t> moved =
      oldRows(branch, fmt::format(" AND si.\"salesInvoiceId\" = {}", moving[0]), "d.\"salesDeliveryId\"");
  std::vector<int64_t> fresh;
  for (int i = 0; i < 16; ++i) fresh.push_back(invoice("Delivery", "Draft", i % 2 ? otherBranch : 0));
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w)
      writers.emplace_back([&, w] {
        const std::string& tok = w % 2 ? otherDispatcher : dispatcher;
        for (int i = 0; i < 4; ++i) {
          const int64_t made = delivery(fresh[i * 4 + w], json::object(), &tok);
          const std::string path = "/sales-deliveries/" + std::to_string(made);
          as(tok, "POST", path + "/transition", {{"status", "Assigned"}});
          if (i % 2) {
            EXPECT_EQ(as(tok, "DELETE", path).status, 200);
          }
        }
      });
    writers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        for (const int64_t inv : moving) {
          try {
            exec(
                "UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = IIF(\"salesInvoiceBranchId\" = ?, ?, ?) "
                "WHERE \"salesInvoiceId\" = ?",
                {branch, otherBranch, branch, inv});
          } catch (const std::exception&) {
            // A delivery of the invoice was being written at that moment.
          }
        }
      }
    });
    writers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        for (const int64_t d : moved) {
          const int64_t b = branchOf(moving[0]);
          as(b == branch ? dispatcher : otherDispatcher, "PUT", "/sales-deliveries/" + std::to_string(d),
             {{"status", i % 2 ? "Pending" : "Assigned"}});
        }
      }
    });
  }
  expectPagesAsBefore("after writers");

  // A move on its own takes its deliveries' counts along.
  const int64_t from = branchOf(moving[0]) == branch ? branch : otherBranch;
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE \"salesInvoiceId\" = ?",
       {from == branch ? otherBranch : branch, moving[0]});
  expectPagesAsBefore("after a move");
}

TEST_F(DeliveryList, APageReadsItsRowsNotTheTable) {
  seed(600);
  // The kept count's base is written, and the indexes read, before the
  // reads are counted.
  ASSERT_EQ(as(dispatcher, "GET", "/sales-deliveries?pageSize=10").status, 200);
  for (const std::string q :
       {"page=1", "page=3", "sortBy=status&sortDir=desc", "sortBy=scheduledAt&page=2", "statusIn=Pending,Assigned"}) {
    const int64_t deliveries = recordReads(inst.db(), "salesDelivery");
    const int64_t invoices = recordReads(inst.db(), "salesInvoice");
    const json body = as(dispatcher, "GET", "/sales-deliveries?pageSize=10&" + q).json();
    ASSERT_EQ(body["items"].size(), 10u) << q;
    // The count and the whole sort read every one of the 600, and an
    // invoice for each.
    EXPECT_LT(recordReads(inst.db(), "salesDelivery") - deliveries, 100) << q;
    EXPECT_LT(recordReads(inst.db(), "salesInvoice") - invoices, 100) << q;
  }
}

// The searches read the deliveries the text indexes name once both are
// filled: before, while writers race the first filling and after it, every
// page, order and total is the containing match over every delivery.
TEST_F(DeliveryList, SearchesAsBeforeWithWritersRacingTheFirstFill) {
  seed(120);
  expectPagesAsBefore("before the indexes", searches());
  const std::vector<int64_t> fresh = {invoice(), invoice(), invoice("Delivery", "Draft", otherBranch)};
  {
    std::vector<std::jthread> writers;
    writers.emplace_back([&] { sales::ensureSalesDeliverySearchIndex(core::Context::background(), inst.db()); });
    writers.emplace_back([&] { sales::ensureSalesInvoiceSearchIndex(core::Context::background(), inst.db()); });
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        const std::string& tok = w == 2 ? otherDispatcher : dispatcher;
        for (int i = 0; i < 4; ++i) {
          const int64_t made =
              delivery(fresh[w], {{"address", fmt::format("Street 1{}{}", w, i)}, {"phone1", "0600"}}, &tok);
          if (i == 1) {
            EXPECT_EQ(as(tok, "DELETE", "/sales-deliveries/" + std::to_string(made)).status, 200);
          }
          EXPECT_EQ(as(tok, "GET", "/sales-deliveries?search=street%201").status, 200);
        }
      });
    // Texts written before the filling, changed while it runs.
    writers.emplace_back([&] {
      exec(
          "UPDATE \"salesDelivery\" SET \"salesDeliveryAddress\" = 'Old town 5' WHERE \"salesDeliveryAddress\" = "
          "'Street 11'");
      exec(
          "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'INV-0010-B' WHERE \"salesInvoiceDocumentNo\" "
          "= 'INV-0003'");
    });
  }
  app.background.drain();
  ASSERT_TRUE(db::textSearchIndexReady(inst.ctx(), inst.db(), sales::salesDeliverySearchIndex()));
  std::vector<Filter> after = searches();
  after.push_back(searched("old town"));
  after.push_back(searched("0600"));
  expectPagesAsBefore("after the fill", after);
  // Written after it: a number and an address that move in and out of a
  // search, a deletion.
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'INV-0011' WHERE \"salesInvoiceDocumentNo\" = "
      "'INV-0010-B'");
  exec(
      "UPDATE \"salesDelivery\" SET \"salesDeliveryAddress\" = 'Street 1' WHERE \"salesDeliveryAddress\" = "
      "'Old town 5'");
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryIsDeleted\" = TRUE WHERE \"salesDeliveryAddress\" = 'Street 13'");
  expectPagesAsBefore("written after", after);
}

// A search few deliveries match reads those the indexes name, not every
// delivery and an invoice for each.
TEST_F(DeliveryList, ARareSearchReadsItsMatchesNotTheTable) {
  seed(600);
  sales::ensureSalesDeliverySearchIndex(inst.ctx(), inst.db());
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
  // The kept count's base and the list's schema steps (which make the
  // indexes' ensures run once more) before the reads are counted.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(as(dispatcher, "GET", "/sales-deliveries?pageSize=10&search=street%201").status, 200);
    app.background.drain();
  }
  for (const std::string q : {"search=street%20317", "search=inv-0042&sortBy=status&sortDir=desc",
                              "search=street%20599&sortBy=scheduledAt", "search=nowhere"}) {
    const int64_t deliveries = recordReads(inst.db(), "salesDelivery");
    const int64_t invoices = recordReads(inst.db(), "salesInvoice");
    ASSERT_EQ(as(dispatcher, "GET", "/sales-deliveries?pageSize=10&" + q).status, 200) << q;
    // The count and the walk read every one of the 600 twice, and an
    // invoice for each.
    EXPECT_LT(recordReads(inst.db(), "salesDelivery") - deliveries, 100) << q;
    EXPECT_LT(recordReads(inst.db(), "salesInvoice") - invoices, 100) << q;
  }
}

// A search most deliveries match (a phone each holds, the invoices' number
// prefix) takes its total from the kept search count: every page, order and
// total is still the containing match over every delivery, while writers
// add, rename, delete and move invoices (their number, their branch), and
// after; and a page reads a few deliveries, not every one.
TEST_F(DeliveryList, ADenseSearchPagesAsTheWholeSortWithWritersRacing) {
  seed(1800);
  sales::ensureSalesDeliverySearchIndex(inst.ctx(), inst.db());
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
  // And the invoices' customer: their index names every delivery, none
  // matches.
  const std::vector<Filter> dense = {searched("0500"), searched("inv-"), searched("STREET"), searched("nadia")};
  // The kept count's base, then each search's kept key.
  for (int i = 0; i < 2; ++i) {
    for (const Filter& f : dense) ASSERT_EQ(as(dispatcher, "GET", "/sales-deliveries?" + f.query).status, 200);
    app.background.drain();
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = ?",
                  {fmt::format("salesDelivery@{}", branch)}),
            4);
  expectPagesAsBefore("kept", dense);

  const int64_t mover =
      count("SELECT MIN(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceBranchId\" = ?", {branch});
  const int64_t renumbered =
      count("SELECT MAX(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceBranchId\" = ?", {branch});
  const std::vector<int64_t> fresh = {invoice(), invoice(), invoice("Delivery", "Draft", otherBranch)};
  // An invoice moving branch locks its deliveries: a write may be refused,
  // the totals must hold whatever won.
  const auto tried = [&](const std::string& sql, db::Params p) {
    try {
      exec(sql, std::move(p));
    } catch (const std::exception&) {
      // Another writer held the row.
    }
  };
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        const std::string& tok = w == 2 ? otherDispatcher : dispatcher;
        for (int i = 0; i < 5; ++i) {
          const int64_t made =
              delivery(fresh[w], {{"address", fmt::format("Street x{}{}", w, i)}, {"phone1", i % 2 ? "0500" : "0600"}},
                       &tok);
          const std::string path = "/sales-deliveries/" + std::to_string(made);
          if (i == 1) {
            EXPECT_EQ(as(tok, "DELETE", path).status, 200);
          } else if (i == 3) {
            as(tok, "PUT", path, {{"address", "Harbour road"}, {"phone1", "0700"}});
          }
          EXPECT_EQ(as(tok, "GET", "/sales-deliveries?search=0500&sortBy=status&sortDir=desc").status, 200);
        }
      });
    // Seeded deliveries renamed out of and into the searches, deleted.
    writers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        tried(
            "UPDATE \"salesDelivery\" SET \"salesDeliveryPhone1\" = IIF(MOD(?, 2) = 0, '0711', '0500 again'), "
            "\"salesDeliveryAddress\" = 'Quay ' || ? WHERE \"salesDeliveryAddress\" = ?",
            {i, i, fmt::format("Street {}", 40 + i)});
        tried("UPDATE \"salesDelivery\" SET \"salesDeliveryIsDeleted\" = TRUE WHERE \"salesDeliveryAddress\" = ?",
              {fmt::format("Street {}", 90 + i)});
        EXPECT_EQ(as(dispatcher, "GET", "/sales-deliveries?search=inv-").status, 200);
      }
    });
    // Invoices whose number or branch the searches read, written alone.
    writers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        tried(
            "UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = IIF(\"salesInvoiceBranchId\" = ?, ?, ?) "
            "WHERE \"salesInvoiceId\" = ?",
            {branch, otherBranch, branch, mover});
        tried("UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = ? WHERE \"salesInvoiceId\" = ?",
              {i % 2 ? "INV-9999" : "Z-1", renumbered});
      }
    });
  }
  // In the end one in the other branch, one numbered out of the search.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE \"salesInvoiceId\" = ?", {otherBranch, mover});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'Z-2' WHERE \"salesInvoiceId\" = ?", {renumbered});
  // The writes read over the kept keys, then folded into them.
  expectPagesAsBefore("after writers", dense);
  for (const Filter& f : dense) ASSERT_EQ(as(dispatcher, "GET", "/sales-deliveries?" + f.query).status, 200);
  app.background.drain();
  handler::settleKeptSearchCount(inst.ctx(), inst.db(), sales::salesDeliverySearchKeptCount());
  expectPagesAsBefore("folded", dense);

  for (const Filter& f : dense) {
    for (const std::string o : {"", "&sortBy=status&sortDir=desc", "&sortBy=scheduledAt"}) {
      const int64_t deliveries = recordReads(inst.db(), "salesDelivery");
      const int64_t invoices = recordReads(inst.db(), "salesInvoice");
      const json body = as(dispatcher, "GET", "/sales-deliveries?pageSize=10&" + f.query + o).json();
      ASSERT_EQ(body["items"].size(), f.query == "search=nadia" ? 0u : 10u) << f.query << o;
      // Counting every match read all 1,800 deliveries and their invoices.
      EXPECT_LT(recordReads(inst.db(), "salesDelivery") - deliveries, 150) << f.query << o;
      EXPECT_LT(recordReads(inst.db(), "salesInvoice") - invoices, 150) << f.query << o;
    }
  }
}

}  // namespace
}  // namespace qorvan::testsupport
