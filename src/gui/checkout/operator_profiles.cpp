/*
 * Reads and writes the operator profiles kept in the settings store and names the operator and
 * machine for the journal. Names are cleaned before use and compared by folded text, and the first
 * spelling met is the one kept. operator_profiles merges the stored sources into one list,
 * current_operator picks the active name from it, and save_operator_profiles writes the list and
 * the active name back together.
 */
#include "gui/checkout/operator_profiles.h"

#include <nlohmann/json.hpp>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "billing/cash_ledger.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "net/client/sync_config.h"

namespace vyx::gui::checkout
{
namespace
{

const QString PROFILES_KEY = QStringLiteral("operators/profiles");
const QString ACTIVE_KEY = QStringLiteral("operators/active_name");
const QString LEGACY_KEY = QStringLiteral("cash_drawer/operator_name");

std::string folded(const QString& name)
{
    return common::fold_text(name.toStdString());
}

bool contains_name(const QStringList& names, const QString& name)
{
    const std::string key = folded(name);
    for (const auto& listed : names) {
        if (folded(listed) == key)
            return true;
    }
    return false;
}

void add_unique(QStringList& names, const QString& name)
{
    // Empty names are dropped here, so callers may pass whatever cleaning left over.
    if (!name.isEmpty() && !contains_name(names, name))
        names.push_back(name);
}

// A stored element as a name: text as it stands, other numbers than 0 by their text.
QString element_name(const nlohmann::json& element)
{
    if (element.is_string())
        return clean_operator_name(QString::fromStdString(element.get<std::string>()));
    // A stored 5 becomes "5"; 0, null, booleans and nested values fall through to the empty name.
    if (element.is_number() && element.get<double>() != 0.0)
        return clean_operator_name(QString::fromStdString(common::dumps(element)));
    return {};
}

} // namespace

QString clean_operator_name(const QString& name)
{
    return QString::fromStdString(common::collapse_spaces(name.toStdString()));
}

QStringList operator_profiles(app::SettingsStore& settings)
{
    // The login name is used when the legacy key is missing.
    QString fallback =
        clean_operator_name(settings.text(LEGACY_KEY, QString::fromStdString(billing::login_name())));
    if (fallback.isEmpty())
        fallback = QString::fromUtf8(UNKNOWN_OPERATOR);

    QStringList names;
    QString stored = settings.text(PROFILES_KEY);
    if (stored.trimmed().isEmpty())
        stored = QStringLiteral("[]");
    // With exceptions switched off, broken JSON comes back as a discarded value, and the list is
    // then built from the active name and the fallback alone.
    const nlohmann::json parsed = nlohmann::json::parse(stored.toStdString(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array()) {
        for (const auto& element : parsed)
            add_unique(names, element_name(element));
    }
    add_unique(names, clean_operator_name(settings.text(ACTIVE_KEY)));
    add_unique(names, fallback);
    return names;
}

QString current_operator(app::SettingsStore& settings)
{
    const QStringList names = operator_profiles(settings);
    const QString active = clean_operator_name(settings.text(ACTIVE_KEY));
    if (!active.isEmpty()) {
        const std::string key = folded(active);
        for (const auto& name : names) {
            // Gives the list's spelling, not the one under the active key, so that callers can
            // look it up by exact text.
            if (folded(name) == key)
                return name;
        }
    }
    return names.isEmpty() ? QString::fromUtf8(UNKNOWN_OPERATOR) : names.front();
}

QString save_operator_profiles(const QStringList& profiles, const QString& active,
                               app::SettingsStore& settings)
{
    QStringList names;
    for (const auto& profile : profiles)
        add_unique(names, clean_operator_name(profile));
    QString chosen = clean_operator_name(active);
    // Raised before the first set_value, so a refused save leaves the settings untouched.
    if (chosen.isEmpty())
        throw UserError("Válassz aktív kezelőt.");
    add_unique(names, chosen);
    const std::string key = folded(chosen);
    // Takes over the list's spelling: with "Kiss Anna" in the list and "KISS ANNA" as active,
    // "Kiss Anna" is stored and returned.
    for (const auto& name : names) {
        if (folded(name) == key) {
            chosen = name;
            break;
        }
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : names)
        list.push_back(name.toStdString());
    settings.set_value(PROFILES_KEY, QString::fromStdString(common::dumps(list, {.spaced = true})));
    settings.set_value(ACTIVE_KEY, chosen);
    settings.set_value(LEGACY_KEY, chosen);
    settings.sync();
    // What this machine journals from now on is done by the new operator.
    app::set_activity_operator(chosen.toStdString());
    return chosen;
}

QString current_machine(app::SettingsStore& settings)
{
    // A key that is present but blank gives an empty name; the host name is used when the key is
    // absent.
    if (settings.contains(QStringLiteral("network/client_id")))
        return settings.text(QStringLiteral("network/client_id")).trimmed();
    const QString host = QString::fromStdString(net::client::host_name()).trimmed();
    return host.isEmpty() ? QStringLiteral("Ismeretlen gép") : host;
}

} // namespace vyx::gui::checkout
