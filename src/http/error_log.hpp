#pragma once
// Every 500 reply leaves one log line with its technical detail: the text a
// handler noted for the error it gave up on, else the reply's
// technicalDetail, else its message. Addresses in it have their password
// masked.
#include <exception>
#include <string>

#include "http/request.hpp"

namespace qorvan::http {

// Remembers the error behind the reply the handler is about to write (the
// reply itself may carry only the client code).
void noteErrorDetail(Ctx& c, const std::exception& err);

// The line for the reply as written, when its status is 500: the router calls
// it once per request, after every stage and the error handler.
void logServerErrorReply(Ctx& c);

// The one-line form of a detail: passwords masked, line breaks folded.
std::string loggableDetail(std::string_view detail);

}  // namespace qorvan::http
