/*
 * Keeps secrets in memory or in a private JSON file, and chooses at start between the keychain and
 * that file. The file store caches nothing: its read(), write() and remove() each lock the mutex,
 * load the whole document and, for a change, write all of it back. load() and store() don't lock,
 * so they may only be called with m_mutex held.
 */
#include "app/secret_store.h"

#include <system_error>

#include "app/activity_log.h"
#include "app/paths.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"

namespace vyx::app
{

std::optional<std::string> MemorySecretStore::read(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemorySecretStore::write(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
}

void MemorySecretStore::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
}

FileSecretStore::FileSecretStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::map<std::string, std::string> FileSecretStore::load() const
{
    std::map<std::string, std::string> values;
    const common::Json document = common::read_json_or_empty(m_file);
    if (!document.is_object())
        return values;
    // Only text entries come back; since store() writes just the map it is given, an entry of
    // another type is gone from the file after the next change.
    for (const auto& [key, value] : document.items()) {
        if (value.is_string())
            values[key] = value.get<std::string>();
    }
    return values;
}

void FileSecretStore::store(const std::map<std::string, std::string>& values) const
{
    namespace fs = std::filesystem;
    // Any failure in here, from creating the folder to setting the mode, reaches the caller as one
    // UserError.
    try {
        const fs::path folder = m_file.parent_path();
        fs::create_directories(folder);
        // The folder is the owner's alone, so the temporary file of the atomic write is never exposed.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        common::Json document = common::Json::object();
        for (const auto& [key, value] : values)
            document[key] = value;
        common::write_json_atomic(m_file, document);
        // Set after every write, so the file's mode never depends on what the write left behind.
        fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    } catch (const std::exception&) {
        throw UserError("A titkos adat nem menthető a védett tárolóba.");
    }
}

std::optional<std::string> FileSecretStore::read(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    const auto values = load();
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

void FileSecretStore::write(const std::string& key, const std::string& value)
{
    // The lock spans load and store; otherwise two writers could start from the same map and one
    // change would be lost.
    std::lock_guard lock(m_mutex);
    auto values = load();
    values[key] = value;
    store(values);
}

void FileSecretStore::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto values = load();
    // An unknown key leaves the disk untouched, so no file or folder is created just to remove
    // nothing.
    if (values.erase(key) != 0)
        store(values);
}

std::filesystem::path secret_file_path()
{
    return app_data_dir() / "secrets" / "secrets.json";
}

std::unique_ptr<SecretStore> open_secret_store(std::unique_ptr<SecretStore> keychain,
                                               const std::filesystem::path& fallback_file)
{
    // A null keychain counts as unavailable; one that doesn't answer is destroyed when this
    // function returns.
    if (keychain && keychain->available())
        return keychain;
    log_activity("Program", "A rendszer kulcstartója nem érhető el",
                 "A titkos adatok a felhasználó saját, védett fájljában tárolódnak: " +
                     fallback_file.string(),
                 "error");
    return std::make_unique<FileSecretStore>(fallback_file);
}

std::unique_ptr<SecretStore> open_secret_store()
{
    return open_secret_store(std::make_unique<KeychainSecretStore>(), secret_file_path());
}

} // namespace vyx::app
