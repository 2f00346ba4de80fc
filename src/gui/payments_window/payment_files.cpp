#include "gui/payments_window/payment_files.h"

#include "payments/payment_state.h"

namespace vyx::gui::payments_window
{

std::filesystem::path settlements_state_file(const std::optional<std::string>& event_id)
{
    return payments::settlements_file_path(event_id);
}

std::filesystem::path cash_drawer_state_file(const std::optional<std::string>& event_id)
{
    return payments::payments_base_dir(event_id) / "payments" / "cash_drawer.json";
}

QString cash_drawer_event_label(const QString& event_name, const QString& event_id)
{
    QString label = event_name.trimmed();
    if (label.isEmpty())
        label = QStringLiteral("Aktuális rendezvény");
    const QString id = event_id.trimmed();
    if (!id.isEmpty() && !label.contains(id))
        label = QStringLiteral("%1 – %2").arg(label, id);
    return label;
}

} // namespace vyx::gui::payments_window
