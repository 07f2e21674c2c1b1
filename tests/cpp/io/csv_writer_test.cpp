// Expected texts are hand-derived; float texts match Python's repr / printf
// where the two agree and the rule below where they differ (the "e" forms
// carry no "+" and no zero padding: Python's '%e' % 1500.0 is
// '1.500000e+03'); the "g" forms are printf's to the letter.
#include "kadmo/io/csv_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "kadmo/io/csv_reader.hpp"

namespace kadmo::io {
namespace {

namespace fs = std::filesystem;
using core::Column;
using core::DataFrame;

// Parses a format and reports a rejected one as a test failure. It falls back to a
// default-constructed FloatFormat, the same value the no-format cases use, so one bad entry fails
// once and the loop goes on.
FloatFormat fmt(std::string_view s) {
  auto f = parse_float_format(s);
  EXPECT_TRUE(f.has_value()) << s;
  return f.value_or(FloatFormat{});
}

// In the default form the shortest round-trip digits are kept and whole numbers get ".0". The
// exponent form is taken from 1e16 upward (9999999999999998.0 stays fixed) and below 1e-4 (1e-4 is
// "0.0001", 1e-5 is "1e-5"). "%.2f" of 1.005 and 2.675 rounds down because the nearest doubles lie
// just below those decimals. "%.0f" of 2.5 is "2" because printf rounds exact ties to even.
TEST(CsvFloatFormat, Texts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* format;  // "" for none
    double x;
    const char* text;
  } cases[] = {
      {"", 1.0, "1.0"},          {"", 0.1, "0.1"},           {"", 2.5, "2.5"},
      {"", 123456.0, "123456.0"}, {"", 1e16, "1e16"},          {"", 1.5e16, "1.5e16"},
      {"", 9999999999999998.0, "9999999999999998.0"},          {"", 1e-5, "1e-5"},
      {"", 1e-4, "0.0001"},       {"", -2.5e-7, "-2.5e-7"},    {"", 0.0, "0.0"},
      {"", -0.0, "-0.0"},         {"", inf, "inf"},            {"", -inf, "-inf"},
      {"%g", 1e16, "1e+16"},      {"%g", 0.5, "0.5"},          {"%e", 1234.5, "1.2345e3"},
      {"%e", 0.001, "1e-3"},      {"%e", 1500.0, "1.5e3"},     {"%e", 1.0, "1e0"},
      {"%.2e", 1234.5, "1.23e3"}, {"%.0e", 1500.0, "2e3"},     {"%.3e", -0.00012345, "-1.234e-4"},
      {"%f", 1.5, "1.500000"},    {"%.2f", 1.005, "1.00"},     {"%.2f", 2.675, "2.67"},
      {"%.0f", 2.5, "2"},         {"%.1f", -0.04, "-0.0"},     {"%.3g", 3.14159, "3.14"},
      {"%g", 1234567.0, "1.23457e+06"}, {"%g", 0.0001, "0.0001"}, {"%g", 0.00001, "1e-05"},
      {"%.17g", 1.2345e-20, "1.2345e-20"},   {"%.17g", 1.2345e-4, "0.00012344999999999999"},      {"%.17g", 0.1, "0.10000000000000001"},
      {"%.0g", 25.0, "2e+01"},    {"%.2g", 100.0, "1e+02"},    {"%.5g", 100.0, "100"},
      {"%g", inf, "inf"},         {"%.3g", -0.0, "-0"},
      {"%.007f", 0.5, "0.5000000"}, {"%f", inf, "inf"},        {"%.2e", -inf, "-inf"},
  };
  for (const auto& c : cases) {
    // An empty format means no format at all, so no parse is attempted; the Unsupported test shows
    // parse_float_format rejects "".
    const FloatFormat f = *c.format ? fmt(c.format) : FloatFormat{};
    EXPECT_EQ(float_text(c.x, f), c.text) << c.format << " " << c.x;
  }
  // The widest text fits the room the writer sets aside.
  const FloatFormat wide = fmt("%.65535f");
  // Worked size: 1 for the minus sign, 309 integer digits of DBL_MAX, 1 for the point, then 65535
  // decimals, 65846 characters in all.
  EXPECT_EQ(float_text(-1.7976931348623157e308, wide).size(), 1 + 309 + 1 + 65535u);
  // printf's %g keeps every exact digit and drops trailing zeros: Python's
  // '%.65535g' % 5e-324 is 757 characters long, of -DBL_MAX 310.
  const FloatFormat wide_g = fmt("%.65535g");
  // 5e-324 has fewer exact significant digits than the precision asked for, so the text holds all
  // of them with no zero padding, then "e-324". -DBL_MAX stays in fixed form since its exponent is
  // below the precision; that gives the sign plus 309 digits with the point dropped, 310
  // characters.
  const std::string tiny = float_text(5e-324, wide_g);
  EXPECT_EQ(tiny.size(), 757u);
  EXPECT_EQ(tiny.substr(0, 30), "4.9406564584124654417656879286");
  EXPECT_EQ(tiny.substr(tiny.size() - 5), "e-324");
  EXPECT_EQ(float_text(-1.7976931348623157e308, wide_g).size(), 310u);
}

// Each rejected string yields one message that quotes it with core::quoted. The list covers a
// width, a flag, uppercase conversions, a point with no digits, a precision one past 65535 and one
// that overflows. Leading zeros in a precision are accepted elsewhere ("%.007f").
TEST(CsvFloatFormat, Unsupported) {
  for (std::string_view s : {"%d", "{:.2f}", "%.e", "%5.2f", "%", "%.65536f", "%E", "%.2F", "e", "%ee", "%+f", "%.-1f",
                             "%.99999999999999999999f", ""}) {
    auto f = parse_float_format(s);
    ASSERT_FALSE(f.has_value()) << s;
    EXPECT_EQ(f.error().message, "unsupported float_format " + core::quoted(s));
  }
}

// Builds a DataFrame from names, columns and an optional index; a failed make is reported as a
// test failure.
DataFrame frame(std::vector<std::string> names, std::vector<Column> cols, std::optional<core::Index> idx = {}) {
  auto r = DataFrame::make(std::move(names), std::move(cols), std::move(idx));
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Renders a frame with to_csv_text. On error it prints the message and returns "", so the caller's
// comparison fails with a readable mismatch.
std::string text(const DataFrame& df, WriteCsvOptions o = {}) {
  auto r = to_csv_text(df, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? std::string(r->view()) : "";
}

// By default a header is written and the rows get positional labels under "index". NaN is written
// as the empty na_rep, booleans as True/False, and an empty string bare. A datetime on a whole
// second has no fraction; 999999999 ns shows all nine digits.
TEST(CsvWriter, CellsByDtypeAndHeader) {
  const double nan = core::kNaN;
  // 2021-01-04 09:30:00 UTC in ns.
  const std::int64_t t = 1609752600LL * 1'000'000'000LL;
  auto df = frame({"open", "flag", "n", "s", "t"},
                  {Column::f64({1.0, nan}), Column::boolean({1, 0}), Column::i64({-3, 7}), Column::str({"x", ""}),
                   Column::datetime({t, t + 999'999'999})});
  EXPECT_EQ(text(df),
            "index,open,flag,n,s,t\n0,1.0,True,-3,x,2021-01-04 09:30:00\n1,,False,7,,2021-01-04 09:30:00.999999999\n");

  // The same frame with every option changed at once: no label column, no header line, "NA" for
  // NaN and ";" between fields.
  WriteCsvOptions o;
  o.index = false;
  o.header = false;
  o.na_rep = "NA";
  o.sep = ";";
  EXPECT_EQ(text(df, o), "1.0;True;-3;x;2021-01-04 09:30:00\nNA;False;7;;2021-01-04 09:30:00.999999999\n");

  // An empty frame with a header is the header line alone.
  EXPECT_EQ(text(frame({"a"}, {Column::f64({})})), "index,a\n");
}

// Row labels take the index's own form. A zoned datetime index carries its offset, so 09:30 UTC in
// January becomes 04:30-05:00. A naive one carries none.
TEST(CsvWriter, RowLabelsByIndexKind) {
  const std::int64_t t = 1609752600LL * 1'000'000'000LL;  // 09:30 UTC is 04:30 in New York
  const auto ny = core::Tz::parse("America/New_York").value();
  const auto col = Column::i64({5});
  EXPECT_EQ(text(frame({"v"}, {col}, core::Index::integer({-42}))), "index,v\n-42,5\n");
  EXPECT_EQ(text(frame({"v"}, {col}, core::Index::datetime({t}, ny))), "index,v\n2021-01-04 04:30:00-05:00,5\n");
  EXPECT_EQ(text(frame({"v"}, {col}, core::Index::datetime({t}))), "index,v\n2021-01-04 09:30:00,5\n");
  EXPECT_EQ(text(frame({"v"}, {col}, core::Index::strings({"AAPL"}))), "index,v\nAAPL,5\n");
}

// Fractions drop trailing zeros: 250000000 ns is ".25" and 120000 ns is ".00012". Before the epoch
// the time floors, so -500000000 ns is 23:59:59.5 of the day before. The offset is what tells the
// two 01:30 readings of the fold apart.
TEST(CsvWriter, DatetimeTexts) {
  const std::int64_t s = 1'000'000'000;
  const std::int64_t t = 1609752600LL * s;  // 2021-01-04 09:30:00 UTC
  // 2024-11-03 01:30 happens twice in New York: 05:30 UTC (EDT) and 06:30 UTC (EST).
  const std::int64_t fold = 1730611800LL * s;
  const auto ny = core::Tz::parse("America/New_York").value();
  const auto kolkata = core::Tz::parse("Asia/Kolkata").value();
  const auto fixed = core::Tz::fixed(-(9 * 3600 + 30 * 60));
  struct Case {
    std::int64_t ns;
    core::Tz tz;
    const char* text;
  } cases[] = {
      {t, core::Tz::utc(), "2021-01-04 09:30:00"},
      {t + 250'000'000, core::Tz::utc(), "2021-01-04 09:30:00.25"},
      {t + 1, core::Tz::utc(), "2021-01-04 09:30:00.000000001"},
      {t + 120'000, core::Tz::utc(), "2021-01-04 09:30:00.00012"},
      {-500'000'000, core::Tz::utc(), "1969-12-31 23:59:59.5"},
      {fold, ny, "2024-11-03 01:30:00-04:00"},
      {fold + 3600 * s, ny, "2024-11-03 01:30:00-05:00"},
      {t + 750'000'000, kolkata, "2021-01-04 15:00:00.75+05:30"},
      {t, fixed, "2021-01-04 00:00:00-09:30"},
      // 1880 in New York kept local mean time, 4:56:02 behind: no +HH:MM
      // says that, so the UTC clock is written.
      {-2840140800LL * s, ny, "1880-01-01 00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    // The return value marks how much of buf was written; the text is not terminated, so the
    // string is built from that length.
    char buf[kDatetimeTextMax];
    EXPECT_EQ(std::string(buf, datetime_text(c.ns, c.tz, buf)), c.text) << c.ns;
  }
  // NaT is written as na_rep, in cells and labels alike.
  const std::int64_t nat = std::numeric_limits<std::int64_t>::min();
  WriteCsvOptions o;
  o.na_rep = "NaT";
  EXPECT_EQ(text(frame({"t"}, {Column::datetime({nat, t})}, core::Index::datetime({t, nat}, ny)), o),
            "index,t\n2021-01-04 04:30:00-05:00,NaT\nNaT,2021-01-04 09:30:00\n");
}

// A set index name replaces the "index" header and is quoted like any other field when it holds
// the separator.
TEST(CsvWriter, IndexNameHeadsTheIndex) {
  auto df = frame({"v"}, {Column::i64({1})}, core::Index::integer({7}));
  df.set_index_name("time");
  EXPECT_EQ(text(df), "time,v\n7,1\n");
  df.set_index_name("a,b");
  EXPECT_EQ(text(df), "\"a,b\",v\n7,1\n");
}

// A separator must be exactly one byte that is not a quote, CR or LF; the empty, two-byte and
// whitespace-padded strings all fail with one message. A na_rep holding the separator, a quote or
// a newline is quoted, and inner quotes are doubled.
TEST(CsvWriter, SeparatorAndNaRepKeepTheShape) {
  auto df = frame({"a", "b"}, {Column::f64({core::kNaN, 1.0}), Column::i64({1, 2})});
  for (const char* bad : {"", ";;", "; ", "\"", "\n", "\r", "\xc3\xa9"}) {
    WriteCsvOptions o;
    o.sep = bad;
    auto r = to_csv_text(df, o);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "sep must be a single-byte character other than a double quote, CR or LF");
  }
  WriteCsvOptions o;
  o.na_rep = "x,\"y\"";
  EXPECT_EQ(text(df, o), "index,a,b\n0,\"x,\"\"y\"\"\",1\n1,1.0,2\n");
  o.na_rep = "two\nlines";
  EXPECT_EQ(text(df, o), "index,a,b\n0,\"two\nlines\",1\n1,1.0,2\n");
  // A line of one empty field would read back as a blank line, and vanish.
  WriteCsvOptions bare;
  bare.index = false;
  // The header "" and the NaN row would each be a lone empty field, so both are written as "" to
  // keep them from reading back as blank lines.
  EXPECT_EQ(text(frame({""}, {Column::f64({core::kNaN, 2.0})}), bare), "\"\"\n\"\"\n2.0\n");
}

// Each awkward na_rep is written with and without the label column, then read back with that same
// string declared as NA. The test expects three rows, the right width, and NaN back in rows 0 and
// 2.
TEST(CsvWriter, ShapeSurvivesTheReader) {
  // Whatever the na_rep, the file reads back with the frame's shape.
  char tmpl[] = "/tmp/kadmo-io-test-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/shape.csv";
  const double nan = core::kNaN;
  for (const char* na : {"", ",", "\"", "a\nb", "\r\n", ";"}) {
    for (const bool index : {true, false}) {
      auto df = frame({"x"}, {Column::f64({nan, 1.5, nan})});
      WriteCsvOptions o;
      o.na_rep = na;
      o.index = index;
      auto t = to_csv_text(df, o);
      ASSERT_TRUE(t);
      ASSERT_TRUE(write_file_replacing(path, t->view()));
      ReadCsvOptions ro;
      // The reader must treat exactly the written na_rep as missing, or the NaN rows would come
      // back as text.
      ro.na_values = {na};
      auto back = read_csv(path, ro);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->height(), 3u) << na;
      EXPECT_EQ(back->width(), index ? 2u : 1u) << na;
      const auto* f = back->column_at(index ? 1 : 0).f64_values();
      ASSERT_NE(f, nullptr) << na;
      EXPECT_TRUE(std::isnan((*f)[0]) && (*f)[1] == 1.5 && std::isnan((*f)[2])) << na;
    }
  }
  fs::remove_all(dir);
}

// The callback answers true on its second call, so building a million-row text stops part way and
// gives interrupted_error.
TEST(CsvWriter, InterruptStopsTextAndFile) {
  std::vector<double> v(1'000'000, 1.0);
  auto df = frame({"v"}, {Column::f64(std::move(v))});
  int asked = 0;
  WriteCsvOptions o;
  o.interrupted = [&] { return ++asked == 2; };
  auto r = to_csv_text(df, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), interrupted_error());

  char tmpl[] = "/tmp/kadmo-io-test-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/out.csv";
  ASSERT_TRUE(write_file_replacing(path, "old\n"));
  // An interrupt that is always true stops the write. The old content stays, and the directory
  // still holds only out.csv.
  auto w = write_file_replacing(path, std::string(5'000'000, 'x'), [] { return true; });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), interrupted_error());
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, "old");  // the old file stays, and no temporary one is left
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  EXPECT_EQ(n, 1u);

  // A pipe nobody reads is waited for until the interrupt says stop.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  asked = 0;
  // Nothing reads the fifo, so the writer keeps waiting. asked reaching exactly 3 shows it polls
  // the callback while it waits and stops on the first true.
  auto p = write_file_replacing(fifo, "a\n", [&] { return ++asked == 3; });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), interrupted_error());
  EXPECT_EQ(asked, 3);
  fs::remove_all(dir);
}

// Columns come out in the order listed. The alias "price" finds column "a", but the header uses
// "a"; "%e" turns 1500 into "1.5e3".
TEST(CsvWriter, ColumnsSelectionAndFormat) {
  auto df = frame({"a", "b"}, {Column::f64({1500.0}), Column::i64({2})});
  df.set_alias("price", "a");
  WriteCsvOptions o;
  o.columns = std::vector<std::string>{"b", "price"};
  o.float_format = "%e";
  EXPECT_EQ(text(df, o), "index,b,a\n0,2,1.5e3\n");  // the frame's own name, not the alias

  // A name that matches neither a column nor an alias fails with column_not_found for that name.
  o.columns = std::vector<std::string>{"a", "zz"};
  auto r = to_csv_text(df, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), core::KadmoError::column_not_found("zz"));

  // The format is checked before the columns.
  o.float_format = "%d";
  r = to_csv_text(df, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "unsupported float_format \"%d\"");
}

// Fields holding the separator, a quote, LF or CR are quoted, in headers, labels and cells alike;
// "plain" and "w" stay bare.
TEST(CsvWriter, TextFieldsNeedingQuotesAreQuoted) {
  auto df = frame({"name, full", "v"}, {Column::str({"a,b", "say \"hi\"", "two\nlines", "cr\r", "plain"}),
                                       Column::i64({1, 2, 3, 4, 5})},
                  core::Index::strings({"x", "y,z", "w", "v", "u"}));
  EXPECT_EQ(text(df),
            "index,\"name, full\",v\n"
            "x,\"a,b\",1\n"
            "\"y,z\",\"say \"\"hi\"\"\",2\n"
            "w,\"two\nlines\",3\n"
            "v,\"cr\r\",4\n"
            "u,plain,5\n");
  // Only the separator in use matters.
  WriteCsvOptions o;
  // With ";" as separator a comma no longer needs quotes, but a semicolon does.
  o.sep = ";";
  o.index = false;
  EXPECT_EQ(text(frame({"s"}, {Column::str({"a,b", "c;d"})}), o), "s\na,b\n\"c;d\"\n");
}

// Strings that need quoting, padded text and "NA" read back unchanged with default reader options.
// The shortest float texts, -0.0 among them, read back equal.
TEST(CsvWriter, RoundTripThroughTheReader) {
  char tmpl[] = "/tmp/kadmo-io-test-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/rt.csv";
  const std::vector<std::string> names = {"a,b", "q\"", "line\nbreak", " pad ", "NA"};
  auto df = frame({"s", "f"}, {Column::str(names), Column::f64({0.1, 1e-7, 1e300, -0.0, 123456789.125})});
  WriteCsvOptions o;
  o.index = false;
  auto t = to_csv_text(df, o);
  ASSERT_TRUE(t);
  ASSERT_TRUE(write_file_replacing(path, t->view()));
  auto back = read_csv(path, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->names(), (std::vector<std::string>{"s", "f"}));
  EXPECT_TRUE(back->column_at(0).equals(df.column_at(0)));
  EXPECT_TRUE(back->column_at(1).equals(df.column_at(1)));  // shortest text reads back bit for bit
  fs::remove_all(dir);
}

// A shorter replacement leaves no tail of the old text, and a mode set by chmod survives.
TEST(CsvWriter, FileReplacedWholeOrNotAtAll) {
  char tmpl[] = "/tmp/kadmo-io-test-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/out.csv";
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  ASSERT_TRUE(write_file_replacing(path, "a longer first text\n"));
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(write_file_replacing(path, "short\n"));
  EXPECT_EQ(slurp(path), "short\n");  // truncated, not overwritten in part
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file's mode survives the replacement

  // The error message is the system's error text for the failed path.
  auto r = write_file_replacing(dir + "/missing/out.csv", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory");
  r = write_file_replacing(dir, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Is a directory");
  // Nothing but the one file is left behind.
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  EXPECT_EQ(n, 1u);
  // Devices are written in place.
  EXPECT_TRUE(write_file_replacing("/dev/null", "x"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kadmo::io
