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

// Whether a scoreboard text is wider than the display and must scroll: the advance width in the font
// (an empty family counts as "Arial", an empty or zero height as 16 px) plus 2 against max(1, width).
bool native_led_text_requires_scroll(const QString& text, int available_width, int font_height = 16,
                                     const QString& font_name = QStringLiteral("Arial"));

// Shortest general form, up to six significant digits: 72, 72.5, 450.
QString overview_number(double value);

} // namespace vyx::gui::main_window
