// Saving and removing the provider keys, and setting the model choices.

#include <gtest/gtest.h>

#include "ostravane_app/ai_keys.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_testing/secret_service.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using AIKeys::Provider;
namespace status = ostravane_platform::secret_status;

// A memory store whose next update fails as a locked keyring does.
class FailingUpdateStore final : public ostravane_platform::SecretStore {
 public:
  std::string_view backend() const override { return "memory"; }
  std::expected<std::string, ostravane_platform::SecretStatus> copy(
      const ostravane_platform::SecretQuery& q) override {
    return inner.copy(q);
  }
  ostravane_platform::SecretStatus update(const ostravane_platform::SecretQuery& q,
                                          std::string_view data) override {
    if (fail_updates) return status::kNotAvailable;
    return inner.update(q, data);
  }
  ostravane_platform::SecretStatus add(const ostravane_platform::SecretQuery& q,
                                       std::string_view data, bool after) override {
    ++adds;
    return inner.add(q, data, after);
  }
  ostravane_platform::SecretStatus remove(const ostravane_platform::SecretQuery& q) override {
    ++removes;
    return inner.remove(q);
  }
  ostravane_platform::SecretStatus remove_all(std::string_view s, std::string_view a) override {
    return inner.remove_all(s, a);
  }
  ostravane_platform::MemorySecretStore inner;
  bool fail_updates = false;
  int adds = 0;
  int removes = 0;
};

TEST(AIKeysWriteTest, SavesReplaceInOneStepAndEmptySavesRemove) {
  FailingUpdateStore store;
  // Nothing stored: an empty save or none still answers true.
  EXPECT_TRUE(AIKeys::set_key(std::string(), Provider::openai, store));
  EXPECT_TRUE(AIKeys::set_key(std::nullopt, Provider::openai, store));
  EXPECT_TRUE(store.inner.items().empty());

  EXPECT_TRUE(AIKeys::set_key("sk-one", Provider::openai, store));
  EXPECT_TRUE(AIKeys::set_key("sk-two\n", Provider::openai, store));
  EXPECT_TRUE(AIKeys::set_key("sk-ant", Provider::anthropic, store));
  EXPECT_TRUE(AIKeys::set_key("sk-or", Provider::openrouter, store));
  EXPECT_EQ(store.inner.items().size(), 3u);  // one item per provider
  EXPECT_EQ(store.adds, 3);
  EXPECT_EQ(AIKeys::key(Provider::openai, store), "sk-two\n");  // untrimmed
  EXPECT_TRUE(store.inner.items().at(AIKeys::query(Provider::openai)).after_first_unlock);

  // A failing update leaves the earlier key and answers false.
  store.fail_updates = true;
  EXPECT_FALSE(AIKeys::set_key("sk-three", Provider::openai, store));
  EXPECT_EQ(AIKeys::key(Provider::openai, store), "sk-two\n");
  EXPECT_EQ(store.adds, 3);

  // Removing one leaves the others.
  EXPECT_TRUE(AIKeys::set_key(std::string(), Provider::openai, store));
  EXPECT_EQ(AIKeys::key(Provider::openai, store), std::nullopt);
  EXPECT_EQ(AIKeys::key(Provider::anthropic, store), "sk-ant");
  EXPECT_EQ(AIKeys::key(Provider::openrouter, store), "sk-or");
}

TEST(AIKeysWriteTest, ModelChoicesAreTrimmedOfSpacesAndTabsOnly) {
  ostravane_testing::XdgHome xdg;
  const auto defaults = ostravane_kit::OstravaneConfig::defaults();
  struct Case {
    std::string text;
    std::optional<std::string> stored;
    std::string model;
  };
  const Case cases[] = {
      {"\t gpt-5-mini  ", "gpt-5-mini", "gpt-5-mini"},
      {"   ", std::nullopt, "gpt-5"},
      {"\nwith-break\n", "\nwith-break\n", "\nwith-break\n"},
      {"", std::nullopt, "gpt-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AIKeys::set_model("earlier", Provider::openai);
    AIKeys::set_model(c.text, Provider::openai);
    EXPECT_EQ(defaults.string("ai.model.openai"), c.stored);
    EXPECT_EQ(AIKeys::model(Provider::openai), c.model);
  }
  AIKeys::set_model("\t", Provider::openrouter);
  EXPECT_EQ(AIKeys::model(Provider::openrouter), "openrouter/auto");
}

TEST(AIKeysWriteTest, AKeyRoundTripsThroughARealSecretService) {
  ostravane_testing::XdgHome xdg;
  // Runs first in the suite's process: the bus must come before any other
  // use of the session bus.
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  auto store = ostravane_platform::make_secret_service_store();
  EXPECT_TRUE(AIKeys::set_key("sk-first", Provider::anthropic, *store));
  EXPECT_TRUE(AIKeys::set_key("sk-second", Provider::anthropic, *store));
  EXPECT_EQ(AIKeys::key(Provider::anthropic, *store), "sk-second");
  EXPECT_TRUE(AIKeys::set_key(std::nullopt, Provider::anthropic, *store));
  EXPECT_EQ(AIKeys::key(Provider::anthropic, *store), std::nullopt);
}

}  // namespace
}  // namespace ostravane_app
