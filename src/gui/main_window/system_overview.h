#pragma once

#include <optional>

#include <QString>

namespace vyx::gui::main_window
{

// Status values of a system row's dot.
inline constexpr const char* OVERVIEW_OK = "ok";
inline constexpr const char* OVERVIEW_WARNING = "warning";
inline constexpr const char* OVERVIEW_OFFLINE = "offline";
inline constexpr const char* OVERVIEW_PENDING = "pending";

struct OverviewState
{
    QString detail;
    QString status;
    bool operator==(const OverviewState&) const = default;
};

// The four system rows of the dashboard, each from what the window knows.
OverviewState photocells_overview(int online_gates, int armed_gates);
OverviewState displays_overview(bool enabled, int width, int height);
OverviewState server_overview(bool checked, bool ok);
OverviewState course_overview(std::optional<double> time_allowed, std::optional<double> ideal_time,
                              std::optional<double> course_length);

// Shortest general form, up to six significant digits: 72, 72.5, 450.
QString overview_number(double value);

} // namespace vyx::gui::main_window
