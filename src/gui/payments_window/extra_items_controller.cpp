/*
 * Adds and removes extra items on the payment rows and carries each change to the state file, the
 * shared operation queue and the journal. An accepted dialog or a confirmed removal changes the
 * rows in memory first, then appends operations and saves; only after a successful save is a
 * synchronisation asked for and the change journalled. The outcome of that synchronisation later
 * updates the audit, the confirmed rows and the failure report. Row indices hold only while the
 * list stands still, so whatever crosses a dialog or a question is tracked by row key.
 */
#include "gui/payments_window/extra_items_controller.h"

#include <cmath>
#include <set>
#include <unordered_set>

#include <QMessageBox>
#include <QTimer>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/checkout/bulk_extra_dialog.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/dialog_runner.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "gui/payments_window/payment_sync_controller.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "payments/checkout_settlements.h"
#include "payments/extra_items.h"
#include "payments/fee_rules.h"
#include "payments/notice_prices.h"
#include "payments/payment_sync.h"
#include "payments/payment_sync_state.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives empty text for a non-object, a missing key or a value of another type, so queued
// operations can be inspected without an exception.
std::string text_member(const payments::StateJson& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A JSON map of codes kept as text in the settings; anything unreadable counts as empty.
std::map<std::string, std::string> code_map(const app::SettingsStore& settings, const char* key)
{
    std::map<std::string, std::string> codes;
    // With exceptions switched off, malformed text parses to a discarded value, which is not an
    // object, so the loop is skipped. Members whose value is not text are passed over and the rest
    // are kept.
    const Json parsed = Json::parse(settings.text(QString::fromUtf8(key)).toStdString(), nullptr, false);
    if (parsed.is_object())
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            if (it.value().is_string())
                codes[it.key()] = it.value().get<std::string>();
    return codes;
}

// Recomputes the key of each row until one matches. The index is good only until the list changes
// again, and an absent row gives no value.
std::optional<std::size_t> row_by_key(const std::vector<payments::PaymentRow>& rows, const std::string& key)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (payments::row_key(rows[i]) == key)
            return i;
    return std::nullopt;
}

} // namespace

// The window is held by reference and has to outlive the controller; the book, the settings and
// the prompter are reached through it.
ExtraItemsController::ExtraItemsController(PaymentsWindow& window) : m_window(window) {}

std::string ExtraItemsController::operator_name() const
{
    return checkout::current_operator(m_window.m_settings).toStdString();
}

std::map<QString, double> ExtraItemsController::extra_price_list() const
{
    const payments::FeeSettings& fees = m_window.m_book.settings;
    std::map<QString, double> prices;
    for (const auto& [label, net] : fees.extra_prices.entries()) {
        if (common::trim(label).empty())
            continue;
        // A label with no VAT entry counts as unflagged. A net of 1000 is listed as 1270 when the
        // flag is set and as 1000 when it is not.
        const bool* vat = fees.extra_vat.find(label);
        prices[q(label)] = payments::fixed_vat_gross(net, vat && *vat);
    }
    return prices;
}

// Rows given by the caller win even when that list is empty. Only without them is the checkout
// consulted, and with no checkout tree the dialog opens with no starting row.
void ExtraItemsController::open_single_extra(const std::optional<std::vector<int>>& initial_rows)
{
    std::vector<int> rows;
    if (initial_rows) {
        rows = *initial_rows;
    } else if (m_window.checkout_tree) {
        rows = m_window.checkout_tree->checked_source_rows();
        if (rows.empty())
            if (const auto current = m_window.checkout_tree->current_source_row())
                rows.push_back(*current);
    }
    open_extra_dialog(rows, false);
}

void ExtraItemsController::open_extra_dialog(const std::vector<int>& initial_rows, bool single)
{
    auto& book = m_window.m_book;
    look::Prompter& prompter = m_window.prompter();
    if (book.rows.empty()) {
        prompter.information(&m_window, s("Extra tétel"), s("Előbb tölts be fizetési adatokat."));
        return;
    }
    const std::map<QString, double> prices = extra_price_list();
    // One price above zero is enough. A list that holds only zero prices is treated like an empty
    // one and leads to the question about the settings.
    bool priced = false;
    for (const auto& [label, price] : prices)
        priced = priced || price > 0.0;
    if (!priced) {
        if (prompter.question(&m_window, s("Nincs beállított extra tétel"),
                              s("Előbb hozz létre legalább egy extra tételt és állítsd be az árát.\n\n"
                                "Megnyitod most a Beállítások ablakot?"),
                              true))
            m_window.open_settings();
        return;
    }

    // The horse is the target when every valid starting row names one.
    bool horses = !initial_rows.empty();
    // With no starting rows the target is the rider. Of rows 2 and 5, if only row 2 names a horse,
    // the target is the rider as well; indices outside the list have no say.
    for (const int index : initial_rows)
        if (index >= 0 && static_cast<std::size_t>(index) < book.rows.size() &&
            common::trim(book.rows[static_cast<std::size_t>(index)].horse_name).empty())
            horses = false;
    // The fallback opener is declared before the dialog because the dialog is handed a reference
    // to one of the two. Locals are destroyed in reverse order, so it outlasts the dialog.
    look::DesktopUrlOpener desktop_opener;
    look::UrlOpener& opener = m_window.url_opener() ? *m_window.url_opener() : desktop_opener;
    checkout::BulkExtraDialog dialog(
        book.rows, prices, initial_rows, horses ? s("horse") : s("rider"), &m_window.m_settings,
        // The charges workbook in use first, then the event's payments workbook.
        QStringList{QString::fromStdString(book.loaded_file_name),
                    QString::fromStdString(m_window.payment_excel_path().string())},
        opener, prompter, &m_window);
    (void)single;
    // The dialog runs the event loop, where a synchronisation or a download may change the list: its
    // rows are known by their keys until it closes, and rows gone meanwhile are left out.
    std::vector<std::string> keys;
    // keys[i] belongs to the row at index i before the dialog runs. If a synchronisation puts two
    // rows above row 4 meanwhile, the dialog still answers 4, keys[4] is looked up and the row is
    // found at 6.
    keys.reserve(book.rows.size());
    for (const auto& row : book.rows)
        keys.push_back(payments::row_key(row));
    if (look::run_dialog(m_window.dialog_runner(), dialog) != QDialog::Accepted)
        return;
    checkout::ExtraItemRequest request = dialog.values();
    std::vector<int> rows_now;
    for (const int index : request.row_indices) {
        // The bound is the key list and not the row list, because the answered indices refer to
        // the list as it was at opening.
        if (index < 0 || static_cast<std::size_t>(index) >= keys.size())
            continue;
        if (const auto found = row_by_key(book.rows, keys[static_cast<std::size_t>(index)]))
            rows_now.push_back(static_cast<int>(*found));
    }
    request.row_indices = std::move(rows_now);
    apply_extra_request(request);
}

// True says that rows changed, not that they were saved: after a failed save the new amounts stay
// in memory and the answer is still true. An empty label or a request without a valid row gives
// false.
bool ExtraItemsController::apply_extra_request(const checkout::ExtraItemRequest& request)
{
    auto& book = m_window.m_book;
    const std::string label = common::trim(request.label.toStdString());
    if (label.empty())
        return false;
    // A quantity of zero or less counts as one. The total is meant for one target, so a unit price
    // of 1500 and a quantity of 3 make 4500.
    const int quantity = std::max(1, request.quantity);
    const double total = request.unit_price * quantity;
    std::vector<Change> changes;
    std::set<std::size_t> touched;
    for (const int index : request.row_indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= book.rows.size())
            continue;
        std::size_t target = static_cast<std::size_t>(index);
        // An item for the rider goes on the row that rider_extra_target picks, which may differ
        // from the chosen one. When two chosen rows lead to the same target, the set holds it
        // once, while the second pass starts from the amount the first one left.
        if (request.target == QStringLiteral("rider"))
            target = payments::rider_extra_target(book.rows, target);
        payments::PaymentRow& row = book.rows[target];
        row.manual_total.reset();
        const double* held = row.extras.find(label);
        // The amount is copied out before the set below, which changes the container the pointer
        // refers to. With 2000 held and a total of 4500, adding gives 6500 and a delta of 4500;
        // replacing gives 4500 and a delta of 2500.
        const double before = held ? *held : 0.0;
        const double after = request.increase_existing ? before + total : total;
        row.extras.set(label, after);
        row.payment_modified = true;
        changes.push_back({target, after - before, before});
        touched.insert(target);
    }
    if (changes.empty())
        return false;

    std::set<QString> keep;
    if (m_window.checkout_tree)
        for (const QString& id : m_window.checkout_tree->checked_item_ids())
            keep.insert(id);
    // The rows and their operations go to the state file in one write; when it fails nothing is queued,
    // sent or journalled.
    const std::string note = common::trim(request.note.toStdString());
    // The queue length marks where this request's operations begin, so truncating to it after a
    // failed save drops them and leaves those that were already waiting.
    const std::size_t waiting = book.pending_extra_operations.size();
    const bool queued = queue_extra_operations(changes, label, quantity, note);
    if (book.save_payment_state() == false) {
        book.pending_extra_operations.truncate(waiting);
        return true;
    }
    if (queued)
        send_queue_soon();
    // Each touched row is journalled with the requested total and not with its new amount: a row
    // that went from 2000 to 6500 is entered with 4500.
    std::vector<std::pair<std::size_t, double>> amounts;
    amounts.reserve(touched.size());
    for (const std::size_t index : touched)
        amounts.emplace_back(index, total);
    log_extra_changes("Extra tétel hozzáadva", amounts, label, quantity, note);
    emit m_window.payment_rows_refreshed(book.rows);
    m_window.set_status(q(label + ": " + std::to_string(touched.size()) + " címzetthez hozzáadva · " +
                          billing::money(total) + " Ft / címzett"));
    m_window.refresh_checkout_view(keep);
    return true;
}

// Follows the same order as an addition: row, queue, save, then synchronisation and journal. A bad
// index or a label the row does not hold ends it before any question.
void ExtraItemsController::remove_checkout_extra(int row_index, const std::string& label)
{
    auto& book = m_window.m_book;
    if (row_index < 0 || static_cast<std::size_t>(row_index) >= book.rows.size())
        return;
    const double* held = book.rows[static_cast<std::size_t>(row_index)].extras.find(label);
    if (!held)
        return;
    // The question runs the event loop, where a synchronisation may add rows and move the list: the row
    // is known by its key until the answer, and the question is dropped when the row or its extra is gone.
    const std::string key = payments::row_key(book.rows[static_cast<std::size_t>(row_index)]);
    // Copied because the pointer must not be used after the question, when the rows may have been
    // changed. The question shows this amount without its sign.
    const double asked = *held;
    if (!m_window.prompter().question(
            &m_window, s("Extra tétel eltávolítása"),
            q("Eltávolítod ezt a tételt?\n\n" + label + " · " + billing::money(std::fabs(asked)) + " Ft"),
            false))
        return;
    const auto found = row_by_key(book.rows, key);
    if (!found || book.rows[*found].extras.find(label) == nullptr)
        return;
    row_index = static_cast<int>(*found);
    payments::PaymentRow& row = book.rows[*found];
    // The amount is read afresh, since a synchronisation may have altered it while the question
    // was open, and copied before the erase. The operation and the journal use this value, not the
    // one shown.
    const double amount = *row.extras.find(label);
    row.extras.erase(label);
    row.manual_total.reset();
    row.payment_modified = true;
    m_window.refresh_checkout_view();
    const std::size_t waiting = book.pending_extra_operations.size();
    // A removal is queued as the whole amount taken back: 3000 held gives a delta of -3000 with
    // 3000 before. It carries no quantity and no note.
    const bool queued = queue_extra_operations({{static_cast<std::size_t>(row_index), -amount, amount}},
                                               label, std::nullopt, {});
    if (book.save_payment_state() == false) {
        book.pending_extra_operations.truncate(waiting);
        return;
    }
    if (queued)
        send_queue_soon();
    log_extra_change("Extra tétel eltávolítva", book.rows[static_cast<std::size_t>(row_index)], label,
                     amount);
    emit m_window.payment_rows_refreshed(book.rows);
}

bool ExtraItemsController::sync_extra_operations_online(const std::vector<Change>& changes,
                                                        const std::string& label, std::optional<int> quantity,
                                                        const std::string& note, bool save)
{
    // Queueing comes before saving so that the saved state contains the new operations.
    if (!queue_extra_operations(changes, label, quantity, note))
        return false;
    if (save)
        m_window.m_book.save_payment_state();
    // This only posts a timer, so a caller that passed save as false still has the rest of the
    // current turn to write the state before the synchronisation starts.
    send_queue_soon();
    return true;
}

// Adding and removing both change the row before they come here, so the operation is built from
// the changed row, and the earlier amount travels in the change.
bool ExtraItemsController::queue_extra_operations(const std::vector<Change>& changes,
                                                  const std::string& label, std::optional<int> quantity,
                                                  const std::string& note)
{
    auto& book = m_window.m_book;
    if (!m_window.event_id || changes.empty())
        return false;
    const auto network = startup::network_config(m_window.m_settings, m_window.m_deps.secrets);
    if (!payments::payment_rows_role(network.role))
        return false;

    // The ids already waiting seed the set and each new id joins it, so an id enters the queue
    // once even when it repeats within one batch.
    std::unordered_set<std::string> queued;
    queued.reserve(book.pending_extra_operations.size() + changes.size());
    for (const auto& operation : book.pending_extra_operations)
        queued.insert(text_member(operation, "operation_id"));
    const std::string who = operator_name();
    for (const Change& change : changes) {
        if (change.row >= book.rows.size())
            continue;
        payments::ExtraItemOperation operation = payments::extra_item_operation(
            book.rows[change.row], label, change.delta, change.before, who, quantity, note);
        if (!queued.insert(operation.operation_id).second)
            continue;
        // The text is made first because the operation is moved from in the next statement.
        std::string text = operation.state_text();
        book.pending_extra_operations.push_back(std::move(operation).to_json(), std::move(text));
    }
    return true;
}

// A zero timer fires once control is back in the event loop, so the caller finishes its journal
// entry and view updates first. The window is the timer's context object, so the call is dropped
// if the window is destroyed before that.
void ExtraItemsController::send_queue_soon()
{
    // The venue server hears of them through the full synchronisation; one that runs now has taken
    // its inputs already, so another follows it.
    QTimer::singleShot(0, &m_window, [window = &m_window] {
        // Checked when the timer fires and not when it is set, as the window may have begun to
        // close in between.
        if (!window->closing() && window->m_sync)
            window->m_sync->start_network_sync_after_running();
    });
}

void ExtraItemsController::log_extra_change(const std::string& action, const payments::PaymentRow& row,
                                            const std::string& label, double amount,
                                            std::optional<int> quantity, const std::string& note,
                                            const std::string& who)
{
    if (payments::log_extra_change(m_window.m_book.extra_item_audit, action, row, payments::row_key(row),
                                   m_window.event_id.value_or(""), label, amount,
                                   who.empty() ? operator_name() : who, quantity, note))
        schedule_extra_audit_view_refresh();
}

void ExtraItemsController::log_extra_changes(const std::string& action,
                                             const std::vector<std::pair<std::size_t, double>>& amounts,
                                             const std::string& label, std::optional<int> quantity,
                                             const std::string& note, const std::string& who)
{
    const auto& rows = m_window.m_book.rows;
    std::vector<payments::ExtraChangeRow> changes;
    changes.reserve(amounts.size());
    // The entries point into the row list and are used up by the call below, before the list can
    // change. An index past the end is left out, and when none remains nothing is written.
    for (const auto& [index, amount] : amounts)
        if (index < rows.size())
            changes.push_back({&rows[index], payments::row_key(rows[index]), amount});
    if (changes.empty())
        return;
    if (payments::log_extra_changes(m_window.m_book.extra_item_audit, action, changes,
                                    m_window.event_id.value_or(""), label,
                                    who.empty() ? operator_name() : who, quantity, note))
        schedule_extra_audit_view_refresh();
}

void ExtraItemsController::schedule_extra_audit_view_refresh()
{
    if (m_refresh_pending)
        return;
    m_refresh_pending = true;
    QTimer::singleShot(0, &m_window, [this] {
        // Cleared before the checkout is refreshed, so a request made during the refresh posts a
        // new timer instead of being swallowed.
        m_refresh_pending = false;
        if (m_window.closing())
            return;
        ++m_refreshes;
        m_window.refresh_checkout_view();
    });
}

// The audit is taken before the error check, so entries that arrive together with a venue error
// still replace the index. The error then ends the work with no row touched.
bool ExtraItemsController::sync_answered(const Json& result)
{
    auto& book = m_window.m_book;
    bool rows_changed = false;
    if (const auto audit = result.find("extra_audit"); audit != result.end() && audit->is_array()) {
        book.extra_item_audit = payments::extra_audit_index(*audit);
        schedule_extra_audit_view_refresh();
    }

    if (result.contains("lan_error")) {
        if (!book.pending_extra_operations.empty() && !result.contains("extra_operation_ids")) {
            const auto& error = result["lan_error"];
            report_unsent(error.is_string() ? error.get<std::string>() : error.dump());
        }
        return false;
    }
    // Forgetting the failure after an answer without an error lets the next outage be journalled
    // again, even with the same wording.
    m_last_failure.clear();

    // The rows whose queued operations the venue server applied take its state of them, so the local
    // amount is not sent back over what the other desks added meanwhile.
    const auto ids = result.find("extra_operation_ids");
    const auto rows = result.find("rows");
    if (ids == result.end() || !ids->is_array() || rows == result.end() || !rows->is_object())
        return false;
    std::set<std::string> confirmed;
    for (const auto& id : *ids)
        if (id.is_string())
            confirmed.insert(id.get<std::string>());
    // Ids are turned into row keys through the operations still in the queue; once those are gone
    // the link is lost. Several confirmed operations of one row yield its key once.
    std::set<std::string> keys;
    for (const auto& operation : book.pending_extra_operations)
        if (confirmed.count(text_member(operation, "operation_id")) > 0)
            keys.insert(text_member(operation, "row_key"));
    for (const std::string& key : keys) {
        const auto stored = rows->find(key);
        if (stored == rows->end() || !stored->is_object() || !stored->contains("payload") ||
            !(*stored)["payload"].is_object())
            continue;
        if (const auto index = row_by_key(book.rows, key)) {
            payments::PaymentRow& row = book.rows[*index];
            // Payloads are compared first, so a row that already matches is not rewritten and does
            // not count as changed.
            if (payments::payment_payload_value(row) != (*stored)["payload"]) {
                payments::apply_network_payload(row, (*stored)["payload"]);
                rows_changed = true;
            }
        }
    }
    return rows_changed;
}

// With an empty queue nothing is unsent, so the failure leaves no journal entry or status text
// here.
void ExtraItemsController::sync_failed(const std::string& error)
{
    if (!m_window.m_book.pending_extra_operations.empty())
        report_unsent(error.empty() ? std::string("ismeretlen hiba") : error);
}

// The journal takes an error only when its text differs from the last one, while the status line
// is set each time. Three failures in a row with one wording make one entry.
void ExtraItemsController::report_unsent(const std::string& error)
{
    if (error != m_last_failure)
        app::log_activity(payments::EXTRA_LOG_CATEGORY, SYNC_FAILED_ACTION, error, "error", operator_name());
    m_last_failure = error;
    m_window.set_status(s(LOCAL_SAVE_TEXT));
}

Json ExtraItemsController::extra_catalog() const
{
    const payments::FeeSettings& fees = m_window.m_book.settings;
    const std::string box_rate =
        m_window.m_settings.text(QStringLiteral("szamlazz_hu/box_vat_rate"), QStringLiteral("27"))
            .toStdString();
    // Started as an array so that a catalogue without items is serialised as an empty list and not
    // as null.
    Json catalog = Json::array();
    for (const auto& item : payments::operator_extra_catalog(
             fees.extra_prices, fees.extra_vat, m_window.event_information, fees.box_vat_on(),
             code_map(m_window.m_settings, "szamlazz_hu/extra_vat_rates"), box_rate))
        catalog.push_back(Json{
            {"label", item.label}, {"unit_price_huf", item.unit_price_huf}, {"vat_rate", item.vat_rate}});
    return catalog;
}

} // namespace vyx::gui::payments_window
