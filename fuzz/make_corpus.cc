// Writes the seed corpora of the fuzz harnesses: small valid files made by
// the engine, one folder per harness under the folder given.
//
//   fuzz_make_corpus <fuzz folder>/corpus
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/backup/table_stream.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/files/engine_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using orn::engine::TEngineFile;
using orn::fuzz::Bytes;
using orn::fuzz::TFuzzDatabase;

// Creates out_root/harness when needed and replaces any earlier file of the same name with the
// bytes, written raw in binary mode.
void Save(const std::filesystem::path& out_root, const std::string& harness, const std::string& name,
          const Bytes& bytes) {
  std::filesystem::create_directories(out_root / harness);
  std::ofstream out(out_root / harness / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns `first` followed by `rest`, one byte longer; for example, first 1 and rest {7, 8} give
// {1, 7, 8}. It supplies the leading choice byte that several harnesses read.
Bytes Prefixed(std::uint8_t first, const Bytes& rest) {
  Bytes bytes(rest.size() + 1);
  bytes[0] = first;
  std::copy(rest.begin(), rest.end(), bytes.begin() + 1);
  return bytes;
}

// Each entry gives one table_open seed. A fresh database gets the sample table with the given
// record count, and its three files are joined into the single input that the harness splits back
// apart.
void TableSeeds(const std::filesystem::path& out_root) {
  struct TSeed {
    const char* name;
    int records;
    bool text_index;
    bool encrypted;
  } seeds[] = {{"empty", 0, false, false},
               {"records_blobs", 5, false, false},
               {"text_index", 3, true, false},
               {"encrypted", 2, false, true}};
  for (const TSeed& seed : seeds) {
    TFuzzDatabase db;
    orn::fuzz::CreateSampleTable(db.Open(), "Fuzz", seed.text_index, seed.encrypted);
    orn::fuzz::FillSampleTable(db.Directory(), "Fuzz", seed.records);
    // Closes the tables no cursor holds, so the files are read after the table is closed rather
    // than while it is open.
    db.Directory().CloseUnusedTables();
    std::vector<Bytes> files;
    // The order .dat, .idx, .blb matches the harness, which writes files[0], files[1] and files[2]
    // to those names.
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      files.push_back(orn::fuzz::ReadWhole(db.Engine(), std::string("Fuzz") + extension, true));
    }
    Save(out_root, "table_open", seed.name, orn::fuzz::JoinFiles(files));
  }
}

// Makes two backup seeds, at compression levels 1 and 6. Each backs up a database holding a
// three-record table without a text index and a one-record table with one.
void BackupSeeds(const std::filesystem::path& out_root) {
  for (std::uint8_t compression : {1, 6}) {
    TFuzzDatabase db;
    orn::engine::TDataDirectory& directory = db.Open();
    orn::fuzz::CreateSampleTable(directory, "Fuzz", false);
    orn::fuzz::FillSampleTable(directory, "Fuzz", 3);
    orn::fuzz::CreateSampleTable(directory, "Words", true);
    orn::fuzz::FillSampleTable(directory, "Words", 1);
    directory.CloseUnusedTables();
    const std::string name = orn::fuzz::PrivateFolder() + "seed.bkp";
    // Backup log lines go to stderr, so a failing seed backup leaves its messages behind.
    directory.SetLogHandler(nullptr,
                            [](void*, const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    // A failed backup stops the tool with an exception instead of saving a seed.
    if (!directory.Backup(name, "seed", compression, {"Fuzz", "Words"}, false, false)) {
      throw std::runtime_error("the seed backup failed");
    }
    // Saved as two_tables_level1 and two_tables_level6. The backup is read with the flag false,
    // where every other seed read here passes true.
    Save(out_root, "backup", "two_tables_level" + std::to_string(compression),
         orn::fuzz::ReadWhole(db.Engine(), name, false));
  }
}

// Each entry gives two compressed_stream seeds of the same content. One is a stream written by
// SaveToFile, prefixed 0. The other is a block written by CopyTo, prefixed 1 and headed by the
// content length as four little-endian bytes.
void CompressedStreamSeeds(const std::filesystem::path& out_root) {
  struct TSeed {
    const char* name;
    std::size_t length;
    std::uint8_t level;
  } seeds[] = {{"small_level6", 3000, 6}, {"two_pieces_level1", 70000, 1}, {"stored", 300, 0}};
  for (const TSeed& seed : seeds) {
    TFuzzDatabase db;
    Bytes content(seed.length);
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<std::uint8_t>("kaldor fuzz "[i % 12] + i / 997);
    orn::fuzz::WriteWhole(db.Engine(), "source.dat", true, content);
    TEngineFile source(db.Engine());
    source.InMemory = true;
    source.FileName = "source.dat";
    source.Open();
    source.SaveToFile("stream.dbk", seed.level, {}, 0);
    Save(out_root, "compressed_stream", std::string("stream_") + seed.name,
         Prefixed(0, orn::fuzz::ReadWhole(db.Engine(), "stream.dbk", true)));
    TEngineFile block(db.Engine());
    block.InMemory = true;
    block.FileName = "block.bkp";
    block.Create();
    source.CopyTo(block, seed.level, {}, 0);
    // The block is closed before its bytes are read back from the engine.
    block.Close();
    Bytes framed(4);
    // The header holds seed.length, e.g. 70000 for two_pieces_level1, ahead of the written block.
    orn::engine::StoreLE(framed.data(), static_cast<std::uint32_t>(seed.length));
    const Bytes written = orn::fuzz::ReadWhole(db.Engine(), "block.bkp", true);
    framed.insert(framed.end(), written.begin(), written.end());
    Save(out_root, "compressed_stream", std::string("block_") + seed.name, Prefixed(1, framed));
  }
}

// For 0 and 4 records, saves the table as a stream in mode 0 and in mode 1, with a fresh cursor
// for each. This gives records_0, headers_0, records_4 and headers_4, each prefixed with the mode
// byte whose low bit the harness reads.
void TableStreamSeeds(const std::filesystem::path& out_root) {
  for (int records : {0, 4}) {
    TFuzzDatabase db;
    orn::fuzz::CreateSampleTable(db.Open(), "Fuzz", false);
    orn::fuzz::FillSampleTable(db.Directory(), "Fuzz", records);
    for (std::uint8_t mode : {0, 1}) {
      orn::engine::TDataCursor cursor(db.Directory());
      cursor.SetTableName("Fuzz");
      cursor.Open();
      const Bytes stream = orn::engine::SaveToStream(cursor, static_cast<orn::engine::TStreamMode>(mode));
      Save(out_root, "table_stream", (mode ? "headers_" : "records_") + std::to_string(records),
           Prefixed(mode, stream));
    }
  }
}

// Saves the lock file of a freshly opened database, then saves it again after GetTableLocks has
// run for three tables with names of different lengths.
void LockFileSeeds(const std::filesystem::path& out_root) {
  TFuzzDatabase db;
  orn::engine::TDataDirectory& directory = db.Open();
  Save(out_root, "lock_file", "no_tables", orn::fuzz::ReadWhole(db.Engine(), "kaldor.lck", true));
  for (const char* table : {"Customer", "Orders", "A much longer table name"}) directory.Locks()->GetTableLocks(table);
  Save(out_root, "lock_file", "three_tables", orn::fuzz::ReadWhole(db.Engine(), "kaldor.lck", true));
}

}  // namespace

// Needs exactly one argument, the corpus folder, and otherwise exits with code 2. Each seed group
// builds its own databases; an exception in any group ends the tool before the later groups run.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path out_root = argv[1];
  TableSeeds(out_root);
  BackupSeeds(out_root);
  CompressedStreamSeeds(out_root);
  TableStreamSeeds(out_root);
  LockFileSeeds(out_root);
  return 0;
}
