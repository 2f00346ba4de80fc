#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vyx::app
{

// Protected storage for tokens, keys and passwords; they never become plain settings values.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    // False when the store can't answer (no keychain on this machine).
    virtual bool available() = 0;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    // Throw vyx::UserError when the secret can't be stored or removed.
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// Tests.
class MemorySecretStore final : public SecretStore
{
public:
    bool available() override { return true; }
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

// Machines without a keychain: one JSON file readable by the owner only (0600, in a 0700 folder).
class FileSecretStore final : public SecretStore
{
public:
    explicit FileSecretStore(std::filesystem::path file);
    bool available() override { return true; }
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    const std::filesystem::path& file() const { return m_file; }

private:
    std::map<std::string, std::string> load() const;
    void store(const std::map<std::string, std::string>& values) const;

    std::mutex m_mutex;
    std::filesystem::path m_file;
};

// The platform keychain through QtKeychain (service "VYX KavroManagerLumeryx").
class KeychainSecretStore final : public SecretStore
{
public:
    KeychainSecretStore();
    // Asks the keychain once (a read of a probe key) and remembers the answer.
    bool available() override;
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::optional<bool> m_available;
};

// secrets/secrets.json in the application data folder.
std::filesystem::path secret_file_path();

// The keychain when it answers; else a FileSecretStore on `fallback_file` and a journal warning.
std::unique_ptr<SecretStore> open_secret_store(std::unique_ptr<SecretStore> keychain,
                                               const std::filesystem::path& fallback_file);
// The desktop's store: KeychainSecretStore, else secret_file_path().
std::unique_ptr<SecretStore> open_secret_store();

} // namespace vyx::app
