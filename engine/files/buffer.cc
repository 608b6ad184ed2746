/*
 * Holds a buffer's data in a heap array sized to its owner's BufferDataSize. Every change of state
 * is reported to the owning file: dirty and clean changes through NoteDirty and NoteClean, and
 * each MarkDirty through NoteChanged. This lets the owner keep its list of dirty buffers. A new
 * number, an Assign or the buffer's destruction makes the owner forget the kept on-disk image.
 */
#include "engine/files/buffer.h"

#include <algorithm>

#include "engine/files/buffered_file.h"

namespace orn::engine {

TBuffer::TBuffer(TBufferedFile& owner) : owner_(owner) { SetSize(owner.BufferDataSize()); }

TBuffer::~TBuffer() { owner_.ForgetOnDisk(this); }

void TBuffer::SetNumber(std::int32_t number) {
  // The kept image is forgotten only when the number really changes.
  if (number != number_) owner_.ForgetOnDisk(this);
  number_ = number;
}

void TBuffer::Assign(const TBuffer& other) {
  // The mark is copied through MarkDirty and MarkClean so that the owner's dirty list follows it.
  if (other.dirty_) {
    MarkDirty();
  } else {
    MarkClean();
  }
  SetNumber(other.number_);
  // This runs even when the number is unchanged, because the copied data no longer matches the
  // kept image.
  owner_.ForgetOnDisk(this);
  std::copy_n(other.data_.get(), std::min(data_size_, other.data_size_), data_.get());
}

void TBuffer::SetData(const void* source) {
  std::copy_n(static_cast<const std::uint8_t*>(source), data_size_, data_.get());
  MarkDirty();
}

void TBuffer::MarkDirty() {
  // NoteChanged runs on every call, but NoteDirty runs only on the change from clean, so a buffer
  // enters the dirty list once.
  owner_.NoteChanged();
  if (dirty_) return;
  dirty_ = true;
  owner_.NoteDirty(this);
}

void TBuffer::MarkClean() {
  if (!dirty_) return;
  dirty_ = false;
  owner_.NoteClean(this);
}

void TBuffer::GetData(void* target) const { std::copy_n(data_.get(), data_size_, static_cast<std::uint8_t*>(target)); }

void TBuffer::Initialize(std::uint8_t /*kind*/) {
  std::fill_n(data_.get(), data_size_, 0);
  MarkClean();
}

void TBuffer::LoadFrom(std::span<const std::uint8_t> source) {
  const std::size_t shared = std::min<std::size_t>(data_size_, source.size());
  std::copy_n(source.data(), shared, data_.get());
  // When the on-disk image is shorter, the rest of the data is zero.
  std::fill_n(data_.get() + shared, data_size_ - shared, 0);
  MarkClean();
}

void TBuffer::SaveTo(std::span<std::uint8_t> target) {
  const std::size_t shared = std::min<std::size_t>(data_size_, target.size());
  std::copy_n(data_.get(), shared, target.data());
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(shared), target.end(), 0);
  MarkClean();
}

// A single part starting at 0 and spanning size, the whole image.
TMaybeChanged TBuffer::SavedChanges(std::size_t size) const { return {.Parts = {{{0, size}}}, .Count = 1}; }

bool TBuffer::Equals(const TBuffer& other) const {
  return data_size_ == other.data_size_ && std::equal(data_.get(), data_.get() + data_size_, other.data_.get());
}

bool TBuffer::EqualsData(const void* source) const {
  return std::equal(data_.get(), data_.get() + data_size_, static_cast<const std::uint8_t*>(source));
}

void TBuffer::SetSize(std::uint32_t size) {
  // make_unique zeroes the new array. Growing from 100 to 200 bytes copies 100 and leaves 100
  // zeros after them.
  if (data_ && size == data_size_) return;
  auto resized = std::make_unique<std::uint8_t[]>(size);
  if (data_) std::copy_n(data_.get(), std::min(size, data_size_), resized.get());
  data_ = std::move(resized);
  data_size_ = size;
}

}  // namespace orn::engine
