// The record wrapper of the engine component's trigger and error events: the
// record an engine cursor is writing, shown as a one-row dataset so that a
// handler reads its values through fields and, where the write has not
// happened yet, changes them. TKALDORRecordDataSet is that dataset: like the
// table it is a TKALDORBaseDataSet, reading its field definitions from an
// engine cursor (the writing one), but it owns no cursor; its one row is
// the engine's record buffer, and a field set through it is written straight
// into that buffer, so the engine stores the changed value. TKALDORRecord is
// what a handler receives: the dataset bound to the record of one hook call.
//
// Made and bound by the engine component on the thread of the writing
// cursor's session; a handler uses it only while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "components/kaldor_dataset.h"

namespace orn::engine {
class TDataCursor;
}  // namespace orn::engine

namespace orn::components {

class TKALDORRecordDataSet : public TKALDORBaseDataSet {
 public:
  explicit TKALDORRecordDataSet(framework::TComponent* owner) : TKALDORBaseDataSet(owner) {}
  // Closes (without writing anything back: the buffer holds every change).
  ~TKALDORRecordDataSet() override;

  // Shows `record` (a record of `cursor`, RecordSize bytes at least) as the
  // dataset's one row, with `cursor`'s fields. With `writable` the row is
  // in edit mode and field assignments change `record`; otherwise the
  // dataset is read-only. Both must outlive the binding (until Unbind).
  void Bind(engine::TDataCursor& cursor, std::span<std::uint8_t> record, bool writable);
  // Closes the dataset and forgets the record.
  void Unbind();

  bool CanModify() const override { return writable_; }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InitFieldDefs() override;
  std::size_t RecordBufferSize() const override;
  framework::TGetResult GetRecord(std::span<std::uint8_t> buffer, framework::TGetMode mode, bool do_check) override;
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  void InternalInitRecord(std::span<std::uint8_t> buffer) override;
  framework::TBookmarkFlag GetBookmarkFlag(std::span<const std::uint8_t> buffer) const override;
  void SetBookmarkFlag(std::span<std::uint8_t> buffer, framework::TBookmarkFlag flag) override;
  framework::TBookmark GetBookmarkData(std::span<const std::uint8_t> buffer) const override;
  void InternalGotoBookmark(const framework::TBookmark& bookmark) override;
  bool InternalBookmarkValid(const framework::TBookmark& bookmark) const override;
  int InternalCompareBookmarks(const framework::TBookmark& a, const framework::TBookmark& b) const override;
  int GetRecordCount() override { return 1; }
  bool GetFieldData(const framework::TField& field, std::span<const std::uint8_t> buffer,
                    std::span<std::uint8_t> data) const override;
  // Writes the value into the row and into the engine's record buffer.
  void SetFieldData(const framework::TField& field, std::span<std::uint8_t> buffer,
                    std::span<const std::uint8_t> data) override;
  // The row is the record being written: there is nothing to post or
  // delete ("Cannot modify a read-only dataset").
  void InternalPost(std::span<const std::uint8_t> buffer) override;
  void InternalDelete() override;

 private:
  engine::TDataCursor* cursor_ = nullptr;
  std::span<std::uint8_t> record_;
  bool writable_ = false;
  // 0 before the row, 1 on it, 2 after it.
  int position_ = 0;
};

class TKALDORRecord {
 public:
  TKALDORRecord();
  ~TKALDORRecord();
  TKALDORRecord(const TKALDORRecord&) = delete;
  TKALDORRecord& operator=(const TKALDORRecord&) = delete;

  // The dataset that shows the record.
  TKALDORRecordDataSet& DataSet() const { return *dataset_; }

  // The record's fields, as the dataset's.
  int FieldCount() const { return dataset_->FieldCount(); }
  framework::TField& Fields(int index) const { return dataset_->Fields(index); }
  framework::TField* FindField(std::u16string_view name) const { return dataset_->FindField(name); }
  framework::TField& FieldByName(std::u16string_view name) const { return dataset_->FieldByName(name); }

 private:
  std::unique_ptr<TKALDORRecordDataSet> dataset_;
};

}  // namespace orn::components
