#pragma once

#include <filesystem>
#include <string>

namespace vyx::web
{

// What VYX_DATABASE_URL names.
struct DatabaseUrl
{
    enum class Kind
    {
        sqlite_memory, // "sqlite://" or "sqlite:///:memory:"
        sqlite_file,   // "sqlite:///<path>", relative to the working directory unless absolute
        postgresql,    // "postgresql://..." or "postgres://..."
    };
    Kind kind = Kind::sqlite_memory;
    std::string text;
    std::filesystem::path sqlite_path;
    // libpq keyword/value form, built from the URL's parts.
    std::string postgres_conninfo;

    bool is_sqlite() const { return kind != Kind::postgresql; }
};

// Throws std::invalid_argument for a URL that names no supported database.
DatabaseUrl parse_database_url(const std::string& url);

} // namespace vyx::web
