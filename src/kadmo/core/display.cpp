/*
 * Renders frames, series and one-row frames as padded text or HTML tables, and computes describe()
 * statistics. frame_grid uses plan_rows to choose the shown rows, then formats each shown index
 * label and cell by dtype through index_cells and column_cells into a Grid. fit_columns picks the
 * columns that fit the line width, and frame_text or frame_html lays the grid out with "..." rows
 * and columns where parts are left out. series_text and row_text share label_value_lines for their
 * two-column layout. Only shown positions are ever formatted, so the cost follows max_rows rather
 * than the frame's height.
 */
#include "kadmo/core/display.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kadmo/core/series_ops.hpp"
#include "kadmo/core/tz.hpp"

namespace kadmo::core {

namespace {

// One sentinel with two uses: a RowPlan or Grid gap meaning no "..." row, and an entry in
// fit_columns' result meaning the "..." column. No real position can equal size_t's maximum.
constexpr std::size_t kNoGap = std::numeric_limits<std::size_t>::max();
constexpr std::int64_t kNsPerSec = 1'000'000'000;
constexpr std::string_view kEllipsis = "...";

// Which rows are shown: their positions, and after how many of them the
// "..." row goes (kNoGap when all are shown).
struct RowPlan {
  std::vector<std::size_t> pos;
  std::size_t gap = kNoGap;
};

// Example: n=25, max_rows=10 gives tail=5 and head=5, so positions 0..4 and 20..24 with gap=5;
// "..." goes after the fifth shown row. An odd max_rows=7 gives head 4 and tail 3. With
// max_rows=1, head=1 and tail=0, so gap equals the shown count and the "..." line comes last. With
// max_rows=0, no rows are kept and only the "..." line remains.
RowPlan plan_rows(std::size_t n, std::size_t max_rows) {
  RowPlan p;
  if (n <= max_rows) {
    p.pos.resize(n);
    for (std::size_t i = 0; i < n; ++i) p.pos[i] = i;
    return p;
  }
  const std::size_t tail = max_rows / 2, head = max_rows - tail;
  for (std::size_t i = 0; i < head; ++i) p.pos.push_back(i);
  for (std::size_t i = n - tail; i < n; ++i) p.pos.push_back(i);
  p.gap = head;
  return p;
}

// Characters on screen: UTF-8 code points (continuation bytes do not count).
std::size_t text_width(std::string_view s) {
  std::size_t w = 0;
  // A byte counts unless it has the form 10xxxxxx, so each multi-byte sequence counts once.
  for (unsigned char c : s) w += (c & 0xC0) != 0x80;
  return w;
}

std::string cut(std::string s, std::size_t max_width) {
  // Below width 4 the text is left whole, since there would be no room for a character plus "...".
  if (max_width < 4 || text_width(s) <= max_width) return s;
  // The loop stops on the lead byte of the (keep+1)-th code point, so a multi-byte character is
  // never split. Example: "abcdefgh" at max_width 6 keeps 3 code points and gives "abc...".
  std::size_t keep = max_width - 3, i = 0, seen = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == keep) break;
      ++seen;
    }
  }
  s.resize(i);
  return s + std::string(kEllipsis);
}

// Control characters would break the table's lines.
std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Newline, tab and CR become two-character escapes. Other C0 controls and DEL become \x plus
    // two lowercase hex digits, for example byte 0x1B gives "\x1b". Bytes of 0x80 and above pass
    // through, which keeps UTF-8 text intact.
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else out.push_back(ch);
  }
  return out;
}

std::string fixed_text(double v, int decimals, bool scientific) {
  // The fixed form of the largest double has 309 integer digits; with a sign, the point and at
  // most 6 decimals it stays well under 400 characters.
  std::array<char, 400> buf;
  auto fmt = scientific ? std::chars_format::scientific : std::chars_format::fixed;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, decimals);
  return std::string(buf.data(), r.ptr);
}

// Decimals a value needs at 6 digits of precision once trailing zeros go.
int needed_decimals(double v, bool scientific) {
  // Example: 2.5 prints as "2.500000", zeros are stripped back to "2.5", and the result is 1. For
  // 3.0 the stripping stops just after the point and returns 0. In exponent form only the mantissa
  // before 'e' is examined: "1.500000e+20" gives 1.
  std::string s = fixed_text(v, 6, scientific);
  const std::size_t dot = s.find('.');
  const std::size_t end = scientific ? s.find('e') : s.size();
  std::size_t last = end;
  while (last > dot + 1 && s[last - 1] == '0') --last;
  return static_cast<int>(last - dot - 1);
}

// Floats of one column share their number of decimals (at most 6, at least
// 1), as pandas shows them; a column with huge or tiny magnitudes switches to
// exponent form as a whole.
std::vector<std::string> float_cells(std::span<const double> v, std::span<const std::size_t> pos) {
  // Only finite shown values decide the form. When every value is zero or non-finite, min_nonzero
  // stays infinite and does not force exponent form.
  double max_abs = 0.0, min_nonzero = std::numeric_limits<double>::infinity();
  for (std::size_t p : pos) {
    const double a = std::fabs(v[p]);
    if (!std::isfinite(a)) continue;
    max_abs = std::max(max_abs, a);
    if (a > 0.0) min_nonzero = std::min(min_nonzero, a);
  }
  // Example: shown values 0.00005 and 2 give min_nonzero 5e-5, below 1e-4, so the whole column is
  // shown in exponent form.
  const bool sci = max_abs >= 1e15 || min_nonzero < 1e-4;
  // Starting at 1 makes whole numbers show as "3.0" rather than "3".
  int decimals = 1;
  for (std::size_t p : pos)
    if (std::isfinite(v[p])) decimals = std::max(decimals, needed_decimals(v[p], sci));
  std::vector<std::string> out;
  out.reserve(pos.size());
  for (std::size_t p : pos) {
    const double x = v[p];
    if (std::isnan(x)) out.emplace_back("NaN");
    else if (std::isinf(x)) out.emplace_back(x > 0 ? "inf" : "-inf");
    else out.push_back(fixed_text(x, decimals, sci));
  }
  return out;
}

// Keeps the remainder in [0, b) for negative instants. Example: -1 ns gives -1 % 1e9 = -1, which
// becomes 999999999, the fraction of the second before the epoch.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Expects v in 0..99, as hours, minutes and seconds of an offset are.
void put2(std::string& out, std::int64_t v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Instants of one column or index share one layout: dates alone when every
// shown value is a midnight of a zone-less column, the fraction digits the
// finest value needs, and the UTC offset when the values carry a zone.
std::vector<std::string> instant_cells(std::span<const std::int64_t> ns, std::span<const std::size_t> pos,
                                       const Tz& tz) {
  // Dates alone are considered only for UTC; a zoned value always keeps its time and offset.
  const bool zoned = !tz.is_utc();
  bool date_only = !zoned;
  int frac_digits = 0;
  for (std::size_t p : pos) {
    const std::int64_t frac = floor_mod(ns[p], kNsPerSec);
    // Per value, the digits are 0 for whole seconds, 3 for whole milliseconds, 6 for whole
    // microseconds and 9 otherwise, and the column keeps the maximum. Example: frac=1'500'000 has
    // a non-zero remainder mod 1'000'000 and a zero remainder mod 1000, so it needs 6 digits.
    if (frac % 1'000'000 != 0) frac_digits = std::max(frac_digits, frac % 1000 != 0 ? 9 : 6);
    else if (frac != 0) frac_digits = std::max(frac_digits, 3);
    if (date_only) {
      const CivilParts c = civil_parts_tz(ns[p], tz);
      // Once one value is not a midnight, date_only stays false and the civil conversion is
      // skipped for the remaining values.
      date_only = frac == 0 && c.hour == 0 && c.minute == 0 && c.second == 0;
    }
  }
  std::vector<std::string> out;
  out.reserve(pos.size());
  for (std::size_t p : pos) {
    std::string s = format_ns_tz(ns[p], tz);
    if (date_only) s.resize(10);  // YYYY-MM-DD
    if (frac_digits) {
      // Nine digits with leading zeros, then cut to the shown precision.
      std::int64_t frac = floor_mod(ns[p], kNsPerSec);
      char digits[9];
      // Fills from the right with leading zeros. Example: frac=1'500'000 gives "001500000", and 6
      // digits append ".001500".
      for (int k = 8; k >= 0; --k, frac /= 10) digits[k] = static_cast<char>('0' + frac % 10);
      s.push_back('.');
      s.append(digits, static_cast<std::size_t>(frac_digits));
    }
    if (zoned) {
      // The offset is in seconds. Example: -18000 gives a=18000 and "-05:00". A seconds part is
      // added only when the offset is not a whole minute.
      const std::int64_t off = tz.offset_at(ns[p]);
      const std::int64_t a = off < 0 ? -off : off;
      s.push_back(off < 0 ? '-' : '+');
      put2(s, a / 3600);
      s.push_back(':');
      put2(s, a / 60 % 60);
      if (a % 60) {
        s.push_back(':');
        put2(s, a % 60);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Float and datetime columns return the vector built by their own formatter. Strings are escaped
// and then cut, so escapes count toward max_colwidth. Datetime columns are always laid out as UTC.
std::vector<std::string> column_cells(const Column& c, std::span<const std::size_t> pos, std::size_t max_colwidth) {
  std::vector<std::string> out;
  out.reserve(pos.size());
  if (auto* f = c.f64_values()) return float_cells(*f, pos);
  if (auto* b = c.bool_values())
    for (std::size_t p : pos) out.emplace_back((*b)[p] ? "True" : "False");
  else if (auto* i = c.i64_values())
    for (std::size_t p : pos) out.push_back(std::to_string((*i)[p]));
  else if (auto* s = c.str_values())
    for (std::size_t p : pos) out.push_back(cut(escape_text((*s)[p]), max_colwidth));
  else if (auto* d = c.datetime_values())
    return instant_cells(*d, pos, Tz::utc());
  return out;
}

// A range index shows each row position itself. The last branch covers the datetime index, which
// keeps its own zone for layout and offsets.
std::vector<std::string> index_cells(const Index& idx, std::span<const std::size_t> pos, std::size_t max_colwidth) {
  std::vector<std::string> out;
  out.reserve(pos.size());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RangeIndex>) {
          for (std::size_t p : pos) out.push_back(std::to_string(p));
        } else if constexpr (std::is_same_v<T, IntIndex>) {
          for (std::size_t p : pos) out.push_back(std::to_string(v.labels[p]));
        } else if constexpr (std::is_same_v<T, StringIndex>) {
          for (std::size_t p : pos) out.push_back(cut(escape_text(v.labels[p]), max_colwidth));
        } else {
          out = instant_cells(v.ns, pos, v.tz);
        }
      },
      idx.variant());
  return out;
}

// The shown part of a frame as cells, before layout.
struct Grid {
  std::string index_dtype;
  std::vector<std::string> index;  // one per shown row
  std::vector<std::string> names, dtypes;
  std::vector<std::vector<std::string>> cells;  // per column, one per shown row
  std::size_t gap = kNoGap;
  bool any_stale = false;
};

// A cached directive column whose metadata covers fewer rows than the frame holds gets "*" after
// its dtype and sets any_stale, which later adds the footnote. Column names are escaped and cut
// like string cells.
Grid frame_grid(const DataFrame& df, const DisplayOptions& opt) {
  const RowPlan rows = plan_rows(df.height(), opt.max_rows);
  Grid g;
  g.index_dtype = index_dtype_text(df.index());
  g.index = index_cells(df.index(), rows.pos, opt.max_colwidth);
  g.gap = rows.gap;
  for (std::size_t j = 0; j < df.width(); ++j) {
    const Column& c = df.column_at(j);
    std::string dt(dtype_name(c.dtype()));
    const ComputedMeta* m = df.computed_meta(df.names()[j]);
    if (m && m->rows < df.height()) {
      dt += "*";
      g.any_stale = true;
    }
    g.names.push_back(cut(escape_text(df.names()[j]), opt.max_colwidth));
    g.dtypes.push_back(std::move(dt));
    g.cells.push_back(column_cells(c, rows.pos, opt.max_colwidth));
  }
  return g;
}

// The width covers the name, the dtype and every shown cell, and is at least 3 when a "..." row is
// drawn.
std::size_t column_width(const Grid& g, std::size_t j) {
  std::size_t w = std::max(text_width(g.names[j]), text_width(g.dtypes[j]));
  for (const auto& s : g.cells[j]) w = std::max(w, text_width(s));
  if (g.gap != kNoGap) w = std::max(w, kEllipsis.size());
  return w;
}

// Shown columns, left to right; kNoGap marks the "..." column.
std::vector<std::size_t> fit_columns(const Grid& g, std::size_t index_width, std::size_t width) {
  const std::size_t n = g.names.size();
  std::vector<std::size_t> widths(n);
  std::size_t total = index_width;
  // Each column costs two separating spaces plus its width.
  for (std::size_t j = 0; j < n; ++j) total += 2 + (widths[j] = column_width(g, j));
  std::vector<std::size_t> out;
  if (total <= width) {
    for (std::size_t j = 0; j < n; ++j) out.push_back(j);
    return out;
  }
  // Alternate between the left and the right end while the columns fit
  // beside the "..." column; the first column is always shown.
  std::size_t used = index_width + 2 + kEllipsis.size();
  std::size_t left = 0, right = 0;  // counts taken from each end
  bool take_left = true;
  while (left + right < n) {
    const std::size_t j = take_left ? left : n - 1 - right;
    const std::size_t need = 2 + widths[j];
    // The left + right > 0 test lets the first column in even when it alone overflows the width.
    if (used + need > width && left + right > 0) break;
    used += need;
    (take_left ? left : right) += 1;
    take_left = !take_left;
  }
  for (std::size_t j = 0; j < left; ++j) out.push_back(j);
  out.push_back(kNoGap);
  for (std::size_t j = n - right; j < n; ++j) out.push_back(j);
  return out;
}

// The std::min keeps the padding from underflowing when the text is already wider than w.
void pad_right(std::string& line, std::string_view s, std::size_t w) {
  line += s;
  line.append(w - std::min(w, text_width(s)), ' ');
}

void pad_left(std::string& line, std::string_view s, std::size_t w) {
  line.append(w - std::min(w, text_width(s)), ' ');
  line += s;
}

// Trailing spaces go, so blank cells at the end of a line, such as the dtype under "...", leave no
// trailing whitespace.
void end_line(std::string& out, std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line;
  out.push_back('\n');
  line.clear();
}

std::string shape_text(std::size_t rows, std::size_t cols) {
  std::string s = "[";
  s += std::to_string(rows);
  s += " rows x ";
  s += std::to_string(cols);
  s += " columns]";
  return s;
}

constexpr std::string_view kStaleNote = "* stale: refreshed by the next read of the column or by fulfill()";

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// The zone is read only for a datetime index. UTC shows without a zone name.
std::string index_dtype_text(const Index& index) {
  switch (index.kind()) {
    case Index::Kind::Range: return "";
    case Index::Kind::Integer: return "int64";
    case Index::Kind::String: return "object";
    case Index::Kind::Datetime: break;
  }
  const Tz tz = *index.tz();
  return tz.is_utc() ? "datetime64[ns]" : "datetime64[ns, " + tz.name() + "]";
}

std::string frame_text(const DataFrame& df, const DisplayOptions& opt) {
  const Grid g = frame_grid(df, opt);
  // The index column is as wide as its dtype label and its cells, and at least 3 when a "..." row
  // is drawn.
  std::size_t wi = text_width(g.index_dtype);
  for (const auto& s : g.index) wi = std::max(wi, text_width(s));
  if (g.gap != kNoGap) wi = std::max(wi, kEllipsis.size());
  const std::vector<std::size_t> shown = fit_columns(g, wi, opt.width);
  std::vector<std::size_t> widths;
  for (std::size_t j : shown) widths.push_back(j == kNoGap ? kEllipsis.size() : column_width(g, j));

  std::string out, line;
  auto header = [&](const std::vector<std::string>& texts, std::string_view lead) {
    pad_right(line, lead, wi);
    for (std::size_t k = 0; k < shown.size(); ++k) {
      line += "  ";
      // The lambda gets either g.names or g.dtypes, told apart by address: the names line shows
      // "..." for the gap column and the dtype line leaves it blank.
      pad_left(line, shown[k] == kNoGap ? (&texts == &g.names ? kEllipsis : "") : std::string_view(texts[shown[k]]),
               widths[k]);
    }
    // A frame without columns has nothing to name.
    if (line.find_first_not_of(' ') == std::string::npos) line.clear();
    else end_line(out, line);
  };
  header(g.names, "");
  header(g.dtypes, g.index_dtype);
  // The loop runs one step past the last row, so a gap equal to the shown count, as with
  // max_rows=1, still draws its "..." line at the end.
  for (std::size_t r = 0; r <= g.index.size(); ++r) {
    if (r == g.gap) {
      pad_right(line, kEllipsis, wi);
      for (std::size_t k = 0; k < shown.size(); ++k) {
        line += "  ";
        pad_left(line, kEllipsis, widths[k]);
      }
      end_line(out, line);
    }
    if (r == g.index.size()) break;
    pad_right(line, g.index[r], wi);
    for (std::size_t k = 0; k < shown.size(); ++k) {
      line += "  ";
      pad_left(line, shown[k] == kNoGap ? kEllipsis : std::string_view(g.cells[shown[k]][r]), widths[k]);
    }
    end_line(out, line);
  }
  // The footer always gives the frame's full height and width, not the shown counts.
  out += shape_text(df.height(), df.width());
  if (g.any_stale) out += "\n" + std::string(kStaleNote);
  return out;
}

// The HTML uses the same grid and column choice as frame_text. Every name, dtype, label and cell
// passes through html_escape, while the "..." cells are written as they are.
std::string frame_html(const DataFrame& df, const DisplayOptions& opt) {
  const Grid g = frame_grid(df, opt);
  std::size_t wi = text_width(g.index_dtype);
  for (const auto& s : g.index) wi = std::max(wi, text_width(s));
  const std::vector<std::size_t> shown = fit_columns(g, wi, opt.width);
  auto cell = [&](std::size_t j, const std::vector<std::vector<std::string>>& cells, std::size_t r) {
    return j == kNoGap ? std::string(kEllipsis) : html_escape(cells[j][r]);
  };
  std::string out = "<div>\n<table class=\"kadmo-frame\">\n<thead>\n<tr><th></th>";
  for (std::size_t j : shown) out += "<th>" + (j == kNoGap ? std::string(kEllipsis) : html_escape(g.names[j])) + "</th>";
  out += "</tr>\n<tr><th>" + html_escape(g.index_dtype) + "</th>";
  for (std::size_t j : shown) out += "<td><i>" + (j == kNoGap ? std::string() : html_escape(g.dtypes[j])) + "</i></td>";
  out += "</tr>\n</thead>\n<tbody>\n";
  for (std::size_t r = 0; r <= g.index.size(); ++r) {
    if (r == g.gap) {
      out += "<tr><th>...</th>";
      for (std::size_t k = 0; k < shown.size(); ++k) out += "<td>...</td>";
      out += "</tr>\n";
    }
    if (r == g.index.size()) break;
    out += "<tr><th>" + html_escape(g.index[r]) + "</th>";
    for (std::size_t j : shown) out += "<td>" + cell(j, g.cells, r) + "</td>";
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n<p>" + std::to_string(df.height()) + " rows \xc3\x97 " + std::to_string(df.width()) +
         " columns</p>\n";
  if (g.any_stale) out += "<p>" + html_escape(kStaleNote) + "</p>\n";
  return out + "</div>";
}

// Lines of a left-aligned label column and a right-aligned value column,
// an ellipsis line before row `gap`, each line ending in its tail when given.
static void label_value_lines(std::string& out, const std::vector<std::string>& labels,
                       const std::vector<std::string>& values, std::size_t gap,
                       const std::vector<std::string>* tails) {
  // Both widths start at 3 when an ellipsis line is drawn. Four spaces separate label from value,
  // and a tail follows after two more.
  std::size_t wl = gap != kNoGap ? kEllipsis.size() : 0, wv = wl;
  for (const auto& s : labels) wl = std::max(wl, text_width(s));
  for (const auto& s : values) wv = std::max(wv, text_width(s));
  std::string line;
  for (std::size_t r = 0; r <= labels.size(); ++r) {
    if (r == gap) {
      pad_right(line, kEllipsis, wl);
      line += "    ";
      pad_left(line, kEllipsis, wv);
      end_line(out, line);
    }
    if (r == labels.size()) break;
    pad_right(line, labels[r], wl);
    line += "    ";
    pad_left(line, values[r], wv);
    if (tails) line += "  " + (*tails)[r];
    end_line(out, line);
  }
}

// Rows are planned over the column's length. The footer leaves out the name when there is none,
// and adds the index dtype only for an index other than a range.
std::string series_text(std::optional<std::string_view> name, const Column& column, const Index& index,
                        const DisplayOptions& opt) {
  const RowPlan rows = plan_rows(column.len(), opt.max_rows);
  const std::vector<std::string> idx = index_cells(index, rows.pos, opt.max_colwidth);
  const std::vector<std::string> vals = column_cells(column, rows.pos, opt.max_colwidth);
  std::string out;
  label_value_lines(out, idx, vals, rows.gap, nullptr);
  if (name) out += "Name: " + cut(escape_text(*name), opt.max_colwidth) + ", ";
  out += "Length: " + std::to_string(column.len()) + ", dtype: " + std::string(dtype_name(column.dtype()));
  if (index.kind() != Index::Kind::Range) out += ", index: " + index_dtype_text(index);
  return out;
}

std::string row_text(const DataFrame& row, const DisplayOptions& opt) {
  // The plan runs over columns, not rows, so max_rows caps the number of lines, with "..." between
  // the first and last columns.
  const RowPlan lines = plan_rows(row.width(), opt.max_rows);
  const std::array<std::size_t, 1> at{0};
  std::vector<std::string> names, vals, types;
  for (std::size_t j : lines.pos) {
    names.push_back(cut(escape_text(row.names()[j]), opt.max_colwidth));
    // The cell at position 0 is formatted alone. A frame with no rows shows empty values and an
    // empty row label.
    vals.push_back(row.height() ? column_cells(row.column_at(j), at, opt.max_colwidth)[0] : "");
    types.emplace_back(dtype_name(row.column_at(j).dtype()));
  }
  std::string out;
  label_value_lines(out, names, vals, lines.gap, &types);
  out += "Row: ";
  out += row.height() ? index_cells(row.index(), at, opt.max_colwidth)[0] : "";
  return out + ", " + std::to_string(row.width()) + " columns";
}

Result<DataFrame> describe(const DataFrame& df) {
  std::vector<std::string> names;
  std::vector<Column> cols;
  for (std::size_t j = 0; j < df.width(); ++j) {
    const Column& c = df.column_at(j);
    // Only float64 and int64 columns are summarised; others are skipped and leave no row or
    // column.
    if (c.dtype() != DType::Float64 && c.dtype() != DType::Int64) continue;
    const FloatView v(c);
    const auto s = v.span();
    // x == x is false only for NaN, so count is the number of non-NaN values.
    const auto count = static_cast<double>(std::count_if(s.begin(), s.end(), [](double x) { return x == x; }));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The quantile result is read only when a value exists. std needs two values, so a column with
    // one value gets count 1 and a NaN std.
    auto q = [&](double p) { return count > 0 ? *nan_quantile(s, p) : nan; };
    std::vector<double> stats{count,
                              count > 0 ? nan_mean(s) : nan,
                              count > 1 ? nan_std(s) : nan,
                              count > 0 ? nan_min(s) : nan,
                              q(0.25),
                              q(0.5),
                              q(0.75),
                              count > 0 ? nan_max(s) : nan};
    names.push_back(df.names()[j]);
    cols.push_back(Column::f64(std::move(stats)));
  }
  // A frame with no numeric column, including an empty frame, gives this error rather than an
  // empty result.
  if (cols.empty()) return fail(KadmoError::value("describe: the frame has no float64 or int64 column"));
  return DataFrame::make(std::move(names), std::move(cols),
                         Index::strings({"count", "mean", "std", "min", "25%", "50%", "75%", "max"}));
}

}  // namespace kadmo::core
