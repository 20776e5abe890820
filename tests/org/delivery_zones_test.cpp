// Delivery zones: fees, codes, the tree rules and the list, in the core and
// through the router.
#include "org/delivery_zones.hpp"

#include <gtest/gtest.h>

#include "org/org_fixture.hpp"
#include "org/org_routes_fixture.hpp"

using namespace qorvan;
using testsupport::errorOf;

namespace {

// Drives the delivery zone functions twice: directly, with each call in its own transaction on the
// suite's database, and over HTTP through the DeliveryZoneRoutes fixture at the end. The helpers
// turn a JSON body into a write request, normalize it and store it within one transaction, so a
// refusal may come from either step. errorOf turns the thrown refusal into its message, and an
// empty string stands for success. SetUp empties the table before a case, which is what lets the
// cases compare absolute row counts and reuse the same codes.
class DeliveryZones : public testsupport::OrgSuite {
 protected:
  // The schema call has to come first, since the DELETE needs the table to be there.
  void SetUp() override {
    org::ensureDeliveryZoneSchema(ctx, handle());
    handle()->exec(ctx, "DELETE FROM \"deliveryZone\"");
  }
  // The body must be readable as a request. One with a wrong type, such as a numeric txt, is tried
  // through the router further down instead.
  static org::DeliveryZoneWriteRequest request(const nlohmann::json& body) {
    auto req = org::DeliveryZoneWriteRequest::fromJSON(body);
    EXPECT_TRUE(req) << body.dump();
    return *req;
  }
  // The id 0 tells the normalizing step that the zone is new, so there is no row of its own to
  // leave out of the checks.
  static nlohmann::json create(const nlohmann::json& body) {
    return inTx([&](db::Tx& tx) {
      return org::createDeliveryZone(ctx, tx, 3, org::normalizeDeliveryZoneWrite(ctx, tx, 0, request(body)));
    });
  }
  // The id goes to both steps: the write needs its target, and the normalizing step needs it to
  // let a zone keep its own code and to refuse a parent that would close a loop.
  static nlohmann::json update(int64_t id, const nlohmann::json& body) {
    return inTx([&](db::Tx& tx) {
      return org::updateDeliveryZone(ctx, tx, 3, id, org::normalizeDeliveryZoneWrite(ctx, tx, id, request(body)));
    });
  }
  static int64_t zone(const std::string& name, std::optional<int64_t> parent = std::nullopt) {
    nlohmann::json body{{"txt", name}};
    if (parent) body["parentId"] = *parent;
    return create(body)["id"];
  }
  // The parent is text, as in the query string: an id, "ROOT" for the top level, or empty for
  // zones of every level.
  static org::DeliveryZoneListPage list(const std::string& parent, http::ListQuery q = {}) {
    return inTx([&](db::Tx& tx) { return org::listDeliveryZones(ctx, tx, q, parent); });
  }
};

// A fee can arrive as fee or defaultFee, and the reply carries the result under both names. When
// both are sent, fee wins and the other is not even checked: 2 with -7 gives 2 and no error.
// Rounding is to six decimals, so 12.3456789 becomes 12.345679.
TEST_F(DeliveryZones, FeesAreRoundedAndNeverNegative) {
  struct Case {
    nlohmann::json body;
    std::string error;
    double fee, minFee;
  } cases[] = {
      {{{"txt", "a"}, {"fee", -0.5}}, "negativeNotAllowed", 0, 0},
      {{{"txt", "a"}, {"defaultFee", -1}}, "negativeNotAllowed", 0, 0},
      {{{"txt", "a"}, {"minFee", -0.000001}}, "negativeNotAllowed", 0, 0},
      {{{"txt", "a"}, {"defaultFee", 12.3456789}}, "", 12.345679, 0},
      {{{"txt", "a"}, {"fee", 2}, {"defaultFee", -7}}, "", 2, 0},
      {{{"txt", "a"}}, "", 0, 0},
      // The minimum is not compared with the fee.
      {{{"txt", "a"}, {"fee", 1}, {"minFee", 5}}, "", 1, 5},
      {{{"txt", "  "}}, "txtRequired", 0, 0},
  };
  for (const auto& c : cases) {
    nlohmann::json item;
    EXPECT_EQ(errorOf([&] { item = create(c.body); }), c.error) << c.body.dump();
    // A refused create leaves item null, so there are no fields to read.
    if (!c.error.empty()) continue;
    EXPECT_DOUBLE_EQ(item["fee"].get<double>(), c.fee) << c.body.dump();
    EXPECT_DOUBLE_EQ(item["defaultFee"].get<double>(), c.fee) << c.body.dump();
    EXPECT_DOUBLE_EQ(item["minFee"].get<double>(), c.minFee) << c.body.dump();
    EXPECT_TRUE(item["isActive"].get<bool>());
  }
  // Four of the eight cases carry no error, so four rows show that the refused ones stored
  // nothing.
  EXPECT_EQ(handle()->query_row(ctx, "SELECT COUNT(*) FROM \"deliveryZone\"")->get_int64(0), 4);
}

// Codes are compared without regard to case and after trimming, yet kept as typed: " dz-001 "
// blocks "DZ-001", while an update may store "Dz-001".
TEST_F(DeliveryZones, NamesMayRepeatCodesMayNotInAnyCase) {
  const int64_t a = create({{"txt", "North"}, {"code", " dz-001 "}})["id"];
  EXPECT_EQ(create({{"txt", "North"}, {"code", "DZ-002"}})["txt"], "North");
  EXPECT_EQ(errorOf([] { create({{"txt", "South"}, {"code", "DZ-001"}}); }), "codeExists");
  // Its own code does not clash, a deleted zone's code is free.
  EXPECT_EQ(update(a, {{"txt", "North"}, {"code", "Dz-001"}})["code"], "Dz-001");
  inTx([&](db::Tx& tx) { org::deleteDeliveryZone(ctx, tx, 3, a); });
  EXPECT_EQ(create({{"txt", "South"}, {"code", "DZ-001"}})["code"], "DZ-001");
}

// Builds the chain Top, Mid, Leaf, plus a deleted zone to serve as a dead parent.
TEST_F(DeliveryZones, TreeRules) {
  const int64_t top = zone("Top");
  const int64_t mid = zone("Mid", top);
  const int64_t leaf = zone("Leaf", mid);
  const int64_t gone = zone("Gone");
  inTx([&](db::Tx& tx) { org::deleteDeliveryZone(ctx, tx, 3, gone); });
  struct Case {
    int64_t id, parent;
  } refused[] = {{top, top}, {top, mid}, {top, leaf}, {mid, leaf}, {0, gone}, {0, 999999}};
  // An id of 0 means a create. Putting Top under Leaf would make the loop Top, Leaf, Mid, Top, so
  // the check has to climb further than the direct parent. Since each of these is refused, the
  // chain is still intact for the steps below.
  for (const auto& c : refused) {
    EXPECT_EQ(errorOf([&] {
                nlohmann::json body{{"txt", "x"}, {"parentId", c.parent}};
                c.id ? update(c.id, body) : create(body);
              }),
              "invalidParent")
        << c.id << " under " << c.parent;
  }
  // Moving up within the same branch closes no loop and is allowed.
  EXPECT_EQ(update(leaf, {{"txt", "Leaf"}, {"parentId", top}})["parentTxt"], "Top");
  // A PUT replaces every field: no parent left.
  EXPECT_TRUE(update(leaf, {{"txt", "Leaf"}})["parentId"].is_null());

  // Leaf has left the branch by now, but Mid still hangs under Top and is enough to block the
  // delete.
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::deleteDeliveryZone(ctx, tx, 3, top); }); }), "hasChildren");
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::deleteDeliveryZone(ctx, tx, 3, gone); }); }), "notFound");
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::getDeliveryZone(ctx, tx, gone); }); }), "notFound");
}

// Asking for one parent's children switches paging off: page 3 of size 2 would hold two of the
// seven, but all seven come back and the page is reported as 1.
TEST_F(DeliveryZones, ListsAWholeLevelInOnePage) {
  const int64_t five = zone("Parent");
  for (int i = 0; i < 7; ++i) zone("Child " + std::to_string(i), five);
  http::ListQuery q;
  q.Page = 3;
  q.PageSize = 2;
  auto children = list(std::to_string(five), q);
  EXPECT_EQ(children.Items.size(), 7u);
  EXPECT_EQ(children.Query.Page, 1);
  EXPECT_EQ(list("ROOT", q).Items.size(), 1u);
  // Every level, paged as asked.
  auto all = list("", q);
  // The parent and its seven children make eight, of which page 3 of size 2 holds two.
  EXPECT_EQ(all.TotalCount, 8);
  EXPECT_EQ(all.Items.size(), 2u);
  // Zero is refused here and does not mean the top level.
  for (const char* bad : {"0", "-3", "x", "1.5"}) EXPECT_EQ(errorOf([&] { list(bad); }), "invalidParentId") << bad;

  // The reset also returns to the first page, which the check on the first item relies on.
  q = {};
  q.SortBy = "FEE";
  EXPECT_EQ(list("", q).Query.SortBy, "FEE");
  q.SortBy = "whatever";
  auto byName = list("", q);
  EXPECT_EQ(byName.Query.SortBy, "whatever");
  // An unknown sort field is echoed back without an error. The rows then come by name: "Child 0"
  // is ahead of "Parent", although the parent was created first.
  EXPECT_EQ(byName.Items[0]["txt"], "Child 0");
}

class DeliveryZoneRoutes : public testsupport::OrgRoutes {};

// The suggestion is the first zone request, with no schema call before it in this case, so the
// route itself has to cope with a missing table.
TEST_F(DeliveryZoneRoutes, SuggestCodeCreatesTheTableAndWritesAnswerTheirCodes) {
  const std::string token = signIn({});
  auto r = call("GET", "/api/v1/delivery-zones/suggest-code", token);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["code"], "DZ-001");

  r = call("POST", "/api/v1/delivery-zones", token, R"({"txt":"Top","code":"DZ-001"})");
  ASSERT_EQ(r.status, 201) << testsupport::statusAndMessage(r);
  const std::string id = std::to_string(r.json()["item"]["id"].get<int64_t>());
  // This child is what makes the DELETE of Top in the table below answer hasChildren.
  EXPECT_EQ(call("POST", "/api/v1/delivery-zones", token, R"({"txt":"Sub","parentId":)" + id + "}").status, 201);
  struct Case {
    std::string method, target, body;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/api/v1/delivery-zones", R"({"txt":"x","code":"dz-001"})", 400, "codeExists"},
      {"POST", "/api/v1/delivery-zones", R"({"txt":"x","fee":-0.5})", 400, "negativeNotAllowed"},
      {"DELETE", "/api/v1/delivery-zones/" + id, "", 400, "hasChildren"},
      {"GET", "/api/v1/delivery-zones?parentId=0", "", 400, "invalidParentId"},
      {"GET", "/api/v1/delivery-zones/999", "", 404, "notFound"},
      // The missing zone is found out before the body is checked.
      {"PUT", "/api/v1/delivery-zones/999", R"({"txt":""})", 404, "notFound"},
      {"PUT", "/api/v1/delivery-zones/" + id, R"({"txt":1})", 400, "invalid request body"},
  };
  // None of these requests changes a row, so their order does not matter. The whole reply body is
  // compared, not just its message.
  for (const auto& c : cases) {
    auto reply = call(c.method, c.target, token, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.json(), testsupport::refusal(c.message)) << c.method << " " << c.target;
  }
}

}  // namespace
