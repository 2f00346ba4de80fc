#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"

namespace vyx::http
{

// A file removed when the last owner lets go of it (spilled upload bodies, multipart parts).
class TempFile
{
public:
    explicit TempFile(std::filesystem::path path) : m_path(std::move(path)) {}
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Creates a new empty file with a unique name in folder (the system temp folder when empty).
    static std::shared_ptr<TempFile> create(const std::filesystem::path& folder = {});

private:
    std::filesystem::path m_path;
};

// One HTTP request as the handlers see it; free of any socket so handlers are tested without one.
class Request
{
public:
    Request() = default;
    // Builds a request from a method and a target ("/a/b?x=1"); the path and query are parsed at once.
    Request(std::string method, std::string target);

    const std::string& method() const { return m_method; }
    const std::string& target() const { return m_target; }
    // Percent-decoded path, query left aside.
    const std::string& path() const { return m_path; }
    // The path as sent, still percent-encoded.
    const std::string& raw_path() const { return m_raw_path; }
    const std::string& raw_query() const { return m_raw_query; }
    // Decoded query parameters in order; '+' is a blank as in HTML forms.
    const std::vector<std::pair<std::string, std::string>>& query() const { return m_query; }
    std::optional<std::string> query_param(std::string_view name) const;

    Headers& headers() { return m_headers; }
    const Headers& headers() const { return m_headers; }
    std::optional<std::string> header(std::string_view name) const { return m_headers.get(name); }

    // The body held in memory; empty when the body was spilled to a file.
    const std::string& body() const { return m_body; }
    std::string& body() { return m_body; }
    void set_body(std::string body) { m_body = std::move(body); }
    // A large body streamed to a temporary file; removed when the request goes unless moved away.
    const std::shared_ptr<TempFile>& body_file() const { return m_body_file; }
    void set_body_file(std::shared_ptr<TempFile> file) { m_body_file = std::move(file); }
    // The whole body whichever way it arrived (reads the file).
    std::string body_text() const;
    std::uint64_t body_size() const;

    const std::string& peer_address() const { return m_peer_address; }
    std::uint16_t peer_port() const { return m_peer_port; }
    void set_peer(std::string address, std::uint16_t port);

    // Captures of the matched route pattern; "{name}" values are decoded, "{name...}" values raw.
    std::optional<std::string> path_param(std::string_view name) const;
    std::string param(std::string_view name) const { return path_param(name).value_or(std::string{}); }
    std::vector<std::pair<std::string, std::string>>& path_params() { return m_path_params; }
    const std::vector<std::pair<std::string, std::string>>& path_params() const { return m_path_params; }

    bool keep_alive() const { return m_keep_alive; }
    void set_keep_alive(bool value) { m_keep_alive = value; }

private:
    std::string m_method;
    std::string m_target;
    std::string m_path;
    std::string m_raw_path;
    std::string m_raw_query;
    std::vector<std::pair<std::string, std::string>> m_query;
    Headers m_headers;
    std::string m_body;
    std::shared_ptr<TempFile> m_body_file;
    std::string m_peer_address;
    std::uint16_t m_peer_port = 0;
    std::vector<std::pair<std::string, std::string>> m_path_params;
    bool m_keep_alive = true;
};

// Percent-decoding of one path segment or query item; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space = false);
std::string percent_encode(std::string_view text);
// Splits a raw path at "/", drops empty pieces and decodes each; nullopt when one does not decode.
std::optional<std::vector<std::string>> decoded_segments(std::string_view raw_path);

} // namespace vyx::http
