/*
 * Gathers facts for a failure report: the system's name from an os-release file, the device model,
 * and the end of the newest log. The readers take their paths as arguments and answer an empty
 * string when nothing can be read. What they return has passed through valid_utf8, so stray bytes
 * cannot break the report's text. The log tail comes back as written; scrub_log_tail is a separate
 * step that replaces tokens, addresses and paths in it.
 */
#include "ostravane_app/failure_report.hpp"

#include <QRegularExpression>
#include <QString>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace ostravane_app {

namespace {

namespace fs = std::filesystem;

// At most `limit` bytes from the start of a small system file.
std::string read_head(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit makes read fail, yet gcount still tells how many bytes arrived,
  // so the buffer is cut to that.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string report_trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  // Blank text has no first character to keep, and substr would throw on npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace

std::string failure_report_system(const fs::path& os_release) {
  const std::string text = read_head(os_release, 16 * 1024);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. Without this case npos + 1 would wrap to 0 and the loop
    // would read the same line forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (!line.starts_with(kKey)) continue;
    std::string value = report_trimmed(line.substr(kKey.size()));
    // The size check keeps a lone quote from counting as both ends of a pair. PRETTY_NAME="Some OS
    // 1" gives Some OS 1; escapes inside the quotes stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return valid_utf8(value);
  }
  return {};
}

std::string failure_report_device_model(const fs::path& product_name) {
  std::string text = read_head(product_name, 256);
  // Cut at the first zero byte before trimming, because report_trimmed does not treat zero as
  // blank.
  if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return valid_utf8(report_trimmed(text));
}

std::string failure_report_log_tail(const fs::path& logs) {
  std::error_code ec;
  fs::directory_iterator it(logs, ec);
  if (ec) return {};
  std::optional<fs::path> newest;
  fs::file_time_type newest_time = fs::file_time_type::min();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".log") continue;
    std::error_code time_error;
    auto time = fs::last_write_time(path, time_error);
    // A log whose time can't be read ranks as the oldest, but is still taken when it is the first
    // or only one found.
    if (time_error) time = fs::file_time_type::min();
    if (!newest || time > newest_time) {
      newest = path;
      newest_time = time;
    }
  }
  if (!newest) return {};
  std::ifstream in(*newest, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  // tellg gives -1 when the size can't be told; the read then begins at the start of the file.
  const std::streamoff size = in.tellg();
  if (size < 0) {
    in.clear();
    in.seekg(0);
  } else {
    // A log 10 bytes longer than kLogTailBytes is read from offset 10, a shorter one from 0.
    in.seekg(size > static_cast<std::streamoff>(kLogTailBytes)
                 ? size - static_cast<std::streamoff>(kLogTailBytes)
                 : 0);
  }
  in.clear();
  std::string bytes(kLogTailBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (bytes.empty()) return {};
  // The cut can fall inside a multi-byte character, whose leftover bytes become U+FFFD here.
  return valid_utf8(bytes);
}

std::string scrub_log_tail(const std::string& tail) {
  struct Rule {
    QRegularExpression pattern;
    QString replacement;
  };
  using RE = QRegularExpression;
  // Built once, on the first call. The rules run in this order, each over the text the one before
  // it left.
  static const std::vector<Rule> kRules = [] {
    std::vector<Rule> rules;
    auto add = [&rules](const char* pattern, const char* replacement,
                        RE::PatternOptions options = RE::NoPatternOption) {
      rules.push_back({RE(QString::fromUtf8(pattern), options | RE::UseUnicodePropertiesOption),
                       QString::fromUtf8(replacement)});
    };
    // Secrets first, so that no later rule leaves a part of one behind.
    add(R"re(\b(Bearer)\s+[A-Za-z0-9._~+/=-]+)re", "\\1 <token>");
    // The optional quote after the key lets JSON match too: "access_token":"ab\"c" becomes
    // "access_token":"<token>", the escaped quote included.
    add(R"re((\b(?:access_token|refresh_token)"?\s*[:=]\s*)"(?:[^"\\]|\\.)*")re", "\\1\"<token>\"");
    // The unquoted form stops at a separator, so access_token=abc&x=1 becomes
    // access_token=<token>&x=1.
    add(R"re((\b(?:access_token|refresh_token)\s*=\s*)[^\s&"',;}]+)re", "\\1<token>");
    add(R"re(([?&]t=)[^&\s"'#<>]+)re", "\\1<ticket>");
    add(R"re((\b(?:name|path|file|filename|email|url)"?\s*[:=]\s*)"(?:[^"\\]|\\.)*")re",
        "\\1\"<redacted>\"");
    add(R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re", "<email>");
    // A quoted path may hold spaces; an unquoted one ends at the first.
    add(R"re("~?/[^"]*")re", "\"<path>\"");
    // The lookbehind skips a slash that follows a word character, colon or slash, so a URL's path
    // stays, while "open /a/b failed" becomes "open <path> failed".
    add(R"re((?<![\w.:/~%<>-])~?/[^\s"'<>]+)re", "<path>");
    return rules;
  }();
  QString text = QString::fromStdString(tail);
  for (const auto& rule : kRules) text.replace(rule.pattern, rule.replacement);
  return text.toStdString();
}

}  // namespace ostravane_app
