// orn-demo-db: prepares the demo database of the application when there is
// none: the folders "C:\ORNTest\Data" and "c:\orntest\backup" and the table
// SetupLocations with its demo rows. Prints what it did; exits 0, or 1 with
// the error when something fails.
#include <cstdio>
#include <exception>

#include "tools/demo/demo_database.h"

int main() {
  try {
    if (orn::tools::PrepareDemoDatabase()) {
      std::printf("Demo database: created table %s in %s with %d rows\n", orn::tools::kDemoTableName,
                  orn::tools::kDemoDataFolder, orn::tools::DemoLocationCount());
    } else {
      std::printf("Demo database: table %s in %s exists already\n", orn::tools::kDemoTableName,
                  orn::tools::kDemoDataFolder);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orn-demo-db: %s\n", e.what());
    return 1;
  }
}
