#pragma once
// The hash shared by the build-time asset generator and the run-time lookup. Both sides must agree
// bit for bit, so it lives in one header with no dependencies.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nimbrel::phf {

constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) noexcept {
  // FNV-1a, seeded, with a final avalanche so that nearby seeds give unrelated values.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Hash-and-displace: the key's bucket picks a displacement seed; hashing with that seed picks the slot.
// `displacements` has one entry per bucket and `slot_count` slots; the generator guarantees that the
// keys it was built from land in distinct slots.
constexpr std::size_t slot_of(std::string_view key, std::uint64_t seed, std::span<const std::uint32_t> displacements,
                              std::size_t slot_count) noexcept {
  if (slot_count == 0 || displacements.empty()) return 0;
  const std::uint64_t bucket = hash(key, seed) % displacements.size();
  return hash(key, displacements[bucket]) % slot_count;
}

// A read-only map from text keys to values, laid out by the generator. Lookups compare the key
// exactly, so a path that merely hashes to an occupied slot is not found.
template <class Value>
struct Map {
  struct Entry {
    std::string_view key;
    Value value;
  };
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;
  std::span<const Entry> entries;

  const Value* find(std::string_view key) const noexcept {
    if (entries.empty()) return nullptr;
    const Entry& e = entries[slot_of(key, seed, displacements, entries.size())];
    return e.key == key ? &e.value : nullptr;
  }
  std::size_t size() const noexcept { return entries.size(); }
};

}  // namespace nimbrel::phf
