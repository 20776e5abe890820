// A sales invoice line that names a medical operation, through the real
// sales invoice route on a hospital installation: a live operation gives the
// line its code and text, a deleted or unknown one is refused.
#include <gtest/gtest.h>

#include <string>

#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

class OperationLine : public ClinicHttp {
 protected:
  void SetUp() override {
    makeTables = false;
    ClinicHttp::SetUp();
    // The first write ensures every table an invoice names, the operations
    // among them, before it checks the body.
    ASSERT_EQ(refusal(send("POST", "/api/v1/sales-invoices", json::object())), "400 branchRequired");
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    currency =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    ASSERT_EQ(get("/api/v1/services").status, 200);
    service =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") "
           "VALUES ('S-1', 'Theatre time', 300) RETURNING \"serviceId\"");
  }
  json sale(json line) const {
    return {{"branchId", branch}, {"currencyId", currency}, {"lines", json::array({line})}, {"payLines", json::array()}};
  }
  int64_t operation(const std::string& code) {
    auto r = send("POST", "/api/v1/medical-operations",
                  {{"code", code},
                   {"txt", "Operation " + code},
                   {"allDepartments", true},
                   {"services", json::array({{{"serviceId", service}}})}});
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  int64_t currency = 0, service = 0;
};

TEST_F(OperationLine, TheLineFindsALiveOperation) {
  // Unknown before any operation was written: the table is there already.
  const int64_t unknown = 424242;
  auto early = send("POST", "/api/v1/sales-invoices",
                    sale({{"lineKind", "MedicalOperation"}, {"sourceId", unknown}, {"qty", 1}, {"unitPrice", 500}}));
  EXPECT_EQ(refusal(early), "400 invalidMedicalOperation") << early.res.body;

  const int64_t live = operation("MO-001");
  const int64_t gone = operation("MO-002");
  ASSERT_EQ(call("DELETE", "/api/v1/medical-operations/" + std::to_string(gone)).status, 200);
  const struct {
    const char* name;
    json line;
    std::string want;
  } cases[] = {
      {"a live operation",
       {{"lineKind", "MedicalOperation"}, {"sourceId", live}, {"qty", 1}, {"unitPrice", 500}},
       "201 "},
      {"a deleted operation",
       {{"lineKind", "MedicalOperation"}, {"sourceId", gone}, {"qty", 1}, {"unitPrice", 500}},
       "400 invalidMedicalOperation"},
      {"an unknown operation",
       {{"lineKind", "MedicalOperation"}, {"sourceId", unknown}, {"qty", 1}, {"unitPrice", 500}},
       "400 invalidMedicalOperation"},
      {"no operation named",
       {{"lineKind", "MedicalOperation"}, {"qty", 1}, {"unitPrice", 500}},
       "400 medicalOperationRequired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = count("SELECT COUNT(*) FROM \"salesInvoice\"");
    auto r = send("POST", "/api/v1/sales-invoices", sale(c.line));
    ASSERT_EQ(refusal(r), c.want) << r.res.body.substr(0, 300);
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), before + (r.status == 201 ? 1 : 0));
    if (r.status != 201) continue;
    const json line = r.json()["item"]["lines"][0];
    EXPECT_EQ(line.value("code", ""), "MO-001");
    EXPECT_EQ(line.value("txt", ""), "Operation MO-001");
    EXPECT_DOUBLE_EQ(line.value("lineTotal", 0.0), 500);
  }
}

}  // namespace
}  // namespace qorvan::testsupport
