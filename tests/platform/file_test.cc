/*
 * Tests the default Env's file layer, which maps Windows-style paths such as C:\Work\name onto a
 * directory under test::DrivesRoot() and answers with Windows error codes. Each test works in
 * C:\Work, created in SetUp and removed in TearDown. Results are checked both through the Env and
 * through std::filesystem on the host path, to see what reached disk. Many calls spell a name in a
 * different case from the file on disk, so lookup must ignore case. Covered are dispositions,
 * sizes, mapped reads, read-only files, share modes, byte-range locks, lost names, delete-on-close
 * files, delete and move, directory search, and the current and temp folders.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "tests/platform/file_driver.h"
#include "tests/support/test_env.h"

namespace orn::platform {
namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Work");
    // The trailing backslash lets Open and the tests append a bare file name.
    dir_ = "C:\\Work\\";
  }
  // Removing the whole tree keeps files from one test out of the next.
  void TearDown() override { std::filesystem::remove_all(test::DrivesRoot() / "c" / "Work"); }

  ErrorCode Open(const std::string& name, Access access, Share share, Disposition disposition,
                 std::unique_ptr<File>* file) {
    OpenOptions options;
    options.access = access;
    options.share = share;
    options.disposition = disposition;
    return env_->OpenFile(dir_ + name, options, file);
  }

  // The host path of the same file, used to seed and inspect files behind the Env's back.
  std::filesystem::path Native(const std::string& name) { return test::DrivesRoot() / "c" / "Work" / name; }

  Env* env_ = Env::Default();
  std::string dir_;
};

TEST_F(FileTest, DispositionsCreateOpenAndTruncate) {
  test::WriteFile(Native("old.dat"), "hello");
  struct Case {
    const char* name;
    Disposition disposition;
    Access access;
    ErrorCode expected;
    std::int64_t size_after;  // -1: no file
  } cases[] = {
      {"new1.dat", Disposition::kCreateNew, Access::kReadWrite, kErrorSuccess, 0},
      {"old.dat", Disposition::kCreateNew, Access::kReadWrite, kErrorFileExists, 5},
      {"old.dat", Disposition::kOpenExisting, Access::kRead, kErrorSuccess, 5},
      {"none.dat", Disposition::kOpenExisting, Access::kRead, kErrorFileNotFound, -1},
      {"new2.dat", Disposition::kOpenAlways, Access::kReadWrite, kErrorSuccess, 0},
      {"old.dat", Disposition::kOpenAlways, Access::kReadWrite, kErrorSuccess, 5},
      {"none.dat", Disposition::kTruncateExisting, Access::kReadWrite, kErrorFileNotFound, -1},
      {"old.dat", Disposition::kCreateAlways, Access::kReadWrite, kErrorSuccess, 0},
  };
  // The cases run in order in one folder. "old.dat" keeps its five bytes through the opens that do
  // not truncate, and only the final kCreateAlways empties it. "none.dat" stays absent because
  // neither kOpenExisting nor kTruncateExisting creates a file. A failed open must leave the
  // pointer null.
  for (const auto& c : cases) {
    std::unique_ptr<File> file;
    EXPECT_EQ(Open(c.name, c.access, Share::kReadWrite, c.disposition, &file), c.expected) << c.name;
    EXPECT_EQ(file != nullptr, c.expected == kErrorSuccess) << c.name;
    file.reset();
    std::error_code ec;
    // The error_code overload reports a missing file in ec instead of throwing, which maps it to
    // -1.
    auto size = std::filesystem::file_size(Native(c.name), ec);
    EXPECT_EQ(ec ? -1 : static_cast<std::int64_t>(size), c.size_after) << c.name;
  }
  std::unique_ptr<File> file;
  // With default options, a missing parent folder gives kErrorPathNotFound rather than
  // kErrorFileNotFound. Naming a folder as a file gives access denied.
  EXPECT_EQ(env_->OpenFile("C:\\Work\\NoDir\\x.dat", {}, &file), kErrorPathNotFound);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_EQ(env_->OpenFile("C:\\Work", {}, &file), kErrorAccessDenied);
}

TEST_F(FileTest, ReadsWritesAndResizes) {
  std::unique_ptr<File> file;
  ASSERT_EQ(Open("rw.dat", Access::kReadWrite, Share::kNone, Disposition::kCreateNew, &file), kErrorSuccess);
  std::uint32_t n = 0;
  // Writing at offset 10 into an empty file grows it to 16 and leaves bytes 0 to 9 zero. The
  // 32-byte read at 8 then stops at the end: n is 8, two zeros followed by "abcdef".
  ASSERT_EQ(file->Write(10, "abcdef", 6, &n), kErrorSuccess);
  EXPECT_EQ(n, 6u);
  std::int64_t size = 0;
  ASSERT_EQ(file->GetSize(&size), kErrorSuccess);
  EXPECT_EQ(size, 16);
  char buf[32] = {};
  ASSERT_EQ(file->Read(8, buf, sizeof buf, &n), kErrorSuccess);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 8), std::string("\0\0abcdef", 8));
  // A read past the end succeeds with n set to 0 rather than failing.
  ASSERT_EQ(file->Read(100, buf, 4, &n), kErrorSuccess);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(file->SetSize(12), kErrorSuccess);
  ASSERT_EQ(file->GetSize(&size), kErrorSuccess);
  EXPECT_EQ(size, 12);
  // Trace: cutting to 12 keeps "ab" at offsets 10 and 11. Growing to 20 adds zeros, so the dropped
  // "cdef" never comes back.
  ASSERT_EQ(file->SetSize(20), kErrorSuccess);
  ASSERT_EQ(file->Read(0, buf, 32, &n), kErrorSuccess);
  EXPECT_EQ(std::string(buf, n), std::string("\0\0\0\0\0\0\0\0\0\0ab\0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(file->Flush(), kErrorSuccess);
  // A negative offset is rejected as a parameter error.
  EXPECT_EQ(file->Write(-1, "x", 1, &n), kErrorInvalidParameter);

  std::unique_ptr<File> reader;
  // The writer is released first. The reader's kRead access refuses writes and resizes even though
  // its share mode allows writers.
  file.reset();
  ASSERT_EQ(Open("rw.dat", Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &reader), kErrorSuccess);
  EXPECT_EQ(reader->Write(0, "x", 1, &n), kErrorAccessDenied);
  EXPECT_EQ(reader->SetSize(0), kErrorAccessDenied);
}

// Mapped reads see every writer's bytes at once and stop at the end of a
// file that someone else cut short under the mapping, without a fault.
TEST_F(FileTest, MappedReadsFollowWritersAndAFileCutShort) {
  constexpr std::uint32_t kPage = 4096;
  std::unique_ptr<File> writer, reader;
  ASSERT_EQ(Open("map.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kCreateNew, &writer), kErrorSuccess);
  ASSERT_EQ(Open("map.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &reader), kErrorSuccess);
  std::uint32_t n = 0;
  // The page offset is widened to int64 before multiplying so large page numbers cannot overflow
  // 32 bits.
  auto fill = [&](std::uint32_t page, char c) {
    const std::string bytes(kPage, c);
    ASSERT_EQ(writer->Write(std::int64_t{page} * kPage, bytes.data(), kPage, &n), kErrorSuccess);
  };
  // What a mapped read of `count` bytes at page `page` gives.
  auto read = [&](std::uint32_t page, std::uint32_t count) {
    std::string bytes(count, '?');
    EXPECT_EQ(reader->ReadMapped(std::int64_t{page} * kPage, bytes.data(), count, &n), kErrorSuccess);
    // Trimming to n means a short read returns only real bytes, never the '?' filler.
    bytes.resize(n);
    return bytes;
  };
  for (std::uint32_t page = 0; page < 4; ++page) fill(page, static_cast<char>('a' + page));
  // Enough reads that the file gets its mapping.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(read(3, 1), "d");
  // One read spanning pages 1 and 2.
  EXPECT_EQ(read(1, 2 * kPage), std::string(kPage, 'b') + std::string(kPage, 'c'));
  fill(1, 'x');  // over a page read before
  fill(6, 'g');  // past the end the reader saw
  // The reader sees the writer's new bytes at once, without reopening.
  EXPECT_EQ(read(1, 10), std::string(10, 'x'));
  // The file now ends at 7 pages, so a two-page read at page 6 yields one page. The pages 4 and 5
  // in between were never written and read as zeros.
  EXPECT_EQ(read(6, 2 * kPage), std::string(kPage, 'g'));
  EXPECT_EQ(read(4, 10), std::string(10, '\0'));

  // Cut by another opener, then by a process outside the engine's reach.
  ASSERT_EQ(writer->SetSize(3 * kPage), kErrorSuccess);
  // After the cut to 3 pages, the read at page 2 is clipped to one page. Page 5 is past the end,
  // so it reads empty with success.
  EXPECT_EQ(read(2, 2 * kPage), std::string(kPage, 'c'));
  EXPECT_EQ(read(5, kPage), "");
  // The host-side cut to 2048 bytes happens behind the Env. A later read at 0 returns just those
  // 2048 'a' bytes, and the read at page 2 returns nothing.
  std::filesystem::resize_file(Native("map.dat"), kPage / 2);
  reader->PrefetchMapped(2 * kPage, kPage);  // a hint past the end does not fault
  EXPECT_EQ(read(0, 2 * kPage), std::string(kPage / 2, 'a'));
  EXPECT_EQ(read(2, kPage), "");
  // The reader's own cut and growth.
  ASSERT_EQ(reader->SetSize(0), kErrorSuccess);
  EXPECT_EQ(read(0, kPage), "");
  // After the reader's cut to 0, writing "tail" at page 1 gives a 4100-byte file. A read at page 1
  // therefore returns only the four bytes.
  ASSERT_EQ(reader->Write(kPage, "tail", 4, &n), kErrorSuccess);
  EXPECT_EQ(read(1, kPage), "tail");
  EXPECT_EQ(reader->ReadMapped(-1, nullptr, 1, &n), kErrorInvalidParameter);
}

TEST_F(FileTest, ReadOnlyAttributeRefusesWritingEvenForRoot) {
  test::WriteFile(Native("ro.dat"), "data");
  // The upper-case name reaches the same file, as later calls with "ro.dat" confirm.
  ASSERT_EQ(env_->SetReadOnly(dir_ + "RO.DAT", true), kErrorSuccess);
  FileAttributes attributes;
  ASSERT_EQ(env_->GetFileAttributes(dir_ + "ro.dat", &attributes), kErrorSuccess);
  EXPECT_TRUE(attributes.read_only);
  EXPECT_EQ(attributes.size, 4);
  std::unique_ptr<File> file;
  // Read-write opens are refused whatever the disposition, so kCreateAlways cannot empty the file
  // either. Delete is refused as well, while a read-only open still works.
  EXPECT_EQ(Open("ro.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &file),
            kErrorAccessDenied);
  EXPECT_EQ(Open("ro.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &file),
            kErrorAccessDenied);
  EXPECT_EQ(env_->DeleteFile(dir_ + "ro.dat"), kErrorAccessDenied);
  EXPECT_EQ(Open("ro.dat", Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &file), kErrorSuccess);
  // The handle is released before the delete, since an open handle would make the delete a sharing
  // violation, as DeleteAndMoveRespectOpeners shows.
  file.reset();
  ASSERT_EQ(env_->SetReadOnly(dir_ + "ro.dat", false), kErrorSuccess);
  EXPECT_EQ(env_->DeleteFile(dir_ + "ro.dat"), kErrorSuccess);
}

// Windows: two openers conflict when one has an access the other does not share.
bool Conflicts(Access a1, Share s1, Access a2, Share s2) {
  // Access and Share are treated as bit sets that use the same bit for each kind of access. Each
  // bit is checked both ways: one opener's access against the other's sharing.
  auto has = [](Access a, int bit) { return (static_cast<int>(a) & bit) != 0; };
  auto shares = [](Share s, int bit) { return (static_cast<int>(s) & bit) != 0; };
  for (int bit : {1, 2}) {
    if (has(a2, bit) && !shares(s1, bit)) return true;
    if (has(a1, bit) && !shares(s2, bit)) return true;
  }
  return false;
}

// Every access is paired with every share mode on each side, giving 3 times 4 squared, or 144
// pairs.
const Access kAccesses[] = {Access::kRead, Access::kWrite, Access::kReadWrite};
const Share kShares[] = {Share::kNone, Share::kRead, Share::kWrite, Share::kReadWrite};

TEST_F(FileTest, ShareModesConflictInsideTheProcess) {
  test::WriteFile(Native("share.dat"), "x");
  for (Access a1 : kAccesses)
    for (Share s1 : kShares)
      for (Access a2 : kAccesses)
        for (Share s2 : kShares) {
          // Both handles close at the end of each pass, so the first open always succeeds against
          // no other opener. The second open uses "SHARE.dat" to show the check spans spellings of
          // one file.
          std::unique_ptr<File> first, second;
          ASSERT_EQ(Open("share.dat", a1, s1, Disposition::kOpenExisting, &first), kErrorSuccess);
          ErrorCode expected = Conflicts(a1, s1, a2, s2) ? kErrorSharingViolation : kErrorSuccess;
          EXPECT_EQ(Open("SHARE.dat", a2, s2, Disposition::kOpenExisting, &second), expected)
              << int(a1) << "/" << int(s1) << " then " << int(a2) << "/" << int(s2);
        }
}

TEST_F(FileTest, CreateAlwaysDoesNotEmptyAFileItMayNotShare) {
  std::unique_ptr<File> holder, other;
  ASSERT_EQ(Open("keep.dat", Access::kReadWrite, Share::kRead, Disposition::kCreateNew, &holder), kErrorSuccess);
  std::uint32_t n;
  ASSERT_EQ(holder->Write(0, "keep", 4, &n), kErrorSuccess);
  // The share check must come before truncation: the refused kCreateAlways leaves the holder's
  // four bytes in place.
  EXPECT_EQ(Open("keep.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &other),
            kErrorSharingViolation);
  std::int64_t size = 0;
  ASSERT_EQ(holder->GetSize(&size), kErrorSuccess);
  EXPECT_EQ(size, 4);
}

TEST_F(FileTest, LocksConflictLikeLockFile) {
  test::WriteFile(Native("lock.dat"), "x");
  std::unique_ptr<File> a, b;
  ASSERT_EQ(Open("lock.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &a), kErrorSuccess);
  ASSERT_EQ(Open("lock.dat", Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &b), kErrorSuccess);
  const std::uint64_t far = 4294967295u - 1000;  // far beyond the end, as the lock protocol uses
  // a holds the ten bytes from far. Overlaps fail even on the same handle and at the range's last
  // byte, while ranges that only touch it pass. Unlock needs the owning handle and the exact
  // range.
  EXPECT_EQ(a->Lock(far, 10), kErrorSuccess);
  EXPECT_EQ(a->Lock(far + 5, 10), kErrorLockViolation);  // same handle overlaps
  EXPECT_EQ(b->Lock(far + 9, 1), kErrorLockViolation);   // other handle, last byte
  EXPECT_EQ(b->Lock(far - 1, 1), kErrorSuccess);         // adjacent below
  EXPECT_EQ(b->Lock(far + 10, 10), kErrorSuccess);       // adjacent above
  EXPECT_EQ(b->Unlock(far, 10), kErrorNotLocked);        // not b's
  EXPECT_EQ(a->Unlock(far, 9), kErrorNotLocked);         // not the exact range
  EXPECT_EQ(GetLastError(), kErrorNotLocked);
  EXPECT_EQ(a->Unlock(far, 10), kErrorSuccess);
  // After a's release, b's two bytes at far+3 fall inside the freed range and lie between b's own
  // locks, so they pass.
  EXPECT_EQ(b->Lock(far + 3, 2), kErrorSuccess);
  const std::uint64_t top = (std::uint64_t{1} << 63) - 1;  // the large-file top offset
  // One byte at top is the last lockable byte. Two bytes at top would run past it, and a zero
  // length is invalid.
  EXPECT_EQ(a->Lock(top - 1, 1), kErrorSuccess);
  EXPECT_EQ(a->Lock(top, 1), kErrorSuccess);
  EXPECT_EQ(a->Lock(top, 2), kErrorInvalidParameter);
  EXPECT_EQ(a->Lock(0, 0), kErrorInvalidParameter);
  // Closing a handle releases what it held.
  b.reset();
  // The range far+3 is free again only because closing b dropped b's lock on it.
  EXPECT_EQ(a->Lock(far + 3, 2), kErrorSuccess);
}

TEST_F(FileTest, AFileKnowsWhenItsNameNoLongerNamesIt) {
  test::WriteFile(Native("kaldor.lck"), "x");
  std::unique_ptr<File> a;
  ASSERT_EQ(Open("KALDOR.LCK", Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &a), kErrorSuccess);
  // StillNamed checks whether the path now names the same file this handle holds. It turns false
  // after a delete, after a new file takes the name, after a rename over it, and after the parent
  // folder is replaced.
  EXPECT_TRUE(a->StillNamed());
  std::filesystem::remove(Native("kaldor.lck"));  // deleted by someone outside
  EXPECT_FALSE(a->StillNamed());
  test::WriteFile(Native("kaldor.lck"), "y");  // a new file under the name
  EXPECT_FALSE(a->StillNamed());
  std::unique_ptr<File> b;
  ASSERT_EQ(Open("kaldor.lck", Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &b), kErrorSuccess);
  EXPECT_TRUE(b->StillNamed());
  test::WriteFile(Native("copy"), "z");
  std::filesystem::rename(Native("copy"), Native("kaldor.lck"));  // copied over by rename
  EXPECT_FALSE(b->StillNamed());
  std::unique_ptr<File> c;
  ASSERT_EQ(Open("kaldor.lck", Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &c), kErrorSuccess);
  EXPECT_TRUE(c->StillNamed());
  // The folder is moved away and a copy put in its place.
  std::filesystem::rename(test::DrivesRoot() / "c" / "Work", test::DrivesRoot() / "c" / "Moved");
  std::filesystem::create_directories(test::DrivesRoot() / "c" / "Work");
  test::WriteFile(Native("kaldor.lck"), "z");
  EXPECT_FALSE(c->StillNamed());
  // The handle is closed before the moved folder is removed; TearDown only clears Work.
  c.reset();
  std::filesystem::remove_all(test::DrivesRoot() / "c" / "Moved");
}

// A scratch file opened to be deleted on closing has no name from the
// start: it reads and writes as any file, and the name is free for others.
TEST_F(FileTest, ADeleteOnCloseFileLivesWithoutAName) {
  // Opened with kCreateNew and delete_on_close, the file is already gone from the folder right
  // after opening.
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.share = Share::kNone;
  options.disposition = Disposition::kCreateNew;
  options.delete_on_close = true;
  std::unique_ptr<File> scratch;
  ASSERT_EQ(env_->OpenFile(dir_ + "scratch.tmp", options, &scratch), kErrorSuccess);
  EXPECT_FALSE(std::filesystem::exists(Native("scratch.tmp")));
  std::uint32_t done = 0;
  // Writing at 1 MiB and reading it back shows the nameless file still grows and reads normally.
  ASSERT_EQ(scratch->Write(1 << 20, "spill", 5, &done), kErrorSuccess);
  char back[5] = {};
  ASSERT_EQ(scratch->Read(1 << 20, back, 5, &done), kErrorSuccess);
  EXPECT_EQ(std::string(back, 5), "spill");
  std::unique_ptr<File> other;
  // Others cannot find the scratch file by its name, yet kCreateNew on that name succeeds.
  EXPECT_EQ(Open("scratch.tmp", Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &other),
            kErrorFileNotFound);
  EXPECT_EQ(Open("scratch.tmp", Access::kReadWrite, Share::kNone, Disposition::kCreateNew, &other), kErrorSuccess);
}

TEST_F(FileTest, DeleteAndMoveRespectOpeners) {
  test::WriteFile(Native("a.dat"), "a");
  test::WriteFile(Native("b.dat"), "b");
  std::unique_ptr<File> open;
  // Even a reader that shares everything blocks both delete and move of its file.
  ASSERT_EQ(Open("a.dat", Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &open), kErrorSuccess);
  EXPECT_EQ(env_->DeleteFile(dir_ + "a.dat"), kErrorSharingViolation);
  EXPECT_EQ(env_->MoveFile(dir_ + "a.dat", dir_ + "c.dat"), kErrorSharingViolation);
  open.reset();
  // A move never replaces an existing target. The source name is matched regardless of case.
  EXPECT_EQ(env_->MoveFile(dir_ + "a.dat", dir_ + "b.dat"), kErrorAlreadyExists);
  EXPECT_EQ(env_->MoveFile(dir_ + "A.DAT", dir_ + "c.dat"), kErrorSuccess);
  // A move that changes only the case renames the file on disk, so just "C.DAT" exists afterward.
  EXPECT_EQ(env_->MoveFile(dir_ + "c.dat", dir_ + "C.DAT"), kErrorSuccess);  // only the case changes
  EXPECT_TRUE(std::filesystem::exists(Native("C.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Native("c.dat")));
  EXPECT_EQ(env_->DeleteFile(dir_ + "c.dat"), kErrorSuccess);
  // Deleting twice gives kErrorFileNotFound the second time. A missing folder in the path gives
  // kErrorPathNotFound instead.
  EXPECT_EQ(env_->DeleteFile(dir_ + "c.dat"), kErrorFileNotFound);
  EXPECT_EQ(env_->DeleteFile(dir_ + "nodir\\c.dat"), kErrorPathNotFound);
  EXPECT_EQ(env_->MoveFile(dir_ + "missing.dat", dir_ + "x.dat"), kErrorFileNotFound);
}

TEST_F(FileTest, DirectoriesAndFinding) {
  EXPECT_EQ(env_->CreateDirectory(dir_ + "Sub"), kErrorSuccess);
  // "sub" collides with "Sub" because names ignore case. A nested folder whose parent is missing
  // gives kErrorPathNotFound.
  EXPECT_EQ(env_->CreateDirectory(dir_ + "sub"), kErrorAlreadyExists);
  EXPECT_EQ(env_->CreateDirectory(dir_ + "x\\y"), kErrorPathNotFound);
  test::WriteFile(Native("Sub") / "Beta.DAT", "12");
  test::WriteFile(Native("Sub") / "alpha.dat", "1");
  test::WriteFile(Native("Sub") / "alpha.idx", "1");
  std::vector<FoundFile> found;
  // Both the folder and the extension are matched ignoring case, and "alpha.idx" is left out.
  // Sorting also ignores case: by bytes, 'B' (66) would put "Beta.DAT" before "alpha.dat" ('a' is
  // 97).
  ASSERT_EQ(env_->FindFiles(dir_ + "SUB\\*.dat", &found), kErrorSuccess);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "alpha.dat");
  EXPECT_EQ(found[1].name, "Beta.DAT");
  EXPECT_EQ(found[1].attributes.size, 2);
  // No match gives kErrorFileNotFound, while a missing folder gives kErrorPathNotFound.
  EXPECT_EQ(env_->FindFiles(dir_ + "Sub\\*.blb", &found), kErrorFileNotFound);
  EXPECT_EQ(env_->FindFiles(dir_ + "None\\*.dat", &found), kErrorPathNotFound);
  EXPECT_EQ(env_->RemoveDirectory(dir_ + "Sub"), kErrorDirNotEmpty);
  FileAttributes attributes;
  ASSERT_EQ(env_->GetFileAttributes(dir_ + "sub", &attributes), kErrorSuccess);
  EXPECT_TRUE(attributes.directory);
  std::string native;
  // Each component is resolved to its spelling on disk, so "sub\ALPHA.dat" becomes
  // "Sub/alpha.dat".
  ASSERT_EQ(env_->ToNativePath(dir_ + "sub\\ALPHA.dat", &native), kErrorSuccess);
  EXPECT_EQ(native, Native("Sub").string() + "/alpha.dat");
}

TEST_F(FileTest, CurrentAndTemporaryDirectories) {
  auto saved = std::filesystem::current_path();
  // Native("") is the Work folder itself. The Env reports it as C:\Work, without a trailing
  // backslash, and resolves a relative name against it ignoring case.
  std::filesystem::current_path(Native(""));
  std::string cwd;
  ASSERT_EQ(env_->GetCurrentDirectory(&cwd), kErrorSuccess);
  EXPECT_EQ(cwd, "C:\\Work");
  test::WriteFile(Native("rel.dat"), "r");
  FileAttributes attributes;
  EXPECT_EQ(env_->GetFileAttributes("REL.dat", &attributes), kErrorSuccess);
  std::filesystem::current_path(saved);
  std::string temp;
  // The temp path comes back in host form, ending in '/'.
  ASSERT_EQ(env_->GetTempPath(&temp), kErrorSuccess);
  EXPECT_EQ(temp.back(), '/');
}

}  // namespace
}  // namespace orn::platform
