// The file layer of the read-write connections: SQLite's default layer with
// one change for write-ahead logs. SQLite writes each frame it appends to a
// log in two calls, the 24-byte frame header and then the page, so a journal
// page's transaction that changes 8 pages makes 16 system calls, which were
// most of its commit's time. Here the frames of one append are gathered and
// reach the log in one write, made while the transaction's last frame is
// written:
//
//   - a run of gathered bytes begins with the header of a frame that does
//     not end a transaction (its "database size" field is 0) and grows while
//     each write continues where the last ended;
//   - the write after the header of a frame that ends a transaction (its
//     page) sends the run to the file, and that write's result is the run's:
//     SQLite learns of a failure while the transaction can still fail, before
//     it publishes the new frames in the log's shared index;
//   - any other call on the log (a read, a size, a sync, a truncation, a
//     file control, the close) and any write elsewhere send the run first,
//     so the file always reads as if every write had been made at once;
//   - the main file's shared-memory locks and barrier send its log's run
//     too, so a writer's bytes land while it holds its lock. By the rules
//     above a committed frame is never left for them: what they may find is
//     what a transaction sent to the log before its end (pages spilled from
//     a full cache). Should that fail where no failure can be returned, the
//     next write or sync of the log fails instead, so the transaction that
//     wrote them cannot commit.
//
// Nothing is waited for that SQLite would not wait for: the log is synced
// exactly when SQLite syncs it, so the durability of a commit is unchanged.
// Every other file, and every call on the main file, goes straight through.

#include "wal_writes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sqlite3.h>

namespace ostravane_localdb::detail {
namespace {

constexpr const char* kName = "ostravane-wal-writes";
constexpr int kFrameHeader = 24;
// A longer run (a large snapshot page) is sent in parts of at most this
// size. SQLite's own file layer writes no more than 128 KiB less one byte
// in one call (it masks the length), so a run must stay below that.
constexpr sqlite3_int64 kMaxRun = 64 * 1024;

sqlite3_vfs* base_vfs = nullptr;

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  File* log;  // of a main file: its open write-ahead log
  File* db;   // of a write-ahead log: its main file
  bool is_log;
  bool ends_with_commit;  // the run ends in the header of a frame ending a transaction
  int lost;               // a run that failed to go where its failure had no way back
  unsigned char* run;
  sqlite3_int64 run_at;
  sqlite3_int64 run_size;
  sqlite3_int64 run_capacity;
};

constexpr std::size_t kFileSize = (sizeof(File) + 15) / 16 * 16;

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return self(f)->real; }

// The "database size" of a frame header: not 0 for a frame that ends a
// transaction.
std::uint32_t commit_size(const unsigned char* header) {
  return (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
         (std::uint32_t{header[6]} << 8) | std::uint32_t{header[7]};
}

int send_run(File* f) {
  if (f->run_size == 0) return SQLITE_OK;
  const auto size = f->run_size;
  f->run_size = 0;
  f->ends_with_commit = false;
  return f->real->pMethods->xWrite(f->real, f->run, static_cast<int>(size), f->run_at);
}

// Sends the run from a call whose own result cannot carry the failure.
int send_run_or_keep_failure(File* f) {
  const int rc = send_run(f);
  if (rc != SQLITE_OK) f->lost = rc;
  return rc;
}

// The failure kept by send_run_or_keep_failure, once.
int take_lost(File* f) { return std::exchange(f->lost, SQLITE_OK); }

bool append(File* f, const void* data, int amount) {
  const sqlite3_int64 need = f->run_size + amount;
  if (need > f->run_capacity) {
    const sqlite3_int64 capacity = std::max<sqlite3_int64>(need, f->run_capacity * 2);
    void* grown = std::realloc(f->run, static_cast<std::size_t>(capacity));
    if (!grown) return false;
    f->run = static_cast<unsigned char*>(grown);
    f->run_capacity = capacity;
  }
  std::memcpy(f->run + f->run_size, data, static_cast<std::size_t>(amount));
  f->run_size = need;
  return true;
}

// ---- the file's calls

int x_close(sqlite3_file* file) {
  File* f = self(file);
  int rc = SQLITE_OK;
  if (f->is_log) {
    rc = send_run(f);
    if (f->db) f->db->log = nullptr;
  } else if (f->log) {
    f->log->db = nullptr;
  }
  const int closed = f->real->pMethods->xClose(f->real);
  std::free(f->run);
  f->run = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 at) {
  if (int rc = send_run(self(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xRead(real(file), out, amount, at);
}

int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 at) {
  File* f = self(file);
  if (!f->is_log) return f->real->pMethods->xWrite(f->real, data, amount, at);
  if (int rc = take_lost(f); rc != SQLITE_OK) return rc;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (f->run_size > 0 && (at != f->run_at + f->run_size || f->run_size + amount > kMaxRun)) {
    if (int rc = send_run(f); rc != SQLITE_OK) return rc;
  }
  const bool header = amount == kFrameHeader;
  if (f->run_size == 0) {
    if (!header || commit_size(bytes) != 0) {
      return f->real->pMethods->xWrite(f->real, data, amount, at);
    }
    f->run_at = at;
  }
  if (!append(f, data, amount)) {
    if (int rc = send_run(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xWrite(f->real, data, amount, at);
  }
  // The write after a transaction's last header is its page: the run goes.
  if (f->ends_with_commit) return send_run(f);
  if (header && commit_size(bytes) != 0) f->ends_with_commit = true;
  return SQLITE_OK;
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = send_run(self(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xTruncate(real(file), size);
}

int x_sync(sqlite3_file* file, int flags) {
  if (int rc = take_lost(self(file)); rc != SQLITE_OK) return rc;
  if (int rc = send_run(self(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xSync(real(file), flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = send_run(self(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFileSize(real(file), size);
}

int x_lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }

int x_unlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  if (int rc = send_run(self(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}

int x_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }

int x_device_characteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  // Sent before any lock changes; the lock itself is always taken or let go.
  if (File* log = self(file)->log) (void)send_run_or_keep_failure(log);
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) {
  if (File* log = self(file)->log) (void)send_run_or_keep_failure(log);
  real(file)->pMethods->xShmBarrier(real(file));
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real(file)->pMethods->xShmUnmap(real(file), delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 at, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), at, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 at, void* p) {
  return real(file)->pMethods->xUnfetch(real(file), at, p);
}

// One table per version of the underlying file's calls: a file offers no
// call its own layer lacks.
constexpr sqlite3_io_methods methods_of(int version) {
  return sqlite3_io_methods{version,
                            x_close,
                            x_read,
                            x_write,
                            x_truncate,
                            x_sync,
                            x_file_size,
                            x_lock,
                            x_unlock,
                            x_check_reserved_lock,
                            x_file_control,
                            x_sector_size,
                            x_device_characteristics,
                            version >= 2 ? x_shm_map : nullptr,
                            version >= 2 ? x_shm_lock : nullptr,
                            version >= 2 ? x_shm_barrier : nullptr,
                            version >= 2 ? x_shm_unmap : nullptr,
                            version >= 3 ? x_fetch : nullptr,
                            version >= 3 ? x_unfetch : nullptr};
}

const sqlite3_io_methods kMethods[3] = {methods_of(1), methods_of(2), methods_of(3)};

bool ours(const sqlite3_file* file) {
  return file && file->pMethods >= kMethods && file->pMethods < kMethods + 3;
}

// ---- the layer's calls

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = self(file);
  std::memset(f, 0, sizeof(File));
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kFileSize);
  const int rc = base_vfs->xOpen(base_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    // SQLite calls no close for a file left without its calls.
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->base.pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  f->base.pMethods = &kMethods[std::clamp(f->real->pMethods->iVersion, 1, 3) - 1];
  if ((flags & SQLITE_OPEN_WAL) && name) {
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (ours(db)) {
      f->is_log = true;
      f->db = self(db);
      self(db)->log = f;
    }
  }
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return base_vfs->xDelete(base_vfs, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs->xAccess(base_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { base_vfs->xDlError(base_vfs, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* lib, const char* sym))(void) {
  return base_vfs->xDlSym(base_vfs, lib, sym);
}
void x_dl_close(sqlite3_vfs*, void* lib) { base_vfs->xDlClose(base_vfs, lib); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return base_vfs->xRandomness(base_vfs, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return base_vfs->xSleep(base_vfs, us); }
int x_current_time(sqlite3_vfs*, double* out) { return base_vfs->xCurrentTime(base_vfs, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return base_vfs->xGetLastError(base_vfs, n, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return base_vfs->xCurrentTimeInt64(base_vfs, out);
}
int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return base_vfs->xSetSystemCall(base_vfs, name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name) {
  return base_vfs->xGetSystemCall(base_vfs, name);
}
const char* x_next_system_call(sqlite3_vfs*, const char* name) {
  return base_vfs->xNextSystemCall(base_vfs, name);
}

sqlite3_vfs layer;

const char* register_layer() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  // The calls up to the third version are all forwarded; a default layer
  // without them is not wrapped.
  if (!base || base->iVersion < 3 || base->szOsFile <= 0) return nullptr;
  base_vfs = base;
  layer = sqlite3_vfs{};
  layer.iVersion = 3;
  layer.szOsFile = static_cast<int>(kFileSize) + base->szOsFile;
  layer.mxPathname = base->mxPathname;
  layer.zName = kName;
  layer.xOpen = x_open;
  layer.xDelete = x_delete;
  layer.xAccess = x_access;
  layer.xFullPathname = x_full_pathname;
  layer.xDlOpen = x_dl_open;
  layer.xDlError = x_dl_error;
  layer.xDlSym = x_dl_sym;
  layer.xDlClose = x_dl_close;
  layer.xRandomness = x_randomness;
  layer.xSleep = x_sleep;
  layer.xCurrentTime = x_current_time;
  layer.xGetLastError = x_get_last_error;
  layer.xCurrentTimeInt64 = x_current_time_int64;
  layer.xSetSystemCall = x_set_system_call;
  layer.xGetSystemCall = x_get_system_call;
  layer.xNextSystemCall = x_next_system_call;
  if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK) return nullptr;
  return kName;
}

}  // namespace

const char* wal_writes_vfs() {
  static const char* name = register_layer();
  return name;
}

}  // namespace ostravane_localdb::detail
