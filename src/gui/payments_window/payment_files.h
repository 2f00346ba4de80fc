#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QString>

namespace vyx::gui::payments_window
{

// payments/settlements.json of the event, or of the application data folder without an event id.
std::filesystem::path settlements_state_file(const std::optional<std::string>& event_id);

// The house cash ledger, payments/cash_drawer.json beside the settlements file.
std::filesystem::path cash_drawer_state_file(const std::optional<std::string>& event_id);

// The cash window's event label: the trimmed name ("Aktuális rendezvény" when empty), with
// " – <id>" added when the trimmed id is not empty and not already part of the label.
QString cash_drawer_event_label(const QString& event_name, const QString& event_id);

} // namespace vyx::gui::payments_window
