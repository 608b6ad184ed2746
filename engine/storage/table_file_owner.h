// What every file of an open table (data, index and BLOB file) needs from
// the table: a buffered file's needs, the table's cipher and its change mark.
// The data and index files' owner interfaces derive from it virtually, so
// that one table object is a single owner of all three files.
//
// Threads: called by the table's files on the thread of the table's session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files/buffered_file.h"

namespace orn::engine {

class TTableFileOwner : public TBufferedFileOwner {
 public:
  // Whether the table is encrypted.
  virtual bool IsEncrypted() const = 0;

  // Encrypts or decrypts `size` bytes in place with the table's cipher, as
  // one buffer.
  virtual void EncryptBuffer(std::uint8_t* buffer, std::size_t size) = 0;
  virtual void DecryptBuffer(std::uint8_t* buffer, std::size_t size) = 0;

  // Notes that a header of the table was written or changed.
  virtual void MarkChanged() = 0;
};

}  // namespace orn::engine
