/*
 * Tests the engine's error layer: the lookup of names and filled messages by code, the mapping
 * from operating system error numbers to engine codes, and the Raise of a TErrorState that builds
 * and throws an EKALDOREngineError. The message tests render every known code against one fixed
 * context and sweep all other 16-bit codes for the default text. CaptureOSError and
 * SetPendingNetworkError leave codes pending in the state; the next Raise copies them into the
 * thrown error's context and clears them, and LastContext keeps the context of the latest raise.
 * Because CaptureOSError reads the platform's last error, the raise fixture resets it after each
 * test.
 */
#include "engine/base/engine_error.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/base/error_codes.h"
#include "platform/error.h"

namespace orn::engine {
namespace {

// The values every message of the table below is rendered with.
TErrorContext SampleContext() {
  TErrorContext context;
  context.FileErrorCode = 4321;
  context.NetworkErrorCode = 10054;
  context.ServerAddress = "SERVER";
  context.UserName = "USER";
  context.DatabaseName = "DB";
  context.TableName = "TAB";
  context.FieldName = "FLD";
  context.IndexName = "IDX";
  context.Detail = "DETAIL";
  context.ProcedureName = "PROC";
  context.EventName = "EVENT";
  context.Line = 12;
  context.Column = 34;
  return context;
}

// Every code the engine knows: its constant name and its message filled from
// SampleContext(). Written out in full so that a wrong word, a wrong fill or
// fills in the wrong order show up against the engine's own table.
struct KnownCode {
  // The engine code as the 16-bit value that GetErrorName and GetErrorMessage take.
  std::uint16_t code;
  // The expected constant name. It is empty for the procedure and event codes 11299 to 11307,
  // which GetErrorName must report without a name.
  const char* name;
  // The expected text after filling from SampleContext. A text that takes no fill must come out
  // unchanged, whatever the context holds.
  const char* message;
};
// The sweep below treats every code not listed here as unknown, so a code the engine gains needs
// an entry here as well. Code 0 and code 11284 both expect the default text while still having a
// name, so having a name does not imply having a message of its own.
constexpr KnownCode kKnownCodes[] = {
    {0, "KALDOR_NONE", "An unknown error occurred"},
    {8705, "KALDOR_BOF", "Beginning of table 'TAB' unexpectedly encountered"},
    {8706, "KALDOR_EOF", "End of table 'TAB' unexpectedly encountered"},
    {8708, "KALDOR_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table 'TAB'"},
    {8709, "KALDOR_NOCURRREC", "No current record in the table 'TAB'"},
    {8710, "KALDOR_RECNOTFOUND", "Record not found in the table 'TAB'"},
    {8711, "KALDOR_ENDOFBLOB", "End of BLOB field in the table 'TAB' reached prematurely"},
    {8961, "KALDOR_HEADERCORRUPT", "Header information corrupt in the table 'TAB'"},
    {8962, "KALDOR_FILECORRUPT", "Data record buffers corrupt in the table 'TAB'"},
    {8963, "KALDOR_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'TAB'"},
    {8965, "KALDOR_INDEXCORRUPT", "Index page buffers corrupt in the table 'TAB'"},
    {9217, "KALDOR_READERR", "Error reading from the table or backup file 'TAB'"},
    {9218, "KALDOR_WRITEERR", "Error writing to the table or backup file 'TAB'"},
    {9477, "KALDOR_RECTOOBIG", "Maximum record size exceeded in the table 'TAB'"},
    {9479, "KALDOR_TABLEFULL", "The table 'TAB' is full and cannot contain any more data"},
    {9480, "KALDOR_DATABASEFULL", "The database 'DB' is full and cannot contain any more tables"},
    {9482, "KALDOR_INTERNALLIMIT", "Too many filters defined for the table 'TAB'"},
    {9487, "KALDOR_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table 'TAB'"},
    {9492, "KALDOR_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table 'TAB'"},
    {9494, "KALDOR_OPENBLOBLIMIT", "Too many BLOBs opened in the table 'TAB'"},
    {9498, "KALDOR_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table 'TAB'"},
    {9729, "KALDOR_KEYVIOL", "Duplicate key found in the index 'IDX' of the table 'TAB'"},
    {9730, "KALDOR_MINVALERR", "The value for the field 'FLD' in the table 'TAB' is below the minimum allowable value"},
    {9731, "KALDOR_MAXVALERR", "The value for the field 'FLD' in the table 'TAB' is above the maximum allowable value"},
    {9732, "KALDOR_REQDERR", "A value must be provided for the field 'FLD' in the table 'TAB'"},
    {9985, "KALDOR_OUTOFRANGE", "Invalid field number or name 'FLD' specified for the table 'TAB'"},
    {9993, "KALDOR_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table 'TAB' and cannot be added again"},
    {9998, "KALDOR_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table 'TAB' specified"},
    {10000, "KALDOR_INVALIDFLDTYPE", "Invalid field definition specified for the field 'FLD' in the table 'TAB'"},
    {10006, "KALDOR_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field 'FLD' in the table 'TAB'"},
    {10010, "KALDOR_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table 'TAB'"},
    {10015, "KALDOR_INVALIDPASSWORD", "Password provided for the table 'TAB' is invalid"},
    {10022, "KALDOR_INVALIDINDEXNAME", "Invalid secondary index name 'IDX' specified for the table 'TAB'"},
    {10023, "KALDOR_INVALIDIDXDESC", "Invalid field number 'FLD' specified in the index 'IDX' for the table 'TAB'"},
    {10026, "KALDOR_INVALIDKEY", "Invalid key size specified in the index 'IDX' for the table 'TAB'"},
    {10027, "KALDOR_INDEXEXISTS", "The secondary index 'IDX' already exists for the table 'TAB'"},
    {10029, "KALDOR_INVALIDBLOBLEN", "Invalid BLOB length in the table 'TAB'"},
    {10030, "KALDOR_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table 'TAB' specified"},
    {10031, "KALDOR_TABLEOPEN", "The table 'TAB' is already in use"},
    {10038, "KALDOR_INVALIDFIELDNAME", "Invalid or duplicate field name 'FLD' specified for the table 'TAB'"},
    {10050, "KALDOR_NOSUCHFILTER", "Invalid filter handle specified for the table 'TAB'"},
    {10051, "KALDOR_INVALIDFILTER", "Filter error for the table 'TAB' - DETAIL at line 12, column 34"},
    {10221, "KALDOR_LOCKREADLOCK", "Cannot read lock the lock file for the database 'DB'"},
    {10222, "KALDOR_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database 'DB'"},
    {10223, "KALDOR_LOCKWRITELOCK", "Cannot write lock the lock file for the database 'DB'"},
    {10224, "KALDOR_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database 'DB'"},
    {10225, "KALDOR_READLOCK", "Cannot read lock the table 'TAB'"},
    {10226, "KALDOR_READUNLOCK", "Cannot read unlock the table 'TAB'"},
    {10227, "KALDOR_WRITELOCK", "Cannot write lock the table 'TAB'"},
    {10228, "KALDOR_WRITEUNLOCK", "Cannot write unlock the table 'TAB'"},
    {10229, "KALDOR_TRANSLOCK", "Transaction cannot lock the database 'DB'"},
    {10230, "KALDOR_TRANSUNLOCK", "Transaction cannot unlock the database 'DB'"},
    {10241, "KALDOR_LOCKED", "Cannot lock the table 'TAB'"},
    {10242, "KALDOR_UNLOCKFAILED", "Cannot unlock the table or record in the table 'TAB'"},
    {10253, "KALDOR_NEEDEXCLACCESS", "The table 'TAB' must be opened exclusively"},
    {10258, "KALDOR_RECLOCKFAILED", "Cannot lock record in the table 'TAB'"},
    {10498, "KALDOR_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'TAB', a password is required"},
    {10753, "KALDOR_NOTABLOB", "Invalid BLOB field 'FLD' specified for the table 'TAB'"},
    {11010, "KALDOR_OSENOENT", "Table or backup file 'TAB' does not exist"},
    {11012, "KALDOR_OSEMFILE", "Too many operating system files open while attempting to open the table 'TAB'"},
    {11013, "KALDOR_OSEACCES", "Access denied to table or backup file 'TAB'"},
    {11014, "KALDOR_OSEBADF", "Invalid operating system file handle for the table 'TAB'"},
    {11016, "KALDOR_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
    {11023, "KALDOR_OSENODEV", "Access denied to logical operating system device for the table 'TAB'"},
    {11025, "KALDOR_OSENOTSAM", "The table or backup file 'TAB' has been moved"},
    {11047, "KALDOR_OSUNKNOWN", "An unknown operating system error 4321 occurred with the table or backup file 'TAB'"},
    {11276, "KALDOR_REMOTECOMMLOST", "The connection to the database server at 'SERVER' has been lost"},
    {11277, "KALDOR_REMOTEENCRYPTREQ", "The database server at 'SERVER' requires an encrypted connection"},
    {11279, "KALDOR_REMOTEUNKNOWN",
     "An unknown error ('DETAIL') occurred with the connection to the database server at 'SERVER', please check the server log"},
    {11280, "KALDOR_REMOTECONNECT", "A connection to the database server at 'SERVER' cannot be established"},
    {11281, "KALDOR_REMOTENOLOGIN",
     "A connection to the database server at 'SERVER' cannot be established, the server is not accepting new logins"},
    {11282, "KALDOR_REMOTEMAXCONNECT",
     "A connection to the database server at 'SERVER' cannot be established, the maximum number of server or user connections has been reached"},
    {11283, "KALDOR_REMOTEADDRESSBLOCK",
     "A connection to the database server at 'SERVER' cannot be established, the client address is blocked"},
    {11284, "KALDOR_REMOTECALLBACK", "An unknown error occurred"},
    {11285, "KALDOR_REMOTECALLBACKERR", "A server callback error occurred for the database server at 'SERVER'"},
    {11286, "KALDOR_REMOTEVERSION",
     "A call to the database server at 'SERVER' failed, the client engine version does not match the server"},
    {11287, "KALDOR_REMOTEINVLOGIN",
     "A connection to the database server at 'SERVER' cannot be established, the login information provided is invalid"},
    {11288, "KALDOR_REMOTENOTAUTH",
     "The user 'USER' is not authorized to perform this operation with the database 'DB' on the database server at 'SERVER'"},
    {11289, "KALDOR_REMOTENOTADMIN",
     "The user 'USER' is not authorized to perform administration functions on the database server at 'SERVER'"},
    {11290, "KALDOR_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "KALDOR_REMOTENOUSER", "The user 'USER' does not exist on the database server at 'SERVER'"},
    {11292, "KALDOR_REMOTEDUPUSER", "The user 'USER' already exists on the database server at 'SERVER'"},
    {11293, "KALDOR_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "KALDOR_REMOTENODB", "The database 'DB' does not exist on the database server at 'SERVER'"},
    {11295, "KALDOR_REMOTEDUPDB", "The database 'DB' already exists on the database server at 'SERVER'"},
    {11296, "KALDOR_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "KALDOR_REMOTENODBUSER",
     "The database user 'USER' does not exist for the database 'DB' on the database server at 'SERVER'"},
    {11298, "KALDOR_REMOTEDUPDBUSER",
     "The database user 'USER' already exists for the database 'DB' on the database server at 'SERVER'"},
    {11299, "", "The procedure name is either invalid or blank"},
    {11300, "", "The procedure 'PROC' does not exist on the database server at 'SERVER'"},
    {11301, "", "The procedure 'PROC' already exists on the database server at 'SERVER'"},
    {11302, "", "The procedure user name is either invalid or blank"},
    // The procedure name fills the quotes after "database", as these two texts have always read.
    {11303, "", "The procedure user 'USER' does not exist for the database 'PROC' on the database server at 'SERVER'"},
    {11304, "", "The procedure user 'USER' already exists for the database 'PROC' on the database server at 'SERVER'"},
    {11305, "", "The event name is either invalid or blank"},
    {11306, "", "The event 'EVENT' does not exist on the database server at 'SERVER'"},
    {11307, "", "The event 'EVENT' already exists on the database server at 'SERVER'"},
    {11308, "KALDOR_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at 'SERVER'"},
    {11309, "KALDOR_IMPORTERROR", "An error occurred during the import into the table 'TAB' - DETAIL"},
    {11310, "KALDOR_EXPORTERROR", "An error occurred during the export from the table 'TAB' - DETAIL"},
    {11312, "KALDOR_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table 'TAB' - DETAIL"},
    {11313, "KALDOR_SAVESTREAMERROR", "An error occurred during the saving of the table 'TAB' to a stream - DETAIL"},
    {11314, "KALDOR_TRIGGERERROR", "An error occurred during a trigger on the table 'TAB' - DETAIL"},
    {11949, "KALDOR_SQLPARSE", "SQL parsing error - DETAIL at line 12, column 34"},
    {11950, "KALDOR_SQLEXEC", "SQL execution error - DETAIL"},
    {12035, "KALDOR_OLDVERSION", "The table 'TAB' is not the correct version"},
    {12036, "KALDOR_BADSIGNATURE", "The table or backup file 'TAB' is not valid"},
    {12292, "KALDOR_SEARCHCOLREQD", "Invalid field 'FLD' specified for the index 'IDX' in the table 'TAB'"},
    {13060, "KALDOR_TABLEEXISTS", "The table 'TAB' already exists"},
    {15001, "NSSZFI_VNVBRESS", "Error compressing data"},
    {15002, "KALDOR_UNCOMPRESS", "Error uncompressing data"},
    {15878, "KALDOR_CANNOTLOADLDDRV", "The locale support for the table 'TAB' is not available or installed"},
};

// Both lookups are checked with EXPECT for each entry, so one run reports every wrong entry, each
// tagged with its code.
TEST(EngineErrorTableTest, EveryCodeHasItsNameAndFilledMessage) {
  const TErrorContext context = SampleContext();
  for (const KnownCode& known : kKnownCodes) {
    EXPECT_EQ(GetErrorName(known.code), known.name) << known.code;
    EXPECT_EQ(GetErrorMessage(known.code, context), known.message) << known.code;
  }
}

// Covers the rest of the 65536 possible codes, skipping those in the set built from the table.
TEST(EngineErrorTableTest, OtherCodesHaveNoNameAndTheDefaultText) {
  std::set<std::uint16_t> known;
  for (const KnownCode& k : kKnownCodes) known.insert(k.code);
  const TErrorContext context = SampleContext();
  // The counter is 32-bit because a 16-bit one would wrap from 0xFFFF to 0 and never fail the <=
  // test. Each use narrows it back to 16 bits.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    if (known.count(static_cast<std::uint16_t>(code)) != 0) continue;
    // ASSERT stops the test at the first wrong code, so a broken default cannot produce tens of
    // thousands of failure lines.
    ASSERT_EQ(GetErrorName(static_cast<std::uint16_t>(code)), "") << code;
    ASSERT_EQ(GetErrorMessage(static_cast<std::uint16_t>(code), context), "An unknown error occurred") << code;
  }
}

// Several operating system errors share one engine code: 2 and 3 both give 11010; 5, 32, 65 and
// 183 give 11013; 8 and 14 give 11016. Every number not mapped, including 0 and the largest 32-bit
// value, falls back to 11047.
TEST(EngineErrorTableTest, MapsOperatingSystemErrors) {
  const struct {
    std::uint32_t os_error;
    std::uint16_t code;
  } cases[] = {
      {0, 11047},  {1, 11047},   {2, 11010},   {3, 11010},    {4, 11012},          {5, 11013},
      {6, 11014},  {7, 11047},   {8, 11016},   {14, 11016},   {15, 11023},         {16, 11047},
      {17, 11025}, {18, 11047},  {32, 11013},  {33, 11047},   {65, 11013},         {80, 11047},
      {87, 11047}, {112, 11047}, {183, 11013}, {1117, 11047}, {0xFFFFFFFF, 11047},
  };
  // os_error stays 32-bit, so 0xFFFFFFFF reaches EngineCodeOfOSError whole.
  for (const auto& c : cases) EXPECT_EQ(EngineCodeOfOSError(c.os_error), c.code) << c.os_error;
}

class EngineErrorRaiseTest : public testing::Test {
 protected:
  // CaptureOSError reads the platform's last error. Resetting it after each test keeps a value set
  // by one test from being captured by the next.
  void TearDown() override { platform::SetLastError(platform::kErrorSuccess); }

  // The exception Raise throws.
  EKALDOREngineError Raised(std::uint16_t code, const TErrorArgs& args = {}) {
    // Returns the caught exception by value, so the test can inspect Code, what, Message and
    // Context after the handler has ended.
    try {
      state_.Raise(code, args);
    } catch (const EKALDOREngineError& e) {
      return e;
    }
  }

  // gtest builds a new fixture for each test, so pending codes and LastContext start empty every
  // time.
  TErrorState state_;
};

// The text is always the prefix, the code, a space and the filled message. The cases trace the
// rules: 12345 is unknown and 0 and 11284 have no fills, so all three give the default text. 11016
// ignores every argument, 11949 fills detail, line and column, and 11047 shows 0 because nothing
// was captured first.
TEST_F(EngineErrorRaiseTest, MessageNamesTheCodeAndItsText) {
  const struct {
    std::uint16_t code;
    // TErrorArgs is an aggregate whose fields run server, user, database, table, field, index,
    // detail, procedure, event, line and column, as the positional case at 11016 shows. The
    // designated initializers must follow that order.
    TErrorArgs args;
    const char* message;
  } cases[] = {
      {12345, {.TableName = "Orders"}, "KALDOR Engine Error # 12345 An unknown error occurred"},
      {0, {.TableName = "Orders"}, "KALDOR Engine Error # 0 An unknown error occurred"},
      {11284, {.ServerAddress = "10.0.0.1"}, "KALDOR Engine Error # 11284 An unknown error occurred"},
      {11016,
       {"srv", "usr", "db", "tab", "fld", "idx", "detail", "proc", "event", 1, 2},
       "KALDOR Engine Error # 11016 There is insufficient operating system memory available for the current "
       "operation"},
      {9729,
       {.TableName = "Orders", .IndexName = "ByCustomer"},
       "KALDOR Engine Error # 9729 Duplicate key found in the index 'ByCustomer' of the table 'Orders'"},
      {11949,
       {.Detail = "Expected FROM", .Line = 3, .Column = 17},
       "KALDOR Engine Error # 11949 SQL parsing error - Expected FROM at line 3, column 17"},
      {11047,
       {.TableName = "C:\\Data\\Orders.dat"},
       "KALDOR Engine Error # 11047 An unknown operating system error 0 occurred with the table or backup file "
       "'C:\\Data\\Orders.dat'"},
  };
  for (const auto& c : cases) {
    const EKALDOREngineError e = Raised(c.code, c.args);
    // Code reports the raised code even when its text is the default one.
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_STREQ(e.what(), c.message);
  }
}

// CaptureOSError maps the platform's last error to an engine code, returns it and keeps it
// pending. The next Raise puts that code, as FileErrorCode, into both the thrown context and
// LastContext.
TEST_F(EngineErrorRaiseTest, MissingFileCarriesItsPathAndMappedCode) {
  const std::string path = "C:\\ORNTest\\Data\\SetupLocations.dat";
  platform::SetLastError(platform::kErrorFileNotFound);
  // The platform's file-not-found error maps to KALDOR_OSENOENT, 11010.
  ASSERT_EQ(state_.CaptureOSError(), KALDOR_OSENOENT);
  const EKALDOREngineError e = Raised(KALDOR_OSENOENT, {.TableName = path});
  // Message is the UTF-16 form of the text, and the backslashes of the path pass into it
  // unchanged.
  EXPECT_EQ(e.Message(),
            u"KALDOR Engine Error # 11010 Table or backup file 'C:\\ORNTest\\Data\\SetupLocations.dat' does not exist");
  EXPECT_EQ(e.Context().TableName, path);
  EXPECT_EQ(e.Context().FileErrorCode, 11010);
  EXPECT_EQ(state_.LastContext().TableName, path);
  EXPECT_EQ(state_.LastContext().FileErrorCode, 11010);
}

// Both pending codes reach only the first Raise after they are set. The second Raise, with no new
// capture, finds them cleared to 0.
TEST_F(EngineErrorRaiseTest, PendingCodesAreConsumedByOneRaise) {
  platform::SetLastError(platform::kErrorInvalidParameter);
  // An invalid-parameter error has no mapping of its own and gives KALDOR_OSUNKNOWN.
  ASSERT_EQ(state_.CaptureOSError(), KALDOR_OSUNKNOWN);
  state_.SetPendingNetworkError(10054);
  const EKALDOREngineError first = Raised(KALDOR_OSUNKNOWN, {.TableName = "Orders"});
  // The number in this text is the pending FileErrorCode, here the mapped 11047, not the
  // platform's own error number.
  EXPECT_STREQ(first.what(),
               "KALDOR Engine Error # 11047 An unknown operating system error 11047 occurred with the table or "
               "backup file 'Orders'");
  EXPECT_EQ(first.Context().FileErrorCode, 11047);
  EXPECT_EQ(first.Context().NetworkErrorCode, 10054);

  const EKALDOREngineError second = Raised(KALDOR_OSUNKNOWN, {.TableName = "Orders"});
  EXPECT_STREQ(second.what(),
               "KALDOR Engine Error # 11047 An unknown operating system error 0 occurred with the table or "
               "backup file 'Orders'");
  // The first raise cleared the code, so the same text now shows error 0, as in the case without a
  // capture above.
  EXPECT_EQ(second.Context().FileErrorCode, 0);
  EXPECT_EQ(second.Context().NetworkErrorCode, 0);
}

// Raise builds each context afresh from its arguments. Strings longer than 255 characters are cut,
// and fields not passed in a later raise come out empty or zero instead of keeping earlier values.
TEST_F(EngineErrorRaiseTest, ContextIsClearedAndStringsAreCutTo255) {
  const std::string long_name(300, 'x');
  const EKALDOREngineError first =
      Raised(KALDOR_INVALIDFILTER, {"srv", "usr", "db", long_name, "fld", "idx", "detail", "proc", "event", 5, 6});
  const TErrorContext& c = first.Context();
  EXPECT_EQ(c.Code, KALDOR_INVALIDFILTER);
  EXPECT_EQ(c.ServerAddress, "srv");
  EXPECT_EQ(c.UserName, "usr");
  EXPECT_EQ(c.DatabaseName, "db");
  // The 300-character name keeps its first 255 characters; every shorter argument is copied as
  // given.
  EXPECT_EQ(c.TableName, long_name.substr(0, 255));
  EXPECT_EQ(c.FieldName, "fld");
  EXPECT_EQ(c.IndexName, "idx");
  EXPECT_EQ(c.Detail, "detail");
  EXPECT_EQ(c.ProcedureName, "proc");
  EXPECT_EQ(c.EventName, "event");
  EXPECT_EQ(c.Line, 5);
  EXPECT_EQ(c.Column, 6);

  // The returned exception is dropped; only the state's own record of the latest context is
  // checked.
  Raised(KALDOR_NOCURRREC, {.TableName = "Orders"});
  const TErrorContext last = state_.LastContext();
  EXPECT_EQ(last.Code, KALDOR_NOCURRREC);
  EXPECT_EQ(last.TableName, "Orders");
  for (const std::string* s : {&last.ServerAddress, &last.UserName, &last.DatabaseName, &last.FieldName,
                               &last.IndexName, &last.Detail, &last.ProcedureName, &last.EventName}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_EQ(last.Line, 0);
  EXPECT_EQ(last.Column, 0);
}

// The cut at 254 applies to the filled message alone, before the code prefix is added. The 255
// limit on context strings still lets the 250-character name through whole.
TEST_F(EngineErrorRaiseTest, LongMessageIsCutAt254Characters) {
  const std::string name(250, 'n');
  // The fixed text before the name is 91 characters, so the full message is 91 + 250 + 1 = 342.
  // The cut to 254 keeps only 163 characters of the name and drops the closing quote.
  const std::string full =
      "Record has been changed or deleted by another user, session, or table cursor in the table '" + name + "'";
  const EKALDOREngineError e = Raised(KALDOR_KEYORRECDELETED, {.TableName = name});
  EXPECT_EQ(e.Context().TableName, name);
  // GetErrorMessage applies the same cut when it is called directly with the context from the
  // raise.
  const std::string text = GetErrorMessage(KALDOR_KEYORRECDELETED, e.Context());
  EXPECT_EQ(text, full.substr(0, 254));
  EXPECT_EQ(std::string(e.what()), "KALDOR Engine Error # 8708 " + full.substr(0, 254));
}

// The context keeps the table name's raw bytes, while Message converts them from the engine's code
// page: 0xE9 becomes U+00E9 and 0x80 becomes U+20AC. The conversion is therefore a code page
// lookup, not a byte-for-byte widening, which would leave 0x80 as U+0080.
TEST_F(EngineErrorRaiseTest, MessageIsConvertedFromTheCodePage) {
  const EKALDOREngineError e = Raised(KALDOR_TABLEOPEN, {.TableName = "Caf\xE9 \x80"});
  EXPECT_EQ(e.Context().TableName, "Caf\xE9 \x80");
  EXPECT_EQ(e.Message(), u"KALDOR Engine Error # 10031 The table 'Caf\u00E9 \u20AC' is already in use");
}

// The error is caught through its framework::EDatabaseError base. ClassName still names the
// derived type, and ErrorCodeOf recovers the code from the base reference. The FAIL line is
// reached only if Raise returns without throwing.
TEST_F(EngineErrorRaiseTest, IsADatabaseErrorWithItsOwnClassName) {
  try {
    state_.Raise(KALDOR_TABLEEXISTS, {.TableName = "Orders"});
  } catch (const framework::EDatabaseError& e) {
    EXPECT_EQ(e.ClassName(), u"EKALDOREngineError");
    EXPECT_EQ(ErrorCodeOf(e), KALDOR_TABLEEXISTS);
    return;
  }
  FAIL() << "not caught as a database error";
}

// ErrorCodeOf gives KALDOR_OSUNKNOWN for any exception that is not an engine error, even a plain
// database error. For an engine error built straight from a context, it returns that context's
// Code.
TEST(EngineErrorCodeOfTest, OtherExceptionsCountAsUnknownOSError) {
  EXPECT_EQ(ErrorCodeOf(std::runtime_error("x")), KALDOR_OSUNKNOWN);
  EXPECT_EQ(ErrorCodeOf(framework::EDatabaseError(u"Cannot perform this operation on an open database")),
            KALDOR_OSUNKNOWN);
  TErrorContext context;
  context.Code = KALDOR_EOF;
  EXPECT_EQ(ErrorCodeOf(EKALDOREngineError(context)), KALDOR_EOF);
}

// Both threads raise on the one shared state_, each with its own table and index names. Each
// thread's exceptions must carry its own names in both the text and the context, which fails if
// one thread's arguments or built message leak into the other's raise.
TEST_F(EngineErrorRaiseTest, ConcurrentRaisesKeepTheirOwnValues) {
  auto raise_many = [this](const std::string& table, const std::string& index) {
    const std::string expected =
        "KALDOR Engine Error # 9729 Duplicate key found in the index '" + index + "' of the table '" + table + "'";
    int mismatches = 0;
    // Mismatches are counted rather than checked one by one, so a failure gives one line per
    // thread instead of up to 2000.
    for (int i = 0; i < 2000; ++i) {
      try {
        state_.Raise(KALDOR_KEYVIOL, {.TableName = table, .IndexName = index});
      } catch (const EKALDOREngineError& e) {
        if (e.what() != expected || e.Context().TableName != table || e.Context().IndexName != index) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0) << table;
  };
  // The literals become std::string when the thread calls raise_many. Both joins finish before the
  // fixture and its state_ are destroyed.
  std::thread a(raise_many, "Customers", "ByName");
  std::thread b(raise_many, "Orders", "ByDate");
  a.join();
  b.join();
}

}  // namespace
}  // namespace orn::engine
