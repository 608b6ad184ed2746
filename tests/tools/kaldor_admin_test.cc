// kaldor as administrators meet it, through the real executable: database
// folders made by the subcommands that write and refused by those that
// read, passwords from the options, a file, the environment or a prompt
// that does not echo, backups of encrypted tables read without their
// password, CSV as spreadsheets write it, paths shown as they were typed,
// progress bars on a terminal only, aligned tables and --version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/terminal_process.h"
#include "tests/support/test_env.h"
#include "tests/tools/kaldor_run.h"

namespace orn::tools {
namespace {

namespace fs = std::filesystem;

// Code is the primary key, a VARCHAR of at most 8 characters; Qty is not required, so a row may
// leave it out and dump then prints it as null, as the second row of kDumped shows.
constexpr char kSchema[] = R"({"fields": [{"name": "Code", "type": "VARCHAR", "size": 8},
  {"name": "Name", "type": "VARCHAR", "size": 20}, {"name": "Qty", "type": "INTEGER"}],
  "primary_index": {"fields": ["Code"]}})";

// Each test here works in native_ and dir_ from TKaldorFolderTest, and can pass schema_ to create,
// since SetUp writes the schema file before the test body runs.
class KaldorAdminTest : public TKaldorFolderTest {
 protected:
  void SetUp() override {
    TKaldorFolderTest::SetUp();
    // The schema file sits in the test's own folder, and its path is passed to --schema in native
    // form.
    schema_ = (native_ / "schema.json").string();
    test::WriteFile(schema_, kSchema);
  }

  // Creates table `table` in `dir` (with `extra` arguments) and inserts
  // `rows` (JSON lines).
  void Make(const std::string& dir, const std::string& table, const std::string& rows,
            const std::vector<std::string>& extra = {}) {
    // The same `extra` arguments go to both create and insert, so a password given for the new
    // table is also given when rows go into it.
    std::vector<std::string> args = {"create", dir, table, "--schema", schema_};
    args.insert(args.end(), extra.begin(), extra.end());
    TRun run = Kaldor(args);
    // An ASSERT inside this void helper returns from Make only; the calling test goes on after a
    // failed create or insert.
    ASSERT_EQ(run.Code, 0) << run.Err;
    args = {"insert", dir, table};
    args.insert(args.end(), extra.begin(), extra.end());
    // The rows reach insert on its standard input, one JSON object per line.
    run = Kaldor(args, rows);
    ASSERT_EQ(run.Code, 0) << run.Err;
  }

  // The shell prefix that runs a command in the test's folder.
  std::string InFolder() const { return "cd " + Quoted(native_.string()) + " && "; }

  // The native path of the schema file written in SetUp.
  std::string schema_;
};

// The second row has no Qty; kDumped shows that dump prints every field and puts null in place of
// the one that was left out.
constexpr char kRows[] = "{\"Code\":\"A1\",\"Name\":\"Alpha\",\"Qty\":5}\n{\"Code\":\"B2\",\"Name\":\"Bravo\"}\n";
constexpr char kDumped[] =
    "{\"Code\":\"A1\",\"Name\":\"Alpha\",\"Qty\":5}\n{\"Code\":\"B2\",\"Name\":\"Bravo\",\"Qty\":null}\n";

// Every folder argument here goes through the drive mapping: dir_ is "C:\<test name>", and drive C
// maps to DrivesRoot()/c, so "C:\<test name>\new\deep" is native_/new/deep.
TEST_F(KaldorAdminTest, WritingSubcommandsCreateMissingFoldersReadingOnesRefuse) {
  // create makes the folder and its parents, in Windows form and natively.
  Make(dir_ + "\\new\\deep", "T", kRows);
  // create made both missing levels of the folder, and the table's data file sits in the deepest
  // one.
  EXPECT_TRUE(fs::exists(native_ / "new" / "deep" / "T.dat"));
  // With the InFolder prefix the shell first changes into native_, so the relative native path
  // "./native/deep" ends up as native_/native/deep.
  ASSERT_EQ(Kaldor({"create", "./native/deep", "T", "--schema", schema_}, "", InFolder()).Code, 0);
  EXPECT_TRUE(fs::exists(native_ / "native" / "deep" / "T.dat"));

  // restore into a new folder, as on a new machine.
  ASSERT_EQ(Kaldor({"backup", dir_ + "\\new\\deep", dir_ + "\\day.bkp", "T", "--quiet"}).Code, 0);
  // Both paths are relative and resolve against native_ after the cd: "day.bkp" is the file that
  // the backup above wrote as dir_\day.bkp, and "./restored/here" does not exist yet.
  TRun run = Kaldor({"restore", "./restored/here", "day.bkp", "--quiet"}, "", InFolder());
  ASSERT_EQ(run.Code, 0) << run.Err;
  // Reading the restored table through its Windows path shows that the relative restore landed at
  // native_/restored/here.
  EXPECT_EQ(Kaldor({"dump", dir_ + "\\restored\\here", "T"}).Out, kDumped);

  // load-stream makes the folder too; the table it loads into must exist.
  ASSERT_EQ(Kaldor({"save-stream", dir_ + "\\new\\deep", "T", (native_ / "t.stream").string()}).Code, 0);
  // The stream is loaded into a folder that has no table T, so the run must fail.
  run = Kaldor({"load-stream", dir_ + "\\streamed", "T", (native_ / "t.stream").string()});
  EXPECT_EQ(run.Code, 1);
  // The same engine error number that KaldorArgumentsTest gets when it dumps a table that does not
  // exist.
  EXPECT_NE(run.Err.find("# 11010"), std::string::npos) << run.Err;
  // The folder is still made, even though the load fails afterwards.
  EXPECT_TRUE(fs::is_directory(native_ / "streamed"));

  // A folder that is never made: each subcommand in the list must stop with exit 1 and this
  // message.
  const std::string missing = dir_ + "\\missing";
  // insert and delete are in the list as well: subcommands that change rows also need the folder
  // to exist already.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"tables", missing},
                                             {"schema", missing, "T"},
                                             {"dump", missing, "T"},
                                             {"insert", missing, "T"},
                                             {"delete", missing, "T"},
                                             {"verify", missing},
                                             {"backup", missing, dir_ + "\\x.bkp", "T"},
                                             {"save-stream", missing, "T", (native_ / "x.stream").string()},
                                             {"locks", missing}}) {
    // Labels any failure with the subcommand's name.
    SCOPED_TRACE(args.front());
    run = Kaldor(args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("Database directory not found: " + missing), std::string::npos) << run.Err;
    // The check runs inside the loop, so a subcommand that made the folder is caught by name, and
    // the later ones are not tested against a folder that now exists.
    EXPECT_FALSE(fs::exists(native_ / "missing"));
  }
}

// The table is encrypted with "s3cret" when it is made; every later access has to give that
// password in some way.
TEST_F(KaldorAdminTest, PasswordsComeFromTheOptionsAFileOrTheEnvironment) {
  Make(dir_, "T", kRows, {"--password", "s3cret"});
  // The first line of the file is wrong, the second is empty, and every line ends in CRLF; the "in
  // a file" case still expects exit 0.
  test::WriteFile(native_ / "passwords", "wrong\r\n\r\ns3cret\r\n");
  const std::string file = (native_ / "passwords").string();
  struct TCase {
    const char* What;
    std::vector<std::string> Args;
    std::string Prefix;
    int Code;
  };
  // Prefix is a shell assignment written in front of the command, so KALDOR_PASSWORD is set for
  // that one run only; the last case shows that --password wins over a wrong value in the
  // environment.
  const std::vector<TCase> cases = {
      {"none", {}, "", 1},
      {"on the command line", {"--password", "s3cret"}, "", 0},
      {"in a file", {"--password-file", file}, "", 0},
      {"in the environment", {}, "KALDOR_PASSWORD=s3cret ", 0},
      {"a wrong one in the environment", {}, "KALDOR_PASSWORD=wrong ", 1},
      {"options before the environment", {"--password", "s3cret"}, "KALDOR_PASSWORD=wrong ", 0},
  };
  // Each password case runs against all four subcommands that read the encrypted table.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // backup needs a backup path after the folder, and save-stream needs a stream path after the
    // table; each extra path is put where that subcommand expects it.
    for (const char* command : {"dump", "verify", "backup", "save-stream"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args = {command, dir_};
      if (std::string(command) == "backup") args.push_back(dir_ + "\\t.bkp");
      args.push_back("T");
      if (std::string(command) == "save-stream") args.push_back((native_ / "t.stream").string());
      args.insert(args.end(), c.Args.begin(), c.Args.end());
      // The case's password options come after the positional arguments.
      const TRun run = Kaldor(args, "", c.Prefix);
      EXPECT_EQ(run.Code, c.Code) << run.Err << run.Out;
      // Only the failing cases are checked for the error number, and both streams are searched
      // because verify prints what it finds on standard output.
      if (c.Code == 1) {
        // Both the case with no password and the case with a wrong one report this same engine
        // error number.
        EXPECT_NE((run.Err + run.Out).find("# 10498"), std::string::npos) << run.Err << run.Out;
      }
    }
  }
  // A password file that does not exist gets a message of its own, not the engine's password
  // error.
  TRun run = Kaldor({"dump", dir_, "T", "--password-file", file + ".none"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("cannot read the password file"), std::string::npos) << run.Err;

  // A backup of an encrypted table is read and restored without the
  // password; the restored table still needs it.
  ASSERT_EQ(Kaldor({"backup", dir_, dir_ + "\\t.bkp", "T", "--password", "s3cret", "--quiet"}).Code, 0);
  // info reads the encrypted table's backup without a password and lists the table both as backed
  // up and as encrypted.
  run = Kaldor({"info", dir_ + "\\t.bkp"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Out.find("Tables: T\nEncrypted: T\n"), std::string::npos) << run.Out;
  // verify-backup also needs no password; it notes the encryption and still counts the backup as
  // sound.
  run = Kaldor({"verify-backup", dir_ + "\\t.bkp"});
  EXPECT_EQ(run.Code, 0) << run.Out;
  EXPECT_EQ(run.Out, "table T is encrypted\n" + dir_ + "\\t.bkp: no problems found\n");
  // The restore itself needs no password either.
  ASSERT_EQ(Kaldor({"restore", dir_ + "\\restored", dir_ + "\\t.bkp", "--quiet"}).Code, 0);
  // The restored table is still encrypted: a dump without the password fails.
  EXPECT_EQ(Kaldor({"dump", dir_ + "\\restored", "T"}).Code, 1);
  // With the password taken from the environment, the restored rows are the ones that were first
  // inserted.
  EXPECT_EQ(Kaldor({"dump", dir_ + "\\restored", "T"}, "", "KALDOR_PASSWORD=s3cret ").Out, kDumped);
}

// On a terminal without a password given, kaldor asks for one there,
// without echoing it, until it is right or none is given; also when its
// input comes from a file.
TEST_F(KaldorAdminTest, OnATerminalThePasswordIsAskedForWithoutEcho) {
  // The same encrypted table as in the previous test.
  Make(dir_, "T", kRows, {"--password", "s3cret"});
  {
    // The row for the insert comes from a file, so the password can't be read from standard input
    // and has to be asked for on the terminal.
    test::WriteFile(native_ / "rows.jsonl", "{\"Code\":\"C3\"}\n");
    // The command's standard input is redirected to the rows file, while its terminal stays the
    // one that TerminalProcess provides.
    test::TerminalProcess tool(KaldorCommand({"insert", dir_, "T"}) + " <" + Quoted((native_ / "rows.jsonl").string()));
    // The prompt is matched in two steps, the word and then the ": " at its end, before anything
    // is typed.
    ASSERT_TRUE(tool.WaitFor("Password")) << tool.Output();
    ASSERT_TRUE(tool.WaitFor(": ")) << tool.Output();
    tool.Type("wrong\n");
    // After the wrong password the tool asks again on the terminal; it does not exit.
    ASSERT_TRUE(tool.WaitFor("Password")) << tool.Output();
    ASSERT_TRUE(tool.WaitFor(": ")) << tool.Output();
    tool.Type("s3cret\n");
    EXPECT_EQ(tool.Wait(), 0) << tool.Output();
    EXPECT_NE(tool.Output().find("1 rows inserted"), std::string::npos) << tool.Output();
    // Output holds what the terminal showed, so a typed password that was echoed would show up in
    // it.
    EXPECT_EQ(tool.Output().find("s3cret"), std::string::npos) << tool.Output();
    EXPECT_EQ(tool.Output().find("wrong"), std::string::npos) << tool.Output();
  }
  {
    // No input redirect here: dump asks on the terminal, and an empty answer makes it give up.
    test::TerminalProcess tool(KaldorCommand({"dump", dir_, "T"}));
    ASSERT_TRUE(tool.WaitFor("Password")) << tool.Output();
    ASSERT_TRUE(tool.WaitFor(": ")) << tool.Output();
    tool.Type("\n");
    // Giving up ends with exit 1 and the same password error as a wrong password on the command
    // line.
    EXPECT_EQ(tool.Wait(), 1) << tool.Output();
    EXPECT_NE(tool.Output().find("# 10498"), std::string::npos) << tool.Output();
  }
}

// The table starts empty, so the rows from the CSV insert are the only ones in it.
TEST_F(KaldorAdminTest, CsvAsSpreadsheetsWriteIt) {
  ASSERT_EQ(Kaldor({"create", dir_, "T", "--schema", schema_}).Code, 0);
  // A byte-order mark, semicolons, CRLF, a null text; a quoted cell is a
  // text even when it reads like the null text.
  TRun run = Kaldor({"insert", dir_, "T", "--csv", "--delimiter", ";", "--null", "NULL"},
                    "\xEF\xBB\xBF"
                    "Code;Name;Qty\r\nA1;\"Smith; Jo\";NULL\r\nB2;\"NULL\";7\r\n");
  // The byte-order mark is skipped before the header, and the header names the columns in order.
  ASSERT_EQ(run.Code, 0) << run.Err;
  // The unquoted NULL cell in Qty became null, while the quoted "NULL" cell in Name was stored as
  // the text NULL.
  EXPECT_EQ(Kaldor({"dump", dir_, "T"}).Out,
            Lines({R"({"Code":"A1","Name":"Smith; Jo","Qty":null})", R"({"Code":"B2","Name":"NULL","Qty":7})"}));
  // With --null NULL, a text that equals the null text is written quoted ("NULL"), so it reads
  // back as text, while a real null is written as bare NULL; "Smith; Jo" is not quoted because the
  // delimiter is now a tab.
  run = Kaldor({"dump", dir_, "T", "--format", "csv", "--delimiter", "tab", "--no-header", "--null", "NULL"});
  EXPECT_EQ(run.Out, "A1\tSmith; Jo\tNULL\nB2\t\"NULL\"\t7\n");
  // Without --null a null is an empty cell and NULL is an ordinary text; "Smith; Jo" is quoted
  // because it holds the semicolon that is now the delimiter; lines end in LF, not CRLF.
  run = Kaldor({"dump", dir_, "T", "--format", "csv", "--delimiter", ";"});
  EXPECT_EQ(run.Out, "Code;Name;Qty\nA1;\"Smith; Jo\";\nB2;NULL;7\n");
  // The tab-separated dump goes back in.
  ASSERT_EQ(Kaldor({"create", dir_, "Copy", "--schema", schema_}).Code, 0);
  // The delimiter is given here as backslash-t and is read as a tab, the same as "tab"; the header
  // line is added in front of the dump made with --no-header.
  run = Kaldor(
      {"insert", dir_, "Copy", "--csv", "--delimiter", "\\t"},
      "Code\tName\tQty\n" + Kaldor({"dump", dir_, "T", "--format", "csv", "--delimiter", "tab", "--no-header"}).Out);
  ASSERT_EQ(run.Code, 0) << run.Err;

  struct TCase {
    std::string Input;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"\xEF\xBB\xBF"
       "Code,Nme\nC3,x\n",
       "- line 1: no field named \"Nme\""},
      {"Code,code\nC3,x\n", "- line 1: the column \"code\" is named twice"},
      {"Code,,Qty\nC3,x,1\n", "- line 1: column 2 has no name"},
      {"\n\"Code\nName\"\nC3\n", "- line 2: no field named \"Code\nName\""},
      {"Code,Qty\nC3,x\n", "- line 2: field Qty"},
  };
  // Each case goes into T with the default comma delimiter.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    run = Kaldor({"insert", dir_, "T", "--csv"}, c.Input);
    // Exit 1 is a failed import, while exit 2 below is a refused argument.
    EXPECT_EQ(run.Code, 1);
    // The engine's import error, its detail naming the line.
    EXPECT_EQ(
        run.Err.find("kaldor: KALDOR Engine Error # 11309 An error occurred during the import into the table 'T' - "),
        0u)
        << run.Err;
    // The part of the message that names the line and the cause.
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  // A double quote, two characters and an empty text are each refused before any input is read,
  // with the usage exit code 2.
  for (const char* delimiter : {"\"", ";;", ""}) {
    SCOPED_TRACE(delimiter);
    run = Kaldor({"insert", dir_, "T", "--csv", "--delimiter", delimiter});
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find("the delimiter must be"), std::string::npos) << run.Err;
  }
  // --delimiter without --csv is an argument error in its own right.
  run = Kaldor({"insert", dir_, "T", "--delimiter", ";"});
  EXPECT_EQ(run.Code, 2);
  EXPECT_NE(run.Err.find("--delimiter requires --csv"), std::string::npos) << run.Err;
}

// Folder r exists but holds no table named Missing, so each subcommand names the data file it
// could not open.
TEST_F(KaldorAdminTest, PathsInMessagesAreShownAsTyped) {
  fs::create_directories(native_ / "r");
  struct TCase {
    std::string Prefix;
    std::string Directory;
    std::string Shown;
  };
  // Quoted as the engine's messages quote them.
  auto quoted = [](std::string path) { return path.insert(0, 1, '\'').append(1, '\''); };
  // A relative "r" is shown joined with "/", "./r/" keeps its "./" and its trailing slash without
  // a doubled slash, and the native absolute path and the Windows form (with its backslashes) are
  // each shown as they were typed.
  const std::vector<TCase> cases = {
      {InFolder(), "r", "'r/Missing.dat'"},
      {InFolder(), "./r/", "'./r/Missing.dat'"},
      {"", (native_ / "r").string(), quoted((native_ / "r" / "Missing.dat").string())},
      {"", dir_ + "\\r", quoted(dir_ + "\\r\\Missing.dat")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Directory);
    TRun run = Kaldor({"dump", c.Directory, "Missing"}, "", c.Prefix);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find(c.Shown), std::string::npos) << run.Err;
    // verify reports the problem on standard output, while dump and backup report theirs on
    // standard error.
    run = Kaldor({"verify", c.Directory, "Missing"}, "", c.Prefix);
    EXPECT_NE(run.Out.find(c.Shown), std::string::npos) << run.Out;
    run = Kaldor({"backup", c.Directory, (native_ / "m.bkp").string(), "Missing"}, "", c.Prefix);
    EXPECT_NE(run.Err.find(c.Shown), std::string::npos) << run.Err;
  }
}

// Each long subcommand draws its bar, with the rate and the time, on a
// terminal, and nothing of it into a file or a pipe.
TEST_F(KaldorAdminTest, ProgressBarsShowOnATerminalOnly) {
  // Five hundred rows, each with a Code and a Qty only; the same file feeds both insert runs.
  std::string rows;
  for (int i = 0; i < 500; ++i) rows += "{\"Code\":\"K" + std::to_string(i) + "\",\"Qty\":" + std::to_string(i) + "}\n";
  test::WriteFile(native_ / "rows.jsonl", rows);
  // The terminal run inserts into T and the redirected run into U, because inserting the same rows
  // twice into one table would break its primary key; Copy and Copy2 have the same role for
  // load-stream.
  for (const char* table : {"T", "U"}) ASSERT_EQ(Kaldor({"create", dir_, table, "--schema", schema_}).Code, 0);
  ASSERT_EQ(Kaldor({"create", dir_, "Copy", "--schema", schema_}).Code, 0);
  ASSERT_EQ(Kaldor({"create", dir_, "Copy2", "--schema", schema_}).Code, 0);
  const std::string input = " <" + Quoted((native_ / "rows.jsonl").string());
  const std::string stream = (native_ / "t.stream").string();
  struct TCase {
    const char* What;
    // A whole shell command line, which may hold a redirect or a chain of commands.
    std::string OnTerminal;  // shell commands
    std::string Elsewhere;
    const char* Unit;
  };
  // The cases run in order and depend on each other: the insert case fills T for dump, backup,
  // verify and save-stream, backup writes the t.bkp that restore reads, and the terminal run of
  // load-stream saves the stream that its redirected run then loads into Copy2.
  const std::vector<TCase> cases = {
      {"insert", KaldorCommand({"insert", dir_, "T"}) + input, KaldorCommand({"insert", dir_, "U"}) + input, "rows/s"},
      {"dump", KaldorCommand({"dump", dir_, "T"}), KaldorCommand({"dump", dir_, "T"}), "rows/s"},
      {"backup", KaldorCommand({"backup", dir_, dir_ + "\\t.bkp", "T"}),
       KaldorCommand({"backup", dir_, dir_ + "\\t.bkp", "T"}), "B/s"},
      {"restore", KaldorCommand({"restore", dir_ + "\\r", dir_ + "\\t.bkp"}),
       KaldorCommand({"restore", dir_ + "\\r", dir_ + "\\t.bkp"}), "B/s"},
      {"verify", KaldorCommand({"verify", dir_, "T"}), KaldorCommand({"verify", dir_, "T"}), "tables/s"},
      {"load-stream",
       KaldorCommand({"save-stream", dir_, "T", stream}) + " && " +
           KaldorCommand({"load-stream", dir_, "Copy", stream}),
       KaldorCommand({"load-stream", dir_, "Copy2", stream}), "B/s"},
  };
  const std::string err = (native_ / "err").string();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Standard output is sent to /dev/null, so the terminal shows only what the tool writes to
    // standard error.
    test::TerminalProcess tool(c.OnTerminal + " >/dev/null");
    EXPECT_EQ(tool.Wait(), 0) << tool.Output();
    // The bar reaches 100% and shows the case's rate unit and the time taken.
    EXPECT_NE(tool.Output().find("100%"), std::string::npos) << tool.Output();
    EXPECT_NE(tool.Output().find(c.Unit), std::string::npos) << tool.Output();
    EXPECT_NE(tool.Output().find(" taken"), std::string::npos) << tool.Output();
    // Standard error into a file, on a terminal all the same.
    test::TerminalProcess redirected(c.Elsewhere + " >/dev/null 2>" + Quoted(err));
    EXPECT_EQ(redirected.Wait(), 0) << test::ReadFile(err);
    // The file must hold no carriage return and no 100%.
    EXPECT_EQ(test::ReadFile(err).find('\r'), std::string::npos) << test::ReadFile(err);
    EXPECT_EQ(test::ReadFile(err).find("100%"), std::string::npos) << test::ReadFile(err);
  }
}

TEST_F(KaldorAdminTest, DumpAlignsATableAndVersionNamesTheEngine) {
  // The second row's Name holds a line break and its Qty is left out.
  Make(dir_, "T", Lines({R"({"Code":"A1","Name":"Alpha","Qty":5})", R"({"Code":"B2","Name":"Zoë\nX"})"}));
  // Each column is as wide as its widest cell, with two spaces between columns: Name's width is 6,
  // the length of Zoë\nX once the break is escaped, counted in characters, since ë takes two
  // bytes; numbers are right-aligned, and a row whose last cell is null ends without padding.
  EXPECT_EQ(Kaldor({"dump", dir_, "T", "--format", "table"}).Out,
            Lines({"Code  Name    Qty", "----  ------  ---", "A1    Alpha     5", "B2    Zoë\\nX"}));
  // With --null "-", the null Qty is printed right-aligned in Qty's width of 3.
  EXPECT_EQ(Kaldor({"dump", dir_, "T", "--format", "table", "--null", "-"}).Out,
            Lines({"Code  Name    Qty", "----  ------  ---", "A1    Alpha     5", "B2    Zoë\\nX    -"}));
  const TRun run = Kaldor({"--version"});
  EXPECT_EQ(run.Code, 0);
  // The whole line is compared, name and version included.
  EXPECT_EQ(run.Out, "kaldor 4.27 Build 4\n");
}

}  // namespace
}  // namespace orn::tools
