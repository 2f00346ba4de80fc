#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace vyx::app
{

// The desktop's settings (keys such as "network/role"). Secrets never go here: see SecretStore.
class SettingsStore
{
public:
    static constexpr const char* ORGANIZATION = "VYX";
    static constexpr const char* APPLICATION = "KavroManagerLumeryx";

    // The user's native settings of organisation "VYX", application "KavroManagerLumeryx".
    SettingsStore();
    // An INI file (tests, portable runs).
    explicit SettingsStore(const std::filesystem::path& ini_file);

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    QString text(const QString& key, const QString& fallback = {}) const;
    int integer(const QString& key, int fallback = 0) const;
    double number(const QString& key, double fallback = 0.0) const;
    bool flag(const QString& key, bool fallback = false) const;
    bool contains(const QString& key) const;
    // Keys under a group ("network") without the group prefix, or every key when the group is empty.
    QStringList keys(const QString& group = {}) const;

    void set_value(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes; false when the store can't be written.
    bool sync();

    QString file_name() const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

// settings.ini in the application data folder: what tests use under their temporary data folder.
std::unique_ptr<SettingsStore> open_test_settings_store();

} // namespace vyx::app
