#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace vyx::http
{

// Content type from a file name's extension; "application/octet-stream" when unknown.
std::string content_type_for(const std::filesystem::path& file);

// RFC 9110 dates ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::time_t time);
std::optional<std::time_t> parse_http_date(std::string_view text);

// One Range header against a representation of size bytes. Only a single "bytes=" range is honoured;
// other forms are ignored (the whole file is sent), as the standard allows.
struct ByteRange
{
    enum class Kind
    {
        none,
        satisfiable,
        unsatisfiable
    };
    Kind kind = Kind::none;
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

struct FileAnswerOptions
{
    std::string content_type;  // guessed from the name when empty
    std::string cache_control; // not set when empty
    bool validators = true;    // ETag and Last-Modified, with If-None-Match / If-Modified-Since (304)
};

// The file as an answer: 200, 206 for one satisfiable range, 416 for an unsatisfiable one, 304 when
// the validators match; Accept-Ranges "bytes". The caller has already chosen a safe path.
// nullopt when the file is missing or no regular file.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file,
                                      const FileAnswerOptions& options = {});

struct StaticFileOptions
{
    FileAnswerOptions answer;
    // Answer for refused and missing files (default {"error": "Not Found"} with 404).
    std::function<Response(const Request&)> not_found;
    // Reads every file of the folder up to max_held_file_bytes once, at construction, with its
    // validators, so serving one touches no disk (and may run on an io thread). Files added or
    // changed later, and larger ones, are served from the disk.
    bool hold_in_memory = false;
    std::uint64_t max_held_file_bytes = 1024 * 1024;
};

// A read-only folder served below a route "{path...}" capture. A relative path is refused when one of
// its decoded segments is empty, "." or "..", or holds "/", "\" or NUL, or when the resolved file
// (symlinks followed) lies outside the root.
class StaticFiles
{
public:
    explicit StaticFiles(std::filesystem::path root, StaticFileOptions options = {});
    ~StaticFiles();
    StaticFiles(const StaticFiles&) = delete;
    StaticFiles& operator=(const StaticFiles&) = delete;

    // raw_relative is percent-encoded as the "{path...}" capture gives it.
    Response serve(const Request& request, std::string_view raw_relative) const;
    // The confined file, or nullopt when refused or missing.
    std::optional<std::filesystem::path> resolve(std::string_view raw_relative) const;
    // A handler serving the capture param of the matched route.
    Handler handler(std::string param = "path") const;

    const std::filesystem::path& root() const { return m_root; }

private:
    struct HeldFile;

    void load_held_files();
    // The decoded relative path, with the same refusals as resolve; nullopt when refused.
    static std::optional<std::string> decoded_relative(std::string_view raw_relative);

    std::filesystem::path m_root;
    StaticFileOptions m_options;
    std::unordered_map<std::string, std::shared_ptr<const HeldFile>> m_held;
};

} // namespace vyx::http
