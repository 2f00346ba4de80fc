#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "payments/payment_row.h"

namespace vyx::gui::checkout
{
struct ExtraItemRequest;
}

namespace vyx::gui::payments_window
{

class PaymentsWindow;

// Extra items of the payments window: adding them through the bulk dialog, removing one from the
// checkout, the shared operations that carry each change to the venue server, their journal entries
// and the audit that says who recorded an item. Everything runs on the GUI thread; the venue server is
// reached only by the window's full synchronisation, which sends the queue first.
class ExtraItemsController
{
public:
    static constexpr const char* LOCAL_SAVE_TEXT =
        "Az extra helyben elmentve; a központi adatbázis most nem érhető el. A program újra megpróbálja a "
        "szinkront.";
    static constexpr const char* SYNC_FAILED_ACTION = "Online extra szinkron sikertelen";

    // One changed row: its index, the change of its amount and the amount before it.
    struct Change
    {
        std::size_t row = 0;
        double delta = 0.0;
        double before = 0.0;
    };

    explicit ExtraItemsController(PaymentsWindow& window);

    // The add flow for the given rows, else the checked rows, else the current row of the checkout.
    void open_single_extra(const std::optional<std::vector<int>>& initial_rows = std::nullopt);
    void open_extra_dialog(const std::vector<int>& initial_rows, bool single);
    // What an accepted dialog asks: amounts set, state saved, operations queued, journal written.
    // Answers whether any row changed.
    bool apply_extra_request(const checkout::ExtraItemRequest& request);
    // Configured items with a label, at their charged price (27 % added when flagged).
    std::map<QString, double> extra_price_list() const;
    void remove_checkout_extra(int row_index, const std::string& label);

    // Queues one operation per change and saves the state; the next full synchronisation sends them
    // (one is asked for, after the running one if need be). False when nothing was queued: no event,
    // no changes, or a machine that writes no payment rows.
    // save: false when the caller saves the state itself right after.
    bool sync_extra_operations_online(const std::vector<Change>& changes, const std::string& label,
                                      std::optional<int> quantity = std::nullopt,
                                      const std::string& note = {}, bool save = true);
    // who: the operator's name when the caller has it already (a batch looks it up once).
    void log_extra_change(const std::string& action, const payments::PaymentRow& row,
                          const std::string& label, double amount, std::optional<int> quantity = std::nullopt,
                          const std::string& note = {}, const std::string& who = {});
    // log_extra_change for many rows of one label (row index, amount), with one journal write.
    void log_extra_changes(const std::string& action,
                           const std::vector<std::pair<std::size_t, double>>& amounts,
                           const std::string& label, std::optional<int> quantity = std::nullopt,
                           const std::string& note = {}, const std::string& who = {});
    // One checkout rebuild on the next turn however often it is asked for within this one.
    void schedule_extra_audit_view_refresh();
    bool audit_refresh_pending() const { return m_refresh_pending; }
    int audit_refreshes() const { return m_refreshes; }

    // A synchronisation answered: the audit rebuilt from the venue server's entries, the rows whose
    // queued operations it applied take its payload, and a missing venue answer while operations wait
    // is reported. Answers whether rows changed. Runs before the confirmed operations leave the queue.
    bool sync_answered(const nlohmann::json& result);
    // The synchronisation task failed altogether.
    void sync_failed(const std::string& error);

    // The operator extra catalogue the public web offers its staff users.
    nlohmann::json extra_catalog() const;
    // The active operator's name.
    std::string operator_name() const;

private:
    // The operations appended to the queue, without saving or sending; false as for the above.
    bool queue_extra_operations(const std::vector<Change>& changes, const std::string& label,
                                std::optional<int> quantity, const std::string& note);
    // The full synchronisation asked for on the next turn.
    void send_queue_soon();
    void report_unsent(const std::string& error);

    PaymentsWindow& m_window;
    bool m_refresh_pending = false;
    int m_refreshes = 0;
    std::string m_last_failure;
};

} // namespace vyx::gui::payments_window
