// A file system layer for SQLite that writes each transaction's write-ahead log frames at once.
#include "net/venue/gathered_log_vfs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <sqlite3.h>

namespace vyx::net::venue
{
namespace
{

constexpr const char* NAME = "vyx-gathered-log";
// A frame's header, written before its page: the page number, then the database's size after the
// commit in the frame that ends a transaction (zero in every other frame).
constexpr int FRAME_HEADER = 24;
// A large transaction's frames are written on whenever this much is held.
constexpr std::size_t HOLD_LIMIT = std::size_t{4} << 20;

sqlite3_vfs g_vfs{};
sqlite3_vfs* g_first_default = nullptr;

// The file system underneath: the default one when asked, never this layer itself.
sqlite3_vfs* below()
{
    sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
    return found && found != &g_vfs ? found : g_first_default;
}

struct File
{
    sqlite3_file base{};
    sqlite3_file* real = nullptr;
    bool log = false;
    // The last header held ends a transaction: its page is the last frame to hold.
    bool ends_transaction = false;
    std::string held;
    sqlite3_int64 held_at = 0;
};

File* of(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file);
}

const sqlite3_io_methods& real(File* file)
{
    return *file->real->pMethods;
}

// Writes what is held; a failure is the failure of whichever call made the write. In pieces no larger
// than the largest page, the most SQLite itself ever writes at once (the default file system cuts
// larger writes into pieces it counts on being smaller than 128 KB).
int write_held(File* file)
{
    constexpr std::size_t PIECE = 65536;
    int code = SQLITE_OK;
    for (std::size_t done = 0; done < file->held.size() && code == SQLITE_OK; done += PIECE) {
        const std::size_t size = std::min(PIECE, file->held.size() - done);
        code = real(file).xWrite(file->real, file->held.data() + done, static_cast<int>(size),
                                 file->held_at + static_cast<sqlite3_int64>(done));
    }
    file->held.clear();
    return code;
}

// Anything done with the log but appending to it first writes what is held.
template <typename Call>
int after_held(sqlite3_file* raw, Call call)
{
    File* file = of(raw);
    if (file->log) {
        if (const int code = write_held(file); code != SQLITE_OK)
            return code;
    }
    return call(file);
}

int write(sqlite3_file* raw, const void* data, int size, sqlite3_int64 offset)
{
    File* file = of(raw);
    if (!file->log || size <= 0)
        return real(file).xWrite(file->real, data, size, offset);
    const bool follows =
        !file->held.empty() && offset == file->held_at + static_cast<sqlite3_int64>(file->held.size());
    if (!follows || file->held.size() + static_cast<std::size_t>(size) > HOLD_LIMIT) {
        if (const int code = write_held(file); code != SQLITE_OK)
            return code;
        file->held_at = offset;
    }
    file->held.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    if (size == FRAME_HEADER) {
        const auto* header = static_cast<const unsigned char*>(data);
        file->ends_transaction = (header[4] | header[5] | header[6] | header[7]) != 0;
        return SQLITE_OK;
    }
    // The page after the header that ends a transaction: the whole transaction is written now, before
    // its sync, or before other connections can see it where nothing syncs.
    if (!file->ends_transaction)
        return SQLITE_OK;
    file->ends_transaction = false;
    return write_held(file);
}

int close(sqlite3_file* raw)
{
    File* file = of(raw);
    const int written = file->log ? write_held(file) : SQLITE_OK;
    const int closed = real(file).xClose(file->real);
    sqlite3_free(file->real);
    file->~File();
    return written != SQLITE_OK ? written : closed;
}

// The methods of the second and third versions, which the file underneath may lack (a log's file has
// no shared memory of its own).
template <typename Method>
bool has(File* file, int version, Method method)
{
    return real(file).iVersion >= version && real(file).*method;
}

const sqlite3_io_methods METHODS{
    3,
    close,
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return after_held(f, [&](File* file) { return real(file).xRead(file->real, b, n, o); });
    },
    write,
    [](sqlite3_file* f, sqlite3_int64 n) {
        return after_held(f, [&](File* file) { return real(file).xTruncate(file->real, n); });
    },
    [](sqlite3_file* f, int flags) {
        return after_held(f, [&](File* file) { return real(file).xSync(file->real, flags); });
    },
    [](sqlite3_file* f, sqlite3_int64* n) {
        return after_held(f, [&](File* file) { return real(file).xFileSize(file->real, n); });
    },
    [](sqlite3_file* f, int l) {
        return after_held(f, [&](File* file) { return real(file).xLock(file->real, l); });
    },
    [](sqlite3_file* f, int l) {
        return after_held(f, [&](File* file) { return real(file).xUnlock(file->real, l); });
    },
    [](sqlite3_file* f, int* r) {
        return after_held(f, [&](File* file) { return real(file).xCheckReservedLock(file->real, r); });
    },
    [](sqlite3_file* f, int op, void* a) {
        return after_held(f, [&](File* file) { return real(file).xFileControl(file->real, op, a); });
    },
    [](sqlite3_file* f) { return real(of(f)).xSectorSize(of(f)->real); },
    [](sqlite3_file* f) { return real(of(f)).xDeviceCharacteristics(of(f)->real); },
    [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
        return after_held(f, [&](File* file) {
            return has(file, 2, &sqlite3_io_methods::xShmMap) ? real(file).xShmMap(file->real, i, n, e, p)
                                                              : SQLITE_IOERR_SHMMAP;
        });
    },
    [](sqlite3_file* f, int o, int n, int fl) {
        return after_held(f, [&](File* file) {
            return has(file, 2, &sqlite3_io_methods::xShmLock) ? real(file).xShmLock(file->real, o, n, fl)
                                                               : SQLITE_IOERR_SHMLOCK;
        });
    },
    [](sqlite3_file* f) {
        after_held(f, [&](File* file) {
            if (has(file, 2, &sqlite3_io_methods::xShmBarrier))
                real(file).xShmBarrier(file->real);
            return SQLITE_OK;
        });
    },
    [](sqlite3_file* f, int d) {
        return after_held(f, [&](File* file) {
            return has(file, 2, &sqlite3_io_methods::xShmUnmap) ? real(file).xShmUnmap(file->real, d)
                                                                : SQLITE_OK;
        });
    },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return after_held(f, [&](File* file) {
            if (has(file, 3, &sqlite3_io_methods::xFetch))
                return real(file).xFetch(file->real, o, n, p);
            *p = nullptr;
            return SQLITE_OK;
        });
    },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return after_held(f, [&](File* file) {
            return has(file, 3, &sqlite3_io_methods::xUnfetch) ? real(file).xUnfetch(file->real, o, p)
                                                               : SQLITE_OK;
        });
    },
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* raw, int flags, int* out_flags)
{
    sqlite3_vfs* vfs = below();
    File* file = new (raw) File{};
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (!file->real) {
        file->~File();
        raw->pMethods = nullptr;
        return SQLITE_NOMEM;
    }
    std::memset(file->real, 0, static_cast<std::size_t>(vfs->szOsFile));
    const int code = vfs->xOpen(vfs, name, file->real, flags, out_flags);
    // As SQLite does with any file: one whose open set methods is closed through them, even after
    // a failure.
    if (!file->real->pMethods) {
        sqlite3_free(file->real);
        file->~File();
        raw->pMethods = nullptr;
        return code != SQLITE_OK ? code : SQLITE_CANTOPEN;
    }
    file->base.pMethods = &METHODS;
    return code;
}

void make_vfs()
{
    g_first_default = sqlite3_vfs_find(nullptr);
    g_vfs.iVersion = 3;
    g_vfs.szOsFile = static_cast<int>(sizeof(File));
    g_vfs.mxPathname = g_first_default->mxPathname;
    g_vfs.zName = NAME;
    g_vfs.xOpen = open;
    g_vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
        return below()->xDelete(below(), name, sync);
    };
    g_vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
        return below()->xAccess(below(), name, flags, out);
    };
    g_vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
        return below()->xFullPathname(below(), name, size, out);
    };
    g_vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return below()->xDlOpen(below(), name); };
    g_vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { below()->xDlError(below(), size, out); };
    g_vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
        return below()->xDlSym(below(), handle, symbol);
    };
    g_vfs.xDlClose = [](sqlite3_vfs*, void* handle) { below()->xDlClose(below(), handle); };
    g_vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
        return below()->xRandomness(below(), size, out);
    };
    g_vfs.xSleep = [](sqlite3_vfs*, int micros) { return below()->xSleep(below(), micros); };
    g_vfs.xCurrentTime = [](sqlite3_vfs*, double* now) { return below()->xCurrentTime(below(), now); };
    g_vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
        return below()->xGetLastError(below(), size, out);
    };
    g_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* now) {
        sqlite3_vfs* vfs = below();
        if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64)
            return vfs->xCurrentTimeInt64(vfs, now);
        double days = 0;
        const int code = vfs->xCurrentTime(vfs, &days);
        *now = static_cast<sqlite3_int64>(days * 86400000.0);
        return code;
    };
    // System calls are the default file system's own business; this layer replaces none.
    g_vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
        sqlite3_vfs* vfs = below();
        return vfs->iVersion >= 3 && vfs->xSetSystemCall ? vfs->xSetSystemCall(vfs, name, call)
                                                         : SQLITE_NOTFOUND;
    };
    g_vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) -> sqlite3_syscall_ptr {
        sqlite3_vfs* vfs = below();
        return vfs->iVersion >= 3 && vfs->xGetSystemCall ? vfs->xGetSystemCall(vfs, name) : nullptr;
    };
    g_vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) -> const char* {
        sqlite3_vfs* vfs = below();
        return vfs->iVersion >= 3 && vfs->xNextSystemCall ? vfs->xNextSystemCall(vfs, name) : nullptr;
    };
    sqlite3_vfs_register(&g_vfs, 0);
}

} // namespace

const char* gathered_log_vfs()
{
    static const bool registered = [] {
        make_vfs();
        return true;
    }();
    (void)registered;
    return NAME;
}

} // namespace vyx::net::venue
