// ts-extractor: reads one document on standard input and writes one JSON answer on standard
// output.
//
//   ts-extractor --filename NAME                               extraction answer
//   ts-extractor --filename NAME --render-pdf-page --page N    PNG preview of page N
//
// TESSARY_OCR_ROOT names the folder with the OCR models. Standard input is always read to its end,
// even when the run fails, so the writer never meets a closed pipe. Exit codes: 0 answer written
// (an extraction answer may itself be a refusal, with its reason in "issues"); 1 the request
// failed (page out of range, unreadable PDF, input error); 2 usage; 3 time limit; 4 internal
// fault; 5 out of memory. Every non-zero exit leaves a short reason on standard error.
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/os_error.h"
#include "extractor/answer.h"
#include "extractor/extract.h"
#include "extractor/limits.h"
#include "extractor/pdf.h"
#include "extractor/png_writer.h"
#include "extractor/sha256.h"

namespace {

using namespace ts::extractor;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTime = 3;
constexpr int kExitFault = 4;
constexpr int kExitMemory = 5;

constexpr const char* kUsage =
    "uso: ts-extractor --filename NOME [--render-pdf-page --page N] < documento\n";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void fail_with(int code, std::string_view reason) {
  write_all(2, reason);
  write_all(2, "\n");
  std::_Exit(code);
}

void on_alarm(int) {
  static const char kText[] = "Estrazione interrotta: tempo massimo dell'estrattore superato\n";
  (void)!::write(2, kText, sizeof kText - 1);
  _exit(kExitTime);
}

void on_fault(int) {
  static const char kText[] = "Documento non leggibile: errore interno dell'estrattore\n";
  (void)!::write(2, kText, sizeof kText - 1);
  _exit(kExitFault);
}

// The heap's first stretch, laid out at once and asked to be backed by huge pages. A large
// document's run touches a hundred megabytes or more (the inflated sheet, its cells, the answer),
// and a fresh 4 KiB page costs a fault each: on a virtual machine the faults alone can take longer
// than the reading. The stretch stays part of the heap once freed, so later allocations fill it;
// where the system gives no huge pages, it is ordinary heap.
void lay_out_heap() {
  constexpr std::size_t kHugePage = 2u << 20;
  constexpr std::size_t kStretch = 384u << 20;  // below the mmap threshold: it comes from the heap
  void* block = std::malloc(kStretch);
  if (!block) return;
  // The whole huge pages inside the block: from its first huge-page boundary on.
  const std::size_t lead =
      (kHugePage - reinterpret_cast<std::uintptr_t>(block) % kHugePage) % kHugePage;
  const std::size_t length = (kStretch - lead) / kHugePage * kHugePage;
  if (length > 0) madvise(static_cast<char*>(block) + lead, length, MADV_HUGEPAGE);
  std::free(block);
}

void install_guards() {
  // One short run: large buffers (an inflated sheet, the rows, the answer) come from the heap and
  // freed ones are reused rather than unmapped, which spares the page faults of fresh mappings.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  lay_out_heap();
  struct rlimit limit {
    kAddressSpaceLimit, kAddressSpaceLimit
  };
  struct rlimit current {};
  if (getrlimit(RLIMIT_AS, &current) == 0 &&
      (current.rlim_max == RLIM_INFINITY || current.rlim_max > kAddressSpaceLimit))
    setrlimit(RLIMIT_AS, &limit);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);
  alarm(kHardTimeLimitSeconds);
  // A fault deep in a document library (a stack overflow too) still ends with a reason.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fault;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

struct Input {
  std::string bytes;
  std::string sha256;  // of every byte received, those dropped past the limit included
  bool too_large = false;
  std::optional<std::string> error;
};

// Reads standard input to its end. Past the size limit the bytes are read and dropped, but still
// hashed: the answer names the document the back end sent, whatever its size.
Input read_stdin() {
  Input in;
  Sha256 digest;
  // Room for the largest document at once: pages are only taken as bytes arrive, and the
  // document is never copied as it grows.
  in.bytes.reserve(kMaxInputBytes);
  std::string chunk(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      in.error = "Lettura del documento da standard input: " + ts::os_error_description(errno);
      return in;
    }
    if (n == 0) {
      in.sha256 = digest.hex_digest();
      return in;
    }
    digest.update(chunk.data(), static_cast<std::size_t>(n));
    if (in.too_large) continue;
    if (in.bytes.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      in.too_large = true;
      in.bytes.clear();
      in.bytes.shrink_to_fit();
      continue;
    }
    in.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

void drain_stdin() {
  if (isatty(0)) return;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

struct Arguments {
  std::string filename;
  bool render = false;
  std::optional<std::uint32_t> page;
};

std::optional<std::uint32_t> parse_page(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<Arguments> parse_arguments(int argc, char** argv, std::string& problem) {
  Arguments args;
  bool have_filename = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--filename" && !have_filename && i + 1 < argc) {
      args.filename = argv[++i];
      have_filename = true;
    } else if (arg == "--render-pdf-page" && !args.render) {
      args.render = true;
    } else if (arg == "--page" && !args.page && i + 1 < argc) {
      args.page = parse_page(argv[++i]);
      if (!args.page) {
        problem = "numero di pagina non valido: " + std::string(argv[i]);
        return std::nullopt;
      }
    } else {
      problem = "argomento non riconosciuto: " + std::string(arg);
      return std::nullopt;
    }
  }
  if (!have_filename)
    problem = "manca --filename";
  else if (args.render && !args.page)
    problem = "--render-pdf-page richiede --page";
  else if (!args.render && args.page)
    problem = "--page vale solo con --render-pdf-page";
  if (!problem.empty()) return std::nullopt;
  return args;
}

int render(const Arguments& args, const Input& in) {
  if (in.too_large) fail_with(kExitFailed, "PDF oltre 48 MiB");
  nlohmann::json answer{{"filename", args.filename}, {"sha256", in.sha256}, {"page", *args.page}};
  const std::string frame = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Room for the members still to come, then the base64 image within 8 MiB.
  const std::size_t room = kMaxRenderAnswerBytes - frame.size() - 256;
  auto page = render_pdf_page(in.bytes, *args.page, room / 4 * 3);
  if (!page) fail_with(kExitFailed, page.error());
  answer["pageCount"] = page->page_count;
  answer["width"] = page->width;
  answer["height"] = page->height;
  answer["image"] = "data:image/png;base64," + ts::base64_encode(page->png);
  write_all(1, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return 0;
}

int extract(const Arguments& args, const Input& in) {
  Extraction extraction;
  if (in.too_large) {
    extraction.format = extension_of(args.filename);
    extraction.refusal = "Documento oltre 48 MiB";
  } else {
    const char* ocr_root = std::getenv("TESSARY_OCR_ROOT");
    extraction = extract_document(args.filename, in.bytes, ocr_root ? ocr_root : "", Budget());
  }
  write_all(1, build_answer(std::move(extraction), args.filename, in.sha256, kMaxAnswerBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  install_guards();
  std::string problem;
  std::optional<Arguments> args = parse_arguments(argc, argv, problem);
  if (!args) {
    drain_stdin();
    write_all(2, "ts-extractor: " + problem + "\n");
    write_all(2, kUsage);
    return kExitUsage;
  }
  try {
    Input in = read_stdin();
    if (in.error) fail_with(kExitFailed, *in.error);
    return args->render ? render(*args, in) : extract(*args, in);
  } catch (const std::bad_alloc&) {
    fail_with(kExitMemory, "Memoria insufficiente per estrarre il documento");
  } catch (const std::exception& e) {
    fail_with(kExitFault, std::string("Documento non leggibile: ") + e.what());
  }
}
