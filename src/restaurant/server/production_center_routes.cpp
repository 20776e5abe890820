/*
 * Serves the listing, creation, change and deletion of production centers. Each handler ensures
 * the schema first and then does its work in one transaction opened through Work, leaving the SQL
 * to the production center functions. Creation and change share one path: the body is decoded,
 * ensureForWrite prepares the tables, and normalisation runs in the same transaction as the save.
 * Change and deletion also pass the session's branch along with the id.
 */
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "printing/printer_schema.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/production_centers.hpp"
#include "pos/restaurant_ops/production_schema.hpp"

namespace qorvan::restaurant {
namespace {

// Exact and case-sensitive: "True", "yes" and a missing parameter count as false, which leaves the
// filter off.
bool isTrue(std::string_view v) { return v == "1" || v == "true"; }

// The printer table is read only for a write that names a printer; its
// schema, like the centers', comes before the transaction.
void ensureForWrite(const handler::Work& w, const ProductionCenterWriteRequest& req) {
  w.ensure(ensureProductionCenterSchema);
  // Needed for the two saving handlers; the listing and the deletion ensure the plain schema and
  // skip this step.
  w.ensure(ensureProductionCenterUniques);
  if (req.namesPrinter()) w.ensure(printing::ensurePrinterSchema);
}

// The normalisation's own refusals keep their status; a failure of the
// printer read is a 400 with the usual error reply.
ProductionCenterWrite normalized(const handler::Work& w, db::Tx& tx, const ProductionCenterWriteRequest& req) {
  // Works in the caller's transaction, so a printer looked up here is read in the same transaction
  // that then saves the center.
  return handler::answeringFailuresWith(400, [&] { return normalizeProductionCenterWrite(w.ctx(), tx, req); });
}

// Sent as dumped ordered JSON, which keeps status ahead of item and the item's keys in the order
// they were built.
void replyItem(http::Ctx& c, int status, nlohmann::ordered_json item) {
  c.json_text(status, nlohmann::ordered_json{{"status", "ok"}, {"item", std::move(item)}}.dump());
}

}  // namespace

void ListProductionCenters(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureProductionCenterSchema);
  // The values are not trimmed, so " 1" does not switch a filter on; a missing parameter gives an
  // empty string.
  const auto q = [&](const char* key) { return c.req().query_param(key).value_or(""); };
  ProductionCenterFilter filter{.type = q("type"),
                                .activeOnly = isTrue(q("activeOnly")),
                                .canDisplayOnly = isTrue(q("canDisplayOnly")),
                                .branchId = trustedRestaurantBranchID(c)};
  const http::ListQuery query = http::parseListQuery(c);
  // The listing function returns the whole reply as text, so it is sent as it is, without the
  // wrapping replyItem adds.
  std::string text = w.read([&](db::Tx& tx) { return listProductionCenters(w.ctx(), tx, query, filter); });
  c.json_text(200, std::move(text));
}

// The body is decoded before Work is built, so one that fails to decode ends the request before
// any schema step.
void CreateProductionCenter(http::Ctx& c) {
  const auto req = handler::body<ProductionCenterWriteRequest>(c);
  handler::Work w(c);
  ensureForWrite(w, req);
  // normalized is an argument of the create call and so finishes before it starts; a refusal there
  // leaves the callback with no center inserted.
  nlohmann::ordered_json item =
      w.write([&](db::Tx& tx) { return createProductionCenter(w.ctx(), tx, w.user().ID, normalized(w, tx, req)); });
  replyItem(c, 201, std::move(item));
}

// Follows the steps of creation, with the id and the branch passed on so that the save can be held
// to them. It answers 200 where creation answers 201.
void UpdateProductionCenter(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<ProductionCenterWriteRequest>(c);
  handler::Work w(c);
  ensureForWrite(w, req);
  // Fetched ahead of the write, so a request without a usable branch fails before the transaction
  // opens.
  const int64_t branch = trustedRestaurantBranchID(c);
  nlohmann::ordered_json item = w.write(
      [&](db::Tx& tx) { return updateProductionCenter(w.ctx(), tx, w.user().ID, id, branch, normalized(w, tx, req)); });
  replyItem(c, 200, std::move(item));
}

void DeleteProductionCenter(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureProductionCenterSchema);
  const int64_t branch = trustedRestaurantBranchID(c);
  // The callback returns nothing, so a deletion that is refused has to leave by an exception;
  // reaching the next line means ok.
  w.write([&](db::Tx& tx) { deleteProductionCenter(w.ctx(), tx, w.user().ID, id, branch); });
  c.json(200, {{"status", "ok"}});
}

void addProductionCenterRoutes(handler::Module& m) {
  using handler::Layer, handler::Menus;
  // One guard list for the four rows; unlike the print queue, no further permission is asked for.
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/production-centers", ListProductionCenters, branch},
                      handler::withUnique({Layer::Protected, "POST", "/production-centers", CreateProductionCenter,
                                           branch},
                                          {productionCenterNameRule(), productionCenterCodeRule()}),
                      {Layer::Protected, "PUT", "/production-centers/:id", UpdateProductionCenter, branch},
                      {Layer::Protected, "DELETE", "/production-centers/:id", DeleteProductionCenter, branch},
                  });
  // The centre screens keep them; the kitchen display picks the centres it
  // shows.
  m.rights.push_back({"/production-centers", Menus({"production-center-list", "kitchen-setup"}),
                      Menus({"production-center-list", "kitchen-setup", "production-kds"})});
  // Keyed by the table's name, like the pairs module() sets for tables and floors, and pushed so
  // that those pairs stay.
  m.codeEnsures.push_back({"productionCenter", ensureProductionCenterSchema});
}

}  // namespace qorvan::restaurant
