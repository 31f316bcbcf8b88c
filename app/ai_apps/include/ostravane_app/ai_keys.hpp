#pragma once
// The person's own provider keys and their model choices. Each key is one
// generic-password item of the secret store (service "ostravane.ai-keys",
// account the provider's raw value, no group, no server); each model choice
// is a text of the shared defaults under "ai.model." and the raw value.
//
// The chat reads keys off the main thread when a turn starts, and asks
// which providers have one when it lists what can answer; the AI apps pane
// saves and removes keys and sets the model choices. Every call is safe
// from any thread and may block while the store answers.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_platform/secret_store.hpp"

namespace ostravane_app::AIKeys {

enum class Provider { anthropic, openai, openrouter };

inline constexpr std::array<Provider, 3> kProviders = {Provider::anthropic, Provider::openai,
                                                       Provider::openrouter};

// The secret store's service of every key.
inline constexpr std::string_view kService = "ostravane.ai-keys";
// The defaults key of a model choice is this followed by the raw value.
inline constexpr std::string_view kModelKeyPrefix = "ai.model.";

// "anthropic", "openai", "openrouter": the item's account and the model
// key's suffix.
std::string_view raw_value(Provider provider);
// The provider of exactly one of the three raw values (case-sensitive).
std::optional<Provider> provider(std::string_view raw);

// The item of `provider`'s key.
ostravane_platform::SecretQuery query(Provider provider);

// The stored key as it was saved (untrimmed), or none when there is no
// item, it cannot be read, or its data is not UTF-8. Any thread; blocks
// while the store answers. The first form reads the process's store.
std::optional<std::string> key(Provider provider);
std::optional<std::string> key(Provider provider, ostravane_platform::SecretStore& store);

// The model to use: the stored choice unchanged, else "gpt-5" (OpenAI),
// "openrouter/auto" (OpenRouter) or "" (Anthropic, whose model the chat
// picks from its own list).
std::string model(Provider provider);

// Saves `text` as the key: none or empty removes the item and answers true.
// Otherwise the item is replaced in one step (updated, or added when there
// was none), so a failed save leaves the earlier key in place; true when it
// was stored. The first form writes the process's store.
bool set_key(const std::optional<std::string>& text, Provider provider);
bool set_key(const std::optional<std::string>& text, Provider provider,
             ostravane_platform::SecretStore& store);

// Stores the model choice trimmed of spaces and tabs (line breaks stay); an
// empty result removes it, so that the built-in model applies again.
void set_model(std::string_view text, Provider provider);

}  // namespace ostravane_app::AIKeys
