/*
 * Checks a dataset's state machine through TMemoryDataSet, which writes its internal steps
 * (InternalOpen, InternalPost and so on) into the same log that WatchEvents fills with event
 * names. The tests can therefore compare exact interleavings of events and steps. They cover
 * opening and closing, fields built from definitions, navigation with its Bof and Eof rules,
 * bookmarks, record numbers, edit, insert, append and delete sequences, refused changes, refresh,
 * calculated fields, and error events that fail, abort or retry. They also cover a connection
 * closing its datasets, and a stored Active value taking effect when the form is loaded.
 */
#include "framework/dataset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/connection.h"
#include "framework/exception.h"
#include "framework/form_loader.h"
#include "tests/framework/memory_dataset.h"

namespace orn::framework::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Log = std::vector<std::string>;
using enum TDataSetState;

// These are the error texts compared through ErrorOf. As the checks below rely on, ErrorOf gives
// "(none)" when nothing is thrown.
constexpr char kClosed[] = "Cannot perform this operation on a closed dataset";
constexpr char kOpen[] = "Cannot perform this operation on an open dataset";
constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
constexpr char kReadOnly[] = "Cannot modify a read-only dataset";

// Writes each event of `dataset` into `log` by its name.
void WatchEvents(TDataSet& dataset, Log& log) {
  // Each handler holds `log` by reference and `name` as a pointer to a string literal, so the
  // names stay valid for as long as the handlers live.
  auto logging = [&log](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  dataset.SetBeforeOpen(logging("BeforeOpen"));
  dataset.SetAfterOpen(logging("AfterOpen"));
  dataset.SetBeforeClose(logging("BeforeClose"));
  dataset.SetAfterClose(logging("AfterClose"));
  dataset.SetBeforeInsert(logging("BeforeInsert"));
  dataset.SetAfterInsert(logging("AfterInsert"));
  dataset.SetBeforeEdit(logging("BeforeEdit"));
  dataset.SetAfterEdit(logging("AfterEdit"));
  dataset.SetBeforePost(logging("BeforePost"));
  dataset.SetAfterPost(logging("AfterPost"));
  dataset.SetBeforeCancel(logging("BeforeCancel"));
  dataset.SetAfterCancel(logging("AfterCancel"));
  dataset.SetBeforeDelete(logging("BeforeDelete"));
  dataset.SetAfterDelete(logging("AfterDelete"));
  dataset.SetBeforeScroll(logging("BeforeScroll"));
  dataset.SetAfterScroll(logging("AfterScroll"));
  // The refresh and calc-field events are not watched here; the tests that need them install their
  // own handlers.
  dataset.SetOnNewRecord(logging("OnNewRecord"));
}

class DataSetTest : public ::testing::Test {
 protected:
  DataSetTest() {
    ds->SetName(u"Table");
    // The dataset's internal steps go into the fixture's log, between the event lines.
    ds->log = &log;
    WatchEvents(*ds, log);
  }

  // Opens `ds` on `rows` rows and forgets what that logged.
  void OpenWith(int rows) {
    ds->AddRows(rows);
    ds->Open();
    // Clearing the log leaves each test with only the lines of the steps it checks.
    log.clear();
  }

  Log log;
  // `log` outlives `module`, because closing the dataset while the module is destroyed still
  // writes InternalClose into it.
  std::unique_ptr<TComponent> module = std::make_unique<TComponent>(nullptr);
  TMemoryDataSet* ds = Create<TMemoryDataSet>(*module);
};

TEST_F(DataSetTest, OpenAndCloseRunTheirStepsAndEventsInOrder) {
  ds->AddRows(2);
  ds->Open();
  // open_state is kept by the memory dataset. It must read dsOpening, even though State() reads
  // dsBrowse once Open returns.
  EXPECT_EQ(ds->open_state, dsOpening);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->CurrentId(), 1);
  ds->SetActive(true);  // no change: nothing runs
  // Opening raises AfterScroll but no BeforeScroll, and SetActive(true) on an open dataset adds
  // nothing.
  EXPECT_THAT(log, ElementsAre("BeforeOpen", "InternalOpen", "InitFieldDefs", "AfterOpen", "AfterScroll"));

  log.clear();
  ds->Close();
  ds->SetActive(false);
  EXPECT_THAT(log, ElementsAre("BeforeClose", "InternalClose", "AfterClose"));
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_EQ(ds->FieldCount(), 0);
  // A closed dataset reports Bof, Eof and IsEmpty all true.
  EXPECT_TRUE(ds->Bof() && ds->Eof() && ds->IsEmpty());
}

TEST_F(DataSetTest, FailedOpenClosesTheCursorAndLeavesTheDataSetClosed) {
  ds->AddRows(1);
  ds->SetBeforeOpen([](TDataSet*) { DatabaseError(u"Not now"); });
  EXPECT_EQ(ErrorOf([&] { ds->Open(); }), "Not now");
  // The failing handler replaced the BeforeOpen logger, and the error stopped Open before
  // InternalOpen ran, so nothing was logged.
  EXPECT_THAT(log, ElementsAre());

  WatchEvents(*ds, log);
  ds->fail_open = true;
  EXPECT_EQ(ErrorOf([&] { ds->Open(); }), "Cannot open");
  // The failure comes after InitFieldDefs; InternalClose undoes the partial open, and no AfterOpen
  // follows.
  EXPECT_THAT(log, ElementsAre("BeforeOpen", "InternalOpen", "InitFieldDefs", "InternalClose"));
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_EQ(ds->FieldCount(), 0);

  ds->fail_open = false;
  ds->Open();
  EXPECT_EQ(ds->CurrentId(), 1);
}

TEST_F(DataSetTest, ClosingAbandonsAnEditInProgress) {
  OpenWith(1);
  ds->Edit();
  ds->FieldByName(u"ID").SetAsInteger(7);
  log.clear();

  ds->Close();

  // Closing during an edit runs InternalCancel with no cancel events, so the ID change to 7 is
  // lost.
  EXPECT_THAT(log, ElementsAre("BeforeClose", "InternalCancel", "InternalClose", "AfterClose"));
  EXPECT_THAT(ds->Ids(), ElementsAre(1));
}

TEST_F(DataSetTest, DestroyingTheOwnerClosesWithoutEvents) {
  OpenWith(1);
  module.reset();
  // Destruction by the owner closes through InternalClose alone, with no BeforeClose or
  // AfterClose.
  EXPECT_THAT(log, ElementsAre("InternalClose"));
}

TEST_F(DataSetTest, FieldsAreMadeFromTheDefinitionsWhileOpen) {
  // Each definition gives a name, a type, a size and whether the field is required.
  ds->defs = {{u"ID", TFieldType::ftAutoInc},
              {u"Name", TFieldType::ftString, 20, true},
              {u"Price", TFieldType::ftCurrency},
              {u"Notes", TFieldType::ftMemo}};
  ds->Open();

  ASSERT_EQ(ds->FieldCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const TMemoryDataSet::Def& def = ds->defs[static_cast<size_t>(i)];
    const TField& field = ds->Fields(i);
    EXPECT_EQ(field.FieldName(), def.name);
    EXPECT_EQ(field.DataType(), def.type);
    EXPECT_EQ(field.Size(), def.size);
    EXPECT_EQ(field.Required(), def.required);
    // FieldNo counts from 1, in the order of the definitions.
    EXPECT_EQ(field.FieldNo(), i + 1);
    EXPECT_EQ(&field.DataSet(), ds);
  }
  EXPECT_NE(dynamic_cast<TIntegerField*>(&ds->Fields(0)), nullptr);
  EXPECT_NE(dynamic_cast<TStringField*>(&ds->Fields(1)), nullptr);
  EXPECT_NE(dynamic_cast<TFloatField*>(&ds->Fields(2)), nullptr);
  EXPECT_NE(dynamic_cast<TBlobField*>(&ds->Fields(3)), nullptr);
  // Field names are matched without regard to case.
  EXPECT_EQ(&ds->FieldByName(u"pRICE"), &ds->Fields(2));
  EXPECT_EQ(ds->FindField(u"Cost"), nullptr);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"Cost"); }), "Field 'Cost' not found");
  EXPECT_THROW(ds->Fields(4), EListError);

  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"ID"); }), "Field 'ID' not found");
}

TEST_F(DataSetTest, DefinitionsWithoutFieldFailTheOpen) {
  const struct {
    TMemoryDataSet::Def def;
    const char* error;
  } kCases[] = {
      {{u"X", TFieldType::ftString, 0}, "Invalid field size"},
      {{u"X", TFieldType::ftVarBytes, 8193}, "Invalid field size"},
      {{u"X", TFieldType::ftInteger, 4}, "Invalid field size"},
      {{u"X", TFieldType::ftBCD, 33}, "Invalid field size"},
      {{u"X", TFieldType::ftUnknown}, "Field 'X' is of an unknown type"},
      {{u"X", TFieldType::ftADT}, "Field 'X' is of an unknown type"},
      {{u"id", TFieldType::ftInteger}, "Duplicate name 'id' in TFieldDefs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    // A valid ID comes first, so the failure comes from the second definition, and the ID field
    // must not be left behind after it.
    ds->defs = {{u"ID", TFieldType::ftInteger}, c.def};
    EXPECT_EQ(ErrorOf([&] { ds->Open(); }), c.error);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(ds->FieldCount(), 0);
  }
}

// One navigation step and what it leaves.
struct Step {
  // `scrolls` counts the BeforeScroll events and the AfterScroll events, each of which must equal
  // it.
  const char* op;  // "First", "Last", "Next", "Prior" or "MoveBy"
  int id;          // the current record's ID, 0 for none
  bool bof;
  bool eof;
  int scrolls;  // AfterScroll events raised
  int distance = 0;
  int moved = 0;  // MoveBy's result
};

TEST_F(DataSetTest, NavigationFollowsTheBofAndEofRules) {
  // Worked through the 3-row case: from record 3 with Eof, Prior goes to 2. MoveBy(5) then moves 1
  // step to 3 and sets Eof. MoveBy(-5) moves -2 to record 1 and sets Bof. MoveBy(2) lands on 3
  // without setting Eof, and MoveBy(0) raises no scroll events. On an empty dataset, First and
  // Last still raise one pair of scroll events, while Next, Prior and MoveBy raise none.
  const struct {
    int rows;
    std::vector<Step> steps;
  } kCases[] = {
      {0,
       {{"First", 0, true, true, 1},
        {"Next", 0, true, true, 0},
        {"Prior", 0, true, true, 0},
        {"Last", 0, true, true, 1},
        {"MoveBy", 0, true, true, 0, 3, 0}}},
      {1,
       {{"Next", 1, false, true, 1},
        {"Next", 1, false, true, 0},
        {"Prior", 1, true, false, 1},
        {"Prior", 1, true, false, 0},
        {"Last", 1, false, true, 1},
        {"First", 1, true, false, 1}}},
      {3,
       {{"Next", 2, false, false, 1},
        {"Next", 3, false, false, 1},
        {"Next", 3, false, true, 1},
        {"Prior", 2, false, false, 1},
        {"MoveBy", 3, false, true, 1, 5, 1},
        {"MoveBy", 1, true, false, 1, -5, -2},
        {"MoveBy", 3, false, false, 1, 2, 2},
        {"MoveBy", 3, false, false, 0, 0, 0},
        {"First", 1, true, false, 1},
        {"Prior", 1, true, false, 0},
        {"Last", 3, false, true, 1},
        {"MoveBy", 2, false, false, 1, -1, -1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rows);
    ds->Close();
    // The dataset is closed and its rows cleared, so AddRows starts again from ID 1.
    ds->rows.clear();
    OpenWith(c.rows);
    EXPECT_EQ(ds->CurrentId(), c.rows > 0 ? 1 : 0);
    // Bof is set right after opening; Eof is set then only when there are no rows.
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->Eof(), c.rows == 0);
    EXPECT_EQ(ds->IsEmpty(), c.rows == 0);
    EXPECT_EQ(ds->RecordCount(), c.rows);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(testing::Message() << "step " << i << " " << step.op);
      log.clear();
      const std::string op = step.op;
      int moved = 0;
      if (op == "First") ds->First();
      if (op == "Last") ds->Last();
      if (op == "Next") ds->Next();
      if (op == "Prior") ds->Prior();
      if (op == "MoveBy") moved = ds->MoveBy(step.distance);
      EXPECT_EQ(ds->CurrentId(), step.id);
      EXPECT_EQ(ds->Bof(), step.bof);
      EXPECT_EQ(ds->Eof(), step.eof);
      EXPECT_EQ(moved, step.moved);
      EXPECT_EQ(std::count(log.begin(), log.end(), "BeforeScroll"), step.scrolls);
      EXPECT_EQ(std::count(log.begin(), log.end(), "AfterScroll"), step.scrolls);
    }
  }
}

TEST_F(DataSetTest, BookmarksFindTheirRecordsAgain) {
  OpenWith(3);
  const TBookmark first = ds->GetBookmark();
  ds->Next();
  const TBookmark second = ds->GetBookmark();
  ds->Last();
  const TBookmark third = ds->GetBookmark();
  // The bookmarks are taken on records 1, 2 and 3 in turn.
  ASSERT_FALSE(second.empty());

  ds->GotoBookmark(second);
  EXPECT_EQ(ds->CurrentId(), 2);
  EXPECT_FALSE(ds->Bof() || ds->Eof());
  EXPECT_TRUE(ds->BookmarkValid(second));
  EXPECT_LT(ds->CompareBookmarks(first, third), 0);
  EXPECT_GT(ds->CompareBookmarks(third, second), 0);
  EXPECT_EQ(ds->CompareBookmarks(second, second), 0);
  // An empty bookmark sorts after every real one, and two empty bookmarks compare equal.
  EXPECT_LT(ds->CompareBookmarks(first, {}), 0);
  EXPECT_GT(ds->CompareBookmarks({}, first), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  EXPECT_FALSE(ds->BookmarkValid({}));
  ds->GotoBookmark({});  // does nothing
  EXPECT_EQ(ds->CurrentId(), 2);

  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(second));
  // Deleting record 2 makes its bookmark invalid, and going to it throws instead of moving.
  EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(second); }), "Record not found");
  ds->GotoBookmark(first);
  EXPECT_EQ(ds->CurrentId(), 1);

  ds->Insert();
  // A record being inserted has no bookmark until it is posted.
  EXPECT_TRUE(ds->GetBookmark().empty());  // a new record has none yet
  ds->Cancel();
  ds->Close();
  EXPECT_TRUE(ds->GetBookmark().empty());
  // A closed dataset gives an empty bookmark and treats every bookmark as invalid.
  EXPECT_FALSE(ds->BookmarkValid(first));
}

TEST_F(DataSetTest, SettingTheRecordNumberReadsThatRecord) {
  OpenWith(3);
  // Record numbers count from 1.
  ds->SetRecNo(3);
  EXPECT_EQ(ds->CurrentId(), 3);
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_FALSE(ds->Bof() || ds->Eof());
  // A number past the last record throws, and the current record is unchanged.
  EXPECT_EQ(ErrorOf([&] { ds->SetRecNo(9); }), "Record not found");
}

// A change made while the dataset stands on the second of three records.
struct Change {
  const char* name;
  std::function<void(TMemoryDataSet&)> act;
  Log log;
  // These are the IDs of the rows in storage order after the change.
  std::vector<std::int32_t> ids;  // the rows afterwards
  std::int32_t current;
};

void SetId(TMemoryDataSet& ds, std::int32_t id) { ds.FieldByName(u"ID").SetAsInteger(id); }

TEST_F(DataSetTest, ChangesRunTheirStepsAndEventsInOrder) {
  // An insert counts as a scroll, so BeforeScroll comes before InternalInsert and AfterScroll
  // comes last.
  const Log kInsert = {"BeforeInsert", "BeforeScroll", "InternalInsert", "InternalInitRecord",
                       "OnNewRecord",  "AfterInsert",  "AfterScroll"};
  const Log kPost = {"BeforePost", "InternalPost", "AfterPost"};
  const Log kEdit = {"BeforeEdit", "InternalEdit", "AfterEdit"};
  // Cancelling an insert scrolls back to the record it stood on; cancelling an edit raises no
  // scroll events.
  const Log kCancelInsert = {"BeforeCancel", "BeforeScroll", "InternalCancel", "AfterCancel", "AfterScroll"};
  auto join = [](std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Change kChanges[] = {
      {"edit and post",
       [](auto& d) {
         d.Edit();
         SetId(d, 20);
         d.Post();
       },
       join({kEdit, kPost}),
       {1, 20, 3},
       20},
      {"edit and cancel",
       [](auto& d) {
         d.Edit();
         SetId(d, 20);
         d.Cancel();
       },
       join({kEdit, {"BeforeCancel", "InternalCancel", "AfterCancel"}}),
       {1, 2, 3},
       2},
      {"insert and post",
       [](auto& d) {
         d.Insert();
         SetId(d, 9);
         d.Post();
       },
       join({kInsert, kPost}),
       {1, 9, 2, 3},
       9},
      {"append and post",
       [](auto& d) {
         d.Append();
         SetId(d, 9);
         d.Post();
       },
       join({kInsert, kPost}),
       {1, 2, 3, 9},
       9},
      {"insert and cancel",
       [](auto& d) {
         d.Insert();
         SetId(d, 9);
         d.Cancel();
       },
       join({kInsert, kCancelInsert}),
       {1, 2, 3},
       2},
      {"delete",
       [](auto& d) { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"},
       {1, 3},
       3},
      {"delete the last",
       [](auto& d) {
         // Last moves from record 2 to 3 and raises the first pair of scroll events in the
         // expected log. After the delete, the current record is the one before, ID 2.
         d.Last();
         d.Delete();
       },
       {"BeforeScroll", "AfterScroll", "BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"},
       {1, 2},
       2},
      {"delete during an insert cancels it",
       [](auto& d) {
         d.Insert();
         // A delete during an insert only cancels the new record; no delete events run and no row
         // is removed.
         d.Delete();
       },
       join({kInsert, kCancelInsert}),
       {1, 2, 3},
       2},
      {"moving on posts a changed edit",
       [](auto& d) {
         d.Edit();
         SetId(d, 20);
         // Next posts the changed edit through the full post sequence before it scrolls from the
         // new ID 20 to 3.
         d.Next();
       },
       join({kEdit, kPost, {"BeforeScroll", "AfterScroll"}}),
       {1, 20, 3},
       3},
      {"moving on cancels an unchanged insert",
       [](auto& d) {
         d.Insert();
         // The unchanged insert is cancelled back to record 2, and Next then moves on to 3.
         d.Next();
       },
       join({kInsert, kCancelInsert, {"BeforeScroll", "AfterScroll"}}),
       {1, 2, 3},
       3},
  };
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.name);
    ds->Close();
    ds->rows.clear();
    OpenWith(3);
    // Every case starts on the second of three records, with the open and move lines cleared.
    ds->Next();
    log.clear();

    c.act(*ds);

    EXPECT_THAT(log, ElementsAreArray(c.log));
    EXPECT_THAT(ds->Ids(), ElementsAreArray(c.ids));
    EXPECT_EQ(ds->CurrentId(), c.current);
    EXPECT_EQ(ds->State(), dsBrowse);
    // Every case ends browsing with nothing left modified, whether it posted or cancelled.
    EXPECT_FALSE(ds->Modified());
  }
}

TEST_F(DataSetTest, InsertAndEditShowTheNewStateAndRecord) {
  OpenWith(0);
  ds->SetOnNewRecord([](TDataSet* d) { d->FieldByName(u"Name").SetAsString(u"new"); });
  // Edit on an empty dataset starts an insert instead of failing.
  ds->Edit();  // on an empty dataset: an insert
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_FALSE(ds->IsEmpty());
  EXPECT_FALSE(ds->Modified());  // what OnNewRecord sets is no change
  EXPECT_EQ(ds->FieldByName(u"Name").AsString(), u"new");
  // ID gets no default, so it stays null until it is set.
  EXPECT_TRUE(ds->FieldByName(u"ID").IsNull());
  SetId(*ds, 5);
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_THAT(ds->Ids(), ElementsAre(5));

  ds->Append();
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->Bof());
  // Cancelling the append goes back to record 5, with Bof and Eof as the post left them.
  ds->Cancel();
  EXPECT_EQ(ds->CurrentId(), 5);
  EXPECT_FALSE(ds->Bof() || ds->Eof());  // as after the post
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Edit();  // already editing: nothing runs
  EXPECT_EQ(ds->State(), dsEdit);
}

TEST_F(DataSetTest, RefusedChangesLeaveTheStateAsItWas) {
  const struct {
    const char* name;
    std::function<void(TMemoryDataSet&)> prepare;
    std::function<void(TMemoryDataSet&)> act;
    const char* error;
    TDataSetState state;
    std::int32_t current;
  } kCases[] = {
      {"post while browsing", {}, [](auto& d) { d.Post(); }, kNotEditing, dsBrowse, 1},
      {"set a field while browsing", {}, [](auto& d) { SetId(d, 5); }, kNotEditing, dsBrowse, 1},
      {"required field without value", [](auto& d) { d.Insert(); }, [](auto& d) { d.Post(); },
       "Field 'ID' must have a value", dsInsert, 0},
      {"failed write",
       [](auto& d) {
         d.fail_post = true;
         d.Edit();
         SetId(d, 5);
       },
       [](auto& d) { d.Post(); }, "Cannot post", dsEdit, 5},
      {"failed write on moving on",
       [](auto& d) {
         d.fail_post = true;
         d.Edit();
         SetId(d, 5);
       },
       [](auto& d) { d.Next(); }, "Cannot post", dsEdit, 5},
      {"edit read-only", [](auto& d) { d.read_only = true; }, [](auto& d) { d.Edit(); }, kReadOnly, dsBrowse, 1},
      {"insert read-only", [](auto& d) { d.read_only = true; }, [](auto& d) { d.Insert(); }, kReadOnly, dsBrowse, 1},
      {"append read-only", [](auto& d) { d.read_only = true; }, [](auto& d) { d.Append(); }, kReadOnly, dsBrowse, 1},
      {"delete read-only", [](auto& d) { d.read_only = true; }, [](auto& d) { d.Delete(); }, kReadOnly, dsBrowse, 1},
      {"delete on an empty dataset",
       [](auto& d) {
         d.Delete();
         d.Delete();
       },
       [](auto& d) { d.Delete(); }, "Cannot perform this operation on an empty dataset", dsBrowse, 0},
      {"new-record event fails", [](auto& d) { d.SetOnNewRecord([](TDataSet*) { DatabaseError(u"No defaults"); }); },
       [](auto& d) { d.Insert(); }, "No defaults", dsBrowse, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh unowned dataset with two rows and no watched events, so nothing is
    // carried over between cases.
    auto d = std::make_unique<TMemoryDataSet>(nullptr);
    d->AddRows(2);
    d->Open();
    if (c.prepare) c.prepare(*d);

    // Each refusal must throw and leave the state and the current ID as the expected columns give
    // them. A failed post keeps the edit and the value 5; a failed new-record event returns to
    // browsing on record 1.
    EXPECT_EQ(ErrorOf([&] { c.act(*d); }), c.error);

    EXPECT_EQ(d->State(), c.state);
    EXPECT_EQ(d->CurrentId(), c.current);
  }
}

TEST_F(DataSetTest, RefreshSettlesAnEditAndReadsTheCurrentRecordAgain) {
  OpenWith(3);
  ds->SetBeforeRefresh([&](TDataSet*) { log.push_back("BeforeRefresh"); });
  ds->SetAfterRefresh([&](TDataSet*) { log.push_back("AfterRefresh"); });
  ds->Next();
  ds->Edit();
  SetId(*ds, 20);
  log.clear();
  ds->Refresh();
  EXPECT_THAT(
      log, ElementsAre("BeforeRefresh", "BeforePost", "InternalPost", "AfterPost", "InternalRefresh", "AfterRefresh"));
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->CurrentId(), 20);

  // The write goes straight into the second row's stored image. The expected "Xow2" shows this is
  // the first character of Name. The dataset keeps showing the old name until Refresh reads the
  // record again.
  ds->rows[1].image[ds->SlotAt(1) + 1] = 'X';  // the source changes the name
  EXPECT_EQ(ds->FieldByName(u"Name").AsString(), u"Row2");
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName(u"Name").AsString(), u"Xow2");

  ds->rows.erase(ds->rows.begin() + 1);  // the current row goes: the next one shows
  // With the current row gone, Refresh moves to the row that took its place, ID 3.
  ds->Refresh();
  EXPECT_EQ(ds->CurrentId(), 3);
  ds->Close();
  EXPECT_EQ(ErrorOf([&] { ds->Refresh(); }), kClosed);
}

TEST_F(DataSetTest, CalculatedFieldsComeFromOnCalcFieldsAfterTheDataFields) {
  // Calculated fields are declared before the dataset opens, come after the data fields and have
  // FieldNo 0.
  ds->AddCalculatedField(u"Label", TFieldType::ftString, 10);
  ds->AddCalculatedField(u"Twice", TFieldType::ftInteger);
  int calls = 0;
  ds->SetOnCalcFields([&](TDataSet* d) {
    ++calls;
    // OnCalcFields runs in the dsCalcFields state, which is the only state in which calculated
    // fields can be set.
    EXPECT_EQ(d->State(), dsCalcFields);
    const std::int32_t id = d->FieldByName(u"ID").AsInteger();
    if (id % 2 == 0) d->FieldByName(u"Label").SetAsString(u"even");
    d->FieldByName(u"Twice").SetAsInteger(2 * id);
  });
  OpenWith(3);
  ASSERT_EQ(ds->FieldCount(), 4);
  EXPECT_EQ(ds->Fields(1).FieldKind(), TFieldKind::fkData);
  EXPECT_EQ(ds->Fields(2).FieldKind(), TFieldKind::fkCalculated);
  EXPECT_EQ(ds->Fields(2).FieldNo(), 0);
  std::vector<std::string> shown;
  for (; !ds->Eof(); ds->Next()) {
    shown.push_back(platform::Utf16ToAnsi(ds->FieldByName(u"Label").AsString()) + "/" +
                    std::to_string(ds->FieldByName(u"Twice").AsInteger()));
  }
  // Record 1 shows an empty Label after no record before it, and record 3 does not keep record 2's
  // "even", so the calculated values are cleared before each OnCalcFields.
  EXPECT_THAT(shown, ElementsAre("/2", "even/4", "/6"));  // no value left over from the record before
  // Calculated fields cannot be added while the dataset is open.
  EXPECT_EQ(ErrorOf([&] { ds->AddCalculatedField(u"More", TFieldType::ftInteger); }), kOpen);

  // Only OnCalcFields sets them; with AutoCalcFields a data field's change
  // computes them again at once, without it the record read after posting.
  ds->First();
  ds->Edit();
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"Twice").SetAsInteger(9); }), "Field 'Twice' cannot be modified");
  for (bool automatic : {true, false}) {
    SCOPED_TRACE(automatic);
    ds->SetAutoCalcFields(automatic);
    // In the first pass the dataset is already editing, so this does nothing. In the second pass
    // the post has returned it to browsing, and this starts a new edit.
    ds->Edit();
    calls = 0;
    SetId(*ds, automatic ? 10 : 11);
    EXPECT_EQ(calls, automatic ? 1 : 0);
    // Without AutoCalcFields, Twice still holds the 20 computed in the first pass, so the passes
    // must run in this order.
    EXPECT_EQ(ds->FieldByName(u"Twice").AsInteger(), 20);  // without it, still the old record's
    ds->Post();
    // Without AutoCalcFields, the record read after the post recomputes Twice as 2 × 11 = 22.
    EXPECT_EQ(ds->FieldByName(u"Twice").AsInteger(), automatic ? 20 : 22);
  }
}

TEST_F(DataSetTest, ErrorEventsLetAFailedChangeFailAbortOrRetry) {
  struct TStep {
    const char* name;
    std::function<void(TMemoryDataSet&, TDataSetErrorEvent)> handle;
    std::function<void(TMemoryDataSet&, bool)> fail;
    std::function<void(TMemoryDataSet&)> act;
    const char* error;
  };
  const std::vector<TStep> steps = {
      {"post", [](auto& d, auto e) { d.SetOnPostError(std::move(e)); }, [](auto& d, bool f) { d.fail_post = f; },
       [](auto& d) {
         d.Edit();
         SetId(d, 7);
         d.Post();
       },
       "Cannot post"},
      {"edit", [](auto& d, auto e) { d.SetOnEditError(std::move(e)); }, [](auto& d, bool f) { d.fail_edit = f; },
       [](auto& d) { d.Edit(); }, "Cannot edit"},
      {"delete", [](auto& d, auto e) { d.SetOnDeleteError(std::move(e)); }, [](auto& d, bool f) { d.fail_delete = f; },
       [](auto& d) { d.Delete(); }, "Cannot delete"},
  };
  for (const TStep& step : steps) {
    for (TDataAction answer : {TDataAction::daFail, TDataAction::daAbort, TDataAction::daRetry}) {
      SCOPED_TRACE(std::string(step.name) + " " + std::to_string(static_cast<int>(answer)));
      auto d = std::make_unique<TMemoryDataSet>(nullptr);
      d->AddRows(2);
      d->Open();
      int asked = 0;
      // The handler starts with daFail as its action, clears the failure so that a retry succeeds,
      // then answers. daFail passes the original error on, daAbort ends in EAbort, and daRetry
      // runs the step again without error, so the handler is asked only once.
      step.handle(*d, [&](TDataSet* sender, const EDatabaseError& error, TDataAction& action) {
        ++asked;
        EXPECT_EQ(sender, d.get());
        EXPECT_STREQ(error.what(), step.error);
        EXPECT_EQ(action, TDataAction::daFail);
        step.fail(*d, false);  // a retry works
        action = answer;
      });
      step.fail(*d, true);
      std::string outcome = "(none)";
      try {
        step.act(*d);
      } catch (const EAbort&) {
        outcome = "abort";
      } catch (const EDatabaseError& error) {
        outcome = error.what();
      }
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(outcome, answer == TDataAction::daFail    ? step.error
                         : answer == TDataAction::daAbort ? "abort"
                                                          : "(none)");
    }
  }
  // Without a handler the error passes on.
  OpenWith(1);
  ds->fail_delete = true;
  // The fixture's dataset has no error handler, so the delete error passes on unchanged.
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Cannot delete");
}

TEST_F(DataSetTest, OperationsCheckWhetherTheDataSetIsOpen) {
  const struct {
    const char* name;
    std::function<void(TDataSet&)> act;
  } kNeedOpen[] = {
      {"CheckActive", [](TDataSet& d) { d.CheckActive(); }},
      {"First", [](TDataSet& d) { d.First(); }},
      {"Last", [](TDataSet& d) { d.Last(); }},
      {"Next", [](TDataSet& d) { d.Next(); }},
      {"MoveBy", [](TDataSet& d) { d.MoveBy(-2); }},
      {"RecordCount", [](TDataSet& d) { d.RecordCount(); }},
      {"GotoBookmark",
       [](TDataSet& d) {
         // The bookmark is not empty, so the call cannot return early as an empty bookmark does;
         // it must reach the open check.
         d.GotoBookmark({1, 0, 0, 0});
       }},
      {"Edit", [](TDataSet& d) { d.Edit(); }},
      {"Insert", [](TDataSet& d) { d.Insert(); }},
      {"Append", [](TDataSet& d) { d.Append(); }},
      {"Post", [](TDataSet& d) { d.Post(); }},
      {"Delete", [](TDataSet& d) { d.Delete(); }},
      {"CheckBrowseMode", [](TDataSet& d) { d.CheckBrowseMode(); }},
  };
  ds->AddRows(1);
  for (const auto& c : kNeedOpen) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { c.act(*ds); }), kClosed);
  }
  EXPECT_EQ(ErrorOf([&] { ds->CheckInactive(); }), "(none)");
  // Cancel on a closed dataset neither throws nor runs any step or event.
  ds->Cancel();  // nothing to cancel
  EXPECT_THAT(log, ElementsAre());

  ds->Open();
  EXPECT_EQ(ErrorOf([&] { ds->CheckInactive(); }), kOpen);
  EXPECT_EQ(ErrorOf([&] { ds->CheckActive(); }), "(none)");
}

// A connection to nothing whose disconnect step closes its datasets before
// it releases what it connected to.
class TTestConnection : public TCustomConnection {
 public:
  TTestConnection(TComponent* owner, Log* log) : TCustomConnection(owner), log_(log) {}
  ~TTestConnection() override {
    Destroying();
    Close();
  }

 protected:
  void DoConnect() override { connected_ = true; }
  void DoDisconnect() override {
    // The datasets are closed before "release" is logged, so their close lines come first.
    CloseDataSets();
    log_->push_back("release");
    connected_ = false;
  }
  bool GetConnected() const override { return connected_; }

 private:
  Log* log_;
  bool connected_ = false;
};

TEST_F(DataSetTest, DisconnectClosesTheDataSetsLastFirstBeforeTheRelease) {
  auto* db = Create<TTestConnection>(*module, &log);
  TComponent* other_client = Create<TComponent>(*module);
  std::vector<TMemoryDataSet*> datasets;
  for (const char16_t* name : {u"A", u"B", u"C", u"D"}) {
    auto* d = Create<TMemoryDataSet>(*module);
    d->SetName(name);
    d->SetAfterClose([this, d](TDataSet*) {
      std::string line = "close ";
      line += platform::Utf16ToAnsi(d->Name());
      log.push_back(line);
    });
    d->Attach(db);
    datasets.push_back(d);
    if (d->Name() == u"B") {
      // `other_client` is registered between B and C, so the list reads A, B, other, C, D, which
      // makes the 5 entries checked below.
      db->RegisterClient(*other_client, {}, TCustomConnection::ClientKind::kDataSet);
    }
  }
  // A and C unregister themselves from inside their own close, so the list changes while
  // CloseDataSets is walking it.
  datasets[0]->leave_on_close = true;  // A leaves the connection when it closes
  datasets[2]->leave_on_close = true;  // C too
  db->Open();
  for (TMemoryDataSet* d : datasets) {
    if (d->Name() != u"D") d->Open();  // D stays closed
  }
  ASSERT_EQ(db->DataSetCount(), 5);

  db->Close();

  // The open datasets close last first, as C, B, A. D was never open and `other_client` is no
  // dataset, so neither logs a close. A and C leave, and B, `other_client` and D remain in their
  // order.
  EXPECT_THAT(log, ElementsAre("close C", "close B", "close A", "release"));
  for (TMemoryDataSet* d : datasets) EXPECT_FALSE(d->Active());
  ASSERT_EQ(db->DataSetCount(), 3);
  EXPECT_EQ(db->DataSets(0), datasets[1]);
  EXPECT_EQ(db->DataSets(1), other_client);
  EXPECT_EQ(db->DataSets(2), datasets[3]);
}

TEST_F(DataSetTest, DataSetAndConnectionForgetEachOtherWhenDestroyed) {
  auto first = std::make_unique<TTestConnection>(nullptr, &log);
  auto second = std::make_unique<TTestConnection>(nullptr, &log);
  ds->Attach(first.get());
  // A dataset belongs to one connection at a time, so attaching it elsewhere takes it off the
  // first connection's list.
  ds->Attach(second.get());  // moves to the second connection
  EXPECT_EQ(first->DataSetCount(), 0);
  ASSERT_EQ(second->DataSetCount(), 1);
  EXPECT_EQ(second->DataSets(0), ds);

  second.reset();
  // Destroying a connection clears the connection of each dataset attached to it.
  EXPECT_EQ(ds->Connection(), nullptr);

  ds->Attach(first.get());
  // `ds` is owned by `module`; deleting an owned component takes it out of its owner's list, so
  // the module's later destruction does not see it again.
  delete ds;
  EXPECT_EQ(first->DataSetCount(), 0);
}

TEST(StreamedActiveTest, StoredActiveOpensInLoaded) {
  const struct {
    bool stored;
    bool fail;
    const char* error;
    Log log;
  } kCases[] = {
      {false, false, "(none)", {"read"}},
      {true, false, "(none)", {"read", "InternalOpen", "InitFieldDefs"}},
      {true, true, "Cannot open", {"read", "InternalOpen", "InitFieldDefs", "InternalClose"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.stored << c.fail);
    Log log;
    TStoredForm<TComponent> form(u"Module");
    form.Add<TMemoryDataSet>(u"Table", [&](TMemoryDataSet& table) {
      table.log = &log;
      table.fail_open = c.fail;
      table.AddRows(2);
      table.SetActive(c.stored);
      // While the form is being read, SetActive(true) only stores the value; the dataset stays
      // closed until Loaded.
      EXPECT_FALSE(table.Active());
      log.push_back("read");
    });

    // If LoadForm throws, `module` stays null, and the check that the dataset is active is
    // skipped.
    std::unique_ptr<TComponent> module;
    EXPECT_EQ(ErrorOf([&] { module = LoadForm(form); }), c.error);

    EXPECT_THAT(log, ElementsAreArray(c.log));
    if (module != nullptr) {
      EXPECT_EQ(dynamic_cast<TDataSet&>(*module->Components(0)).Active(), c.stored);
    }
  }
}

}  // namespace
}  // namespace orn::framework::test
