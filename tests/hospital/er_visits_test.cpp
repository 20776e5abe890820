// Emergency visits through the real router: their own episodes, triage and
// status words, the doctor kept or cleared, the services and their prices,
// closed visits, notes whole on create and cut on update, and no episode
// left by a visit that could not be written.
#include <gtest/gtest.h>

#include "billing_fixture.hpp"
#include "hospital/er_visits.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Requests go through small helpers: create() checks for success itself, while status() and
// serviceOn() hand back the raw reply because tests also expect refusals from them.
class ERVisits : public HospitalBilling {
 protected:
  // A failed assert here keeps the test body from running without its doctor and service. The
  // service's price of 150 is what a charge falls back to.
  void SetUp() override {
    HospitalBilling::SetUp();
    ASSERT_EQ(get("/api/v1/services").status, 200);
    doctor = party("Dr Salma", 0);
    service =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") VALUES "
           "('ER1', 'Suture', 150) RETURNING \"serviceId\"");
  }
  // The fault is set through a free function and not held by the fixture, so it is cleared here
  // even when a test stopped early; otherwise it could reach the next test.
  void TearDown() override {
    hospital::testing::setERVisitInsertFault(nullptr);
    HospitalBilling::TearDown();
  }
  json create(json body) {
    auto r = send("POST", "/api/v1/er-visits", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  json item(int64_t v) { return get(path("er-visits", v)).json()["item"]; }
  Reply status(int64_t v, json body) { return send("POST", path("er-visits", v, "/status"), body); }
  Reply serviceOn(int64_t v, json body) { return send("POST", path("er-visits", v, "/services"), body); }
  int64_t doctor = 0, service = 0;
};

// The same patient arrives twice and gets two separate open episodes.
TEST_F(ERVisits, VisitsOpenTheirOwnEpisodes) {
  // The first visit names no triage level and reads back as "3"; the second sends "  1 " and reads
  // back as "1", so the value is trimmed.
  const json a = create({{"patientId", patient}, {"doctorId", doctor}, {"notes", std::string(500, 'n')}});
  const json b = create({{"patientId", patient}, {"triageLevel", "  1 "}});
  EXPECT_NE(a["episodeId"], b["episodeId"]);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"visitEpisode\" WHERE \"visitEpisodeOrigin\" = 'ER' AND "
            "\"visitEpisodeStatus\" = 'Open' AND \"visitEpisodePatientAccountId\" = ? AND \"visitEpisodeBranchId\" = ?",
            {patient, branch}),
      2);
  const json first = item(a["id"]);
  EXPECT_EQ(first["triageLevel"], "3");
  EXPECT_EQ(first["status"], "Open");
  EXPECT_EQ(first["patientTxt"], "Ali Hassan");
  EXPECT_EQ(first["doctorTxt"], "Dr Salma");
  // Creating keeps all 500 characters, unlike the update in the next test, which cuts the notes to
  // 222.
  EXPECT_EQ(first["notes"].get<std::string>().size(), 500u);
  EXPECT_FALSE(first["arrivedAt"].get<std::string>().empty());
  EXPECT_EQ(item(b["id"])["triageLevel"], "1");

  // The list: newest first, the status filter exact, the search on names.
  auto list = get("/api/v1/er-visits?status=Open&search=salma");
  // Only the first visit has a doctor, so a lower-case "salma" finds just that one. The filter
  // word "open" matches nothing, although the status route takes its words in any case.
  ASSERT_EQ(list.status, 200) << list.res.body;
  ASSERT_EQ(list.json()["items"].size(), 1u);
  EXPECT_EQ(list.json()["items"][0]["id"], a["id"]);
  EXPECT_EQ(get("/api/v1/er-visits?status=open").json()["items"].size(), 0u);
  EXPECT_EQ(get("/api/v1/er-visits").json()["items"][0]["id"], b["id"]);

  // A visit that cannot be written leaves no episode.
  const int64_t episodes = count("SELECT COUNT(*) FROM \"visitEpisode\"");
  // The fault makes the visit's insert fail, and the unchanged count shows that no episode stays
  // behind. It remains set until TearDown, so a successful create added further down in this test
  // would fail.
  hospital::testing::setERVisitInsertFault([](int64_t) { throw core::Error("visit store down"); });
  EXPECT_EQ(send("POST", "/api/v1/er-visits", {{"patientId", patient}}).status, 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitEpisode\""), episodes);

  // A status for an id that does not exist is answered with 200 and no message, whereas a service
  // or an update for the same id is a 404.
  const struct {
    const char* name;
    std::string method, target;
    json body;
    std::string want;
  } cases[] = {
      {"no patient", "POST", "/api/v1/er-visits", {{"doctorId", doctor}}, "400 invalidBody"},
      {"a bad id", "GET", "/api/v1/er-visits/0", nullptr, "400 invalidId"},
      {"missing", "GET", "/api/v1/er-visits/9999", nullptr, "404 notFound"},
      {"update missing", "PUT", "/api/v1/er-visits/9999", json::object(), "404 notFound"},
      {"a status with a space", "POST", "/api/v1/er-visits/1/status", {{"status", "in care"}}, "400 invalidStatus"},
      {"a blank status", "POST", "/api/v1/er-visits/1/status", {{"status", " "}}, "400 invalidStatus"},
      {"status on a missing id", "POST", "/api/v1/er-visits/9999/status", {{"status", "done"}}, "200 "},
      {"no service", "POST", "/api/v1/er-visits/1/services", {{"amount", 5}}, "400 invalidBody"},
      {"service on a missing visit", "POST", "/api/v1/er-visits/9999/services", {{"serviceId", service}}, "404 notFound"},
  };
  // A null body stands for a request sent without one; an empty object is still sent as a body.
  for (const auto& c : cases)
    EXPECT_EQ(statusAndMessage(c.body.is_null() ? call(c.method, c.target) : send(c.method, c.target, c.body)), c.want)
        << c.name;
}

// One visit is taken through its whole life, so each step relies on the status the one before it
// left.
TEST_F(ERVisits, StatusDoctorServicesAndClosedVisits) {
  const json v = create({{"patientId", patient}, {"doctorId", doctor}});
  const int64_t id = v["id"], episode = v["episodeId"];
  // The word is accepted in any case and stored in its own spelling. A doctor id of 0 leaves the
  // doctor as he was on this route.
  ASSERT_EQ(status(id, {{"status", "INCARE"}, {"doctorId", 0}}).status, 200);
  EXPECT_EQ(item(id)["status"], "InCare");
  EXPECT_EQ(item(id)["doctorId"], doctor);
  // On the update route a missing doctor clears the field, the opposite of the status route above.
  // The 500 characters sent come back as 222.
  ASSERT_EQ(send("PUT", path("er-visits", id), {{"notes", std::string(500, 'u')}}).status, 200);
  EXPECT_EQ(item(id)["doctorId"], 0);
  EXPECT_EQ(item(id)["triageLevel"], "3");
  EXPECT_EQ(item(id)["notes"].get<std::string>().size(), 222u);

  // Prices: the amount sent, else the service's; a missing service charges
  // what was sent.
  ASSERT_EQ(status(id, {{"status", "triage"}}).status, 200);
  const struct {
    const char* name;
    json body;
    std::string line;
  } cases[] = {
      {"the service's price", {{"serviceId", service}, {"amount", 0}}, "ERVisit Service 150 x1 Suture"},
      {"the amount sent", {{"serviceId", service}, {"amount", 120}, {"notes", " Deep "}}, "ERVisit Service 120 x1 Deep"},
      {"a missing service", {{"serviceId", 9999}, {"amount", 7}}, "ERVisit Service 7 x1 "},
  };
  for (const auto& c : cases) {
    auto r = serviceOn(id, c.body);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json()["episodeId"], episode) << c.name;
    EXPECT_EQ(lines(episode).back(), c.line) << c.name;
  }
  // Three services were added and the status has not moved; only an open visit goes into care by
  // itself.
  EXPECT_EQ(item(id)["status"], "Triage");

  // An open visit in any case starts care with its first service.
  exec("UPDATE \"erVisit\" SET \"erVisitStatus\" = 'open' WHERE \"erVisitId\" = ?", {id});
  // The lower-case word was written straight into the table, because the status route would have
  // stored it as "Open".
  ASSERT_EQ(serviceOn(id, {{"serviceId", service}}).status, 200);
  EXPECT_EQ(item(id)["status"], "InCare");

  // Closed: update and services refused; the status route opens it again.
  ASSERT_EQ(status(id, {{"status", "done"}}).status, 200);
  // The refusals depend on the closed status only: once the status route sets Open again, the same
  // update goes through.
  EXPECT_EQ(refusal(serviceOn(id, {{"serviceId", service}})), "400 erClosed");
  EXPECT_EQ(refusal(send("PUT", path("er-visits", id), json::object())), "400 erClosed");
  ASSERT_EQ(status(id, {{"status", "Open"}}).status, 200);
  EXPECT_EQ(send("PUT", path("er-visits", id), {{"doctorId", doctor}}).status, 200);
  EXPECT_EQ(item(id)["doctorId"], doctor);

  // The visit is open again at this point, so the refusal can only come from the missing episode
  // and not from a closed visit.
  exec("UPDATE \"erVisit\" SET \"erVisitEpisodeId\" = NULL WHERE \"erVisitId\" = ?", {id});
  EXPECT_EQ(refusal(serviceOn(id, {{"serviceId", service}})), "400 episodeRequired");
}

}  // namespace
}  // namespace qorvan::testsupport
