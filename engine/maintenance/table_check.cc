/*
 * Checks an open table without writing to it and collects each problem as one line of text.
 * TTableCheck runs its passes in a fixed order: the headers, the text-index parameters, then a
 * read of every record slot that fills the status, link, RecordID and BLOB-reference tables the
 * later passes need. The free chain, each index and the BLOB file are then checked against those
 * tables. VerifyTable first makes sure that opening would not rebuild the index file, then opens
 * the table read-only under its read lock and runs the check with progress and logging.
 */
#include "engine/maintenance/table_check.h"

#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "engine/base/engine_settings.h"
#include "engine/base/names.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/database/table_swap.h"
#include "engine/files/engine_file.h"
#include "engine/files/file_table.h"
#include "engine/maintenance/table_read_lock.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/text_index_params.h"

namespace orn::engine {
namespace {

// A BLOB value a record refers to.
struct TBlobReference {
  std::int32_t Slot = 0;
  std::string Field;
  // A first block of 0 gives CheckChain nothing to walk and no size to compare.
  std::int32_t FirstBlock = 0;
};

class TTableCheck {
 public:
  TTableCheck(TDataCursor& cursor, const TCheckProgress& progress)
      : cursor_(cursor), table_(cursor.Table()), prefix_(cursor.Table().DisplayName() + ": "), progress_(progress) {}

  // The slot pass fills status_, links_, ids_, active_ and blobs_ for the passes after it; when it
  // stops early those tables are partial, so the run ends there. Index slots 0 (the primary)
  // through SecondaryIndexCount are walked; the text index only has its parameters checked.
  std::vector<std::string> Run() {
    CheckHeaders();
    CheckTextIndexParams();
    if (!CheckSlots()) return problems_;
    CheckFreeChain();
    for (int slot = 0; slot <= cursor_.SecondaryIndexCount(); ++slot) CheckIndex(slot);
    if (table_.HasBlobs()) CheckBlobs();
    return problems_;
  }

 private:
  void Add(const std::string& problem) { problems_.push_back(prefix_ + problem); }

  // A header that VerifyHeaders refuses is reported with the exception's text, and the per-file
  // header checks still run afterwards; every message their report callback gets becomes a
  // problem.
  void CheckHeaders() {
    try {
      table_.VerifyHeaders();
    } catch (const std::exception& e) {
      Add(e.what());
    }
    const TRepairReport report = [this](const std::string& message) { Add(message); };
    table_.DataFile().RepairHeader(false, report);
    table_.IndexFile().RepairHeader(false, report);
    if (table_.HasBlobs()) table_.BlobFile().RepairHeader(false, report);
  }

  // The text index's parameter chain, when the table has one.
  void CheckTextIndexParams() {
    if (table_.IndexFile().AuxPage(kTextIndexSlot) == 0) return;
    try {
      ReadTextIndexParams(table_.IndexFile());
    } catch (const std::exception& e) {
      Add(std::string("the text-index parameters cannot be read: ") + e.what());
    }
  }

  // Reads every slot: statuses, links, RecordIDs, hashes and BLOB
  // references. False when the table changed meanwhile.
  bool CheckSlots() {
    TDataFile& data = table_.DataFile();
    const std::span<const TFieldDefinition> fields = data.FieldDefs();
    const std::int32_t slots = data.PhysicalRecordCount();
    // Both are indexed by slot number, which starts at 1, so entry 0 is unused: 10 slots give 11
    // entries.
    status_.assign(static_cast<std::size_t>(slots) + 1, 0);
    links_.assign(static_cast<std::size_t>(slots) + 1, 0);
    for (std::int32_t slot = 1; slot <= slots; ++slot) {
      const TPinnedBuffer<TRecord> pin = data.GetBuffer(0, slot, {.Mode = TReadMode::kForward}).As<TRecord>();
      // An empty pin is taken as the table having changed; false makes Run skip the passes that
      // would read the partial tables.
      if (!pin) {
        Add("the table changed during the check");
        return false;
      }
      const TRecord& record = *pin;
      const std::span<const std::uint8_t> image(record.Data(), data.RecordSize());
      status_[static_cast<std::size_t>(slot)] = record.Status();
      links_[static_cast<std::size_t>(slot)] = record.SlotLink();
      if (record.Status() == kRecordActive)
        CheckRecord(slot, record.GetRecordID(), record.GetRecordHash(), image, fields);
      if (progress_) progress_(slot, slots);
    }
    if (active_ != data.RecordCount()) {
      Add("the header counts " + std::to_string(data.RecordCount()) + " records, the slots hold " +
          std::to_string(active_));
    }
    return true;
  }

  void CheckRecord(std::int32_t slot, std::int32_t id, const TDigest& hash, std::span<const std::uint8_t> image,
                   std::span<const TFieldDefinition> fields) {
    ++active_;
    const std::string where = "record " + std::to_string(id) + " (slot " + std::to_string(slot) + ")";
    if (ComputeRecordHash(image, fields) != hash) Add(where + ": its hash does not match its data");
    // emplace keeps the first slot seen for an ID, so each later duplicate is reported against
    // that slot.
    if (!ids_.emplace(id, slot).second) Add(where + ": RecordID used by slot " + std::to_string(ids_[id]) + " too");
    for (const TFieldDefinition& field : fields) {
      if (!field.IsBlob()) continue;
      std::uint8_t value[8] = {};
      // Nothing is collected when GetField answers true; otherwise the value's first four bytes,
      // in host byte order, are taken as the chain's first block.
      if (GetField(field, image, value)) continue;
      std::int32_t first = 0;
      std::memcpy(&first, value, sizeof first);
      blobs_.push_back({slot, field.FieldName, first});
    }
  }

  void CheckFreeChain() {
    const std::int32_t slots = static_cast<std::int32_t>(status_.size()) - 1;
    std::set<std::int32_t> chained;
    // The walk starts at the data file's first free slot and follows the links read in CheckSlots
    // until it reaches 0.
    for (std::int32_t slot = table_.DataFile().FirstFreeRecord(); slot != 0;
         slot = links_[static_cast<std::size_t>(slot)]) {
      // Each check below ends the walk at the first fault and returns before the count comparison,
      // since the chain is then not known in full.
      if (slot < 1 || slot > slots) {
        Add("the free chain of record slots leads to slot " + std::to_string(slot) + ", outside the file");
        return;
      }
      if (status_[static_cast<std::size_t>(slot)] != kRecordDeleted) {
        Add("the free chain of record slots reaches slot " + std::to_string(slot) + ", which is not deleted");
        return;
      }
      if (!chained.insert(slot).second) {
        Add("the free chain of record slots runs in a circle at slot " + std::to_string(slot));
        return;
      }
    }
    // Every chained slot is distinct and deleted, so chained never exceeds deleted and the
    // difference is what the chain misses: 5 deleted slots with 3 chained report 2.
    std::int32_t deleted = 0;
    for (std::int32_t slot = 1; slot <= slots; ++slot)
      deleted += status_[static_cast<std::size_t>(slot)] == kRecordDeleted;
    if (deleted != static_cast<std::int32_t>(chained.size())) {
      Add(std::to_string(deleted - static_cast<std::int32_t>(chained.size())) +
          " deleted record slots are not in the free chain");
    }
  }

  void CheckIndex(int slot) {
    const TIndexDefinition& index = cursor_.IndexDef(slot);
    const std::string name = slot == kPrimaryIndexSlot ? "primary index" : "index " + index.IndexName;
    // An exception from the cursor is reported under the index's name and ends only this index's
    // walk; the other indexes are still checked.
    try {
      cursor_.SetIndexSlot(slot);
      std::vector<std::uint8_t> record(cursor_.RecordSize());
      std::vector<std::uint8_t> key(index.KeySize);
      std::vector<std::uint8_t> stored(cursor_.BookmarkSize());
      std::vector<std::uint8_t> previous;
      std::map<std::int32_t, int> seen;
      std::int32_t entries = 0;
      cursor_.First();
      while (cursor_.Next(record) == 0) {
        ++entries;
        std::int32_t id = 0;
        std::memcpy(&id, record.data() + kRecordIDAt, sizeof id);
        const std::string where = name + ", record " + std::to_string(id);
        // The cursor's bookmark is the stored key; it must equal, byte for byte, the key rebuilt
        // from the record's data.
        cursor_.GetBookmark(stored);
        cursor_.BuildKey(record, key);
        if (key != stored) Add(where + ": the key does not match the record's data");
        if (!previous.empty()) {
          // Keys must not decrease; on a unique index equal neighbours are out of order too.
          const int order = cursor_.CompareBookmarks(previous, stored);
          if (order > 0 || (order == 0 && index.Unique)) Add(where + ": the key is out of order");
        }
        previous = stored;
        // Reporting at exactly 2 names a RecordID once, however often it is indexed.
        if (++seen[id] == 2) Add(where + ": indexed more than once");
        // ids_ holds only the IDs of active records, so an entry for a deleted or unknown record
        // shows here.
        if (!ids_.contains(id)) Add(where + ": no live record has this RecordID");
      }
      if (entries != active_) {
        Add(name + ": " + std::to_string(entries) + " entries for " + std::to_string(active_) + " records");
      }
    } catch (const std::exception& e) {
      Add(name + ": " + e.what());
    }
  }

  void CheckBlobs() {
    TBlobFile& file = table_.BlobFile();
    const std::int32_t blocks = file.NextBlockNumber() - 1;
    // 0: not reached yet, 1: in a value's chain, 2: on the free list.
    std::vector<std::uint8_t> use(static_cast<std::size_t>(std::max(blocks, 0)) + 1, 0);
    try {
      // Chains are walked first, so on the free list a block marked 1 belongs to a value and one
      // marked 2 means the list came back to itself.
      for (const TBlobReference& value : blobs_) CheckChain(file, value, use);
      std::int32_t steps = 0;
      for (std::int32_t block = file.FirstFreeBlock(); block != 0; ++steps) {
        if (block < 1 || block > blocks) {
          Add("the BLOB free list leads to block " + std::to_string(block) + ", outside the file");
          break;
        }
        if (use[static_cast<std::size_t>(block)] != 0) {
          Add("the BLOB free list reaches block " + std::to_string(block) +
              (use[static_cast<std::size_t>(block)] == 1 ? ", which a value uses" : " twice"));
          break;
        }
        use[static_cast<std::size_t>(block)] = 2;
        block = file.RequireBlock(block)->NextBlock();
      }
    } catch (const std::exception& e) {
      Add(std::string("BLOB file: ") + e.what());
      return;
    }
    std::int32_t lost = 0;
    for (std::int32_t block = 1; block <= blocks; ++block) lost += use[static_cast<std::size_t>(block)] == 0;
    if (lost > 0) Add(std::to_string(lost) + " BLOB blocks are neither in a value nor on the free list");
  }

  void CheckChain(TBlobFile& file, const TBlobReference& value, std::vector<std::uint8_t>& use) {
    const std::int32_t blocks = static_cast<std::int32_t>(use.size()) - 1;
    const std::string where = "BLOB field " + value.Field + " of slot " + std::to_string(value.Slot);
    std::int32_t previous = 0;
    std::int64_t total = -1;
    std::int64_t used = 0;
    for (std::int32_t block = value.FirstBlock; block != 0;) {
      if (block < 1 || block > blocks) {
        Add(where + ": the chain leads to block " + std::to_string(block) + ", outside the file");
        return;
      }
      // A block already marked belongs to another value or appears earlier in this chain, so a
      // chain running in a circle also stops here.
      if (use[static_cast<std::size_t>(block)] != 0) {
        Add(where + ": block " + std::to_string(block) + " is used twice");
        return;
      }
      use[static_cast<std::size_t>(block)] = 1;
      const TPinnedBuffer<TBlock> pin = file.RequireBlock(block);
      if (pin->PrevBlock() != previous)
        Add(where + ": block " + std::to_string(block) + " links back to the wrong block");
      // The size comes from the first block alone, and the blocks' used bytes must add up to it: a
      // first block saying 1000, with blocks using 512 and 488, is sound.
      if (total < 0) total = pin->TotalSize();
      used += pin->UsedBytes();
      previous = block;
      block = pin->NextBlock();
    }
    if (total >= 0 && used != total) {
      Add(where + ": the chain holds " + std::to_string(used) + " bytes, its first block says " +
          std::to_string(total));
    }
  }

  TDataCursor& cursor_;
  TDataTable& table_;
  const std::string prefix_;
  const TCheckProgress& progress_;
  std::vector<std::string> problems_;
  std::vector<std::uint8_t> status_;
  std::vector<std::int32_t> links_;
  std::map<std::int32_t, std::int32_t> ids_;
  std::int32_t active_ = 0;
  std::vector<TBlobReference> blobs_;
};

}  // namespace

std::vector<std::string> CheckTable(TDataCursor& cursor, const TCheckProgress& progress) {
  return TTableCheck(cursor, progress).Run();
}

namespace {

// Opening a table whose index file is missing or too short to hold its
// header rebuilds that file (unless a swap of the table's files is to be
// finished first).
bool IndexFileReadable(TDataDirectory& directory, std::string_view table_name) {
  TDataEngine& engine = directory.Engine();
  // The trimmed name gets the data extension unless it already ends in it, case ignored;
  // TableFileNames answers the table's file names with the index file at position 1.
  std::string data_file = directory.Directory() + std::string(Trim(table_name));
  if (!EndsWithNoCase(data_file, engine.Settings().TableDataExtension))
    data_file += engine.Settings().TableDataExtension;
  // A swap of new files that a killed process left half done is finished
  // by the opening, which then finds the files in place.
  const std::vector<std::string> files = TableFileNames(engine.Settings(), data_file);
  // Both cases answer true so that opening the table takes its own course: finishing the swap, or
  // raising the missing-table error.
  if (SwapInterrupted(engine, directory.IsMemory(), files)) return true;
  if (!engine.Files(directory.IsMemory()).FileExists(data_file)) return true;  // opening reports the missing table
  TEngineFile index(engine);
  index.FileName = files[1];
  index.InMemory = directory.IsMemory();
  index.ReadOnly = true;
  if (!index.Exists()) return false;
  index.Open();
  return index.GetSize() >= kIndexHeaderSize;
}

}  // namespace

std::vector<std::string> VerifyTable(TDataDirectory& directory, std::string_view table_name,
                                     const TMaintenanceHooks& hooks) {
  std::vector<std::string> problems;
  if (!IndexFileReadable(directory, table_name)) {
    problems.push_back(std::string(Trim(table_name)) +
                       ": the index file is missing or cut short (opening the table would rebuild it)");
  } else {
    TDataCursor cursor(directory);
    cursor.SetTableName(table_name);
    cursor.ReadOnly = true;
    cursor.Maintenance = true;
    cursor.Open();
    // The lock is held to the end of the function and the headers are read after it is taken, so
    // no writer changes them during the check.
    TTableReadLock lock(cursor.Table());
    cursor.Table().ReadHeaders();
    TProgressSteps steps(hooks, "Verifying");
    problems = CheckTable(cursor, [&](std::int32_t slot, std::int32_t slots) { steps.Report(slot, slots); });
    // Report(1, 1) brings the step to 100 when the slot loop did not, as for a table with no
    // slots; once 100 has been sent, nothing more goes out.
    steps.Report(1, 1);
  }
  if (hooks.Log) {
    for (const std::string& problem : problems) hooks.Log(problem);
  }
  return problems;
}

}  // namespace orn::engine
