// The log as a process sees it: set up once, through start_logging, each
// case in a child process of its own.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_log/log.hpp"
#include "test_support.hpp"

namespace ostravane_log {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::in_child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A final newline adds no empty entry, and empty text gives no lines at all, so the count equals
// the number of lines the log holds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The time a line begins with, in microseconds since 1970; -1 when it is
// not "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" followed by a space.
std::int64_t time_of(const std::string& line) {
  // The match covers 27 characters of time and the space after it, 28 in all, which is the width
  // the line comparison below cuts off.
  static const std::regex form(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z )");
  std::smatch m;
  if (!std::regex_search(line, m, form)) return -1;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC, as the Z demands; mktime would shift them by the machine's
  // time zone. The product is taken in 64 bits.
  return std::int64_t{timegm(&tm)} * 1'000'000 + std::stoi(m[7]);
}

// Cut to whole microseconds, the precision of the log's own times, so the two can be compared
// directly.
std::int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives 0 when the path can't be read, which no expected mode equals. The mask keeps the set-id
// and sticky bits, so a stray one fails the comparison too.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LogStart, WritesOneLinePerEventInTheLineFormat) {
  TempDir tmp;
  auto folder = tmp.path() / "Data" / "Logs";
  auto before = now_us();
  auto path = in_child([&] {
    auto path = start_logging(folder.string(), "app", "trace");
    trace("ostravane_sync::engine", "pull begun");
    {
      // Each span lasts until its block closes: "page read" and the warning carry only the outer
      // one, "applied" carries both, and "gave up" carries none.
      Span outer("pull", {{"space", "01HX"}, {"round", 2}});
      debug("ostravane_sync::engine", "page read", {{"items", 3u}, {"more", false}});
      {
        Span inner("apply");
        // The value needs the sv suffix, since it holds a NUL byte at which a plain C string would
        // end. It mixes quotes, control characters, an invalid byte (0xff), a printable non-ASCII
        // letter that must stay as it is, and two invisible Unicode characters that must be
        // escaped.
        info(
            "ostravane_sync::engine", "applied",
            {{"name",
              "a \"b\" \\c\nd\te\x1b[31m\x7f\xc2\x9b\0z\xff \xc3\xa9 \xe2\x80\xae\xe2\x80\xa8"sv}});
      }
      warn("ostravane_cache", "line\nbreak \x1b[2J",
           {{"delta", -5}, {"ratio", 0.5}, {"big", 1e20}, {"nan", std::nan("")}});
    }
    error("ostravane_http", "gave up", {{"max", std::numeric_limits<std::uint64_t>::max()}});
    return path;
  });
  auto after = now_us();

  EXPECT_EQ(path, (folder / "app.log").string());
  // Neither folder existed before, so the parent made on the way must be as private as the last
  // one.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "Data"), 0700u);
  EXPECT_EQ(mode_of(folder / "app.log"), 0600u);

  auto text = read_file(folder / "app.log");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_TRUE(text.ends_with('\n'));
  // Each entry is a line without its time. Level names are padded on the left to five characters,
  // and the first line is written by start_logging itself. The raw literal is split around
  // \xC3\xA9, because escapes aren't decoded inside a raw string.
  const std::vector<std::string> expected = {
      R"( INFO ostravane_ffi::logging: logging started version="0.1.0")",
      R"(TRACE ostravane_sync::engine: pull begun)",
      R"(DEBUG pull{space="01HX" round=2}: ostravane_sync::engine: page read items=3 more=false)",
      R"( INFO pull{space="01HX" round=2}:apply: ostravane_sync::engine: applied name="a \"b\" \\c\nd\te\u{1b}[31m\u{7f}\u{9b}\0z\xff )"
      "\xC3\xA9"
      R"( \u{202e}\u{2028}")",
      R"( WARN pull{space="01HX" round=2}: ostravane_cache: line\nbreak \u{1b}[2J delta=-5 ratio=0.5 big=100000000000000000000 nan=NaN)",
      R"(ERROR ostravane_http: gave up max=18446744073709551615)",
  };
  auto lines = lines_of(text);
  // Stops the test here on a mismatch, since the loop indexes `expected` by line number.
  ASSERT_EQ(lines.size(), expected.size()) << text;
  std::int64_t previous = before;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = time_of(lines[i]);
    // Times may repeat but not go back, and the first can't precede the start of the test. A
    // malformed time gives -1 and fails here.
    EXPECT_GE(t, previous) << lines[i];
    EXPECT_LE(t, after) << lines[i];
    previous = t;
    // The min keeps substr from throwing on a line shorter than 28 characters; such a line
    // compares as empty text and fails normally.
    EXPECT_EQ(lines[i].substr(std::min<std::size_t>(lines[i].size(), 28)), expected[i]);
  }
}

TEST(LogStart, ALaterCallGivesTheFirstPathAndChangesNothing) {
  TempDir tmp;
  auto out = in_child([&] {
    auto first = start_logging((tmp.path() / "a").string(), "one\xff", "warn");
    auto second = start_logging((tmp.path() / "b").string(), "two", "trace");
    // The second call's "trace" would let this through, so its absence shows that the first filter
    // still holds.
    info("ostravane_sync", "below the first filter");
    warn("ostravane_sync", "let through");
    return first + "|" + second;
  });
  auto first =
      (tmp.path() / "a").string() + "/one\xEF\xBF\xBD.log";  // as text: U+FFFD for the byte 0xff
  EXPECT_EQ(out, first + "|" + first);
  // On disk the name keeps the raw byte 0xff; only the returned text has it replaced.
  auto lines = lines_of(read_file(tmp.path() / "a" / "one\xff.log"));
  // The "logging started" line is info, so "warn" holds it back as well.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" WARN ostravane_sync: let through")) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "b"));
}

// An absent setting and an empty one differ: the first means info for every target, the second
// writes nothing.
struct SettingCase {
  std::optional<std::string_view> filter;
  std::set<std::string> written;  // the messages the file holds
};

TEST(LogStart, TheFilterSettingDecidesWhatIsWritten) {
  const std::vector<SettingCase> cases = {
      {std::nullopt, {"logging started", "http info", "http warn"}},
      {"ostravane_sync=debug", {"sync debug"}},
      {"info,ostravane_sync=debgu", {"logging started", "http info", "http warn"}},
      {"warn", {"http warn"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    in_child([&] {
      start_logging(tmp.path().string(), "app", c.filter);
      debug("ostravane_sync::engine", "sync debug");
      debug("ostravane_syncx", "syncx debug");
      info("ostravane_http", "http info");
      warn("ostravane_http::client", "http warn");
      return std::string();
    });
    std::set<std::string> written;
    for (const auto& line : lines_of(read_file(tmp.path() / "app.log"))) {
      // The group captures the message alone, leaving out the version field that only "logging
      // started" carries.
      static const std::regex event(R"(^\S+ +[A-Z]+ [a-z_:]+: ([a-z ]+?)( version="0\.1\.0")?$)");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, event)) << line;
      written.insert(m[1]);
    }
    EXPECT_EQ(written, c.written) << "filter " << c.filter.value_or("(absent)");
  }
}

TEST(LogStart, AFileThatCannotBeOpenedMeansNoLogAndNoRetry) {
  TempDir tmp;
  write_file(tmp.path() / "Data", "a file where the folder should be");
  auto blocked = tmp.path() / "Data" / "Logs";
  auto out = in_child([&] {
    // The path is returned even though nothing could be opened there, so the result alone doesn't
    // tell whether a log exists.
    auto first = start_logging(blocked.string(), "app", std::nullopt);
    auto second = start_logging((tmp.path() / "Other").string(), "app", std::nullopt);
    error("ostravane_sync", "nowhere to go");
    return first + "|" + second + "|" +
           (enabled(Level::error, "ostravane_sync") ? "enabled" : "disabled");
  });
  auto first = (blocked / "app.log").string();
  EXPECT_EQ(out, first + "|" + first + "|disabled");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "Other"));
}

TEST(LogStart, EightThreadsWritingAtOnceGiveWholeLinesWithTheirOwnSpans) {
  constexpr int threads = 8, per_thread = 300;
  TempDir tmp;
  in_child([&] {
    start_logging(tmp.path().string(), "app", "info");
    Span main_span("main");  // the workers' lines must not carry it
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t] {
        Span span("worker", {{"n", t}});
        for (int i = 0; i < per_thread; ++i) {
          // Length and letter follow from i and t, so the reader can rebuild them: t=7, i=0 gives
          // 707 times 'h', and t=0, i=299 gives 11063 % 3000 = 2063 times 'a'. Bytes of two lines
          // mixed together would break the match.
          std::string pad(static_cast<std::size_t>((i * 37 + t * 101) % 3000),
                          static_cast<char>('a' + t));
          info("ostravane_test", "line", {{"i", i}, {"pad", pad}});
        }
      });
    }
    // The workers must finish before the child returns, or lines could be missing and a joinable
    // thread's destructor would end the process.
    for (auto& w : workers) w.join();
    return std::string();
  });
  auto lines = lines_of(read_file(tmp.path() / "app.log"));
  ASSERT_EQ(lines.size(), std::size_t{threads * per_thread + 1});  // and "logging started"
  static const std::regex event(
      R"re(^\S+  INFO worker\{n=(\d)\}: ostravane_test: line i=(\d+) pad="([a-h]*)"$)re");
  std::map<int, int> next;  // per thread, the i its next line must carry
  // Starts at 1 to skip "logging started", which has no worker span.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, event)) << lines[k].substr(0, 200);
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    // A thread's first lookup creates a 0, so its lines must count up from 0 without gap, repeat
    // or reordering, however the threads interleave.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(m[3].str(), std::string(static_cast<std::size_t>((i * 37 + t * 101) % 3000),
                                      static_cast<char>('a' + t)));
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], per_thread);
}

}  // namespace
}  // namespace ostravane_log
