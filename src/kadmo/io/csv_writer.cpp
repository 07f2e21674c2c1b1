/*
 * Turns a frame into delimited text in a growable buffer and then puts that text on disk.
 * to_csv_text checks the separator, parses the float format and resolves the columns, then writes
 * the header and each row, choosing how to write each cell by the column's dtype and each label by
 * the index kind. write_file_replacing writes regular files through a temporary file that is
 * renamed over the target, and writes devices and pipes in place. Both stages poll the same
 * optional Interrupt callback: the text stage about every 64K cells, the file stage before each 1
 * MiB write.
 */
#include "kadmo/io/csv_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <variant>

#include "kadmo/core/tz.hpp"

namespace kadmo::io {

using core::Column;
using core::DType;
using core::KadmoError;
using core::Result;
using core::fail;

// ---------------------------------------------------------------- floats

Result<FloatFormat> parse_float_format(std::string_view fmt) {
  const auto unsupported = [&] { return fail(KadmoError::value("unsupported float_format " + core::quoted(fmt))); };
  // At least "%" plus one letter is required, so rest is non-empty when rest[0] is read below.
  if (fmt.size() < 2 || fmt[0] != '%') return unsupported();
  std::string_view rest = fmt.substr(1);
  std::optional<std::uint32_t> precision;
  if (rest[0] == '.') {
    std::size_t i = 1;
    std::uint32_t n = 0;
    // The cap is checked after every digit, so n stops at 65535 long before it could overflow:
    // "%.70000f" fails once n reaches 70000.
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      n = n * 10 + static_cast<std::uint32_t>(rest[i] - '0');
      if (n > 65535) return unsupported();
      ++i;
    }
    // A dot with no digits after it leaves i at 1.
    if (i == 1) return unsupported();  // "%.e"
    precision = n;
    rest = rest.substr(i);
  }
  // Exactly one conversion letter must remain, so "%.2fx" and "%.2" both fail.
  if (rest.size() != 1) return unsupported();
  switch (rest[0]) {
    case 'e':
      // Without a precision, "%e" uses the shortest exact digits; "%.3e" gives 3 digits after the
      // point.
      return precision ? FloatFormat{FloatFormat::Kind::Exp, *precision} : FloatFormat{FloatFormat::Kind::ShortestExp, 0};
    // A missing precision defaults to 6, as in printf.
    case 'f': return FloatFormat{FloatFormat::Kind::Fixed, precision.value_or(6)};
    case 'g': return FloatFormat{FloatFormat::Kind::General, precision.value_or(6)};
    default: return unsupported();
  }
}

namespace {

// "1.5e+16" -> "1.5e16", "1e-05" -> "1e-5": no plus sign, no zero padding.
char* tidy_exponent(char* begin, char* end) {
  // Text with no 'e', such as fixed output or "inf", is returned unchanged.
  char* e = static_cast<char*>(std::memchr(begin, 'e', static_cast<std::size_t>(end - begin)));
  if (!e) return end;
  char* w = e + 1;
  const char* r = e + 1;
  // The plus sign is dropped; a minus sign is copied.
  if (*r == '+') ++r;
  else if (*r == '-') *w++ = *r++;
  while (r + 1 < end && *r == '0') ++r;
  while (r < end) *w++ = *r++;
  // The text shrinks in place, and only bytes up to the returned end are meaningful.
  return w;
}

}  // namespace

char* write_float(char* out, double x, FloatFormat f) {
  char* const lim = out + float_text_max(f);
  switch (f.kind) {
    case FloatFormat::Kind::Shortest: {
      const double a = std::fabs(x);
      // Infinities and magnitudes below 1e-4 or at least 1e16 take exponent form: 1.5e16 gives
      // "1.5e16" and 1e-5 gives "1e-5". Zero stays fixed.
      if (std::isinf(x) || (a != 0.0 && (a < 1e-4 || a >= 1e16)))
        return tidy_exponent(out, std::to_chars(out, lim, x, std::chars_format::scientific).ptr);
      char* end = std::to_chars(out, lim, x, std::chars_format::fixed).ptr;
      // Shortest fixed text of an integral value has no point ("3"), so ".0" is appended and the
      // cell reads back as a float. The two extra bytes fit within float_text_max.
      if (!std::memchr(out, '.', static_cast<std::size_t>(end - out))) {
        *end++ = '.';
        *end++ = '0';
      }
      return end;
    }
    case FloatFormat::Kind::ShortestExp:
      return tidy_exponent(out, std::to_chars(out, lim, x, std::chars_format::scientific).ptr);
    case FloatFormat::Kind::Exp:
      return tidy_exponent(out,
                           std::to_chars(out, lim, x, std::chars_format::scientific, static_cast<int>(f.precision)).ptr);
    case FloatFormat::Kind::Fixed:
      return std::to_chars(out, lim, x, std::chars_format::fixed, static_cast<int>(f.precision)).ptr;
    case FloatFormat::Kind::General:
      // printf's %.*g to the letter, exponent included ("1e+20", "1e-05"):
      // a file written with it reads as its readers expect.
      return std::to_chars(out, lim, x, std::chars_format::general, static_cast<int>(f.precision)).ptr;
  }
  // Reached only for a kind outside the enum, and then writes nothing.
  return out;
}

std::string float_text(double x, FloatFormat f) {
  // Sized for the worst case, then trimmed to what write_float wrote.
  std::string s(float_text_max(f), '\0');
  s.resize(static_cast<std::size_t>(write_float(s.data(), x, f) - s.data()));
  return s;
}

// ---------------------------------------------------------------- buffer

char* TextBuffer::room(std::size_t n) {
  // Capacity starts at 4096 and doubles until n fits. From an empty buffer with n = 10000, it goes
  // 4096, 8192, 16384.
  if (cap_ - size_ < n) {
    std::size_t ncap = cap_ < 4096 ? 4096 : cap_ * 2;
    while (ncap - size_ < n) ncap *= 2;
    char* p = static_cast<char*>(std::realloc(data_.get(), ncap));
    if (!p) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(p);
    cap_ = ncap;
  }
  // The pointer is valid only until the next call to room, which may move the block.
  return data_.get() + size_;
}

void TextBuffer::append(std::string_view s) {
  if (s.empty()) return;
  std::memcpy(room(s.size()), s.data(), s.size());
  size_ += s.size();
}

// ---------------------------------------------------------------- fields

bool needs_quotes(std::string_view s, std::string_view sep) {
  // A quote or a line break always forces quoting; the separator does so only when it is
  // non-empty.
  if (s.find_first_of("\"\n\r") != std::string_view::npos) return true;
  return !sep.empty() && s.find(sep) != std::string_view::npos;
}

void append_field(TextBuffer& out, std::string_view s, std::string_view sep) {
  if (!needs_quotes(s, sep)) {
    out.append(s);
    return;
  }
  out.push('"');
  // Each quote is copied and then doubled, so a"b is written as "a""b".
  for (std::size_t i = 0;;) {
    const std::size_t q = s.find('"', i);
    if (q == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, q + 1 - i));
    out.push('"');
    i = q + 1;
  }
  out.push('"');
}

// ---------------------------------------------------------------- text

namespace {

struct ColumnRef {
  const Column* column;
  DType dtype;
};

void append_i64(TextBuffer& out, std::int64_t v) {
  // 24 bytes hold any int64 text; INT64_MIN needs 20.
  char* p = out.room(24);
  out.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p));
}

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNsPerSec = 1'000'000'000;

// v must lie in 0..99.
char* two(char* p, std::int64_t v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// A datetime, or na (already quoted) for NaT.
void append_datetime(TextBuffer& out, std::int64_t ns, const core::Tz& tz, std::string_view na) {
  // na was quoted once by the caller, so it is copied as it is.
  if (ns == kNaT) return out.append(na);
  char* p = out.room(kDatetimeTextMax);
  out.commit(datetime_text(ns, tz, p));
}

}  // namespace

std::size_t datetime_text(std::int64_t ns, const core::Tz& tz, char* out) {
  // The offset is in seconds and is looked up once, at the instant itself.
  std::int64_t offset = tz.is_utc() ? 0 : tz.offset_at(ns);
  // The suffix holds only hours and minutes, so an offset of odd seconds falls back to the UTC
  // clock with "+00:00".
  if (offset % 60 != 0) offset = 0;
  // The wall clock is the UTC clock of the shifted instant: one zone lookup.
  std::int64_t wall;
  if (__builtin_add_overflow(ns, offset * kNsPerSec, &wall))
    wall = ns, offset = 0;  // only at the very ends of the range: written in UTC
  char* p = out + core::format_ns_into(wall, core::Tz::utc(), out);
  // The fraction comes from the instant itself and is made non-negative for times before the
  // epoch: ns = -1 gives 999999999.
  std::int64_t frac = ns % kNsPerSec;
  if (frac < 0) frac += kNsPerSec;
  if (frac != 0) {
    char digits[9];
    // All nine digits are built, then trailing zeros are trimmed: 500000000 is written ".5".
    for (int i = 8; i >= 0; --i, frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
    int n = 9;
    while (digits[n - 1] == '0') --n;
    *p++ = '.';
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
  }
  if (!tz.is_utc()) {
    *p++ = offset < 0 ? '-' : '+';
    // An offset of -16200 seconds gives "-04:30".
    const std::int64_t a = offset < 0 ? -offset : offset;
    p = two(p, a / 3600);
    *p++ = ':';
    p = two(p, a / 60 % 60);
  }
  return static_cast<std::size_t>(p - out);
}

Result<TextBuffer> to_csv_text(const core::DataFrame& df, const WriteCsvOptions& options) {
  const std::string_view sep = options.sep;
  if (sep.size() != 1 || sep[0] == '"' || sep[0] == '\n' || sep[0] == '\r')
    return fail(KadmoError::value("sep must be a single-byte character other than a double quote, CR or LF"));
  FloatFormat ff;
  if (options.float_format) {
    auto f = parse_float_format(*options.float_format);
    if (!f) return fail(std::move(f.error()));
    ff = *f;
  }

  // Positions follow the order of options.columns, not the frame's order.
  std::vector<std::size_t> positions;
  if (options.columns) {
    for (const auto& name : *options.columns) {
      auto p = df.column_pos(name);
      if (!p) return fail(KadmoError::column_not_found(name));
      positions.push_back(*p);
    }
  } else {
    for (std::size_t i = 0; i < df.width(); ++i) positions.push_back(i);
  }
  std::vector<ColumnRef> cols;
  cols.reserve(positions.size());
  for (std::size_t p : positions) cols.push_back({&df.column_at(p), df.column_at(p).dtype()});

  const std::size_t h = df.height();
  TextBuffer out;
  // The reservation guesses 12 bytes per cell, including the index, plus 256 bytes.
  out.room(h * (cols.size() + 1) * 12 + 256);
  TextBuffer na_field;
  // na_rep is quoted once here, and each NaN or NaT cell copies that text.
  append_field(na_field, options.na_rep, sep);
  const std::string_view na = na_field.view();
  // A line of one empty field would read as a blank line and vanish.
  const auto end_line = [&](std::size_t line_start) {
    // An empty line happens, for example, with no index and one empty string cell.
    if (out.size() == line_start) out.append("\"\"");
    out.push('\n');
  };

  if (options.header) {
    const std::size_t start = out.size();
    bool first = true;
    if (options.index) {
      // An unnamed index is headed "index".
      append_field(out, df.index_name().empty() ? std::string_view("index") : std::string_view(df.index_name()), sep);
      first = false;
    }
    for (std::size_t p : positions) {
      if (!first) out.append(sep);
      first = false;
      append_field(out, df.names()[p], sep);
    }
    end_line(start);
  }

  const core::Index& idx = df.index();
  const std::size_t float_room = float_text_max(ff);
  // Ask about an interrupt about every 64K cells (a few milliseconds).
  const std::size_t poll_rows = std::max<std::size_t>(1, (std::size_t{1} << 16) / (cols.size() + 1));
  for (std::size_t r = 0; r < h; ++r) {
    if (options.interrupted && r % poll_rows == poll_rows - 1 && options.interrupted()) return fail(interrupted_error());
    const std::size_t start = out.size();
    bool first = true;
    if (options.index) {
      std::visit(
          [&](const auto& ix) {
            using T = std::decay_t<decltype(ix)>;
            // A range index writes the row position itself.
            if constexpr (std::is_same_v<T, core::RangeIndex>) append_i64(out, static_cast<std::int64_t>(r));
            else if constexpr (std::is_same_v<T, core::IntIndex>) append_i64(out, ix.labels[r]);
            else if constexpr (std::is_same_v<T, core::DatetimeIndex>) append_datetime(out, ix.ns[r], ix.tz, na);
            else append_field(out, ix.labels[r], sep);
          },
          idx.variant());
      first = false;
    }
    for (const ColumnRef& c : cols) {
      if (!first) out.append(sep);
      first = false;
      switch (c.dtype) {
        case DType::Float64: {
          const double x = (*c.column->f64_values())[r];
          // NaN goes to na, because write_float is only given non-NaN values.
          if (std::isnan(x)) {
            out.append(na);
          } else {
            char* p = out.room(float_room);
            out.commit(static_cast<std::size_t>(write_float(p, x, ff) - p));
          }
          break;
        }
        case DType::Bool: out.append((*c.column->bool_values())[r] ? "True" : "False"); break;
        case DType::Int64: append_i64(out, (*c.column->i64_values())[r]); break;
        case DType::Datetime: append_datetime(out, (*c.column->datetime_values())[r], core::Tz::utc(), na); break;
        case DType::Object: append_field(out, (*c.column->str_values())[r], sep); break;
      }
    }
    end_line(start);
  }
  return out;
}

// ---------------------------------------------------------------- file

namespace {

std::string os_error(int e) { return std::system_category().message(e); }

struct FdCloser {
  // Closed on scope exit unless fd has been reset to -1 first.
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> os_fail(int e) { return fail(KadmoError::value(os_error(e))); }

// Bytes per write call: small enough that an interrupt is seen within a few
// milliseconds.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// How long one wait on a pipe lasts before the interrupt is asked again.
constexpr int kWaitMs = 50;

// Writes all of text; a descriptor in non-blocking mode waits in short polls.
// Returns 0, an errno, or -1 when interrupted.
int write_all(int fd, std::string_view text, const Interrupt& interrupted) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    if (interrupted && interrupted()) return -1;
    // At most one chunk per call, so the interrupt is asked at least once per MiB written.
    const ssize_t k = ::write(fd, p, std::min(left, kChunk));
    if (k < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor waits up to kWaitMs for room, then tries again. An
      // interrupted poll just retries.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, kWaitMs) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    p += k;
    left -= static_cast<std::size_t>(k);
  }
  return 0;
}

Result<void> write_result(int e) {
  // Called only with a nonzero code: -1 means interrupted, anything else is an errno.
  if (e < 0) return fail(interrupted_error());
  return os_fail(e);
}

// Devices, pipes and the like are written in place: there is nothing to
// rename over them. A pipe with no reader yet is waited for in short steps
// (a blocking open could not be interrupted).
Result<void> write_in_place(const std::string& path, std::string_view text, const Interrupt& interrupted) {
  FdCloser f;
  for (;;) {
    // O_NONBLOCK makes opening a FIFO with no reader fail with ENXIO instead of blocking. That
    // case is retried every kWaitMs until a reader appears or the interrupt fires.
    f.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (f.fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno != ENXIO) return os_fail(errno);
    if (interrupted && interrupted()) return fail(interrupted_error());
    ::usleep(kWaitMs * 1000);
  }
  if (int e = write_all(f.fd, text, interrupted)) return write_result(e);
  const int fd = f.fd;
  // The descriptor is taken from the closer so that an error from close can be reported. EINTR
  // from close is not counted as a failure.
  f.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return os_fail(errno);
  return {};
}

}  // namespace

Result<void> write_file_replacing(const std::string& path_in, std::string_view text, const Interrupt& interrupted) {
  // c_str() would silently cut the path at a null byte.
  if (path_in.find('\0') != std::string::npos) return fail(KadmoError::value("embedded null byte"));
  std::string path = path_in;
  struct stat st {};
  // stat follows symbolic links, so st describes the target, and its mode is copied later.
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, text, interrupted);
  // Replace the file a symbolic link points at, not the link.
  struct stat lst {};
  // If realpath fails, path keeps the link's name.
  if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }

  const std::size_t slash = path.rfind('/');
  // dir keeps its trailing slash. With no slash, "." gets "/" added when the temporary name is
  // built.
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  // The process id plus a shared atomic counter keep names apart across processes and threads.
  // O_EXCL never reuses an existing file, and a clash or EINTR simply tries the next name, up to
  // 100 times.
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  FdCloser f;
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    tmp = dir + (slash == std::string::npos ? "/" : "") + ".kadmo-csv-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter.fetch_add(1)) + ".tmp";
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST && errno != EINTR) {
      // Writing a writable file in place would leave it cut short if the
      // write failed half way, and a temporary file elsewhere could not be
      // renamed into this directory either: the old file stays as it is.
      if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
        return fail(KadmoError::value(os_error(errno) + ": cannot create a temporary file beside " +
                                      core::quoted(path_in) + " to replace it; the file was left unchanged"));
      return os_fail(errno);
    }
  }
  if (f.fd < 0) return os_fail(EEXIST);

  // Closes and removes the temporary file, then returns the given error.
  const auto abandon = [&](Result<void> why) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    ::unlink(tmp.c_str());
    return why;
  };
  // The old file's permission bits carry over, and a failure here is ignored. A new file gets 0666
  // as the umask allows.
  if (exists) (void)::fchmod(f.fd, st.st_mode & 07777);
  if (int e = write_all(f.fd, text, interrupted)) return abandon(write_result(e));
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return abandon(os_fail(errno));
  // This is the last chance to stop; once the rename succeeds, the old contents are gone.
  if (interrupted && interrupted()) return abandon(fail(interrupted_error()));
  // The temporary file lives in the same directory, so the rename replaces path in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(os_fail(errno));
  return {};
}

}  // namespace kadmo::io
