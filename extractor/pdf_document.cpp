#include "extractor/pdf_document.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <poppler/ErrorCodes.h>
#include <poppler/GfxState.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>
#include <poppler/SplashOutputDev.h>
#include <poppler/Stream.h>
#include <poppler/TextOutputDev.h>
#include <poppler/XRef.h>
#include <poppler/splash/SplashBitmap.h>

#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

using Clock = std::chrono::steady_clock;

// A page keeps at most this many lines: more is a drawing (a map, a chart), not a table.
constexpr std::size_t kMaxRules = 20'000;
// Thinner than this, a filled rectangle is a line; a stroke is straight when its two ends are
// this close across its direction.
constexpr double kThinRule = 3;
constexpr double kStraight = 1;
constexpr double kShortestRule = 3;

void quiet(ErrorCategory, Goffset, const char*) {}

// Poppler's settings are global to the process; they are made once, and again if something else
// in the process (the C++ wrapper, in tests) has dropped them.
void ensure_poppler() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!globalParams) {
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
  }
  setErrorCallback(quiet);
}

// Shared by poppler's abort check and by the devices that count characters and pixels: once a
// reason is set, drawing stops at the next operator.
struct Guard {
  Clock::time_point deadline;
  long seconds = 0;
  std::string stop;

  explicit Guard(const PageBudget& budget)
      : deadline(budget.start + budget.time),
        seconds(std::lround(std::chrono::duration<double>(budget.time).count())) {}

  static bool check(void* data) {
    auto* self = static_cast<Guard*>(data);
    if (!self->stop.empty()) return true;
    if (Clock::now() < self->deadline) return false;
    self->stop = "elaborazione oltre il limite di " + std::to_string(self->seconds) + " secondi";
    return true;
  }
};

bool is_axis_step(double dx, double dy) {
  return dx <= kStraight || dy <= kStraight;
}

// Text of the page as poppler lays it out for reading, plus the straight lines it draws. In
// drawing order (`raw`) poppler leaves the layout out, for a page too crowded to lay out.
class PageReader : public TextOutputDev {
 public:
  PageReader(Guard& guard, const PageBudget& budget, double width, double height, bool raw)
      : TextOutputDev(nullptr, false, 0, raw, false),
        guard_(guard),
        max_characters_(budget.characters),
        max_runs_(budget.text_runs),
        raw_(raw),
        width_(width),
        height_(height) {}

  std::vector<PdfRule> rules;
  bool rules_cut = false;
  std::vector<PdfSpace> spaces;
  // More runs of text than poppler's layout can sort in time: the page was not laid out.
  bool crowded() const { return crowded_; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double ox, double oy,
                CharCode c, int n, const Unicode* u, int len) override {
    if (++characters_ > max_characters_) {
      if (guard_.stop.empty())
        guard_.stop = "oltre " + std::to_string(max_characters_) + " caratteri di testo";
      return;
    }
    count_run(state, x, y, dx, dy);
    if (len == 1 && u[0] == 0x20) add_space(state, x, y, dx, dy);
    TextOutputDev::drawChar(state, x, y, dx, dy, ox, oy, c, n, u, len);
  }

  // The layout happens here, after the last operator, where poppler no longer checks the time: a
  // page already past its time or its budget is not laid out, nor is a crowded one.
  void endPage() override {
    if (!raw_) {
      if (Guard::check(&guard_)) return;
      if (runs_ > max_runs_) {
        crowded_ = true;
        return;
      }
    }
    TextOutputDev::endPage();
  }

  void stroke(GfxState* state) override {
    collect_strokes(state);
    TextOutputDev::stroke(state);
  }
  void fill(GfxState* state) override {
    collect_fills(state);
    TextOutputDev::fill(state);
  }
  void eoFill(GfxState* state) override {
    collect_fills(state);
    TextOutputDev::eoFill(state);
  }

 private:
  // A character that does not start within about a space of where the one before it ended (in
  // whatever direction the text runs) starts a run: a line of prose is one run or a few, each
  // cell of a table one. The runs bound the blocks poppler's layout will sort.
  void count_run(GfxState* state, double x, double y, double dx, double dy) {
    double x0, y0, x1, y1;
    state->transform(x, y, &x0, &y0);
    state->transform(x + dx, y + dy, &x1, &y1);
    if (runs_ == 0) {
      ++runs_;
    } else {
      // Compared squared: this runs for every character of every page. A character that starts
      // where the one before ended (most of them) is within any size, so the size is worked out
      // only for the others.
      const double dx = x0 - last_end_x_, dy = y0 - last_end_y_;
      const double distance = dx * dx + dy * dy;
      if (distance > 0.01) {
        const double size = std::max(state->getTransformedFontSize(), 0.1);
        if (distance > size * size) ++runs_;
      }
    }
    last_end_x_ = x1;
    last_end_y_ = y1;
  }

  // Poppler's words leave the blanks out; table finding asks whether a line ends with one.
  void add_space(GfxState* state, double x, double y, double dx, double dy) {
    double x0, y0, x1, y1;
    state->transform(x, y, &x0, &y0);
    state->transform(x + dx, y + dy, &x1, &y1);
    if (x1 > x0 && std::fabs(y1 - y0) <= kStraight) spaces.push_back(PdfSpace{x0, x1, y0});
  }

  void add(bool horizontal, double at, double from, double to) {
    if (from > to) std::swap(from, to);
    const double along = horizontal ? width_ : height_;
    const double across = horizontal ? height_ : width_;
    if (at < -1 || at > across + 1 || to < 0 || from > along) return;
    from = std::max(from, 0.0);
    to = std::min(to, along);
    if (to - from < kShortestRule) return;
    if (rules.size() >= kMaxRules) {
      rules_cut = true;
      return;
    }
    rules.push_back(PdfRule{horizontal, at, from, to});
  }

  // A stroked segment that runs straight across or down the page is a line.
  void add_segment(double x0, double y0, double x1, double y1) {
    const double dx = std::fabs(x1 - x0), dy = std::fabs(y1 - y0);
    if (dy <= kStraight && dx >= kShortestRule)
      add(true, (y0 + y1) / 2, x0, x1);
    else if (dx <= kStraight && dy >= kShortestRule)
      add(false, (x0 + x1) / 2, y0, y1);
  }

  void collect_strokes(GfxState* state) {
    const GfxPath* path = state->getPath();
    if (!path || rules_cut) return;
    for (int s = 0; s < path->getNumSubpaths(); ++s) {
      const GfxSubpath* sub = path->getSubpath(s);
      const int n = sub->getNumPoints();
      double first_x = 0, first_y = 0, px = 0, py = 0;
      for (int i = 0; i < n; ++i) {
        double x, y;
        state->transform(sub->getX(i), sub->getY(i), &x, &y);
        if (i == 0) first_x = x, first_y = y;
        if (i > 0 && !sub->getCurve(i) && !sub->getCurve(i - 1)) add_segment(px, py, x, y);
        px = x;
        py = y;
      }
      if (sub->isClosed() && n > 2) add_segment(px, py, first_x, first_y);
    }
  }

  // Thin filled rectangles are lines; larger ones (cell shading, backgrounds) are not.
  void collect_fills(GfxState* state) {
    const GfxPath* path = state->getPath();
    if (!path || rules_cut) return;
    for (int s = 0; s < path->getNumSubpaths(); ++s) {
      const GfxSubpath* sub = path->getSubpath(s);
      const int n = sub->getNumPoints();
      if (n < 4 || n > 5) continue;
      double xs[5], ys[5];
      bool rectangle = true;
      for (int i = 0; i < n && rectangle; ++i) {
        if (sub->getCurve(i)) rectangle = false;
        state->transform(sub->getX(i), sub->getY(i), &xs[i], &ys[i]);
        if (i > 0)
          rectangle = is_axis_step(std::fabs(xs[i] - xs[i - 1]), std::fabs(ys[i] - ys[i - 1]));
      }
      if (!rectangle) continue;
      const double x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
      const double y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
      const double w = x1 - x0, h = y1 - y0;
      if (h <= kThinRule && w > 2 * h)
        add(true, (y0 + y1) / 2, x0, x1);
      else if (w <= kThinRule && h > 2 * w)
        add(false, (x0 + x1) / 2, y0, y1);
    }
  }

  Guard& guard_;
  std::size_t max_characters_;
  std::size_t characters_ = 0;
  std::size_t max_runs_;
  std::size_t runs_ = 0;
  double last_end_x_ = 0, last_end_y_ = 0;
  bool raw_;
  bool crowded_ = false;
  double width_, height_;
};

// Splash drawing that weighs every image before decoding it: the pixels of one page's images
// count against the budget, and an image past it is not drawn and stops the page.
class BoundedSplash : public SplashOutputDev {
 public:
  BoundedSplash(SplashColorMode mode, SplashColorPtr paper, Guard& guard, std::uint64_t max_pixels)
      : SplashOutputDev(mode, 4, false, paper), guard_(guard), max_pixels_(max_pixels) {}

  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                     bool interpolate, bool inline_image) override {
    if (admit(width, height))
      SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                     inline_image);
  }
  void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                                bool invert, bool inline_image, double* base_matrix) override {
    mask_skipped_ = !admit(width, height);
    if (!mask_skipped_)
      SplashOutputDev::setSoftMaskFromImageMask(state, ref, str, width, height, invert,
                                                inline_image, base_matrix);
  }
  void unsetSoftMaskFromImageMask(GfxState* state, double* base_matrix) override {
    if (!mask_skipped_) SplashOutputDev::unsetSoftMaskFromImageMask(state, base_matrix);
    mask_skipped_ = false;
  }
  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                 GfxImageColorMap* map, bool interpolate, const int* mask_colors,
                 bool inline_image) override {
    if (admit(width, height))
      SplashOutputDev::drawImage(state, ref, str, width, height, map, interpolate, mask_colors,
                                 inline_image);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                       GfxImageColorMap* map, bool interpolate, Stream* mask, int mask_width,
                       int mask_height, bool mask_invert, bool mask_interpolate) override {
    if (admit(width, height) && admit(mask_width, mask_height))
      SplashOutputDev::drawMaskedImage(state, ref, str, width, height, map, interpolate, mask,
                                       mask_width, mask_height, mask_invert, mask_interpolate);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* map, bool interpolate, Stream* mask, int mask_width,
                           int mask_height, GfxImageColorMap* mask_map,
                           bool mask_interpolate) override {
    if (admit(width, height) && admit(mask_width, mask_height))
      SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, map, interpolate, mask,
                                           mask_width, mask_height, mask_map, mask_interpolate);
  }

 private:
  bool admit(int width, int height) {
    if (!guard_.stop.empty()) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                                 static_cast<std::uint64_t>(std::max(height, 0));
    pixels_ += pixels;
    if (pixels_ <= max_pixels_) return true;
    guard_.stop = "immagine di " + std::to_string(width) + "×" + std::to_string(height) +
                  " pixel oltre il limite di " + std::to_string(max_pixels_ / 1'000'000) +
                  " milioni di pixel per pagina";
    return false;
  }

  Guard& guard_;
  std::uint64_t max_pixels_;
  std::uint64_t pixels_ = 0;
  bool mask_skipped_ = false;
};

bool font_name_has(const TextFontInfo& font, std::initializer_list<const char*> marks) {
  const GooString* name = font.getFontName();
  if (!name) return false;
  const std::string text = name->toStr();
  return std::any_of(marks.begin(), marks.end(),
                     [&](const char* mark) { return text.find(mark) != std::string::npos; });
}

struct FontTraits {
  bool bold = false;
  bool fixed_pitch = false;
};

FontTraits traits_of(const TextFontInfo* font) {
  if (!font) return {};
  return {font->isBold() || font_name_has(*font, {"Bold", "bold", "Black", "Heavy", "Semibold",
                                                  "SemiBold", "Demi"}),
          font->isFixedWidth() ||
              font_name_has(*font, {"Mono", "mono", "Courier", "Typewriter", "Consolas"})};
}

// Upright words for table finding, with their font traits; words of one font follow each other,
// so the traits are worked out once per run of them.
class WordCollector {
 public:
  explicit WordCollector(PdfPageLayout& out) : out_(out) {}

  void add(const TextWord* word) {
    // Tables are read from upright text only; turned text stays in the page's text.
    if (word->getRotation() != 0 || word->getLength() <= 0) return;
    PdfWord w;
    word->getBBox(&w.x0, &w.y0, &w.x1, &w.y1);
    w.font_size = word->getFontSize();
    if (word->getFontInfo(0) != font_) {
      font_ = word->getFontInfo(0);
      traits_ = traits_of(font_);
    }
    w.bold = traits_.bold;
    w.fixed_pitch = traits_.fixed_pitch;
    std::string& text = out_.word_text;
    const std::size_t text_at = text.size(), chars_at = out_.char_ends.size();
    const int n = word->getLength();
    for (int i = 0; i < n; ++i) {
      append_char(text, *word->getChar(i));
      out_.char_ends.push_back(static_cast<std::uint32_t>(text.size() - text_at));
      out_.char_edges.push_back(word->getEdge(i));
    }
    if (text.size() == text_at) {
      out_.char_ends.resize(chars_at);
      out_.char_edges.resize(chars_at);
      return;
    }
    w.text_at = static_cast<std::uint32_t>(text_at);
    w.text_size = static_cast<std::uint32_t>(text.size() - text_at);
    w.chars_at = static_cast<std::uint32_t>(chars_at);
    w.chars = static_cast<std::uint32_t>(n);
    out_.words.push_back(w);
  }

  static void append_char(std::string& text, Unicode u) {
    if (u >= 0x20 && u < 0x7F)
      text.push_back(static_cast<char>(u));
    else if (u > 0x7F && u < 0x110000 && (u < 0xD800 || u > 0xDFFF))
      append_utf8(text, static_cast<char32_t>(u));
  }

 private:
  PdfPageLayout& out_;
  const TextFontInfo* font_ = nullptr;
  FontTraits traits_;
};

void collect_words(const TextPage& page, PdfPageLayout& out) {
  std::size_t words = 0, chars = 0;
  for (const TextFlow* flow = page.getFlows(); flow; flow = flow->getNext())
    for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext())
      for (const TextLine* line = block->getLines(); line; line = line->getNext())
        for (const TextWord* word = line->getWords(); word; word = word->getNext())
          ++words, chars += static_cast<std::size_t>(std::max(word->getLength(), 0));
  out.words.reserve(words);
  out.word_text.reserve(chars);
  out.char_ends.reserve(chars);
  out.char_edges.reserve(chars);
  WordCollector collector(out);
  for (const TextFlow* flow = page.getFlows(); flow; flow = flow->getNext())
    for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext())
      for (const TextLine* line = block->getLines(); line; line = line->getNext())
        for (const TextWord* word = line->getWords(); word; word = word->getNext())
          collector.add(word);
}

// The text of a crowded page from its words in drawing order: the upright ones in lines top to
// bottom, each line left to right, then those set in other directions as they were drawn. Sorting
// keeps it in proportion to the words, where poppler's reading order compares every block with
// every other.
std::string text_line_by_line(TextWordList& words) {
  struct Placed {
    double base, x, size;
    std::string text;
  };
  std::vector<Placed> upright;
  std::string turned;
  upright.reserve(static_cast<std::size_t>(words.getLength()));
  for (int i = 0; i < words.getLength(); ++i) {
    const TextWord* word = words.get(i);
    std::string text;
    for (int k = 0; k < word->getLength(); ++k) WordCollector::append_char(text, *word->getChar(k));
    if (text.empty()) continue;
    if (word->getRotation() != 0) {
      turned += (turned.empty() ? "" : " ") + text;
      continue;
    }
    double x0, y0, x1, y1;
    word->getBBox(&x0, &y0, &x1, &y1);
    upright.push_back({word->getBaseline(), x0, word->getFontSize(), std::move(text)});
  }
  std::sort(upright.begin(), upright.end(), [](const Placed& a, const Placed& b) {
    return a.base != b.base ? a.base < b.base : a.x < b.x;
  });
  std::string out;
  std::vector<const Placed*> line;
  auto end_line = [&] {
    std::sort(line.begin(), line.end(),
              [](const Placed* a, const Placed* b) { return a->x < b->x; });
    for (std::size_t k = 0; k < line.size(); ++k) out += (k ? " " : "") + line[k]->text;
    out += '\n';
    line.clear();
  };
  for (const Placed& p : upright) {
    if (!line.empty() && p.base - line.front()->base > 0.5 * std::max(p.size, 1.0)) end_line();
    line.push_back(&p);
  }
  if (!line.empty()) end_line();
  if (!turned.empty()) out += turned + '\n';
  return out;
}

// Decoded bytes of the content streams a page draws, each stream counted once: the page's own
// contents and the forms its resources name, and theirs in turn. Poppler's lexer would read a
// stream of blanks to its end without meeting an operator, where the time is checked; here each
// stream is inflated only until the page's total passes the cap, or its time runs out. Forms that
// many pages share are measured once per document.
//
// A first walk reads only the streams' stored sizes: what an unfiltered or Flate-compressed
// stream can decode to is bounded by them, and a page whose bounds stay within the cap (every
// ordinary page) needs nothing inflated twice (here and as poppler draws it).
class ContentMeter {
 public:
  enum class Mode { Bounds, Exact };

  ContentMeter(XRef* xref, std::map<std::pair<int, int>, std::uint64_t>& measured,
               std::uint64_t cap, Guard& guard, Mode mode)
      : xref_(xref), measured_(measured), cap_(cap), guard_(guard), mode_(mode) {}

  bool over() const { return total_ > cap_; }
  // Bounds only: a stream whose decoded size its stored size does not bound, or a walk cut
  // short, leaves the page to the exact walk.
  bool bounded() const { return !unbounded_ && visits_ <= kMaxVisits && !over(); }

  void measure_page(Page* page) {
    Object contents = page->getContents();
    if (contents.isArray()) {
      for (int i = 0; i < contents.arrayGetLength() && !done(); ++i) {
        const Object& part = contents.arrayGetNF(i);
        add_stream(part, part.fetch(xref_));
      }
    } else {
      add_stream(Object(objNull), std::move(contents));
    }
    if (Dict* resources = page->getResourceDict()) add_forms(resources);
  }

 private:
  // Resource trees may be shared and even loop: each object is visited once, and a page that
  // names more objects than any real one is measured no further (its time still bounds it).
  static constexpr std::size_t kMaxVisits = 20'000;

  bool done() const { return over() || unbounded_ || !guard_.stop.empty() || visits_ > kMaxVisits; }

  // The most bytes a stream can decode to, from its stored size: that size unfiltered, and at
  // most 1032 times it (DEFLATE's best ratio) through one Flate filter, whose predictors never
  // add bytes. Nothing is known through other filters (or decryption).
  static std::optional<std::uint64_t> decoded_bound(Stream* stream) {
    BaseStream* base = stream->getBaseStream();
    if (base == nullptr || base->getLength() < 0) return std::nullopt;
    const auto stored = static_cast<std::uint64_t>(base->getLength());
    if (stored > (1ull << 40)) return std::nullopt;
    if (stream == base) return stored;
    if (stream->getKind() == strFlate && stream->getNextStream() == base)
      return stored * 1032 + 1024;
    return std::nullopt;
  }

  bool first_visit(const Object& maybe_ref) {
    ++visits_;
    return !maybe_ref.isRef() ||
           seen_.insert({maybe_ref.getRef().num, maybe_ref.getRef().gen}).second;
  }

  void add_stream(const Object& ref, Object stream) {
    if (done() || !first_visit(ref) || !stream.isStream()) return;
    std::uint64_t length = 0;
    const auto key =
        ref.isRef() ? std::optional(std::pair(ref.getRef().num, ref.getRef().gen)) : std::nullopt;
    if (auto known = key ? measured_.find(*key) : measured_.end(); known != measured_.end()) {
      length = known->second;
    } else if (mode_ == Mode::Bounds) {
      std::optional<std::uint64_t> bound = decoded_bound(stream.getStream());
      if (!bound) {
        unbounded_ = true;
        return;
      }
      length = *bound;
    } else {
      length = decoded_length(stream.getStream());
      if (key && guard_.stop.empty()) measured_[*key] = length;
    }
    total_ += length;
    const Object& resources = stream.streamGetDict()->lookupNF("Resources");
    if (!done() && first_visit(resources)) {
      Object dict = resources.fetch(xref_);
      if (dict.isDict()) add_forms(dict.getDict());
    }
  }

  void add_forms(Dict* resources) {
    Object xobjects = resources->lookup("XObject");
    if (!xobjects.isDict()) return;
    Dict* named = xobjects.getDict();
    for (int i = 0; i < named->getLength() && !done(); ++i) {
      const Object& ref = named->getValNF(i);
      Object target = ref.fetch(xref_);
      if (target.isStream() && target.streamGetDict()->lookup("Subtype").isName("Form"))
        add_stream(ref, std::move(target));
    }
  }

  // At most the cap and one byte more: that is enough to know the page is past it.
  std::uint64_t decoded_length(Stream* stream) {
    unsigned char block[1 << 16];
    std::uint64_t length = 0;
    stream->reset();
    for (int got; length <= cap_ && (got = stream->doGetChars(sizeof block, block)) > 0;) {
      length += static_cast<std::uint64_t>(got);
      if (Guard::check(&guard_)) break;
    }
    stream->close();
    return length;
  }

  XRef* xref_;
  std::map<std::pair<int, int>, std::uint64_t>& measured_;
  std::uint64_t cap_;
  Guard& guard_;
  Mode mode_;
  bool unbounded_ = false;
  std::uint64_t total_ = 0;
  std::size_t visits_ = 0;
  std::set<std::pair<int, int>> seen_;
};

// The page's shown size: its crop box, turned with the page.
std::pair<double, double> shown_size(Page* page) {
  double w = page->getCropWidth(), h = page->getCropHeight();
  if (page->getRotate() % 180 != 0) std::swap(w, h);
  return {w, h};
}

}  // namespace

const unsigned char* PageImage::pixels() const {
  return bitmap ? bitmap->getDataPtr() : nullptr;
}

PdfDocument::PdfDocument(std::unique_ptr<PDFDoc> doc) : doc_(std::move(doc)) {}
PdfDocument::~PdfDocument() = default;

Result<std::unique_ptr<PdfDocument>> PdfDocument::open(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos)
    return fail("Il file non è un PDF valido");
  ensure_poppler();
  auto* stream =
      new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream);
  if (!doc->isOk()) {
    return fail(doc->getErrorCode() == errEncrypted ||
                        bytes.find("/Encrypt") != std::string_view::npos
                    ? "PDF protetto da password: non indicizzabile"
                    : "PDF danneggiato o non leggibile");
  }
  if (doc->getNumPages() <= 0) return fail("PDF senza pagine");
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(doc)));
}

int PdfDocument::page_count() const {
  return doc_->getNumPages();
}

std::pair<double, double> PdfDocument::page_size(int page) const {
  Page* p = doc_->getPage(page);
  if (!p) return {0, 0};
  return shown_size(p);
}

std::optional<std::string> PdfDocument::check_content(Page* p, const PageBudget& budget) {
  Guard guard(budget);
  if (Guard::check(&guard)) return guard.stop;
  ContentMeter bounds(doc_->getXRef(), measured_, budget.content_bytes, guard,
                      ContentMeter::Mode::Bounds);
  bounds.measure_page(p);
  if (bounds.bounded() && guard.stop.empty()) return std::nullopt;
  ContentMeter meter(doc_->getXRef(), measured_, budget.content_bytes, guard,
                     ContentMeter::Mode::Exact);
  meter.measure_page(p);
  if (!guard.stop.empty()) return guard.stop;
  if (meter.over())
    return "contenuto della pagina oltre il limite di " +
           std::to_string(budget.content_bytes >> 20) + " MiB";
  return std::nullopt;
}

Result<PageText> PdfDocument::read(int page, const PageBudget& budget) {
  ensure_poppler();
  Page* p = doc_->getPage(page);
  if (!p) return fail("pagina non leggibile");
  if (std::optional<std::string> refused = check_content(p, budget)) return fail(*refused);
  auto [width, height] = shown_size(p);
  using TextOf = std::unique_ptr<TextPage, void (*)(TextPage*)>;
  auto release = [](TextPage* t) { t->decRefCnt(); };
  Guard guard(budget);
  PageText out;
  out.layout.width = width;
  out.layout.height = height;
  PageReader reader(guard, budget, width, height, false);
  doc_->displayPageSlice(&reader, page, 72, 72, 0, false, true, false, -1, -1, -1, -1,
                         &Guard::check, &guard);
  if (!guard.stop.empty()) return fail(guard.stop);
  if (!reader.crowded()) {
    TextOf text(reader.takeText(), release);
    std::unique_ptr<GooString> all(text->getText(-1e9, -1e9, 1e9, 1e9, eolUnix));
    if (all) {
      std::string raw = all->toStr();
      // Form feeds and stray NULs carry nothing for the reader.
      raw.erase(std::remove(raw.begin(), raw.end(), '\f'), raw.end());
      out.text = repair_utf8(raw);
    }
    collect_words(*text, out.layout);
    out.layout.spaces = std::move(reader.spaces);
    out.layout.rules = std::move(reader.rules);
    out.layout.rules_cut = reader.rules_cut;
    return out;
  }
  // Thousands of separate runs (a sheet of tiny cells): read again in drawing order, without
  // poppler's layout, within what is left of the page's time.
  PageReader in_order(guard, budget, width, height, true);
  doc_->displayPageSlice(&in_order, page, 72, 72, 0, false, true, false, -1, -1, -1, -1,
                         &Guard::check, &guard);
  if (!guard.stop.empty()) return fail(guard.stop);
  TextOf text(in_order.takeText(), release);
  std::unique_ptr<TextWordList> words = text->makeWordList(false);
  out.text = repair_utf8(text_line_by_line(*words));
  out.layout.words.reserve(static_cast<std::size_t>(words->getLength()));
  WordCollector collector(out.layout);
  for (int i = 0; i < words->getLength(); ++i) collector.add(words->get(i));
  out.layout.spaces = std::move(in_order.spaces);
  out.layout.rules = std::move(in_order.rules);
  out.layout.rules_cut = in_order.rules_cut;
  return out;
}

Result<PageImage> PdfDocument::draw(int page, double dpi, PageColors colors,
                                    const PageBudget& budget) {
  ensure_poppler();
  Page* p = doc_->getPage(page);
  if (!p) return fail("pagina non leggibile");
  if (std::optional<std::string> refused = check_content(p, budget)) return fail(*refused);
  Guard guard(budget);
  SplashColor paper;
  paper[0] = paper[1] = paper[2] = 255;
  BoundedSplash out(colors == PageColors::Gray ? splashModeMono8 : splashModeBGR8, paper, guard,
                    budget.image_pixels);
  out.setFontAntialias(true);
  out.setVectorAntialias(true);
  out.startDoc(doc_.get());
  doc_->displayPageSlice(&out, page, dpi, dpi, 0, false, true, false, -1, -1, -1, -1, &Guard::check,
                         &guard);
  if (!guard.stop.empty()) return fail(guard.stop);
  PageImage image;
  image.bitmap.reset(out.takeBitmap());
  if (!image.bitmap) return fail("pagina non riproducibile");
  image.width = image.bitmap->getWidth();
  image.height = image.bitmap->getHeight();
  image.row_stride = image.bitmap->getRowSize();
  return image;
}

}  // namespace ts::extractor
