// Event-file store of KavroDatabase.
#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/crypto.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{
namespace
{

// Counted in bytes over the whole path. 150 UTF-16 units take at most 450 bytes of UTF-8, three
// per unit, so this is a coarse bound checked before the path is taken apart.
constexpr std::size_t PATH_LIMIT = 500;
// The longest name of one part: the file systems of the venue machines take 255 bytes, and an upload is
// first written under the name with a dot before it and its writer after it.
constexpr std::size_t NAME_LIMIT = 200;
// The longest relative path in UTF-16 units: what a Windows office adds before it (its data folder, the
// event id and the area) stays within the other 110 of Windows' 260 characters.
constexpr std::size_t RELATIVE_PATH_UNITS = 150;

// Process and thread id together go into the temporary name in store_file, so two uploads of the
// same file running side by side do not write into one another's bytes.
std::string process_id()
{
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(::getpid());
#endif
}

// std::thread::id offers its text through the stream operator, hence the string stream.
std::string thread_id()
{
    std::ostringstream text;
    text << std::this_thread::get_id();
    return text.str();
}

// Writes the bytes and syncs them to disk before the rename makes them the file.
void write_synced(const std::filesystem::path& path, const Blob& content)
{
#ifndef _WIN32
    // O_TRUNC clears what an interrupted upload may have left under the same name; O_CLOEXEC keeps
    // the descriptor out of programs the process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::filesystem::filesystem_error("open", path,
                                                std::error_code(errno, std::generic_category()));
    std::size_t written = 0;
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped. Empty
    // content skips it and leaves an empty file.
    while (written < content.size()) {
        const ssize_t step = ::write(fd, content.data() + written, content.size() - written);
        if (step < 0) {
            // A signal arrived before anything was written; the same piece is offered again.
            if (errno == EINTR)
                continue;
            // Saved first because close may set errno anew.
            const int code = errno;
            ::close(fd);
            throw std::filesystem::filesystem_error("write", path,
                                                    std::error_code(code, std::generic_category()));
        }
        written += static_cast<std::size_t>(step);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        throw std::filesystem::filesystem_error("fsync", path,
                                                std::error_code(code, std::generic_category()));
    }
    ::close(fd);
#else
    // A failed open, write or flush leaves its mark in the stream state, so the one test after the
    // flush covers the three.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out)
        throw std::filesystem::filesystem_error("write", path, std::make_error_code(std::errc::io_error));
#endif
}

// A file that could not be stored, named by event, area and name as its users know it: the
// server's folders stay on the server.
std::string file_failure_text(const std::string& event_id, const std::string& area,
                              const std::string& relative_path, const std::error_code& code)
{
    // The std::errc comparisons go by meaning, not by raw number. An exceeded disk quota has no
    // std::errc value, so EDQUOT is compared by number. An I/O error from fsync, 5 on Linux,
    // matches none of the cases and ends as "hibakod 5".
    std::string reason;
    if (code == std::errc::no_space_on_device || code.value() == EDQUOT)
        reason = "megtelt a szerver lemeze.";
    else if (code == std::errc::read_only_file_system)
        reason = "a szerver lemeze csak olvashato.";
    else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        reason = "a szervernek nincs irasi joga.";
    else if (code == std::errc::file_too_large)
        reason = "a fajl nagyobb, mint amit a szerver lemeze enged.";
    else
        reason = "a szerver lemeze irasi hibat jelzett (hibakod " + std::to_string(code.value()) + ").";
    return "A fajl nem lett mentve (" + event_id + " / " + area + " / " + relative_path + "): " + reason;
}

#ifndef _WIN32
// The code comes in as an argument, so errno is read before building the exception or closing
// descriptors can change it. The generic category lets file_failure_text recognise the cause.
[[noreturn]] void fail_on(const char* what, const std::filesystem::path& path, int code)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// Copies source to path in chunks, syncs the copy and answers its SHA-256 (hex) and size.
std::pair<std::string, long long> copy_synced(const std::filesystem::path& source,
                                              const std::filesystem::path& path)
{
    // One buffer of 1 MiB serves the whole copy, so memory use does not grow with the file.
    constexpr std::size_t CHUNK = 1024 * 1024;
    // Closes the descriptor on each way out, including the throws of fail_on. Do not copy one:
    // both copies would close the same number. A failed open leaves -1, which is not closed.
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    Descriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        fail_on("open", source, errno);
    Descriptor out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0)
        fail_on("open", path, errno);
    // The hash runs over the very bytes that are copied, so it describes the staged file even if
    // the source changes afterwards. The unique_ptr frees the context on a throw as well.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256");
    const auto buffer = std::make_unique<std::uint8_t[]>(CHUNK);
    long long size = 0;
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.get(), CHUNK);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail_on("read", source, errno);
        }
        // Zero bytes mean the end of the source. An empty source gets here at once and yields size
        // 0 and the hash of no bytes.
        if (got == 0)
            break;
        EVP_DigestUpdate(hash.get(), buffer.get(), static_cast<std::size_t>(got));
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            // Short writes continue within the chunk: if 600000 of 1048576 bytes are taken, the
            // next call offers the remaining 448576.
            const ssize_t step =
                ::write(out.fd, buffer.get() + written, static_cast<std::size_t>(got) - written);
            if (step < 0) {
                if (errno == EINTR)
                    continue;
                fail_on("write", path, errno);
            }
            written += static_cast<std::size_t>(step);
        }
        // Size is summed from the bytes read rather than asked of the file system, so it belongs
        // to the same bytes as the hash.
        size += got;
    }
    if (::fsync(out.fd) != 0)
        fail_on("fsync", path, errno);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest.data(), &length);
    // The buffer has room for the longest digest; SHA-256 fills 32 bytes of it, which become 64
    // hex digits.
    return {common::to_hex(common::Bytes(digest.begin(), digest.begin() + length)), size};
}
#endif

// The bytes of a stored file, read back for the outbox.
Blob read_blob(const std::filesystem::path& path, long long size)
{
    Blob content(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(content.data()), size);
    // Cut to what was really read, so a shorter file does not come back padded with zeros.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// Works on the caller's connection, so store_file can read the record inside its own write
// transaction. No matching row gives nullopt.
std::optional<EventFileMetadata> read_record(SqliteConnection& connection, const std::string& event_id,
                                             const std::string& area, const std::string& relative_path)
{
    auto statement =
        connection.prepare("SELECT * FROM event_files WHERE event_id = ? AND area = ? AND relative_path = ?");
    statement.bind_all(event_id, area, relative_path);
    if (!statement.step())
        return std::nullopt;
    return KavroDatabase::file_metadata(statement);
}

} // namespace

bool is_file_area(std::string_view area)
{
    return std::find(FILE_AREAS.begin(), FILE_AREAS.end(), area) != FILE_AREAS.end();
}

// The id becomes a folder name, so it is held to 100 bytes of ASCII letters, digits, dot,
// underscore and hyphen: "ev-2.a" passes, "ev 2" does not. The test for empty is needed because
// all_of is true for an empty range.
bool valid_event_id(std::string_view event_id)
{
    // "." and ".." are made of allowed characters but would name the store's own or parent folder.
    if (event_id.empty() || event_id.size() > 100 || !common::is_single_component(event_id))
        return false;
    return std::all_of(event_id.begin(), event_id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// Answers the first broken rule as a text for the user, or an empty string when the name can be
// stored. The rules hold on every platform, since a file stored on Linux may have to be kept on
// Windows too. UTF-8 and the byte limit of the whole path are left to valid_relative_path.
std::string file_name_refusal(std::string_view path)
{
    std::string text(path);
    // Both slashes separate parts: "a\b" is checked as "a" and "b".
    std::replace(text.begin(), text.end(), '\\', '/');
    std::size_t start = 0;
    while (true) {
        // Walks the parts between slashes. A leading, doubled or trailing slash gives an empty
        // part and is refused; so is an empty path, whose only part is empty.
        const std::size_t end = text.find('/', start);
        const std::string part =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return "Ervenytelen fajlutvonal: ures, \".\" vagy \"..\" resz nem lehet benne.";
        if (part.size() > NAME_LIMIT)
            return "A fajlnev tul hosszu: egy nevresz legfeljebb 200 bajt lehet.";
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // accented letters would pass for control characters.
        if (std::any_of(part.begin(), part.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 ||
                       std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
            }))
            return "A fajlnev (" + part +
                   ") olyan jelet tartalmaz, amelyet a Windows nem enged: < > : \" | ? * vagy "
                   "vezerlokarakter.";
        // Windows drops trailing dots and blanks, so the stored name would not be the one asked for.
        if (part.back() == '.' || part.back() == ' ')
            return "A fajlnev (" + part +
                   ") ponttal vagy szokozzel vegzodik, ezt a Windows nem tudja megtartani.";
        // Windows takes the device name before the first dot, ignoring case and trailing blanks.
        auto stem = common::ascii_lower(part.substr(0, part.find('.')));
        // "NUL .txt" is cut to "nul " and then to "nul", which is refused; "null.txt" stays "null"
        // and passes. A name such as ".cfg" has an empty stem, so emptiness is tested before
        // back().
        while (!stem.empty() && stem.back() == ' ')
            stem.pop_back();
        const bool numbered_port = stem.starts_with("com") || stem.starts_with("lpt");
        // What follows the three letters decides: "com1.log" leaves "1" and is refused, while
        // "com10" leaves "10" and "com" leaves nothing, so both pass.
        const auto number = numbered_port ? stem.substr(3) : std::string();
        // The ports are numbered 0 to 9 and also by the superscripts one, two and three.
        const bool numbered =
            numbered_port && ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
                              number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3");
        if (numbered || stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" ||
            stem == "conin$" || stem == "conout$")
            return "A fajlnev (" + part + ") a Windows altal foglalt nev, ezert nem tarolhato.";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // An office keeps the file under its own folder, the event and the area: past this its Windows path
    // would pass 260 characters. Counted as Windows counts, in UTF-16 units.
    std::size_t units = 0;
    // Continuation bytes count nothing, lead bytes from 0xF0 count two for a surrogate pair,
    // others one. A two-byte "á" is one unit, a four-byte emoji two, and slashes count as well.
    // The count is right only for valid UTF-8.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    if (units > RELATIVE_PATH_UNITS)
        return "A fajlutvonal tul hosszu: legfeljebb 150 karakter lehet, hogy a Windows-os gepek is tarolni "
               "tudjak.";
    return {};
}

// Returns the path with forward slashes, "a\b.txt" as "a/b.txt", or nullopt without a reason;
// file_name_refusal supplies the wording where a name breaks its rules.
std::optional<std::string> valid_relative_path(std::string_view path)
{
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    // Names travel in JSON manifests, so one that is not UTF-8 could never be asked for again.
    if (text.empty() || text.size() > PATH_LIMIT || !common::is_valid_utf8(text))
        return std::nullopt;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('/', start);
        const std::string_view part =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!common::is_single_component(part))
            return std::nullopt;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Runs after the UTF-8 check because the unit count in file_name_refusal relies on it.
    if (!file_name_refusal(text).empty())
        return std::nullopt;
    return text;
}

// The event id is not part of the object, as the metadata does not carry it; a reader has to know
// which event was asked for.
void to_json(Json& json, const EventFileMetadata& metadata)
{
    json = Json{{"area", metadata.area},
                {"path", metadata.path},
                {"sha256", metadata.sha256},
                {"size", metadata.size},
                {"version", metadata.version},
                {"updated_at", metadata.updated_at},
                {"updated_by", metadata.updated_by}};
}

// "file" is null when a conflict concerns a file without a record, for example a base version of 3
// for a path not stored here.
void to_json(Json& json, const FileWriteResult& result)
{
    json = Json{{"file", result.file ? Json(*result.file) : Json(nullptr)}, {"conflict", result.conflict}};
}

// Columns are read by name, so SELECT * will do, but the values must follow the field order of
// EventFileMetadata. The statement must stand on a row.
EventFileMetadata KavroDatabase::file_metadata(const Statement& row)
{
    return EventFileMetadata{row.text("area"),      row.text("relative_path"), row.text("sha256"),
                             row.integer("size"),   row.integer("version"),    row.text("updated_at"),
                             row.text("updated_by")};
}

// Builds root / event id / area / parts and touches nothing on disk. A bad name throws
// std::invalid_argument, which file_manifest catches and store_file lets through to its caller.
std::filesystem::path KavroDatabase::file_target(const std::string& event_id, const std::string& area,
                                                 const std::string& relative_path) const
{
    const std::optional<std::string> relative = valid_relative_path(relative_path);
    // Names from outside become folders here, so nothing that could leave the store gets through.
    if (!valid_event_id(event_id) || !is_file_area(area) || !relative)
        throw std::invalid_argument("Ervenytelen fajlutvonal.");
    std::filesystem::path target = m_files_root / event_id / area;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = relative->find('/', start);
        // Appended part by part so the platform's own separators are used. Appending an absolute
        // path would replace everything before it, which is why the parts must have been checked
        // first.
        target /= relative->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return target;
}

// Answers from the database alone; unlike file_manifest it does not look whether the file is on
// disk.
std::optional<EventFileMetadata> KavroDatabase::file_record(const std::string& event_id,
                                                            const std::string& area,
                                                            const std::string& relative_path)
{
    auto connection = thread_connection();
    return read_record(*connection, event_id, area, relative_path);
}

// Lists the records whose file is on disk and deletes the others, so this call can write to the
// database. A path forgotten here has no version any more: its next upload is compared with 0 and
// stored as version 1.
std::vector<EventFileMetadata> KavroDatabase::file_manifest(const std::string& event_id)
{
    auto connection = thread_connection();
    std::vector<EventFileMetadata> files;
    std::vector<EventFileMetadata> missing;
    {
        // The inner block ends the SELECT statement before the DELETE is prepared on the same
        // connection.
        auto statement =
            connection->prepare("SELECT * FROM event_files WHERE event_id = ? ORDER BY area, relative_path");
        statement.bind_all(event_id);
        while (statement.step()) {
            EventFileMetadata metadata = file_metadata(statement);
            std::error_code error;
            bool present = false;
            try {
                present = std::filesystem::is_regular_file(
                    file_target(event_id, metadata.area, metadata.path), error);
            } catch (const std::invalid_argument&) {
                present = false; // a record no download could reach
            }
            (present ? files : missing).push_back(std::move(metadata));
        }
    }
    // With nothing missing the statement would end in "AND ()", which is not valid SQL.
    if (!missing.empty()) {
        // One statement forgets them all; the version guard spares a record that an upload has
        // renewed meanwhile.
        std::string sql = "DELETE FROM event_files WHERE event_id = ? AND (";
        // Two missing files give two groups joined by OR and seven placeholders: the event id and
        // three for each file.
        for (std::size_t i = 0; i < missing.size(); ++i)
            sql += (i ? " OR " : "") + std::string("(area = ? AND relative_path = ? AND version = ?)");
        sql += ")";
        auto statement = connection->prepare(sql);
        int index = 0;
        statement.bind(++index, event_id);
        // Must run in the order of the loop that built the text, as the placeholders are matched
        // by position.
        for (const EventFileMetadata& metadata : missing) {
            statement.bind(++index, metadata.area);
            statement.bind(++index, metadata.path);
            statement.bind(++index, metadata.version);
        }
        statement.run();
    }
    return files;
}

// The lambda may hold the content by reference because store_file calls it before returning. A
// stager writes the bytes to the path it is given and answers their hash and size.
FileWriteResult KavroDatabase::put_file(const std::string& event_id, const std::string& area,
                                        const std::string& relative_path, const Blob& content,
                                        const Json& base_version, const std::string& client_id)
{
    return store_file(
        event_id, area, relative_path,
        [&content](const std::filesystem::path& temporary) {
            write_synced(temporary, content);
            return std::pair{common::sha256_hex(std::string_view(
                                 reinterpret_cast<const char*>(content.data()), content.size())),
                             static_cast<long long>(content.size())};
        },
        base_version, client_id);
}

// The source is only read; it stays where it is, and removing it is left to the caller.
FileWriteResult KavroDatabase::put_file(const std::string& event_id, const std::string& area,
                                        const std::string& relative_path, const std::filesystem::path& source,
                                        const Json& base_version, const std::string& client_id)
{
#ifndef _WIN32
    return store_file(
        event_id, area, relative_path,
        [&source](const std::filesystem::path& temporary) { return copy_synced(source, temporary); },
        base_version, client_id);
#else
    // Here the whole file passes through memory, unlike the chunked copy above.
    const auto bytes = common::read_file(source);
    return put_file(event_id, area, relative_path, bytes ? Blob(bytes->begin(), bytes->end()) : Blob(),
                    base_version, client_id);
#endif
}

// Stages the bytes beside the target, then compares versions and writes the record, audit and
// outbox rows in one transaction, with the rename just before the commit. There are three regular
// outcomes: a new version, the stored record for unchanged content, or a conflict.
FileWriteResult KavroDatabase::store_file(const std::string& event_id, const std::string& area,
                                          const std::string& relative_path, const FileStager& stage,
                                          const Json& base_version, const std::string& client_id)
{
    // Outside the try block, so a bad name leaves as std::invalid_argument before anything is
    // created.
    const std::filesystem::path target = file_target(event_id, area, relative_path);
    // In the target's own folder, so the rename stays within one file system and replaces the old
    // file in one step instead of copying.
    const std::filesystem::path temporary =
        target.parent_path() /
        ("." + target.filename().string() + "." + process_id() + "." + thread_id() + ".upload");
    // Uses the overload that reports through an error code, so a failed cleanup does not hide the
    // error being handled. A temporary file that does not exist is no error.
    auto drop_temporary = [&] {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    };

    auto connection = thread_connection();
    try {
        std::filesystem::create_directories(target.parent_path());
        // Staged before the transaction opens: SQLite allows one writer at a time, and others
        // should not wait for a long copy and its sync.
        const auto [sha256, size] = stage(temporary);
        WriteTransaction transaction(*connection);
        // Read inside the transaction, so no other upload can change the version between the
        // comparison and the insert.
        const std::optional<EventFileMetadata> stored =
            read_record(*connection, event_id, area, relative_path);
        const long long current = stored ? stored->version : 0;

        // Tested before the version, so repeating an upload whose answer was lost succeeds with
        // the stored record, even from an old base version.
        if (stored && stored->sha256 == sha256) {
            // The record is there but its file is gone: the staged copy has the same hash and
            // takes its place without a new version.
            if (!std::filesystem::exists(target))
                std::filesystem::rename(temporary, target);
            else
                drop_temporary();
            transaction.commit();
            return FileWriteResult{stored, false};
        }
        // With version 3 stored, base 3 leads to version 4, while base 2 is a conflict and returns
        // the stored record. A file without a record counts as 0, so a first upload must be based
        // on 0.
        if (current != whole_number(base_version, 0)) {
            transaction.rollback();
            drop_temporary();
            return FileWriteResult{stored, true};
        }

        const std::string now = utc_now();
        EventFileMetadata metadata{area, relative_path, sha256, size, current + 1, now, client_id};
        // No column names are given, so the values must follow the order of the table's columns.
        connection->prepare("INSERT OR REPLACE INTO event_files VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .bind_all(event_id, area, relative_path, sha256, metadata.size, metadata.version, now, client_id)
            .run();
        connection->prepare("INSERT INTO audit_log VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)")
            .bind_all(event_id, "files:" + area, relative_path, metadata.version,
                      common::dumps(Json{{"sha256", sha256}, {"size", metadata.size}}), now, client_id)
            .run();
        const Json payload{{"area", area},          {"path", relative_path}, {"sha256", sha256},
                           {"size", metadata.size}, {"updated_at", now},     {"updated_by", client_id}};
        const std::string entity_key = area + "/" + relative_path;
        // A file of exactly the limit still goes to the web. The bytes are read from the temporary
        // file because the target still holds the previous version at this point.
        if (size <= WEB_MAX_CONTENT_BYTES) {
            // The row refers to the stored file instead of keeping a second copy of its bytes.
            enqueue_stored_file(*connection, m_source_id, event_id, entity_key, metadata.version, payload,
                                read_blob(temporary, size), m_clock);
        } else {
            // The web never takes these bytes: the row records the file without them, out of replication.
            const std::string id = enqueue_cloud(*connection, event_id, entity::EVENT_FILE, entity_key,
                                                 metadata.version, payload);
            // Part of the same transaction, so other connections do not see the row before it is
            // marked.
            connection
                ->prepare("UPDATE cloud_outbox SET state = 'not_replicable', last_error = ? "
                          "WHERE operation_id = ?")
                .bind_all(TOO_LARGE_FOR_WEB, id)
                .run();
        }
        // Renamed before the commit: if the rename fails, the exception skips the commit, and no
        // record is committed for bytes that never reached their place.
        std::filesystem::rename(temporary, target);
        transaction.commit();
        return FileWriteResult{metadata, false};
    } catch (const std::filesystem::filesystem_error& error) {
        drop_temporary();
        // Only the error code is taken over; the exception's own text would contain the server
        // path.
        throw UserError(file_failure_text(event_id, area, relative_path, error.code()));
    } catch (...) {
        // Other failures, such as those of the database, keep their type and only lose the
        // temporary file.
        drop_temporary();
        throw;
    }
}

} // namespace vyx::net::venue
