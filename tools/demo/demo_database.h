// The demo database the run command prepares: the folders "C:\ORNTest\Data"
// and "c:\orntest\backup" and, in the first, the table SetupLocations with a
// few dozen setup locations, written through the engine. Used by the tool
// orn-demo-db and by the application's tests; one thread.
#pragma once

namespace orn::tools {

// The database folder and the backup folder, as the application names them.
inline constexpr char kDemoDataFolder[] = "C:\\ORNTest\\Data";
inline constexpr char kDemoBackupFolder[] = "c:\\orntest\\backup";
inline constexpr char kDemoTableName[] = "SetupLocations";

// The number of rows a new demo table holds.
int DemoLocationCount();

// Makes both folders when they are missing and, unless the data folder holds
// the table SetupLocations already, creates it and fills it with the demo
// rows. Answers whether it created the table. Engine errors pass on as
// EKALDOREngineError; a folder that cannot be made raises
// std::runtime_error naming it.
bool PrepareDemoDatabase();

}  // namespace orn::tools
