// The XML pull reader: events until the end or the first error, which then repeats.
#include <cstdlib>

#include "base/xml.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ts::XmlReaderOptions options;
  options.require_closed_elements = data[0] & 1;
  options.max_depth = (data[0] & 2) ? 64 : 100000;
  const std::string_view text = ts::fuzz::as_text(data + 1, size - 1);
  ts::XmlPullReader reader(text, options);
  for (std::size_t events = 0; events <= text.size() + 1; ++events) {
    auto event = reader.next();
    if (!event) {
      auto again = reader.next();
      if (again || again.error() != event.error()) std::abort();
      return 0;
    }
    if (event->kind == ts::XmlEventKind::Eof) return 0;
    const bool tag = event->kind == ts::XmlEventKind::Start ||
                     event->kind == ts::XmlEventKind::End || event->kind == ts::XmlEventKind::Empty;
    if (tag && event->name.empty()) std::abort();
    if (reader.position() > text.size()) std::abort();
  }
  std::abort();  // more events than bytes: the reader stopped advancing
}
