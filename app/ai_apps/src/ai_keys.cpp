#include "ostravane_app/ai_keys.hpp"

#include "ostravane_kit/config.hpp"

namespace ostravane_app::AIKeys {
namespace {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;  // cut short
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string model_key(Provider provider);

}  // namespace

std::string_view raw_value(Provider provider) {
  switch (provider) {
    case Provider::anthropic:
      return "anthropic";
    case Provider::openai:
      return "openai";
    case Provider::openrouter:
      return "openrouter";
  }
  return "anthropic";
}

std::optional<Provider> provider(std::string_view raw) {
  for (const Provider p : kProviders) {
    if (raw_value(p) == raw) return p;
  }
  return std::nullopt;
}

ostravane_platform::SecretQuery query(Provider provider) {
  return {.service = std::string(kService),
          .account = std::string(raw_value(provider)),
          .group = std::nullopt,
          .server = {}};
}

std::optional<std::string> key(Provider provider) {
  return key(provider, *ostravane_platform::SecretStore::process());
}

std::optional<std::string> key(Provider provider, ostravane_platform::SecretStore& store) {
  auto data = store.copy(query(provider));
  if (!data) return std::nullopt;
  if (!is_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

namespace {
std::string model_key(Provider provider) {
  std::string name(kModelKeyPrefix);
  name += raw_value(provider);
  return name;
}
}  // namespace

std::string model(Provider provider) {
  const std::string name = model_key(provider);
  if (auto stored = ostravane_kit::OstravaneConfig::defaults().string(name)) return *stored;
  switch (provider) {
    case Provider::openai:
      return "gpt-5";
    case Provider::openrouter:
      return "openrouter/auto";
    case Provider::anthropic:
      break;
  }
  return {};
}

bool set_key(const std::optional<std::string>& text, Provider provider) {
  return set_key(text, provider, *ostravane_platform::SecretStore::process());
}

bool set_key(const std::optional<std::string>& text, Provider provider,
             ostravane_platform::SecretStore& store) {
  namespace status = ostravane_platform::secret_status;
  const auto item = query(provider);
  if (!text || text->empty()) {
    (void)store.remove(item);  // there may have been none
    return true;
  }
  ostravane_platform::SecretStatus result = store.update(item, *text);
  if (result == status::kItemNotFound) result = store.add(item, *text, /*after_first_unlock=*/true);
  return result == status::kSuccess;
}

void set_model(std::string_view text, Provider provider) {
  const auto first = text.find_first_not_of(" \t");
  const std::string_view kept = first == std::string_view::npos
                                    ? std::string_view{}
                                    : text.substr(first, text.find_last_not_of(" \t") - first + 1);
  const auto defaults = ostravane_kit::OstravaneConfig::defaults();
  if (kept.empty())
    (void)defaults.remove(model_key(provider));
  else
    (void)defaults.set(model_key(provider), kept);
}

}  // namespace ostravane_app::AIKeys
