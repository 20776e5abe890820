#pragma once
// The HTTP glue of organisation's records: each handler reads and checks the
// request, takes the session's database through handler::Work, runs the
// business functions in one transaction and replies; every failure is
// thrown.
#include "http/request.hpp"

namespace qorvan::org {

void GetI18n(http::Ctx& c);
void PutI18n(http::Ctx& c);
void PatchI18n(http::Ctx& c);
void PostI18nImport(http::Ctx& c);

void ListTaxes(http::Ctx& c);
void GetTax(http::Ctx& c);
void CreateTax(http::Ctx& c);
void UpdateTax(http::Ctx& c);
void DeleteTax(http::Ctx& c);

void ListCountries(http::Ctx& c);
void CreateCountry(http::Ctx& c);
void UpdateCountry(http::Ctx& c);
void DeleteCountry(http::Ctx& c);

void ListCurrencies(http::Ctx& c);
void CreateCurrency(http::Ctx& c);
void UpdateCurrency(http::Ctx& c);
void DeleteCurrency(http::Ctx& c);
// Public and local-only: the installation's own database, no session.
void GetDiagCurrenciesHealth(http::Ctx& c);

void ListWorkShifts(http::Ctx& c);
void CreateWorkShift(http::Ctx& c);
void UpdateWorkShift(http::Ctx& c);
void DeleteWorkShift(http::Ctx& c);

void ListBranches(http::Ctx& c);
void GetBranch(http::Ctx& c);
void CreateBranch(http::Ctx& c);
void UpdateBranch(http::Ctx& c);
void DeleteBranch(http::Ctx& c);
void ListDepartments(http::Ctx& c);
void CreateDepartment(http::Ctx& c);
void UpdateDepartment(http::Ctx& c);
void DeleteDepartment(http::Ctx& c);

void ListDeliveryZones(http::Ctx& c);
void GetDeliveryZone(http::Ctx& c);
void CreateDeliveryZone(http::Ctx& c);
void UpdateDeliveryZone(http::Ctx& c);
void DeleteDeliveryZone(http::Ctx& c);

// In the session's files database.
void UploadImage(http::Ctx& c);
void GetImage(http::Ctx& c);
void DeleteImage(http::Ctx& c);
void UploadFile(http::Ctx& c);
void GetFileMeta(http::Ctx& c);
void GetFile(http::Ctx& c);
void DeleteFile(http::Ctx& c);

}  // namespace qorvan::org
