#include "ostravane_log/filter.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ostravane_log {
namespace {

struct Event {
  Level level;
  std::string_view target;
  bool written;
};

struct FilterCase {
  std::optional<std::string_view> setting;
  std::vector<Event> events;
};

TEST(LogFilter, DirectivesMatchAtPathBoundariesAndTheMostSpecificWins) {
  const std::vector<FilterCase> cases = {
      // Absent: info for every target.
      {std::nullopt,
       {{Level::info, "ostravane_sync::engine", true},
        {Level::warn, "anything", true},
        {Level::debug, "ostravane_sync", false}}},
      // A target and a level: that target and the paths below it, nothing else.
      {"ostravane_sync=debug",
       {{Level::debug, "ostravane_sync", true},
        {Level::debug, "ostravane_sync::engine::pull", true},
        {Level::trace, "ostravane_sync::engine", false},
        {Level::debug, "ostravane_syncx", false},
        {Level::error, "ostravane_syncx::engine", false},
        {Level::error, "ostravane_http", false},
        {Level::info, "ostravane", false}}},
      // A bare target lets every level of it through.
      {"ostravane_sync",
       {{Level::trace, "ostravane_sync::engine", true}, {Level::error, "ostravane_http", false}}},
      // The longest matching target decides, whichever order they come in.
      {"ostravane_sync::engine=warn,ostravane_sync=trace,error",
       {{Level::info, "ostravane_sync::engine", false},
        {Level::warn, "ostravane_sync::engine::pull", true},
        {Level::trace, "ostravane_sync::cache", true},
        {Level::warn, "ostravane_http", false},
        {Level::error, "ostravane_http", true}}},
      // "off" silences a target under a general level; of two equal directives the last holds.
      {"debug,ostravane_http=off,ostravane_cache=info,ostravane_cache=trace",
       {{Level::error, "ostravane_http::client", false},
        {Level::debug, "ostravane_sync", true},
        {Level::trace, "ostravane_sync", false},
        {Level::trace, "ostravane_cache", true}}},
      // Empty pieces and blanks are passed over, levels are read in any case.
      {" WARN , ,ostravane_sync = Debug,",
       {{Level::info, "ostravane_http", false},
        {Level::warn, "ostravane_http", true},
        {Level::debug, "ostravane_sync", true}}},
      // No directive at all: nothing is written.
      {"", {{Level::error, "ostravane_sync", false}, {Level::error, "", false}}},
  };
  for (const auto& c : cases) {
    Filter filter = Filter::from_setting(c.setting);
    for (const auto& e : c.events) {
      EXPECT_EQ(filter.enabled(e.level, e.target), e.written)
          << "filter '" << c.setting.value_or("(absent)") << "', level "
          << static_cast<int>(e.level) << ", target '" << e.target << "'";
    }
  }
}

TEST(LogFilter, OneBadPieceMakesTheWholeFilterInfo) {
  for (std::string_view text :
       {"info,ostravane_sync=debgu", "ostravane sync=debug", "=debug",
        "ostravane_sync=", "ostravane_sync::=debug", "::ostravane_sync",
        "ostravane_sync=debug=trace", "ostravane-sync", "trace,info;debug"}) {
    EXPECT_FALSE(Filter::parse(text)) << text;
    Filter filter = Filter::from_setting(text);
    EXPECT_TRUE(filter.enabled(Level::info, "ostravane_sync")) << text;
    EXPECT_FALSE(filter.enabled(Level::debug, "ostravane_sync")) << text;
  }
}

TEST(LogFilter, MostVerboseIsWhatTheMostPermissiveDirectiveLetsThrough) {
  const std::vector<std::pair<std::string_view, std::optional<Level>>> cases = {
      {"warn,ostravane_sync::engine=trace,ostravane_http=off", Level::trace},
      {"error,ostravane_sync=info", Level::info},
      {"ostravane_http=off", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [text, most] : cases)
    EXPECT_EQ(Filter::from_setting(text).most_verbose(), most) << text;
}

}  // namespace
}  // namespace ostravane_log
