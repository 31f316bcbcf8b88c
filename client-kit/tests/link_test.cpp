/*
 * Checks the conversion between OstravaneLink and its URL in both directions. Round trips send
 * awkward ids through url() and back by from_url and from_string. The table tests then feed
 * hand-written texts to the parser to settle which deviations are tolerated and which reject the
 * link. The texts of the actions are checked on their own at the end.
 */
#include "ostravane_kit/link.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using ostravane_kit::OstravaneLink;
using Action = OstravaneLink::Action;

// Kept by hand: an action missing here is left out of the round trips and the text checks.
constexpr Action kAllActions[] = {Action::versions, Action::share,    Action::info,
                                  Action::preview,  Action::comments, Action::actions,
                                  Action::offline};

TEST(OstravaneLinkTest, RoundTripsEveryActionAndAwkwardIds) {
  // Ids must come back literally: "%41%2F" stays these six characters and does not turn into "A/",
  // and the query inside "a?action=share" must not set the link's action.
  const std::pair<std::string, std::string> ids[] = {
      {"spc_1", "nod_2"},          {"has space", "x y"}, {"100%", "%41%2F"},
      {"what?", "a?action=share"}, {"#frag", "b#c"},     {"Ünïcødé", "名前"},
      {"a+b", "c&action=share"},
  };
  for (Action action : kAllActions) {
    for (const auto& [space, node] : ids) {
      const OstravaneLink link{space, node, action};
      const QUrl url = link.url();
      EXPECT_EQ(OstravaneLink::from_url(url), link) << url.toString().toStdString();
      // And through the text, as another process receives it.
      const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
      EXPECT_EQ(OstravaneLink::from_string(text), link) << text;
    }
  }
}

TEST(OstravaneLinkTest, BuildsTheUrlFormat) {
  EXPECT_EQ(OstravaneLink({"s 1", "n%", Action::comments}).url().toString(QUrl::FullyEncoded),
            "ostravane://node/s%201/n%25?action=comments");
}

TEST(OstravaneLinkTest, ParsesTheActionItem) {
  struct Case {
    const char* query;  // after "ostravane://node/s/n"
    std::optional<Action> action;
  };
  // The first item named action decides. Without one, or with no equals sign, the action is info;
  // a value that matches no action, the empty one included, rejects the whole link. Values are
  // decoded first, so %73hare reads as share.
  const Case cases[] = {
      {"", Action::info},
      {"?", Action::info},
      {"?other=1", Action::info},
      {"?action", Action::info},  // bare item
      {"?action&action=share", Action::info},
      {"?action=", std::nullopt},  // empty value
      {"?action=Share", std::nullopt},
      {"?action=SHARE", std::nullopt},
      {"?action=delete", std::nullopt},
      {"?Action=share", Action::info},  // the name is compared exactly
      {"?x=1&action=share&y", Action::share},
      {"?action=share&action=versions", Action::share},
      {"?action=%73hare", Action::share},
      {"?action=offline#frag", Action::offline},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("ostravane://node/s/n") + c.query;
    const auto link = OstravaneLink::from_string(text);
    if (c.action) {
      ASSERT_TRUE(link.has_value()) << text;
      EXPECT_EQ(link->action, *c.action) << text;
      EXPECT_EQ(link->space_id, "s");
      EXPECT_EQ(link->node_id, "n");
    } else {
      EXPECT_FALSE(link.has_value()) << text;
    }
    // The parsed URL reads the same.
    EXPECT_EQ(OstravaneLink::from_url(QUrl(QString::fromStdString(text))), link) << text;
  }
}

TEST(OstravaneLinkTest, PathPartsSchemeAndHost) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> ids;
  };
  // Empty path parts are dropped and exactly two must remain: //s//n/ gives s and n, while a%2Fb
  // decodes to two parts, making three with s.
  const Case cases[] = {
      {"ostravane://node/s/n", std::pair{"s", "n"}},
      {"ostravane://node//s//n/", std::pair{"s", "n"}},
      {"ostravane://node///s/n///", std::pair{"s", "n"}},
      {"ostravane://node/s", std::nullopt},
      {"ostravane://node/", std::nullopt},
      {"ostravane://node", std::nullopt},
      {"ostravane://node/s/n/x", std::nullopt},
      {"ostravane://node/s/a%2Fb", std::nullopt},  // an encoded slash still separates
      {"ostravane://node/s%20p/n%25", std::pair{"s p", "n%"}},
      {"OSTRAVANE://node/s/n", std::nullopt},
      {"Ostravane://node/s/n", std::nullopt},
      {"ostravane://NODE/s/n", std::nullopt},
      {"ostravane://Node/s/n", std::nullopt},
      {"ostravane://space/s/n", std::nullopt},
      {"https://node/s/n", std::nullopt},
      {"ostravane:/s/n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the text is parsed here, since a QUrl lower-cases scheme and host and would hide the
    // difference in the upper-case rows.
    const auto link = OstravaneLink::from_string(c.text);
    // Fatal, because the lines below read c.ids whenever there is a link.
    ASSERT_EQ(link.has_value(), c.ids.has_value()) << c.text;
    if (link) {
      EXPECT_EQ(link->space_id, c.ids->first) << c.text;
      EXPECT_EQ(link->node_id, c.ids->second) << c.text;
      EXPECT_EQ(link->action, Action::info);
    }
  }
  // A URL object whose scheme or host differ from the link's.
  EXPECT_FALSE(OstravaneLink::from_url(QUrl("ostravane://space/s/n")));
  EXPECT_FALSE(OstravaneLink::from_url(QUrl()));
}

TEST(OstravaneLinkTest, ActionTexts) {
  for (Action action : kAllActions) {
    EXPECT_EQ(OstravaneLink::action_from_text(OstravaneLink::text(action)), action);
  }
  // The parser neither trims nor folds case.
  for (const char* text : {"", "Info", "INFO", " info", "info "}) {
    EXPECT_FALSE(OstravaneLink::action_from_text(text)) << text;
  }
}

}  // namespace
