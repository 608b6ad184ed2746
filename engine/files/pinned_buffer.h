// A pin on one cached buffer of a buffered file. While the pin lives the
// buffer stays where it is (the cache never replaces it, dropping the cache
// never frees it) and its data may be used; when the pin goes, or on
// Release, the buffer is unpinned. Move-only and the size of a pointer.
// TBufferedFile::GetBuffer hands pins out; the data, index and BLOB files
// hand out typed ones (TPinnedBuffer<TRecord>, <TPage>, <TBlock>), and no
// other code pins or unpins a buffer.
//
// Threads: as the buffer's file, one thread at a time.
#pragma once

#include <type_traits>
#include <utility>

#include "engine/files/buffer.h"
#include "platform/check.h"

namespace orn::engine {

template <typename T>
class TPinnedBuffer;

// Gives a pin back; only TPinnedBuffer calls it.
class TBufferUnpin {
  template <typename>
  friend class TPinnedBuffer;

  static void Unpin(TBuffer* buffer) {
    ORN_DCHECK(buffer->pin_count_ > 0);
    if (--buffer->pin_count_ == 0 && buffer->detached_) FreeDetached(buffer);
  }

  // Frees `buffer`, dropped from its file's cache while it was pinned.
  static void FreeDetached(TBuffer* buffer);
};

template <typename T = TBuffer>
class TPinnedBuffer {
  static_assert(std::is_base_of_v<TBuffer, T>);

 public:
  // Holds nothing.
  TPinnedBuffer() = default;
  ~TPinnedBuffer() { Release(); }

  TPinnedBuffer(TPinnedBuffer&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
  TPinnedBuffer& operator=(TPinnedBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
  }
  TPinnedBuffer(const TPinnedBuffer&) = delete;
  TPinnedBuffer& operator=(const TPinnedBuffer&) = delete;

  // The same pin, as the kind of buffer the file makes (a data file's
  // buffers are records, an index file's pages, a BLOB file's blocks).
  // This one holds nothing afterwards.
  template <typename Derived>
  requires std::is_base_of_v<T, Derived> TPinnedBuffer<Derived> As() && {
    return TPinnedBuffer<Derived>(static_cast<Derived*>(std::exchange(buffer_, nullptr)));
  }

  // The buffer; only while the pin holds one.
  T* operator->() const {
    ORN_DCHECK(buffer_ != nullptr && buffer_->PinCount() > 0);
    return buffer_;
  }
  T& operator*() const { return *operator->(); }
  // The buffer, or null.
  T* get() const { return buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

  // Unpins the buffer now; nothing when the pin holds none.
  void Release() {
    if (buffer_) TBufferUnpin::Unpin(std::exchange(buffer_, nullptr));
  }

 private:
  friend class TBufferedFile;
  template <typename>
  friend class TPinnedBuffer;

  // Takes over a pin already counted on `buffer`.
  explicit TPinnedBuffer(T* buffer) : buffer_(buffer) {}

  T* buffer_ = nullptr;
};

}  // namespace orn::engine
