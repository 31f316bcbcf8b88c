#pragma once
// The desktop's search index of our files: what the application writes
// (SearchIndexSink) and the one over an SQLite file with a full-text index
// (FtsSearchIndex), which the desktop shell's search reads through
// SearchProviderService (search_provider.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace ostravane_platform {

class MainExecutor;

// One file or folder in the index.
struct SearchIndexItem {
  // "<space id>.<node id>": writing an identifier that is already there
  // replaces its item.
  std::string identifier;
  // The space: every item of one domain goes at once.
  std::string domain;
  // A content type's identifier (ContentType::identifier()).
  std::string content_type;
  std::string title;
  std::string display_name;
  std::string description;
  std::vector<std::string> keywords;
  // Seconds since 1970, fractions included.
  double modified = 0;
  // Files only.
  std::optional<std::uint64_t> size;
  bool operator==(const SearchIndexItem&) const = default;
};

struct SearchIndexError {
  std::string message;
  bool operator==(const SearchIndexError&) const = default;
};

using SearchIndexResult = std::expected<void, SearchIndexError>;

// Where the application writes its items. Each call completes on the main
// thread (the main executor), in the order the calls were made.
class SearchIndexSink {
 public:
  virtual ~SearchIndexSink() = default;
  // False when nothing can be indexed (the index could not be opened).
  virtual bool available() const = 0;
  virtual boost::asio::awaitable<SearchIndexResult> index(std::vector<SearchIndexItem> items) = 0;
  virtual boost::asio::awaitable<SearchIndexResult> delete_ids(std::vector<std::string> ids) = 0;
  virtual boost::asio::awaitable<SearchIndexResult> delete_domains(
      std::vector<std::string> domains) = 0;
  virtual boost::asio::awaitable<SearchIndexResult> delete_all() = 0;
};

// What a search result shows.
struct SearchIndexMeta {
  std::string identifier;
  std::string display_name;
  std::string description;
  std::string content_type;
  bool operator==(const SearchIndexMeta&) const = default;
};

// The index in one SQLite file: a table of items keyed by identifier, with
// an index on the domain and a full-text index over title, display name,
// keywords and description (case and diacritics ignored). Its work runs in
// order on a thread of its own.
class FtsSearchIndex final : public SearchIndexSink {
 public:
  // At most this many terms of a query are read, each cut to this many
  // bytes; at most this many identifiers are answered or described.
  static constexpr std::size_t kMaxTerms = 16;
  static constexpr std::size_t kMaxTermBytes = 256;
  static constexpr std::size_t kMaxResults = 50;
  static constexpr std::size_t kMaxMetas = 100;
  // Earlier results a refined search is kept within (ours are far fewer).
  static constexpr std::size_t kMaxWithin = 1000;
  // Longer identifiers are never ours and are not looked up.
  static constexpr std::size_t kMaxIdentifierBytes = 512;

  struct Options {
    // The file, made when missing (its folder too, private).
    std::filesystem::path file = default_file();
    // Where completions of the awaitables resume; none: the process's main
    // executor.
    std::shared_ptr<MainExecutor> main;
  };

  // The application's file: in its XDG data folder, beside the core's data
  // directory ("Ostravane/search-index.sqlite").
  static std::filesystem::path default_file();

  explicit FtsSearchIndex(Options options);
  // Waits for the work already handed over.
  ~FtsSearchIndex() override;
  FtsSearchIndex(const FtsSearchIndex&) = delete;
  FtsSearchIndex& operator=(const FtsSearchIndex&) = delete;

  bool available() const override;
  // Why the file could not be opened (empty when it is open).
  const std::string& open_error() const;

  boost::asio::awaitable<SearchIndexResult> index(std::vector<SearchIndexItem> items) override;
  boost::asio::awaitable<SearchIndexResult> delete_ids(std::vector<std::string> ids) override;
  boost::asio::awaitable<SearchIndexResult> delete_domains(
      std::vector<std::string> domains) override;
  boost::asio::awaitable<SearchIndexResult> delete_all() override;

  // The reads of the desktop's search. `done` is called on the index's
  // thread, after the writes handed over before.
  using Ids = std::expected<std::vector<std::string>, SearchIndexError>;
  using Metas = std::expected<std::vector<SearchIndexMeta>, SearchIndexError>;
  // The identifiers of the items matching every term as the start of a
  // word, best first, at most kMaxResults; with `within`, only those among
  // them. Terms are words, never query syntax; the bounds above apply.
  void search(std::vector<std::string> terms, std::optional<std::vector<std::string>> within,
              std::move_only_function<void(Ids)> done);
  // The items of the first kMaxMetas identifiers, in their order; unknown
  // ones are left out.
  void describe(std::vector<std::string> ids, std::move_only_function<void(Metas)> done);

 private:
  struct State;
  boost::asio::awaitable<SearchIndexResult> on_index_thread(
      std::move_only_function<SearchIndexResult(State&)> work);
  std::shared_ptr<State> state_;
  std::shared_ptr<MainExecutor> main_;
};

}  // namespace ostravane_platform
