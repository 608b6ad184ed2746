// One numbered buffer of a buffered file's cache: a record slot, an index page
// or a BLOB block. The base class holds the buffer's bytes in their in-memory
// form (BufferDataSize of the owning file); the record, page and block classes
// override Assign, Initialize, LoadFrom and SaveTo to convert between that form
// and the on-disk form (BufferSize bytes of the file).
//
// Threads: a buffer belongs to its file's cache, which one engine session
// uses from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/files/changed_range.h"

namespace orn::engine {

class TBufferedFile;

class TBuffer {
 public:
  // An unnumbered, zeroed, clean buffer of the owner's BufferDataSize bytes.
  explicit TBuffer(TBufferedFile& owner);
  virtual ~TBuffer();

  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies the dirty mark, the number and as many data bytes as the smaller of the
  // two sizes from `other`.
  virtual void Assign(const TBuffer& other);

  // Copies DataSize bytes in from `source` and marks the buffer dirty.
  virtual void SetData(const void* source);

  // Copies DataSize bytes out to `target`.
  virtual void GetData(void* target) const;

  // Zeroes the data and marks the buffer clean. Index pages take `kind` as
  // their page type; the base ignores it.
  virtual void Initialize(std::uint8_t kind);

  // Takes the buffer's content from its on-disk image in the owner's read
  // buffer (`source` holds the owner's BufferSize bytes) and marks it clean.
  // The base copies the bytes both forms share and zeroes the rest.
  virtual void LoadFrom(std::span<const std::uint8_t> source);

  // Puts the buffer's on-disk image into the owner's write buffer (`target`
  // holds the owner's BufferSize bytes) and marks it clean. The base copies
  // the bytes both forms share and zeroes the rest.
  virtual void SaveTo(std::span<std::uint8_t> target);

  // The parts of the image the last SaveTo wrote (`size` bytes) in which it
  // may differ from OnDisk: outside them the two are equal. Asked right
  // after that SaveTo, while OnDisk is kept. The base names the whole image.
  virtual TMaybeChanged SavedChanges(std::size_t size) const;

  // Whether the data bytes equal those of `other`; those at `source`
  // (DataSize bytes).
  virtual bool Equals(const TBuffer& other) const;
  virtual bool EqualsData(const void* source) const;

  // Makes the data `size` bytes long, reallocating when the size changes;
  // new bytes are zero.
  void SetSize(std::uint32_t size);

  // A new number also forgets the bytes on disk (see OnDisk).
  void SetNumber(std::int32_t number);
  std::int32_t Number() const { return number_; }

  // How many pins (TPinnedBuffer) hold the buffer: a pinned buffer is in
  // use and never replaced.
  std::uint16_t PinCount() const { return pin_count_; }

  std::uint8_t* Data() { return data_.get(); }
  const std::uint8_t* Data() const { return data_.get(); }
  std::uint32_t DataSize() const { return data_size_; }
  TBufferedFile& Owner() const { return owner_; }

  // The data changed since it was read or written. The owner keeps the
  // dirty buffers of its cache in a list of their own, so that writing them
  // back takes time by their number, not by the cache's size.
  bool IsDirty() const { return dirty_; }
  void MarkDirty();
  void MarkClean();

  // The buffer's bytes on disk (the owner's BufferSize) as its owner last
  // wrote them, kept for buffers written again and again one at a time;
  // null when not kept. Valid while the buffer stays in its owner's cache
  // under its number: the owner forgets it when the buffer leaves.
  const std::uint8_t* OnDisk() const { return on_disk_.get(); }

 private:
  friend class TBufferedFile;
  friend class TBufferUnpin;

  TBufferedFile& owner_;
  std::uint16_t pin_count_ = 0;
  bool dirty_ = false;
  // Its place in the owner's list of dirty cached buffers, or -1.
  std::int32_t dirty_slot_ = -1;
  std::int32_t number_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t data_size_ = 0;
  // Links of the owner's recently-used list (next: less recently used).
  TBuffer* next_ = nullptr;
  TBuffer* prev_ = nullptr;
  // In the owner's cache (not a buffer being set up or dropped).
  bool cached_ = false;
  // Dropped from the cache while pinned: freed when its last user releases it.
  bool detached_ = false;
  std::unique_ptr<std::uint8_t[]> on_disk_;  // see OnDisk; the owner sets it
};

}  // namespace orn::engine
