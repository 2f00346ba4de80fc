#pragma once

#include <atomic>

#include <sqlite3.h>

namespace vyx::net::venue::test
{

// A file system that passes everything to SQLite's own, except that writes to or flushes of a
// write-ahead log fail while it is told to: a commit that fails on its log, as a full or failing disk
// makes it.
class FailingLog
{
public:
    // Connections opened from now on use it; those open before do not.
    FailingLog()
    {
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "failing-log";
        s_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_real->szOsFile;
        s_vfs.xOpen = open;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    // Taken out of SQLite's list again: the next one copies a file system's description over it.
    ~FailingLog()
    {
        sqlite3_vfs_unregister(&s_vfs);
        sqlite3_vfs_register(s_real, 1);
    }

    static inline std::atomic<bool> flush_fails{false};
    static inline std::atomic<bool> write_fails{false};
    static inline std::atomic<int> failed{0};

private:
    struct File
    {
        sqlite3_file base;
        const sqlite3_io_methods* methods;
        bool log;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
    static const sqlite3_io_methods& real(sqlite3_file* file) { return *of(file)->methods; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
    {
        File* own = of(file);
        own->log = (flags & SQLITE_OPEN_WAL) != 0;
        const int code = s_real->xOpen(s_real, name, own->real(), flags, out_flags);
        own->methods = own->real()->pMethods;
        own->base.pMethods = own->methods ? &passed_on() : nullptr;
        return code;
    }

    // Every method passed to the real file's own, with xWrite and xSync in between.
    static const sqlite3_io_methods& passed_on()
    {
        static const sqlite3_io_methods methods{
            3,
            [](sqlite3_file* f) { return real(f).xClose(of(f)->real()); },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return real(f).xRead(of(f)->real(), b, n, o);
            },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                if (of(f)->log && write_fails.load()) {
                    ++failed;
                    return SQLITE_IOERR_WRITE;
                }
                return real(f).xWrite(of(f)->real(), b, n, o);
            },
            [](sqlite3_file* f, sqlite3_int64 n) { return real(f).xTruncate(of(f)->real(), n); },
            [](sqlite3_file* f, int flags) {
                if (of(f)->log && flush_fails.load()) {
                    ++failed;
                    return SQLITE_IOERR_FSYNC;
                }
                return real(f).xSync(of(f)->real(), flags);
            },
            [](sqlite3_file* f, sqlite3_int64* n) { return real(f).xFileSize(of(f)->real(), n); },
            [](sqlite3_file* f, int l) { return real(f).xLock(of(f)->real(), l); },
            [](sqlite3_file* f, int l) { return real(f).xUnlock(of(f)->real(), l); },
            [](sqlite3_file* f, int* r) { return real(f).xCheckReservedLock(of(f)->real(), r); },
            [](sqlite3_file* f, int op, void* a) { return real(f).xFileControl(of(f)->real(), op, a); },
            [](sqlite3_file* f) { return real(f).xSectorSize(of(f)->real()); },
            [](sqlite3_file* f) { return real(f).xDeviceCharacteristics(of(f)->real()); },
            [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
                return real(f).xShmMap(of(f)->real(), i, n, e, p);
            },
            [](sqlite3_file* f, int o, int n, int fl) { return real(f).xShmLock(of(f)->real(), o, n, fl); },
            [](sqlite3_file* f) { real(f).xShmBarrier(of(f)->real()); },
            [](sqlite3_file* f, int d) { return real(f).xShmUnmap(of(f)->real(), d); },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return real(f).xFetch(of(f)->real(), o, n, p);
            },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f).xUnfetch(of(f)->real(), o, p); },
        };
        return methods;
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs{};
};

} // namespace vyx::net::venue::test
