// What every part of the session database reads beside its own state: whether
// the files are pushed to the disk after a write (always, but in benchmarks),
// and the one watch told of changes to the entries.
#pragma once

class CSessionDatabaseWatch;

namespace sessiondb {

extern bool g_flushToDisk;
extern CSessionDatabaseWatch* g_watch;

}  // namespace sessiondb
