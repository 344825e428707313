// Plain HTTP GET to the model server on loopback, for the readiness probe: 2 s to connect, 5 s for
// the whole request, proxies from the environment ignored and no redirect followed (the answer must
// come from the process on the port, not from wherever it points).
#pragma once

#include "base/result.h"

#include <string>

namespace ts::models {

struct HttpAnswer {
  long status = 0;
  std::string body;  // read only when asked for
};

// Fails with the client's own error text.
Result<HttpAnswer> loopback_get(const std::string& url, bool read_body);

// "503 Service Unavailable"; "<code> <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace ts::models
