/*
 * Asks the update server for a manifest, downloads the package it offers and starts the installer.
 * The manifest from check_for_update() carries the "available" flag that download_update() insists
 * on, and the path download_update() returns is what launch_update_installer() takes. The download
 * checks the digest and address before it touches the disk, then passes each block through the
 * hash and the file, and gives the package its final name last. Both requests use tls_options(),
 * so they share the trust of the process's public TLS context.
 */
#include "app/self_update.h"

#include <cctype>
#include <cstdio>
#include <regex>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <QProcess>
#include <QString>

#include "app/paths.h"
#include "app/tls_context.h"
#include "common/errors.h"
#include "http/client.h"
#include "http/request.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace vyx::app
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace
{

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here: substr() with npos as its start would throw.
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

http::ClientOptions tls_options(double timeout)
{
    http::ClientOptions options;
    // Both limits get the same value, in seconds with fractions: 2.5 gives 2500 ms.
    options.connect_timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    options.total_timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    // The client hands over its own context as void*; the hook adds the public roots to it and its
    // result tells the client whether that worked.
    options.tls_setup = [](void* context) { return add_public_trust(static_cast<SSL_CTX*>(context)); };
    return options;
}

// Encodes a query value byte by byte: "Lumeryx 1.1" becomes "Lumeryx+1.1", and a UTF-8 letter of
// two bytes becomes two %XX groups.
std::string form_encode(const std::string& text)
{
    std::string out;
    // Unsigned matters twice: isalnum() is undefined for negative values, and a negative char
    // would print as more than two hex digits.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // Room for "%", two digits and the closing zero.
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out.append(hex);
        }
    }
    return out;
}

// Owns one running digest for its lifetime. hex() finishes the digest, so call it once, after the
// last update().
struct Sha256
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Sha256() { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context); }
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(context, data, size); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
            out.append(pair);
        }
        return out;
    }
};

} // namespace

// Whatever stands between digits is a separator: "v2.10-beta" gives 2, 10, 0, and text without
// digits gives 0, 0, 0. A fourth number is ignored.
std::array<long long, 3> numeric_version(const std::string& value)
{
    std::array<long long, 3> parts{0, 0, 0};
    std::size_t index = 0;
    std::size_t i = 0;
    while (i < value.size() && index < 3) {
        if (std::isdigit(static_cast<unsigned char>(value[i]))) {
            long long number = 0;
            while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) {
                // From 10^12 on, further digits are consumed but not added, so the number stays
                // below 10^13 and a very long run can't overflow.
                number = number < 1000000000000LL ? number * 10 + (value[i] - '0') : number;
                ++i;
            }
            parts[index++] = number;
        } else {
            ++i;
        }
    }
    return parts;
}

Json check_for_update(const std::string& base_url, const std::string& current_version,
                      const std::string& channel, double timeout)
{
    std::string base = base_url;
    // Keeps the joined address from getting a double slash when the base ends in one.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    http::HttpClient client(tls_options(timeout));
    const std::string url = base + "/api/updates/latest?platform=windows&channel=" + form_encode(channel) +
                            "&current_version=" + form_encode(current_version);
    Json manifest = client.get(url).json();
    if (!manifest.is_object())
        throw UserError("A frissítési szerver válasza nem értelmezhető.");
    if (manifest.contains("latest_version") && manifest["latest_version"].is_string() &&
        !manifest["latest_version"].get<std::string>().empty()) {
        // Arrays compare element by element, as numbers: 1, 1, 50 is newer than 1, 1, 9, and equal
        // versions give false. The server's own "available" stays only when latest_version is
        // missing, empty or not text.
        manifest["available"] =
            numeric_version(manifest["latest_version"].get<std::string>()) > numeric_version(current_version);
    }
    return manifest;
}

fs::path updates_dir()
{
    return app_data_dir() / "updates";
}

std::string update_file_name(const std::string& url)
{
    std::string path = url;
    const auto scheme = path.find("://");
    if (scheme != std::string::npos) {
        path = path.substr(scheme + 3);
        const auto slash = path.find('/');
        // An address with no slash after the host has no path; the empty result leads to the
        // default name rather than one taken from the host.
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    // The last component as sent; decoding comes after, so "%2F" can't make a new component.
    std::string last = path;
    while (!last.empty() && last.back() == '/')
        last.pop_back();
    last = last.substr(last.rfind('/') == std::string::npos ? 0 : last.rfind('/') + 1);
    const std::optional<std::string> decoded = http::percent_decode(last);
    // When decoding gives no value, the component is used as it was sent.
    const std::string name = decoded.value_or(last);
    if (name.empty())
        return DEFAULT_UPDATE_FILE_NAME;
    // The name is joined to the download folder, so it must stay a single component: "..%2Fx.exe"
    // decodes to "../x.exe" and is refused.
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw UserError("A frissítési csomag neve érvénytelen.");
    return name;
}

fs::path download_update(const Json& manifest, const fs::path& target_dir, double timeout,
                         const UpdateProgress& progress)
{
    if (!manifest.is_object() || manifest.value("available", false) != true)
        throw UserError("Nincs letölthető új verzió.");
    // Lowered because Sha256::hex() writes lower-case digits and the two are compared as text.
    std::string digest = trim(manifest.value("sha256", std::string()));
    for (char& c : digest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::regex hex64("^[0-9a-f]{64}$");
    if (!std::regex_match(digest, hex64))
        throw UserError("A frissítési csomag SHA-256 értéke hibás.");
    const std::string url = trim(manifest.value("download_url", std::string()));
    const std::string lower = url.substr(0, 8);
    std::string scheme_part = lower;
    for (char& c : scheme_part)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool https = scheme_part == "https://";
    const std::string host = https ? url.substr(8, url.find_first_of("/?#", 8) - 8) : std::string();
    if (!https || host.empty() || host.front() == ':')
        throw UserError("A frissítési csomag csak biztonságos HTTPS-címről tölthető le.");

    const fs::path folder = target_dir.empty() ? updates_dir() : target_dir;
    fs::create_directories(folder);
    const std::string name = update_file_name(url);
    const fs::path target = folder / name;
    // In the same folder as the target, so the final rename is a move within one folder and the
    // real name never shows a half-written package.
    const fs::path partial = folder / (name + ".download");

    // Mode "wb" empties a partial file left by an interrupted run.
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        throw UserError("A frissítési csomag nem menthető: " + partial.string());
    // Runs on every way out, exceptions included. It holds a reference to the file pointer, so it
    // sees when the code below has closed the file; it closes before removing because Windows may
    // refuse to delete an open file.
    struct Cleanup
    {
        std::FILE*& file;
        const fs::path& partial;
        bool done = false;
        ~Cleanup()
        {
            if (file != nullptr)
                std::fclose(file);
            if (!done) {
                std::error_code ignored;
                fs::remove(partial, ignored);
            }
        }
    } cleanup{file, partial};

    Sha256 sha;
    std::string block;
    block.reserve(UPDATE_BLOCK_BYTES);
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool started = false;
    bool write_failed = false;
    // Hashes and writes the same bytes, so the digest describes what went to the file. Progress is
    // reported only after a full write; an empty block succeeds without a report.
    const auto flush_block = [&] {
        if (block.empty())
            return true;
        sha.update(block.data(), block.size());
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size())
            return false;
        received += block.size();
        block.clear();
        if (progress)
            progress(received, total);
        return true;
    };
    // Reports the start once, before any block. A missing or unreadable Content-Length gives a
    // total of 0, which progress receivers must take as unknown.
    const auto begin = [&](const http::Headers& headers) {
        if (started)
            return;
        started = true;
        const std::string length = headers.get("Content-Length").value_or("");
        try {
            total = length.empty() ? 0 : std::stoull(length);
        } catch (...) {
            total = 0;
        }
        if (progress)
            progress(0, total);
    };
    http::HttpClient client(tls_options(timeout));
    http::ClientRequest request;
    request.url = url;
    try {
        client.stream(
            request,
            [&](std::string_view chunk, const http::Headers& headers) {
                begin(headers);
                while (!chunk.empty()) {
                    // Chunks come in any size and are cut to fill blocks: with 1,000,000 bytes
                    // waiting, a chunk of 100,000 gives 48,576 to complete the block, and the
                    // other 51,424 start the next one.
                    const std::size_t take = std::min(chunk.size(), UPDATE_BLOCK_BYTES - block.size());
                    block.append(chunk.substr(0, take));
                    chunk.remove_prefix(take);
                    if (block.size() == UPDATE_BLOCK_BYTES && !flush_block()) {
                        // Lets the handler below tell a failed disk write from a network error,
                        // since both end the transfer.
                        write_failed = true;
                        return false;
                    }
                }
                return true;
            },
            std::uint64_t{1} << 40);
    } catch (const http::HttpError& error) {
        if (write_failed)
            throw UserError("A frissítési csomag nem menthető: " + partial.string());
        throw UserError("A frissítés letöltése nem sikerült: " + std::string(error.what()));
    }
    // With an empty body the chunk callback may never have run, so the start is reported here;
    // otherwise this does nothing.
    begin(http::Headers());
    // Writes the last, shorter block. The flush brings out write errors still hidden in the stdio
    // buffer.
    if (!flush_block() || std::fflush(file) != 0)
        throw UserError("A frissítési csomag nem menthető: " + partial.string());
    std::fclose(file);
    // Tells the cleanup that the file is closed, so it isn't closed twice. Closing also has to
    // come before the rename on Windows.
    file = nullptr;
    // A mismatch throws while done is still false, so the partial file is removed.
    if (sha.hex() != digest)
        throw UserError("A letöltött frissítés ellenőrzőösszege nem megfelelő.");
    fs::rename(partial, target);
    // Set only after the rename, so a failed rename also removes the partial file.
    cleanup.done = true;
    return target;
}

bool SystemInstallerLauncher::launch(const fs::path& path)
{
    // Made absolute so that the path doesn't depend on the working folder the installer is started
    // in.
    const fs::path absolute = fs::absolute(path);
#ifdef _WIN32
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", absolute.wstring().c_str(), nullptr,
                                                absolute.parent_path().wstring().c_str(), SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32. True means the installer was started,
    // not that it finished.
    return result > 32;
#else
    // Detached, so the installer keeps running after this program exits.
    return QProcess::startDetached(QString::fromStdString(absolute.string()), {});
#endif
}

bool launch_update_installer(const fs::path& path)
{
    SystemInstallerLauncher launcher;
    return launcher.launch(path);
}

} // namespace vyx::app
