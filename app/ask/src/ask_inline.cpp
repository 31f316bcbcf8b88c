/*
 * Turns inline Markdown into plain text with a list of styled runs, and those runs into Qt rich
 * text. The parser walks the source once from left to right, writing tokens and keeping a stack of
 * openers that point back at them; a closing delimiter or bracket settles its opener by changing
 * that earlier token. Only when all tokens are written are they put together, so a run's begin and
 * end are byte offsets in the shown text, not in the source. The rich text step relies on the runs
 * being ordered by begin and properly nested, which the stack ensures.
 */
#include "ostravane_app_ask/ask_inline.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

namespace ostravane_app {
namespace {

using Kind = AskInlineRun::Kind;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// Bytes of a multi-byte UTF-8 character are 0x80 and up, so they are neither punctuation nor space
// and count like letters beside a delimiter.
bool is_punct(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && ((u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') ||
                      (u >= '{' && u <= '~'));
}

// What the pass writes: literal text, a delimiter run that may still open
// (its pairs, innermost first, become tags when the text is put together),
// or the end of a run.
struct Token {
  enum class Type { text, delimiter, close };
  Type type = Type::text;
  std::string text;                 // text
  char delimiter = 0;               // '*', '_', '~' or '['
  int remaining = 0;                // delimiter characters not paired yet
  std::vector<Kind> pairs;          // delimiter: the runs it opens, innermost first
  std::optional<std::string> link;  // '[': the link it opens
  Kind kind = Kind::emphasis;       // close
};

// A delimiter that may still be closed. It holds an index into the tokens, not a pointer, because
// the token vector moves its contents as it grows.
struct Opener {
  std::size_t token = 0;
  char delimiter = 0;
  int epoch = 0;  // '[': the links made before it was seen
};

class Parser {
 public:
  // The source is only viewed and must last until run() returns. The backquote index has to be
  // ready before code_span() looks for a closing run.
  explicit Parser(std::string_view source) : s_(source) { index_backquotes(); }

  // Every branch moves on by at least one byte, so the loop ends. Escapes are tested first: in
  // "\*a*" the first star becomes text, and the second then finds nothing to close.
  AskInlineText run() {
    std::size_t i = 0;
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == '\\' && i + 1 < s_.size() && is_punct(s_[i + 1])) {
        literal(std::string_view(&s_[i + 1], 1));
        i += 2;
      } else if (c == '`') {
        i = code_span(i);
      } else if (c == '*' || c == '_' || c == '~') {
        i = delimiter_run(i);
      } else if (c == '[') {
        push_opener('[', 1);
        ++i;
      } else if (c == ']') {
        i = close_bracket(i);
      } else {
        // At least this character: a backslash that escapes nothing is text.
        const std::size_t start = i++;
        while (i < s_.size() && !special(s_[i])) ++i;
        literal(s_.substr(start, i - start));
      }
    }
    return assemble();
  }

 private:
  static bool special(char c) {
    return c == '\\' || c == '`' || c == '*' || c == '_' || c == '~' || c == '[' || c == ']';
  }

  void literal(std::string_view text) {
    if (!out_.empty() && out_.back().type == Token::Type::text) {
      out_.back().text.append(text);
    } else {
      Token t;
      t.text = std::string(text);
      out_.push_back(std::move(t));
    }
  }

  // The token stays in out_ for good, while stack_ holds it only as long as it can be closed. If
  // nothing closes it, assemble() writes its characters as text. open_ must go up and down with
  // stack_, since nearest() is called on the strength of that count.
  void push_opener(char delimiter, int count) {
    Token t;
    t.type = Token::Type::delimiter;
    t.delimiter = delimiter;
    t.remaining = count;
    out_.push_back(std::move(t));
    stack_.push_back({out_.size() - 1, delimiter, links_});
    ++open_[slot(delimiter)];
  }
  static std::size_t slot(char delimiter) {
    switch (delimiter) {
      case '*':
        return 0;
      case '_':
        return 1;
      case '~':
        return 2;
      // '[' has the last slot.
      default:
        return 3;
    }
  }
  void pop_opener() {
    --open_[slot(stack_.back().delimiter)];
    stack_.pop_back();
  }
  // The nearest opener of `delimiter`; the caller knows there is one.
  std::size_t nearest(char delimiter) const {
    // The loop has no lower bound of its own, so open_ must be above 0 for this delimiter before
    // the call.
    std::size_t k = stack_.size();
    while (stack_[k - 1].delimiter != delimiter) --k;
    return k - 1;
  }

  // Backquote runs by length, for finding a span's closing run at once.
  void index_backquotes() {
    // Starts are added in rising order, as the binary search in code_span() needs. For "`a``b`"
    // length 1 gets 0 and 5, and length 2 gets 2, so the span opened at 0 closes at 5 and holds
    // "a``b".
    for (std::size_t i = 0; i < s_.size();) {
      if (s_[i] != '`') {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < s_.size() && s_[i] == '`') ++i;
      backquotes_[i - start].push_back(start);
    }
  }

  std::size_t code_span(std::size_t i) {
    std::size_t n = 0;
    while (i + n < s_.size() && s_[i + n] == '`') ++n;
    // This run can be shorter than the indexed one when a backslash took its first backquote. A
    // length not met before gets an empty list here, and the run becomes text.
    const auto& runs = backquotes_[n];
    const auto close = std::upper_bound(runs.begin(), runs.end(), i);
    if (close == runs.end()) {
      literal(s_.substr(i, n));
      return i + n;
    }
    std::string_view code = s_.substr(i + n, *close - (i + n));
    // One space of padding on each side goes, unless the span is all spaces.
    if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
        code.find_first_not_of(' ') != std::string_view::npos) {
      code = code.substr(1, code.size() - 2);
    }
    // The end of a code span is already known, so its opener never goes on stack_. With remaining
    // at 0 the token writes no characters of its own and only starts the run.
    Token open;
    open.type = Token::Type::delimiter;
    open.pairs = {Kind::code};
    out_.push_back(std::move(open));
    literal(code);
    Token end;
    end.type = Token::Type::close;
    end.kind = Kind::code;
    out_.push_back(std::move(end));
    return *close + n;
  }

  std::size_t delimiter_run(std::size_t i) {
    const char c = s_[i];
    std::size_t n = 0;
    while (i + n < s_.size() && s_[i + n] == c) ++n;
    // The ends of the source count as spaces, so a run can open at the very start and close at the
    // very end.
    const char before = i == 0 ? ' ' : s_[i - 1];
    const char after = i + n >= s_.size() ? ' ' : s_[i + n];
    // A run opens towards text on its right and closes towards text on its left: "a *b" can open,
    // "a* b" can close, and "a * b" does neither and stays text.
    const bool left =
        !is_space(after) && (!is_punct(after) || is_space(before) || is_punct(before));
    const bool right =
        !is_space(before) && (!is_punct(before) || is_space(after) || is_punct(after));
    bool can_open = left;
    bool can_close = right;
    // An underscore within a word touches letters on both sides and may neither open nor close, so
    // snake_case stays as written.
    if (c == '_') {
      can_open = left && (!right || is_punct(before));
      can_close = right && (!left || is_punct(after));
    }
    // Only a run of exactly two tildes strikes text through; "~5" and "~~~" are shown as they are.
    if (c == '~' && n != 2) {
      literal(s_.substr(i, n));
      return i + n;
    }
    int count = static_cast<int>(n);
    if (can_close) {
      // One closing run can end several styles. For "***a***" the first round uses two stars for
      // strong and the second uses one for emphasis, so pairs holds strong, then emphasis, and the
      // strong run lies inside.
      while (count > 0 && open_[slot(c)] > 0) {
        // Openers above the match are given up, which keeps runs from crossing: in "*a _b* c_"
        // both underscores end up as text.
        const std::size_t k = nearest(c);
        while (stack_.size() > k + 1) pop_opener();
        Token& opener = out_[stack_[k].token];
        const int used = c == '~' ? 2 : (opener.remaining >= 2 && count >= 2 ? 2 : 1);
        const Kind kind =
            c == '~' ? Kind::strikethrough : (used == 2 ? Kind::strong : Kind::emphasis);
        opener.remaining -= used;
        opener.pairs.push_back(kind);
        const bool spent = opener.remaining == 0;
        count -= used;
        Token end;
        end.type = Token::Type::close;
        end.kind = kind;
        out_.push_back(std::move(end));  // `opener` is gone from here on
        // An opener with characters left stays on the stack, so a later run can still close it.
        if (spent) pop_opener();
      }
    }
    // Characters that closed nothing may open a run in their turn; otherwise they are text.
    if (count > 0) {
      if (can_open) {
        push_opener(c, count);
      } else {
        literal(std::string(static_cast<std::size_t>(count), c));
      }
    }
    return i + n;
  }

  // The target of "(url)" or "(url "title")" at `i`, and the index after
  // its ")".
  std::optional<std::pair<std::string, std::size_t>> destination(std::size_t i) const {
    // A failed try uses up nothing: the caller goes on right after the "]", and the parenthesis is
    // read again as ordinary source.
    if (i >= s_.size() || s_[i] != '(') return std::nullopt;
    std::size_t j = i + 1;
    const auto skip_spaces = [&] {
      while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\n')) ++j;
    };
    skip_spaces();
    std::string url;
    // Between angle brackets the target may hold spaces and unpaired parentheses, but a newline or
    // another "<" makes the try fail.
    if (j < s_.size() && s_[j] == '<') {
      ++j;
      while (j < s_.size() && s_[j] != '>' && s_[j] != '\n' && s_[j] != '<') {
        if (s_[j] == '\\' && j + 1 < s_.size() && is_punct(s_[j + 1])) ++j;
        url.push_back(s_[j++]);
        if (url.size() > AskInlineText::kMaxUrl) return std::nullopt;
      }
      if (j >= s_.size() || s_[j] != '>') return std::nullopt;
      ++j;
    } else {
      // Unescaped parentheses inside the target must pair up. In "(a(b)c)" the inner pair takes
      // depth to 1 and back to 0, so the last ")" ends the target "a(b)c".
      int depth = 0;
      while (j < s_.size()) {
        const char c = s_[j];
        if (is_space(c) || static_cast<unsigned char>(c) < 0x20) break;
        if (c == '\\' && j + 1 < s_.size() && is_punct(s_[j + 1])) {
          url.push_back(s_[j + 1]);
          j += 2;
        } else {
          if (c == '(') ++depth;
          if (c == ')' && depth-- == 0) break;
          url.push_back(c);
          ++j;
        }
        if (url.size() > AskInlineText::kMaxUrl) return std::nullopt;
      }
      // depth is -1 if the closing parenthesis was met and 0 if a space came first; above 0 an
      // inner one was left open.
      if (depth > 0) return std::nullopt;
    }
    skip_spaces();
    // A title has to be closed for the link to count, but its text is dropped.
    if (j < s_.size() && (s_[j] == '"' || s_[j] == '\'' || s_[j] == '(')) {
      const char close = s_[j] == '(' ? ')' : s_[j];
      const std::size_t end = s_.find(close, j + 1);
      if (end == std::string_view::npos || end - j > AskInlineText::kMaxUrl) return std::nullopt;
      j = end + 1;
      skip_spaces();
    }
    if (j >= s_.size() || s_[j] != ')') return std::nullopt;
    return std::make_pair(std::move(url), j + 1);
  }

  std::size_t close_bracket(std::size_t i) {
    if (open_[slot('[')] == 0) {
      literal("]");
      return i + 1;
    }
    const std::size_t k = nearest('[');
    // A bracket seen before the latest link was made has an older epoch and is refused whatever
    // follows it. In "[a [b](x) c](y)" the inner link stands and the outer brackets are text.
    auto target = stack_[k].epoch == links_ ? destination(i + 1) : std::nullopt;
    if (!target) {
      // That bracket opens nothing now; the openers above it stay.
      --open_[slot('[')];
      // The bracket may lie below other openers, so it is taken out in place and its count lowered
      // by hand, not through pop_opener().
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(k));
      literal("]");
      return i + 1;
    }
    // The index is read before the stack is cut back. Delimiters still open inside the link text
    // are dropped with the bracket, so no style begun in a link can end outside it.
    const std::size_t bracket = stack_[k].token;
    while (stack_.size() > k) pop_opener();
    out_[bracket].link = std::move(target->first);
    Token end;
    end.type = Token::Type::close;
    end.kind = Kind::link;
    out_.push_back(std::move(end));
    ++links_;  // no link within a link: the brackets before this one open none
    return target->second;
  }
  // A run is added when it starts, with its end set for the time being to its begin, so outer runs
  // come before inner ones. Each close token then fills in the end of the innermost open run.
  AskInlineText assemble() const {
    AskInlineText result;
    std::vector<std::size_t> open;
    const auto start = [&](Kind kind, std::string url = {}) {
      result.runs.push_back({kind, result.text.size(), result.text.size(), std::move(url)});
      open.push_back(result.runs.size() - 1);
    };
    for (const Token& t : out_) {
      switch (t.type) {
        case Token::Type::text:
          result.text += t.text;
          break;
        case Token::Type::delimiter:
          if (t.delimiter == '[') {
            if (t.link) {
              start(Kind::link, *t.link);
            } else {
              result.text += '[';
            }
            break;
          }
          // Pairing uses the characters nearest the text, so unpaired ones are written before the
          // runs start: "**a*" shows a star followed by an emphasised a.
          result.text.append(static_cast<std::size_t>(t.remaining), t.delimiter);
          for (auto kind = t.pairs.rbegin(); kind != t.pairs.rend(); ++kind) start(*kind);
          break;
        case Token::Type::close:
          if (!open.empty()) {
            result.runs[open.back()].end = result.text.size();
            open.pop_back();
          }
          break;
      }
    }
    return result;
  }

  std::string_view s_;
  // Tokens may be changed but are never removed or reordered, so the indexes held by the openers
  // stay right.
  std::vector<Token> out_;
  std::vector<Opener> stack_;
  // How many openers of each slot() are on stack_, so that a closer without a partner is settled
  // without a search.
  std::array<int, 4> open_{};
  // Links made so far, compared with the epoch of a bracket.
  int links_ = 0;
  std::map<std::size_t, std::vector<std::size_t>> backquotes_;
};

QString escaped(std::string_view text) {
  QString html =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
  // Line breaks are put in after escaping, which would otherwise turn the tags into visible text.
  html.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
  return html;
}

}  // namespace

AskInlineText AskInlineText::parse(std::string_view source) { return Parser(source).run(); }

// With a line_spacing of 0 or less the paragraph gets no line-height rule.
QString AskInlineText::rich_text(const Style& style) const {
  QString html = style.line_spacing > 0
                     ? QStringLiteral(
                           "<p style=\"margin: 0; white-space: pre-wrap; "
                           "-qt-line-height-type: line-distance; line-height: %1px\">")
                           .arg(style.line_spacing)
                     : QStringLiteral("<p style=\"margin: 0; white-space: pre-wrap\">");
  const auto open_tag = [&](const AskInlineRun& run) {
    switch (run.kind) {
      case Kind::emphasis:
        return QStringLiteral("<i>");
      case Kind::strong:
        return QStringLiteral("<b>");
      case Kind::strikethrough:
        return QStringLiteral("<s>");
      case Kind::code:
        return QStringLiteral(
                   "<span style=\"font-family: monospace; font-size: 12.5pt; "
                   "background-color: %1\">")
            .arg(style.code_fill.name(QColor::HexArgb));
      case Kind::link:
        // Both values go in with one arg() call. With two calls, a percent escape such as "%20" in
        // the address could be taken for a placeholder.
        return QStringLiteral("<a href=\"%1\" style=\"color: %2\">")
            .arg(escaped(run.url), style.link.name(QColor::HexRgb));
    }
    return QString();
  };
  const auto close_tag = [](const AskInlineRun& run) {
    switch (run.kind) {
      case Kind::emphasis:
        return QStringLiteral("</i>");
      case Kind::strong:
        return QStringLiteral("</b>");
      case Kind::strikethrough:
        return QStringLiteral("</s>");
      case Kind::code:
        return QStringLiteral("</span>");
      case Kind::link:
        return QStringLiteral("</a>");
    }
    return QString();
  };
  const std::string_view shown(text);
  // How far the text has been written. It moves forward only, through the starts and ends of the
  // runs in turn.
  std::size_t at = 0;
  std::vector<const AskInlineRun*> open;
  const auto close_until = [&](std::size_t position) {
    // A run that ends exactly at the position is closed too, so neighbours do not nest: with runs
    // 0 to 1 and 1 to 2, the first tag is closed before the second opens.
    while (!open.empty() && open.back()->end <= position) {
      html += escaped(shown.substr(at, open.back()->end - at));
      at = open.back()->end;
      html += close_tag(*open.back());
      open.pop_back();
    }
  };
  for (const AskInlineRun& run : runs) {
    close_until(run.begin);
    html += escaped(shown.substr(at, run.begin - at));
    at = run.begin;
    html += open_tag(run);
    open.push_back(&run);
  }
  // No run ends beyond the text, so this closes whatever is still open.
  close_until(shown.size());
  html += escaped(shown.substr(at));
  html += QStringLiteral("</p>");
  return html;
}

}  // namespace ostravane_app
