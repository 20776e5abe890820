// The print types' list and writes.
#include "core/error.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "printing/server/module.hpp"
#include "printing/server/print_types.hpp"

namespace qorvan::printing {
namespace {

// A clash with another live row is 409; every other refusal of the checks,
// database failures among them, is 400.
PrintTypeWrite normalized(const handler::Work& w, db::Tx& tx, int64_t ownID, const PrintTypeWriteRequest& req) {
  // Only the checks run inside this try. Errors from the create or update that follows keep the
  // code and status they were thrown with.
  try {
    return normalizePrintTypeWrite(w.ctx(), tx, ownID, req);
  } catch (const core::Error& e) {
    if (e.code() == "nameExists" || e.code() == "codeExists") throw core::Error::refusal(409, e.code());
    // Reached by codes that carry no status yet, such as "nameRequired" or "invalidCategory". An
    // error that already has a status, or has no code, falls through to the next line.
    if (!e.code().empty() && !e.status()) throw core::Error::refusal(400, e.code());
    // The bare throw raises the caught exception again inside the lambda, which works only while
    // this catch block is active. The return type is spelled out because the lambda never returns
    // a value.
    return handler::answeringFailuresWith(400, [&]() -> PrintTypeWrite { throw; });
  }
}

void replyItem(http::Ctx& c, int status, const PrintTypeRow& row) {
  c.json_text(status, nlohmann::ordered_json{{"status", "ok"}, {"item", row.toJSON()}}.dump());
}

}  // namespace

void ListPrintTypes(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePrintTypeSchema);
  const http::ListQuery query = http::parseListQuery(c);
  // listPrintTypes hands back finished JSON text, so it is sent as it is and not serialised again.
  c.json_text(200, w.read([&](db::Tx& tx) { return listPrintTypes(w.ctx(), tx, query); }));
}

void CreatePrintType(http::Ctx& c) {
  const auto req = handler::body<PrintTypeWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensurePrintTypeSchema);
  // The checks and the insert share one write transaction, and a refusal thrown by normalized
  // leaves the lambda before anything is inserted. 0 stands for "no row yet".
  const PrintTypeRow row =
      w.write([&](db::Tx& tx) { return createPrintType(w.ctx(), tx, w.user().ID, normalized(w, tx, 0, req)); });
  replyItem(c, 201, row);
}

void UpdatePrintType(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PrintTypeWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensurePrintTypeSchema);
  // The id goes to normalized as well, so that the checks can tell this row from the others when
  // it keeps its name or code.
  const PrintTypeRow row =
      w.write([&](db::Tx& tx) { return updatePrintType(w.ctx(), tx, w.user().ID, id, normalized(w, tx, id, req)); });
  replyItem(c, 200, row);
}

void DeletePrintType(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensurePrintTypeSchema);
  w.write([&](db::Tx& tx) { deletePrintType(w.ctx(), tx, w.user().ID, id); });
  c.json(200, {{"status", "ok"}});
}

void addPrintTypeRoutes(handler::Module& m) {
  using handler::Layer;
  // The unique rules are attached to the POST row alone; both POST and PUT get their 409 for a
  // clash from normalized.
  m.routes.insert(m.routes.end(), {
                                      {Layer::Protected, "GET", "/print-types", ListPrintTypes},
                                      handler::withUnique({Layer::Protected, "POST", "/print-types", CreatePrintType},
                                                          {printTypeNameRule(), printTypeCodeRule()}),
                                      {Layer::Protected, "PUT", "/print-types/:id", UpdatePrintType},
                                      {Layer::Protected, "DELETE", "/print-types/:id", DeletePrintType},
                                  });
  // The print type screen keeps them; the printer screen links them.
  m.rights.push_back(
      {"/print-types", handler::Menus({"print-type-list"}), handler::Menus({"print-type-list", "printer-list"})});
  m.codeEnsures.push_back({"printType", ensurePrintTypeSchema});
  // Stores the address of the set, so allowedPrintTypeCategories must return a reference to an
  // object that outlives the module.
  m.allowedValues.push_back({"allowedPrintTypeCategories", &allowedPrintTypeCategories()});
}

}  // namespace qorvan::printing
