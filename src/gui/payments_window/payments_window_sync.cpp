/*
 * Connects the payments window to its synchronisation controller and folds each answer back into
 * the payment book. One set of hooks lets the controller read the window's present state and
 * report results; a second set lets the book restart polling or ask for a sync. An answer goes
 * through the extra items controller first, then the settlement merge, the VAT settings and last
 * the queue of pending extra operations. All of these steps share m_book, and the controller has
 * to be created before the book's hooks can use it.
 */
#include <set>
#include <string>
#include <vector>

#include <QString>
#include <QTimer>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/finance_cloud_sync.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/payment_sync_controller.h"
#include "gui/payments_window/payments_window.h"
#include "payments/public_invoice_rows.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

// Maps an extra's label to its VAT code. The same codes also go into the VAT defaults map, there
// under keys prefixed with "extra|".
constexpr const char* EXTRA_VAT_RATES_KEY = "szamlazz_hu/extra_vat_rates";

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A JSON map kept as text in the settings; anything unreadable counts as empty.
Json settings_map(const app::SettingsStore& settings, std::string_view key)
{
    // With the last argument false the parser does not throw; broken text gives a discarded value,
    // which fails is_object() just as an array or a number does.
    const Json parsed = Json::parse(settings.text(q(key)).toStdString(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// Entries whose value is not a string are dropped, so {"a": "27", "b": 5} yields only "a".
vyx::billing::VatDefaults vat_defaults_of(const app::SettingsStore& settings)
{
    vyx::billing::VatDefaults defaults;
    const Json map = settings_map(settings, vyx::billing::VAT_DEFAULTS_KEY);
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().is_string())
            defaults[it.key()] = it.value().get<std::string>();
    return defaults;
}

} // namespace

// The lambdas capture this and read the members when they are called, so a changed event or row
// list is picked up without wiring again. They are valid only while the window lives.
void PaymentsWindow::wire_payment_sync()
{
    PaymentSyncControllerHooks hooks;
    hooks.closing = [this] { return _closing; };
    hooks.event_id = [this] { return event_id; };
    // Hands out the address of the book's own rows, not a copy, so the controller works on the
    // same rows as the window.
    hooks.rows = [this] { return &m_book.rows; };
    // Two operations queued for one row give a single key; an operation without a string row_key
    // is passed over.
    hooks.rows_with_queued_extras = [this] {
        std::set<std::string> keys;
        for (const auto& operation : m_book.pending_extra_operations)
            if (operation.is_object() && operation.contains("row_key") && operation["row_key"].is_string())
                keys.insert(operation["row_key"].get<std::string>());
        return keys;
    };
    hooks.queued_extra_operations = [this] {
        Json operations = Json::array();
        for (const auto& operation : m_book.pending_extra_operations)
            operations.push_back(Json(operation));
        return operations;
    };
    // Computed afresh on each call from the rows, transfer items, settlements and VAT settings, so
    // a change to any of them needs no invalidation here.
    hooks.invoices = [this] {
        payments::PublicInvoiceOptions options;
        options.box_vat_on = m_book.settings.box_vat_on();
        options.facility_vat_rate = m_book.settings.facility_vat_rate;
        for (const auto& [label, with_vat] : m_book.settings.extra_vat.entries())
            if (with_vat)
                options.extra_labels_with_vat.insert(label);
        options.vat_defaults = vat_defaults_of(m_settings);
        options.legacy_vat =
            m_settings.text(q(vyx::billing::LEGACY_VAT_KEY), QStringLiteral("27")).toStdString();
        Json settlement_list = Json::array();
        for (auto& settlement : read_settlements())
            settlement_list.push_back(std::move(settlement));
        Json invoices = Json::array();
        for (const auto& invoice :
             payments::public_invoice_rows(m_book.rows, m_book.transfer_items(), settlement_list, options))
            invoices.push_back(Json(invoice));
        return invoices;
    };
    hooks.operator_extras_enabled = [this] {
        return std::optional<bool>(m_book.settings.web_operator_extras_enabled);
    };
    // The prize synchronisation's start lists go out with the invoices until the public web answers.
    hooks.startlists = [this] { return public_startlists; };
    hooks.public_web_answered = [this] { public_startlists = Json::array(); };
    hooks.billing_settings_sync = [this] { start_billing_settings_sync(); };
    hooks.status = [this](const std::string& text) { set_status(QString::fromStdString(text)); };
    hooks.apply_result_extras = [this](const Json& result) { return apply_sync_result_extras(result); };
    // Settlements are applied first, so that the table, the saved state and the signal all carry
    // the updated rows.
    hooks.rows_changed = [this] {
        apply_settlements_to_payment_rows(read_settlements(), false);
        populate_table();
        m_book.save_payment_state();
        emit payment_rows_refreshed(m_book.rows);
    };
    // Extra items: the catalogue for the web's staff users, and a failed task while operations wait.
    hooks.extra_catalog = [this] { return extra_items().extra_catalog(); };
    hooks.failed = [this](const std::string& error) { extra_items().sync_failed(error); };

    // The hooks are moved away here, so they must be fully set by this point. The book hooks
    // follow because forget_server_result uses m_sync without a null check.
    m_sync =
        std::make_unique<PaymentSyncController>(*m_dispatcher, m_settings, m_deps.secrets, std::move(hooks));
    // The window's poll timer runs the fast poll.
    m_sync->adopt_timer(server_poll_timer);

    payments::PaymentBookHooks& book_hooks = m_book.hooks();
    book_hooks.forget_server_result = [this] { m_sync->forget_signature(); };
    // Starting a QTimer that is already running restarts its interval, so without the isActive()
    // check frequent calls would keep pushing the poll back.
    book_hooks.start_server_poll = [this] {
        if (!_closing && !server_poll_timer.isActive())
            server_poll_timer.start();
    };
    book_hooks.schedule_sync = [this] {
        // The zero timer puts the sync off until control is back in the event loop, after the
        // caller has finished its change. Passing this as context drops the call if the window is
        // destroyed, and _closing is read only when it fires because closing may begin in between.
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                start_network_sync();
        });
    };
}

// The member holds the last text reported. The same text twice gives one journal entry, while an
// empty text clears it, so a fault that comes back later is journalled again.
void PaymentsWindow::report_unreadable_finance_file(const std::string& text)
{
    // The operator has to mend the file: the status says so while it lasts, the journal once.
    if (!text.empty()) {
        set_status(QString::fromStdString(text));
        if (text != m_unreadable_finance_file)
            app::log_activity("Fizetés", "Elszámolási fájl nem olvasható",
                              event_id.value_or("") + " | " + text, "error");
    }
    m_unreadable_finance_file = text;
}

void PaymentsWindow::start_network_sync()
{
    if (m_sync)
        m_sync->start_network_sync();
}

// Returns true when the extra items controller or the settlement merge changed the finances; new
// VAT codes and confirmed operations do not count. The result must be a JSON object, but its
// sections are optional, and a section missing or of the wrong type is skipped.
bool PaymentsWindow::apply_sync_result_extras(const Json& result)
{
    // The audit rebuilt, the rows of applied extra operations taken from the venue server.
    bool finances_changed = extra_items().sync_answered(result);

    // The central store's records and the venue server's committed settlements, merged into the
    // event's files under the settlement lock.
    Json records = Json::array();
    if (const auto finance = result.find("cloud_finance"); finance != result.end() && finance->is_object())
        if (const auto found = finance->find("records"); found != finance->end() && found->is_array())
            for (const auto& record : *found)
                records.push_back(record);
    if (const auto settlements = result.find("settlements");
        settlements != result.end() && settlements->is_array())
        for (const auto& settlement : *settlements) {
            // A null id has to be refused here, because dump() would turn it into the record id
            // "null".
            if (!settlement.is_object() || !settlement.contains("id") || settlement["id"].is_null())
                continue;
            const Json& id = settlement["id"];
            // Wrapped in the record form so that one merge handles both sources. A numeric id 17
            // becomes "17" through dump(), while a string is taken directly, since dump() would
            // add quotes. Without tower_version the revision is 0.
            records.push_back(Json{{"collection", "settlements"},
                                   {"record_id", id.is_string() ? id.get<std::string>() : id.dump()},
                                   {"payload", settlement},
                                   {"revision", settlement.value("tower_version", Json(0))},
                                   {"updated_by", "torony"},
                                   {"deleted", false}});
        }
    // This error takes precedence; a problem from central_files is looked at only when it is
    // empty, and then only the first one is used.
    std::string unreadable = result.value("settlements_error", std::string());
    // An accounting file the event-file pass left alone, named by it.
    if (const auto files = result.find("central_files");
        unreadable.empty() && files != result.end() && files->is_object() && files->contains("problems")) {
        const Json& problems = (*files)["problems"];
        if (problems.is_array() && !problems.empty() && problems.front().is_string())
            unreadable = problems.front().get<std::string>();
    }
    bool merged_files = false;
    if (!records.empty() && event_id) {
        try {
            // The merge gets the directory two levels above the state file: for a/b/c.json that is
            // a.
            const Json merged = vyx::billing::merge_cloud_records(
                settlements_state_file().parent_path().parent_path(), records);
            if (merged.value("changed", false)) {
                const Json& list = merged["settlements"];
                apply_settlements_to_payment_rows(std::vector<Json>(list.begin(), list.end()), false);
                finances_changed = true;
            }
            // Set even when nothing changed, because it records that the merge ran through without
            // an unreadable file.
            merged_files = true;
        } catch (const vyx::billing::UnreadableStateFile& error) {
            // Only the merge is given up; the VAT codes and confirmed operations below are still
            // handled.
            unreadable = error.what();
        }
    }
    // An empty text clears the remembered fault, so it is passed on only after a completed merge.
    // An answer without records proves nothing about the files and leaves the fault standing.
    if (!unreadable.empty() || merged_files)
        report_unreadable_finance_file(unreadable);

    // The VAT codes of extras entered on the public web.
    if (const auto rates = result.find("web_extra_vat_rates");
        rates != result.end() && rates->is_object() && !rates->empty()) {
        // Both maps are read, amended and written back whole, so labels the answer does not
        // mention keep their codes.
        Json defaults = settings_map(m_settings, vyx::billing::VAT_DEFAULTS_KEY);
        Json extra_rates = settings_map(m_settings, EXTRA_VAT_RATES_KEY);
        for (auto it = rates->begin(); it != rates->end(); ++it) {
            if (!it.value().is_string())
                continue;
            const std::string code = it.value().get<std::string>();
            defaults["extra|" + it.key()] = code;
            extra_rates[it.key()] = code;
            // Only the exact code "27" switches the label's flag on; any other string switches it
            // off.
            m_book.settings.extra_vat.set(it.key(), code == "27");
        }
        m_settings.set_value(q(vyx::billing::VAT_DEFAULTS_KEY), QString::fromStdString(defaults.dump()));
        m_settings.set_value(q(EXTRA_VAT_RATES_KEY), QString::fromStdString(extra_rates.dump()));
    }

    // Extra operations the venue server confirmed leave the queue.
    if (const auto ids = result.find("extra_operation_ids");
        ids != result.end() && ids->is_array() && !ids->empty()) {
        std::set<std::string> confirmed;
        for (const auto& id : *ids)
            if (id.is_string())
                confirmed.insert(id.get<std::string>());
        const auto before = m_book.pending_extra_operations.size();
        // An operation without a string operation_id can never match and stays queued.
        m_book.pending_extra_operations.erase_if([&](const payments::StateJson& operation) {
            return operation.is_object() && operation.contains("operation_id") &&
                   operation["operation_id"].is_string() &&
                   confirmed.count(operation["operation_id"].get<std::string>()) > 0;
        });
        // The state is saved only if the queue shrank, so ids confirmed a second time cause no
        // write.
        if (m_book.pending_extra_operations.size() != before)
            m_book.save_payment_state();
    }
    return finances_changed;
}

} // namespace vyx::gui::payments_window
