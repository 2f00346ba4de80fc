// Saving a settlement from the desk: the refusals in their order, the record, the issuer frozen into
// it, externally issued numbers, the venue server's confirmation, the earlier version's keys, the
// payment cycle and the totals panel.
#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "common/clock.h"
#include "common/text.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/prompter.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_record.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::billing::PaymentItem;

// Takes the form and the ticked items through the refusals into a JSON record, has the venue
// server confirm it, and only then puts it into `settlements` and writes the state out. The two
// save buttons lead to save_settlement with different arguments, after the per-company batch has
// had its chance to take over. A commit either blocks the save until the answer is there or runs
// in the background, in which case the answer is later written into the record found by its id.
// The totals panel is worked out from the same selection and withdraws a card confirmation whose
// amount no longer fits.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string text_of(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// A missing key and a null both read as empty text. Strings come without quotes, other values as
// their JSON text, so the number 12 gives "12".
std::string json_text(const Json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// Only a real JSON true counts; the text "true" or the number 1 reads as false.
bool json_flag(const Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

const QString COMMIT_REFUSED = QStringLiteral("A torony nem fogadta el az elszámolást.");

} // namespace

// To be called once: repeated connections of these lambdas would add up, and one click would save
// twice.
void SettlementManagerDialog::connect_settlement_actions()
{
    connect(save_button, &QPushButton::clicked, this, [this] { save_without_invoice(); });
    connect(invoice_button, &QPushButton::clicked, this, [this] { save_and_create_invoice(); });
    connect(card_confirm_button, &QPushButton::clicked, this, [this] { mark_card_payment_successful(); });
    connect(card_reset_button, &QPushButton::clicked, this, [this] { reset_card_payment(); });
    // This signal also fires when code changes the selected text, not only when the user does, so
    // payment_method_changed has to cope with both.
    connect(payment_method, &QComboBox::currentTextChanged, this, [this] { payment_method_changed(); });
    connect(card_terminal_settings_action, &QAction::triggered, this, [this] { configure_card_terminal(); });
    connect_document_actions();
    connect_naturasoft_action();
    connect_company_actions();
}

// Compensation counts as enabled when the setting has never been stored, in the billing store as
// well as in the local settings.
bool SettlementManagerDialog::desktop_compensation_enabled() const
{
    if (m_deps.billing)
        return m_deps.billing->flag(vyx::billing::DESKTOP_COMPENSATION_SETTING, true);
    return m_deps.settings->flag(q(std::string(vyx::billing::DESKTOP_COMPENSATION_SETTING)), true);
}

// Tells the user itself when it refuses, so a caller only has to stop on false.
bool SettlementManagerDialog::validate_compensation_selection(const std::vector<PaymentItem>& selection)
{
    if (desktop_compensation_enabled() || !vyx::billing::settlement_uses_compensation(selection))
        return true;
    m_deps.prompter->information(
        this, QStringLiteral("Külön rendezendő tételek"),
        QStringLiteral("A programbeli költség–nyeremény kompenzáció ki van kapcsolva.\n\nJelölj ki csak "
                       "költségtételeket vagy csak nyereményt, és készíts két külön elszámolást."));
    return false;
}

// Collects the per-item defaults and the older single rate from whichever store is in use and
// leaves the choice between them to desk_item_vat_rate.
std::string SettlementManagerDialog::item_vat_rate(const PaymentItem& item) const
{
    vyx::billing::VatDefaults defaults;
    std::string legacy;
    if (m_deps.billing) {
        if (const auto shared = vyx::billing::vat_defaults(*m_deps.billing))
            defaults = *shared;
        legacy = m_deps.billing->text(vyx::billing::LEGACY_VAT_KEY, "27");
    } else {
        const std::optional<Json> saved = common::parse_json(
            m_deps.settings->text(q(std::string(vyx::billing::VAT_DEFAULTS_KEY))).toStdString());
        if (saved && saved->is_object()) {
            for (const auto& [key, value] : saved->items()) {
                // Only text values are taken over; an entry of another type is left out of the
                // defaults.
                if (value.is_string())
                    defaults[key] = value.get<std::string>();
            }
        }
        legacy = m_deps.settings->text(q(std::string(vyx::billing::LEGACY_VAT_KEY)), QStringLiteral("27"))
                     .toStdString();
    }
    // The default given to the reads above covers a missing key. A key stored with blank text
    // still arrives blank, so the fallback is applied once more.
    if (common::trim(legacy).empty())
        legacy = "27";
    return desk_item_vat_rate(item, defaults, legacy);
}

double SettlementManagerDialog::item_net_amount(const PaymentItem& item) const
{
    // Costs carry a negative amount and the net is worked out on the size alone: -1270 goes in as
    // 1270.
    return vyx::billing::net_from_gross(std::abs(item.amount), item_vat_rate(item));
}

// Sums the net of the items with a negative amount, which are the costs. No selection given means
// the one on the desk, whereas an empty list is taken at its word and gives 0.
double
SettlementManagerDialog::selected_cost_net(const std::optional<std::vector<PaymentItem>>& selection) const
{
    const std::vector<PaymentItem> chosen = selection ? *selection : selected_items();
    double net = 0.0;
    for (const PaymentItem& item : chosen) {
        if (item.amount < 0)
            net += item_net_amount(item);
    }
    return net;
}

// The roles that have at least one non-prize item. The outer loop runs over ROLES, so the result
// follows that order and not the order of the items, and two items of one role add a single entry.
// Without a billing store the list is empty.
std::vector<std::string>
SettlementManagerDialog::company_cost_roles(const std::optional<std::vector<PaymentItem>>& selection) const
{
    const std::vector<PaymentItem> chosen = selection ? *selection : selected_items();
    std::vector<std::string> roles;
    if (!m_deps.billing)
        return roles;
    for (const auto& [role, title] : vyx::billing::ROLES) {
        for (const PaymentItem& item : chosen) {
            if (item.kind != "prize" && vyx::billing::item_role(*m_deps.billing, item) == role) {
                roles.push_back(role);
                break;
            }
        }
    }
    return roles;
}

// The role's own field comes first; when it is missing or holds only spaces, the field common to
// the companies is used.
std::string SettlementManagerDialog::manual_company_document_number(const std::string& role) const
{
    if (const auto field = manual_company_documents.find(q(role)); field != manual_company_documents.end()) {
        if (std::string own = common::trim(text_of(field->second)); !own.empty())
            return own;
    }
    return common::trim(text_of(manual_company_invoice));
}

// Text in the common field is enough whatever roles are asked for. Leaving out the roles checks
// the fields of both the exempt and the taxable role, while an empty list checks no role field at
// all.
bool SettlementManagerDialog::has_manual_company_document_number(
    const std::optional<std::vector<std::string>>& roles) const
{
    if (!manual_company_invoice->text().isEmpty())
        return true;
    const std::vector<std::string> wanted =
        roles ? *roles
              : std::vector<std::string>{std::string(vyx::billing::ROLE_EXEMPT),
                                         std::string(vyx::billing::ROLE_TAXABLE)};
    for (const std::string& role : wanted) {
        if (const auto field = manual_company_documents.find(q(role));
            field != manual_company_documents.end() && !field->second->text().isEmpty())
            return true;
    }
    return false;
}

// Empty text means no conflict, and that is what save_settlement tests; otherwise the result can
// be shown as it is.
std::string SettlementManagerDialog::first_assignment_conflict(const std::vector<std::string>& item_ids) const
{
    const std::optional<std::size_t> holder = first_conflicting_holder(settlements, current_id, item_ids);
    if (!holder)
        return {};
    return "Ez a tétel már szerepel egy másik elszámolásban: " +
           item_assignment_label(&settlements[*holder]).toStdString();
}

// Checks, builds, confirms and stores one settlement. Refusals up to and including the commit come
// before `settlements` is changed here, so the list stays as it was. The two skip flags drop only
// the compensation check and the card check; the others apply to every caller. True means that the
// record is in the list and the state has been written.
bool SettlementManagerDialog::save_settlement(bool paid, const std::string& document_kind, bool show_message,
                                              bool skip_compensation_check, bool skip_card_payment_check)
{
    const common::Json* shown = current_settlement();
    // A withdrawn settlement stays as history, and its changes have to go into a new one.
    if (shown && json_flag(*shown, "assignment_released")) {
        m_deps.prompter->information(
            this, QStringLiteral("Visszavont elszámolás"),
            QStringLiteral("A visszavont előzmény nem írható felül. Válaszd az Új elszámolás műveletet."));
        return false;
    }
    const std::vector<std::string> ids = selected_item_ids();
    if (const std::string conflict = first_assignment_conflict(ids); !conflict.empty()) {
        m_deps.prompter->warning(this, QStringLiteral("Már elszámolt tétel"), q(conflict));
        return false;
    }
    if (ids.empty()) {
        m_deps.prompter->information(this, QStringLiteral("Elszámolás"),
                                     QStringLiteral("Válassz legalább egy tételt."));
        return false;
    }
    if (!validate_company_selection())
        return false;
    const std::vector<PaymentItem> chosen = selected_items();
    if (!skip_compensation_check && !validate_compensation_selection(chosen))
        return false;
    if (billing_name->text().trimmed().isEmpty()) {
        m_deps.prompter->information(this, QStringLiteral("Elszámolás"),
                                     QStringLiteral("Add meg a számlázási nevet."));
        return false;
    }
    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(chosen);
    if (!skip_card_payment_check && !validate_card_payment(paid, split))
        return false;
    if (paid && split.competitor_claim != 0 && counter_document_number->text().trimmed().isEmpty()) {
        // The advanced part is opened before the message, so the user returns to a form that shows
        // the field to fill in.
        advanced_toggle->setChecked(true);
        set_advanced_fields_visible(true);
        m_deps.prompter->information(this, QStringLiteral("Hiányzó nyereménybizonylat"),
                                     QStringLiteral("Fizetett elszámoláshoz add meg a versenyző számlájának "
                                                    "vagy a kifizetői bizonylatnak a számát."));
        return false;
    }

    // An id that is no longer in the list leaves this empty, and the save then goes on as a new
    // settlement with a new id. The position is used again after the commit, whose wait runs an
    // event loop, so nothing handled there may reorder or shorten `settlements`.
    std::optional<std::size_t> previous_index;
    if (current_id) {
        for (std::size_t index = 0; index < settlements.size(); ++index) {
            if (SettlementStore::record_id(settlements[index]) == *current_id) {
                previous_index = index;
                break;
            }
        }
    }
    // A copy of the earlier version, or null for a new settlement, which is why is_object is asked
    // before its keys are used.
    const Json previous = previous_index ? settlements[*previous_index] : Json();

    const common::Clock& clock = m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
    // Sixteen characters keep date, hour and minute: ten for the date, the 'T', and five for
    // "14:30". The seconds are cut off.
    const std::string now = common::local_iso_seconds(clock.now_utc()).substr(0, 16);
    SettlementForm form;
    form.billing_name = text_of(billing_name);
    form.billing_address = text_of(billing_address);
    form.tax_number = text_of(tax_number);
    form.billing_email = text_of(billing_email);
    form.contact_name = text_of(contact_name);
    form.contact_phone = text_of(contact_phone);
    form.payment_method = payment_method->currentText().toStdString();
    form.card_payment_status = card_payment_status.toStdString();
    form.card_transaction_id = text_of(card_transaction_id);
    form.card_payment_at = card_payment_at.toStdString();
    form.card_payment_amount = card_payment_amount;
    form.counter_document_type = counter_document_type->currentText().toStdString();
    form.counter_document_number = text_of(counter_document_number);
    form.note = text_of(note);
    // A settlement keeps its id through later saves. A new id is 32 lowercase hex digits without
    // braces or hyphens.
    const std::string id =
        previous_index ? *current_id : QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
    // The record names every ticked id, also one whose item is no longer on the desk.
    Json record = build_settlement_record(id, form, chosen, ids, paid, document_kind, now);
    // Only a first save takes over the invoice attached to the draft; later ones get their earlier
    // keys through merge_with_previous.
    if (!previous_index)
        apply_attached_invoice(record, draft_attached_invoice);

    std::optional<vyx::billing::IssuerSnapshot> issuer;
    if (m_deps.billing) {
        try {
            // The earlier version goes in too, not just the selection. An invalid_argument is a
            // refusal meant for the user and its text is shown as it is; other exceptions pass on
            // to the caller.
            issuer = vyx::billing::issuer_for_selection(*m_deps.billing, chosen, previous);
        } catch (const std::invalid_argument& error) {
            m_deps.prompter->warning(this, QStringLiteral("Cégenkénti elszámolás"),
                                     QString::fromUtf8(error.what()));
            return false;
        }
    }
    if (issuer) {
        record["issuer_company"] = vyx::billing::to_json(*issuer);
        const common::Json& frozen =
            common::get_array(previous.is_object() ? previous : Json::object(), "issuer_items");
        // The snapshots are taken once. A record that already has issuer_items keeps them, so a
        // later change in the items' company data does not alter a settlement made before it.
        record["issuer_items"] =
            frozen.empty() ? vyx::billing::item_snapshots(*m_deps.billing, chosen) : frozen;
        const std::string number = manual_company_document_number(issuer->role);
        // An invoice or receipt number already on the record wins: a number typed by hand is then
        // neither checked nor recorded over it.
        const bool documented =
            previous.is_object() && (!common::trim(json_text(previous, "invoice_number")).empty() ||
                                     !common::trim(json_text(previous, "receipt_number")).empty());
        if (!number.empty() && !documented) {
            // The kind comes from the data behind the combo box entry, not from its visible text,
            // and an entry without data counts as an invoice.
            std::string kind = manual_company_document_type->currentData().toString().toStdString();
            if (kind.empty())
                kind = "invoice";
            // The issuer and the kind go into the check along with the number, since the same
            // number can occur at another company. The settlement's own id goes in as well,
            // because an edited one is already in the list.
            if (external_number_taken(settlements, id, issuer->id, kind, number)) {
                m_deps.prompter->warning(
                    this, QStringLiteral("Már rögzített bizonylat"),
                    QStringLiteral("Ez a bizonylatszám ennél a cégnél már szerepel egy elszámolásban."));
                return false;
            }
            record_external_document(record, kind, number, now);
        }
    }

    // The earlier version's keys and the payment cycle go in before the commit, so the venue server
    // confirms exactly what the file will hold.
    if (previous_index)
        record = merge_with_previous(record, previous);
    // On refusal the local record is simply dropped, including the pending status written into it,
    // and the form stays as it was for another try.
    if (!commit_authority_update(record, true))
        return false;

    // Replacing in place keeps the settlement's position in the list.
    if (previous_index)
        settlements[*previous_index] = record;
    else
        settlements.push_back(record);

    // Set before the refreshes below, since update_totals and others ask for the current
    // settlement. From here on a repeated save replaces this record instead of adding a second
    // one.
    current_id = id;
    remember_invoice_partner(record);
    remember_contact_defaults();
    m_deps.settings->set_value(QStringLiteral("szamlazz_hu/last_billing_name"),
                               q(json_text(record, "billing_name")));
    m_deps.settings->set_value(QStringLiteral("szamlazz_hu/last_billing_address"),
                               q(json_text(record, "billing_address")));

    // The list and current_id already hold the record at this point. If the write fails it stays
    // in memory, and saving again writes the same settlement under the same id.
    if (!write_state_or_warn())
        return false;
    refresh_settlement_list();
    select_current_settlement_quietly();
    update_invoice_actions();
    update_totals();
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
    populate_items({ids.begin(), ids.end()});

    if (show_message) {
        QString text = q(vyx::billing::payment_recorded_message(json_text(record, "payment_method")));
        if (issuer) {
            std::string number = json_text(record, "invoice_number");
            if (number.empty())
                number = json_text(record, "receipt_number");
            if (number.empty())
                number = "Nincs";
            text += q("\n\nCég: " + issuer->name + "\nBizonylat: " + number);
        } else {
            text += QStringLiteral("\n\nA fizetés számlázás nélkül rögzítve.");
        }
        m_deps.prompter->information(this, QStringLiteral("Fizetés rögzítve"), text);
    }
    return true;
}

// The batch is asked first. A value from it is the final answer, while an empty optional means
// that it does not apply and the ordinary save goes ahead, marked as paid and without a document.
bool SettlementManagerDialog::save_without_invoice()
{
    if (const std::optional<bool> handled = save_manual_company_document_batch(std::nullopt))
        return *handled;
    return save_settlement(true, "none", true);
}

bool SettlementManagerDialog::save_and_create_invoice()
{
    // With a batch already under way this call handles one of its steps, so it must not start
    // another.
    if (!_company_document_batch) {
        if (const std::optional<bool> handled = start_company_document_batch("invoice"))
            return *handled;
    }
    // Read after the start call, which may have changed the batch, and kept for the end, where
    // create_invoice has already run.
    const bool in_batch = _company_document_batch.has_value();
    if (!validate_company_selection())
        return false;
    const std::vector<std::string> roles = company_cost_roles();
    // The role's own field can be used only when the costs belong to exactly one role. With none
    // or several, only the common field counts.
    const std::string number = roles.size() == 1 ? manual_company_document_number(roles.front())
                                                 : common::trim(text_of(manual_company_invoice));
    // A typed number is taken only while the shown settlement has no invoice, receipt or external
    // number yet. It then stands for the document: the settlement is saved as invoiced and
    // create_invoice is not called.
    bool numbers_open = true;
    if (const common::Json* shown = current_settlement()) {
        for (const char* key : {"invoice_number", "receipt_number", "external_document_number"})
            numbers_open = numbers_open && common::trim(json_text(*shown, key)).empty();
    }
    if (!number.empty() && numbers_open)
        return save_settlement(true, "invoice", true);
    // Asked only here because a document issued elsewhere, handled above, can be recorded without
    // an address.
    if (billing_address->text().trimmed().isEmpty()) {
        advanced_toggle->setChecked(true);
        set_advanced_fields_visible(true);
        m_deps.prompter->information(this, QStringLiteral("Hiányzó számlázási cím"),
                                     QStringLiteral("A számla kiállításához add meg a számlázási címet."));
        billing_address->setFocus();
        return false;
    }
    // A missing key opens the invoicing settings and is then read again. If it is still blank, the
    // method stops before anything is saved.
    if (common::trim(billing_value("szamlazz_hu/agent_key")).empty()) {
        configure_invoicing();
        if (common::trim(billing_value("szamlazz_hu/agent_key")).empty())
            return false;
    }
    // The recorded message is turned off because issuing follows straight away. Within a batch the
    // card check is skipped as well.
    if (!save_settlement(true, "invoice", false, false, in_batch))
        return false;
    create_invoice();
    // Outside a batch the finished save is enough. Within one, invoice_thread must also be
    // non-empty after create_invoice, so the batch does not take a step for started when it was
    // not.
    return !in_batch || !invoice_thread.empty();
}

void SettlementManagerDialog::update_totals()
{
    const std::vector<PaymentItem> chosen = selected_items();
    update_company_summary(chosen);
    SetoffRule rule = SetoffRule::Allowed;
    if (!desktop_compensation_enabled() && vyx::billing::settlement_uses_compensation(chosen))
        rule = SetoffRule::Disabled;
    // Asked only for a new settlement, and it overrides the Disabled rule set above. Unlike
    // company_cost_roles it counts prizes too, so a cost of one company and a prize of the other
    // already give two roles.
    if (m_deps.billing && vyx::billing::enabled(*m_deps.billing) && !current_settlement()) {
        std::set<std::string> roles;
        for (const PaymentItem& item : chosen)
            roles.insert(vyx::billing::item_role(*m_deps.billing, item));
        if (roles.size() > 1)
            rule = SetoffRule::AcrossCompanies;
    }
    const TotalsTexts texts = totals_texts(chosen, selected_cost_net(chosen), rule);
    cost_label->setText(q(texts.costs));
    prize_label->setText(q(texts.prizes));
    item_count_label->setText(q(texts.counts));
    setoff_label->setText(q(texts.setoff));
    payable_label->setText(q(texts.payable));

    const vyx::billing::SettlementBreakdown split = vyx::billing::settlement_breakdown(chosen);
    // Signed: 5000 due from the competitor gives 5000, while 2000 due from the organizer gives
    // -2000.
    const double payable = split.competitor_pays - split.organizer_pays;
    // A confirmation holds only for the amount it was given for. If 5000 was confirmed and an item
    // of 1000 is then unticked, 4000 is payable and the payment goes back to pending, without
    // time, amount or transaction number. Differences below 0.01 are taken as rounding.
    if (card_payment_status == QStringLiteral("successful") &&
        std::abs(card_payment_amount - payable) >= 0.01) {
        card_payment_status = QStringLiteral("pending");
        card_payment_at.clear();
        card_payment_amount = 0.0;
        card_transaction_id->clear();
    }
    // Comes after the possible reset, so that the panel shows the state that now holds.
    update_card_payment_panel();
    if (customer_display && customer_display->is_enabled())
        schedule_customer_display_refresh();
}

// Asks the venue server to accept the settlement and waits for the answer, writing the outcome
// into the record passed in. `required` decides only whether a failure is shown, not what is
// returned. A host without an authority commit counts as agreement, and the record then gets no
// tower keys.
bool SettlementManagerDialog::commit_authority_update(common::Json& settlement, bool required)
{
    if (!m_host->has_authority_commit())
        return true;
    const std::string id = SettlementStore::record_id(settlement);
    const Json payload = commit_payload(settlement);
    std::optional<TowerCommitResult> result;
    QString failure;
    try {
        TowerCommitTask task = m_host->prepare_settlement_authority_commit(payload);
        // A task from the host runs in the background while a local event loop keeps the window
        // alive. An empty one means that the host does the commit directly, within this call.
        if (task) {
            QEventLoop loop;
            QProgressDialog progress(QStringLiteral("A kijelölt tételek ellenőrzése a bírói toronynál…"), {},
                                     0, 0, this);
            progress.setWindowTitle(QStringLiteral("Torony ellenőrzése"));
            // There is no cancelling, because the save cannot go on without an answer. The range
            // from 0 to 0 gives a busy bar, and the minimum duration keeps it from flashing up on
            // a quick reply.
            progress.setCancelButton(nullptr);
            progress.setWindowModality(Qt::WindowModal);
            progress.setMinimumDuration(250);
            // Shared with the callbacks, which keep these values alive for as long as they need
            // them. The last callback also refers to the loop and the progress window on this
            // stack, so the method has to wait for it before it leaves.
            auto finished = std::make_shared<bool>(false);
            auto kept = std::make_shared<std::optional<TowerCommitResult>>();
            auto error = std::make_shared<std::optional<std::string>>();
            const auto handle = background_tasks->submit(
                "authority_commit_required:" + id, std::move(task), true,
                [kept](TowerCommitResult answer) { *kept = std::move(answer); },
                [error](const std::string& text) { *error = text; },
                [finished, &loop, &progress] {
                    *finished = true;
                    progress.close();
                    loop.quit();
                },
                false);
            if (!handle)
                throw std::runtime_error("A torony-ellenőrzés háttérfeladata nem indítható el.");
            // If the task has finished by now, quit was called before exec and had no effect, so
            // entering the loop would wait forever.
            if (!*finished)
                loop.exec();
            // A reported error takes precedence over an answer. With neither, a default result
            // stands in and the check of `committed` below decides.
            if (*error)
                throw std::runtime_error(**error);
            result = kept->value_or(TowerCommitResult{});
        } else {
            result = m_host->commit_settlement_to_tower(payload);
        }
        // Thrown so that a refusal takes the same way as a task that failed or could not be
        // started: one text, one warning, one status.
        if (!result->committed)
            throw std::runtime_error(COMMIT_REFUSED.toStdString());
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure.isEmpty()) {
        settlement["tower_status"] = "committed";
        settlement["tower_server_id"] = result->server_id;
        // An answer without a version is stored as 0. The error of an earlier attempt is removed
        // too, so a confirmed record does not keep an outdated message.
        settlement["tower_version"] = result->version.value_or(0);
        settlement.erase("tower_error");
        return true;
    }
    settlement["tower_status"] = "pending";
    settlement["tower_error"] = failure.toStdString();
    if (required)
        m_deps.prompter->warning(this, QStringLiteral("A torony nem igazolta vissza"),
                                 failure +
                                     QStringLiteral("\n\nA végleges bizonylat kiállítása nem indult el."));
    return false;
}

// Starts a commit without waiting for it. True means only that the task was accepted; the outcome
// arrives later in one of the two callbacks. A record without an id, a host without an authority
// commit and an empty task give false and leave the record alone, while a failed preparation or
// start is noted on it.
bool SettlementManagerDialog::queue_authority_update(const common::Json& settlement)
{
    const std::string id = SettlementStore::record_id(settlement);
    if (id.empty() || !m_host->has_authority_commit())
        return false;
    TowerCommitTask task;
    try {
        task = m_host->prepare_settlement_authority_commit(commit_payload(settlement));
    } catch (const std::exception& error) {
        authority_update_failed(id, error.what());
        return false;
    }
    if (!task)
        return false;
    // The callbacks carry the id and not a pointer, because `settlements` can grow or move its
    // records before the answer comes. The task's name differs from that of the blocking commit,
    // so the two are not submitted under one name.
    const auto handle = background_tasks->submit(
        "authority_commit:" + id, std::move(task), true,
        [this, id](TowerCommitResult result) { authority_update_succeeded(id, result); },
        [this, id](const std::string& message) { authority_update_failed(id, message); }, {}, false);
    if (!handle) {
        authority_update_failed(id, "A torony-visszaigazolás háttérfeladata nem indítható el.");
        return false;
    }
    return true;
}

// Runs when a queued commit has been answered. A settlement that is no longer in the list ends it
// without a write.
void SettlementManagerDialog::authority_update_succeeded(const std::string& settlement_id,
                                                         const TowerCommitResult& result)
{
    common::Json* record = nullptr;
    for (common::Json& candidate : settlements) {
        if (SettlementStore::record_id(candidate) == settlement_id)
            record = &candidate;
    }
    if (!record)
        return;
    // An answer can arrive and still be a refusal; it then goes the way of a failure, with the
    // same text as in the blocking commit.
    if (!result.committed) {
        authority_update_failed(settlement_id, COMMIT_REFUSED.toStdString());
        return;
    }
    (*record)["tower_status"] = "committed";
    (*record)["tower_server_id"] = result.server_id;
    (*record)["tower_version"] = result.version.value_or(0);
    record->erase("tower_error");
    // The answer comes outside any save, so the status has to be written out here, or it would
    // exist only in memory.
    write_state_or_warn();
    refresh_settlement_list();
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
}

// Marks the settlement as pending and keeps the reason in the record instead of raising a dialog
// for it, since the user may be busy with something else by then. A blank message is replaced, so
// tower_error is never stored empty.
void SettlementManagerDialog::authority_update_failed(const std::string& settlement_id,
                                                      const std::string& message)
{
    common::Json* record = nullptr;
    for (common::Json& candidate : settlements) {
        if (SettlementStore::record_id(candidate) == settlement_id)
            record = &candidate;
    }
    if (!record)
        return;
    (*record)["tower_status"] = "pending";
    (*record)["tower_error"] = message.empty() ? std::string("Ismeretlen toronyhiba") : message;
    // The same steps as after a success: write the state first, then refresh the list and, if the
    // host wants it, the payment rows.
    write_state_or_warn();
    refresh_settlement_list();
    if (m_host->has_saved_callback())
        m_host->apply_settlements_to_payment_rows(settlements);
}

} // namespace vyx::gui::settlement
