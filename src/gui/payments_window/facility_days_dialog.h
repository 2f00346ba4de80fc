#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "payments/payment_row.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace vyx::gui::payments_window
{

// The facility days charged to one row, set by hand with a reason (often the horse the box was booked
// for). Not modal: the office scrolls the table below while it stays open.
class FacilityDaysDialog : public QDialog
{
    Q_OBJECT
public:
    FacilityDaysDialog(const payments::PaymentRow& charge, int automatic_days,
                       const std::vector<std::string>& horse_names, QWidget* parent = nullptr);

    // Emits applied with the chosen days (nothing: automatic) and the trimmed note, then accepts.
    void apply_values();

    QComboBox* days_combo() const { return m_days; }
    QLineEdit* note_edit() const { return m_note; }

signals:
    void applied(std::optional<int> override_days, const QString& note);

private:
    QComboBox* m_days = nullptr;
    QLineEdit* m_note = nullptr;
};

} // namespace vyx::gui::payments_window
