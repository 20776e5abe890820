#pragma once
// The rows a building keeps under it: the employees who work at it, its
// documents with their stored files, and its investors' shares. Each row is
// read and written only under its own building.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "ledger/party_documents.hpp"

namespace qorvan::buildings {

// The ":buildingId" of the nested routes as an id above 0; otherwise 400
// "invalid buildingId".
int64_t buildingPathID(const http::Ctx& c);

// A party assigned to a building, or holding a share of it.
struct BuildingChildWriteRequest {
  std::optional<int64_t> accountId, jobId, jobTypeId;
  std::optional<core::Decimal> sharePercent, shareAmount;
  std::string dateStart, dateEnd, notes;
};
struct BuildingEmployeeWriteRequest : BuildingChildWriteRequest {
  static std::optional<BuildingEmployeeWriteRequest> fromJSON(const nlohmann::json& body);
};
struct BuildingInvestorWriteRequest : BuildingChildWriteRequest {
  static std::optional<BuildingInvestorWriteRequest> fromJSON(const nlohmann::json& body);
};

// The values a checked write stores.
struct BuildingChildWrite {
  int64_t accountId = 0;
  std::optional<int64_t> jobId, jobTypeId;
  core::Decimal sharePercent, shareAmount;
  std::optional<core::Time> dateStart, dateEnd;
  std::string notes;
};

// The write checks of an employee row in order: the live building (locked
// to the end of tx) and on update the live row ("notFound"), an employee
// party ("invalidAccount"), no other open assignment of the party there
// ("duplicateEmployee"), the job and job type, the dates. rowID 0 on create.
// The caller has ensured the building, party and job tables.
BuildingChildWrite prepareBuildingEmployeeWrite(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t rowID,
                                                const BuildingChildWriteRequest& req);
// The same for an investor: a customer, vendor-and-customer or contract
// party, and "duplicateInvestor".
BuildingChildWrite prepareBuildingInvestorWrite(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t rowID,
                                                const BuildingChildWriteRequest& req);
// Whether another live row of the party in the building has no end or ends
// today or later.
bool buildingEmployeeDuplicateActive(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t accountID,
                                     int64_t excludeID);
bool buildingInvestorDuplicateActive(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t accountID,
                                     int64_t excludeID);
// Called in a catch of a failed write check: rethrows it so that its
// not-found outcome answers 404, a duplicate 409, anything else (a database
// failure too) 400.
[[noreturn]] void buildingChildWriteError();

void ListBuildingEmployees(http::Ctx& c);
void CreateBuildingEmployee(http::Ctx& c);
void UpdateBuildingEmployee(http::Ctx& c);
void DeleteBuildingEmployee(http::Ctx& c);

void ListBuildingInvestors(http::Ctx& c);
void CreateBuildingInvestor(http::Ctx& c);
void UpdateBuildingInvestor(http::Ctx& c);
void DeleteBuildingInvestor(http::Ctx& c);

// A document's body as a party document's, its name and notes cut to 222
// bytes; "nameRequired", "invalidFile" or "invalidDate".
ledger::AccountDocumentWrite parseBuildingDocumentWrite(const ledger::AccountDocumentWriteRequest& req);
// The live building and on update the live document ("notFound"), the file
// in the session's files database ("invalidFile"; 503 without one), the
// category and the source.
void prepareBuildingDocumentWrite(http::Ctx& c, const core::Context& ctx, db::Tx& tx, int64_t buildingID,
                                  int64_t documentID, const ledger::AccountDocumentWrite& w);

void ListBuildingDocuments(http::Ctx& c);
void CreateBuildingDocument(http::Ctx& c);
void UpdateBuildingDocument(http::Ctx& c);
void DeleteBuildingDocument(http::Ctx& c);

}  // namespace qorvan::buildings
