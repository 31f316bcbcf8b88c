#include "ostravane_bindings/hash.hpp"

#include <random>

namespace ostravane_bindings {
namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  return seed;
}

}  // namespace

Hasher::Hasher() : Hasher(process_seed()) {}

std::uint64_t Hasher::finish() const {
  // A final mix, so that values differing in the last byte fall apart.
  std::uint64_t z = state_ + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void feed(Hasher& h, const FfiError& e) {
  // The case's position (NotSignedIn 0 ... Other 9), then its message.
  h.integer(static_cast<std::int64_t>(e.kind()) - 1);
  if (e.kind() != FfiError::Case::NotSignedIn) feed(h, e.message());
}

}  // namespace ostravane_bindings
