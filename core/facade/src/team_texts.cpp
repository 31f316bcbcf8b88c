// Teamwork texts: pipelines, time codes, scopes, forks, actions, comment
// threads and runs, as people read them.

#include "ostravane_core/team_texts.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_core/adaptors.hpp"
#include "ostravane_core/convert.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"

namespace ostravane_core {

namespace model = ostravane_types::model;
using ostravane_ffi::FfiComment;
using ostravane_types::CoreError;

namespace {

// The code point at `i` and its length in bytes; none for bytes that are
// not UTF-8.
std::optional<std::pair<char32_t, std::size_t>> code_point(std::string_view s, std::size_t i) {
  // Callers keep `i` below `s.size()`, since this byte is read without a check. It is read as
  // unsigned because a plain char may be negative from 0x80 up, which would break the comparison
  // below.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t{1}};
  std::size_t n = 0;
  char32_t cp = 0;
  // The leading byte gives the length and the top bits; each following byte adds six more. For C3
  // A9, 0xC3 & 0x1F is 3, and 3 << 6 with 0x29 added gives 0xE9.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    // A continuation byte (10xxxxxx) or one from 0xF8 up cannot start a code point.
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past the
  // view.
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return std::pair{cp, n};
}

// Unicode's White_Space property.
bool is_space(char32_t c) {
  // These are code points, not bytes: 0x85 and 0xA0 get here only when decoded from two bytes,
  // because either one alone is refused by `code_point`.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without white space at either end.
std::string_view trim(std::string_view s) {
  // A byte that is not UTF-8 counts as text, so it ends the trimming and is kept.
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto cp = code_point(s, begin);
    if (!cp || !is_space(cp->first)) break;
    begin += cp->second;
  }
  s.remove_prefix(begin);
  // From the back: find the last code point that is not white space.
  std::size_t end = 0;
  // The scan runs forwards because a code point's length is known from its first byte. For "a b ",
  // `end` becomes 1, then 3, and the last space leaves it at 3. A bad byte counts as one byte of
  // text, so `i` moves on in every turn.
  for (std::size_t i = 0; i < s.size();) {
    auto cp = code_point(s, i);
    const std::size_t len = cp ? cp->second : 1;
    if (!cp || !is_space(cp->first)) end = i + len;
    i += len;
  }
  return s.substr(0, end);
}

// A decimal number that is not negative: digits with an optional fraction
// (".5" and "5." count), an optional leading "+". Read in integers: no
// exponent, "inf", "nan" or hex, and a whole part past 64 bits is none.
struct Decimal {
  // Stays zero when nothing stands before the point, as in ".5".
  std::uint64_t whole = 0;
  // A view into the text given to `number`, so a Decimal must not outlive that text.
  std::string_view fraction;  // the digits after the point

  // True for no fraction at all and for zeros only: "5", "5." and "5.00" are whole, "5.01" is not.
  bool is_whole() const { return fraction.find_first_not_of('0') == std::string_view::npos; }
  // The value in milliseconds, rounded to the nearest (halves away from
  // zero); none past 64 bits.
  std::optional<std::uint64_t> millis() const {
    // Three digits are read, with zeros standing in for missing ones: ".5" gives 500 and ".04"
    // gives 40.
    std::uint64_t frac = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      frac = frac * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
    }
    // The fourth digit alone settles the rounding; later ones cannot bring the value back under
    // the half. ".0456" gives 45, then 46. ".9996" gives 1000, which the sum below carries into
    // the next second.
    if (fraction.size() > 3 && fraction[3] >= '5') ++frac;
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(whole, std::uint64_t{1000}, &out) ||
        __builtin_add_overflow(out, frac, &out)) {
      return std::nullopt;
    }
    return out;
  }
};

// Also true for empty text. `number` relies on that for "5." and ".5", where one side of the point
// is empty.
bool all_digits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// White space is dropped first, then a single "+", then the text is split at its first point. A
// second point stays in the fraction and fails the digit test, as do a minus sign, a second plus
// and a space after the sign.
std::optional<Decimal> number(std::string_view part) {
  part = trim(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  const auto point = part.find('.');
  const std::string_view digits = part.substr(0, point);
  Decimal d;
  if (point != std::string_view::npos) d.fraction = part.substr(point + 1);
  // Refuses "", "+" and ".", which the digit test below would let through as zero.
  if (digits.empty() && d.fraction.empty()) return std::nullopt;
  if (!all_digits(digits) || !all_digits(d.fraction)) return std::nullopt;
  for (char c : digits) {
    // The value is built digit by digit, so overflow is seen at the digit that causes it and never
    // wraps into a smaller number.
    if (__builtin_mul_overflow(d.whole, std::uint64_t{10}, &d.whole) ||
        __builtin_add_overflow(d.whole, static_cast<std::uint64_t>(c - '0'), &d.whole)) {
      return std::nullopt;
    }
  }
  return d;
}

// Pads only: 7 gives "07", 12 stays "12", and longer numbers are not cut.
std::string two_digits(std::uint64_t n) {
  std::string s = std::to_string(n);
  return n < 10 ? "0" + s : s;
}

// Both ways of reading an answer fail with this one fixed text, so a caller cannot tell which of
// them was taken.
CoreError decode_error() {
  return CoreError::network(std::string(ostravane_apiclient::kDecodeError));
}

// `"key"` as JSON text: plain keys as they are, others escaped.
void append_key(std::string& out, std::string_view key) {
  // The first character that needs escaping hands the whole key to the JSON writer, whose output
  // already has its quotes; hence the return. A key `a"b` comes out as `"a\"b"`.
  for (char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      out += nlohmann::json(std::string(key)).dump();
      return;
    }
  }
  out += '"';
  out += key;
  out += '"';
}

// The slow road for threads deeper than the record reader's budget. One pass
// over the text with a stack of its own: each comment's members other than
// "replies" are gathered as written and read as one comment once its
// closing brace is reached; its replies are walked in between, depth first.
// A comment's record takes its place in the list when its first brace is
// seen, so that it comes before its replies whatever the order of its keys.
// Brackets are entered with the budget given back at once: the depth is
// the stack's, not the reader's.
class DeepThreads {
 public:
  explicit DeepThreads(std::string_view text) : r_(text) {}

  // With `list` the text is an object holding "items", otherwise a single comment. A failure
  // anywhere drops all the records gathered so far. The records are moved out at the end, so one
  // object serves for one read.
  ostravane_types::Result<std::vector<FfiComment>> read(bool list) {
    bool ok = list ? items() : (start_comment() && walk());
    if (!ok || !r_.finish()) return std::unexpected(decode_error());
    return std::move(out_);
  }

 private:
  struct Frame {
    std::string members;  // `"key":value` pairs as written, joined by ","
    // An index into `out_`, not a pointer, because `out_` grows and may move while the replies are
    // read.
    std::size_t slot = 0;
    // Tells `walk` whether the next thing to read in this comment is a reply or a key.
    bool in_replies = false;
    // Kept in the frame, not in a local, so that reading the keys can go on where it stopped once
    // the replies are done.
    bool first_key = true;
    bool first_reply = true;
  };

  // {"items": [comments...]} with any other keys skipped.
  bool items() {
    if (r_.peek() != '{') return false;
    r_.enter();
    r_.leave();
    bool first = true, seen = false;
    std::string_view key;
    for (;;) {
      auto next = r_.next_key(first, key);
      if (next == ostravane_types::json::TextReader::Next::Failed) return false;
      if (next == ostravane_types::json::TextReader::Next::End) break;
      const bool is_items = key == "items";
      if (!r_.colon()) return false;
      if (!is_items) {
        if (!r_.skip_value()) return false;
        continue;
      }
      // A second "items" key is refused, as is a value that is not an array, null included.
      if (seen || r_.peek() != '[') return false;
      seen = true;
      r_.enter();
      r_.leave();
      bool first_item = true;
      for (;;) {
        auto item = r_.next_element(first_item);
        if (item == ostravane_types::json::TextReader::Next::Failed) return false;
        if (item == ostravane_types::json::TextReader::Next::End) break;
        // Each thread is walked to its end before the next element is asked for, so the stack is
        // empty between threads and their records do not mix.
        if (!start_comment() || !walk()) return false;
      }
      r_.close();
    }
    r_.close();
    // An object without "items" is a failure, not an empty list.
    return seen;
  }

  bool start_comment() {
    if (r_.peek() != '{') return false;
    r_.enter();
    r_.leave();
    Frame f;
    // Taken before the record is added, so it is the new record's own index: with three records in
    // the list, the slot is 3.
    f.slot = out_.size();
    out_.emplace_back();
    stack_.push_back(std::move(f));
    return true;
  }

  // Until the comment started last, and everything in it, is read.
  bool walk() {
    using Next = ostravane_types::json::TextReader::Next;
    // Each turn takes one step for the comment on top of the stack. For A with one reply B: A's
    // keys up to "replies", B pushed, read and popped, the end of A's replies, then any keys A has
    // left.
    while (!stack_.empty()) {
      // Good only until the stack changes. After a push or a pop the code goes straight back to
      // the loop, which fetches the top again.
      Frame& f = stack_.back();
      if (f.in_replies) {
        auto next = r_.next_element(f.first_reply);
        if (next == Next::Failed) return false;
        // The comment is not finished when its replies end: keys written after "replies" still
        // belong to it, so the frame goes back to reading keys.
        if (next == Next::End) {
          r_.close();
          f.in_replies = false;
          continue;
        }
        if (!start_comment()) return false;  // `f` may move: not used after
        continue;
      }
      std::string_view key;
      auto next = r_.next_key(f.first_key, key);
      if (next == Next::Failed) return false;
      if (next == Next::End) {
        r_.close();
        // The gathered text holds no "replies", so however deep the thread is, this read meets
        // only the nesting of one comment's own members.
        auto comment = ostravane_types::json::read<model::Comment>("{" + f.members + "}");
        if (!comment) return false;
        // The slot must be filled before the pop, which destroys the frame `f` refers to.
        out_[f.slot] = comment_record(*comment);
        stack_.pop_back();
        continue;
      }
      // Handled before anything is added to `members`, so that the key leaves no trace there. A
      // value that is not an array fails the whole read.
      if (key == "replies") {
        if (!r_.colon() || r_.peek() != '[') return false;
        r_.enter();
        r_.leave();
        f.in_replies = true;
        f.first_reply = true;
        continue;
      }
      if (!f.members.empty()) f.members += ',';
      append_key(f.members, key);
      f.members += ':';
      if (!r_.colon()) return false;
      r_.peek();
      // From here to the end of the skipped value the bytes are copied as they stand, so numbers
      // and escapes reach the record reader in their first spelling.
      const char* begin = r_.pos();
      if (!r_.skip_value()) return false;
      f.members.append(begin, static_cast<std::size_t>(r_.pos() - begin));
    }
    return true;
  }

  ostravane_types::json::TextReader r_;
  std::vector<Frame> stack_;
  std::vector<FfiComment> out_;
};

ostravane_types::Result<std::vector<FfiComment>> flatten_deep(std::string_view text, bool list) {
  return DeepThreads(text).read(list);
}

}  // namespace

std::string applies_to(std::string_view path_glob, std::string_view mime_prefix) {
  std::string subject;
  if (mime_prefix.empty()) {
    subject = "Files";
  } else if (mime_prefix.starts_with("video/")) {
    subject = "Videos";
  } else if (mime_prefix.starts_with("audio/")) {
    subject = "Audio files";
  } else if (mime_prefix.starts_with("image/")) {
    subject = "Images";
  }
  if (!subject.empty()) {
    if (path_glob.empty() || path_glob == "**" || path_glob == "/**") return subject + " anywhere";
    return subject + " matching " + std::string(path_glob);
  }
  std::string line = std::string(mime_prefix) + " files";
  if (!path_glob.empty()) line += " matching " + std::string(path_glob);
  return line;
}

// Takes seconds, minutes:seconds or hours:minutes:seconds. "1:02:03.5" goes by 1 * 60 + 2 = 62
// minutes to 62 * 60,000 + 3,500 = 3,723,500 ms. Anything else, or a value past 64 bits, is none.
std::optional<std::uint64_t> parse_timecode(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto colon = text.find(':', start);
    // Empty parts are kept, so "1:" and ":30" have two parts and are refused by `number`, not read
    // as if the colon were absent.
    parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
    // Stops early on text with many colons. Exactly four parts leave the loop by the break above
    // and are caught by the check after it.
    if (parts.size() > 3) return std::nullopt;
  }
  if (parts.size() > 3) return std::nullopt;
  std::vector<Decimal> values;
  for (auto part : parts) {
    auto v = number(part);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  // A number on its own is seconds and has no limit of 60: "90.5" gives 90,500.
  if (values.size() == 1) return values[0].millis();

  // Minutes (or hours) first: a whole number of any size.
  if (!values[0].is_whole()) return std::nullopt;
  // Counts minutes from here on. With two parts it already does; with three it holds hours until
  // the step below turns them into minutes. "75:00" is fine and gives 4,500,000.
  std::uint64_t so_far = values[0].whole;
  if (values.size() == 3) {
    const Decimal& minutes = values[1];
    if (!minutes.is_whole() || minutes.whole >= 60) return std::nullopt;
    if (__builtin_mul_overflow(so_far, std::uint64_t{60}, &so_far) ||
        __builtin_add_overflow(so_far, minutes.whole, &so_far)) {
      return std::nullopt;
    }
  }
  const Decimal& seconds = values.back();
  // The limit is on the whole part, before rounding: "0:59.9996" passes and comes out as 60,000
  // ms.
  if (seconds.whole >= 60) return std::nullopt;
  auto last = seconds.millis();
  std::uint64_t out = 0;
  if (!last || __builtin_mul_overflow(so_far, std::uint64_t{60'000}, &out) ||
      __builtin_add_overflow(out, *last, &out)) {
    return std::nullopt;
  }
  return out;
}

std::string scopes_in_words(const std::vector<std::string>& scopes) {
  auto held = [&scopes](std::string_view scope) {
    for (const auto& s : scopes) {
      if (s == scope) return true;
      // The colon keeps a longer word apart from the scope: "files:read:x" holds "files:read",
      // "files:readonly" does not. The length test comes first so that the index is inside the
      // text.
      if (s.size() > scope.size() && s.starts_with(scope) && s[scope.size()] == ':') return true;
    }
    return false;
  };
  static constexpr std::string_view kKnown[] = {"files:write", "files:read",     "comments:write",
                                                "runs:write",  "sidecars:write", "events:read"};
  std::vector<std::string> phrases;
  // Writing covers reading, so someone who holds both gets one phrase.
  if (held("files:write")) {
    phrases.emplace_back("read and change files");
  } else if (held("files:read")) {
    phrases.emplace_back("read files");
  }
  if (held("comments:write")) phrases.emplace_back("comment");
  if (held("runs:write")) phrases.emplace_back("run AI actions");
  if (held("sidecars:write")) phrases.emplace_back("write metadata");
  if (held("events:read")) phrases.emplace_back("follow changes");

  // Scopes without a phrase are counted, not named: "files:read", "runs:write" and "admin"
  // together read "Read files, run AI actions, 1 more".
  std::size_t more = 0;
  for (const auto& s : scopes) {
    bool known = false;
    for (auto k : kKnown) known = known || s == k;
    if (!known) ++more;
  }
  std::string line;
  for (const auto& p : phrases) {
    if (!line.empty()) line += ", ";
    line += p;
  }
  if (more > 0) {
    if (!line.empty()) line += ", ";
    line += std::to_string(more) + " more";
  }
  if (line.empty()) return "Nothing yet";
  // A line that starts with a number, such as "2 more", is left as it is.
  if (line[0] >= 'a' && line[0] <= 'z') line[0] = static_cast<char>(line[0] - 'a' + 'A');
  return line;
}

// A space that carries no fork details gets "/" as its path.
ostravane_ffi::FfiFork fork(const model::Space& space) {
  return ostravane_ffi::FfiFork{.space_id = space.id.str(),
                                .name = space.name,
                                .path = space.fork ? space.fork->path : std::string("/"),
                                .created_ms = ms(space.created_at)};
}

ostravane_ffi::FfiForkChange change(const model::ForkChange& change,
                                    std::optional<std::string> result,
                                    std::optional<std::string> error) {
  std::string summary;
  if (change.kind == "added") {
    summary = "Added";
  } else if (change.kind == "modified") {
    summary = "Changed";
  } else if (change.kind == "metadata") {
    summary = "Metadata changed";
  } else if (change.kind == "moved") {
    summary = "Moved or renamed";
  } else if (change.kind == "deleted") {
    summary = "Deleted";
  } else {
    // A kind not listed above is shown by its own word, so the line is not left without a verb.
    summary = change.kind;
  }
  // The parts are added in a fixed order, for example "Moved or renamed (was /a.mov); also changed
  // in the original", followed by the reason if there is one.
  if (change.kind == "moved" && change.origin_path) summary += " (was " + *change.origin_path + ")";
  if (change.conflict) {
    summary += "; also changed in the original";
    if (change.why) summary += ": " + *change.why;
  }
  std::string path = change.path;
  // A change without a path of its own is shown at the path it had in the origin, if that is
  // given.
  if (path.empty() && change.origin_path) path = *change.origin_path;
  return ostravane_ffi::FfiForkChange{.kind = change.kind,
                                      .is_dir = change.node_kind == "dir",
                                      .path = std::move(path),
                                      .conflict = change.conflict,
                                      .summary = std::move(summary),
                                      .result = std::move(result),
                                      .error = std::move(error)};
}

// An empty list takes everything, even a file of unknown type; with any entry in the list, an
// unknown type is refused. Entries are prefixes: "video/" takes "video/mp4".
bool accepts(const std::vector<std::string>& accepted, const std::optional<std::string>& mime) {
  if (accepted.empty()) return true;
  if (!mime) return false;
  for (const auto& prefix : accepted) {
    if (mime->starts_with(prefix)) return true;
  }
  return false;
}

// Part seconds are dropped, not rounded: 59,999 gives "0:59". Hours appear only from 3,600,000 up,
// where the minutes get two digits: 75,000 gives "1:15" and 3,723,500 gives "1:02:03".
std::string at_label(std::uint64_t ms) {
  const std::uint64_t hours = ms / 3'600'000;
  const std::uint64_t minutes = ms / 60'000 % 60;
  const std::uint64_t seconds = ms / 1'000 % 60;
  if (ms >= 3'600'000) {
    return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
  }
  return std::to_string(minutes) + ":" + two_digits(seconds);
}

// Replies are not copied. In the flat list, `parent_id` is what still says where a comment
// belongs.
FfiComment comment_record(const model::Comment& comment) {
  FfiComment out;
  out.id = comment.id;
  out.parent_id = comment.parent_id;
  out.author = to_ffi(comment.author);
  // A guest's name goes before the account's display name, but an empty one does not count.
  out.author_name = comment.guest_name && !comment.guest_name->empty()
                        ? *comment.guest_name
                        : comment.author.display_name;
  out.body = comment.body;
  out.at_ms = comment.at_ms;
  if (comment.at_ms) out.at_label = at_label(*comment.at_ms);
  out.resolved = comment.resolved;
  out.created_ms = ms(comment.created_at);
  return out;
}

void flatten(const model::Comment& comment, std::vector<FfiComment>& out) {
  // Replies are pushed last first, so that they come off in order.
  std::vector<const model::Comment*> stack{&comment};
  // The stack lives on the heap, so a deep thread does not use up the call stack. A with replies B
  // and C, where B has a reply D, gives A, B, D, C. The pointers stay good because the tree is not
  // changed here.
  while (!stack.empty()) {
    const model::Comment* c = stack.back();
    stack.pop_back();
    out.push_back(comment_record(*c));
    for (auto it = c->replies.rbegin(); it != c->replies.rend(); ++it) stack.push_back(&*it);
  }
}

ostravane_types::Result<std::vector<FfiComment>> flatten_answer(std::string_view text, bool list) {
  namespace json = ostravane_types::json;
  // The usual answer reads straight into records; only a thread deeper than
  // the reader's budget takes the slow road.
  std::optional<json::Error> failure;
  std::vector<FfiComment> out;
  if (list) {
    auto read = json::read<model::Items<model::Comment>>(text);
    if (read) {
      for (const auto& thread : read->items) flatten(thread, out);
      return out;
    }
    failure = read.error();
  } else {
    auto read = json::read<model::Comment>(text);
    if (read) {
      flatten(*read, out);
      return out;
    }
    failure = read.error();
  }
  // The choice hangs on the wording of the reader's error: if that text changes, deep threads fail
  // as unreadable. Every other error ends here, since a second reading would not mend a malformed
  // body.
  if (failure->message.find("recursion limit") == std::string::npos) {
    return std::unexpected(decode_error());
  }
  return flatten_deep(text, list);
}

ostravane_ffi::FfiRun run_record(const model::Run& run) {
  ostravane_ffi::FfiRun out{.id = run.id,
                            .action = run.action,
                            .state = run.state,
                            .finished = false,
                            .progress = run.progress,
                            .status = {},
                            .error = run.error};
  if (run.state == "done") {
    out.finished = true;
    out.status = run.cached ? "Done (from an earlier run on the same bytes)" : "Done";
  } else if (run.state == "failed") {
    out.finished = true;
    out.status = "Failed: " + (run.error ? *run.error : std::string("no reason given"));
  } else if (run.state == "running") {
    if (run.progress) {
      // The product in single precision, written without decimals (ties to
      // even, as the service's own clients print it).
      const float percent = *run.progress * 100.0f;
      // The largest float has 39 digits before the point, so 64 bytes hold any value printed this
      // way.
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(percent));
      out.status = std::string("Running, ") + buf + "%";
    } else {
      out.status = "Running";
    }
  } else if (run.state == "canceled") {
    out.finished = true;
    out.status = "Canceled";
  } else {
    // Every state not named above ends up here and counts as unfinished.
    out.status = "Waiting to start";
  }
  return out;
}

// The name itself is tried first, then numbers from 2 up: "cut.mov", "cut 2.mov", "cut 3.mov". An
// error from `taken` ends the search at once and is passed on.
ostravane_types::Result<std::string> free_name(
    const std::string& name,
    const std::function<ostravane_types::Result<bool>(const std::string&)>& taken) {
  auto busy = taken(name);
  if (!busy) return std::unexpected(busy.error());
  if (!*busy) return name;
  const auto dot = name.rfind('.');
  // A dot at the very start does not begin an extension: ".env" becomes ".env 2". Otherwise the
  // last dot counts, so "a.tar.gz" becomes "a.tar 2.gz".
  const bool plain = dot == std::string::npos || dot == 0;
  const std::string stem = plain ? name : name.substr(0, dot);
  const std::string ext = plain ? std::string() : name.substr(dot);
  // Has no upper limit: it ends only when `taken` reports a free name or an error.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + ext;
    busy = taken(candidate);
    if (!busy) return std::unexpected(busy.error());
    if (!*busy) return candidate;
  }
}

// Empty text is blank. Bytes that are not UTF-8 count as content, as they do in `trim`.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto cp = code_point(text, i);
    if (!cp || !is_space(cp->first)) return false;
    i += cp->second;
  }
  return true;
}

}  // namespace ostravane_core
