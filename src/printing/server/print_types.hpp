#pragma once
// Print types: the kinds of printed output (kitchen ticket, receipt, label,
// report) with their default copies and paper width, which printers serve.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/module.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::printing {

// The seven category texts a print type may carry ("" among them).
const handler::TextSet& allowedPrintTypeCategories();
const handler::PrefixedCodeSpec& printTypeCodeSpec();

// The table when missing, then every column an older one lacks, and the
// unique indexes over the live names and codes; once per database.
void ensurePrintTypeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct PrintTypeWriteRequest {
  std::string code, txt, txt2, category, notes;
  std::optional<int64_t> defaultCopies, paperWidthMm;
  std::optional<bool> isForPos, isActive;

  static std::optional<PrintTypeWriteRequest> fromJSON(const nlohmann::json& j);
};

struct PrintTypeWrite {
  std::string code, txt, txt2, category, notes;
  int64_t defaultCopies = 1;
  std::optional<int64_t> paperWidthMm;
  bool isForPos = false, isActive = true;
};

struct PrintTypeRow {
  int64_t id = 0;
  std::string code, txt, txt2, category;
  int64_t defaultCopies = 1;
  std::optional<int64_t> paperWidthMm;
  bool isForPos = false, isActive = true;
  std::string notes;

  nlohmann::ordered_json toJSON() const;
};

// The write checked and normalised in tx: "nameRequired", "nameExists",
// "codeExists", "invalidCategory", "invalidCopies" (coded).
PrintTypeWrite normalizePrintTypeWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                       const PrintTypeWriteRequest& req);

// The live row by id (above 0), else the newest live row of exactly that
// trimmed name; "notFound" coded without one.
PrintTypeRow loadPrintTypeRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name);

// A live print type's id (an inactive one passes); "invalidPrintType" coded
// for none, 0 or less, or a deleted or missing row.
int64_t validatePrintTypeID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

std::string listPrintTypes(const core::Context& ctx, db::Tx& tx, http::ListQuery query);
PrintTypeRow createPrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, const PrintTypeWrite& w);
PrintTypeRow updatePrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, const PrintTypeWrite& w);
void deletePrintType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& printTypeNameRule();

const handler::LiveUnique& printTypeCodeRule();

}  // namespace qorvan::printing
