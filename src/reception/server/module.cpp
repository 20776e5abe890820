#include "reception/server/module.hpp"

#include "handler/core_module.hpp"
#include "handler/package_tables.hpp"
#include "reception/server/service_schema.hpp"

namespace qorvan::reception {

handler::Module module() {
  using handler::Layer, handler::Menus;
  handler::Module m{.name = "reception", .subsystem = 18};
  m.routes = {
      {Layer::Protected, "GET", "/services", ListServices},
      {Layer::Protected, "GET", "/services/suggest-code", SuggestServiceCode},
      {Layer::Protected, "GET", "/services/:id", GetService},
      {Layer::Protected, "POST", "/services", CreateService},
      {Layer::Protected, "PUT", "/services/:id", UpdateService},
      {Layer::Protected, "DELETE", "/services/:id", DeleteService},
  };
  // The catalogue screen keeps services; the desks and documents that book
  // or bill them pick them.
  m.rights = {
      {"/services", Menus({"service-list"}),
       Menus({"service-list", "medical-operation-list", "reception", "reception-exam", "sales-invoice-list"})},
  };
  m.referenceEnsures = {{"service", ensureServiceSchema}};
  m.allowedValues = {
      {"allowedServiceRoles", &handler::allowedServiceRoles},
      {"allowedServiceResultTypes", &handler::allowedServiceResultTypes},
      {"allowedServiceAgeUnits", &handler::allowedServiceAgeUnits},
  };
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureServiceSchema", ensureServiceSchema}};
  return m;
}

}  // namespace qorvan::reception
