// The printers' list and writes, and the print types each printer serves.
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/package_tables.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "printing/server/module.hpp"
#include "printing/server/printers.hpp"
#include "masters/codes.hpp"
#include "printing/server/codes.hpp"

namespace qorvan::printing {
namespace {

// A clash (names, codes, links) is 409; every other refusal of the checks,
// database failures among them, is 400.
template <typename F>
decltype(auto) checked(F&& fn) {
  // Runs fn and passes its result through; only a core::Error is remapped. "codeExists" leaves as
  // 409, another code without a status as 400. The handlers wrap just the checking step, so errors
  // from the write itself aren't touched.
  try {
    return fn();
  } catch (const core::Error& e) {
    const std::string& code = e.code();
    if (code == "nameExists" || code == "codeExists" || code == "duplicatePrintType") {
      throw core::Error::refusal(409, code);
    }
    // A code with no status is given 400 here. Errors with a status of their own, or without a
    // code, are left to answeringFailuresWith below.
    if (!code.empty() && !e.status()) throw core::Error::refusal(400, code);
    // The bare throw raises the caught error again for answeringFailuresWith to handle, so it must
    // run inside this catch block. decltype(fn()) gives the lambda the same type as the normal
    // return.
    return handler::answeringFailuresWith(400, [&]() -> decltype(fn()) { throw; });
  }
}

// Reads the parent id of the nested routes, where ":id" is the link and ":printerId" the printer.
// "abc", "0" and "-3" are all refused with 400 before any database work.
int64_t printerParam(const http::Ctx& c) {
  auto id = core::text::parse_int64(c.param("printerId"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidPrinterIdText);
  return *id;
}

// Takes the item by value and moves it into the reply, so both a fresh toJSON() result and a moved
// local fit.
void replyItem(http::Ctx& c, int status, nlohmann::ordered_json item) {
  c.json_text(status, nlohmann::ordered_json{{"status", "ok"}, {"item", std::move(item)}}.dump());
}

}  // namespace

void ListPrinters(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  const http::ListQuery query = http::parseListQuery(c);
  c.json_text(200, w.read([&](db::Tx& tx) { return listPrinters(w.ctx(), tx, query); }));
}

void CreatePrinter(http::Ctx& c) {
  const auto req = handler::body<PrinterWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  // Checking and inserting happen in the same transaction. checked turns a refusal into its status
  // and throws it out of the lambda, so createPrinter runs only on a normalised write.
  const PrinterRow row = w.write([&](db::Tx& tx) {
    const PrinterWrite p = checked([&] { return normalizePrinterWrite(w.ctx(), tx, 0, req); });
    return createPrinter(w.ctx(), tx, w.user().ID, p);
  });
  replyItem(c, 201, row.toJSON());
}

void UpdatePrinter(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PrinterWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  const PrinterRow row = w.write([&](db::Tx& tx) {
    // The printer's own id takes the place of the 0 used on create, so the checks know which row
    // is being rewritten.
    const PrinterWrite p = checked([&] { return normalizePrinterWrite(w.ctx(), tx, id, req); });
    return updatePrinter(w.ctx(), tx, w.user().ID, id, p);
  });
  replyItem(c, 200, row.toJSON());
}

void DeletePrinter(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  // Not wrapped in checked: there is no body to normalise, and an error keeps the status it was
  // thrown with.
  w.write([&](db::Tx& tx) { deletePrinter(w.ctx(), tx, w.user().ID, id); });
  c.json(200, {{"status", "ok"}});
}

void ListPrinterPrintTypes(http::Ctx& c) {
  const int64_t printer = printerParam(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  nlohmann::ordered_json items = w.read([&](db::Tx& tx) {
    // Without this test a missing or deleted printer would look like one that serves no print
    // types. It shares the read transaction with the list and answers "not found" instead.
    if (!printerIsLive(w.ctx(), tx, printer)) throw core::Error::refusal(codes::kNotFound);
    return listPrinterPrintTypes(w.ctx(), tx, printer);
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

void CreatePrinterPrintType(http::Ctx& c) {
  const int64_t printer = printerParam(c);
  const auto req = handler::body<PrinterPrintTypeWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  // A link that exists already surfaces as "duplicatePrintType" from the preparing step, and
  // checked answers it with 409. 0 again means that no link of its own exists yet.
  nlohmann::ordered_json item = w.write([&](db::Tx& tx) {
    const auto link = checked([&] { return preparePrinterPrintTypeWrite(w.ctx(), tx, printer, 0, req); });
    return createPrinterPrintType(w.ctx(), tx, w.user().ID, printer, link);
  });
  replyItem(c, 201, std::move(item));
}

void UpdatePrinterPrintType(http::Ctx& c) {
  const int64_t printer = printerParam(c);
  // Two ids come from the path: for /printers/4/print-types/9, printer is 4 and id is 9. Both go
  // to the check and to the update, in that order.
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PrinterPrintTypeWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  nlohmann::ordered_json item = w.write([&](db::Tx& tx) {
    const auto link = checked([&] { return preparePrinterPrintTypeWrite(w.ctx(), tx, printer, id, req); });
    return updatePrinterPrintType(w.ctx(), tx, w.user().ID, printer, id, link);
  });
  replyItem(c, 200, std::move(item));
}

void DeletePrinterPrintType(http::Ctx& c) {
  const int64_t printer = printerParam(c);
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensurePrinterMasters);
  // The printer's id goes along with the link's, so the delete is told both parts of the path.
  w.write([&](db::Tx& tx) { deletePrinterPrintType(w.ctx(), tx, w.user().ID, printer, id); });
  c.json(200, {{"status", "ok"}});
}

void addPrinterRoutes(handler::Module& m) {
  using handler::Layer;
  // Given to the four rows for the printers themselves.
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/printers", ListPrinters, branch},
                      handler::withUnique({Layer::Protected, "POST", "/printers", CreatePrinter, branch},
                                          {printerNameRule(), printerCodeRule()}),
                      {Layer::Protected, "PUT", "/printers/:id", UpdatePrinter, branch},
                      {Layer::Protected, "DELETE", "/printers/:id", DeletePrinter, branch},
                      {Layer::Protected, "GET", "/printers/:printerId/print-types", ListPrinterPrintTypes},
                      {Layer::Protected, "POST", "/printers/:printerId/print-types", CreatePrinterPrintType},
                      {Layer::Protected, "PUT", "/printers/:printerId/print-types/:id", UpdatePrinterPrintType},
                      {Layer::Protected, "DELETE", "/printers/:printerId/print-types/:id", DeletePrinterPrintType},
                  });
  // The printer screen keeps printers and their links; the production
  // centre screens pick a default printer, the settings this device's page
  // printer.
  m.rights.push_back({"/printers", handler::Menus({"printer-list"}),
                      handler::Menus({"printer-list", "production-center-list", "kitchen-setup", "print-queue"})});
  // The settings pick this device's page printer from the list alone.
  m.rights.push_back({"GET /printers", handler::Menus({"printer-list", "production-center-list", "kitchen-setup",
                                                       "print-queue", "system-settings"})});
  // Uses the same function that the printer handlers call before their first query.
  m.codeEnsures.push_back({"printer", ensurePrinterMasters});
  m.allowedValues.push_back({"allowedPrinterConnectionTypes", &handler::allowedPrinterConnectionTypes});
}

}  // namespace qorvan::printing
