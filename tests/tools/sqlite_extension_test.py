"""The loadable SQLite extension libkaldor_sqlite.so as its users load it:
through Python's sqlite3 module and through the stock sqlite3 shell.

Run by ctest: sqlite_extension_test.py EXTENSION KALDOR (the extension and
the kaldor tool of the build). Exits 77 (skipped) when this Python's sqlite3
module cannot load extensions.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

SCHEMA = {
    "fields": [
        {"name": "PartNo", "type": "INTEGER", "required": True},
        {"name": "Name", "type": "VARCHAR", "size": 20},
        {"name": "Price", "type": "MONEY"},
        {"name": "Made", "type": "DATE"},
    ],
    "primary_index": {"fields": ["PartNo"]},
    "indexes": [{"name": "ByName", "fields": ["Name"], "case_insensitive": True}],
}

ROWS = [(i, f"part {i}", i * 2.5, f"2009-03-{1 + i % 28:02d}") for i in range(1, 201)]


def check(condition, what):
    if not condition:
        print("FAILED:", what, file=sys.stderr)
        sys.exit(1)


def connect(extension):
    con = sqlite3.connect(":memory:")
    con.enable_load_extension(True)
    con.load_extension(extension)
    con.enable_load_extension(False)
    return con


def main():
    extension, kaldor = sys.argv[1], sys.argv[2]
    if not hasattr(sqlite3.Connection, "enable_load_extension"):
        print("this Python's sqlite3 module cannot load extensions")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, "data")
        schema = os.path.join(scratch, "parts.json")
        with open(schema, "w") as out:
            json.dump(SCHEMA, out)
        subprocess.run([kaldor, "create", folder, "Parts", "--schema", schema], check=True)

        con = connect(extension)
        check(con.execute("SELECT kaldor_attach(?)", (folder,)).fetchone() == (1,), "kaldor_attach answers 1 table")
        # Python's module wraps the inserts in a transaction of its own.
        con.executemany("INSERT INTO Parts VALUES (?, ?, ?, ?)", ROWS)
        con.commit()
        check(con.execute("SELECT count(*), sum(Price) FROM Parts").fetchone() == (200, 50250.0), "count and sum")
        check(con.execute("SELECT * FROM Parts WHERE PartNo = 42").fetchall() == [ROWS[41]], "a row by its key")
        check(con.execute("SELECT PartNo FROM Parts WHERE Name = 'PART 7' COLLATE NOCASE").fetchall() == [(7,)],
              "a row by a case-insensitive index")
        plan = " ".join(row[3] for row in con.execute("EXPLAIN QUERY PLAN SELECT * FROM Parts WHERE PartNo = 42"))
        check("primary index" in plan, "the key lookup uses the primary index: " + plan)

        # A failing statement leaves nothing and keeps the engine's message.
        try:
            con.executemany("INSERT INTO Parts VALUES (?, ?, ?, ?)", [(500, "new", 1.0, None), (42, "dup", 1.0, None)])
            check(False, "a duplicate key is refused")
        except sqlite3.IntegrityError as error:
            check("Duplicate key found in the index 'Primary' of the table 'Parts'" in str(error), str(error))
        con.rollback()
        check(con.execute("SELECT count(*) FROM Parts WHERE PartNo = 500").fetchone() == (0,), "nothing of it stays")

        # Another connection, another process and another schema see the rows.
        other = connect(extension)
        other.execute("CREATE VIRTUAL TABLE temp.p USING kaldor(?, 'Parts')".replace("?", "'" + folder + "'"))
        check(other.execute("SELECT count(*) FROM p").fetchone() == (200,), "a second connection")
        other.execute("SELECT kaldor_attach(?, 'shop')", (folder,))
        check(other.execute("SELECT max(PartNo) FROM shop.Parts").fetchone() == (200,), "a schema of its own")
        other.close()
        dumped = subprocess.run([kaldor, "dump", folder, "Parts"], check=True, capture_output=True, text=True)
        check(len(dumped.stdout.splitlines()) == 200, "kaldor dump sees every row")
        con.close()

        # An encrypted table opens once its password is in force.
        secret = os.path.join(scratch, "secret")
        subprocess.run([kaldor, "create", secret, "Parts", "--schema", schema, "--password", "s3cret"], check=True)
        locked = connect(extension)
        try:
            locked.execute("SELECT kaldor_attach(?)", (secret,))
            check(False, "an encrypted table needs its password")
        except sqlite3.OperationalError as error:
            check("Parts" in str(error), str(error))
        locked.execute("SELECT kaldor_password('s3cret')")
        check(locked.execute("SELECT kaldor_attach(?)", (secret,)).fetchone() == (1,), "with the password")
        locked.execute("INSERT INTO Parts VALUES (1, 'hidden', 1.0, NULL)")
        locked.commit()
        check(locked.execute("SELECT Name FROM Parts").fetchall() == [("hidden",)], "an encrypted table's rows")
        locked.close()

        # The stock shell loads it too.
        shell = shutil.which("sqlite3")
        if shell is not None:
            script = f"SELECT kaldor_attach('{folder}');\nSELECT Name FROM Parts WHERE PartNo = 3;\n"
            result = subprocess.run([shell, "-batch", "-cmd", ".load " + extension, ":memory:"], input=script,
                                    check=True, capture_output=True, text=True)
            check(result.stdout.split() == ["1", "part", "3"], "the sqlite3 shell: " + result.stdout + result.stderr)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
