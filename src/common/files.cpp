/*
 * Reads whole files, and replaces them so that others see the old content or the new, not a mix. A
 * write goes to a hidden temporary file in the target's folder, is synced and then renamed over
 * the target, while a guard object removes the temporary file if a step throws. The JSON writers
 * render into a buffer kept by the thread and hand the finished text to that same path. Reading
 * reports failure through its result instead of an exception.
 */
#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyx::common
{

namespace
{

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& target, int error)
{
    throw fs::filesystem_error(what, target, std::error_code(error, std::system_category()));
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile
{
public:
    TempFile(int fd, fs::path path) : m_fd(fd), m_path(std::move(path)) {}
    ~TempFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    const fs::path& path() const { return m_path; }
    // Closes early so that the caller sees the result. The descriptor becomes -1 even on failure,
    // as its number may already belong to another open file when the destructor runs.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    // For use once the rename has succeeded: an empty path tells the destructor that no temporary
    // file is left to remove.
    void release() { m_path.clear(); }

private:
    int m_fd;
    fs::path m_path;
};

// The process id keeps processes apart, the counter keeps threads and repeated calls apart.
std::string temp_suffix()
{
    static std::atomic<unsigned> counter{0};
    return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

void sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // The rename has happened; a folder that can't be synced does not undo it.
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void write_file_atomic(const fs::path& target, std::string_view content)
{
    // A bare file name has no parent path. The temporary file must share the target's folder,
    // since rename does not work across file systems.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Hidden, beside the target, short enough for any file name limit.
    const std::string name = target.filename().string().substr(0, 200);
    const fs::path temp_path = folder / ("." + name + temp_suffix());

    int fd = -1;
    do {
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("cannot create temporary file", temp_path, errno);
    }
    // From here on, a throw closes and removes the temporary file.
    TempFile temp(fd, temp_path);

    // A replaced file keeps its permissions.
    struct stat existing
    {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchmod(temp.fd(), existing.st_mode & 07777);
    }

    const char* data = content.data();
    std::size_t left = content.size();
    // write may accept only part of the data, so the loop advances by what was taken.
    while (left > 0) {
        const ssize_t written = ::write(temp.fd(), data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write temporary file", temp_path, errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // content never reached the disk.
    if (::fsync(temp.fd()) != 0) {
        fail("cannot sync temporary file", temp_path, errno);
    }
    if (temp.close() != 0) {
        fail("cannot close temporary file", temp_path, errno);
    }
    if (::rename(temp_path.c_str(), target.c_str()) != 0) {
        fail("cannot replace file", target, errno);
    }
    temp.release();
    sync_folder(folder);
}

// Larger texts are not kept for the next document.
constexpr std::size_t KEPT_TEXT_BYTES = 16 * 1024 * 1024;

void write_file_atomic_from(const fs::path& target, const std::function<void(std::string&)>& fill)
{
    // One buffer per thread, so fill must not call this function again: the inner call would clear
    // the text being built.
    thread_local std::string text;
    text.clear();
    // Runs on a throw from fill or from the write as well, so an oversized buffer is let go either
    // way. The swap gives the memory back, which clear() need not do.
    struct Release
    {
        std::string& text;
        ~Release()
        {
            if (text.capacity() > KEPT_TEXT_BYTES) {
                std::string().swap(text);
            }
        }
    } release{text};
    fill(text);
    write_file_atomic(target, text);
}

namespace
{

template <typename BasicJson>
void write_any_json(const fs::path& target, const BasicJson& value, const DumpOptions& options)
{
    write_file_atomic_from(target, [&](std::string& text) {
        append_dumps(text, value, options);
        if (options.indent > 0) {
            text.push_back('\n');
        }
    });
}

} // namespace

void write_json_atomic(const fs::path& target, const Json& value, const DumpOptions& options)
{
    write_any_json(target, value, options);
}

void write_ordered_json_atomic(const fs::path& target, const nlohmann::ordered_json& value,
                               const DumpOptions& options)
{
    write_any_json(target, value, options);
}

std::optional<std::string> read_file(const fs::path& path)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    struct stat info
    {};
    // The size is only a hint for the reservation; the loop reads until end of file, so a file
    // that reports size 0 is still read.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            // What was read so far is dropped, so a caller does not mistake part of a file for the
            // whole.
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

Json read_json_or_empty(const fs::path& path)
{
    const std::optional<std::string> content = read_file(path);
    if (!content) {
        return Json::object();
    }
    std::optional<Json> value = parse_json(*content);
    return value ? std::move(*value) : Json::object();
}

} // namespace vyx::common
