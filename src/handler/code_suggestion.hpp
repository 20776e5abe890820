#pragma once
// Master-record codes: a prefix, a hyphen and a number of at least three
// digits (BED-001, WH-017). The next free code is proposed one above the
// highest number in use among live rows; nothing is reserved, and a
// feature's own write refuses a code another live row holds with
// rejectIfCodeExists. Failures are thrown as core::Error whose text is the
// message code ("codeExists", "invalidType") or the database's error.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "http/request.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::http {

class Group;

inline constexpr std::string_view ErrCodeExists = "codeExists";
inline constexpr std::string_view ErrInvalidType = "invalidType";

// One coded table. Names are used quoted in SQL; a row is live when its
// deleted column IS DISTINCT FROM TRUE. Prefix is without the hyphen.
struct prefixedCodeSpec {
  std::string Table;
  std::string IDColumn;
  std::string CodeColumn;
  std::string DeletedColumn;
  std::string Prefix;
};

extern const prefixedCodeSpec bedCodeSpec;
extern const prefixedCodeSpec carePackageCodeSpec;
extern const prefixedCodeSpec bloodBankUnitCodeSpec;
extern const prefixedCodeSpec accountCardCodeSpec;
extern const prefixedCodeSpec bankCodeSpec;
extern const prefixedCodeSpec buildingCodeSpec;
extern const prefixedCodeSpec warehouseCodeSpec;
extern const prefixedCodeSpec departmentCodeSpec;
extern const prefixedCodeSpec branchCodeSpec;
extern const prefixedCodeSpec diningTableCodeSpec;
extern const prefixedCodeSpec diningFloorCodeSpec;
extern const prefixedCodeSpec workShiftCodeSpec;
extern const prefixedCodeSpec printTypeCodeSpec;
extern const prefixedCodeSpec printerCodeSpec;
extern const prefixedCodeSpec productionCenterCodeSpec;
extern const prefixedCodeSpec deliveryZoneCodeSpec;
extern const prefixedCodeSpec posCampaignCodeSpec;
extern const prefixedCodeSpec examVitalFieldCodeSpec;
extern const prefixedCodeSpec examDynamicFieldCodeSpec;

// The owner's schema routine of a coded table; throws core::Error on failure.
using EnsureSchemaFunc = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)>;

// The next free code of the entry's table, leaving the row excludeID (0: none)
// out of the taken test. Throws "invalidType" for an incomplete entry or a
// blank prefix (no query runs), "codeExists" when the 5000 numbers after the
// highest one are all taken, or the database's error.
std::string suggestPrefixedCode(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                const prefixedCodeSpec& entry, int64_t excludeID);

// Whether a live row other than excludeID holds the code, compared trimmed
// and ignoring letter case. A blank code is never taken (no query).
bool entityCodeExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                      const prefixedCodeSpec& entry, std::string_view code, int64_t excludeID);

// The write check of create (excludeID 0) and update (the row's own id):
// throws "codeExists" when another live row holds the code, or the database's
// error. A blank code passes without a query.
void rejectIfCodeExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        const prefixedCodeSpec& entry, std::string_view code, int64_t excludeID);

// The query parameter excludeId, trimmed: a signed decimal integer; anything
// else and negative values give 0, values above the 64-bit range its maximum.
int64_t parseSuggestExcludeID(const Request& req);

// 200 {"status":"ok","code":code} when err is null; otherwise
// {"status":"error","message":<client message>} with 400 for "codeExists" and
// "invalidType", else 500.
void respondSuggestedCode(Ctx& c, const std::string& code, const std::exception* err);

// The GET handler of a suggest-code route: opens the session's database,
// runs ensure (when given) under a 30 s work context, then answers the
// suggestion for the query's excludeId. Without an ensure operation a table
// that does not exist yet answers the first code and is not created.
Handler makeSuggestCodeHandler(EnsureSchemaFunc ensure, prefixedCodeSpec entry);

// Plugs in the owner's ensure operation of a coded table (by its Table name).
// Call at start-up, before the handlers are first built; throws core::Error
// for an unknown table or once the handlers exist.
void setSuggestCodeEnsure(std::string_view table, EnsureSchemaFunc ensure);

// The nineteen suggestion handlers, built once on first use from the entries
// and the ensure operations plugged in by then.
struct SuggestCodeHandlers {
  Handler SuggestBedCode;
  Handler SuggestCarePackageCode;
  Handler SuggestBloodBankUnitCode;
  Handler SuggestAccountCardCode;
  Handler SuggestBankCode;
  Handler SuggestBuildingCode;
  Handler SuggestWarehouseCode;
  Handler SuggestDepartmentCode;
  Handler SuggestBranchCode;
  Handler SuggestDiningTableCode;
  Handler SuggestDiningFloorCode;
  Handler SuggestWorkShiftCode;
  Handler SuggestPrintTypeCode;
  Handler SuggestPrinterCode;
  Handler SuggestProductionCenterCode;
  Handler SuggestDeliveryZoneCode;
  Handler SuggestPosCampaignCode;
  Handler SuggestExamVitalFieldCode;
  Handler SuggestExamDynamicFieldCode;
};
const SuggestCodeHandlers& suggestCodeHandlers();

// The nineteen GET .../suggest-code rows with their wrappers.
void registerCodeSuggestionRoutes(Group& protectedGroup);

}  // namespace qorvan::http
