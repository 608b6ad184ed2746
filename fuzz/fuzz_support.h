// What the fuzz harnesses and the seed maker share: an in-memory database of
// a fresh engine, writing and reading whole engine files, the layout of
// inputs that hold several files, the sample table the seeds and the table
// stream harness use, and reading every record of a table.
//
// Threads: one harness run at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "framework/exception.h"

namespace orn::fuzz {

using Bytes = std::vector<std::uint8_t>;

// The password of the encrypted sample tables.
inline constexpr char kFuzzPassword[] = "fuzz";

// The folder C:\Fuzz\ (with its backslash) in the process's private
// drive root, both made on first use and removed at exit: physical files of
// the harnesses live there, never on the user's drives.
const std::string& PrivateFolder();

// A started engine of its own, on the private drive root, with one session
// (short lock waits) that knows the password kFuzzPassword. Open opens the
// database "Memory" (its files live in this engine's memory file table);
// callers that must place files first (a lock file) call it after placing
// them.
class TFuzzDatabase {
 public:
  TFuzzDatabase();
  ~TFuzzDatabase();
  TFuzzDatabase(const TFuzzDatabase&) = delete;
  TFuzzDatabase& operator=(const TFuzzDatabase&) = delete;

  engine::TDataDirectory& Open();
  engine::TDataEngine& Engine() { return engine_; }
  engine::TDataDirectory& Directory() { return *directory_; }

 private:
  // Made before the engine, whose file system maps drives from then on.
  const std::string& private_folder_ = PrivateFolder();
  engine::TDataEngine engine_;
  engine::TDataSession session_{engine_};
  engine::TDataDirectory* directory_ = nullptr;
};

// Runs `step`; an engine error (any framework exception) is the expected
// answer to a bad file and ends the step. Anything else passes through.
template <typename Step>
void EngineErrorsOnly(Step&& step) {
  try {
    step();
  } catch (const framework::Exception&) {
  }
}

// Creates the engine file `name` (memory or physical) holding `bytes`;
// ReadWhole answers an existing file's bytes.
void WriteWhole(engine::TDataEngine& engine, const std::string& name, bool in_memory,
                std::span<const std::uint8_t> bytes);
Bytes ReadWhole(engine::TDataEngine& engine, const std::string& name, bool in_memory);

// Inputs holding several files: each file but the last as a 32-bit
// little-endian length and its bytes, the last one taking the rest. A
// length beyond the input takes what is there; missing files are empty.
std::vector<std::span<const std::uint8_t>> SplitFiles(std::span<const std::uint8_t> input, std::size_t count);
Bytes JoinFiles(const std::vector<Bytes>& files);

// Creates the sample table `name`: Name VARCHAR(20), Amount INTEGER, Price
// FLOAT, Born DATE, Paid BOOLEAN, Big LARGEINT, Notes MEMO and Photo
// GRAPHIC (compressed at level 6), the default primary index, the
// secondary index ByName (and, with `text_index`, a text index over
// Notes); 1024-byte index pages, 64-byte BLOB blocks; encrypted with
// kFuzzPassword when `encrypted`.
void CreateSampleTable(engine::TDataDirectory& directory, const std::string& name, bool text_index,
                       bool encrypted = false);
// Inserts `count` records of varied values (some null, BLOB values of
// several blocks) into the sample table `name`.
void FillSampleTable(engine::TDataDirectory& directory, const std::string& name, int count);

// Opens the table `name` and reads every record with its BLOB values in
// the primary order, then every record forwards and backwards in each
// secondary and the natural order.
void ReadWholeTable(engine::TDataDirectory& directory, const std::string& name);

}  // namespace orn::fuzz
