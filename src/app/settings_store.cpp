/*
 * Puts one mutex around a QSettings object, so threads can share the store. The typed getters lock
 * only through value() and convert the copy they get afterwards; they must not lock m_mutex
 * themselves, because it isn't recursive. Changes go to QSettings at once, and sync() forces them
 * out and reports the outcome.
 */
#include "app/settings_store.h"

#include "app/paths.h"

namespace vyx::app
{

SettingsStore::SettingsStore()
    : m_settings(
          std::make_unique<QSettings>(QString::fromLatin1(ORGANIZATION), QString::fromLatin1(APPLICATION)))
{}

SettingsStore::SettingsStore(const std::filesystem::path& ini_file)
    : m_settings(std::make_unique<QSettings>(QString::fromStdString(ini_file.string()), QSettings::IniFormat))
{}

QVariant SettingsStore::value(const QString& key, const QVariant& fallback) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key, fallback);
}

QString SettingsStore::text(const QString& key, const QString& fallback) const
{
    // The fallback is for a missing key only; a stored empty text is returned as empty.
    const QVariant stored = value(key);
    return stored.isValid() ? stored.toString() : fallback;
}

int SettingsStore::integer(const QString& key, int fallback) const
{
    // A missing key and text that isn't a whole number both fail the conversion and give the
    // fallback, while a stored "0" gives 0.
    bool ok = false;
    const int result = value(key).toInt(&ok);
    return ok ? result : fallback;
}

double SettingsStore::number(const QString& key, double fallback) const
{
    bool ok = false;
    const double result = value(key).toDouble(&ok);
    return ok ? result : fallback;
}

bool SettingsStore::flag(const QString& key, bool fallback) const
{
    // " Yes " gives true, a stored empty text gives false, and an unknown word such as "maybe"
    // gives the fallback, as a missing key does.
    const QVariant stored = value(key);
    if (!stored.isValid())
        return fallback;
    // INI files give text back; accept the usual spellings.
    const QString spelled = stored.toString().trimmed().toLower();
    if (spelled == QStringLiteral("true") || spelled == QStringLiteral("1") ||
        spelled == QStringLiteral("yes"))
        return true;
    if (spelled == QStringLiteral("false") || spelled == QStringLiteral("0") ||
        spelled == QStringLiteral("no") || spelled.isEmpty())
        return false;
    return fallback;
}

bool SettingsStore::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QStringList SettingsStore::keys(const QString& group) const
{
    std::lock_guard lock(m_mutex);
    if (group.isEmpty())
        return m_settings->allKeys();
    // The group is state inside QSettings: it must be closed before the lock is released, or later
    // lookups would land under it. For "network", the key "network/role" comes back as "role".
    m_settings->beginGroup(group);
    QStringList result = m_settings->allKeys();
    m_settings->endGroup();
    return result;
}

void SettingsStore::set_value(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
}

void SettingsStore::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_settings->remove(key);
}

bool SettingsStore::sync()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString SettingsStore::file_name() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

std::unique_ptr<SettingsStore> open_test_settings_store()
{
    return std::make_unique<SettingsStore>(app_data_dir() / "settings.ini");
}

} // namespace vyx::app
