#pragma once
// The file layer the read-write connections on `state.db` open through: the
// system's default one, except that the frames a transaction appends to the
// write-ahead log reach the file in one write instead of two per page.

namespace ostravane_localdb::detail {

// The name of that layer, registered with SQLite on the first call; none
// when it could not be registered (the default layer is then used).
const char* wal_writes_vfs();

}  // namespace ostravane_localdb::detail
