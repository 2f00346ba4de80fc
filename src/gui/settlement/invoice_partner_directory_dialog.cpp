/*
 * Builds a modal window over a list of saved buyers and keeps list, form and records in step
 * through active_partner_id, where empty means the form holds a buyer not yet saved. Selecting an
 * entry runs load_current_partner, which sets that id and fills the form. Saving and deleting
 * change partner_records first and then call refresh_list to rebuild the entries from it. Choosing
 * a buyer copies its stored record to chosen_partner and accepts the dialog; closing rejects it,
 * with saved changes still in partner_records.
 */
#include "gui/settlement/invoice_partner_directory_dialog.h"

#include <algorithm>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "billing/settlement_items.h"
#include "common/text.h"
#include "gui/look/prompter.h"

namespace vyx::gui::settlement
{
namespace
{

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string trimmed(const QLineEdit* field)
{
    return common::trim(field->text().toStdString());
}

} // namespace

InvoicePartnerDirectoryDialog::InvoicePartnerDirectoryDialog(std::vector<InvoicePartner> partners,
                                                             look::Prompter& prompter, QWidget* parent)
    : QDialog(parent), partner_records(std::move(partners)), m_prompter(prompter)
{
    setObjectName(QStringLiteral("InvoicePartnerDirectoryDialog"));
    setWindowTitle(QStringLiteral("Vevők"));
    setModal(true);
    resize(980, 560);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Mentett számlázási vevők"), this);
    heading->setObjectName(QStringLiteral("DirectoryHeading"));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* hint = new QLabel(
        QStringLiteral(
            "A számlázáskor használt címek és kapcsolattartási adatok automatikusan ide kerülnek."),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* body = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Keresés név, cím, adószám, e-mail vagy telefon alapján"));
    search->setClearButtonEnabled(true);
    left->addWidget(search);
    list = new QListWidget(this);
    left->addWidget(list, 1);
    body->addLayout(left, 2);

    auto* form = new QFormLayout();
    // Makes one labelled row and hands back its edit. The calls below set the row order on screen,
    // which is also the tab order, as the edits are created in turn.
    const auto field = [this, form](const QString& label) {
        auto* edit = new QLineEdit(this);
        form->addRow(label, edit);
        return edit;
    };
    name_field = field(QStringLiteral("Név / cégnév"));
    address_field = field(QStringLiteral("Számlázási cím"));
    tax_field = field(QStringLiteral("Adószám"));
    email_field = field(QStringLiteral("E-mail"));
    contact_field = field(QStringLiteral("Kapcsolattartó"));
    phone_field = field(QStringLiteral("Telefonszám"));
    auto* right = new QWidget(this);
    right->setLayout(form);
    body->addWidget(right, 3);
    layout->addLayout(body, 1);

    auto* buttons = new QHBoxLayout();
    new_button = new QPushButton(QStringLiteral("Új vevő"), this);
    save_button = new QPushButton(QStringLiteral("Mentés"), this);
    delete_button = new QPushButton(QStringLiteral("Törlés"), this);
    use_button = new QPushButton(QStringLiteral("Adatok használata"), this);
    close_button = new QPushButton(QStringLiteral("Bezárás"), this);
    // Buttons in a dialog are auto-default unless told otherwise, so Enter in the search or a form
    // field would click one of them, such as the one that clears the form.
    for (QPushButton* button : {new_button, save_button, delete_button, use_button, close_button})
        button->setAutoDefault(false);
    buttons->addWidget(new_button);
    buttons->addWidget(save_button);
    buttons->addWidget(delete_button);
    buttons->addStretch(1);
    buttons->addWidget(use_button);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(search, &QLineEdit::textChanged, this, [this] { refresh_list(); });
    connect(list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) {
                load_current_partner(current, previous);
            });
    connect(new_button, &QPushButton::clicked, this, [this] { new_partner(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save_partner(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_partner(); });
    connect(use_button, &QPushButton::clicked, this, [this] { use_partner(); });
    connect(close_button, &QPushButton::clicked, this, [this] { reject(); });

    // Comes last because it reads search, fills list and sets delete_button, so all three must
    // exist. Its signals are blocked, so filling the list loads no buyer into the form.
    refresh_list();
}

std::string InvoicePartnerDirectoryDialog::searchable_text(const InvoicePartner& partner)
{
    return partner_searchable_text(partner);
}

// Rebuilds the entries from partner_records and the search text without touching the form. Call it
// after each change to the records, as the entries hold copies of names and ids.
void InvoicePartnerDirectoryDialog::refresh_list()
{
    // Pointers into partner_records, good for this call alone: adding or erasing a record may move
    // the others.
    std::vector<const InvoicePartner*> shown;
    // Needle and record text go through the same normalization, so a plain substring search is
    // enough. An empty needle shows all buyers.
    const std::string needle = vyx::billing::normalized_search_text(search->text().toStdString());
    for (const InvoicePartner& partner : partner_records) {
        if (needle.empty() || searchable_text(partner).find(needle) != std::string::npos)
            shown.push_back(&partner);
    }
    // Stable, so buyers whose folded names are equal stay in the order of partner_records and do
    // not swap places between refreshes.
    std::stable_sort(shown.begin(), shown.end(), [](const InvoicePartner* a, const InvoicePartner* b) {
        return common::fold_text(a->billing_name) < common::fold_text(b->billing_name);
    });
    // Clearing the list and setting the current item would otherwise emit currentItemChanged, and
    // load_current_partner would overwrite what the operator has typed in the form.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const InvoicePartner* partner : shown) {
        // Names come from other desks' settlements: plain text in the entry and its tooltip.
        auto* entry = new QListWidgetItem(partner->billing_name.empty() ? QStringLiteral("Névtelen vevő")
                                                                        : qt(partner->billing_name),
                                          list);
        QStringList details;
        for (const std::string* value :
             {&partner->tax_number, &partner->billing_email, &partner->contact_phone}) {
            // Blank values are left out, so a buyer with just a tax number and a phone gets
            // "number · phone" with no empty slot between them.
            if (const std::string text = common::trim(*value); !text.empty())
                details << qt(text);
        }
        if (!details.isEmpty())
            entry->setToolTip(Qt::convertFromPlainText(details.join(QStringLiteral(" · "))));
        // The id, not the row, ties an entry to its record, since filtering and sorting make rows
        // differ from positions in partner_records.
        entry->setData(Qt::UserRole, qt(partner->partner_id));
        if (!active_partner_id.empty() && partner->partner_id == active_partner_id)
            list->setCurrentItem(entry);
    }
    // Follows the active id rather than the visible selection: a buyer hidden by the search stays
    // active and can still be deleted.
    delete_button->setEnabled(!active_partner_id.empty());
}

// The pointer goes into partner_records, so use it before the vector is next changed. Null when no
// record has the id.
const InvoicePartner* InvoicePartnerDirectoryDialog::partner_by_id(const std::string& partner_id) const
{
    for (const InvoicePartner& partner : partner_records) {
        if (partner.partner_id == partner_id)
            return &partner;
    }
    return nullptr;
}

void InvoicePartnerDirectoryDialog::load_current_partner(QListWidgetItem* item, QListWidgetItem* previous)
{
    (void)previous;
    // A null item means nothing is current any more; the form and the active id stay as they are.
    if (!item)
        return;
    const std::string id = item->data(Qt::UserRole).toString().toStdString();
    const InvoicePartner* partner = partner_by_id(id);
    if (!partner)
        return;
    // The id is set before the form is filled, so a later save replaces this record instead of
    // adding another.
    active_partner_id = id;
    show_partner(*partner);
    delete_button->setEnabled(true);
}

void InvoicePartnerDirectoryDialog::show_partner(const InvoicePartner& partner)
{
    name_field->setText(qt(partner.billing_name));
    address_field->setText(qt(partner.billing_address));
    tax_field->setText(qt(partner.tax_number));
    email_field->setText(qt(partner.billing_email));
    contact_field->setText(qt(partner.contact_name));
    phone_field->setText(qt(partner.contact_phone));
}

// Puts the window in its unsaved state: no active id, nothing selected, blank fields.
// delete_partner also uses it to drop the id of the erased record.
void InvoicePartnerDirectoryDialog::new_partner()
{
    active_partner_id.clear();
    {
        const QSignalBlocker quiet(list);
        list->setCurrentItem(nullptr);
        list->clearSelection();
    }
    show_partner({});
    name_field->setFocus();
    delete_button->setEnabled(false);
}

// Reads the form into a record with trimmed values. With no active id each call makes another
// random id, and save_edited_partner does not keep that one, so take the stored id from its
// answer.
InvoicePartner InvoicePartnerDirectoryDialog::edited_partner() const
{
    InvoicePartner partner;
    partner.partner_id = active_partner_id.empty() ? new_partner_id() : active_partner_id;
    partner.billing_name = trimmed(name_field);
    partner.billing_address = trimmed(address_field);
    partner.tax_number = trimmed(tax_field);
    partner.billing_email = trimmed(email_field);
    partner.contact_name = trimmed(contact_field);
    partner.contact_phone = trimmed(phone_field);
    return partner;
}

bool InvoicePartnerDirectoryDialog::save_partner()
{
    const InvoicePartner edited = edited_partner();
    // The name is the one required value, and the check uses the trimmed text, so a name of spaces
    // is refused too. On refusal the records and the active id stay unchanged.
    if (edited.billing_name.empty()) {
        m_prompter.information(this, QStringLiteral("Vevő"),
                               QStringLiteral("A név vagy cégnév megadása kötelező."));
        return false;
    }
    // The answer can be the id of an older record when a new buyer has the same tax digits or
    // folded name. Keeping it makes the next save update that record.
    active_partner_id = save_edited_partner(partner_records, edited, active_partner_id);
    refresh_list();
    return true;
}

bool InvoicePartnerDirectoryDialog::delete_partner()
{
    const InvoicePartner* partner = partner_by_id(active_partner_id);
    if (active_partner_id.empty())
        return false;
    // Copied out before the question opens and the record is erased, as the pointer does not
    // outlive a change to the vector.
    const QString name = partner ? qt(partner->billing_name) : QString();
    if (!m_prompter.question(this, QStringLiteral("Vevő törlése"),
                             QStringLiteral("Biztosan törlöd ezt a vevőt?\n\n") + name, false))
        return false;
    const std::string id = active_partner_id;
    std::erase_if(partner_records, [&id](const InvoicePartner& entry) { return entry.partner_id == id; });
    // Must run before refresh_list, which enables the delete button by the active id and would
    // otherwise leave it on for a record that is gone.
    new_partner();
    refresh_list();
    return true;
}

void InvoicePartnerDirectoryDialog::use_partner()
{
    // A new buyer is saved first, and a refused save keeps the window open. With an active id
    // nothing is saved here, so the stored record is what gets chosen, not unsaved edits in the
    // form.
    if (active_partner_id.empty() && !save_partner())
        return;
    const InvoicePartner* partner = partner_by_id(active_partner_id);
    if (!partner)
        return;
    // A copy, so the choice does not depend on partner_records after the window closes.
    chosen_partner = *partner;
    accept();
}

} // namespace vyx::gui::settlement
