#include "org/module.hpp"

#include <algorithm>

#include "handler/core_module.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "org/delivery_zones.hpp"
#include "org/departments.hpp"
#include "org/handlers.hpp"
#include "org/taxes.hpp"
#include "org/txt_master_http.hpp"
#include "org/work_shifts.hpp"

namespace qorvan::org {

handler::Module module() {
  using handler::Layer;
  const auto settings = [] { return std::vector<handler::Guard>{handler::RequirePermission("ops.settings")}; };
  handler::Module m{.name = "org", .subsystem = 3};
  m.routes = {
      // Normal mode only: the diagnostic needs the installation's database.
      {Layer::Public, "GET", "/diag/currencies-health", GetDiagCurrenciesHealth, {handler::RateLimit(30)}, 4},
      {Layer::Protected, "GET", "/i18n", GetI18n},
      {Layer::Protected, "PUT", "/i18n", PutI18n, settings()},
      {Layer::Protected, "PATCH", "/i18n", PatchI18n, settings()},
      {Layer::Protected, "POST", "/i18n/import", PostI18nImport, settings()},
      {Layer::Protected, "GET", "/taxes", ListTaxes},
      {Layer::Protected, "GET", "/taxes/:id", GetTax},
      {Layer::Protected, "POST", "/taxes", CreateTax},
      {Layer::Protected, "PUT", "/taxes/:id", UpdateTax},
      {Layer::Protected, "DELETE", "/taxes/:id", DeleteTax},
      {Layer::Protected, "GET", "/countries", ListCountries},
      {Layer::Protected, "POST", "/countries", CreateCountry},
      {Layer::Protected, "PUT", "/countries/:id", UpdateCountry},
      {Layer::Protected, "DELETE", "/countries/:id", DeleteCountry},
      {Layer::Protected, "GET", "/currencies", ListCurrencies},
      {Layer::Protected, "POST", "/currencies", CreateCurrency},
      {Layer::Protected, "PUT", "/currencies/:id", UpdateCurrency},
      {Layer::Protected, "DELETE", "/currencies/:id", DeleteCurrency},
      {Layer::Protected, "GET", "/branches", ListBranches},
      {Layer::Protected, "GET", "/branches/:id", GetBranch},
      {Layer::Protected, "POST", "/branches", CreateBranch},
      {Layer::Protected, "PUT", "/branches/:id", UpdateBranch},
      {Layer::Protected, "DELETE", "/branches/:id", DeleteBranch},
      {Layer::Protected, "GET", "/departments", ListDepartments},
      {Layer::Protected, "POST", "/departments", CreateDepartment},
      {Layer::Protected, "PUT", "/departments/:id", UpdateDepartment},
      {Layer::Protected, "DELETE", "/departments/:id", DeleteDepartment},
      {Layer::Protected, "GET", "/work-shifts", ListWorkShifts},
      {Layer::Protected, "POST", "/work-shifts", CreateWorkShift},
      {Layer::Protected, "PUT", "/work-shifts/:id", UpdateWorkShift},
      {Layer::Protected, "DELETE", "/work-shifts/:id", DeleteWorkShift},
      {Layer::Protected, "GET", "/delivery-zones", ListDeliveryZones},
      {Layer::Protected, "GET", "/delivery-zones/:id", GetDeliveryZone},
      {Layer::Protected, "POST", "/delivery-zones", CreateDeliveryZone},
      {Layer::Protected, "PUT", "/delivery-zones/:id", UpdateDeliveryZone},
      {Layer::Protected, "DELETE", "/delivery-zones/:id", DeleteDeliveryZone},
      {Layer::Protected, "POST", "/images", UploadImage},
      {Layer::Protected, "GET", "/images/:id", GetImage},
      {Layer::Protected, "DELETE", "/images/:id", DeleteImage},
      {Layer::Protected, "POST", "/files", UploadFile},
      {Layer::Protected, "GET", "/files/:id/meta", GetFileMeta},
      {Layer::Protected, "GET", "/files/:id", GetFile},
      {Layer::Protected, "DELETE", "/files/:id", DeleteFile},
  };
  // The text masters follow the taxes; the typed trees follow the currencies.
  const auto after = [&](std::string_view path) {
    auto it = std::find_if(m.routes.begin(), m.routes.end(),
                           [&](const handler::Route& r) { return r.method == "DELETE" && r.path == path; });
    return it == m.routes.end() ? it : it + 1;
  };
  const auto insertAfter = [&](std::string_view path, std::vector<handler::Route> rows) {
    m.routes.insert(after(path), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  };
  insertAfter("/currencies/:id", typedTreeRoutes());
  insertAfter("/taxes/:id", txtMasterRoutes());
  m.codeEnsures = {{workShiftCodeSpec().Table, ensureWorkShiftSchema},
                   {deliveryZoneCodeSpec().Table, ensureDeliveryZoneSchema},
                   {departmentCodeSpec().Table, ensureDepartmentSchema},
                   {branchCodeSpec().Table, ensureBranchSchema}};
  // For the shared checks that read this subsystem's tables.
  m.referenceEnsures = {{"tax", ensureTaxSchema},
                        {"currency", ensureCurrencySchema},
                        {"department", ensureDepartmentSchema},
                        {"branch", ensureBranchSchema}};
  m.warmup = {{handler::kCurrencySchemaPlace, "ensureCurrencySchema", ensureCurrencySchema}};
  return m;
}

}  // namespace qorvan::org
