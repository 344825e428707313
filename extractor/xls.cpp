#include "extractor/xls.h"

#include <sys/mman.h>
#include <unistd.h>

#include <freexl.h>

#include "extractor/biff_records.h"
#include "extractor/cell_value.h"
#include "extractor/compound_file.h"
#include "extractor/table_shape.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

// freexl reads from a path only: the document goes into an anonymous memory file, so nothing of
// it touches the disk.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) {
    fd_ = memfd_create("ts-extractor-xls", MFD_CLOEXEC);
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

class Workbook {
 public:
  ~Workbook() {
    if (handle_) freexl_close(handle_);
  }
  const void** slot() { return &handle_; }
  const void* get() const { return handle_; }

 private:
  const void* handle_ = nullptr;
};

std::string cell_text(const FreeXL_CellValue& v) {
  switch (v.type) {
    case FREEXL_CELL_INT:
      return std::to_string(v.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return format_number(v.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return v.value.text_value ? repair_utf8(v.value.text_value) : std::string();
    default:
      return {};
  }
}

}  // namespace

Extraction read_xls(std::string_view bytes, const Budget& budget) {
  Extraction out;
  out.format = "xls";
  // The compound file's sector chains are checked first: a looping chain would otherwise keep
  // the library reading forever.
  if (Status check = check_compound_file(bytes); !check) {
    out.refusal = check.error();
    return out;
  }
  MemoryFile file(bytes);
  if (!file.ok()) {
    out.refusal = "Memoria insufficiente per leggere il file XLS";
    return out;
  }
  Workbook book;
  int rc = freexl_open(file.path().c_str(), book.slot());
  if (rc != FREEXL_OK) {
    out.refusal = rc == FREEXL_INSUFFICIENT_MEMORY ? "File XLS troppo grande per la memoria"
                                                   : "File XLS danneggiato o non leggibile";
    return out;
  }
  unsigned int info = 0;
  if (freexl_get_info(book.get(), FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
      info != FREEXL_BIFF_PLAIN) {
    out.refusal = "Cartella di lavoro protetta da password: non indicizzabile";
    return out;
  }
  // Formula results, booleans and errors, which the library does not give.
  std::vector<std::vector<BiffCell>> extra;
  if (Result<std::string> stream = read_compound_stream(bytes, u"Workbook"); stream && !stream->empty())
    extra = read_biff_extra_cells(*stream);
  unsigned int sheets = 0;
  freexl_get_info(book.get(), FREEXL_BIFF_SHEET_COUNT, &sheets);
  for (unsigned short s = 0; s < sheets; ++s) {
    if (budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: fogli successivi non indicizzati"));
      break;
    }
    const char* raw_name = nullptr;
    if (freexl_get_worksheet_name(book.get(), s, &raw_name) != FREEXL_OK) continue;
    std::string name = raw_name ? repair_utf8(raw_name) : "Foglio" + std::to_string(s + 1);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(book.get(), s) != FREEXL_OK ||
        freexl_worksheet_dimensions(book.get(), &rows, &columns) != FREEXL_OK)
      continue;
    SheetCollector sheet;
    bool full = false;
    for (unsigned int r = 0; r < rows && !full; ++r) {
      if ((r & 1023) == 0 && budget.expired()) break;
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue value;
        if (freexl_get_cell_value(book.get(), r, c, &value) != FREEXL_OK) continue;
        std::string text = cell_text(value);
        if (text.empty()) continue;
        if (!sheet.add(r + 1, c + 1u, std::move(text))) {
          full = true;
          break;
        }
      }
    }
    if (s < extra.size())
      for (BiffCell& cell : extra[s])
        if (!full && !sheet.add(cell.row, cell.column, std::move(cell.text))) full = true;
    add_sheet_table(out, sheet, s + 1, "xls_biff", name);
  }
  return out;
}

}  // namespace ts::extractor
