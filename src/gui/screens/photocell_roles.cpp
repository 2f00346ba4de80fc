/*
 * Turns a gate's role text into a fixed role value and renders that value as a label or a
 * sentence. Stored or typed text has to pass through the normaliser first, because the other
 * functions just split at "+" and look up the pieces. Nothing is kept between calls.
 */
#include "gui/screens/photocell_roles.h"

#include <QComboBox>

#include "hardware/gate_figures.h"

namespace vyx::gui::screens
{

// Searches the pieces for each known role rather than mapping them, so duplicates collapse,
// unknown words drop out and the order is fixed: "finish,start" gives "start+finish". The aliases
// match only when they are the whole text.
QString normalized_role_value(const QString& value, const QString& fallback)
{
    QString text = value.isEmpty() ? fallback : value;
    text = text.toLower().replace(QLatin1Char(','), QLatin1Char('+'));
    if (text == QLatin1String("auto")) {
        // The fallback has not been lowered or had its commas replaced yet, so it gets the same
        // treatment here.
        text = fallback.toLower().replace(QLatin1Char(','), QLatin1Char('+'));
    } else if (text == QLatin1String("stop")) {
        text = QStringLiteral("finish");
    }
    const QStringList parts = text.split(QLatin1Char('+'));
    QStringList kept;
    for (const char* role : ROLE_SEQUENCE) {
        if (parts.contains(QLatin1String(role))) {
            kept << QLatin1String(role);
        }
    }
    return kept.isEmpty() ? QLatin1String(ROLE_MONITOR) : kept.join(QLatin1Char('+'));
}

QStringList roles_of_value(const QString& value)
{
    if (value.isEmpty() || value == QLatin1String(ROLE_MONITOR)) {
        return {};
    }
    return value.split(QLatin1Char('+'));
}

QString role_value_label(const QString& value)
{
    QStringList labels;
    for (const QString& role : roles_of_value(value)) {
        const auto found = hardware::ROLE_LABELS.find(role.toStdString());
        // A role missing from the label table still shows, as its own name in capitals.
        labels << (found == hardware::ROLE_LABELS.end() ? role.toUpper()
                                                        : QString::fromStdString(found->second));
    }
    return labels.isEmpty() ? QStringLiteral("FIGYEL") : labels.join(QStringLiteral(" + "));
}

QString role_value_description(const QString& value)
{
    QStringList actions;
    for (const QString& role : roles_of_value(value)) {
        if (role == QLatin1String("start")) {
            actions << QStringLiteral("elindítja az időt");
        } else if (role == QLatin1String("split")) {
            actions << QStringLiteral("köztest rögzít");
        } else if (role == QLatin1String("finish")) {
            actions << QStringLiteral("megállít és ment");
        }
    }
    if (actions.isEmpty()) {
        return QStringLiteral("Nem vezérli az órát");
    }
    QString text = actions.join(QStringLiteral(", majd "));
    // Indexing the first character needs a non-empty text, which the early return above ensures.
    text[0] = text[0].toUpper();
    return text;
}

void add_role_options(QComboBox* combo)
{
    for (const RoleOption& option : ROLE_OPTIONS) {
        combo->addItem(QString::fromUtf8(option.label), QLatin1String(option.value));
    }
}

} // namespace vyx::gui::screens
