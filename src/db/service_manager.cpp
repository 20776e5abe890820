/*
 * Proves a login by attaching to the server's service manager and detaching at once; nothing is
 * kept.
 */
#include "db/service_manager.hpp"

#include <ibase.h>

#include "db/fb_internal.hpp"

namespace qorvan::db {

void checkServiceManagerLogin(const std::string& host, const std::string& user, const std::string& password) {
  Status status;
  fb::IXpbBuilder* spb = master()->getUtilInterface()->getXpbBuilder(&status.w, fb::IXpbBuilder::SPB_ATTACH, nullptr, 0);
  if (status.failed()) throw status_error(status.st);
  spb->insertString(&status.w, isc_spb_user_name, user.c_str());
  spb->insertString(&status.w, isc_spb_password, password.c_str());
  const std::string target = host + ":service_mgr";
  fb::IService* svc = nullptr;
  if (!status.failed()) {
    svc = provider()->attachServiceManager(&status.w, target.c_str(), spb->getBufferLength(&status.w),
                                           spb->getBuffer(&status.w));
  }
  // Disposed before the status is examined, so a refused attach throws without leaking the
  // builder.
  spb->dispose();
  if (status.failed()) throw status_error(status.st);
  svc->detach(&status.w);
  // A successful detach gives up the interface itself; after a failed one the reference is dropped
  // here.
  if (status.failed()) svc->release();
}

}  // namespace qorvan::db
