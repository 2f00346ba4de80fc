/*
 * Connects the payments window to its extra items and moves fee settings between the loaded
 * payment book and the settings editor. Extra-item requests from the button and the checkout tree
 * pass through one controller that is built on first use. For settings,
 * create_extra_settings_editor fills a dialog from the book and the settings store, and
 * apply_extra_settings_editor later takes the edited values back. The two share
 * saved_facility_settings on the dialog, the baseline that tells whether the facility fee changed.
 * Applying needs a loaded list, and changes memory and the settings store before it writes the
 * state file.
 */
#include <cmath>
#include <map>
#include <set>

#include <QPushButton>
#include <QTimer>

#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/extra_settings_dialog.h"
#include "gui/payments_window/payments_window.h"
#include "payments/extra_items.h"
#include "payments/fee_rules.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

// The first key holds a JSON object of label to code, the second a plain text code.
constexpr const char* EXTRA_VAT_RATES = "szamlazz_hu/extra_vat_rates";
constexpr const char* BOX_VAT_RATE = "szamlazz_hu/box_vat_rate";

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Returns the stored JSON object, or an empty one when the text is missing, malformed or some
// other JSON type such as an array. Parsing runs with exceptions off, so bad text yields a
// discarded value that fails the is_object test. Callers can therefore iterate or add keys without
// checking.
Json json_setting(const app::SettingsStore& settings, std::string_view key)
{
    const Json parsed = Json::parse(
        settings.text(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).toStdString(),
        nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

} // namespace

// Builds the controller on the first call and returns that same object afterwards. The window owns
// it, and the controller gets a reference back to the window.
ExtraItemsController& PaymentsWindow::extra_items()
{
    if (!m_extra_items)
        m_extra_items = std::make_unique<ExtraItemsController>(*this);
    return *m_extra_items;
}

// Without a value no rows are preselected, as from the button; the checkout tree passes a vector
// holding the one row it was asked about.
void PaymentsWindow::open_single_extra(const std::optional<std::vector<int>>& initial_rows)
{
    extra_items().open_single_extra(initial_rows);
}

void PaymentsWindow::remove_checkout_extra(int row_index, const std::string& label)
{
    extra_items().remove_checkout_extra(row_index, label);
}

void PaymentsWindow::open_settings()
{
    if (m_workspace)
        m_workspace->show_settings(QStringLiteral("fees"));
}

// Either widget may be absent, so each is tested before connecting. Call this once per set of
// widgets: a second call would add a second connection, and one click would then run its handler
// twice.
void PaymentsWindow::wire_extra_items()
{
    if (single_extra_button)
        connect(single_extra_button, &QPushButton::clicked, this, [this] { open_single_extra(); });
    if (checkout_tree) {
        connect(checkout_tree, &checkout::PaymentCheckoutTree::add_extra_requested, this,
                [this](int row) { open_single_extra(std::vector<int>{row}); });
        connect(checkout_tree, &checkout::PaymentCheckoutTree::remove_extra_requested, this,
                [this](int row, const QString& label) { remove_checkout_extra(row, label.toStdString()); });
    }
}

// Takes a snapshot of the current settings for a new dialog, so edits stay in the dialog until
// apply_extra_settings_editor runs. The window is the dialog's Qt parent and deletes it at the
// latest with itself; the returned pointer does not pass ownership.
ExtraSettingsDialog* PaymentsWindow::create_extra_settings_editor()
{
    const payments::FeeSettings& fees = m_book.settings;
    ExtraSettingsInputs inputs;
    inputs.prices = fees.extra_prices;
    inputs.vat_by_item = fees.extra_vat;
    inputs.box_vat_enabled = fees.box_vat_on();
    const Json rates = json_setting(m_settings, EXTRA_VAT_RATES);
    // Entries whose value is not a string are skipped, because get<std::string>() would throw on
    // them.
    for (auto it = rates.begin(); it != rates.end(); ++it)
        if (it.value().is_string())
            inputs.invoice_vat_rates[it.key()] = it.value().get<std::string>();
    inputs.box_vat_rate =
        m_settings.text(QString::fromUtf8(BOX_VAT_RATE), QStringLiteral("27")).toStdString();
    inputs.box_net_price = payments::detected_box_net_fee(m_book.rows);
    inputs.facility_fee_net = fees.facility_fee_net;
    inputs.facility_vat_rate = fees.facility_vat_rate;
    inputs.event_information = event_information;
    inputs.external_costs = payments::external_staff_costs(
        m_book.rows, [](const payments::PaymentRow& row) { return payments::row_key(row); },
        m_book.extra_item_audit, checkout::current_operator(m_settings).toStdString());
    inputs.extra_usage_counts = payments::extra_usage_counts(m_book.rows);
    inputs.facility_automatic = fees.facility_fee_automatic_without_box;
    inputs.web_operator_extras_enabled = fees.web_operator_extras_enabled;
    auto* editor = new ExtraSettingsDialog(std::move(inputs), *m_prompter, this);
    // Baseline for the comparison made on saving. It holds the net fee, the VAT rate and the
    // automatic switch, in the order that std::get reads them later.
    editor->saved_facility_settings = FacilitySettings{fees.facility_fee_net, fees.facility_vat_rate,
                                                       fees.facility_fee_automatic_without_box};
    return editor;
}

// Returns true only once the state file is written, and false when no list is loaded or that write
// fails. The steps depend on their order: old values are read before being overwritten, and rows
// are cleaned before the single save.
bool PaymentsWindow::apply_extra_settings_editor(ExtraSettingsDialog& editor)
{
    // 1. Without a loaded payment list there is no state to keep the fees in.
    if (m_book.loaded_file_name.empty() || !m_book.state_file_path()) {
        m_prompter->warning(this, s("Díjbeállítások"),
                            s("A díjak mentéséhez előbb töltsd be a verseny fizetési listáját."));
        return false;
    }
    payments::FeeSettings& fees = m_book.settings;
    // Must be read before the assignments below, since fees refers to the live settings and the
    // fallback would otherwise pick up the new values.
    const FacilitySettings previous = editor.saved_facility_settings.value_or(FacilitySettings{
        fees.facility_fee_net, fees.facility_vat_rate, fees.facility_fee_automatic_without_box});

    // 3. The window's fee settings.
    const ExtraSettingsValues values = editor.values();
    fees.extra_prices = values.extra_prices;
    fees.extra_vat = values.extra_vat;
    fees.box_vat_enabled = values.box_vat_enabled;
    fees.facility_fee_net = values.facility_fee_net;
    fees.facility_vat_rate = values.facility_vat_rate;
    fees.facility_fee_automatic_without_box = editor.facility_automatic();
    // Kept so that step 9 can tell whether the switch really moved.
    const bool web_before = fees.web_operator_extras_enabled;
    fees.web_operator_extras_enabled = editor.web_operator_extras_enabled();

    // 4.-5. Items deleted for everybody leave every row, as shared operations.
    std::set<std::string> deleted;
    // Labels are folded here and again when compared with the rows, so both sides go through the
    // same normalisation.
    for (const std::string& label : editor.deleted_extra_labels)
        deleted.insert(common::fold_text(label));
    std::map<std::string, std::vector<ExtraItemsController::Change>> removals;
    // The emptiness test in the condition skips the whole walk when nothing was deleted.
    for (std::size_t index = 0; index < m_book.rows.size() && !deleted.empty(); ++index) {
        payments::PaymentRow& row = m_book.rows[index];
        // Matches are collected first and erased afterwards, so the entries are not altered while
        // they are being iterated.
        std::vector<std::pair<std::string, double>> gone;
        for (const auto& [label, amount] : row.extras.entries())
            if (deleted.count(common::fold_text(label)))
                gone.emplace_back(label, amount);
        for (const auto& [label, amount] : gone) {
            row.extras.erase(label);
            // An amount under 0.01 is still erased from the row, but it creates no operation or
            // log entry and does not mark the row as modified.
            if (std::fabs(amount) < 0.01)
                continue;
            row.payment_modified = true;
            // The change is the negated old amount: an extra of 12.5 in row 4 is recorded as {4,
            // -12.5, 12.5}. Grouping uses the label as spelled in the row, so two spellings that
            // fold alike are reported separately.
            removals[label].push_back({index, -amount, amount});
        }
    }
    // The state is saved once below, with the queue.
    const std::string who = extra_items().operator_name();
    for (const auto& [label, changes] : removals) {
        extra_items().sync_extra_operations_online(changes, label, std::nullopt, {}, false);
        std::vector<std::pair<std::size_t, double>> amounts;
        amounts.reserve(changes.size());
        for (const auto& change : changes)
            amounts.emplace_back(change.row, change.delta);
        extra_items().log_extra_changes("Törlés mindenkinél", amounts, label, std::nullopt, {}, who);
    }

    // 6. The invoicing codes, kept on this machine only: the shared package is not marked for publishing.
    fees.box_vat_configured = true;
    // Built from nothing, so a label no longer in the editor drops out of the stored rates. The
    // defaults below start from the stored object instead, and keys not assigned here keep their
    // value.
    Json extra_rates = Json::object();
    for (const auto& [label, code] : values.extra_vat_rates.entries())
        extra_rates[label] = code;
    Json defaults = json_setting(m_settings, vyx::billing::VAT_DEFAULTS_KEY);
    defaults["box|*"] = values.box_vat_rate;
    defaults["facility|*"] = values.facility_vat_rate;
    for (const auto& [label, code] : values.extra_vat_rates.entries())
        defaults["extra|" + label] = code;
    // Writes through the billing settings when a secret store is present, otherwise straight to
    // the settings store. The key is a string_view, so its length is passed explicitly rather than
    // relying on a terminating zero.
    const auto write = [this](std::string_view key, const std::string& value) {
        if (m_deps.secrets) {
            billing::DesktopBillingSettings billing(m_settings, *m_deps.secrets);
            billing.set_value(key, value);
        } else {
            m_settings.set_value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                 QString::fromStdString(value));
        }
    };
    write(EXTRA_VAT_RATES, extra_rates.dump());
    write(BOX_VAT_RATE, values.box_vat_rate);
    write(vyx::billing::VAT_DEFAULTS_KEY, defaults.dump());

    // 7. The checkout shows the new facility fees or the removed items.
    const FacilitySettings present = editor.facility_settings();
    const bool facility_changed = present != previous;
    // The refresh waits for a later turn of the event loop. With the window as context object the
    // call is dropped if the window is destroyed first, and _closing covers a window that is
    // shutting down but still exists.
    if (facility_changed || !removals.empty())
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                refresh_checkout_view();
        });

    // 8. The state file.
    if (m_book.save_payment_state() == false) {
        m_prompter->warning(this, s("Mentési hiba"),
                            s("A díjbeállítások mentése nem sikerült. Próbáld meg újra."));
        return false;
    }
    // 9. The web's staff switch travels with the synchronisation.
    if (event_id && web_before != fees.web_operator_extras_enabled)
        QTimer::singleShot(0, this, [this] {
            if (!_closing)
                start_network_sync();
        });
    editor.saved_facility_settings = present;

    // 11. What the new facility settings mean.
    if (facility_changed) {
        // The gross daily fee selects the message. A fee of 0 gives the "no new fee" text even
        // with the automatic switch on, because the first branch needs both a positive fee and the
        // switch; a positive fee with the switch off reaches the last branch.
        const double daily = payments::gross_amount(std::get<0>(present), std::get<1>(present));
        const QString money = QString::fromStdString(vyx::billing::money(daily));
        QString text;
        if (daily > 0.0 && std::get<2>(present))
            text = s("A beállítás mentve. Minden ló, amelynek nincs boxfoglalása, naponta %1 Ft bruttó "
                     "létesítményhasználati díjat kap.\n\nA létesítményhasználati díj lovanként, kizárólag a "
                     "nevezési díjas napokra jár. A startdíj és a startok száma nem befolyásolja. A "
                     "boxfoglalást a fizetési listán szereplő boxdíj jelzi.\n\nA korábban kézzel beállított "
                     "napok és mentességek megmaradnak.")
                       .arg(money);
        else if (daily <= 0.0)
            text = s("A beállítás mentve. A napi díj 0 Ft, ezért nem kerül új létesítményhasználati díj "
                     "felszámításra.");
        else
            text = s("A beállítás mentve. Az automatikus kiosztás ki van kapcsolva. A napi díj %1 Ft bruttó; "
                     "csak a kézzel megadott napokra kerül felszámításra.")
                       .arg(money);
        m_prompter->information(this, s("Létesítményhasználati díj"), text);
    }
    return true;
}

} // namespace vyx::gui::payments_window
