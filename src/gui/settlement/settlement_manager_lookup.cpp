// The buyer lookup by tax number through the invoicing Agent, and the issuer whose Agent settings
// the desk uses.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <stdexcept>

#include "app/background_task_dispatcher.h"
#include "billing/billing_companies.h"
#include "billing/szamlazz_client.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

const QString LOOKUP_TITLE = QStringLiteral("Cégkereső");

std::string json_text(const common::Json& value, const char* key)
{
    const auto it = value.find(key);
    // A missing key, a null or a number gives an empty string, so callers need no type check of
    // their own.
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The result points into settlements and is null when no record is current or the id matches none.
// Don't keep it across a change to that list.
const common::Json* SettlementManagerDialog::current_settlement() const
{
    if (!current_id)
        return nullptr;
    for (const common::Json& record : settlements) {
        if (SettlementStore::record_id(record) == *current_id)
            return &record;
    }
    return nullptr;
}

// The selection is built in two passes: first the present rows in the order of items, then the
// selected ids that survive only in the saved snapshot.
std::vector<vyx::billing::PaymentItem> SettlementManagerDialog::selected_items() const
{
    const std::vector<std::string> ids = selected_item_ids();
    const std::set<std::string> wanted(ids.begin(), ids.end());
    std::map<std::string, vyx::billing::PaymentItem> frozen;
    if (const common::Json* record = current_settlement()) {
        // A saved record's issuer snapshot wins over the rows as they are now.
        if (const auto issuer_items = record->find("issuer_items");
            issuer_items != record->end() && issuer_items->is_array()) {
            for (const common::Json& value : *issuer_items) {
                vyx::billing::PaymentItem item = vyx::billing::payment_item_from_json(value);
                // A repeated id keeps its first snapshot, since emplace does not overwrite.
                frozen.emplace(item.id, std::move(item));
            }
        }
    }
    std::vector<vyx::billing::PaymentItem> selected;
    std::set<std::string> seen;
    for (const vyx::billing::PaymentItem& item : items) {
        if (!wanted.contains(item.id))
            continue;
        const auto snapshot = frozen.find(item.id);
        selected.push_back(snapshot != frozen.end() ? snapshot->second : item);
        seen.insert(item.id);
    }
    // With ids a, b, c selected, rows b and a present, and snapshots of b and c, the result is b
    // from its snapshot, a from its row, then c from its snapshot. An id found in neither place is
    // dropped.
    for (const std::string& id : ids) {
        const auto snapshot = frozen.find(id);
        if (!seen.contains(id) && snapshot != frozen.end())
            selected.push_back(snapshot->second);
    }
    return selected;
}

bool SettlementManagerDialog::validate_company_selection()
{
    if (!m_deps.billing)
        return true;
    const common::Json* record = current_settlement();
    try {
        // The returned issuer is ignored; the call is made for the exception that rejects the
        // selection. An empty Json stands in when no saved record is current.
        vyx::billing::issuer_for_selection(*m_deps.billing, selected_items(),
                                           record ? *record : common::Json());
        return true;
    } catch (const std::invalid_argument& error) {
        m_deps.prompter->warning(this, QStringLiteral("Cégenkénti elszámolás"),
                                 QString::fromUtf8(error.what()));
        return false;
    }
}

std::string SettlementManagerDialog::billing_value(std::string_view key, const std::string& fallback) const
{
    if (!m_deps.billing)
        return fallback;
    const common::Json* record = current_settlement();
    try {
        const std::optional<vyx::billing::IssuerSnapshot> issuer = vyx::billing::issuer_for_selection(
            *m_deps.billing, selected_items(), record ? *record : common::Json());
        return vyx::billing::provider_value(*m_deps.billing, issuer, key, fallback);
    } catch (const std::invalid_argument&) {
        // Unlike validate_company_selection, a rejected selection is not reported here. The caller
        // just gets the fallback, so reading a setting does not open a warning.
        return fallback;
    }
}

void SettlementManagerDialog::tax_number_editing_finished()
{
    lookup_company_if_possible();
}

void SettlementManagerDialog::lookup_company_if_possible()
{
    const std::string digits = normalized_tax_number(tax_number->text().toStdString());
    // A saved partner is tried before the digit count is checked and ends the lookup without a
    // request. It must have both a name and an address; otherwise the lookup goes on.
    if (const std::optional<InvoicePartner> partner = matching_saved_partner();
        partner && !partner->billing_name.empty() && !partner->billing_address.empty()) {
        apply_saved_partner(partner, false);
        company_lookup_status->setText(QStringLiteral("Mentett cégadatok használatban."));
        return;
    }
    if (digits.size() != 8 && digits.size() != 11)
        return;
    // Stopping on a blank key matters here: lookup_company would open the invoicing configuration,
    // which should not pop up just because the user left the field.
    if (common::trim(billing_value("szamlazz_hu/agent_key")).empty())
        return;
    lookup_company(false, true);
}

void SettlementManagerDialog::lookup_company(bool checked, bool silent)
{
    (void)checked;
    // One lookup runs at a time. The flag is set once the job is accepted and cleared in
    // company_lookup_finished.
    if (_closing || lookup_running)
        return;
    const std::string tax = common::trim(tax_number->text().toStdString());
    const std::string digits = normalized_tax_number(tax);
    if (digits.size() != 8 && digits.size() != 11) {
        // Only an empty number falls back to the name search; a number of, say, 5 digits does not.
        // True also covers a cancelled choice, so no further message follows it.
        if (digits.empty() && lookup_saved_company_by_name())
            return;
        if (!silent)
            m_deps.prompter->information(
                this, LOOKUP_TITLE,
                QStringLiteral("Adj meg egy 8 vagy 11 számjegyű magyar adószámot, vagy "
                               "írd be egy korábban mentett cég nevét a Név mezőbe."));
        return;
    }
    std::string key = common::trim(billing_value("szamlazz_hu/agent_key"));
    if (key.empty()) {
        configure_invoicing();
        // The key is read again because the configuration may have just supplied it. If it is
        // still blank, the lookup ends quietly.
        key = common::trim(billing_value("szamlazz_hu/agent_key"));
        if (key.empty())
            return;
    }
    // The cache key is the first 8 digits, so 12345678 and 12345678-1-42 share one entry. A hit
    // starts no job and leaves the button alone.
    if (const auto cached = _company_lookup_cache.find(digits.substr(0, 8));
        cached != _company_lookup_cache.end()) {
        // A copy: the answer is written back into the cache, which would free what it reads from.
        const common::Json results = cached->second;
        company_results_ready(results);
        return;
    }
    company_lookup_button->setEnabled(false);
    company_lookup_status->setText(QStringLiteral("Keresés…"));
    // The job captures copies of the number, key and endpoints and not the dialog, so it reads no
    // widget or member while it runs. The callbacks do use the dialog.
    const vyx::billing::AgentEndpoints endpoints = m_deps.endpoints;
    const auto handle = background_tasks->submit(
        "company_lookup",
        [tax, key, endpoints] { return vyx::billing::perform_company_lookup(tax, key, endpoints); }, true,
        [this](const common::Json& results) { company_results_ready(results); },
        [this, silent](const std::string& error) {
            company_lookup_failed(
                QStringLiteral("A cégkeresés nem sikerült: ") + QString::fromStdString(error), silent);
        },
        [this] { company_lookup_finished(); }, false);
    // The button was disabled before submitting, so without a handle it has to be enabled again
    // here.
    if (handle)
        lookup_running = true;
    else
        company_lookup_finished();
}

bool SettlementManagerDialog::lookup_saved_company_by_name()
{
    const std::string needle = common::fold_text(billing_name->text().toStdString());
    // An empty needle would be found in every name and match all partners.
    if (needle.empty())
        return false;
    std::vector<InvoicePartner> matches;
    for (const InvoicePartner& partner : saved_invoice_partners()) {
        if (common::fold_text(partner.billing_name).find(needle) != std::string::npos)
            matches.push_back(partner);
    }
    if (matches.empty()) {
        company_lookup_status->setText(QStringLiteral("Nincs ilyen mentett cég."));
        return false;
    }
    std::size_t chosen = 0;
    if (matches.size() > 1) {
        QStringList names;
        for (const InvoicePartner& partner : matches)
            names << QString::fromStdString(partner.billing_name);
        const std::optional<QString> name = m_deps.prompter->item_input(
            this, QStringLiteral("Mentett cég kiválasztása"), QStringLiteral("Találatok:"), names, 0, false);
        // Cancelling counts as handled: true keeps lookup_company from asking for a tax number.
        if (!name)
            return true;
        // The names are listed in the order of matches, so the position serves as the index. A
        // name not in the list gives -1, which is raised to 0.
        chosen = static_cast<std::size_t>(std::max<qsizetype>(0, names.indexOf(*name)));
    }
    apply_saved_partner(matches[chosen], false);
    company_lookup_status->setText(QStringLiteral("Mentett cégadatok betöltve."));
    return true;
}

void SettlementManagerDialog::company_results_ready(const common::Json& results)
{
    // Only the first result is used. An empty or malformed answer returns before the cache and the
    // fields are touched.
    if (!results.is_array() || results.empty() || !results.front().is_object()) {
        company_lookup_status->setText(QStringLiteral("Nincs találat."));
        return;
    }
    const common::Json& company = results.front();
    std::string tax = json_text(company, "taxNumber");
    const std::string digits = normalized_tax_number(tax);
    // The entry is filed under the number in the answer, not the one typed.
    if (digits.size() >= 8)
        _company_lookup_cache[digits.substr(0, 8)] = results;
    // Eleven digits are regrouped as 8-1-2: 12345678142 becomes 12345678-1-42. Any other length
    // stays as received.
    if (digits.size() == 11)
        tax = digits.substr(0, 8) + "-" + digits.substr(8, 1) + "-" + digits.substr(9, 2);
    billing_name->setText(QString::fromStdString(json_text(company, "name")));
    billing_address->setText(QString::fromStdString(json_text(company, "address")));
    tax_number->setText(QString::fromStdString(tax));
    company_lookup_status->setText(QStringLiteral("Cégadatok kitöltve."));
    // These two calls come after the fields are filled, so they run with the new company on
    // display.
    remember_current_partner_details();
    offer_saved_partner();
}

void SettlementManagerDialog::company_lookup_failed(const QString& message, bool silent)
{
    // The status line shows the failure even for a silent lookup; silence only suppresses the
    // dialog.
    company_lookup_status->setText(message);
    if (!silent)
        m_deps.prompter->warning(this, LOOKUP_TITLE, message);
}

void SettlementManagerDialog::company_lookup_finished()
{
    // This undoes what lookup_company set up, both when a job ends and when none was started.
    company_lookup_button->setEnabled(true);
    lookup_running = false;
}

} // namespace vyx::gui::settlement
