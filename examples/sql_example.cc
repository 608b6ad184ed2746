// Runs one SQL statement over the tables of a database folder and prints
// its rows, the columns separated by "|": every table of the folder is an
// SQL table of the same name.
//
// Usage: kaldor-example-sql FOLDER "SELECT ..."
#include <kaldor/sql.h>

#include <iostream>

using namespace orn::engine;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kaldor-example-sql FOLDER SQL\n";
    return 2;
  }
  try {
    TDataEngine engine;
    engine.Start("kaldor.lck");
    TDataSession session(engine);
    TDataDirectory& folder = session.OpenDirectory("Example", argv[1], false);
    {
      TSqlConnection connection(folder);
      const TSqlStatement statement = connection.Prepare(argv[2]);
      int code = SQLITE_ROW;
      while (statement != nullptr && (code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
          std::cout << (column > 0 ? "|" : "") << (text != nullptr ? text : "");
        }
        std::cout << '\n';
      }
      if (code != SQLITE_DONE && code != SQLITE_ROW) connection.RaiseLastError();
    }
    session.CloseDirectory(&folder);
  } catch (const EKALDOREngineError& error) {
    std::cerr << "kaldor-example-sql: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
