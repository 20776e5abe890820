#pragma once
// Printers of the branches and the print types each serves: the checked
// writes and the rows the screens and the queue show.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::printing {

const handler::PrefixedCodeSpec& printerCodeSpec();

// The printer tables and the unique indexes over the live names and codes,
// before any transaction; once per database.
void ensurePrinterMasters(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct PrinterWriteRequest {
  std::string code, txt, txt2, connectionType, address, windowsName, notes;
  std::optional<int64_t> branchId, paperWidthMm;
  std::optional<bool> isDefault, isActive;

  static std::optional<PrinterWriteRequest> fromJSON(const nlohmann::json& j);
};

struct PrinterWrite {
  std::string code, txt, txt2, connectionType, address, windowsName, notes;
  int64_t branchId = 0;
  std::optional<int64_t> paperWidthMm;
  bool isDefault = false, isActive = true;
};

struct PrinterRow {
  int64_t id = 0;
  std::string code, txt, txt2;
  std::optional<int64_t> branchId;
  std::string branchTxt, connectionType, address, windowsName;
  std::optional<int64_t> paperWidthMm;
  bool isDefault = false, isActive = true;
  std::string notes;

  nlohmann::ordered_json toJSON() const;
};

// "nameRequired", "nameExists", "codeExists", "invalidBranch",
// "invalidConnection" (coded).
PrinterWrite normalizePrinterWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID, const PrinterWriteRequest& req);
// The live printer by id (above 0), else the newest live one of exactly the
// trimmed name; "notFound" coded for a blank name, no rows otherwise.
PrinterRow loadPrinterRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name);

std::string listPrinters(const core::Context& ctx, db::Tx& tx, http::ListQuery query);
PrinterRow createPrinter(const core::Context& ctx, db::Tx& tx, int64_t userID, const PrinterWrite& w);
PrinterRow updatePrinter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, const PrinterWrite& w);
void deletePrinter(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

struct PrinterPrintTypeWriteRequest {
  std::optional<int64_t> printTypeId, copies;
  std::optional<bool> isActive;

  static std::optional<PrinterPrintTypeWriteRequest> fromJSON(const nlohmann::json& j);
};

struct PrinterPrintTypeWrite {
  int64_t printTypeId = 0;
  std::optional<int64_t> copies;
  bool isActive = true;
};

// "notFound" for a printer that is not live, "invalidPrintType",
// "invalidCopies", "duplicatePrintType" (coded).
PrinterPrintTypeWrite preparePrinterPrintTypeWrite(const core::Context& ctx, db::Tx& tx, int64_t printerID,
                                                   int64_t linkID, const PrinterPrintTypeWriteRequest& req);

bool printerIsLive(const core::Context& ctx, db::Tx& tx, int64_t printerID);
nlohmann::ordered_json listPrinterPrintTypes(const core::Context& ctx, db::Tx& tx, int64_t printerID);
nlohmann::ordered_json createPrinterPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t printerID,
                                              const PrinterPrintTypeWrite& w);
nlohmann::ordered_json updatePrinterPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t printerID,
                                              int64_t id, const PrinterPrintTypeWrite& w);
void deletePrinterPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t printerID, int64_t id);

const handler::LiveUnique& printerNameRule();

const handler::LiveUnique& printerCodeRule();

}  // namespace qorvan::printing
