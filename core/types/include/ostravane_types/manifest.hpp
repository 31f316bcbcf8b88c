#pragma once
// The content manifest: a version's content as an ordered list of chunks,
// with the binary form whose BLAKE3 digest names that content.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ostravane_types/hash.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::manifest {

using hash::ChunkHash;

struct ChunkRef {
  ChunkHash hash;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  bool operator==(const ChunkRef&) const = default;
};

struct Manifest {
  static constexpr std::string_view kMagic = "ostravane-manifest-v1";
  static constexpr std::string_view kAlgo = "fastcdc-v1";
  // The longest chunk the chunker makes (8 MiB): a manifest that claims a
  // longer one was not made by it, and no transfer reads more for a chunk.
  static constexpr std::uint32_t kMaxChunkLen = 8'388'608;

  std::string algo;
  std::uint64_t size = 0;
  std::vector<ChunkRef> chunks;

  // The manifest of empty content.
  static Manifest empty() { return Manifest{std::string(kAlgo), 0, {}}; }

  // The binary form: magic, 0, algo, 0, size (u64 LE), n (u32 LE), then per
  // chunk its 32 digest bytes and its length (u32 LE).  Offsets are not part
  // of it.
  std::vector<std::uint8_t> canonical_bytes() const;
  // The manifest hash: the BLAKE3 digest of the binary form.
  ChunkHash hash() const;
  // The well-formedness check: contiguous from 0, no empty chunk, none
  // longer than kMaxChunkLen, lengths adding up to size.  Gives the first problem found as text.
  std::expected<void, std::string> validate() const;
  // The chunks overlapping [start, end), in content order.
  std::vector<ChunkRef> locate(std::uint64_t start, std::uint64_t end) const;
  // Each distinct chunk hash once, in order of first appearance.
  std::vector<ChunkHash> unique_hashes() const;

  bool operator==(const Manifest&) const = default;
};

// Refuses a chunk longer than the chunker makes, before anything is
// fetched or set aside for it, with the text "chunk {hex} claims {len}
// bytes, more than the largest chunk (8388608 bytes)".
std::expected<void, std::string> check_chunk_len(const ChunkRef& chunk);

// JSON form: {"algo":...,"size":...,"chunks":[{"hash":...,"offset":...,"len":...}]},
// every key required; json::to_text writes the keys in that order (the
// stored form), json::to_value into a request body (keys sorted).
constexpr auto json_record(const ChunkRef*) {
  return json::record<ChunkRef>("ChunkRef", json::field<&ChunkRef::hash>("hash"),
                                json::field<&ChunkRef::offset>("offset"),
                                json::field<&ChunkRef::len>("len"));
}
constexpr auto json_record(const Manifest*) {
  return json::record<Manifest>("Manifest", json::field<&Manifest::algo>("algo"),
                                json::field<&Manifest::size>("size"),
                                json::field<&Manifest::chunks>("chunks"));
}

}  // namespace ostravane_types::manifest
