// Posts and edits of one purchase document sent at the same moment, round
// after round through the real route table: what a posted document says is
// always what its movements and its one entry say, two returns of one
// remaining quantity never both post, and the loser answers a coded refusal.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "purchases/purchase_return_fixture.hpp"

namespace qorvan::purchases::testing {
namespace {

constexpr int kRounds = 20;

class PurchaseRacesHttp : public PurchaseReturnHttp {
 protected:
  Decimal storedBaseQty(const std::string& lineTable, const std::string& header, int64_t id) {
    return dec("SELECT SUM(\"" + lineTable + "Qty\" * \"" + lineTable + "ConversionRate\") FROM \"" + lineTable +
                   "\" WHERE \"" + header + "Id\" = ? AND \"" + lineTable + "IsDeleted\" IS DISTINCT FROM TRUE",
               {id});
  }
  Decimal movedQty(const std::string& source, int64_t id) {
    return dec(
        "SELECT SUM(\"inventoryMovementQtyBase\") FROM \"inventoryMovement\" "
        "WHERE \"inventoryMovementSourceType\" = ? AND \"inventoryMovementSourceId\" = ?",
        {source, id});
  }
  Decimal entryTotal(const std::string& source, int64_t id) {
    return dec(
        "SELECT SUM(\"journalEntryDebitTotal\") FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
        "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {source, id});
  }
  Decimal stored(const std::string& table, const char* column, int64_t id) {
    return dec("SELECT \"" + table + column + "\" FROM \"" + table + "\" WHERE \"" + table + "Id\" = ?", {id});
  }
  // A posted document agrees with what it moved and booked; a draft moved
  // and booked nothing.
  void expectConsistent(const std::string& table, int64_t id, int round) {
    const std::string st = table == "purchaseInvoice" ? status(id) : returnStatus(id);
    if (st != "Posted") {
      EXPECT_EQ(movements(id, table), 0) << round;
      EXPECT_EQ(entries(id, table), 0) << round;
      return;
    }
    EXPECT_EQ(entries(id, table), 1) << round;
    EXPECT_EQ(storedBaseQty(table + "Line", table, id).to_string(), movedQty(table, id).to_string()) << round;
    EXPECT_EQ(stored(table, "Total", id).to_string(), entryTotal(table, id).to_string()) << round;
  }
  // Credits less debits on the vendor's card for the vendor, over live entries.
  Decimal vendorBalance() {
    return dec(
        "SELECT SUM(l.\"journalEntryLineCredit\" - l.\"journalEntryLineDebit\") FROM \"journalEntryLine\" l "
        "JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
        "WHERE l.\"journalEntryLineAccountCardId\" = ? AND l.\"journalEntryLineAccountId\" = ? "
        "AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {cardV, vendor});
  }
  Decimal postedTotals(const std::string& table) {
    return dec("SELECT SUM(\"" + table + "Total\") FROM \"" + table + "\" WHERE \"" + table +
               "Status\" = 'Posted' AND \"" + table + "IsDeleted\" IS DISTINCT FROM TRUE");
  }
};

TEST_F(PurchaseRacesHttp, AnInvoicePostedWhileItIsEdited) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t it = newItem("Oil " + std::to_string(round), true, false, false);
    const std::string ref = "RACE-" + std::to_string(round);
    json body = invoiceBody({{"branchId", branch},
                             {"currencyId", currency},
                             {"externalRef", ref},
                             {"lines", json::array({{{"itemId", it}, {"qty", 1}, {"unitPrice", 7}}})}});
    const json inv = created(kInvoices, body);
    const int64_t id = inv["id"];
    body["documentNo"] = inv["documentNo"];
    body["lines"][0]["id"] = lineOf(inv);
    body["lines"][0]["qty"] = 50;
    const auto [p, e] = atOnce([&] { return post(id); }, [&] { return send("PUT", path(kInvoices, id), body); });
    // The post waits for an edit under way and posts what it wrote; an edit
    // that comes second finds the invoice posted.
    EXPECT_EQ(p.status, 200) << round << " " << p.res.body;
    expectOkOr(e, {"400 documentLocked"}, "edit");
    expectConsistent("purchaseInvoice", id, round);
    EXPECT_EQ(onHand(it, warehouse), movedQty("purchaseInvoice", id)) << round;
    // An edit that answered 200 was written before the post read the invoice.
    if (p.status == 200 && e.status == 200) {
      EXPECT_EQ(storedBaseQty("purchaseInvoiceLine", "purchaseInvoice", id), D("50")) << round;
    }
  }
}

TEST_F(PurchaseRacesHttp, AReturnPostedWhileItIsEdited) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t it = newItem("Salt " + std::to_string(round), true, false, false);
    const json inv = postedInvoice({{"lines", json::array({{{"itemId", it}, {"qty", 10}, {"unitPrice", 2}}})}});
    const json ret = draftReturn(inv, json::array({rline(inv, 1)}));
    const int64_t id = ret["id"];
    json lines = json::array({rline(inv, 10)});
    lines[0]["id"] = ret["lines"][0]["id"];
    const json body = returnBody(inv, lines, {{"documentNo", ret["documentNo"]}, {"externalRef", ret["externalRef"]}});
    const auto [p, e] = atOnce([&] { return postReturn(id); }, [&] { return send("PUT", path(kReturns, id), body); });
    EXPECT_EQ(p.status, 200) << round << " " << p.res.body;
    expectOkOr(e, {"400 documentLocked"}, "edit");
    expectConsistent("purchaseReturn", id, round);
    EXPECT_EQ(onHand(it, warehouse), D("10") - movedQty("purchaseReturn", id)) << round;
    if (p.status == 200 && e.status == 200) {
      EXPECT_EQ(storedBaseQty("purchaseReturnLine", "purchaseReturn", id), D("10")) << round;
    }
    // What the source still offers is what the posted return left.
    const json preview = get(std::string(kReturns) + "/source/" + std::to_string(inv["id"].get<int64_t>())).json();
    const json offered = preview["item"]["lines"];
    const Decimal left = D("10") - movedQty("purchaseReturn", id);
    if (left.is_zero()) {
      EXPECT_TRUE(offered.empty()) << round;
    } else {
      ASSERT_EQ(offered.size(), 1u) << round;
      EXPECT_EQ(Decimal::from_double(offered[0]["remainingQty"].get<double>()).to_string(), left.to_string()) << round;
    }
  }
}

TEST_F(PurchaseRacesHttp, TwoReturnsOfOneRemainingQuantity) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t it = newItem("Tea " + std::to_string(round), true, false, false);
    const json inv = postedInvoice({{"lines", json::array({{{"itemId", it}, {"qty", 3}, {"unitPrice", 4}}})}});
    // Plenty of stock: only the invoice line's remainder can stop a return.
    exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 100 WHERE \"itemWarehouseItemId\" = ?", {it});
    const int64_t a = draftReturn(inv, json::array({rline(inv, 3)}))["id"];
    const int64_t b = draftReturn(inv, json::array({rline(inv, 3)}))["id"];
    const auto [pa, pb] = atOnce([&] { return postReturn(a); }, [&] { return postReturn(b); });
    ASSERT_EQ((pa.status == 200) + (pb.status == 200), 1) << round << " " << pa.res.body << " " << pb.res.body;
    EXPECT_EQ(refusal(pa.status == 200 ? pb : pa), "400 qtyExceedsRemaining") << round;
    expectConsistent("purchaseReturn", a, round);
    expectConsistent("purchaseReturn", b, round);
    EXPECT_EQ(onHand(it, warehouse), D("97")) << round;
  }
  EXPECT_EQ(vendorBalance(), postedTotals("purchaseInvoice") - postedTotals("purchaseReturn"));
  EXPECT_EQ(postedTotals("purchaseReturn"), D("12") * Decimal::from_int(kRounds));
}

TEST_F(PurchaseRacesHttp, AnInvoiceMadeFromAnOrderWhileTheOrderIsEdited) {
  const std::string orders = "/api/v1/purchase-orders";
  auto fromOrder = [&](int64_t order) {
    return call("POST", std::string(kInvoices) + "/from-purchase-order/" + std::to_string(order));
  };
  for (int round = 0; round < kRounds; ++round) {
    const int64_t order = confirmedOrder({{"externalRef", "OR-" + std::to_string(round)}})["id"];
    const auto [made, edit] = atOnce([&] { return fromOrder(order); },
                                     [&] {
                                       return send("PUT", path(orders, order), json{{"status", "Cancelled"}});
                                     });
    // One waits for the other: a draft of the Confirmed order, or the
    // cancelled order refused.
    expectOkOr(made, {"400 purchaseOrderNotConfirmed"}, "conversion");
    EXPECT_EQ(edit.status, 200) << round << " " << edit.res.body;
    const int64_t drafts =
        count("SELECT COUNT(*) FROM \"purchaseInvoice\" WHERE \"purchaseInvoicePurchaseOrderId\" = ?", {order});
    EXPECT_EQ(drafts, made.status == 201 ? 1 : 0) << round;
  }
  // Two conversions of one order at once: the second waits and hands back
  // the first one's draft.
  for (int round = 0; round < kRounds; ++round) {
    const int64_t order = confirmedOrder({{"externalRef", "OT-" + std::to_string(round)}})["id"];
    const auto [a, b] = atOnce([&] { return fromOrder(order); }, [&] { return fromOrder(order); });
    ASSERT_TRUE((a.status == 201 && b.status == 200) || (a.status == 200 && b.status == 201))
        << round << " " << a.res.body << " " << b.res.body;
    EXPECT_EQ(a.json()["item"]["id"], b.json()["item"]["id"]) << round;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseInvoice\" WHERE \"purchaseInvoicePurchaseOrderId\" = ?", {order}), 1)
        << round;
  }
}

// A post (an order's confirmation) racing a delete of every purchase
// document kind: either the delete won and nothing moved or was booked, or
// the post won and the delete is refused; the loser answers a coded refusal.
TEST_F(PurchaseRacesHttp, APostRacingADeleteOfEveryKind) {
  const std::string orders = "/api/v1/purchase-orders";
  struct Kind {
    const char* name;
    std::string base, table, posted;
    std::function<int64_t()> draft;
    std::function<ts::Reply(int64_t)> post;
  };
  const std::vector<Kind> kinds{
      {"invoice", kInvoices, "purchaseInvoice", "Posted", [&] { return draft()["id"].get<int64_t>(); },
       [&](int64_t id) { return post(id); }},
      {"return", kReturns, "purchaseReturn", "Posted",
       [&] {
         const json inv = postedInvoice();
         return draftReturn(inv, json::array({rline(inv, 1)}))["id"].get<int64_t>();
       },
       [&](int64_t id) { return postReturn(id); }},
      {"order", orders, "purchaseOrder", "Confirmed", [&] { return order()["id"].get<int64_t>(); },
       [&](int64_t id) {
         json b = orderBody();
         b["status"] = "Confirmed";
         return send("PUT", path(orders, id), b);
       }},
  };
  for (const Kind& k : kinds) {
    // One post first, so that what its route makes on first use is there
    // before the race.
    ASSERT_EQ(k.post(k.draft()).status, 200) << k.name;
    for (int round = 0; round < kRounds; ++round) {
      const int64_t id = k.draft();
      const auto [p, d] = atOnce([&] { return k.post(id); }, [&] { return call("DELETE", path(k.base, id)); });
      const auto doc = get(path(k.base, id));
      EXPECT_NE(p.status, 500) << k.name << " " << round << " " << p.res.body;
      if (doc.status == 404) {
        EXPECT_EQ(d.status, 200) << k.name << " " << round << " " << d.res.body;
        // A post that read the header before the delete committed and its
        // lines after finds no lines.
        expectOkOr(p, {"404 notFound", "400 linesRequired"}, k.name);
      } else {
        EXPECT_EQ(p.status, 200) << k.name << " " << round << " " << p.res.body;
        EXPECT_EQ(doc.json()["item"]["status"], k.posted) << k.name << " " << round;
        EXPECT_EQ(refusal(d), "400 documentLocked") << k.name << " " << round;
      }
      // Never a deleted document with movements or a live entry.
      const bool gone = doc.status == 404;
      EXPECT_EQ(movements(id, k.table) > 0, !gone && k.table != "purchaseOrder") << k.name << " " << round;
      EXPECT_EQ(entries(id, k.table), !gone && k.table != "purchaseOrder" ? 1 : 0) << k.name << " " << round;
    }
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing
