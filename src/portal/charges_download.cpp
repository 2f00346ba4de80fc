/*
 * Downloads the charges workbook of a URL into a folder and returns the path of the saved file.
 * The body comes from the HTTP client or, when that throws HttpError, from the given fallback;
 * either way it must look like a workbook before anything is written. It then goes to a temporary
 * file that is renamed onto the target, so a failed download leaves an earlier file as it was.
 */
#include "portal/charges_download.h"

#include <chrono>
#include <fstream>

#include "common/crypto.h"
#include "common/errors.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "http/client.h"
#include "portal/event_sources.h"

namespace vyx::portal
{

namespace fs = std::filesystem;

namespace
{

constexpr const char* USER_AGENT = "Mozilla/5.0 VYX-Kavro-Manager/1.0";

// The program key of a charges URL never shows in a message.
std::string hide_program_key(std::string message, const std::string& url)
{
    for (const auto& [key, value] : parse_query(split_url(url).query, false)) {
        // An empty value has to be skipped: searching for empty text matches at every position,
        // and the replacement loop would not end.
        if (common::ascii_lower(key) != "progkey" || value.empty())
            continue;
        for (auto at = message.find(value); at != std::string::npos; at = message.find(value, at))
            message.replace(at, value.size(), "***");
    }
    return message;
}

// Removes the file at the end of the scope unless it was moved away.
struct RemoveOnExit
{
    fs::path path;
    ~RemoveOnExit()
    {
        // The error_code form keeps the destructor from throwing. After a successful rename the
        // path no longer exists, and the removal does nothing.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

} // namespace

std::string download_with_windows_curl(const std::string&, const fs::path&, const std::string&)
{
    // This build runs on Linux only; the Windows tool is not there to fall back on.
    throw UserError("a curl.exe tartalék csak Windows alatt érhető el");
}

std::string charges_file_name(const std::string& url)
{
    const std::string path = split_url(url).path;
    const std::size_t slash = path.find_last_of('/');
    const std::string last =
        common::percent_decode_lenient(slash == std::string::npos ? path : path.substr(slash + 1));
    // The length test asks for a name before the extension: "a.XLSX" passes, while a bare ".xlsx"
    // becomes charges.xlsx.
    const bool workbook = last.size() > 5 && common::ascii_lower(last.substr(last.size() - 5)) == ".xlsx";
    // A decoded name could carry separators or "..": it must stay one component of target_dir.
    if (workbook && common::is_single_component(last) && common::is_valid_utf8(last))
        return last;
    return "charges.xlsx";
}

std::string download_charges_file(const std::string& url, const fs::path& target_dir,
                                  const PortalTransport& transport, const ChargesFallback& fallback)
{
    fs::create_directories(target_dir);
    const fs::path target = target_dir / fs::path(charges_file_name(url));
    const UrlParts parts = split_url(url);
    const std::string referer = parts.scheme + "://" + parts.netloc + "/";

    std::string body;
    // Used only in the message for a body that is not a workbook.
    std::string content_type = "ismeretlen";
    try {
        http::ClientOptions options;
        options.ca_file = transport.ca_file;
        options.user_agent = USER_AGENT;
        options.total_timeout = std::chrono::seconds(30);
        http::HttpClient client(options);
        http::ClientRequest request;
        request.url = url;
        request.headers.set("User-Agent", USER_AGENT);
        request.headers.set("Referer", referer);
        request.total_timeout = std::chrono::seconds(30);
        request.follow_redirects = true;
        http::ClientResponse response = client.send(request);
        if (auto type = response.headers.get("Content-Type"); type && !type->empty())
            content_type = *type;
        body = std::move(response.body);
    } catch (const http::HttpError& error) {
        try {
            body = fallback(url, target_dir, referer);
            content_type = "curl.exe letöltés";
        } catch (const std::exception& fallback_error) {
            // Both error texts may quote the URL, so the joined message is masked as a whole.
            throw UserError(hide_program_key(std::string("A fizetési Excel letöltése sikertelen. ") +
                                                 error.what() + " Windows curl.exe: " + fallback_error.what(),
                                             url));
        }
    }
    // An .xlsx file is a ZIP archive, which begins with "PK"; a login or error page sent instead
    // is caught here.
    if (body.size() < 2 || body.compare(0, 2, "PK") != 0)
        throw UserError("A megadott link nem Excel-fájlt adott vissza (tartalomtípus: " + content_type +
                        "). Ellenőrizd, hogy a link még érvényes-e.");

    // charges.xlsx is first written as .charges.xlsx.download in the same folder, so the rename
    // stays within one file system. The guard is set up before the file is opened and so also
    // covers a failed write.
    RemoveOnExit temporary{target_dir / fs::path("." + target.filename().string() + ".download")};
    {
        std::ofstream out(temporary.path, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        // Flushing brings a late write error, such as a full disk, into the stream state before it
        // is tested.
        out.flush();
        if (!out)
            throw UserError("A fizetési Excel nem menthető: " + target.string());
    }
    // The inner scope has closed the stream by now, and the rename replaces an existing target in
    // one step.
    fs::rename(temporary.path, target);
    return target.string();
}

} // namespace vyx::portal
