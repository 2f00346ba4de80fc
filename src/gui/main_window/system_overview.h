#pragma once

#include <optional>
#include <string>

#include <QString>

class QFrame;
class QLabel;
class QToolButton;

namespace vyx::gui::main_window
{

// Label of the machine's role badge; a role missing here shows as its own text.
QString role_badge_label(const std::string& role);

// One row of the dashboard's system overview.
struct SystemOverviewRow
{
    QFrame* row = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QLabel* dot = nullptr;
    QToolButton* action = nullptr;
};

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
