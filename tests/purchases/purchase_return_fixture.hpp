#pragma once
// Purchase returns against posted invoices: an invoice posted through its
// route, a return body that passes every posting check, the return's
// routes, and two requests sent at the same moment.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "purchases/purchase_posting_fixture.hpp"

namespace qorvan::purchases::testing {

inline constexpr const char* kReturns = "/api/v1/purchase-returns";

class PurchaseReturnHttp : public PurchasePostingHttp {
 protected:
  // A draft invoice (3 pieces at 10 unless lines are given) posted, as read
  // back.
  json postedInvoice(json extra = json::object()) {
    const json inv = draft(extra);
    const int64_t invID = inv.value("id", int64_t{0});
    auto r = post(invID);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("item", json::object());
  }
  static json rline(const json& inv, double qty, size_t i = 0) {
    return {{"purchaseInvoiceLineId", inv["lines"][i]["id"]}, {"qty", qty}};
  }
  // The body of a return of the lines with its own credit note number.
  json returnBody(const json& inv, json lines, json extra = json::object()) {
    json b{{"purchaseInvoiceId", inv["id"]},
           {"externalRef", "CN-" + std::to_string(++creditNotes)},
           {"creditNoteDate", "2025-02-01"},
           {"creditNoteReason", "Damaged in transit"},
           {"lines", std::move(lines)}};
    b.update(extra);
    return b;
  }
  ts::Reply createReturn(const json& body) { return send("POST", kReturns, body); }
  // A created draft; a refusal fails the test.
  json draftReturn(const json& inv, json lines, json extra = json::object()) {
    return created(kReturns, returnBody(inv, std::move(lines), std::move(extra)));
  }
  std::string returnAction(int64_t id, const char* what) const { return path(kReturns, id) + "/" + what; }
  ts::Reply postReturn(int64_t id) { return call("POST", returnAction(id, "post")); }
  ts::Reply cancelReturn(int64_t id) { return call("POST", returnAction(id, "cancel")); }
  // A created and posted return.
  json postedReturn(const json& inv, json lines, json extra = json::object()) {
    const json d = draftReturn(inv, std::move(lines), std::move(extra));
    auto r = postReturn(d.value("id", int64_t{0}));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("item", json::object());
  }
  std::string returnStatus(int64_t id) {
    return inst.db()
        ->query_row(inst.ctx(),
                    "SELECT \"purchaseReturnStatus\" FROM \"purchaseReturn\" WHERE \"purchaseReturnId\" = ?", {id})
        ->get_string(0);
  }

  // Both requests leave together; their replies in the order given.
  std::pair<ts::Reply, ts::Reply> atOnce(const std::function<ts::Reply()>& a, const std::function<ts::Reply()>& b) {
    std::latch start(2);
    ts::Reply ra, rb;
    {
      std::jthread ta([&] {
        start.arrive_and_wait();
        ra = a();
      });
      std::jthread tb([&] {
        start.arrive_and_wait();
        rb = b();
      });
    }
    return {ra, rb};
  }
  // A success, or a refusal with one of the codes; never a server failure.
  static void expectOkOr(const ts::Reply& r, const std::set<std::string>& refusals, const std::string& what) {
    if (r.status == 200 || r.status == 201) return;
    EXPECT_TRUE(refusals.count(refusal(r))) << what << ": " << r.status << " " << r.res.body;
  }

  int creditNotes = 0;
};

}  // namespace qorvan::purchases::testing
