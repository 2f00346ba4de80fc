#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "payments/public_startlists.h"

namespace vyx::gui::payments_window
{

class PaymentsWindow;

// The payments window's prize synchronisation: the prize_sync task that refreshes the prize cache and
// rebuilds the public start lists and the official result classes, its result laid over the window,
// and the doubtful official data shown once per window.
class PrizeSyncController
{
public:
    static constexpr const char* TASK_KEY = "prize_sync";
    static constexpr const char* WARNING_TITLE = "Hivatalos eredmény adatprobléma";

    // The task body on a worker (event id, the competition records); the portal refresh and both
    // builders unless a test replaces it.
    using Worker = std::function<payments::PrizeSyncResult(const std::string&, const nlohmann::json&)>;

    explicit PrizeSyncController(PaymentsWindow& window);

    Worker worker;

    // Starts the task unless the window closes, a prize sync or a download runs, or there is no event.
    void start_prize_sync();
    void prize_sync_succeeded(const payments::PrizeSyncResult& result);
    void prize_sync_finished();
    // Shows the warnings whose text this window has not shown yet.
    void show_official_result_warnings(const std::vector<payments::OfficialResultWarning>& warnings);
    bool running() const;

private:
    PaymentsWindow& m_window;
    std::set<std::string> m_reported;
};

// The display text of one warning: the competition heading, the rider and horse line when the warning
// names one, and the problem.
std::string official_result_warning_text(const payments::OfficialResultWarning& warning);

} // namespace vyx::gui::payments_window
