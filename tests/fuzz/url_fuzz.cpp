// The URL parser: the serialisation of a parsed URL parses again to the same URL.
#include <cstdlib>

#include "base/url.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = ts::parse_url(ts::fuzz::as_text(data, size));
  if (!url) return 0;
  auto again = ts::parse_url(url->serialization);
  if (!again) std::abort();
  if (again->serialization != url->serialization || again->scheme != url->scheme ||
      again->host != url->host || again->port != url->port || again->path != url->path ||
      again->query != url->query || again->fragment != url->fragment ||
      again->username != url->username || again->password != url->password)
    std::abort();
  return 0;
}
