/*
 * Records a payment for the selected checkout items in one step, without opening the itemised
 * settlement. save_quick_settlement checks the selection, asks the operator, builds the record and
 * sends it to the venue server in the background; its answer leads to write_quick_settlement,
 * which appends the record to the local file and resets the panel. If that local write fails,
 * withdraw_quick_settlement sends a reversal so that the server does not keep a payment this desk
 * has not stored. Selections the quick path cannot settle are passed to open_checkout_invoice. The
 * checkout panel is disabled while either request is out.
 */
#include <set>
#include <string>
#include <vector>

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "billing/billing_companies.h"
#include "billing/payment_summary.h"
#include "common/errors.h"
#include "common/ids.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/look/prompter.h"
#include "gui/payments_window/payments_window.h"
#include "payments/checkout_settlements.h"
#include "payments/quick_settlement.h"

namespace vyx::gui::payments_window
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString money(double amount)
{
    return q(vyx::billing::money_text(amount));
}

const QString ASSIGNED_TITLE = QStringLiteral("Már elszámolt tétel");
const QString ASSIGNED_TEXT =
    QStringLiteral("A kijelölés már elszámolt tételt tartalmaz. Frissítsd a kijelölést, majd próbáld újra.");

const char* const QUICK_WITHDRAWAL_REASON = "A fizetés helyi mentése nem sikerült.";
const char* const QUICK_WITHDRAWN = "A tornyon rögzített fizetést visszavontuk: a tételek fizetetlenek "
                                    "maradtak, a kijelölés újra rögzíthető.";
// %1 takes the reason: a refusal by the server, the error text of the failed task, or a withdrawal
// that could not be started.
const char* const QUICK_NOT_WITHDRAWN =
    "A tornyon rögzített fizetés nem vonható vissza (%1): a torony fizetettként tartja a tételeket, és a "
    "következő szinkron ide is fizetettként hozza őket.";

} // namespace

void PaymentsWindow::open_checkout_invoice()
{
    // The draft is built before the keys are collected because checkout_draft may drop an attached
    // invoice that no longer fits the selection.
    const settlement::SettlementDraft draft = checkout_draft();
    std::set<std::string> keys;
    for (const auto& item : selected_checkout_items())
        keys.insert(item.source_key);
    open_settlements(keys, draft);
}

// Shared by the refusals of the venue server and of the local file. The view is refreshed after
// the message, since the selection shown was made on outdated data. A non-empty held text is
// appended to tell what became of the server's record.
void PaymentsWindow::refuse_quick_settlement_as_assigned(const QString& held)
{
    prompter().warning(this, ASSIGNED_TITLE, held.isEmpty() ? ASSIGNED_TEXT : ASSIGNED_TEXT + held);
    refresh_checkout_view();
}

// Runs its checks from cheap to costly and returns at the first one that fails; nothing is sent or
// written until the operator has confirmed. The local settlements are checked first, then the
// server decides, and append_quick_settlement checks once more when writing.
void PaymentsWindow::save_quick_settlement()
{
    // With two companies one payment could not be booked as a single record, so each company is
    // settled in the itemised window. A missing setting counts as off.
    if (m_settings.flag(QString::fromUtf8(vyx::billing::ENABLED_KEY.data()), false)) {
        open_checkout_invoice();
        set_status(
            QStringLiteral("Kétcéges elszámolás: válaszd ki a céget, majd külön rögzítsd a fizetését."));
        return;
    }
    const std::vector<vyx::billing::PaymentItem> items =
        payments::plain_payment_items(selected_checkout_items());
    if (items.empty()) {
        prompter().information(this, QStringLiteral("Fizetés"),
                               QStringLiteral("Válassz legalább egy fizetendő tételt."));
        return;
    }
    // One item that already belongs to a settlement refuses the whole selection; the rest is not
    // recorded in part.
    const std::set<std::string> assigned = payments::assigned_item_ids(read_settlements());
    for (const auto& item : items)
        if (assigned.count(item.id) > 0) {
            refuse_quick_settlement_as_assigned();
            return;
        }
    const vyx::billing::SettlementBreakdown breakdown = vyx::billing::settlement_breakdown(items);
    const bool compensation = vyx::billing::settlement_uses_compensation(items);
    const QString method = selected_checkout_method();
    // This setting counts as on when it is missing, so setting off prizes against costs is refused
    // only after it was switched off explicitly.
    if (compensation &&
        !m_settings.flag(QString::fromUtf8(vyx::billing::DESKTOP_COMPENSATION_SETTING.data()), true)) {
        prompter().information(
            this, QStringLiteral("Külön rendezendő tételek"),
            QStringLiteral("A programbeli költség–nyeremény kompenzáció ki van kapcsolva. A "
                           "Számlázási beállításokban engedélyezhető."));
        return;
    }
    // A prize stays on the quick path only when compensation applies and the method is cash. Costs
    // of 10000 with a prize of 4000 go on to the question when paid with "Készpénz"; the same
    // selection with "Bankkártya" opens the itemised settlement.
    const bool cash_compensation = compensation && method == QStringLiteral("Készpénz");
    if (breakdown.competitor_claim != 0 && !cash_compensation) {
        set_status(QStringLiteral("A kijelölés nyereményt tartalmaz; a tételes elszámolás megnyílt."));
        open_checkout_invoice();
        return;
    }
    // Drops an attachment the selection no longer fits.
    checkout_draft();
    // A number that was typed but not looked up has no invoice data behind it. Going on would
    // record the payment without the invoice the operator believes is attached, so the lookup must
    // come first.
    if (!attached_manual_invoice && manual_invoice_number &&
        !manual_invoice_number->text().trimmed().isEmpty()) {
        prompter().warning(this, QStringLiteral("Számla csatolása"),
                           QStringLiteral("A beírt számlát előbb keresd meg és ellenőrizd."));
        return;
    }
    // Read after the checkout_draft call above, which may have reset the member. The copy keeps
    // the invoice unchanged through the questions below.
    const std::optional<vyx::billing::InvoiceLookupResult> invoice = attached_manual_invoice;
    const std::vector<payments::CheckoutItem> selected = selected_checkout_items();
    bool invoice_differs = false;
    // Both amounts start from the selected items and are replaced only by an invoice matched on
    // its foreign net total. Such an invoice with a gross of -120.5 gives 120.5 for both, because
    // abs drops the sign.
    double competitor_pays = breakdown.competitor_pays;
    double organizer_claim = breakdown.organizer_claim;
    if (invoice) {
        const payments::ManualInvoiceMatch match = manual_invoice_match(*invoice, selected);
        invoice_differs = !match.matches;
        // An invoice without Hungarian VAT: its gross is what the competitor pays.
        if (match.foreign_net_match) {
            competitor_pays = std::abs(invoice->gross_total.to_double());
            organizer_claim = competitor_pays;
        }
    }
    // A differing total does not block the payment, but the question names both sums and marks
    // every selected item as paid if accepted. The difference is also handed to
    // attach_invoice_to_record.
    if (invoice_differs) {
        const QString question =
            QStringLiteral("A számla végösszege %1 %2, a kijelölt tételek összege %3.\n\nEnnek ellenére "
                           "fizetettre állítsam az összes kijelölt tételt?")
                .arg(q(invoice->gross_total.to_string()), q(invoice->currency), money(competitor_pays));
        if (!prompter().question(this, QStringLiteral("Eltérő összegű számla"), question, false))
            return;
    } else {
        QString question = QStringLiteral("Rögzíted a kiválasztott %1 tétel fizetését?").arg(items.size());
        if (cash_compensation)
            question += QStringLiteral("\n\nKöltségek: ") + money(organizer_claim) +
                        QStringLiteral("\nNyeremények: ") + money(breakdown.competitor_claim) +
                        QStringLiteral("\nKompenzáció: ") + money(breakdown.setoff);
        else
            question += QStringLiteral("\n");
        question += QStringLiteral("\nFizetendő: ") + money(competitor_pays) +
                    QStringLiteral("\nFizetési mód: ") + method;
        if (!prompter().question(this, QStringLiteral("Fizetés rögzítése"), question, true))
            return;
    }

    std::string id = common::uuid4();
    // Erasing the dashes leaves the 32 hexadecimal digits of the UUID as the record's id.
    std::erase(id, '-');
    // Note, time, operator and machine are fixed here, before the request, so a slow answer does
    // not change what is recorded.
    const payments::QuickSettlementInput input{
        id,
        method.toStdString(),
        checkout_note ? checkout_note->text().toStdString() : std::string(),
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm")).toStdString(),
        checkout::current_operator(m_settings).toStdString(),
        checkout::current_machine(m_settings).toStdString()};
    nlohmann::ordered_json record = payments::quick_settlement_record(items, input);
    // These sums overwrite the ones derived from the items. For an ordinary invoice they are equal
    // to the breakdown; only the foreign net match makes them differ.
    if (invoice) {
        record["organizer_claim"] = organizer_claim;
        record["competitor_pays"] = competitor_pays;
        payments::attach_invoice_to_record(record, *invoice, invoice_differs);
    }

    // A file that could not take the record refuses before the venue server holds a claim for it.
    try {
        // The result is not used: the call is made for the UserError it throws when the file
        // cannot be read.
        payments::read_settlements_document(settlements_state_file());
    } catch (const UserError& error) {
        prompter().critical(this, QStringLiteral("Fizetés mentése"),
                            QStringLiteral("A fizetés nem menthető: ") + q(error.what()));
        return;
    }
    // The venue server is the finance authority: the record is committed there before it is written,
    // so two desks cannot settle one item.
    auto commit = prepare_settlement_authority_commit(nlohmann::json::parse(record.dump()));
    // Stops the operator from changing the selection or starting a second payment while the record
    // is out. Both callbacks and the refused start below enable the panel again.
    checkout_panel->setEnabled(false);
    set_status(QStringLiteral("Fizetés egyeztetése a toronnyal…"));
    // The record is captured by value, so what gets written is what was confirmed, whatever the
    // window shows by then. The callback is mutable because it adds the server's fields to that
    // copy.
    const auto handle = dispatcher().submit(
        "quick_settlement_commit", std::move(commit), true,
        std::function<void(nlohmann::json)>([this, record, cash_compensation](nlohmann::json result) mutable {
            checkout_panel->setEnabled(true);
            // An answer that is not an object, or has no "committed" field, counts as a refusal,
            // so nothing is written locally without a clear confirmation.
            if (!result.is_object() || !result.value("committed", false)) {
                refuse_quick_settlement_as_assigned();
                return;
            }
            // These fields exist only after the commit and go into the local record;
            // withdraw_quick_settlement takes them out again before it sends the record back.
            record["tower_status"] = "committed";
            record["tower_server_id"] = result.value("server_id", "");
            record["tower_version"] = result.value("version", 0);
            write_quick_settlement(record, cash_compensation);
        }),
        [this](const std::string& error) {
            checkout_panel->setEnabled(true);
            prompter().critical(this, QStringLiteral("Fizetés mentése"),
                                QStringLiteral("A fizetés nem menthető: ") + q(error));
        },
        {}, false);
    if (!handle)
        checkout_panel->setEnabled(true);
}

// Called by write_quick_settlement once the server has committed but the local file has not taken
// the record. The assigned flag picks the message: true reports items that are already settled,
// false reports a failed save with the error text.
void PaymentsWindow::withdraw_quick_settlement(const nlohmann::ordered_json& record, bool assigned,
                                               const QString& error)
{
    // The venue server would otherwise keep a paid claim on the items that its next answer merges
    // back here as paid, while the operator was told that nothing was recorded. A final settlement
    // without a document is withdrawn by its reversal with a reason, which frees its items.
    nlohmann::json withdrawal = nlohmann::json::parse(record.dump());
    // The server was sent the record without these local fields, so the reversal is built from the
    // same content plus the changes below.
    for (const char* local : {"tower_status", "tower_server_id", "tower_version"})
        withdrawal.erase(local);
    // The id stays the same while the three flags change together: unpaid, reversed, and items
    // released for a new payment.
    withdrawal["paid"] = false;
    withdrawal["payment_reversed"] = true;
    withdrawal["assignment_released"] = true;
    withdrawal["payment_reversed_at"] =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    withdrawal["payment_reversal_reason"] = QUICK_WITHDRAWAL_REASON;
    // Captures by value because it runs after this function has returned. Each outcome of the
    // withdrawal passes through it, so the panel is enabled again and the operator learns whether
    // the server still holds the payment.
    const auto report = [this, assigned, error](const QString& held) {
        checkout_panel->setEnabled(true);
        if (assigned)
            refuse_quick_settlement_as_assigned(QStringLiteral("\n\n") + held);
        else
            prompter().critical(this, QStringLiteral("Fizetés mentése"),
                                QStringLiteral("A fizetés nem menthető: ") + error + QStringLiteral("\n\n") +
                                    held);
    };
    checkout_panel->setEnabled(false);
    set_status(QStringLiteral("A tornyon rögzített fizetés visszavonása…"));
    const auto handle = dispatcher().submit(
        "quick_settlement_withdraw", prepare_settlement_authority_commit(withdrawal), true,
        std::function<void(nlohmann::json)>([report](nlohmann::json result) {
            if (result.is_object() && result.value("committed", false))
                report(q(QUICK_WITHDRAWN));
            else
                report(q(QUICK_NOT_WITHDRAWN).arg(QStringLiteral("a torony elutasította")));
        }),
        [report](const std::string& failure) { report(q(QUICK_NOT_WITHDRAWN).arg(q(failure))); }, {}, false);
    // With no handle neither callback will run, so the report is made at once.
    if (!handle)
        report(q(QUICK_NOT_WITHDRAWN).arg(QStringLiteral("a visszavonás nem indítható")));
}

// Runs only after the server's confirmation. Both failures, an item settled in the meantime and a
// UserError from the file, end in a withdrawal and leave the note, the attachment and the
// selection as they are.
void PaymentsWindow::write_quick_settlement(const nlohmann::ordered_json& record, bool cash_compensation)
{
    try {
        if (payments::append_quick_settlement(settlements_state_file(), record,
                                              m_book.collect_item_transfers()) ==
            payments::QuickSettlementWrite::already_assigned) {
            withdraw_quick_settlement(record, true, {});
            return;
        }
    } catch (const UserError& error) {
        withdraw_quick_settlement(record, false, q(error.what()));
        return;
    }
    // The settlements are read again from the file, now with the new record in them, so the rows
    // are marked as paid before the view is rebuilt.
    apply_settlements_to_payment_rows(read_settlements());
    if (checkout_note)
        checkout_note->clear();
    // The attachment and its item ids are dropped together; ids left behind would describe an
    // invoice that is gone.
    attached_manual_invoice.reset();
    attached_manual_invoice_item_ids.clear();
    if (manual_invoice_number)
        manual_invoice_number->clear();
    if (manual_invoice_remove_button)
        manual_invoice_remove_button->setEnabled(false);
    set_manual_invoice_status({});
    refresh_manual_invoice_suggestions();
    // The explicit empty set replaces the selection, since the items just paid must not stay
    // picked for a second payment.
    refresh_checkout_view(std::set<QString>{});
    // Counted from the record, because the selection has been reset by now. Two item ids and a
    // payable of 5000 end the status with "2 tétel" and that sum as money text; missing fields
    // give 0.
    const std::size_t count = record.value("item_ids", nlohmann::ordered_json::array()).size();
    set_status((cash_compensation ? QStringLiteral("Készpénzes kompenzáció rögzítve")
                                  : QStringLiteral("Fizetés rögzítve")) +
               QStringLiteral(" · %1 tétel · ").arg(count) + money(record.value("competitor_pays", 0.0)));
}

} // namespace vyx::gui::payments_window
