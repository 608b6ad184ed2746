#include "engine/files/buffer_index.h"

#include <utility>

namespace orn::engine {

std::size_t TBufferIndex::Home(std::int32_t number) const {
  // Runs of four consecutive numbers stay side by side (a walk through
  // cached slots then reads the table a cache line at a time), and the runs
  // are spread over the table by Fibonacci hashing (a long run of cached
  // numbers would otherwise form one cluster that every miss inside it
  // probes to its end).
  const auto n = static_cast<std::uint32_t>(number);
  const std::uint64_t run = static_cast<std::uint64_t>(n >> 2) * 0x9E3779B97F4A7C15ull;
  return ((static_cast<std::size_t>(run >> 32) << 2) | (n & 3u)) & (slots_.size() - 1);
}

TBuffer* TBufferIndex::Find(std::int32_t number) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(number);; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (!slot.buffer) return nullptr;
    if (slot.number == number) return slot.buffer.get();
  }
}

void TBufferIndex::Add(std::unique_ptr<TBuffer> buffer) {
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const std::int32_t number = buffer->Number();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(number);
  while (slots_[i].buffer) i = (i + 1) & mask;
  slots_[i] = TSlot{number, std::move(buffer)};
  ++count_;
}

std::unique_ptr<TBuffer> TBufferIndex::Take(std::int32_t number) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(number);
  for (;; i = (i + 1) & mask) {
    if (!slots_[i].buffer) return nullptr;
    if (slots_[i].number == number) break;
  }
  std::unique_ptr<TBuffer> taken = std::move(slots_[i].buffer);
  --count_;
  // Shift back the entries after the hole that may not stay behind it.
  for (std::size_t hole = i, j = (i + 1) & mask; slots_[j].buffer; j = (j + 1) & mask) {
    const std::size_t home = Home(slots_[j].number);
    // j's entry may fill the hole when its home does not lie in (hole, j].
    const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (between) continue;
    slots_[hole] = std::move(slots_[j]);
    hole = j;
  }
  return taken;
}

std::vector<std::unique_ptr<TBuffer>> TBufferIndex::TakeAll() {
  std::vector<std::unique_ptr<TBuffer>> all;
  all.reserve(count_);
  for (TSlot& slot : slots_) {
    if (slot.buffer) all.push_back(std::move(slot.buffer));
  }
  slots_.clear();
  count_ = 0;
  return all;
}

void TBufferIndex::Grow() {
  std::vector<TSlot> old = std::exchange(slots_, std::vector<TSlot>(slots_.empty() ? 64 : slots_.size() * 2));
  count_ = 0;
  for (TSlot& slot : old) {
    if (slot.buffer) Add(std::move(slot.buffer));
  }
}

}  // namespace orn::engine
