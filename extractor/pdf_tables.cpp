#include "extractor/pdf_tables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>

#include "extractor/limits.h"
#include "extractor/table_shape.h"

namespace ts::extractor {
namespace {

// ---- Words cut into pieces -------------------------------------------------------------------

// A word, or the part of one between cuts; its text stays in the page's word.
struct Piece {
  std::string_view text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;
  bool bold = false;
  bool after_leader = false;  // dot leaders stood between this piece and the one before
  bool fixed_pitch = false;
  std::size_t characters = 0;
  double first_width = 0;  // of its first character

  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
  double height() const { return y1 - y0; }
};

// Dots, underscores and ellipses in a run lead the eye from a name to its price: they separate
// like a gap and are not part of either cell.
int leader_weight(std::string_view c) {
  if (c == "." || c == "_" || c == "\xC2\xB7") return 1;  // . _ ·
  if (c == "\xE2\x80\xA6") return 3;                      // …
  return 0;
}
constexpr int kLeaderRun = 4;

// A piece of `w` from x0 to x1, its text still to fill.
Piece piece_of(const PdfWord& w, double x0, double x1) {
  Piece p;
  p.x0 = x0, p.x1 = x1, p.y0 = w.y0, p.y1 = w.y1;
  p.size = w.font_size;
  p.bold = w.bold;
  p.fixed_pitch = w.fixed_pitch;
  return p;
}

// Cuts a word at the x positions `cuts` (ascending) and drops its dot leaders.
void split_word(const PdfPageLayout& page, const PdfWord& w, const std::vector<double>& cuts,
                std::vector<Piece>& out) {
  const std::size_t n = w.chars;
  if (n == 0) return;
  const std::string_view text = page.text_of(w);
  const std::uint32_t* char_ends = page.char_ends.data() + w.chars_at;
  const double* edges = page.char_edges.data() + w.chars_at;
  // Most words hold no leader character at all (each begins with one of these bytes): they stay
  // whole unless cut. Looked for byte by byte: this runs for every word of every page.
  auto may_lead = [](char c) { return c == '.' || c == '_' || c == '\xC2' || c == '\xE2'; };
  if (cuts.empty() && std::none_of(text.begin(), text.end(), may_lead)) {
    Piece whole = piece_of(w, w.x0, w.x1);
    whole.text = text;
    whole.characters = n;
    whole.first_width = std::fabs((n > 1 ? edges[1] : w.x1) - edges[0]);
    out.push_back(std::move(whole));
    return;
  }
  std::vector<bool> drop(n, false);
  bool any_drop = false;
  for (std::size_t i = 0; i < n;) {
    std::size_t begin = i ? char_ends[i - 1] : 0;
    std::string_view c(text.data() + begin, char_ends[i] - begin);
    if (leader_weight(c) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    int weight = 0;
    for (; j < n; ++j) {
      std::size_t b = j ? char_ends[j - 1] : 0;
      int k = leader_weight(std::string_view(text.data() + b, char_ends[j] - b));
      if (!k) break;
      weight += k;
    }
    if (weight >= kLeaderRun) {
      std::fill(drop.begin() + static_cast<std::ptrdiff_t>(i),
                drop.begin() + static_cast<std::ptrdiff_t>(j), true);
      any_drop = true;
    }
    i = j;
  }
  if (!any_drop && cuts.empty()) {
    Piece whole = piece_of(w, w.x0, w.x1);
    whole.text = text;
    whole.characters = n;
    whole.first_width = std::fabs((n > 1 ? edges[1] : w.x1) - edges[0]);
    out.push_back(std::move(whole));
    return;
  }
  std::optional<Piece> current;
  bool leader_before = false;
  double previous_mid = -1e9;
  auto close = [&] {
    if (current && !current->text.empty()) out.push_back(std::move(*current));
    current.reset();
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) {
      close();
      leader_before = true;
      continue;
    }
    const double left = edges[i], right = i + 1 < n ? edges[i + 1] : w.x1;
    const double mid = (left + right) / 2;
    if (current && std::any_of(cuts.begin(), cuts.end(),
                               [&](double c) { return c > previous_mid && c <= mid; }))
      close();
    if (!current) {
      current = piece_of(w, std::min(left, right), std::max(left, right));
      current->first_width = std::fabs(right - left);
      current->after_leader = leader_before;
      leader_before = false;
    }
    // Characters of a piece are consecutive in the word's text.
    const std::size_t begin = current->text.empty()
                                  ? (i ? char_ends[i - 1] : 0)
                                  : static_cast<std::size_t>(current->text.data() - text.data());
    current->text = text.substr(begin, char_ends[i] - begin);
    ++current->characters;
    current->x0 = std::min(current->x0, std::min(left, right));
    current->x1 = std::max(current->x1, std::max(left, right));
    previous_mid = mid;
  }
  close();
}

// ---- Lines of text ------------------------------------------------------------------------------

struct Line {
  double y0 = 0, y1 = 0;
  double cy_sum = 0;
  std::vector<Piece> pieces;  // left to right
  double size = 0;            // median font size

  double cy() const { return cy_sum / static_cast<double>(pieces.size()); }
  double height() const { return y1 - y0; }
};

std::vector<Line> group_lines(std::vector<Piece> pieces) {
  // Sorted through an index: pieces are heavy to move.
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) order.emplace_back(pieces[i].cy(), i);
  std::sort(order.begin(), order.end());
  // Lines are marked out first, by their runs of `order`, and filled after: each line's pieces
  // then take one allocation.
  std::vector<Line> lines;
  std::vector<std::size_t> ends;  // where each line's run of `order` ends
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto [cy, i] = order[k];
    const Piece& p = pieces[i];
    if (!lines.empty()) {
      Line& l = lines.back();
      const std::size_t count = k - (ends.size() > 1 ? ends[ends.size() - 2] : 0);
      const double tolerance = 0.35 * std::min(p.height(), l.height());
      if (std::fabs(cy - l.cy_sum / static_cast<double>(count)) <= tolerance) {
        l.y0 = std::min(l.y0, p.y0);
        l.y1 = std::max(l.y1, p.y1);
        l.cy_sum += cy;
        ends.back() = k + 1;
        continue;
      }
    }
    Line l;
    l.y0 = p.y0;
    l.y1 = p.y1;
    l.cy_sum = cy;
    lines.push_back(std::move(l));
    ends.push_back(k + 1);
  }
  for (std::size_t n = 0, k = 0; n < lines.size(); ++n) {
    lines[n].pieces.reserve(ends[n] - k);
    for (; k < ends[n]; ++k) lines[n].pieces.push_back(std::move(pieces[order[k].second]));
  }
  std::vector<double> sizes;
  for (Line& l : lines) {
    std::sort(l.pieces.begin(), l.pieces.end(),
              [](const Piece& a, const Piece& b) { return a.x0 < b.x0; });
    sizes.clear();
    for (const Piece& p : l.pieces) sizes.push_back(p.size);
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                     sizes.end());
    l.size = sizes[sizes.size() / 2];
    if (!(l.size > 0)) l.size = std::max(l.height(), 1.0);
  }
  return lines;
}

// Whether piece `k` of a line stands apart from the one before it: a blank, or leaders, between.
bool apart_from_previous(const Line& line, std::size_t k) {
  const Piece& p = line.pieces[k];
  return p.after_leader || p.x0 - line.pieces[k - 1].x1 > 0.12 * std::max(p.size, 1.0);
}

// The blanks a page draws, ordered by their baseline and then by where they start.
std::vector<PdfSpace> sorted_spaces(std::vector<PdfSpace> spaces) {
  std::sort(spaces.begin(), spaces.end(), [](const PdfSpace& a, const PdfSpace& b) {
    return a.y != b.y ? a.y < b.y : a.x0 < b.x0;
  });
  return spaces;
}

// Whether the page draws a blank right after the piece, on a baseline within its height. A few
// baselines are looked at: a page that crowds more into a word's height (a hostile one) is
// answered no.
bool blank_after(const std::vector<PdfSpace>& spaces, const Piece& p) {
  constexpr double kNear = 1.0;
  constexpr int kMostBaselines = 8;
  auto before = [](const PdfSpace& s, std::pair<double, double> at) {
    return s.y != at.first ? s.y < at.first : s.x0 < at.second;
  };
  auto it = std::lower_bound(spaces.begin(), spaces.end(),
                             std::pair(p.y0, -std::numeric_limits<double>::infinity()), before);
  for (int baselines = 0; it != spaces.end() && it->y <= p.y1 && baselines < kMostBaselines;
       ++baselines) {
    const double y = it->y;
    it = std::lower_bound(it, spaces.end(), std::pair(y, p.x1 - kNear), before);
    if (it != spaces.end() && it->y == y && it->x0 <= p.x1 + kNear) return true;
    it = std::lower_bound(it, spaces.end(), std::pair(y, std::numeric_limits<double>::infinity()),
                          before);
  }
  return false;
}

// A ruled cell's edges (the lines left and right of it) and the margin inside them that the text
// keeps from each, the same for the cells of one table; and the blanks its page draws
// (`sorted_spaces`).
struct CellFrame {
  double left = 0, right = 0;
  double margin = 0;
  const std::vector<PdfSpace>* spaces = nullptr;
};

// What a character is, as far as words and figures go.
enum class CharKind { Digit, Separator, Lower, Upper, Other };

CharKind kind_of(char32_t c) {
  if (c >= '0' && c <= '9') return CharKind::Digit;
  if (c == '.' || c == ',') return CharKind::Separator;
  if (c >= 'a' && c <= 'z') return CharKind::Lower;
  if (c >= 'A' && c <= 'Z') return CharKind::Upper;
  // Latin letters with accents (À to ÿ and the Latin Extended-A pairs, capital first); other
  // letters of the alphabets up to U+1FFF count as small ones.
  if (c < 0xC0 || c == 0xD7 || c == 0xF7 || c >= 0x2000) return CharKind::Other;
  if (c <= 0xDE || (c >= 0x100 && c <= 0x17F && c % 2 == 0)) return CharKind::Upper;
  return CharKind::Lower;
}

// The first or the last character of a word's UTF-8 text; nothing readable gives U+FFFD.
char32_t char_at(std::string_view text, bool last) {
  if (text.empty()) return 0xFFFD;
  std::size_t at = 0;
  if (last) {
    at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead >= 0x80 && lead < 0xC0) return 0xFFFD;
  if (at + length > text.size()) return 0xFFFD;
  char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return c;
}

// Whether two characters can stand side by side inside one word or figure: digits with digits
// and their separators, a letter before a small one, capitals together. A figure and the sign
// after it ("389,81" over "€"), or a word and a capital ("zione" over "Costi"), are two.
bool same_word(char32_t before, char32_t after) {
  const CharKind a = kind_of(before), b = kind_of(after);
  const bool figure_a = a == CharKind::Digit || a == CharKind::Separator;
  const bool figure_b = b == CharKind::Digit || b == CharKind::Separator;
  if (figure_a && figure_b) return a == CharKind::Digit || b == CharKind::Digit;
  if (b == CharKind::Lower) return a == CharKind::Lower || a == CharKind::Upper;
  return a == CharKind::Upper && b == CharKind::Upper;
}

// Whether the line `lower` of a cell goes on with the word that ends the line `upper` right above
// it: the upper line ends with a hyphen ("aria-" over "acqua"), or, in a cell whose edges are
// known, it is a single word that fills the cell's width so that not even the lower line's first
// letter would have fit beside it: a word too long for the cell, broken where the width ran out
// ("12.400,0" over "0"). Lines break between words otherwise: a word that fits is never broken,
// so a line of several words, or one with room left for the next letter, ends a word. A line that
// ends a word can still fill its cell that closely: where the page draws the blank that ended the
// line (as most writers do), or where the two characters either side of the break could not
// stand in one word (a figure and the currency after it), it ends one.
bool word_goes_on(const Line& upper, const Line& lower, const CellFrame* frame) {
  if (upper.pieces.empty() || lower.pieces.empty()) return false;
  // Lines of one paragraph follow each other without a blank line between.
  if (lower.y0 - upper.y1 > 0.5 * std::min(upper.height(), lower.height())) return false;
  const Piece& last = upper.pieces.back();
  const std::string_view end = last.text;
  // A hyphen after a letter or a digit, not a dash set on its own or after a figure's separator.
  const CharKind before_hyphen = end.size() >= 2 && end.back() == '-'
                                     ? kind_of(char_at(end.substr(0, end.size() - 1), true))
                                     : CharKind::Other;
  const bool hyphen = before_hyphen != CharKind::Other && before_hyphen != CharKind::Separator;
  if (!hyphen) {
    if (!frame) return false;
    for (std::size_t k = 1; k < upper.pieces.size(); ++k)
      if (apart_from_previous(upper, k)) return false;
    const char32_t before = char_at(end, true);
    const Piece& next = lower.pieces.front();
    if (!same_word(before, char_at(next.text, false))) return false;
    const double room = frame->right - frame->left - 2 * frame->margin;
    const double left_over = room - (last.x1 - upper.pieces.front().x0);
    // Positions are rounded to a twentieth of a point or so by the programs that write PDFs, and
    // the text keeps a little more from a line than the margins measured from its middle.
    constexpr double kRounding = 0.75;
    // A figure may also break after one of its separators ("4.533." over "862,12") where the
    // rest of it did not fit: a figure holds no blank, so that is one figure too.
    const bool full = kind_of(before) == CharKind::Separator
                          ? left_over < next.x1 - next.x0 + kRounding
                          : left_over < next.first_width + kRounding;
    if (!full) return false;
  }
  return !(frame && frame->spaces && blank_after(*frame->spaces, last));
}

// The text of pieces that share one cell: lines top to bottom, words left to right. Lines join as
// printed: with a blank, or with none where a word went on from one line to the next.
std::string join_pieces(std::vector<Piece> pieces, const CellFrame* frame = nullptr) {
  if (pieces.size() == 1) return std::string(pieces.front().text);
  std::string out;
  const std::vector<Line> lines = group_lines(std::move(pieces));
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const Line& line = lines[l];
    for (std::size_t k = 0; k < line.pieces.size(); ++k) {
      const Piece& p = line.pieces[k];
      if (!out.empty()) {
        const bool apart = k == 0 ? l == 0 || !word_goes_on(lines[l - 1], line, frame)
                                  : apart_from_previous(line, k);
        if (apart && out.back() != ' ') out.push_back(' ');
      }
      out += p.text;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Bullets, dashes, arrows and ticks that start list items; U+F0B7 and U+F0A7 are the bullets of
// the Symbol and Wingdings fonts as office suites write them.
constexpr std::string_view kListSymbols =
    "• ◦ ▪ ▫ ‣ ⁃ ● ○ ■ □ - – — * · "
    "► ✓ ✔ ➢ → o  ";

bool is_list_marker(const std::string& text) {
  for (std::size_t at = 0; at < kListSymbols.size();) {
    std::size_t end = std::min(kListSymbols.find(' ', at), kListSymbols.size());
    if (kListSymbols.substr(at, end - at) == text) return true;
    at = end + 1;
  }
  // 1. 12) (a) b. iv)
  std::string_view t = text;
  if (!t.empty() && t.front() == '(') t.remove_prefix(1);
  if (t.size() < 2 || (t.back() != '.' && t.back() != ')')) return false;
  t.remove_suffix(1);
  if (t.empty() || t.size() > 4) return false;
  const bool digits = std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool letter = t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]));
  const bool roman = std::all_of(t.begin(), t.end(),
                                 [](char c) { return std::strchr("ivxlcIVXLC", c) != nullptr; });
  return digits || letter || roman;
}

std::size_t word_count(const std::string& text) {
  std::size_t n = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// ---- Header rows --------------------------------------------------------------------------------

std::size_t count_header_rows(const std::vector<Row>& rows, const std::vector<bool>& bold_rows,
                              const nlohmann::json& spans, std::size_t given) {
  if (rows.size() < 2) return 0;
  std::size_t header = given;
  if (header == 0) {
    const bool bold_head =
        !bold_rows.empty() && bold_rows[0] &&
        std::any_of(bold_rows.begin() + 1, bold_rows.end(), [](bool b) { return !b; });
    if ((bold_head && names_only(rows[0])) || detect_header(rows)) header = 1;
  }
  if (header == 0) return 0;
  // A header cell spanning columns stands over a further header row that names them.
  return std::min(header_depth(rows, spans, header), rows.size() - 1);
}

// ---- Ruled tables ------------------------------------------------------------------------------

struct Seg {
  double at, from, to;
};

constexpr double kSameLine = 1.0;    // positions of one line drawn in pieces
constexpr double kTouch = 2.5;       // a line ending this close to another meets it
constexpr double kSameGridLine = 3;  // double rules and near misses are one grid line

std::vector<Seg> merge_collinear(std::vector<Seg> segs) {
  std::sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) { return a.at < b.at; });
  std::vector<Seg> out;
  for (std::size_t i = 0; i < segs.size();) {
    std::size_t j = i + 1;
    double sum = segs[i].at;
    while (j < segs.size() && segs[j].at - segs[j - 1].at <= kSameLine) sum += segs[j++].at;
    const double at = sum / static_cast<double>(j - i);
    std::sort(segs.begin() + static_cast<std::ptrdiff_t>(i),
              segs.begin() + static_cast<std::ptrdiff_t>(j),
              [](const Seg& a, const Seg& b) { return a.from < b.from; });
    Seg current{at, segs[i].from, segs[i].to};
    for (std::size_t k = i + 1; k < j; ++k) {
      if (segs[k].from <= current.to + 2) {
        current.to = std::max(current.to, segs[k].to);
      } else {
        out.push_back(current);
        current = Seg{at, segs[k].from, segs[k].to};
      }
    }
    out.push_back(current);
    i = j;
  }
  std::sort(out.begin(), out.end(), [](const Seg& a, const Seg& b) { return a.at < b.at; });
  return out;
}

std::vector<double> cluster_positions(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i + 1;
    double sum = v[i];
    while (j < v.size() && v[j] - v[j - 1] <= kSameGridLine) sum += v[j++];
    out.push_back(sum / static_cast<double>(j - i));
    i = j;
  }
  return out;
}

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void unite(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
};

struct Grid {
  std::vector<Seg> h, v;  // the lines of one connected group
  std::vector<double> xs, ys;
  std::vector<bool> virtual_y;  // row boundaries taken from text lines, not drawn

  // Whether a line at `at` (within a grid line's reach) covers most of from..to. `segs` are in
  // the order of their position.
  static bool drawn(const std::vector<Seg>& segs, double at, double from, double to) {
    const double margin = std::min(2.0, (to - from) * 0.15);
    const double a = from + margin, b = to - margin;
    if (b <= a) return true;
    std::vector<std::pair<double, double>> parts;
    auto first = std::lower_bound(segs.begin(), segs.end(), at - kSameGridLine,
                                  [](const Seg& s, double x) { return s.at < x; });
    for (auto s = first; s != segs.end() && s->at <= at + kSameGridLine; ++s)
      if (s->to > a && s->from < b) parts.emplace_back(std::max(s->from, a), std::min(s->to, b));
    std::sort(parts.begin(), parts.end());
    double covered = 0, end = a;
    for (auto [x, y] : parts) {
      x = std::max(x, end);
      if (y > x) covered += y - x, end = y;
    }
    return covered >= 0.75 * (b - a);
  }
  bool has_h(std::size_t r, std::size_t c) const {
    return virtual_y[r] || drawn(h, ys[r], xs[c], xs[c + 1]);
  }
  bool has_v(std::size_t c, std::size_t r) const { return drawn(v, xs[c], ys[r], ys[r + 1]); }
  std::size_t band_of(double y) const {
    auto it = std::upper_bound(ys.begin(), ys.end(), y);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - ys.begin() - 1));
  }
  std::size_t column_of(double x) const {
    auto it = std::upper_bound(xs.begin(), xs.end(), x);
    std::size_t c = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - xs.begin() - 1));
    return std::min(c, xs.size() - 2);
  }
  // The left and right edge of each column's cell in band `r`: the nearest column lines drawn
  // there on either side (or the grid's own edges).
  std::vector<std::pair<double, double>> cell_edges(std::size_t r) const {
    const std::size_t nc = xs.size() - 1;
    std::vector<std::pair<double, double>> out(nc);
    for (std::size_t c = 0, left = 0; c < nc; ++c) {
      if (c > 0 && has_v(c, r)) left = c;
      out[c].first = xs[left];
    }
    for (std::size_t c = nc, right = nc; c-- > 0;) {
      if (c + 1 < nc && has_v(c + 1, r)) right = c + 1;
      out[c].second = xs[right];
    }
    return out;
  }
};

std::vector<Grid> find_grids(const std::vector<PdfRule>& rules) {
  std::vector<Seg> hs, vs;
  for (const PdfRule& r : rules) (r.horizontal ? hs : vs).push_back(Seg{r.at, r.from, r.to});
  hs = merge_collinear(std::move(hs));
  vs = merge_collinear(std::move(vs));
  // Beyond this the page is a drawing; a grid search would only cost time.
  if (hs.size() > 4000 || vs.size() > 4000 || hs.size() < 2 || vs.size() < 2) return {};
  UnionFind groups(hs.size() + vs.size());
  for (std::size_t i = 0; i < hs.size(); ++i) {
    const Seg& h = hs[i];
    auto first = std::lower_bound(vs.begin(), vs.end(), h.from - kTouch,
                                  [](const Seg& s, double x) { return s.at < x; });
    for (auto it = first; it != vs.end() && it->at <= h.to + kTouch; ++it)
      if (h.at >= it->from - kTouch && h.at <= it->to + kTouch)
        groups.unite(i, hs.size() + static_cast<std::size_t>(it - vs.begin()));
  }
  std::vector<Grid> grids;
  std::vector<std::ptrdiff_t> grid_of(hs.size() + vs.size(), -1);
  for (std::size_t i = 0; i < hs.size() + vs.size(); ++i) {
    std::size_t root = groups.find(i);
    if (grid_of[root] < 0) {
      grid_of[root] = static_cast<std::ptrdiff_t>(grids.size());
      grids.emplace_back();
    }
    Grid& g = grids[static_cast<std::size_t>(grid_of[root])];
    if (i < hs.size())
      g.h.push_back(hs[i]);
    else
      g.v.push_back(vs[i - hs.size()]);
  }
  std::vector<Grid> out;
  for (Grid& g : grids) {
    if (g.h.size() < 2 || g.v.size() < 2) continue;
    std::vector<double> xs, ys;
    for (const Seg& s : g.v) xs.push_back(s.at);
    for (const Seg& s : g.h) ys.push_back(s.at);
    g.xs = cluster_positions(std::move(xs));
    g.ys = cluster_positions(std::move(ys));
    // Two columns at least; the rows may come from the text when only the frame is drawn.
    if (g.xs.size() < 3 || g.ys.size() < 2 || g.xs.size() > 300 || g.ys.size() > 3000) continue;
    g.virtual_y.assign(g.ys.size(), false);
    out.push_back(std::move(g));
  }
  return out;
}

// The margin the cells keep inside their lines: the distance of text set against a cell's edge
// from the line there, the least distance found twice (one word set a little off is no margin);
// text that touches the line (cut where it runs across) is left out. Measured on each side, and
// the narrower taken for both: a table whose text is all set left has no text against a right
// edge but the lines that fill their cell, and a margin taken too wide would make lines that end
// between words look full.
double cell_margin(const Grid& g, const std::vector<Piece>& pieces) {
  std::vector<double> lefts, rights;
  lefts.reserve(pieces.size());
  rights.reserve(pieces.size());
  for (const Piece& p : pieces) {
    lefts.push_back(p.x0 - g.xs[g.column_of(p.x0)]);
    rights.push_back(g.xs[g.column_of(p.x1) + 1] - p.x1);
  }
  auto least = [](std::vector<double>& gaps) {
    std::sort(gaps.begin(), gaps.end());
    constexpr double kTouching = 0.5, kSame = 0.25;
    auto first = std::lower_bound(gaps.begin(), gaps.end(), kTouching);
    if (first == gaps.end()) return 0.0;
    for (auto it = first; it + 1 < gaps.end(); ++it)
      if (it[1] - it[0] <= kSame) return it[0];
    return *first;
  };
  return std::min(least(lefts), least(rights));
}

// A band of the grid without drawn lines between its rows (a frame with column lines only, or a
// body below a ruled header): when a column holds figures on two or more text lines, each such
// line starts a row; lines that only continue the text of other columns stay with their row, and
// so does a line that goes on with a word broken at the end of the line above in its cell (a
// figure too wide for its column). A band whose lines all go on so is one ruled row.
void split_bands_by_text(Grid& g, const std::vector<Piece>& pieces, double margin,
                         const std::vector<PdfSpace>& spaces) {
  std::vector<double> added;
  std::vector<std::vector<Piece>> bands(g.ys.size() - 1);
  for (const Piece& p : pieces) {
    const std::size_t r = g.band_of(p.cy());
    if (r < bands.size() && p.cy() > g.ys[r]) bands[r].push_back(p);
  }
  for (std::size_t r = 0; r < bands.size(); ++r) {
    std::vector<Piece>& in_band = bands[r];
    if (in_band.size() < 2) continue;
    std::vector<Line> lines = group_lines(std::move(in_band));
    if (lines.size() < 2) continue;
    const std::size_t columns = g.xs.size() - 1;
    const std::vector<std::pair<double, double>> edges = g.cell_edges(r);
    // Per column: on which lines it has text, which of them go on with the text above, and
    // whether all of that text is figures.
    std::vector<std::vector<bool>> on_line(columns, std::vector<bool>(lines.size(), false));
    std::vector<std::vector<bool>> goes_on(columns, std::vector<bool>(lines.size(), false));
    std::vector<bool> figures(columns, true);
    // Each column's text on the last line that had some: the line above it in its paragraph,
    // unless a blank line stands between. (A cell set in the middle of its row has its lines
    // between those of a taller cell beside it.)
    std::vector<Line> above(columns);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (std::size_t c = 0; c < columns; ++c) {
        Line here;
        here.y0 = lines[l].y1, here.y1 = lines[l].y0;
        for (const Piece& p : lines[l].pieces) {
          if (g.column_of(p.cx()) != c) continue;
          here.pieces.push_back(p);
          here.y0 = std::min(here.y0, p.y0), here.y1 = std::max(here.y1, p.y1);
        }
        if (here.pieces.empty()) continue;
        on_line[c][l] = true;
        const CellFrame frame{edges[c].first, edges[c].second, margin, &spaces};
        goes_on[c][l] = word_goes_on(above[c], here, &frame);
        if (!looks_like_value(join_pieces(here.pieces))) figures[c] = false;
        above[c] = std::move(here);
      }
    }
    // Lines that start something in a column: text there that does not go on from above.
    auto starts = [&](std::size_t c, std::size_t l) { return on_line[c][l] && !goes_on[c][l]; };
    std::vector<std::size_t> figure_columns;
    for (std::size_t c = 0; c < columns; ++c) {
      std::size_t started = 0;
      for (std::size_t l = 0; l < lines.size(); ++l) started += starts(c, l);
      if (figures[c] && started >= 2) figure_columns.push_back(c);
    }
    if (figure_columns.empty()) continue;
    for (std::size_t l = 1; l < lines.size(); ++l) {
      const bool starts_row = std::any_of(figure_columns.begin(), figure_columns.end(),
                                          [&](std::size_t c) { return starts(c, l); }) ||
                              starts(0, l);
      if (starts_row) added.push_back((lines[l - 1].y1 + lines[l].y0) / 2);
    }
  }
  if (added.empty()) return;
  std::vector<std::pair<double, bool>> all;
  for (std::size_t i = 0; i < g.ys.size(); ++i) all.emplace_back(g.ys[i], g.virtual_y[i]);
  for (double y : added) all.emplace_back(y, true);
  std::sort(all.begin(), all.end());
  g.ys.clear();
  g.virtual_y.clear();
  for (auto [y, v] : all) {
    g.ys.push_back(y);
    g.virtual_y.push_back(v);
  }
}

struct Cells {
  std::vector<Row> rows;
  std::vector<std::vector<bool>> bold;  // per cell: all its text bold
  nlohmann::json spans = nlohmann::json::array();
};

// Drops empty rows and columns at the edges; returns the kept ranges.
void trim_edges(Cells& cells, std::size_t& row_begin, std::size_t& row_end, std::size_t& col_begin,
                std::size_t& col_end) {
  auto row_empty = [&](std::size_t r) {
    return std::all_of(cells.rows[r].begin() + static_cast<std::ptrdiff_t>(col_begin),
                       cells.rows[r].begin() + static_cast<std::ptrdiff_t>(col_end),
                       [](const Cell& c) { return !c || c->empty(); });
  };
  auto column_empty = [&](std::size_t c) {
    for (std::size_t r = row_begin; r < row_end; ++r)
      if (cells.rows[r][c] && !cells.rows[r][c]->empty()) return false;
    return true;
  };
  row_begin = 0, row_end = cells.rows.size();
  col_begin = 0, col_end = cells.rows.empty() ? 0 : cells.rows[0].size();
  while (row_begin < row_end && row_empty(row_begin)) ++row_begin;
  while (row_end > row_begin && row_empty(row_end - 1)) --row_end;
  while (col_begin < col_end && column_empty(col_begin)) ++col_begin;
  while (col_end > col_begin && column_empty(col_end - 1)) --col_end;
  std::vector<Row> rows;
  std::vector<std::vector<bool>> bold;
  for (std::size_t r = row_begin; r < row_end; ++r) {
    rows.emplace_back(cells.rows[r].begin() + static_cast<std::ptrdiff_t>(col_begin),
                      cells.rows[r].begin() + static_cast<std::ptrdiff_t>(col_end));
    bold.emplace_back(cells.bold[r].begin() + static_cast<std::ptrdiff_t>(col_begin),
                      cells.bold[r].begin() + static_cast<std::ptrdiff_t>(col_end));
  }
  nlohmann::json spans = nlohmann::json::array();
  for (auto s : cells.spans) {
    std::size_t r = s["row"].get<std::size_t>() - 1, c = s["column"].get<std::size_t>() - 1;
    if (r < row_begin || r >= row_end || c < col_begin || c >= col_end) continue;
    s["row"] = r - row_begin + 1;
    s["column"] = c - col_begin + 1;
    s["row_span"] = std::min(s["row_span"].get<std::size_t>(), row_end - r);
    s["column_span"] = std::min(s["column_span"].get<std::size_t>(), col_end - c);
    spans.push_back(std::move(s));
  }
  cells.rows = std::move(rows);
  cells.bold = std::move(bold);
  cells.spans = std::move(spans);
}

std::vector<bool> bold_rows(const Cells& cells) {
  std::vector<bool> out;
  for (std::size_t r = 0; r < cells.rows.size(); ++r) {
    bool any = false, all = true;
    for (std::size_t c = 0; c < cells.rows[r].size(); ++c) {
      if (!cells.rows[r][c] || cells.rows[r][c]->empty()) continue;
      any = true;
      all = all && cells.bold[r][c];
    }
    out.push_back(any && all);
  }
  return out;
}

// Two filled columns, and as many filled rows as a table must have (two; one for a row left over
// from the page before).
bool enough_content(const std::vector<Row>& rows, std::size_t min_rows) {
  if (rows.size() < min_rows || rows.empty() || rows[0].size() < 2) return false;
  std::size_t filled_rows = 0;
  std::vector<bool> filled_columns(rows[0].size(), false);
  for (const Row& row : rows) {
    bool any = false;
    for (std::size_t c = 0; c < row.size(); ++c)
      if (row[c] && !row[c]->empty()) any = true, filled_columns[c] = true;
    filled_rows += any;
  }
  return filled_rows >= min_rows &&
         std::count(filled_columns.begin(), filled_columns.end(), true) >= 2;
}

// `spaces`: the blanks the page draws (`sorted_spaces`).
std::optional<PageTable> ruled_table(Grid g, const PdfPageLayout& page,
                                     const std::vector<PdfSpace>& spaces,
                                     std::size_t min_rows = 2) {
  const double left = g.xs.front(), right = g.xs.back();
  const double top = g.ys.front(), bottom = g.ys.back();
  // Words inside the frame, cut where a drawn column line runs through them.
  std::vector<Piece> pieces;
  for (const PdfWord& w : page.words) {
    const double cx = (w.x0 + w.x1) / 2, cy = w.center_y();
    if (cx < left || cx > right || cy < top || cy > bottom) continue;
    std::vector<double> cuts;
    const std::size_t band = g.band_of(cy);
    for (std::size_t c = 1; c + 1 < g.xs.size(); ++c)
      if (g.xs[c] > w.x0 + 1 && g.xs[c] < w.x1 - 1 && band + 1 < g.ys.size() && g.has_v(c, band))
        cuts.push_back(g.xs[c]);
    split_word(page, w, cuts, pieces);
  }
  if (pieces.empty()) return std::nullopt;
  const double margin = cell_margin(g, pieces);
  split_bands_by_text(g, pieces, margin, spaces);
  if (g.ys.size() < min_rows + 1) return std::nullopt;

  const std::size_t nr = g.ys.size() - 1, nc = g.xs.size() - 1;
  if (nr * nc > kMaxTableCells) return std::nullopt;
  UnionFind merged(nr * nc);
  for (std::size_t r = 0; r < nr; ++r) {
    for (std::size_t c = 0; c < nc; ++c) {
      if (c + 1 < nc && !g.has_v(c + 1, r)) merged.unite(r * nc + c, r * nc + c + 1);
      if (r + 1 < nr && !g.has_h(r + 1, c)) merged.unite(r * nc + c, (r + 1) * nc + c);
    }
  }
  std::vector<std::vector<Piece>> in_cell(nr * nc);
  for (Piece& p : pieces) {
    const std::size_t r = std::min(g.band_of(p.cy()), nr - 1), c = g.column_of(p.cx());
    in_cell[merged.find(r * nc + c)].push_back(std::move(p));
  }
  Cells cells;
  cells.rows.assign(nr, Row(nc));
  cells.bold.assign(nr, std::vector<bool>(nc, false));
  // Extent of each merged group: first and last row and column.
  std::vector<std::array<std::size_t, 4>> extent(nr * nc, {SIZE_MAX, 0, SIZE_MAX, 0});
  for (std::size_t r = 0; r < nr; ++r) {
    for (std::size_t c = 0; c < nc; ++c) {
      auto& e = extent[merged.find(r * nc + c)];
      e[0] = std::min(e[0], r), e[1] = std::max(e[1], r);
      e[2] = std::min(e[2], c), e[3] = std::max(e[3], c);
    }
  }
  for (std::size_t id = 0; id < nr * nc; ++id) {
    if (merged.find(id) != id || in_cell[id].empty()) continue;
    const auto& e = extent[id];
    const bool bold =
        std::all_of(in_cell[id].begin(), in_cell[id].end(), [](const Piece& p) { return p.bold; });
    const CellFrame frame{g.xs[e[2]], g.xs[e[3] + 1], margin, &spaces};
    std::string text = join_pieces(std::move(in_cell[id]), &frame);
    if (text.empty()) continue;
    for (std::size_t r = e[0]; r <= e[1]; ++r) {
      cells.rows[r][e[2]] = text;
      cells.bold[r][e[2]] = bold;
    }
    if (e[1] > e[0] || e[3] > e[2])
      cells.spans.push_back({{"row", e[0] + 1},
                             {"column", e[2] + 1},
                             {"row_span", e[1] - e[0] + 1},
                             {"column_span", e[3] - e[2] + 1}});
  }
  std::size_t r0, r1, c0, c1;
  trim_edges(cells, r0, r1, c0, c1);
  if (!enough_content(cells.rows, min_rows)) return std::nullopt;
  PageTable t;
  t.method = "pdf_ruled";
  t.header_rows = count_header_rows(cells.rows, bold_rows(cells), cells.spans, 0);
  t.rows = std::move(cells.rows);
  t.spans = std::move(cells.spans);
  t.x0 = g.xs[c0], t.x1 = g.xs[c1];
  t.y0 = g.ys[r0], t.y1 = g.ys[r1];
  for (std::size_t c = c0; c < c1; ++c) t.columns.emplace_back(g.xs[c], g.xs[c + 1]);
  return t;
}

// ---- Aligned tables ----------------------------------------------------------------------------

struct Chunk {
  double x0 = 0, x1 = 0;
  std::vector<Piece> pieces;
  // Joined when first asked for: most chunks of a page of prose never are.
  const std::string& text() const {
    if (!joined_) joined_ = join_pieces(pieces);
    return *joined_;
  }

 private:
  mutable std::optional<std::string> joined_;
};

bool is_leader_piece(const Piece& p) {
  std::size_t at = 0;
  while (at < p.text.size()) {
    std::size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(p.text[at]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    if (leader_weight(p.text.substr(at, len)) == 0) return false;
    at += len;
  }
  return at > 0;
}

// A line cut where the gap between two words is wider than a few spaces (two, in a typewriter
// face), or at dot leaders. Justified prose, whose stretched spaces are all alike, is not cut.
std::vector<Chunk> chunks_of(const Line& line) {
  // Leaders set as dots apart (". . . . .") are words of their own: a run of them separates.
  std::vector<Piece> pieces;
  pieces.reserve(line.pieces.size());
  for (std::size_t k = 0; k < line.pieces.size();) {
    std::size_t end = k;
    std::size_t dots = 0;
    while (end < line.pieces.size() && is_leader_piece(line.pieces[end]))
      dots += line.pieces[end++].characters;
    if (end - k >= 2 && dots >= kLeaderRun) {
      if (end < line.pieces.size()) {
        pieces.push_back(line.pieces[end]);
        pieces.back().after_leader = true;
        ++end;
      }
      k = end;
      continue;
    }
    pieces.push_back(line.pieces[k++]);
  }
  std::vector<double> gaps, wide;
  gaps.reserve(pieces.size());
  wide.reserve(pieces.size());
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const Piece& a = pieces[k - 1];
    const Piece& b = pieces[k];
    gaps.push_back(b.x0 - a.x1);
    const double letter = a.characters ? (a.x1 - a.x0) / static_cast<double>(a.characters) : 0;
    wide.push_back(a.fixed_pitch && b.fixed_pitch ? std::max(1.5 * letter, 0.5 * line.size)
                                                  : 0.5 * line.size);
  }
  bool justified = false;
  if (gaps.size() >= 4) {
    const auto [lo, hi] = std::minmax_element(gaps.begin(), gaps.end());
    justified = *lo > 0 && *hi <= 1.3 * *lo && *hi < line.size;
  }
  auto splits_before = [&](std::size_t k) {
    return pieces[k].after_leader || (!justified && gaps[k - 1] >= wide[k - 1]);
  };
  std::vector<Chunk> out;
  for (std::size_t k = 0; k < pieces.size();) {
    std::size_t end = k + 1;
    while (end < pieces.size() && !splits_before(end)) ++end;
    Chunk& chunk = out.emplace_back();
    chunk.x0 = pieces[k].x0;
    chunk.x1 = pieces[k].x1;
    for (std::size_t i = k; i < end; ++i) {
      chunk.x0 = std::min(chunk.x0, pieces[i].x0);
      chunk.x1 = std::max(chunk.x1, pieces[i].x1);
    }
    // A line of running text is one chunk: it takes the pieces as they are.
    if (k == 0 && end == pieces.size()) {
      chunk.pieces = std::move(pieces);
      break;
    }
    chunk.pieces.assign(pieces.begin() + static_cast<std::ptrdiff_t>(k),
                        pieces.begin() + static_cast<std::ptrdiff_t>(end));
    k = end;
  }
  return out;
}

struct Column {
  double x0, x1;
  std::vector<std::size_t> lines;  // the lines with text in it, ascending
};

double overlap(double a0, double a1, double b0, double b1) {
  return std::min(a1, b1) - std::max(a0, b0);
}

// Column of each chunk (-1: none yet), or nothing when the line does not fit the columns: two
// chunks in one column, chunks out of order, or a chunk reaching well into a second column (then
// `spanned` names the two).
std::optional<std::vector<int>> fit_line(const std::vector<Chunk>& chunks,
                                         const std::vector<Column>& columns, int& matched,
                                         std::pair<int, int>& spanned) {
  constexpr double kSlack = 1.0;
  std::vector<int> index(chunks.size(), -1);
  matched = 0;
  spanned = {-1, -1};
  int last = -1;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const Chunk& ch = chunks[k];
    int best = -1, second = -1;
    double best_ov = 0, second_ov = 0;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const double ov = overlap(ch.x0 - kSlack, ch.x1 + kSlack, columns[j].x0, columns[j].x1);
      if (ov <= 0) continue;
      if (ov > best_ov) {
        second = best, second_ov = best_ov;
        best = static_cast<int>(j), best_ov = ov;
      } else if (ov > second_ov) {
        second = static_cast<int>(j), second_ov = ov;
      }
    }
    if (best < 0) continue;
    if (second >= 0) {
      const Column& other = columns[static_cast<std::size_t>(second)];
      const double width = std::min(ch.x1 - ch.x0, other.x1 - other.x0);
      if (second_ov > 0.25 * std::max(width, 1.0)) {
        spanned = {std::min(best, second), std::max(best, second)};
        return std::nullopt;
      }
    }
    if (best <= last) return std::nullopt;
    index[k] = last = best;
    ++matched;
  }
  // New columns must fall between the ones around them.
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (index[k] >= 0) continue;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const bool column_left = columns[j].x1 <= chunks[k].x0;
      for (std::size_t m = 0; m < chunks.size(); ++m) {
        if (index[m] != static_cast<int>(j)) continue;
        if ((m < k) != column_left) return std::nullopt;
      }
    }
  }
  return index;
}

// Two neighbouring columns that no line has filled both of are one column seen in parts (a
// header set left over figures set right): a line that reaches into both joins them.
bool join_columns(std::vector<Column>& columns, std::pair<int, int> spanned) {
  if (spanned.first < 0 || spanned.second != spanned.first + 1) return false;
  Column& a = columns[static_cast<std::size_t>(spanned.first)];
  Column& b = columns[static_cast<std::size_t>(spanned.second)];
  std::vector<std::size_t> both;
  std::set_intersection(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                        std::back_inserter(both));
  if (!both.empty()) return false;
  a.x0 = std::min(a.x0, b.x0);
  a.x1 = std::max(a.x1, b.x1);
  std::vector<std::size_t> lines;
  std::merge(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
             std::back_inserter(lines));
  a.lines = std::move(lines);
  columns.erase(columns.begin() + spanned.second);
  return true;
}

void absorb(std::vector<Column>& columns, const std::vector<Chunk>& chunks,
            const std::vector<int>& index, std::size_t line) {
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (index[k] < 0) continue;
    Column& c = columns[static_cast<std::size_t>(index[k])];
    c.x0 = std::min(c.x0, chunks[k].x0);
    c.x1 = std::max(c.x1, chunks[k].x1);
    c.lines.push_back(line);
  }
  for (std::size_t k = 0; k < chunks.size(); ++k)
    if (index[k] < 0) columns.push_back(Column{chunks[k].x0, chunks[k].x1, {line}});
  std::sort(columns.begin(), columns.end(),
            [](const Column& a, const Column& b) { return a.x0 < b.x0; });
}

// A header line above the body: every chunk over one or more columns, names only. A line of one
// chunk is a group header only when it spans some columns but not all: over one column or all of
// them it is a heading or the table's title.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> fit_header(
    const std::vector<Chunk>& chunks, const std::vector<Column>& columns) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t next = 0, over_columns = 0;
  for (const Chunk& ch : chunks) {
    const std::string& text = ch.text();
    // Headers name columns in a few words; a longer line is the text before the table.
    if (looks_like_value(text) || word_count(text) > 4) return std::nullopt;
    std::size_t first = SIZE_MAX, last = 0;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const double ov = overlap(ch.x0, ch.x1, columns[j].x0, columns[j].x1);
      const double width = std::min(ch.x1 - ch.x0, columns[j].x1 - columns[j].x0);
      if (ov > 0.25 * std::max(width, 1.0)) first = std::min(first, j), last = j;
    }
    over_columns += first != SIZE_MAX;
    // A spreadsheet sets a name left in its cell and figures right: the name stands in the gap
    // before the figures' column and names it.
    if (first == SIZE_MAX && chunks.size() >= 2) {
      for (std::size_t j = next; j < columns.size(); ++j) {
        if (columns[j].x0 < ch.x1) continue;
        if (j == 0 || columns[j - 1].x1 < ch.x0) first = last = j;
        break;
      }
    }
    if (first == SIZE_MAX || first < next) return std::nullopt;
    if (chunks.size() == 1 && (first == last || (first == 0 && last + 1 == columns.size())))
      return std::nullopt;
    out.emplace_back(first, last);
    next = last + 1;
  }
  // Names only in gaps are a line of text that happens to fall between the columns.
  if (over_columns == 0) return std::nullopt;
  return out;
}

struct AlignedRow {
  const std::vector<Chunk>* chunks = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> header_columns;  // set for header lines
  double gap_above = 0;
  double height = 0;
};

std::optional<PageTable> aligned_table(std::vector<AlignedRow> lines, std::vector<Column> columns,
                                       std::size_t header_lines) {
  if (columns.size() < 2) return std::nullopt;
  Cells cells;
  nlohmann::json spans = nlohmann::json::array();
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  std::vector<std::vector<std::vector<Piece>>> grid;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::vector<std::vector<Piece>> row(columns.size());
    const AlignedRow& line = lines[l];
    for (std::size_t k = 0; k < line.chunks->size(); ++k) {
      const Chunk& ch = (*line.chunks)[k];
      std::size_t column = 0;
      if (l < header_lines) {
        auto [first, last] = line.header_columns[k];
        column = first;
        if (last > first)
          spans.push_back({{"row", grid.size() + 1},
                           {"column", first + 1},
                           {"row_span", 1},
                           {"column_span", last - first + 1}});
      } else {
        double best = -1e18;
        for (std::size_t j = 0; j < columns.size(); ++j) {
          const double ov = overlap(ch.x0, ch.x1, columns[j].x0, columns[j].x1);
          if (ov > best) best = ov, column = j;
        }
      }
      for (const Piece& p : ch.pieces) {
        x0 = std::min(x0, p.x0), x1 = std::max(x1, p.x1);
        y0 = std::min(y0, p.y0), y1 = std::max(y1, p.y1);
        row[column].push_back(p);
      }
    }
    grid.push_back(std::move(row));
  }
  // A header set left over figures set right (or the like) makes two columns that never share a
  // row: one holds only the header, the other only the body. They are one column.
  for (std::size_t j = 0; j + 1 < columns.size();) {
    bool shared = false, a_body = false, b_body = false, a_head = false, b_head = false;
    for (std::size_t l = 0; l < grid.size(); ++l) {
      const bool a = !grid[l][j].empty(), b = !grid[l][j + 1].empty();
      shared = shared || (a && b);
      const bool head = l < std::max<std::size_t>(header_lines, 1);
      (head ? a_head : a_body) |= a;
      (head ? b_head : b_body) |= b;
    }
    if (!shared &&
        ((a_head && !a_body && b_body && !b_head) || (b_head && !b_body && a_body && !a_head))) {
      columns[j].x0 = std::min(columns[j].x0, columns[j + 1].x0);
      columns[j].x1 = std::max(columns[j].x1, columns[j + 1].x1);
      columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      for (auto& row : grid) {
        for (Piece& p : row[j + 1]) row[j].push_back(std::move(p));
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      }
      for (auto& s : spans) {
        const std::size_t first = s["column"].get<std::size_t>() - 1;
        const std::size_t last = first + s["column_span"].get<std::size_t>() - 1;
        if (first > j) s["column"] = first;
        if (first <= j && last > j) s["column_span"] = last - first;
      }
    } else {
      ++j;
    }
  }
  const std::size_t nc = columns.size();
  if (nc < 2) return std::nullopt;
  auto text_of = [](const std::vector<Piece>& pieces) { return join_pieces(pieces); };
  // Figure columns: most filled body cells are values. A body line with none of them and no
  // first cell continues the text of the row above (a wrapped description).
  std::vector<bool> figure_column(nc, false);
  for (std::size_t j = 0; j < nc; ++j) {
    std::size_t filled = 0, values = 0;
    for (std::size_t l = header_lines; l < grid.size(); ++l) {
      if (grid[l][j].empty()) continue;
      ++filled;
      values += looks_like_value(text_of(grid[l][j]));
    }
    figure_column[j] = filled >= 2 && values * 10 >= filled * 8;
  }
  const bool any_figures = std::count(figure_column.begin(), figure_column.end(), true) > 0;
  // A line continues the row above when it has no first cell and no figure, and its text stands
  // under text of that row: a description wrapped onto a second line. Without figure columns to
  // tell rows apart, only a line set as tight as a paragraph's continues its row.
  std::vector<std::vector<std::vector<Piece>>> merged_rows;
  for (std::size_t l = 0; l < grid.size(); ++l) {
    bool continuation = l > header_lines && !merged_rows.empty() && grid[l][0].empty() &&
                        (any_figures || lines[l].gap_above < 0.6 * lines[l].height);
    for (std::size_t j = 0; j < nc && continuation; ++j) {
      if (grid[l][j].empty()) continue;
      if (figure_column[j] || looks_like_value(text_of(grid[l][j])) ||
          merged_rows.back()[j].empty())
        continuation = false;
    }
    if (continuation) {
      for (std::size_t j = 0; j < nc; ++j)
        for (Piece& p : grid[l][j]) merged_rows.back()[j].push_back(std::move(p));
    } else {
      merged_rows.push_back(std::move(grid[l]));
    }
  }
  for (auto& row : merged_rows) {
    Row texts(nc);
    std::vector<bool> bold(nc, false);
    for (std::size_t j = 0; j < nc; ++j) {
      if (row[j].empty()) continue;
      bold[j] = std::all_of(row[j].begin(), row[j].end(), [](const Piece& p) { return p.bold; });
      std::string t = text_of(row[j]);
      if (!t.empty()) texts[j] = std::move(t);
    }
    cells.rows.push_back(std::move(texts));
    cells.bold.push_back(std::move(bold));
  }
  // Two rows at least that fill two columns, and most rows do: text that only now and then
  // stands beside something else is not a table.
  std::size_t aligned_rows = 0;
  for (const Row& row : cells.rows)
    aligned_rows +=
        std::count_if(row.begin(), row.end(), [](const Cell& c) { return c.has_value(); }) >= 2;
  if (aligned_rows < 2 || aligned_rows * 2 < cells.rows.size()) return std::nullopt;
  // A column of bullets or numbers beside text is a list; columns of sentences are prose.
  std::size_t meaningful = 0, prose = 0;
  for (std::size_t j = 0; j < nc; ++j) {
    std::vector<std::size_t> words;
    std::size_t markers = 0;
    for (std::size_t r = header_lines; r < cells.rows.size(); ++r) {
      const Cell& c = cells.rows[r][j];
      if (!c) continue;
      words.push_back(word_count(*c));
      markers += is_list_marker(*c);
    }
    if (words.empty() || markers * 10 >= words.size() * 6) continue;
    ++meaningful;
    std::nth_element(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2),
                     words.end());
    if (words[words.size() / 2] >= 5) ++prose;
  }
  if (meaningful < 2 || prose == meaningful) return std::nullopt;

  PageTable t;
  t.method = "pdf_aligned";
  cells.spans = std::move(spans);
  t.header_rows = count_header_rows(cells.rows, bold_rows(cells), cells.spans, header_lines);
  t.rows = std::move(cells.rows);
  t.spans = std::move(cells.spans);
  t.x0 = x0, t.y0 = y0, t.x1 = x1, t.y1 = y1;
  for (const Column& c : columns) t.columns.emplace_back(c.x0, c.x1);
  return t;
}

std::vector<PageTable> aligned_tables(const std::vector<Line>& lines) {
  std::vector<std::vector<Chunk>> chunks;
  for (const Line& l : lines) chunks.push_back(chunks_of(l));
  std::vector<bool> used(lines.size(), false);
  auto close_enough = [&](std::size_t upper, std::size_t lower) {
    const double gap = lines[lower].y0 - lines[upper].y1;
    return gap <= 1.6 * std::max(lines[upper].height(), lines[lower].height());
  };
  std::vector<PageTable> out;
  // A block that is not a table is tried again from its next line; on a page of thousands of
  // aligned lines (a hostile one) that is bounded here.
  std::size_t fits_left = 50 * lines.size() + 20'000;
  for (std::size_t i = 0; i < lines.size();) {
    if (chunks[i].size() < 2) {
      ++i;
      continue;
    }
    if (fits_left == 0) break;
    std::vector<Column> columns;
    for (const Chunk& ch : chunks[i]) columns.push_back(Column{ch.x0, ch.x1, {i}});
    std::vector<std::size_t> members{i}, pending;
    std::size_t body_lines = 1;
    for (std::size_t j = i + 1, previous = i; j < lines.size() && fits_left > 0;
         previous = j, ++j, --fits_left) {
      if (!close_enough(previous, j)) break;
      // A change of type size is a heading or a note, not the next row.
      const double ratio = lines[j].size / lines[i].size;
      if (ratio > 1.15 || ratio < 0.87) break;
      int matched = 0;
      std::pair<int, int> spanned;
      auto index = fit_line(chunks[j], columns, matched, spanned);
      while (!index && join_columns(columns, spanned))
        index = fit_line(chunks[j], columns, matched, spanned);
      if (!index) break;
      if (chunks[j].size() >= 2) {
        if (matched < 2) break;
        members.insert(members.end(), pending.begin(), pending.end());
        pending.clear();
        members.push_back(j);
        ++body_lines;
        absorb(columns, chunks[j], *index, j);
      } else {
        if (matched != 1) break;
        pending.push_back(j);
      }
    }
    // Lines after the last row are not the table's, unless they continue its text set tight
    // under it (a description wrapped onto another line) away from the first column.
    for (std::size_t l : pending) {
      const std::size_t above = members.back();
      if (lines[l].y0 - lines[above].y1 >= 0.6 * lines[l].height() ||
          chunks[l].front().x0 <= columns.front().x1)
        break;
      members.push_back(l);
    }
    if (body_lines < 2) {
      ++i;
      continue;
    }
    // Header lines above the first: group headers that span some of the columns.
    std::vector<std::size_t> header;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> header_columns;
    for (std::size_t above = members.front(); above > 0 && header.size() < 2;) {
      const std::size_t u = above - 1;
      // A larger type is a heading, not a header.
      if (used[u] || !close_enough(u, above) || lines[u].size > 1.15 * lines[members.front()].size)
        break;
      auto fit = fit_header(chunks[u], columns);
      if (!fit) break;
      header.insert(header.begin(), u);
      header_columns.insert(header_columns.begin(), *fit);
      above = u;
    }
    std::vector<AlignedRow> rows;
    std::size_t previous = SIZE_MAX;
    auto add_row = [&](std::size_t l) {
      AlignedRow row;
      row.chunks = &chunks[l];
      row.height = lines[l].height();
      row.gap_above = previous == SIZE_MAX ? 1e9 : lines[l].y0 - lines[previous].y1;
      previous = l;
      rows.push_back(std::move(row));
    };
    for (std::size_t h = 0; h < header.size(); ++h) {
      add_row(header[h]);
      rows.back().header_columns = header_columns[h];
    }
    for (std::size_t l : members) add_row(l);
    std::optional<PageTable> table = aligned_table(std::move(rows), columns, header.size());
    if (table) {
      for (std::size_t l : header) used[l] = true;
      for (std::size_t l : members) used[l] = true;
      out.push_back(std::move(*table));
      i = members.back() + 1;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

PageTables find_page_tables(const PdfPageLayout& page, int number) {
  PageTables out;
  out.page = number;
  out.width = page.width;
  out.height = page.height;
  std::vector<PageTable>& tables = out.tables;
  std::vector<PageTable> single_rows;  // one-row grids: no table, but maybe a row left over
  if (!page.rules_cut) {
    std::vector<Grid> grids = find_grids(page.rules);
    const std::vector<PdfSpace> spaces =
        grids.empty() ? std::vector<PdfSpace>() : sorted_spaces(page.spaces);
    for (Grid& g : grids) {
      if (std::optional<PageTable> t = ruled_table(g, page, spaces))
        tables.push_back(std::move(*t));
      else if (std::optional<PageTable> row = ruled_table(std::move(g), page, spaces, 1))
        single_rows.push_back(std::move(*row));
    }
  }
  auto inside_ruled = [&](double x, double y) {
    return std::any_of(tables.begin(), tables.end(), [&](const PageTable& t) {
      return x >= t.x0 && x <= t.x1 && y >= t.y0 && y <= t.y1;
    });
  };
  std::vector<Piece> free;
  free.reserve(page.words.size());
  for (const PdfWord& w : page.words)
    if (!inside_ruled((w.x0 + w.x1) / 2, w.center_y())) split_word(page, w, {}, free);
  for (PageTable& t : aligned_tables(group_lines(std::move(free)))) tables.push_back(std::move(t));
  std::sort(tables.begin(), tables.end(),
            [](const PageTable& a, const PageTable& b) { return a.y0 < b.y0; });

  // Lines of text by where the words stand; running heads and feet sit in the outer twelfth of
  // the page and are left out.
  struct TextLine {
    double cy, y0, y1;
    std::size_t first, last;  // its words in `order`
  };
  std::vector<std::size_t> order(page.words.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return page.words[a].center_y() < page.words[b].center_y();
  });
  const double head = page.height / 12, foot = page.height - page.height / 12;
  std::vector<TextLine> body;
  std::optional<TextLine> first_line;
  for (std::size_t i = 0; i < order.size();) {
    const PdfWord& first = page.words[order[i]];
    TextLine line{first.center_y(), first.y0, first.y1, i, i + 1};
    while (line.last < order.size()) {
      const PdfWord& w = page.words[order[line.last]];
      if (w.center_y() - line.cy > 0.35 * std::min(first.height(), w.height())) break;
      line.y0 = std::min(line.y0, w.y0), line.y1 = std::max(line.y1, w.y1);
      ++line.last;
    }
    i = line.last;
    if (!first_line) first_line = line;
    if (line.cy >= head && line.cy <= foot) body.push_back(line);
  }
  for (PageTable& t : tables) {
    t.reach_top = t.y0, t.reach_bottom = t.y1;
    t.row_pitch = (t.y1 - t.y0) / static_cast<double>(std::max<std::size_t>(t.rows.size(), 1));
  }
  out.body_top = std::numeric_limits<double>::max();
  out.body_bottom = std::numeric_limits<double>::lowest();
  auto count_lines = [&](PageTable& t) {
    for (const TextLine& line : body) {
      if (line.cy < t.y0) ++t.lines_above, t.reach_top = std::min(t.reach_top, line.y0);
      if (line.cy > t.y1) ++t.lines_below, t.reach_bottom = std::max(t.reach_bottom, line.y1);
    }
  };
  for (PageTable& t : tables) {
    count_lines(t);
    out.body_top = std::min(out.body_top, t.y0);
    out.body_bottom = std::max(out.body_bottom, t.y1);
  }
  for (const TextLine& line : body) {
    out.body_top = std::min(out.body_top, line.y0);
    out.body_bottom = std::max(out.body_bottom, line.y1);
  }
  // The row a table of the page before may have left over: the page's first line, when no table
  // holds it, as a one-row grid or as cells set apart on the line. A first line in the outer
  // twelfth may be a running head or, under a narrow top margin, that row: both it and the first
  // line below are kept, in that order.
  const double first_table = tables.empty() ? out.height : tables.front().y0;
  auto lead_at = [&](const TextLine& line) -> std::optional<PageTable> {
    std::optional<PageTable> lead;
    for (const PageTable& row : single_rows)
      if (row.y0 <= line.cy && row.y1 >= line.cy && row.y1 <= first_table + 1) lead = row;
    if (!lead && line.y1 <= first_table) {
      std::vector<Piece> pieces;
      for (std::size_t k = line.first; k < line.last; ++k)
        split_word(page, page.words[order[k]], {}, pieces);
      std::vector<Line> lines = group_lines(std::move(pieces));
      std::vector<Chunk> chunks =
          lines.size() == 1 ? chunks_of(lines.front()) : std::vector<Chunk>();
      if (chunks.size() < 2) return std::nullopt;
      lead.emplace();
      lead->method = "pdf_aligned";
      lead->rows.emplace_back();
      lead->x0 = chunks.front().x0, lead->x1 = chunks.back().x1;
      lead->y0 = line.y0, lead->y1 = line.y1;
      for (const Chunk& ch : chunks) {
        lead->rows.back().push_back(ch.text());
        lead->columns.emplace_back(ch.x0, ch.x1);
      }
    }
    if (!lead) return std::nullopt;
    lead->reach_top = lead->y0, lead->reach_bottom = lead->y1;
    lead->row_pitch = lead->y1 - lead->y0;
    count_lines(*lead);
    if (lead->lines_above > 0) return std::nullopt;
    return lead;
  };
  if (first_line && first_line->cy < head)
    if (std::optional<PageTable> lead = lead_at(*first_line)) out.leads.push_back(std::move(*lead));
  if (!body.empty())
    if (std::optional<PageTable> lead = lead_at(body.front()))
      out.leads.push_back(std::move(*lead));
  return out;
}

namespace {

std::string normalized(const Cell& c) {
  std::string out;
  if (!c) return out;
  for (char ch : *c)
    if (ch != ' ') out.push_back(ch);
  return out;
}

bool same_rows(const std::vector<Row>& a, std::size_t a_at, const std::vector<Row>& b,
               std::size_t b_at, std::size_t count) {
  if (a_at + count > a.size() || b_at + count > b.size()) return false;
  for (std::size_t r = 0; r < count; ++r) {
    const Row& x = a[a_at + r];
    const Row& y = b[b_at + r];
    for (std::size_t c = 0; c < std::max(x.size(), y.size()); ++c)
      if (normalized(c < x.size() ? x[c] : Cell()) != normalized(c < y.size() ? y[c] : Cell()))
        return false;
  }
  return true;
}

bool same_columns(const PageTable& a, const PageTable& b) {
  if (a.method != b.method || a.columns.size() != b.columns.size()) return false;
  for (std::size_t j = 0; j < a.columns.size(); ++j) {
    const auto [a0, a1] = a.columns[j];
    const auto [b0, b1] = b.columns[j];
    if (a.method == "pdf_ruled") {
      if (std::fabs(a0 - b0) > 4 || std::fabs(a1 - b1) > 4) return false;
    } else {
      if (overlap(a0, a1, b0, b1) <= 0) return false;
      const double mid = (b0 + b1) / 2;
      for (std::size_t k : {j - 1, j + 1}) {
        if (k >= a.columns.size()) continue;
        const auto [k0, k1] = a.columns[k];
        if (mid >= k0 && mid <= k1) return false;
      }
    }
  }
  return true;
}

// The cells of a row left over at the top of a page, placed in the columns of the table it
// continues: each filled cell in one of them, left to right (in a ruled table between the same
// lines), two at least; otherwise the row is not that table's.
std::optional<Row> fit_row(const PageTable& table, const PageTable& lead) {
  if (lead.method != table.method || lead.rows.size() != 1) return std::nullopt;
  const bool ruled = table.method == "pdf_ruled";
  const std::size_t nc = table.columns.size();
  Row row(nc);
  std::size_t next = 0, placed = 0;
  for (std::size_t k = 0; k < lead.columns.size() && k < lead.rows[0].size(); ++k) {
    const Cell& cell = lead.rows[0][k];
    if (!cell || cell->empty()) continue;
    const auto [a0, a1] = lead.columns[k];
    std::optional<std::size_t> at;
    for (std::size_t j = next; j < nc && !at; ++j) {
      const auto [b0, b1] = table.columns[j];
      if (ruled) {
        if (std::fabs(a0 - b0) <= 4 && std::fabs(a1 - b1) <= 4) at = j;
        continue;
      }
      if (overlap(a0 - 1, a1 + 1, b0, b1) <= 0) continue;
      if (j + 1 < nc) {
        const auto [c0, c1] = table.columns[j + 1];
        const double width = std::min(a1 - a0, c1 - c0);
        if (overlap(a0, a1, c0, c1) > 0.25 * std::max(width, 1.0)) return std::nullopt;
      }
      at = j;
    }
    if (!at) return std::nullopt;
    row[*at] = cell;
    next = *at + 1;
    ++placed;
  }
  if (placed < 2) return std::nullopt;
  return row;
}

nlohmann::json rounded(double v) {
  return std::round(v * 100) / 100;
}

nlohmann::json geometry(const PageTable& t, double width, double height) {
  const double x0 = std::clamp(t.x0, 0.0, width), x1 = std::clamp(t.x1, 0.0, width);
  const double y0 = std::clamp(t.y0, 0.0, height), y1 = std::clamp(t.y1, 0.0, height);
  return {{"bbox", {rounded(x0), rounded(y0), rounded(x1), rounded(y1)}},
          {"page_size", {rounded(width), rounded(height)}}};
}

}  // namespace

std::vector<Table> assemble_pdf_tables(std::vector<PageTables> pages) {
  // The text area of the document's pages: from the highest top of any page's text to the lowest
  // bottom. The bottom margin is taken no wider than the top one: in a document whose pages all
  // end early (a sheet per page) no page shows where the area ends, and each table ending early
  // would pass for one that fills its page.
  double top_margin = std::numeric_limits<double>::max();
  double bottom_margin = std::numeric_limits<double>::max();
  for (const PageTables& page : pages) {
    if (page.body_top > page.body_bottom) continue;
    top_margin = std::min(top_margin, page.body_top);
    bottom_margin = std::min(bottom_margin, page.height - page.body_bottom);
  }
  bottom_margin = std::min(bottom_margin, top_margin);
  // A table breaks where its next row no longer fits: it goes on only when it runs to within a
  // few rows of the bottom of the text area (or the lines under it do: at most two, a note), and
  // its next piece starts as near the top.
  auto slack = [](const PageTable& t) { return 3 * t.row_pitch + 2; };
  auto runs_to_bottom = [&](const PageTable& t, const PageTables& page) {
    return t.lines_below <= 2 && t.reach_bottom >= page.height - bottom_margin - slack(t);
  };
  auto starts_at_top = [&](const PageTable& t) {
    return t.lines_above <= 2 && t.reach_top <= top_margin + slack(t);
  };

  struct Joined {
    PageTable first;  // header and method of the whole, rows of all pieces
    std::vector<std::pair<int, nlohmann::json>> pieces;  // page and geometry of each piece
    PageTable last;  // the piece on the latest page, for the next join
  };
  std::vector<Joined> joined;
  std::ptrdiff_t open = -1;  // a table that ends its page and may go on
  int open_page = 0;
  for (PageTables& page : pages) {
    std::ptrdiff_t next_open = -1;
    const bool follows = open >= 0 && open_page == page.page - 1;
    // A single row left over at the top of the page, before any table of its own.
    bool row_joined = false;
    for (std::size_t k = 0; follows && !row_joined && k < page.leads.size(); ++k) {
      const PageTable& lead = page.leads[k];
      Joined& j = joined[static_cast<std::size_t>(open)];
      std::optional<Row> row = starts_at_top(lead) ? fit_row(j.last, lead) : std::nullopt;
      if (!row) continue;
      j.first.rows.push_back(std::move(*row));
      j.pieces.emplace_back(page.page, geometry(lead, page.width, page.height));
      j.last.lines_below = lead.lines_below;
      j.last.reach_bottom = lead.reach_bottom;
      row_joined = true;
      if (page.tables.empty() && runs_to_bottom(j.last, page)) next_open = open;
    }
    for (std::size_t i = 0; i < page.tables.size(); ++i) {
      PageTable& t = page.tables[i];
      const bool last_on_page = i + 1 == page.tables.size();
      bool continued = false;
      if (i == 0 && follows && !row_joined && starts_at_top(t)) {
        Joined& j = joined[static_cast<std::size_t>(open)];
        const std::size_t header = j.first.header_rows;
        const bool repeated = header > 0 && same_rows(j.first.rows, 0, t.rows, 0, header);
        if (same_columns(j.last, t) && (repeated || t.header_rows == 0)) {
          const std::size_t drop = repeated ? header : 0;
          const std::size_t offset = j.first.rows.size() - drop;
          for (auto s : t.spans) {
            const std::size_t row = s["row"].get<std::size_t>();
            if (row <= drop) continue;
            s["row"] = row + offset;
            j.first.spans.push_back(std::move(s));
          }
          j.first.rows.insert(
              j.first.rows.end(),
              std::make_move_iterator(t.rows.begin() + static_cast<std::ptrdiff_t>(drop)),
              std::make_move_iterator(t.rows.end()));
          j.pieces.emplace_back(page.page, geometry(t, page.width, page.height));
          j.last = std::move(t);
          continued = true;
          if (last_on_page && runs_to_bottom(j.last, page)) next_open = open;
        }
      }
      // `t` was moved from only where it continued a table, and then `continued` is set.
      if (!continued) {
        Joined j;
        // NOLINTNEXTLINE(bugprone-use-after-move): not moved from on this path (above)
        j.pieces.emplace_back(page.page, geometry(t, page.width, page.height));
        j.last.method = t.method;
        j.last.columns = t.columns;
        j.last.lines_below = t.lines_below;
        j.last.reach_bottom = t.reach_bottom;
        j.last.row_pitch = t.row_pitch;
        j.first = std::move(t);
        joined.push_back(std::move(j));
        if (last_on_page && runs_to_bottom(joined.back().last, page))
          next_open = static_cast<std::ptrdiff_t>(joined.size() - 1);
      }
    }
    open = next_open;
    open_page = page.page;
  }
  std::vector<Table> out;
  for (std::size_t n = 0; n < joined.size(); ++n) {
    Joined& j = joined[n];
    Table table;
    table.id = "pdf-table-" + std::to_string(n + 1);
    table.method = j.first.method;
    table.header = j.first.header_rows > 0;
    table.origin.type = "page";
    table.origin.page = j.pieces.front().first;
    table.label = "Tabella " + std::to_string(n + 1) + " (pagina " +
                  std::to_string(j.pieces.front().first) + ")";
    table.rows = std::move(j.first.rows);
    table.spans = std::move(j.first.spans);
    fold_header(table.rows, table.spans, j.first.header_rows);
    nlohmann::json segments = nlohmann::json::array();
    for (auto& [page, geo] : j.pieces) {
      table.pages.push_back(page);
      segments.push_back({{"origin", {{"type", "page"}, {"page", page}}}, {"geometry", geo}});
    }
    table.extra["geometry"] = j.pieces.front().second;
    table.extra["segments"] = std::move(segments);
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace ts::extractor
