#pragma once
// Lays out a minimal perfect hash for phf::Map: one slot per key, found by trying seeds and, per
// bucket, displacements until no two keys share a slot. Header-only so that the unit tests check
// the same search the asset generator runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/perfect_hash.h"

namespace nimbrel::phf {

struct Layout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::size_t> key_of_slot;      // slot -> index into the keys given to build_layout
};

namespace detail {

// Places every bucket for one seed, largest first (they are the hardest to fit). Returns false
// when some bucket finds no displacement within the budget, so the caller tries the next seed.
inline bool place_buckets(std::span<const std::string_view> keys, Layout& layout) {
  const std::size_t n = keys.size();
  std::vector<std::vector<std::size_t>> buckets(layout.displacements.size());
  for (std::size_t i = 0; i < n; ++i) {
    buckets[hash(keys[i], layout.seed) % buckets.size()].push_back(i);
  }
  std::vector<std::size_t> order(buckets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t kUnused = std::numeric_limits<std::size_t>::max();
  layout.key_of_slot.assign(n, kUnused);
  // The last single-key buckets look for one of few free slots, so the budget grows with n.
  const std::uint64_t budget = std::max<std::uint64_t>(1u << 16, 64u * n);
  std::vector<std::size_t> slots;
  for (std::size_t b : order) {
    const std::vector<std::size_t>& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint64_t d = 0; d < budget && !placed; ++d) {
      slots.clear();
      for (std::size_t i : members) {
        const std::size_t slot = hash(keys[i], d) % n;
        if (layout.key_of_slot[slot] != kUnused || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
          break;
        }
        slots.push_back(slot);
      }
      if (slots.size() != members.size()) continue;
      for (std::size_t k = 0; k < members.size(); ++k) layout.key_of_slot[slots[k]] = members[k];
      layout.displacements[b] = static_cast<std::uint32_t>(d);
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace detail

// Throws std::invalid_argument when a key repeats (two assets cannot share a path) and
// std::runtime_error if no seed works, which would take far more keys than a page bundle has.
inline Layout build_layout(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    throw std::invalid_argument("repeated key: " + std::string(*dup));
  }
  Layout layout;
  if (keys.empty()) return layout;

  constexpr std::uint64_t kSeedsToTry = 1000;
  for (std::uint64_t seed = 0; seed < kSeedsToTry; ++seed) {
    layout.seed = seed;
    layout.displacements.assign(keys.size(), 0);
    if (detail::place_buckets(keys, layout)) return layout;
  }
  throw std::runtime_error("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace nimbrel::phf
