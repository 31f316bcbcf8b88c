// KeychainTokenStore::load against the same lookup done directly: on the
// file backend against open, read and close of a file of the same size, on
// the Secret Service against libsecret's secret_password_lookup_sync of an
// item of the same size. Each iteration runs both sides, 100 lookups each,
// timed apart and in alternating order, so that the load of the machine
// hits both alike. `speed` is the direct lookup's time over the store's (1:
// as fast). The core loads the tokens before every authorised request.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_kit/token_store.hpp"
#include "ostravane_testing/secret_service.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLookups = 100;

// A token document of the size the core writes (two JWTs and their times).
const std::string kTokens = R"({"access_token":")" + std::string(900, 'a') +
                            R"(","refresh_token":")" + std::string(600, 'r') +
                            R"(","expires_at":1800000000})";

// One load through the store, which must give the whole document.
void load_whole(ostravane_kit::KeychainTokenStore& store) {
  auto tokens = store.load();
  if (!tokens || tokens->size() != kTokens.size()) std::abort();
  benchmark::DoNotOptimize(tokens);
}

template <class Ours, class Direct>
void compare(benchmark::State& state, Ours ours, Direct direct) {
  double ours_s = 0, direct_s = 0;
  bool ours_first = true;
  for (auto _ : state) {
    auto time = [](auto& f) {
      auto start = Clock::now();
      for (int i = 0; i < kLookups; ++i) f();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    if (ours_first) {
      ours_s += time(ours);
      direct_s += time(direct);
    } else {
      direct_s += time(direct);
      ours_s += time(ours);
    }
    ours_first = !ours_first;
  }
  double n = static_cast<double>(state.iterations()) * kLookups;
  state.counters["store_us"] = ours_s / n * 1e6;
  state.counters["direct_us"] = direct_s / n * 1e6;
  state.counters["speed"] = direct_s / ours_s;
}

void BM_FileLoad(benchmark::State& state) {
  ostravane_testing::TempDir dir;
  ostravane_kit::KeychainTokenStore store(
      std::string(ostravane_kit::kTokenService), std::nullopt, "https://files.example.com",
      ostravane_platform::make_file_secret_store(dir / "secrets"));
  store.save(kTokens);
  auto plain = dir / "plain";
  {
    int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::write(fd, kTokens.data(), kTokens.size()) != static_cast<ssize_t>(kTokens.size())) {
      state.SkipWithError("cannot write the reference file");
    }
    ::close(fd);
  }
  compare(
      state, [&] { load_whole(store); },
      [&] {
        std::string buf(64 * 1024, '\0');
        int fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = ::read(fd, buf.data(), buf.size());
        ::close(fd);
        if (n != static_cast<ssize_t>(kTokens.size())) std::abort();
        buf.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(buf);
      });
}
BENCHMARK(BM_FileLoad)->Unit(benchmark::kMicrosecond);

// The direct lookup's own item: one attribute, the reserved fields zero.
const SecretSchema kDirectSchema = [] {
  SecretSchema schema{};
  schema.name = "ostravane.BenchDirect";
  schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}();

void BM_SecretServiceLoad(benchmark::State& state) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) {
    state.SkipWithError(("no Secret Service: " + bus.reason()).c_str());
    return;
  }
  ostravane_kit::KeychainTokenStore store(std::string(ostravane_kit::kTokenService), std::nullopt,
                                          "https://files.example.com",
                                          ostravane_platform::make_secret_service_store());
  store.save(kTokens);
  GError* error = nullptr;
  secret_password_store_sync(&kDirectSchema, SECRET_COLLECTION_DEFAULT, "bench", kTokens.c_str(),
                             nullptr, &error, "name", "direct", nullptr);
  if (error) {
    state.SkipWithError(error->message);
    g_error_free(error);
    return;
  }
  compare(
      state, [&] { load_whole(store); },
      [&] {
        gchar* text = secret_password_lookup_sync(&kDirectSchema, nullptr, nullptr, "name",
                                                  "direct", nullptr);
        if (!text) std::abort();
        std::string tokens(text);
        secret_password_free(text);
        benchmark::DoNotOptimize(tokens);
      });
}
BENCHMARK(BM_SecretServiceLoad)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
