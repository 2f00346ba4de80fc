/*
 * Builds a small form that lets the operator replace the automatic day count of one charge row and
 * attach a note. The constructor fills the day list and the note from the row, and the row itself
 * is not written here. The choice leaves through the applied signal when the accept button runs
 * apply_values, while the reject button closes the dialog without emitting. An empty item value
 * stands for automatic from the list through to the signal.
 */
#include "gui/payments_window/facility_days_dialog.h"

#include <algorithm>

#include <QCompleter>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "common/text.h"

namespace vyx::gui::payments_window
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The stored override is text: " 3 " is trimmed and gives 3, while an unset value or text such as
// "3.5" gives nothing, which the caller treats as automatic.
std::optional<int> override_of(const excel::ChargeRow& charge)
{
    if (!charge.facility_days_override)
        return std::nullopt;
    // toInt returns 0 on failure, and 0 is also a valid choice, so only the flag tells them apart.
    bool ok = false;
    const int value = QString::fromStdString(common::trim(*charge.facility_days_override)).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

FacilityDaysDialog::FacilityDaysDialog(const payments::PaymentRow& charge, int automatic_days,
                                       const std::vector<std::string>& horse_names, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Létesítményhasználati díj"));
    setMinimumWidth(430);
    setModal(false);
    // The payments window's style reaches the dialog's widgets but not its own background.
    setObjectName(QStringLiteral("FacilityDaysDialog"));
    // The selector matches the object name set above, so both strings must change together.
    setStyleSheet(QStringLiteral("QDialog#FacilityDaysDialog { background: #04172a; }"));

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(q(charge.rider_name) + QStringLiteral(" – ") + q(charge.horse_name), this);
    title->setObjectName(QStringLiteral("FacilityDaysTitle"));
    layout->addWidget(title);

    auto* form = new QFormLayout();
    m_days = new QComboBox(this);
    m_days->addItem(QStringLiteral("Automatikus (%1 nap)").arg(automatic_days), QVariant());
    // The list covers at least 0 to 14 and grows with the automatic count: 5 ends at 14, 20 ends
    // at 20.
    const int last = std::max(automatic_days, 14);
    for (int day = 0; day <= last; ++day)
        m_days->addItem(QStringLiteral("%1 nap").arg(day), day);
    if (const auto current = override_of(charge)) {
        const int index = m_days->findData(*current);
        // findData gives -1 for a day outside the list, and the automatic entry at index 0 is then
        // selected.
        m_days->setCurrentIndex(index >= 0 ? index : 0);
    }
    form->addRow(QStringLiteral("Felszámítandó napok:"), m_days);

    m_note = new QLineEdit(q(charge.facility_fee_note), this);
    m_note->setPlaceholderText(QStringLiteral("Például: a boxot az ÉJFÉLI KORALL lóhoz foglalták"));
    QStringList names;
    for (const auto& name : horse_names) {
        const QString text = q(common::trim(name));
        if (!text.isEmpty() && !names.contains(text))
            names.append(text);
    }
    // Names that fold to the same text keep their incoming order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return common::fold_text(a.toStdString()) < common::fold_text(b.toStdString());
    });
    auto* completer = new QCompleter(names, m_note);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Typed text matches anywhere in a name, and the note still accepts free text.
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(12);
    m_note->setCompleter(completer);
    form->addRow(QStringLiteral("Indoklás / másik ló:"), m_note);
    layout->addLayout(form);

    auto* hint = new QLabel(
        QStringLiteral("Az ablak nyitva maradhat; közben az alatta lévő táblázat görgethető."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Alkalmazás"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Mégse"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { apply_values(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void FacilityDaysDialog::apply_values()
{
    const QVariant value = m_days->currentData();
    // Day 0 holds a valid value and is emitted as 0, distinct from automatic.
    emit applied(value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt,
                 m_note->text().trimmed());
    accept();
}

} // namespace vyx::gui::payments_window
