/*
 * Serves the application's releases per platform and channel: clients ask for the newest active
 * one or fetch the Windows installer, administrators list, upload, register and switch them. The
 * three writing routes follow one order: open the session, take the ReleaseLock, change rows, add
 * the audit event, commit. Upload and registration meet in store_release and differ in where the
 * link and hash come from: the upload writes the file itself, the registration takes both from the
 * body. Reading takes no lock and picks the release by version_key, not by date.
 */
#include "web/operations/update_channel.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "common/text.h"
#include "http/multipart.h"
#include "http/static_files.h"
#include "web/accounts/admin_access.h"
#include "web/platform/admin_models.h"
#include "web/platform/audit_log.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;
namespace fs = std::filesystem;

namespace
{

// The copy buffer of write_package, and also the size from which the upload route spills the body
// and the form parts to files.
constexpr std::size_t CHUNK_BYTES = 1024 * 1024;
// Checked after the copy: 1023 bytes are refused, 1024 pass.
constexpr std::uint64_t MIN_PACKAGE_BYTES = 1024;
// Counted in code points, not bytes, so accented letters do not shorten the allowance.
constexpr std::size_t MAX_NOTES_CHARS = 10000;
// Room for the multipart framing and the text fields beside the package.
constexpr std::uint64_t FORM_OVERHEAD_BYTES = 1024 * 1024;

const char* const BAD_VERSION = "Hibás verziószám.";
const char* const BAD_PLATFORM = "Hibás platform.";
const char* const BAD_CHANNEL = "Hibás frissítési csatorna.";
// Used by the guard of the upload route and by write_package, so both limits answer with the same
// text.
const char* const TOO_LARGE = "A frissítőcsomag meghaladja a megengedett méretet.";

// Must run before name_form, which refuses capitals and blanks. Rows, lock keys and lookups all
// use this form, so " Windows" and "windows" mean the same platform.
std::string normalised_name(std::string_view text)
{
    return common::to_lower(common::trim(std::string(text)));
}

// Expects normalised text of 2 to max_length characters. Neither a slash nor a dot passes, so the
// parts of an entity id or a lock key cannot run into each other.
bool name_form(const std::string& text, std::size_t max_length)
{
    if (text.size() < 2 || text.size() > max_length)
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

bool version_form(const std::string& text)
{
    static const std::regex form(R"(^[0-9]+(\.[0-9]+){1,3}$)");
    return std::regex_match(text, form);
}

// The three values that together identify one release row. entity_id joins them for the audit log,
// for example windows/stable/1.4.0.
struct ReleaseName
{
    std::string platform;
    std::string channel;
    std::string version;
    std::string entity_id() const { return platform + "/" + channel + "/" + version; }
};

// The upload checks the version first, the registration last.
enum class CheckOrder
{
    version_first,
    version_last,
};

// Normalises platform and channel but only trims the version. The order decides nothing but which
// error is reported when several parts are wrong: platform "x" with version "abc" gives
// BAD_VERSION with version_first and BAD_PLATFORM with version_last. After version_first the later
// version check cannot fail any more.
ReleaseName checked_release(std::string_view platform, std::string_view channel, std::string_view version,
                            CheckOrder order)
{
    ReleaseName name{normalised_name(platform), normalised_name(channel), common::trim(std::string(version))};
    if (order == CheckOrder::version_first && !version_form(name.version))
        throw HttpError(400, BAD_VERSION);
    if (!name_form(name.platform, 32))
        throw HttpError(400, BAD_PLATFORM);
    if (!name_form(name.channel, 24))
        throw HttpError(400, BAD_CHANNEL);
    if (!version_form(name.version))
        throw HttpError(400, BAD_VERSION);
    return name;
}

// Uploads and activations of one platform and channel never interleave: an advisory transaction
// lock on PostgreSQL (held to the session's commit), a mutex per key within this process on SQLite.
class ReleaseLock
{
public:
    // Construct it before reading the rows to be changed, otherwise the decision rests on a state
    // another request may be replacing. The routes declare it after the session, so on SQLite the
    // mutex is held until the handler ends, past the commit.
    ReleaseLock(Session& session, const std::string& platform, const std::string& channel)
    {
        const auto key = "app_release:" + platform + "/" + channel;
        if (session.dialect() == Dialect::postgresql) {
            // The lock function returns void, so it sits in a subselect and the outer query yields
            // a plain integer column. Two keys with the same hashtext value only wait for each
            // other needlessly.
            session.query("SELECT 1 FROM (SELECT pg_advisory_xact_lock(hashtext(:p0))) AS held", {Value{key}},
                          {ColumnKind::integer});
            // m_lock stays empty on this path; the database lets go of the lock when the
            // transaction ends.
            return;
        }
        // Shared by all instances in the process. Entries are not removed, so a later request for
        // the same key meets the same mutex.
        static std::mutex registry_mutex;
        static std::map<std::string, std::shared_ptr<std::mutex>> registry;
        {
            // Guards only the lookup in the map. The scope ends before the wait below, otherwise a
            // long upload to one channel would hold up requests for all the others.
            std::lock_guard guard(registry_mutex);
            auto& slot = registry[key];
            if (!slot)
                slot = std::make_shared<std::mutex>();
            m_mutex = slot;
        }
        m_lock = std::unique_lock(*m_mutex);
    }

private:
    // Declared before m_lock and therefore destroyed after it: the mutex is unlocked before this
    // reference to it is dropped.
    std::shared_ptr<std::mutex> m_mutex;
    std::unique_lock<std::mutex> m_lock;
};

// The version is compared as stored text, so 1.2 and 1.2.0 are two separate rows although
// version_key ranks them equal.
std::optional<Record> find_release(Session& session, const ReleaseName& name)
{
    auto rows = select(session, tables::APP_RELEASES,
                       {{"platform", name.platform}, {"channel", name.channel}, {"version", name.version}});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// Switches off the active rows of the channel one by one; without keep_id none is spared. The
// caller must hold the ReleaseLock, or two simultaneous activations could each miss the other's
// row, and must commit afterwards.
void deactivate_others(Session& session, const std::string& platform, const std::string& channel,
                       const std::optional<std::int64_t>& keep_id)
{
    for (auto& row : select(session, tables::APP_RELEASES,
                            {{"platform", platform}, {"channel", channel}, {"active", Value{true}}})) {
        // The kept row is left alone because the caller writes it from its own copy.
        if (keep_id && row.integer("id") == *keep_id)
            continue;
        row.set("active", Value{false});
        update(session, row);
    }
}

// Finds or creates the release and sets it as given; activating it first deactivates the others.
Record store_release(Session& session, const ReleaseName& name, const std::string& download_url,
                     const std::string& sha256, const std::string& notes, bool mandatory, bool active)
{
    auto existing = find_release(session, name);
    // An inactive release leaves the others as they are, so clients keep getting the current one
    // while the new version waits for activation.
    if (active)
        deactivate_others(session, name.platform, name.channel,
                          existing ? std::optional<std::int64_t>(existing->integer("id")) : std::nullopt);
    // A version that is already stored keeps its row and id; its fields are overwritten instead of
    // a second row being added.
    Record row = existing ? *existing : Record(tables::APP_RELEASES);
    // published_at is renewed on a repeated upload or registration too, whereas the status route
    // leaves it unchanged.
    row.set("platform", name.platform)
        .set("channel", name.channel)
        .set("version", name.version)
        .set("download_url", download_url)
        .set("sha256", sha256)
        .set("notes", notes)
        .set("mandatory", Value{mandatory})
        .set("active", Value{active})
        .set("published_at", Value{session.clock().now_utc()});
    if (existing) {
        update(session, row);
        return row;
    }
    return insert(session, std::move(row));
}

// Compares numerically, so 1.10.0 wins over 1.9.0, which a text comparison would reverse. On a tie
// the row read first stays, as only a greater key replaces it. Empty when the channel has no
// active release.
std::optional<Record> newest_active(Session& session, const std::string& platform, const std::string& channel)
{
    std::optional<Record> best;
    for (auto& row : select(session, tables::APP_RELEASES,
                            {{"platform", platform}, {"channel", channel}, {"active", Value{true}}})) {
        if (!best || version_key(row.text("version")) > version_key(best->text("version")))
            best = std::move(row);
    }
    return best;
}

// Counts the bytes that start a UTF-8 character and skips continuation bytes, whose top bits are
// 10. "idő" has four bytes and counts as 3.
std::size_t code_points(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// The first text part of that name wins and later duplicates are ignored; a file part of the same
// name is passed over. present tells an empty field from an absent one: an empty version gets past
// the missing-field check and fails later as BAD_VERSION.
std::string field_text(const std::vector<http::FormPart>& parts, const std::string& name,
                       const std::string& fallback, bool* present = nullptr)
{
    for (const auto& part : parts) {
        if (part.name == name && !part.filename) {
            if (present)
                *present = true;
            return part.text();
        }
    }
    if (present)
        *present = false;
    return fallback;
}

// Builds a list with a single error entry, in the same shape as the one form_bool throws, so a
// client can read both alike.
Json missing_field(const std::string& name)
{
    return Json::array({{{"type", "missing"},
                         {"loc", Json::array({"body", name})},
                         {"msg", "Kötelező mező."},
                         {"input", nullptr}}});
}

// An absent field means false, but a field sent empty matches neither list and is an error. " YES
// " gives true, "2" is refused. The error echoes the trimmed, lower-cased text.
bool form_bool(const std::vector<http::FormPart>& parts, const std::string& name)
{
    const auto text = common::to_lower(common::trim(field_text(parts, name, "false")));
    if (text == "true" || text == "1" || text == "on" || text == "yes" || text == "y" || text == "t")
        return true;
    if (text == "false" || text == "0" || text == "off" || text == "no" || text == "n" || text == "f")
        return false;
    throw RequestValidationError(Json::array({{{"type", "bool_parsing"},
                                               {"loc", Json::array({"body", name})},
                                               {"msg", "Igen vagy nem értéket kell megadni."},
                                               {"input", text}}}));
}

// Both values come from the bytes actually copied, not from anything the request declares. sha256
// is 64 lower-case hex digits.
struct WrittenPackage
{
    std::uint64_t size = 0;
    std::string sha256;
};

// Copies the package in chunks through "<final>.upload", hashing on the way, and renames it over the
// final name with mode 0644. Nothing is left behind when any step fails.
WrittenPackage write_package(const http::FormPart& part, const fs::path& final_path, std::uint64_t max_bytes)
{
    // Lies in the same folder as the final file, so the rename stays within one file system and
    // needs no second copy.
    const fs::path temp_path = final_path.string() + ".upload";
    // Removes the temporary file on every exit while armed. The error_code overload keeps the
    // destructor from throwing, which would end the process while another exception is being
    // handled.
    struct Cleanup
    {
        fs::path path;
        bool armed = true;
        ~Cleanup()
        {
            if (armed) {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        }
    } cleanup{temp_path};

    // Freed by the unique_ptr on every path, including the throws inside the copy loop.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 nem érhető el.");

    WrittenPackage written;
    {
        // Binary mode keeps the bytes unchanged on platforms that translate line ends, and trunc
        // drops the rest of an earlier interrupted upload. The inner scope closes both streams
        // before the file is renamed or removed.
        std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("A frissítőcsomag nem írható: " + temp_path.string());
        std::unique_ptr<std::ifstream> in;
        // The parser leaves a part either in a file of its own or in memory; the loop below fills
        // the same buffer from whichever it is.
        if (part.file)
            in = std::make_unique<std::ifstream>(part.file->path(), std::ios::binary);
        std::vector<char> chunk(CHUNK_BYTES);
        std::size_t memory_offset = 0;
        while (true) {
            std::size_t got = 0;
            if (in) {
                in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                // The last read is usually short and sets the fail state, yet gcount still gives
                // its bytes; the read after it yields 0 and ends the loop. A file of 2.5 MiB
                // arrives as 1, 1, 0.5 and 0 MiB.
                got = static_cast<std::size_t>(in->gcount());
            } else {
                got = std::min(chunk.size(), part.data.size() - memory_offset);
                std::copy_n(part.data.data() + memory_offset, got, chunk.data());
                memory_offset += got;
            }
            if (got == 0)
                break;
            written.size += got;
            // Tested before the chunk is written, so the temporary file never grows beyond
            // max_bytes; a package of exactly that size passes. The body limit of the route is
            // wider by the form overhead, so the exact bound is kept here.
            if (written.size > max_bytes)
                throw HttpError(413, TOO_LARGE);
            EVP_DigestUpdate(digest.get(), chunk.data(), got);
            out.write(chunk.data(), static_cast<std::streamsize>(got));
            if (!out)
                throw std::runtime_error("A frissítőcsomag nem írható: " + temp_path.string());
        }
        // Closing flushes the remaining buffer, so a full disk may show up only now; the stream is
        // tested once more for that reason.
        out.close();
        if (!out)
            throw std::runtime_error("A frissítőcsomag nem írható: " + temp_path.string());
    }
    if (written.size < MIN_PACKAGE_BYTES)
        throw HttpError(400, "A frissítőcsomag üres vagy sérült.");
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), hash, &length);
    static const char* hex = "0123456789abcdef";
    // Each byte gives two digits, the high half first: 0x3A becomes "3" and then "a".
    for (unsigned int i = 0; i < length; ++i) {
        written.sha256 += hex[hash[i] >> 4];
        written.sha256 += hex[hash[i] & 0x0F];
    }
    // Set before the rename, so the file never appears under its final name with other rights.
    fs::permissions(temp_path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::replace);
    fs::rename(temp_path, final_path);
    // Disarmed only after the rename has succeeded; if it throws, the temporary file is still
    // removed.
    cleanup.armed = false;
    return written;
}

// Strips all trailing slashes, so that appending "/downloads/" never doubles one. An empty base
// stays empty and the stored link is then a path without a host.
std::string download_base(const Settings& settings)
{
    auto base = settings.public_base_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// The stored name of a package uploaded through the administration route.
std::string uploaded_package_name(const std::string& version)
{
    return "VYX-Kavro-Manager-Frissites-" + version + ".exe";
}

} // namespace

// Skips everything but digits and ends after the third number. "v2-rc3" becomes {2, 3, 0}. Arrays
// compare element by element, so {1, 10, 0} is greater than {1, 9, 0}.
std::array<std::uint64_t, 3> version_key(std::string_view text)
{
    std::array<std::uint64_t, 3> key{0, 0, 0};
    std::size_t filled = 0;
    std::size_t i = 0;
    while (i < text.size() && filled < 3) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text[i] - '0');
            // Tests for overflow before multiplying and sticks at the maximum instead of wrapping
            // to a small number. After 1844674407370955161 a digit 5 still fits exactly, a 6
            // saturates, and further digits leave the maximum in place.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
            ++i;
        }
        key[filled++] = value;
    }
    return key;
}

Json app_release_payload(const Record& release)
{
    // May be unset in the row; the answer then carries null rather than an empty text.
    const auto published = release.optional_time("published_at");
    return {{"platform", release.text("platform")},
            {"channel", release.text("channel")},
            {"version", release.text("version")},
            {"download_url", release.text("download_url")},
            {"sha256", release.text("sha256")},
            {"notes", release.text("notes")},
            {"mandatory", release.boolean("mandatory")},
            {"active", release.boolean("active")},
            {"published_at", published ? Json(common::utc_iso(*published)) : Json(nullptr)}};
}

// The handlers keep a reference to app, which must therefore outlive them. The upload size limit
// is read once here, while releases_dir and the base address are read on each request.
void register_update_routes(App& app)
{
    app.get("/api/updates/latest",
            [&app](const http::Request& request) {
                const auto platform = normalised_name(request.query_param("platform").value_or("windows"));
                const auto channel = normalised_name(request.query_param("channel").value_or("stable"));
                // An absent value becomes 0.0.0 in the comparison, so a client that does not give
                // its version is offered any release above that.
                const auto current = request.query_param("current_version").value_or("");
                if (!name_form(platform, 32))
                    throw HttpError(400, BAD_PLATFORM);
                if (!name_form(channel, 24))
                    throw HttpError(400, BAD_CHANNEL);
                auto session = app.database().request_session();
                const auto latest = newest_active(session, platform, channel);
                // Also the complete answer when the channel has no active release: status 200 with
                // a null latest_version and without the download fields.
                Json answer = {{"available", false},
                               {"platform", platform},
                               {"channel", channel},
                               {"current_version", current},
                               {"latest_version", nullptr}};
                if (!latest)
                    return http::json_response(answer);
                const auto view = app_release_payload(*latest);
                answer["available"] = version_key(latest->text("version")) > version_key(current);
                answer["latest_version"] = view["version"];
                for (const char* key : {"download_url", "sha256", "notes", "mandatory", "published_at"})
                    answer[key] = view[key];
                return http::json_response(answer);
            })
        .summary("Update manifest");

    app.get("/api/downloads/windows-installer",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // The newest active release only supplies the version. For 1.4.0 the folder must
                // hold VYX-Kavro-Manager-Setup-1.4.0.exe; there is no fallback to an older
                // installer.
                const auto latest = newest_active(session, "windows", "stable");
                if (!latest)
                    throw HttpError(404, "Jelenleg nincs letölthető Windows-telepítő.");
                const auto version = latest->text("version");
                const auto file_name = "VYX-Kavro-Manager-Setup-" + version + ".exe";
                const fs::path folder = app.settings().releases_dir;
                std::optional<http::Response> response;
                // A version of another form could name a path outside the folder.
                if (version_form(version)) {
                    http::FileAnswerOptions options;
                    options.content_type = "application/vnd.microsoft.portable-executable";
                    // The route stays the same while the file behind it changes with each
                    // activation, so caches must not keep an earlier installer.
                    options.cache_control = "no-store, max-age=0";
                    options.validators = false;
                    // Only the full installer the host's operator placed: an update package expects an
                    // installed program and is never offered in its place.
                    response = http::file_response(request, folder / file_name, options);
                }
                // Reached both for a version of another form and when no file answer was produced;
                // the client gets the same 404.
                if (!response)
                    throw HttpError(404, "A telepítőfájl még nem érhető el.");
                response->headers().set("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
                response->headers().set("X-Content-Type-Options", "nosniff");
                return *response;
            })
        .summary("Windows installer");

    app.get("/api/admin/updates",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                Json list = Json::array();
                // The empty filter includes inactive releases of every platform and channel; id
                // settles the order of rows with equal published_at.
                for (const auto& row :
                     select(session, tables::APP_RELEASES, {}, {{"published_at", true}, {"id", true}}))
                    list.push_back(app_release_payload(row));
                return http::json_response(list);
            })
        .summary("Releases");

    // A negative setting becomes 0, because the cast to unsigned would turn -1 into a practically
    // unlimited size.
    const auto max_bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(app.settings().max_update_bytes, 0));
    http::RouteOptions upload_options;
    // Covers the whole form, not just the package: a limit of 200 MiB allows a body of 201 MiB.
    upload_options.max_body_bytes = max_bytes + FORM_OVERHEAD_BYTES;
    upload_options.spill_to_file_bytes = CHUNK_BYTES;
    upload_options.before_body = admin_upload_guard(app, upload_options.max_body_bytes, TOO_LARGE);
    app.post(
           "/api/admin/updates/upload",
           [&app, max_bytes](const http::Request& request) {
               require_admin(app, request);
               std::vector<http::FormPart> parts;
               try {
                   http::MultipartOptions options;
                   options.spill_to_file_bytes = CHUNK_BYTES;
                   parts = http::parse_multipart(request, options);
               } catch (const http::FormError& error) {
                   // The parser's own text is for the log.
                   app.log_error("Hibás űrlap: " + request.path() + ": " + error.what());
                   throw HttpError(400, BAD_FORM_TEXT);
               }
               // Points into parts, which must stay unchanged until write_package has finished. A
               // text field named "package" without a file name does not count.
               const http::FormPart* package = nullptr;
               for (const auto& part : parts) {
                   if (part.name == "package" && part.filename) {
                       package = &part;
                       break;
                   }
               }
               bool version_present = false;
               const auto version_text = field_text(parts, "version", "", &version_present);
               // From here to the notes check everything is validated before the folder, the
               // session or the lock is touched, so a refused form writes nothing to the releases
               // folder.
               if (!package)
                   throw RequestValidationError(missing_field("package"));
               if (!version_present)
                   throw RequestValidationError(missing_field("version"));
               const bool mandatory = form_bool(parts, "mandatory");
               const bool active = form_bool(parts, "active");
               const auto name = checked_release(field_text(parts, "platform", "windows"),
                                                 field_text(parts, "channel", "stable"), version_text,
                                                 CheckOrder::version_first);
               // Lower-casing lets "SETUP.EXE" pass. The client's file name is used for this test
               // only; the stored name is built from the version.
               if (!common::to_lower(*package->filename).ends_with(".exe"))
                   throw HttpError(400, "Csak Windows .exe frissítőcsomag tölthető fel.");
               const auto notes = field_text(parts, "notes", "");
               if (code_points(notes) > MAX_NOTES_CHARS)
                   throw HttpError(400, "A kiadási megjegyzés túl hosszú.");

               const fs::path folder = app.settings().releases_dir;
               fs::create_directories(folder);
               const auto file_name = uploaded_package_name(name.version);
               auto session = app.database().request_session();
               // Needs the open session, since on PostgreSQL the lock belongs to its transaction.
               ReleaseLock lock(session, name.platform, name.channel);
               // Comes before the row because the row needs the hash; a failed copy throws before
               // any release is changed.
               const auto written = write_package(*package, folder / file_name, max_bytes);
               const auto release =
                   store_release(session, name, download_base(app.settings()) + "/downloads/" + file_name,
                                 written.sha256, notes, mandatory, active);
               // Called before the commit with the same session, so that the entry is committed
               // along with the release.
               audit_event(session, "release.uploaded", "release", name.entity_id(),
                           Json{{"file_name", file_name},
                                {"size", written.size},
                                {"sha256", written.sha256},
                                {"active", active},
                                {"mandatory", mandatory}});
               session.commit();
               auto answer = app_release_payload(release);
               // The size is not a column set on the release; only this answer and the audit event
               // carry it.
               answer["size"] = written.size;
               return http::json_response(answer);
           },
           upload_options)
        .summary("Upload update package");

    app.put("/api/admin/updates/{platform}/{channel}/{version}",
            [&app](const http::Request& request) {
                require_admin(app, request);
                // Checked before the body is parsed, so a malformed path is reported ahead of any
                // error in the body.
                const auto name = checked_release(request.param("platform"), request.param("channel"),
                                                  request.param("version"), CheckOrder::version_last);
                const auto body = parse_body<AppReleaseIn>(request.body_text());
                auto session = app.database().request_session();
                ReleaseLock lock(session, name.platform, name.channel);
                // Brings a hash typed in capitals to the form write_package produces.
                const auto sha256 = common::to_lower(body.sha256);
                const auto release = store_release(session, name, body.download_url, sha256, body.notes,
                                                   body.mandatory, body.active);
                audit_event(session, "release.registered", "release", name.entity_id(),
                            Json{{"active", body.active}, {"mandatory", body.mandatory}, {"sha256", sha256}});
                session.commit();
                return http::json_response(app_release_payload(release));
            })
        .summary("Register hosted release")
        .body(AppReleaseIn::model());

    app.patch("/api/admin/updates/{platform}/{channel}/{version}",
              [&app](const http::Request& request) {
                  require_admin(app, request);
                  const auto body = parse_body<AppReleaseStatusUpdate>(request.body_text());
                  // Normalised like the stored names but not checked for form: a name that matches
                  // no row ends in the 404 below, and a row whose version has another form can
                  // still be switched.
                  const ReleaseName name{normalised_name(request.param("platform")),
                                         normalised_name(request.param("channel")),
                                         common::trim(request.param("version"))};
                  auto session = app.database().request_session();
                  ReleaseLock lock(session, name.platform, name.channel);
                  auto release = find_release(session, name);
                  if (!release)
                      throw HttpError(404, "A frissítés nem található.");
                  // Deactivating touches no other row, so the channel may be left without an
                  // active release and the update check then reports none.
                  if (body.active)
                      deactivate_others(session, name.platform, name.channel, release->integer("id"));
                  // Both flags are written on every call, so changing one also sets the other to
                  // the body's value.
                  release->set("active", Value{body.active}).set("mandatory", Value{body.mandatory});
                  update(session, *release);
                  audit_event(session, "release.status_changed", "release", name.entity_id(),
                              Json{{"active", body.active}, {"mandatory", body.mandatory}});
                  session.commit();
                  return http::json_response(app_release_payload(*release));
              })
        .summary("Change release status")
        .body(AppReleaseStatusUpdate::model());
}

} // namespace vyx::web
