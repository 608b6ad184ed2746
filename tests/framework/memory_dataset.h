// A dataset over rows kept in memory, for the framework tests. Its field
// definitions come from `defs`; each row is a record image with one slot a
// field: a flag byte (1 value, 0 null) and room for the field's native form.
// A record buffer is the image, a bookmark-flag byte and the row's id
// (int32, never reused), which is also its bookmark. The cursor is a
// position from -1 (before the first row) to rows.size() (after the last).
// Every step is written into `log` when one is given. Also the test helper
// ErrorOf.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/dataset.h"
#include "framework/exception.h"
#include "platform/codepage.h"

namespace orn::framework::test {

// The message of the EDatabaseError `action` raises, or "(none)".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(none)";
}

class TMemoryDataSet : public TDataSet {
 public:
  struct Def {
    std::u16string name;
    TFieldType type;
    int size = 0;
    bool required = false;
  };
  struct Row {
    std::int32_t id;
    std::vector<std::uint8_t> image;
  };

  explicit TMemoryDataSet(TComponent* owner) : TDataSet(owner) {}
  ~TMemoryDataSet() override {
    Destroying();
    Close();
  }

  // An integer "ID" that must have a value and a 20-character "Name".
  static std::vector<Def> IdAndName() {
    return {{u"ID", TFieldType::ftInteger, 0, true}, {u"Name", TFieldType::ftString, 20}};
  }

  // Appends a row of the IdAndName layout; returns its id.
  std::int32_t AddRow(std::int32_t id_value, std::string_view name) {
    std::vector<std::uint8_t> image(ImageSize());
    image[SlotAt(0)] = 1;
    std::memcpy(&image[SlotAt(0) + 1], &id_value, sizeof id_value);
    image[SlotAt(1)] = 1;
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(SlotAt(1) + 1));
    rows.push_back(Row{next_id_, std::move(image)});
    return next_id_++;
  }
  void AddRows(int count) {
    for (int i = 1; i <= count; ++i) AddRow(i, "Row" + std::to_string(i));
  }

  // The "ID" values of the rows in order.
  std::vector<std::int32_t> Ids() const {
    std::vector<std::int32_t> ids;
    for (const Row& row : rows) {
      std::int32_t value;
      std::memcpy(&value, &row.image[SlotAt(0) + 1], sizeof value);
      ids.push_back(value);
    }
    return ids;
  }

  // The "ID" of the current record, 0 without one.
  std::int32_t CurrentId() { return IsEmpty() ? 0 : FieldByName(u"ID").AsInteger(); }

  // The slot of field `index` (from 0) within a row image.
  std::size_t SlotAt(int index) const {
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) at += SlotSize(defs[static_cast<size_t>(i)]);
    return at;
  }

  void Attach(TCustomConnection* connection) { SetConnection(connection); }
  using TDataSet::ActiveBuffer;
  using TDataSet::Connection;

  std::vector<Def> defs = IdAndName();
  std::vector<Row> rows;
  std::vector<std::string>* log = nullptr;
  bool read_only = false;
  bool fail_open = false;                                // InternalOpen raises "Cannot open" after making the fields
  bool fail_post = false;                                // InternalPost raises "Cannot post"
  bool fail_edit = false;                                // InternalEdit raises "Cannot edit"
  bool fail_delete = false;                              // InternalDelete raises "Cannot delete"
  bool leave_on_close = false;                           // InternalClose leaves the connection
  std::vector<TIndexDef> indexes;                        // what UpdateIndexDefs puts into IndexDefs
  TDataSetState open_state = TDataSetState::dsInactive;  // the state InternalOpen saw

  int RecNo() const override {
    if (IsEmpty()) return -1;
    return Position(GetBookmarkData(ActiveBuffer())) + 1;
  }
  void SetRecNo(int value) override {
    CheckBrowseMode();
    DoBeforeScroll();
    pos_ = std::clamp(value - 1, -1, RowCount());
    Resync(true);
    DoAfterScroll();
  }
  bool CanModify() const override { return !read_only; }

 protected:
  void InternalOpen() override {
    Write("InternalOpen");
    open_state = State();
    InitFieldDefs();
    CreateFields();
    if (fail_open) DatabaseError(u"Cannot open");
    pos_ = -1;
  }
  void InternalClose() override {
    Write("InternalClose");
    DestroyFields();
    if (leave_on_close) SetConnection(nullptr);
  }
  void InitFieldDefs() override {
    Write("InitFieldDefs");
    FieldDefs().Clear();
    for (const Def& def : defs) FieldDefs().Add(def.name, def.type, def.size, def.required);
  }
  void UpdateIndexDefs() override {
    Write("UpdateIndexDefs");
    IndexDefs().Clear();
    for (const TIndexDef& index : indexes) {
      IndexDefs().Add(index.Name(), index.Fields(), index.Options(), index.DescFields());
    }
  }
  std::size_t RecordBufferSize() const override { return ImageSize() + 1 + sizeof(std::int32_t); }

  TGetResult GetRecord(std::span<std::uint8_t> buffer, TGetMode mode, bool do_check) override {
    switch (mode) {
      case TGetMode::gmNext:
        pos_ = std::min(pos_ + 1, RowCount());
        if (pos_ == RowCount()) return TGetResult::grEOF;
        break;
      case TGetMode::gmPrior:
        pos_ = std::max(pos_ - 1, -1);
        if (pos_ == -1) return TGetResult::grBOF;
        break;
      case TGetMode::gmCurrent:
        if (pos_ < 0 || pos_ >= RowCount()) {
          if (do_check) DatabaseError(u"No current record");
          return TGetResult::grError;
        }
        break;
    }
    const Row& row = rows[static_cast<size_t>(pos_)];
    std::copy(row.image.begin(), row.image.end(), buffer.begin());
    SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
    std::memcpy(&buffer[ImageSize() + 1], &row.id, sizeof row.id);
    return TGetResult::grOK;
  }

  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = RowCount(); }
  void InternalInitRecord(std::span<std::uint8_t>) override { Write("InternalInitRecord"); }

  TBookmarkFlag GetBookmarkFlag(std::span<const std::uint8_t> buffer) const override {
    return static_cast<TBookmarkFlag>(buffer[ImageSize()]);
  }
  void SetBookmarkFlag(std::span<std::uint8_t> buffer, TBookmarkFlag flag) override {
    buffer[ImageSize()] = static_cast<std::uint8_t>(flag);
  }
  TBookmark GetBookmarkData(std::span<const std::uint8_t> buffer) const override {
    const auto at = buffer.begin() + static_cast<std::ptrdiff_t>(ImageSize() + 1);
    return TBookmark(at, at + sizeof(std::int32_t));
  }
  void InternalGotoBookmark(const TBookmark& bookmark) override { pos_ = Position(bookmark); }
  bool InternalBookmarkValid(const TBookmark& bookmark) const override { return Position(bookmark) >= 0; }
  int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) const override {
    return Position(a) - Position(b);
  }
  int GetRecordCount() override { return RowCount(); }

  bool GetFieldData(const TField& field, std::span<const std::uint8_t> buffer,
                    std::span<std::uint8_t> data) const override {
    const std::size_t at = SlotAt(field.FieldNo() - 1);
    if (buffer[at] == 0) return false;
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at + 1), data.size(), data.begin());
    return true;
  }
  void SetFieldData(const TField& field, std::span<std::uint8_t> buffer, std::span<const std::uint8_t> data) override {
    const std::size_t at = SlotAt(field.FieldNo() - 1);
    const std::size_t size = SlotSize(defs[static_cast<size_t>(field.FieldNo() - 1)]);
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
    buffer[at] = data.empty() ? 0 : 1;
    std::copy(data.begin(), data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at + 1));
  }

  void InternalEdit() override {
    Write("InternalEdit");
    if (fail_edit) DatabaseError(u"Cannot edit");
  }
  void InternalInsert() override { Write("InternalInsert"); }
  void InternalCancel() override { Write("InternalCancel"); }
  void InternalRefresh() override { Write("InternalRefresh"); }
  void InternalPost(std::span<const std::uint8_t> buffer) override {
    Write("InternalPost");
    if (fail_post) DatabaseError(u"Cannot post");
    std::vector<std::uint8_t> image(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(ImageSize()));
    if (State() == TDataSetState::dsEdit) {
      rows[static_cast<size_t>(pos_)].image = std::move(image);
      return;
    }
    if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfEOF) pos_ = RowCount();
    pos_ = std::clamp(pos_, 0, RowCount());
    rows.insert(rows.begin() + pos_, Row{next_id_++, std::move(image)});
  }
  void InternalDelete() override {
    Write("InternalDelete");
    if (fail_delete) DatabaseError(u"Cannot delete");
    rows.erase(rows.begin() + pos_);
  }

 private:
  // Room for any native form of `def`: the flag, 8 bytes, and two bytes a
  // character or byte of its size and one more.
  static std::size_t SlotSize(const Def& def) { return 1 + 8 + 2 * (static_cast<std::size_t>(def.size) + 1); }
  std::size_t ImageSize() const { return SlotAt(static_cast<int>(defs.size())); }
  int RowCount() const { return static_cast<int>(rows.size()); }

  // The position of the row of `bookmark`, or -1.
  int Position(const TBookmark& bookmark) const {
    std::int32_t id = 0;
    if (bookmark.size() != sizeof id) return -1;
    std::memcpy(&id, bookmark.data(), sizeof id);
    for (int i = 0; i < RowCount(); ++i) {
      if (rows[static_cast<size_t>(i)].id == id) return i;
    }
    return -1;
  }

  void Write(const char* step) {
    if (log != nullptr) log->push_back(step);
  }

  int pos_ = -1;
  std::int32_t next_id_ = 1;
};

}  // namespace orn::framework::test
