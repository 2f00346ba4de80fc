/*
 * Answers fee questions for the window and stores manual changes to box fees and facility days.
 * The calculations are handed to the payments rules together with the book's current settings, so
 * results follow a settings change at once. Both edits mark the row as modified, save the state,
 * refresh the checkout and, when an event is set, queue a network sync. Facility days are edited
 * in a non-modal dialog whose result is matched to a row by key.
 */
#include <QTimer>

#include "billing/facility_fees.h"
#include "gui/payments_window/facility_days_dialog.h"
#include "gui/payments_window/payments_window.h"
#include "payments/fee_rules.h"

namespace vyx::gui::payments_window
{

double PaymentsWindow::box_fee(const excel::ChargeRow& charge) const
{
    return payments::box_fee(charge, m_book.settings);
}

double PaymentsWindow::facility_fee(const excel::ChargeRow& charge) const
{
    return payments::facility_fee(charge, m_book.settings);
}

double PaymentsWindow::charge_total(const excel::ChargeRow& charge) const
{
    return payments::charge_total(charge, m_book.settings);
}

std::vector<vyx::billing::BoxFeeOption> PaymentsWindow::settlement_box_fee_options() const
{
    return payments::settlement_box_fee_options(event_information, m_book.settings.box_vat_on());
}

// No value and 0 have the same effect: both store a net fee of 0.0.
void PaymentsWindow::set_charge_box_fee(payments::PaymentRow& charge, std::optional<double> net_amount)
{
    charge.stable_fee = net_amount.value_or(0.0);
    charge.payment_modified = true;
    m_book.save_payment_state();
    refresh_checkout_view();
    if (event_id)
        QTimer::singleShot(0, this, [this] { start_network_sync(); });
}

std::vector<std::string> PaymentsWindow::known_horse_names() const
{
    return payments::known_horse_names(m_book.rows);
}

// Opens the dialog without blocking and keeps at most one current; an index outside the rows is
// ignored. The negative test comes first because -1 cast to size_t would become a huge index.
void PaymentsWindow::edit_facility_days(int row_index, QWidget* dialog_parent)
{
    if (row_index < 0 || row_index >= static_cast<int>(m_book.rows.size()))
        return;
    const payments::PaymentRow& charge = m_book.rows[static_cast<std::size_t>(row_index)];
    if (facility_days_dialog)
        facility_days_dialog->close();
    auto* dialog = new FacilityDaysDialog(charge, vyx::billing::facility_day_count(charge),
                                          known_horse_names(), dialog_parent ? dialog_parent : this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The row is found again by its key: the rows may be reloaded while the dialog is open.
    const std::string key = payments::row_key(charge);
    // The first row with the same key receives the change. If a reload has removed that row, the
    // loop ends without applying anything.
    connect(dialog, &FacilityDaysDialog::applied, this,
            [this, key](std::optional<int> days, const QString& note) {
                for (auto& row : m_book.rows)
                    if (payments::row_key(row) == key) {
                        apply_facility_days(row, days, note.toStdString());
                        return;
                    }
            });
    // The pointer is cleared only if it still refers to this dialog, so an older one finishing
    // late cannot wipe out its replacement. As the dialog deletes itself on close, the reset also
    // prevents a dangling pointer.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (facility_days_dialog == dialog)
            facility_days_dialog = nullptr;
    });
    facility_days_dialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// With a value, the day count is stored as text along with the trimmed note: 3 becomes "3", and 0
// becomes "0", which is still an override. Without a value both override and note are cleared, and
// the note passed in is ignored.
void PaymentsWindow::apply_facility_days(payments::PaymentRow& charge, std::optional<int> override_days,
                                         const std::string& note)
{
    if (override_days) {
        charge.facility_days_override = std::to_string(*override_days);
        charge.facility_fee_note = QString::fromStdString(note).trimmed().toStdString();
    } else {
        charge.facility_days_override.reset();
        charge.facility_fee_note.clear();
    }
    charge.payment_modified = true;
    // Copied before the refresh so the row can be looked up again afterwards; the signal then
    // carries the row as it stands in the book, not the reference passed in.
    const std::string key = payments::row_key(charge);
    refresh_checkout_view();
    m_book.save_payment_state();
    for (const auto& row : m_book.rows)
        if (payments::row_key(row) == key) {
            emit facility_days_changed(row);
            break;
        }
    if (event_id)
        QTimer::singleShot(0, this, [this] { start_network_sync(); });
}

} // namespace vyx::gui::payments_window
