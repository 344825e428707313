// Small documents that ask a reader for far more than their size: the classes of input that once
// took the extractor to gigabytes or minutes. Shared by the tests (a clean answer) and the
// benchmark (its time and peak memory).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ts::extractor::testing {

struct HostileDocument {
  std::string name;  // file name, extension included
  std::string bytes;
};

// An XLSX whose one shared string of `string_bytes` is referenced by `cells` cells.
HostileDocument xlsx_shared_string(std::size_t cells = 20000, std::size_t string_bytes = 1 << 20);
// The same as an XLSB.
HostileDocument xlsb_shared_string(std::size_t cells = 20000, std::size_t string_bytes = 1 << 20);
// An ODS whose one cell of `text_bytes` is repeated over `columns` columns and `rows` rows.
HostileDocument ods_repeated_cell(std::size_t text_bytes = 1 << 16, std::size_t columns = 16384,
                                  std::size_t rows = 1 << 20);
// An ODS whose one cell's text is `elements` space elements of a thousand spaces each.
HostileDocument ods_spaces(std::size_t elements = 2'000'000);
// A CSV of one row of `fields` empty fields.
HostileDocument csv_empty_fields(std::size_t fields = 50'000'000);
// An XLS with `sheets` sheet records that all point at one worksheet of `cells` cells, with no
// EOF record anywhere.
HostileDocument xls_sheet_records(std::size_t sheets = 20000, std::size_t cells = 2000);
// A compound file whose `entries` directory entries all follow one chain of `sectors` sectors.
HostileDocument compound_shared_chain(std::size_t entries = 4000, std::size_t sectors = 80000);
// An XLSX whose sheet member says it is 1000 bytes and inflates to `bytes`.
HostileDocument zip_lying_member(std::size_t bytes = 250u << 20);
// A DOCX table whose first cell of `text_bytes` is continued by a vertical merge over `rows`
// rows.
HostileDocument docx_vertical_merge(std::size_t text_bytes = 1 << 20, std::size_t rows = 20000);

// An XLSX whose worksheet part of `bytes` (a row of cells, then a row of empty cells) is named
// `names` times in the central directory, every name pointing at the one local header.
HostileDocument xlsx_aliased_sheet(int names = 4, std::size_t bytes = 255u << 20);

// Every class above at its full size, for the benchmark, by file name: each made only when asked
// for, so that one document at a time is held. The PDF pages that ask for gigabytes or minutes
// (pdf_writer.h) are among them.
struct HostileClass {
  std::string name;
  std::function<HostileDocument()> make;
  // A heavy document that is still real content: read whole, without issues, rather than cut.
  bool whole = false;
};
std::vector<HostileClass> hostile_classes();

}  // namespace ts::extractor::testing
