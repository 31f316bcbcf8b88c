// A listing of 10,000 realistic nodes across the interface, both ways: the
// core lowers it as a result and the host lifts it (CoreToHost), the host
// lowers it as an argument and the core lifts it (HostToCore). Each
// iteration also runs the two references on the same data, timed apart in
// the same loop so that the machine's drifting load hits all three alike:
// nlohmann::json dump plus parse of the listing as a JSON tree (built
// beforehand), and a memcpy of the same bytes, the bound. Counters:
// `vs_json` is JSON's time over the interface's (goal: at least 10),
// `x_memcpy` the interface's time over memcpy's.
//
// The buffers come from a table whose buffer entries are malloc and a copy,
// as the core's are, so the figures are those of the bytes and the
// converters, without the library. The table also answers the host's
// one-time interface check (the contract version, the host's own
// checksums, registrations it keeps nothing of), which the first buffer
// call consults.
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ffi_samples.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_bindings/converters.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_ffi/boundary.hpp"

namespace {

using namespace ostravane_ffi;
using ostravane_bindings::Converter;
using Clock = std::chrono::steady_clock;

ByteBuffer from_bytes(ForeignBytes bytes, CallStatus*) noexcept {
  const auto n = static_cast<std::uint64_t>(bytes.len);
  auto* data = static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(data, bytes.data, n);
  return ByteBuffer{n, n, data};
}

void free_buffer(ByteBuffer b, CallStatus*) noexcept { std::free(b.data); }

std::uint32_t contract_version() noexcept { return OSTRAVANE_FFI_CONTRACT_VERSION; }

#define BENCH_CHECKSUM(suffix, result, params)                 \
  std::uint16_t checksum_##suffix() noexcept {                 \
    return ostravane_bindings::expected_checksum(              \
        OSTRAVANE_BINDINGS_SIGNATURE(suffix, result, params)); \
  }
OSTRAVANE_FFI_BUILT_CHECKED(BENCH_CHECKSUM)
#undef BENCH_CHECKSUM

void register_listener(const CallbackTableFfiChatListener*) noexcept {}
void register_delegate(const CallbackTableFfiDelegate*) noexcept {}
void register_tokens(const CallbackTableFfiTokenStore*) noexcept {}

const ostravane_bindings::EntryTable& table() {
  static const ostravane_bindings::EntryTable t = [] {
    ostravane_bindings::EntryTable e;
    e.ostravane_ffi_bytebuffer_from_bytes = &from_bytes;
    e.ostravane_ffi_bytebuffer_free = &free_buffer;
    e.ostravane_ffi_contract_version = &contract_version;
#define BENCH_CHECKSUM_ENTRY(suffix, result, params) e.checksum_##suffix = &checksum_##suffix;
    OSTRAVANE_FFI_BUILT_CHECKED(BENCH_CHECKSUM_ENTRY)
#undef BENCH_CHECKSUM_ENTRY
    e.ostravane_ffi_fn_init_callback_vtable_ffichatlistener = &register_listener;
    e.ostravane_ffi_fn_init_callback_vtable_ffidelegate = &register_delegate;
    e.ostravane_ffi_fn_init_callback_vtable_ffitokenstore = &register_tokens;
    return e;
  }();
  return t;
}

const std::vector<FfiNode>& listing() {
  static const std::vector<FfiNode> nodes = [] {
    std::vector<FfiNode> v;
    v.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) v.push_back(ostravane_bench::sample_node(i));
    return v;
  }();
  return nodes;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `crossing` (the interface, returns the bytes' size) beside the two
// references each iteration and reports the ratios.
template <class Crossing>
void compare(benchmark::State& state, Crossing crossing) {
  ostravane_bindings::ScopedEntries use(table());
  // Keep the heap between iterations: otherwise page faults of a regrown
  // heap and the return of large blocks weigh on every side alike.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  nlohmann::json tree = nlohmann::json::array();
  for (const auto& n : listing()) tree.push_back(ostravane_bench::to_json(n));
  const Bytes bytes = *lower_list(std::span<const FfiNode>(listing()));
  std::vector<std::uint8_t> copy(bytes.size());

  double interface = 0;
  double json = 0;
  double memcpy_time = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(crossing());
    const double t = since(start);
    state.SetIterationTime(t);
    interface += t;

    start = Clock::now();
    auto parsed = nlohmann::json::parse(tree.dump());
    benchmark::DoNotOptimize(parsed);
    json += since(start);

    start = Clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    memcpy_time += since(start);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["vs_json"] = json / interface;
  state.counters["x_memcpy"] = interface / memcpy_time;
}

void BM_CoreToHost(benchmark::State& state) {
  compare(state, [] {
    // The core's side: the result's bytes, copied into its buffer.
    const Bytes lowered = *lower_list(std::span<const FfiNode>(listing()));
    const ByteBuffer result = ostravane_bindings::buffer::from(lowered);
    // The host's side.
    auto nodes = Converter<std::vector<FfiNode>>::lift(result);
    if (!nodes || nodes->size() != listing().size()) std::abort();
    return lowered.size();
  });
}
BENCHMARK(BM_CoreToHost)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HostToCore(benchmark::State& state) {
  compare(state, [] {
    const ByteBuffer argument = Converter<std::vector<FfiNode>>::lower(listing());
    auto nodes = wire::lift<std::vector<FfiNode>>(ostravane_bindings::buffer::view(argument));
    if (!nodes || nodes->size() != listing().size()) std::abort();
    const auto size = argument.len;
    ostravane_bindings::buffer::deallocate(argument);
    return size;
  });
}
BENCHMARK(BM_HostToCore)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
