#pragma once
// The window's page when no server answers and none could be started: the
// reason and what to do (the port, the service, the server's log), in the
// user's language, instead of a client that cannot load.
#include <string>
#include <string_view>

#include "desktop/supervisor.hpp"

namespace qorvan::desktop {

// "en" when the first of LC_ALL, LC_MESSAGES and LANG that is set names
// English, else "ar".
std::string shellLanguage();

// The page's title, also the window's.
std::string backendUnavailableTitle(std::string_view language);

// A whole HTML page (right to left in Arabic); every value is escaped. Its
// element #root holds the message, and a link to qorvan://app/ tries the
// client again.
std::string backendUnavailablePage(const BackendReadiness& r, int port, std::string_view serviceName,
                                   std::string_view exeDir, std::string_view language);

}  // namespace qorvan::desktop
