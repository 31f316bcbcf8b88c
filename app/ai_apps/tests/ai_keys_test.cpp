// The person's provider keys over a memory secret store, and the model
// choices over a temporary defaults suite.

#include "ostravane_app/ai_keys.hpp"

#include <gtest/gtest.h>

#include "ostravane_kit/config.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using AIKeys::Provider;

TEST(AIKeysTest, ProvidersByTheirExactRawValue) {
  for (const Provider p : AIKeys::kProviders) EXPECT_EQ(AIKeys::provider(AIKeys::raw_value(p)), p);
  for (const char* other : {"OpenAI", "openai ", "", "open-router", "claude"})
    EXPECT_EQ(AIKeys::provider(other), std::nullopt) << other;
}

TEST(AIKeysTest, KeysAreReadFromTheirOwnItem) {
  ostravane_platform::MemorySecretStore store;
  EXPECT_EQ(AIKeys::query(Provider::openrouter),
            (ostravane_platform::SecretQuery{"ostravane.ai-keys", "openrouter", std::nullopt, ""}));
  ASSERT_EQ(store.add(AIKeys::query(Provider::openai), "sk-\xC3\xA9\xF0\x9F\x98\x80\n", true), 0);
  ASSERT_EQ(store.add(AIKeys::query(Provider::anthropic), "sk-\xC3\x28", true), 0);
  // Cut short in its last character, and an encoded surrogate.
  for (const char* bad : {"sk-\xE2\x82", "sk-\xED\xA0\x80"}) {
    ostravane_platform::MemorySecretStore one;
    ASSERT_EQ(one.add(AIKeys::query(Provider::openrouter), bad, true), 0);
    EXPECT_EQ(AIKeys::key(Provider::openrouter, one), std::nullopt);
  }
  struct Case {
    Provider provider;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {Provider::openai, "sk-\xC3\xA9\xF0\x9F\x98\x80\n"},  // as saved, untrimmed
      {Provider::anthropic, std::nullopt},                  // not UTF-8
      {Provider::openrouter, std::nullopt},                 // no item
  };
  for (const auto& c : cases) EXPECT_EQ(AIKeys::key(c.provider, store), c.key);
  // An item of the same account under another service is not a key.
  ostravane_platform::MemorySecretStore other;
  ASSERT_EQ(other.add({"ostravane.Ostravane", "openai", std::nullopt, ""}, "session", true), 0);
  EXPECT_EQ(AIKeys::key(Provider::openai, other), std::nullopt);
}

TEST(AIKeysTest, ModelChoiceOrTheBuiltInOne) {
  ostravane_testing::XdgHome xdg;
  EXPECT_EQ(AIKeys::model(Provider::openai), "gpt-5");
  EXPECT_EQ(AIKeys::model(Provider::openrouter), "openrouter/auto");
  EXPECT_EQ(AIKeys::model(Provider::anthropic), "");
  const auto defaults = ostravane_kit::OstravaneConfig::defaults();
  ASSERT_TRUE(defaults.set("ai.model.openrouter", " anthropic/claude-opus ").has_value());
  ASSERT_TRUE(defaults.set("ai.model.anthropic", "claude-x").has_value());
  EXPECT_EQ(AIKeys::model(Provider::openrouter), " anthropic/claude-opus ");
  EXPECT_EQ(AIKeys::model(Provider::openai), "gpt-5");
}

}  // namespace
}  // namespace ostravane_app
