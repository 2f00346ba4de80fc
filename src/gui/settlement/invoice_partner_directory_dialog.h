/*
 * Declares the buyer window together with the state its caller reads after it closes. The records,
 * the active id and the widgets are public, so code outside can drive the same steps as the
 * buttons; the methods keep them consistent, which direct writes do not.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "gui/settlement/invoice_partners.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::settlement
{

// The buyers this desktop remembers: search, add, edit, delete, and pick one for the form. It works
// on its own copy; the caller writes partner_records back however the window closed.
class InvoicePartnerDirectoryDialog : public QDialog
{
    Q_OBJECT

public:
    // Takes the records by value; the prompter is held by reference and must outlive the window.
    InvoicePartnerDirectoryDialog(std::vector<InvoicePartner> partners, look::Prompter& prompter,
                                  QWidget* parent = nullptr);

    static std::string searchable_text(const InvoicePartner& partner);
    void refresh_list();
    const InvoicePartner* partner_by_id(const std::string& partner_id) const;
    void load_current_partner(QListWidgetItem* item, QListWidgetItem* previous = nullptr);
    void new_partner();
    InvoicePartner edited_partner() const;
    bool save_partner();
    bool delete_partner();
    void use_partner();

    std::vector<InvoicePartner> partner_records;
    // Id of the record in the form; empty for a buyer not saved yet. Saving decides by it between
    // replacing that record and looking for a match.
    std::string active_partner_id;
    // Set just before the dialog is accepted, and empty when it was closed without a choice.
    std::optional<InvoicePartner> chosen_partner;

    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;
    QLineEdit* name_field = nullptr;
    QLineEdit* address_field = nullptr;
    QLineEdit* tax_field = nullptr;
    QLineEdit* email_field = nullptr;
    QLineEdit* contact_field = nullptr;
    QLineEdit* phone_field = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* use_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    void show_partner(const InvoicePartner& partner);

    look::Prompter& m_prompter;
};

} // namespace vyx::gui::settlement
