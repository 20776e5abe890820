#pragma once
// The ETA's services as a stand-in on loopback, and the e-invoice HTTP
// fixture with the ETA pointed at it (unsigned documents allowed, every
// switch of the engines off unless a test turns it on).
#include <mutex>
#include <vector>

#include "einvoice/server/remote_submit.hpp"
#include "einvoice_fixture.hpp"
#include "support/authority_standin.hpp"

namespace qorvan::testsupport {

// The ETA's identity and submission services; the submission may be held.
struct EtaService {
  std::mutex mu;
  testsupport::StandinReply submission{202, R"({"submissionId":"S-77","acceptedDocuments":[{"uuid":"x"}]})"};
  std::vector<nlohmann::json> documents;
  testsupport::StandinReply handle(const testsupport::StandinRequest& r) {
    if (r.target == "/connect/token") return {200, R"({"access_token":"tok-1"})"};
    if (r.target != "/api/v1.0/documentsubmissions") return {404, "{}"};
    std::lock_guard lock(mu);
    documents.push_back(nlohmann::json::parse(r.body, nullptr, false)["documents"][0]);
    return submission;
  }
  size_t sent() {
    std::lock_guard lock(mu);
    return documents.size();
  }
};

// The stand-in and the settings that point the engines at it.
struct EtaStandinEnv {
  EtaService eta;
  testsupport::AuthorityStandin etaServer{[this](const testsupport::StandinRequest& r) { return eta.handle(r); }};
  core::env::ScopedSet identity{"QORVAN_ETA_IDENTITY_BASE", etaServer.base()};
  core::env::ScopedSet api{"QORVAN_ETA_API_BASE", etaServer.base()};
  core::env::ScopedSet unsignedOk{"QORVAN_ETA_ALLOW_UNSIGNED", std::string("1")};
  core::env::ScopedSet noPfx{"QORVAN_ETA_PFX_PATH", std::nullopt};
  core::env::ScopedSet noDry{"QORVAN_EINVOICE_DRY_RUN", std::nullopt};
  core::env::ScopedSet noAuthOnly{"QORVAN_EINVOICE_ETA_AUTH_ONLY", std::nullopt};
  core::env::ScopedSet noCsid{"QORVAN_ZATCA_CSID_PATH", std::nullopt};
  core::env::ScopedSet noRequire{"QORVAN_ZATCA_REQUIRE_PHASE2", std::nullopt};
  core::env::ScopedSet noZatcaDry{"QORVAN_ZATCA_PHASE2_DRY_RUN", std::nullopt};
  core::env::ScopedSet noZatcaSubmit{"QORVAN_ZATCA_PHASE2_SUBMIT", std::nullopt};
};

class EtaHttp : public EInvoiceHttp, protected EtaStandinEnv {
 protected:
  void submit(int64_t id) { einvoice::remoteSubmitSalesInvoiceEInvoice(inst.ctx(), inst.db(), id); }
};

}  // namespace qorvan::testsupport
