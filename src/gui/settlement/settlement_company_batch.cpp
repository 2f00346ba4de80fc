// Both companies of a mixed selection documented from one action: externally issued numbers saved as
// one paid settlement per company, or invoices and receipts through the Agent, exempt company first,
// each company's save and document only after the previous one has finished.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "billing/billing_companies.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_money.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// An unknown role comes back as its own key, so a message still names something.
std::string role_title(const std::string& role)
{
    for (const auto& [key, title] : vyx::billing::ROLES) {
        if (key == role)
            return title;
    }
    return role;
}

// Shared by both batches for the case where select_company_items() finds no free item left for the
// company whose turn it is.
const QString NEXT_COMPANY_GONE = QStringLiteral("A következő cég tételei már nem jelölhetők ki.");

} // namespace

// The buyer, the items and the card checks both batches make before their first company.
bool SettlementManagerDialog::company_batch_can_start(const std::vector<PaymentItem>& selection,
                                                      bool needs_address)
{
    if (billing_name->text().trimmed().isEmpty()) {
        m_deps.prompter->information(this, QStringLiteral("Elszámolás"),
                                     QStringLiteral("Add meg a számlázási nevet."));
        return false;
    }
    // Only the Agent's invoices ask for an address. The advanced fields are opened before the
    // focus moves, so that the operator sees the field to fill in.
    if (needs_address && billing_address->text().trimmed().isEmpty()) {
        advanced_toggle->setChecked(true);
        set_advanced_fields_visible(true);
        m_deps.prompter->information(this, QStringLiteral("Hiányzó számlázási cím"),
                                     QStringLiteral("A számlák kiállításához add meg a számlázási címet."));
        billing_address->setFocus();
        return false;
    }
    if (const std::string conflict = first_assignment_conflict(selected_item_ids()); !conflict.empty()) {
        m_deps.prompter->warning(this, QStringLiteral("Már elszámolt tétel"), q(conflict));
        return false;
    }
    // The card charge is compared with the payable amount of both companies together.
    return validate_compensation_selection(selection) &&
           validate_card_payment(true, vyx::billing::settlement_breakdown(selection));
}

// An empty optional means that this batch does not apply and the caller may go on with another way
// of documenting. False means that it applied but was stopped, and true that each company has its
// saved settlement.
std::optional<bool>
SettlementManagerDialog::save_manual_company_document_batch(const std::optional<std::string>& expected_kind)
{
    if (!m_deps.billing || !vyx::billing::enabled(*m_deps.billing))
        return std::nullopt;
    const std::vector<PaymentItem> selection = selected_items();
    const std::vector<std::string> roles = company_cost_roles(selection);
    if (roles.size() < 2)
        return std::nullopt;
    if (current_settlement())
        return false;
    // With no number typed for these companies the selection is not meant for external documents;
    // start_company_document_batch() then goes on to the Agent.
    if (!has_manual_company_document_number(roles))
        return std::nullopt;
    std::string kind = manual_company_document_type->currentData().toString().toStdString();
    if (kind.empty())
        kind = "invoice";
    // Numbers typed for one kind must not be saved from a button for the other: with "receipt"
    // chosen in the list, a call expecting "invoice" stops here.
    if (expected_kind && *expected_kind != kind) {
        m_deps.prompter->information(
            this, QStringLiteral("Eltérő bizonylattípus"),
            QStringLiteral("A felső mezőkben megadott sorszámok a kiválasztott külső bizonylattípushoz "
                           "tartoznak: ") +
                manual_company_document_type->currentText() + QStringLiteral("."));
        return false;
    }
    // The missing numbers are gathered for all companies before the first save, so one blank field
    // stops the batch while nothing is stored and the message can name each company concerned.
    QStringList missing;
    for (const std::string& role : roles) {
        const auto field = manual_company_documents.find(q(role));
        if (field == manual_company_documents.end() || field->second->text().trimmed().isEmpty())
            missing << q(vyx::billing::snapshot(*m_deps.billing, role).name);
    }
    if (!missing.isEmpty()) {
        m_deps.prompter->information(
            this, QStringLiteral("Hiányzó bizonylatszám"),
            QStringLiteral("Mindkét kijelölt céghez add meg a saját bizonylatszámát. "
                           "Hiányzik: ") +
                missing.join(QStringLiteral(", ")));
        return false;
    }
    if (!company_batch_can_start(selection, false))
        return false;

    QStringList saved;
    for (const std::string& role : roles) {
        // The form is rebuilt with this company's items alone. A later company that fails ends the
        // loop, and the settlements saved before it remain.
        if (!select_company_items(role)) {
            m_deps.prompter->warning(this, QStringLiteral("Kétcéges bizonylatrögzítés"), NEXT_COMPANY_GONE);
            return false;
        }
        // The single number field is emptied first, and the number is then looked up by role, so
        // each company is saved with its own.
        manual_company_invoice->clear();
        const std::string number = manual_company_document_number(role);
        if (!save_settlement(true, kind, false, true, true))
            return false;
        const Json* record = current_settlement();
        saved << q(vyx::billing::issuer_label(record ? *record : Json()) + ": " + number);
    }
    const char* noun = kind == "invoice" ? "számla" : kind == "receipt" ? "nyugta" : "bizonylat";
    m_deps.prompter->information(this, QStringLiteral("Kétcéges bizonylatrögzítés elkészült"),
                                 q(std::string("Mindkét külső ") + noun + " rögzítve.\n\n") +
                                     saved.join(QLatin1Char('\n')));
    return true;
}

// The result follows save_manual_company_document_batch(): empty when fewer than two companies
// bear costs, false when stopped. Here true from the Agent path means only that the first document
// has been started.
std::optional<bool> SettlementManagerDialog::start_company_document_batch(const std::string& kind)
{
    if (!m_deps.billing || !vyx::billing::enabled(*m_deps.billing))
        return std::nullopt;
    const std::vector<PaymentItem> selection = selected_items();
    const std::vector<std::string> roles = company_cost_roles(selection);
    if (roles.size() < 2)
        return std::nullopt;
    if (current_settlement())
        return false;
    // Typed external numbers take precedence over the Agent. Any answer but the empty one is
    // final, so the same items are not documented in both ways.
    if (const std::optional<bool> external = save_manual_company_document_batch(kind))
        return external;
    if (!company_batch_can_start(selection, kind == "invoice"))
        return false;
    const std::vector<std::string> ids = selected_item_ids();
    // Both companies must be able to issue before the first final document is made; otherwise one
    // would be issued and the other could not follow.
    QStringList incomplete;
    for (const std::string& role : roles) {
        const vyx::billing::IssuerSnapshot issuer = vyx::billing::snapshot(*m_deps.billing, role);
        if (!issuer.company_configured ||
            common::trim(vyx::billing::provider_value(*m_deps.billing, issuer, "szamlazz_hu/agent_key"))
                .empty())
            incomplete << q(role_title(role));
    }
    if (!incomplete.isEmpty()) {
        m_deps.prompter->warning(this, QStringLiteral("Hiányos kétcéges számlázás"),
                                 QStringLiteral("Az egyidejű bizonylatkiállításhoz add meg a cég nevét, "
                                                "adószámát és saját API-kulcsát: ") +
                                     incomplete.join(QStringLiteral(", ")));
        return false;
    }
    const std::string noun = kind == "invoice" ? "számla" : "nyugta";
    std::string text = "A Számlázz.hu rendszerében két külön, végleges " + noun + " készül:\n";
    for (const std::string& role : roles) {
        // Each company's amount is worked out from its own items, so the question shows what each
        // document will hold and not the combined sum.
        std::vector<PaymentItem> own;
        for (const PaymentItem& item : selection) {
            if (vyx::billing::item_role(*m_deps.billing, item) == role)
                own.push_back(item);
        }
        text += "\n" + vyx::billing::snapshot(*m_deps.billing, role).name + ": " +
                money(vyx::billing::settlement_breakdown(own).organizer_claim) + " Ft";
    }
    text += "\n\nMindkét bizonylatot kiállítod?";
    if (!m_deps.prompter->question(this, q("Két " + noun + " véglegesítése"), q(text), false))
        return false;

    CompanyDocumentBatch batch;
    batch.kind = kind;
    batch.roles = roles;
    batch.item_ids = ids;
    _company_document_batch = std::move(batch);
    // The full selection is remembered before the form is narrowed to the first company;
    // select_company_items() finds the second company's items through it.
    _company_batch_ids = {ids.begin(), ids.end()};
    return _run_next_company_document();
}

// One step of the batch: it starts the document of the company at index, or reports the results
// once index has passed the last one. True after a start says nothing about the outcome, which
// company_document_finished() handles.
bool SettlementManagerDialog::_run_next_company_document()
{
    if (!_company_document_batch)
        return false;
    CompanyDocumentBatch& batch = *_company_document_batch;
    const std::string noun = batch.kind == "invoice" ? "számla" : "nyugta";
    if (batch.index >= batch.roles.size()) {
        QString text = q("Mindkét " + noun + " elkészült.\n");
        for (const auto& [label, number] : batch.documents)
            text += q("\n" + label + ": " + number);
        // The reference batch is invalid from here on, so the message text is built before. The
        // batch is also over before the message box opens.
        _company_document_batch.reset();
        m_deps.prompter->information(this, QStringLiteral("Kétcéges bizonylatkiállítás elkészült"), text);
        update_invoice_actions();
        return true;
    }
    batch.current_role = batch.roles[batch.index];
    // Success has to be reported anew for each company; if it stays false,
    // company_document_finished() ends the batch.
    batch.current_success = false;
    if (!select_company_items(batch.current_role)) {
        _company_document_batch.reset();
        m_deps.prompter->warning(this, QStringLiteral("Kétcéges bizonylatkiállítás"), NEXT_COMPANY_GONE);
        return false;
    }
    const bool started = batch.kind == "invoice" ? save_and_create_invoice() : save_receipt();
    if (!started) {
        _company_document_batch.reset();
        update_invoice_actions();
        return false;
    }
    return true;
}

void SettlementManagerDialog::company_document_finished()
{
    if (!_company_document_batch)
        return;
    // After a failure the next company is not tried.
    if (!_company_document_batch->current_success) {
        _company_document_batch.reset();
        update_invoice_actions();
        return;
    }
    // With two companies the index goes from 0 to 1 and starts the second document, then from 1 to
    // 2, where the next step shows the summary. If the batch is dropped before the timer fires,
    // that step returns at once.
    ++_company_document_batch->index;
    // The next company's save starts once this task's callbacks have returned and its slot is free.
    QTimer::singleShot(0, this, [this] { _run_next_company_document(); });
}

} // namespace vyx::gui::settlement
