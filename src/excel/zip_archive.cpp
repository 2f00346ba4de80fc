/*
 * Reads whole entries out of a zip package through libzip and writes patched copies of one.
 * Opening loads the file into memory and gives libzip a view of those bytes, so lookups and reads
 * work from that buffer, and bytes() can supply the same package as the source for
 * replace_zip_entries. The writer puts those bytes in a temporary file beside the target, edits
 * that copy, closes it, and renames it over the target as the last step.
 */
#include "excel/zip_archive.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

namespace vyx::excel
{

namespace
{

// For failures that leave only an integer code and no archive to ask, as with zip_open. The
// message belongs to the error object, so it is copied before zip_error_fini releases it.
std::string zip_error_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The message belongs to the archive, so call this before the archive is closed or discarded; the
// returned copy outlives it.
std::string archive_error_text(zip_t* archive)
{
    return zip_error_strerror(zip_get_error(archive));
}

} // namespace

// libzip reads straight from `bytes`, so the string must neither move nor change while the archive
// is open. Keeping both on the heap behind one pointer means that moving a ZipArchive leaves them
// in place.
struct ZipArchive::Handle
{
    // The package is held in memory, so no file handle stays open while a writer replaces the file.
    std::string bytes;
    zip_t* archive = nullptr;
    ~Handle()
    {
        // Runs before `bytes` is destroyed, so libzip never sees a dead buffer. The pointer is
        // still null when the constructor threw before the archive was opened.
        if (archive != nullptr)
            zip_discard(archive);
    }
};

ZipArchive::ZipArchive(const std::filesystem::path& file) : m_handle(std::make_unique<Handle>())
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw std::runtime_error(
            fmt::format("Cannot open workbook {}: the file cannot be read", file.string()));
    m_handle->bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad())
        throw std::runtime_error(
            fmt::format("Cannot open workbook {}: the file cannot be read", file.string()));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays owned by the handle.
    zip_source_t* source =
        zip_source_buffer_create(m_handle->bytes.data(), m_handle->bytes.size(), 0, &error);
    if (source != nullptr)
        m_handle->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (m_handle->archive == nullptr) {
        // Only a successful open takes over the source; after a failed one it still has to be
        // freed here.
        if (source != nullptr)
            zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error(fmt::format("Cannot open workbook {}: {}", file.string(), text));
    }
    zip_error_fini(&error);
}

// Defaulted here and not in the header because destroying the unique_ptr needs the complete Handle
// type. A moved-from archive has a null handle, so only destruction or assignment is valid on it.
ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;

// Names come back as the raw bytes stored in the package, in index order, so each can be passed
// unchanged to contains() or read(), which look names up raw as well.
std::vector<std::string> ZipArchive::entry_names() const
{
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(m_handle->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(m_handle->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr)
            names.emplace_back(name);
    }
    return names;
}

bool ZipArchive::contains(const std::string& name) const
{
    return zip_name_locate(m_handle->archive, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

// Absence gives nullopt, while an entry that exists but cannot be read throws, so callers can tell
// an optional part from a damaged one.
std::optional<std::string> ZipArchive::read(const std::string& name) const
{
    const zip_int64_t index = zip_name_locate(m_handle->archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw std::runtime_error(
            fmt::format("Cannot read {}: {}", name, archive_error_text(m_handle->archive)));
    zip_file_t* file = zip_fopen_index(m_handle->archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        throw std::runtime_error(
            fmt::format("Cannot read {}: {}", name, archive_error_text(m_handle->archive)));
    std::string data;
    // The recorded size only saves reallocations; the loop below reads until zip_fread returns 0,
    // whatever the size said.
    if ((stat.valid & ZIP_STAT_SIZE) != 0)
        data.reserve(static_cast<std::size_t>(stat.size));
    char buffer[65536];
    while (true) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            // The error belongs to the open entry, so its text is taken before zip_fclose.
            const std::string error = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            throw std::runtime_error(fmt::format("Cannot read {}: {}", name, error));
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return data;
}

// The mask keeps 48 bits, which fill exactly 12 hex digits: for out/book.xlsx, tag "tmp" and a
// masked number of 42 the result is out/.book.xlsx.00000000002a.tmp. Each thread seeds its own
// generator, so no lock is needed.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target, const std::string& tag)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::string name =
        fmt::format(".{}.{:012x}.{}", target.filename().string(), generator() & 0xffffffffffffULL, tag);
    return target.parent_path() / name;
}

const std::string& ZipArchive::bytes() const
{
    return m_handle->bytes;
}

void replace_zip_entries(const std::string& source, const std::filesystem::path& target,
                         const std::vector<std::pair<std::string, std::string>>& replacements,
                         const std::vector<std::string>& removals)
{
    const std::filesystem::path temporary = temporary_path_beside(target, "tmp");
    zip_t* archive = nullptr;
    try {
        {
            std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
            stream.write(source.data(), static_cast<std::streamsize>(source.size()));
            // Closing before the check makes a failed final flush count as an error too, and lets
            // zip_open see the complete file.
            stream.close();
            if (!stream)
                throw std::runtime_error(fmt::format("Cannot write {}", temporary.string()));
        }
        int code = 0;
        archive = zip_open(temporary.c_str(), 0, &code);
        if (archive == nullptr)
            throw std::runtime_error(
                fmt::format("Cannot open workbook {}: {}", temporary.string(), zip_error_text(code)));
        for (const auto& [name, content] : replacements) {
            zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
            if (data == nullptr)
                throw std::runtime_error(archive_error_text(archive));
            const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
            // Holds the entry's index on either path, or a negative number on failure, because
            // zip_file_replace returns 0 on success while zip_file_add returns the new index.
            zip_int64_t written = index;
            if (index >= 0) {
                if (zip_file_replace(archive, static_cast<zip_uint64_t>(index), data, 0) != 0)
                    written = -1;
            } else {
                written = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
            }
            if (written < 0) {
                // libzip takes over the source only when the replace or add succeeds.
                zip_source_free(data);
                throw std::runtime_error(
                    fmt::format("Cannot write {}: {}", name, archive_error_text(archive)));
            }
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(written), ZIP_CM_DEFLATE, 6);
        }
        // Removals come after replacements, so a name in both lists ends up removed. A name that
        // is not in the package is skipped.
        for (const auto& name : removals) {
            const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
            if (index >= 0 && zip_delete(archive, static_cast<zip_uint64_t>(index)) != 0)
                throw std::runtime_error(
                    fmt::format("Cannot remove {}: {}", name, archive_error_text(archive)));
        }
        // The buffers above must outlive this call: zip_close reads them.
        if (zip_close(archive) != 0)
            throw std::runtime_error(
                fmt::format("Cannot save workbook {}: {}", target.string(), archive_error_text(archive)));
        // A successful zip_close has freed the archive, so the handler must not discard it again
        // if the rename throws. When zip_close fails the archive is still open, and the handler
        // discards it.
        archive = nullptr;
        std::filesystem::rename(temporary, target);
    } catch (...) {
        if (archive != nullptr)
            zip_discard(archive);
        // The error_code overload keeps a failed clean-up from replacing the exception being
        // rethrown.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace vyx::excel
