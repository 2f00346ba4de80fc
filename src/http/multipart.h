#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "http/request.h"

namespace vyx::http
{

// A malformed form body; the server answers it with 400 or 422 as its routes say.
class FormError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// application/x-www-form-urlencoded: pairs in order, '+' as blank, percent-decoded. Throws FormError.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view body);

// One part of a multipart/form-data body. Small parts stay in data; larger ones live in file.
struct FormPart
{
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    Headers headers;
    std::string data;
    std::shared_ptr<TempFile> file;
    std::uint64_t size = 0;

    // The content whichever way it is kept (reads the file).
    std::string text() const;
};

struct MultipartOptions
{
    // Parts larger than this go to a temporary file.
    std::uint64_t spill_to_file_bytes = 1024 * 1024;
    std::size_t max_parts = 1000;
    std::size_t max_part_header_bytes = 16 * 1024;
    std::filesystem::path temp_dir;
};

// The boundary parameter of a multipart/form-data content type; nullopt for any other type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Push parser: feed the body in pieces of any size, then finish(). Throws FormError.
class MultipartParser
{
public:
    MultipartParser(std::string boundary, MultipartOptions options = {});

    void feed(std::string_view data);
    std::vector<FormPart> finish();

private:
    enum class State
    {
        preamble,
        after_boundary,
        headers,
        body,
        done
    };

    void process();
    void append(std::string_view data);
    void end_part();

    std::string m_delimiter;
    MultipartOptions m_options;
    std::string m_buffer;
    State m_state = State::preamble;
    std::vector<FormPart> m_parts;
    std::optional<FormPart> m_part;
    std::ofstream m_out;
};

// The request's multipart/form-data body (memory or spilled file) parsed in pieces. Throws FormError.
std::vector<FormPart> parse_multipart(const Request& request, const MultipartOptions& options = {});

} // namespace vyx::http
