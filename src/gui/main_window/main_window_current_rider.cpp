// The current rider's start-list row and the start list's reordering.

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QTimer>

#include "competition/rider_keys.h"
#include "gui/main_window/dashboard_rows.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/startlist_widget.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

models::RiderPtr MainWindow::startlist_rider_at_row(int row) const
{
    const models::RiderList rows = main_startlist_riders();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return nullptr;
    const models::RiderPtr& shown = rows[static_cast<std::size_t>(row)];
    const auto& local = competition.startlist;
    if (std::find(local.begin(), local.end(), shown) != local.end())
        return shown;
    // A published row: the local rider it stands for, by the same matching the view used.
    for (const models::RiderPtr& candidate : local) {
        if (published_rider_for(candidate, local, session().published_result_riders) == shown)
            return candidate;
    }
    return nullptr;
}

std::optional<int> MainWindow::startlist_row_of(const models::RiderPtr& rider) const
{
    if (!rider)
        return std::nullopt;
    const models::RiderList rows = main_startlist_riders();
    const models::RiderPtr official =
        published_rider_for(rider, competition.startlist, session().published_result_riders);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rider || (official && rows[i] == official))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void MainWindow::select_current_startlist_row()
{
    const models::RiderPtr rider = competition.current_rider();
    const auto& local = competition.startlist;
    if (!startlist_box || !rider || std::find(local.begin(), local.end(), rider) == local.end())
        return;
    if (const auto row = startlist_row_of(rider))
        startlist_box->selectRow(*row);
}

void MainWindow::move_startlist_row(int source_row, int target_row)
{
    if (source_row == target_row)
        return;
    const models::RiderPtr moved = startlist_rider_at_row(source_row);
    const models::RiderPtr target = startlist_rider_at_row(target_row);
    auto& list = competition.startlist;
    if (!moved || !target || moved == target)
        return;
    const auto source = static_cast<std::size_t>(std::find(list.begin(), list.end(), moved) - list.begin());
    const auto destination =
        static_cast<std::size_t>(std::find(list.begin(), list.end(), target) - list.begin());
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(source));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(destination), moved);
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i]->order = static_cast<int>(i) + 1;
        list[i]->order_text.clear();
    }
    competition.current_index = destination;
    if (startlist_box) {
        startlist_box->load_riders(main_startlist_riders(), std::string(rule_engine.mode()));
        if (const auto row = startlist_row_of(moved))
            startlist_box->selectRow(*row);
    }
    if (current_box)
        current_box->set_rider_counts(list);
    session().round().update_current_rider();
    refresh_results();
}

} // namespace vyx::gui::main_window
