// A save writes every drug and lab line again as Draft; the lines the exam's
// live orders hold come back "Submitted", one re-sent line per order line,
// lowest line ids first: a drug by its item (or none), a lab line by its
// service whatever its kind. A cancelled or rejected order marks nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exam_save_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

class ExamOrderedLines : public ExamSaveHttp {
 protected:
  // An order of the exam with one line per key (item or service; 0 for none).
  void order(const char* table, int64_t exam, const std::string& status, std::vector<int64_t> keys) {
    const std::string t(table);
    const int64_t o = id("INSERT INTO \"" + t + "\" (\"" + t + "ExamId\", \"" + t + "Status\", \"" + t +
                             "IsDeleted\") VALUES (?, ?, FALSE) RETURNING \"" + t + "Id\"",
                         {exam, status});
    const std::string key = t == "pharmacyOrder" ? "pharmacyOrderLineItemId" : "labOrderLineServiceId";
    for (int64_t k : keys)
      exec("INSERT INTO \"" + t + "Line\" (\"" + t + "LineOrderId\", \"" + key + "\", \"" + t +
               "LineIsDeleted\") VALUES (?, ?, FALSE)",
           {o, k > 0 ? db::Value(k) : db::Value()});
  }
  static std::vector<std::string> statuses(const json& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.value("status", ""));
    return out;
  }
};

TEST_F(ExamOrderedLines, OrderedLinesStaySubmitted) {
  const int64_t b = booking({.status = "InExam"});
  const json drugs = {{{"itemId", item}, {"itemTxt", "Gauze"}},
                      {{"itemId", item}, {"itemTxt", "Gauze again"}},
                      {{"itemTxt", "Free text"}},
                      {{"itemId", item2}, {"itemTxt", "Swab"}}};
  const int64_t radiology =
      id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\") VALUES ('XR', 'X-ray') "
         "RETURNING \"serviceId\"");
  const json labs = {{{"serviceId", service}, {"orderKind", "Radiology"}},
                     {{"serviceId", service}, {"orderKind", "Lab"}},
                     {{"serviceId", radiology}}};
  json j = saved({{"receptionBookingId", b}, {"drugLines", drugs}, {"labLines", labs}});
  const int64_t exam = j["item"]["id"];
  EXPECT_EQ(statuses(j["drugLines"]), (std::vector<std::string>{"Draft", "Draft", "Draft", "Draft"}));

  order("pharmacyOrder", exam, "Submitted", {item, 0});
  order("pharmacyOrder", exam, " cancelled ", {item2});
  order("labOrder", exam, "Requested", {service});
  order("labOrder", exam, "REJECTED", {radiology});
  order("labOrder", 0, "Requested", {radiology});  // another exam's
  const struct {
    const char* name;
    json body;
    std::vector<std::string> drugs, labs;
  } cases[] = {
      {"re-sent as they were",
       {{"drugLines", drugs}, {"labLines", labs}},
       {"Submitted", "Draft", "Submitted", "Draft"},
       {"Submitted", "Draft", "Draft"}},
      {"the first ordered line left out",
       {{"drugLines", json::array({drugs[1], drugs[3]})}, {"labLines", json::array({labs[1]})}},
       {"Submitted", "Draft"},
       {"Submitted"}},
  };
  for (const auto& c : cases) {
    json body = c.body;
    body["receptionBookingId"] = b;
    j = saved(body);
    EXPECT_EQ(statuses(j["drugLines"]), c.drugs) << c.name;
    EXPECT_EQ(statuses(j["labLines"]), c.labs) << c.name;
  }
  // Once its order is cancelled the line is Draft again.
  exec("UPDATE \"pharmacyOrder\" SET \"pharmacyOrderStatus\" = 'Cancelled'");
  j = saved({{"receptionBookingId", b}, {"drugLines", drugs}});
  EXPECT_EQ(statuses(j["drugLines"]), (std::vector<std::string>{"Draft", "Draft", "Draft", "Draft"}));
  EXPECT_TRUE(j["labLines"].empty());
}

}  // namespace
}  // namespace qorvan::testsupport
