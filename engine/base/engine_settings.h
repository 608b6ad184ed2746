// The engine's settings with their defaults. The engine component writes them
// into the engine while it is inactive; the engine reads them without locks.
#pragma once

#include <cstdint>
#include <string>

namespace orn::engine {

struct TEngineSettings {
  bool IsServer = false;
  bool LargeFileSupport = false;
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  // Temporary tables in the database directory, not the session's private one.
  bool CreateTempTablesInDatabase = false;
  std::int32_t MaxTableDataBufferSize = 32768;
  std::int32_t MaxTableDataBufferCount = 8192;
  std::int32_t MaxTableIndexBufferSize = 65536;
  std::int32_t MaxTableIndexBufferCount = 8192;
  std::int32_t MaxTableBlobBufferSize = 32768;
  std::int32_t MaxTableBlobBufferCount = 8192;
  std::uint8_t TableFilterIndexThreshhold = 1;
  std::uint16_t TableReadLockWaitTime = 3;
  std::uint16_t TableReadLockRetryCount = 32768;
  std::uint16_t TableWriteLockWaitTime = 3;
  std::uint16_t TableWriteLockRetryCount = 32768;
  std::uint16_t TableTransLockWaitTime = 3;
  std::uint16_t TableTransLockRetryCount = 32768;
  // A scan over N records holds its table read lock for at most
  // max(1, N div TableMaxReadLockCount) records (cursor operations release
  // it after each one).
  std::uint16_t TableMaxReadLockCount = 100;
};

}  // namespace orn::engine
