// The desk's side of the invoice partner directory: matching and filling the buyer fields,
// remembering buyers and contact defaults, completion and the directory window.
#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QToolButton>

#include "app/settings_store.h"
#include "common/text.h"
#include "gui/settlement/invoice_partner_directory_dialog.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

// Keeps the buyer fields on the form and the stored partner directory in step in both directions.
// Leaving the name or tax number first looks for a stored buyer and fills from it, then writes the
// fields back as a directory record. `_active_partner_id` ties the two halves together, because it
// goes along with the next save as the buyer in use. The directory is read afresh from the
// settings for an operation and written back whole, followed by a refresh of the completion lists.
// connect_partner_fields needs the completer that setup_partner_completers puts on billing_name,
// so the latter has to run first.
std::string field(const QLineEdit* edit)
{
    return common::trim(edit->text().toStdString());
}

// The distinct trimmed non-empty values, sorted case-folded.
QStringList completion_list(const std::vector<InvoicePartner>& partners, std::string InvoicePartner::*member)
{
    // Pairs of folded key and spelling to show. Duplicates are judged by the exact spelling, so
    // two spellings that fold to the same key both stay in the list.
    std::vector<std::pair<std::string, std::string>> values;
    for (const InvoicePartner& partner : partners) {
        const std::string value = common::trim(partner.*member);
        if (value.empty())
            continue;
        if (std::none_of(values.begin(), values.end(),
                         [&value](const auto& entry) { return entry.second == value; }))
            values.emplace_back(common::fold_text(value), value);
    }
    // Stable, so spellings with an equal folded key stay in directory order.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& [folded, value] : values)
        out << QString::fromStdString(value);
    return out;
}

// The popup is a window of its own, which the dialog's sheet does not reach: it gets the dark list look.
constexpr const char* COMPLETER_POPUP_RULES =
    "QListView { background-color: #0a223b; color: #eef8ff; border: 1px solid #2f6d91; "
    "selection-background-color: #087ead; selection-color: #ffffff; outline: 0; }"
    "QListView::item { padding: 4px 8px; }";

QCompleter* contains_completer(QLineEdit* edit, const QStringList& values)
{
    // The completer is created once per field and afterwards only gets new strings.
    // connect_partner_fields connects to this very object, so replacing it on a refresh would
    // silently lose that connection.
    QCompleter* completer = edit->completer();
    if (!completer) {
        // Model and completer are both children of the edit, and Qt deletes them with it.
        completer = new QCompleter(new QStringListModel(edit), edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Matches anywhere in the value: typing "kft" also finds "Alfa Kft.".
        completer->setFilterMode(Qt::MatchContains);
        completer->popup()->setStyleSheet(QString::fromLatin1(COMPLETER_POPUP_RULES));
        edit->setCompleter(completer);
    }
    if (auto* model = qobject_cast<QStringListModel*>(completer->model()))
        model->setStringList(values);
    return completer;
}

} // namespace

std::vector<InvoicePartner> SettlementManagerDialog::saved_invoice_partners() const
{
    return read_partner_directory(*m_deps.settings);
}

std::string SettlementManagerDialog::normalized_tax_number(std::string_view value)
{
    return settlement::normalized_tax_number(value);
}

void SettlementManagerDialog::setup_partner_completers()
{
    const std::vector<InvoicePartner> partners = saved_invoice_partners();
    contains_completer(billing_name, completion_list(partners, &InvoicePartner::billing_name));
    contains_completer(billing_email, completion_list(partners, &InvoicePartner::billing_email));
}

void SettlementManagerDialog::connect_partner_fields()
{
    // activated has a second overload that takes a model index, hence qOverload. The email
    // completer has no such connection, so picking an address there fills no other field from the
    // directory.
    connect(billing_name->completer(), qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& name) { apply_saved_partner_by_name(name); });
    // The offer comes first so that the record remembered afterwards holds the filled-in fields
    // and the matched buyer's id. The other way round, the half-typed form would be stored before
    // the match was known.
    connect(billing_name, &QLineEdit::editingFinished, this, [this] {
        offer_saved_partner();
        remember_current_partner_details();
    });
    connect(tax_number, &QLineEdit::editingFinished, this, [this] {
        offer_saved_partner();
        tax_number_editing_finished();
        remember_current_partner_details();
    });
    connect(billing_address, &QLineEdit::editingFinished, this,
            [this] { remember_current_partner_details(); });
    // Matching uses only the tax number and the name, so these fields never trigger an offer. They
    // feed the contact defaults as well as the partner record.
    for (QLineEdit* edit : {billing_email, contact_name, contact_phone}) {
        connect(edit, &QLineEdit::editingFinished, this, [this] {
            remember_current_partner_details();
            remember_contact_defaults();
        });
    }
    connect(partner_directory_button, &QPushButton::clicked, this, [this] { open_partner_directory(); });
    connect(company_lookup_button, &QPushButton::clicked, this,
            [this](bool checked) { lookup_company(checked); });
}

void SettlementManagerDialog::seed_partner_directory_from_settlements()
{
    std::vector<InvoicePartner> partners = saved_invoice_partners();
    // backfill_partners works on the local copy; when it returns false, both the write and the
    // completer refresh are skipped.
    if (!backfill_partners(partners, settlements))
        return;
    write_partner_directory(*m_deps.settings, partners);
    setup_partner_completers();
}

void SettlementManagerDialog::remember_contact_defaults()
{
    settlement::remember_contact_defaults(*m_deps.settings, field(billing_email), field(contact_name),
                                          field(contact_phone));
}

std::optional<InvoicePartner> SettlementManagerDialog::matching_saved_partner() const
{
    const std::vector<InvoicePartner> partners = saved_invoice_partners();
    // A negative index means no match. The partner is returned by value because the list it comes
    // from is local.
    const int index = matching_partner_index(partners, field(tax_number), field(billing_name));
    if (index < 0)
        return std::nullopt;
    return partners[static_cast<std::size_t>(index)];
}

// Fills the form from a stored buyer. With only_missing a field that already holds text is kept,
// otherwise the stored value replaces it. A blank stored value never clears a field in either
// mode: a typed phone number stays if the directory has none.
void SettlementManagerDialog::apply_saved_partner(std::optional<InvoicePartner> partner, bool only_missing)
{
    if (!partner)
        return;
    // A buyer stored without an id gets one and is written back before the form starts to refer to
    // it.
    if (partner->partner_id.empty()) {
        partner->partner_id = new_partner_id();
        remember_invoice_partner(to_json(*partner));
    }
    _active_partner_id = QString::fromStdString(partner->partner_id);
    const std::pair<QLineEdit*, const std::string*> fields[] = {
        {billing_name, &partner->billing_name}, {billing_address, &partner->billing_address},
        {tax_number, &partner->tax_number},     {billing_email, &partner->billing_email},
        {contact_name, &partner->contact_name}, {contact_phone, &partner->contact_phone}};
    for (const auto& [edit, value] : fields) {
        const std::string text = common::trim(*value);
        if (text.empty() || (only_missing && !edit->text().trimmed().isEmpty()))
            continue;
        // A buyer found by its folded name leaves the name as typed: the invoice carries that spelling.
        if (edit == billing_name && folded_partner_name(field(billing_name)) == folded_partner_name(text))
            continue;
        // setText does not emit editingFinished, so filling the form does not start the handlers
        // of connect_partner_fields again.
        edit->setText(QString::fromStdString(text));
    }
    company_lookup_status->setText(QStringLiteral("Mentett partner elérhetőségei betöltve."));
}

InvoicePartner SettlementManagerDialog::current_partner_details() const
{
    InvoicePartner partner;
    partner.partner_id = _active_partner_id.toStdString();
    partner.billing_name = field(billing_name);
    partner.billing_address = field(billing_address);
    partner.tax_number = field(tax_number);
    partner.billing_email = field(billing_email);
    partner.contact_name = field(contact_name);
    partner.contact_phone = field(contact_phone);
    return partner;
}

// Runs after nearly every edit, so it has to cope with a half-filled form: without a name, or when
// has_partner_details says no, nothing is stored.
void SettlementManagerDialog::remember_current_partner_details()
{
    const InvoicePartner partner = current_partner_details();
    if (partner.billing_name.empty() || !has_partner_details(partner))
        return;
    remember_invoice_partner(to_json(partner));
}

// The first buyer in directory order with the same folded name wins. The user picked it from the
// popup, so its values replace what the fields hold.
void SettlementManagerDialog::apply_saved_partner_by_name(const QString& name)
{
    const std::string folded = folded_partner_name(name.toStdString());
    for (const InvoicePartner& partner : saved_invoice_partners()) {
        if (folded_partner_name(partner.billing_name) == folded) {
            apply_saved_partner(partner, false);
            return;
        }
    }
}

void SettlementManagerDialog::offer_saved_partner()
{
    // An opened settlement keeps the billing data it has and only gets its gaps filled; on a new
    // one the stored values replace the typed ones.
    if (std::optional<InvoicePartner> partner = matching_saved_partner())
        apply_saved_partner(std::move(partner), current_id.has_value());
}

// The record may be a partner's own JSON or a whole settlement record, which is what
// save_settlement passes. An empty id from remember_partner leaves both the directory and the
// active buyer as they were.
void SettlementManagerDialog::remember_invoice_partner(const common::Json& record)
{
    std::vector<InvoicePartner> partners = saved_invoice_partners();
    const std::string id =
        remember_partner(partners, invoice_partner_from_json(record), _active_partner_id.toStdString());
    if (id.empty())
        return;
    _active_partner_id = QString::fromStdString(id);
    write_partner_directory(*m_deps.settings, partners);
    setup_partner_completers();
}

void SettlementManagerDialog::open_partner_directory()
{
    InvoicePartnerDirectoryDialog directory(saved_invoice_partners(), *m_deps.prompter, this);
    look::run_dialog(m_deps.dialog_runner, directory);
    // Saved and deleted buyers stay however the window was left.
    write_partner_directory(*m_deps.settings, directory.partner_records);
    setup_partner_completers();
    // The advanced part of the form is opened so that the details just filled in are in view.
    if (directory.chosen_partner) {
        apply_saved_partner(directory.chosen_partner, false);
        advanced_toggle->setChecked(true);
        set_advanced_fields_visible(true);
    }
}

} // namespace vyx::gui::settlement
