#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyx::excel
{

// A workbook package opened for reading; entries are read whole.
class ZipArchive
{
public:
    // Throws std::runtime_error when the file is missing or not a zip package.
    explicit ZipArchive(const std::filesystem::path& file);
    ~ZipArchive();
    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;

    std::vector<std::string> entry_names() const;
    bool contains(const std::string& name) const;
    // The entry's uncompressed bytes; std::nullopt when it is absent.
    std::optional<std::string> read(const std::string& name) const;
    // The package's bytes as they were read.
    const std::string& bytes() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

// Writes the package `source` (its bytes) to `target` with the given entries replaced or added;
// every other entry keeps its compressed bytes. Goes through a temporary file beside the target
// that is moved over it at the end, so a failure leaves the target as it was.
// Entries named in `removals` are left out.
void replace_zip_entries(const std::string& source, const std::filesystem::path& target,
                         const std::vector<std::pair<std::string, std::string>>& replacements,
                         const std::vector<std::string>& removals = {});

// Temporary name beside a target: ".<file name>.<random>.<tag>" in the target's folder. The tag is the
// suffix, so that the file synchronisation, which skips ".tmp" files, never takes a half-written workbook.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target, const std::string& tag);

} // namespace vyx::excel
