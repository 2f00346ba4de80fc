/*
 * Builds the modal form for one income or expense entry and returns what was typed as trimmed
 * values. The confirm button leads to confirm(), which checks the input, stores the operator name
 * through the profile functions and only then accepts the dialog. The ledger is not touched here:
 * the caller reads values() after acceptance and stores the entry itself.
 */
#include "gui/checkout/cash_entry_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "common/errors.h"
#include "gui/checkout/cash_theme.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/look/prompter.h"

namespace vyx::gui::checkout
{
namespace
{

const QString FORM_TITLE = QStringLiteral("Pénztári tétel");

} // namespace

// Any type other than "income" gets the expense list. The first text is what the form starts with,
// since a combo box selects the first item added to it.
QStringList cash_categories(const QString& entry_type)
{
    if (entry_type == QLatin1String("income"))
        return {QStringLiteral("Versenyzői befizetés"), QStringLiteral("Pénztár feltöltése"),
                QStringLiteral("Visszatérítés beérkezése"), QStringLiteral("Egyéb bevétel")};
    return {QStringLiteral("Bírói díj"),
            QStringLiteral("Pályaépítői díj"),
            QStringLiteral("Személyzeti kifizetés"),
            QStringLiteral("Beszerzés"),
            QStringLiteral("Versenyzői visszatérítés"),
            QStringLiteral("Szállítás"),
            QStringLiteral("Egyéb kiadás")};
}

CashEntryDialog::CashEntryDialog(const QString& entry_type, app::SettingsStore& settings,
                                 look::Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_type(entry_type), m_settings(settings), m_prompter(prompter)
{
    // Drives the title and the look of the confirm button only; m_type keeps the text as it was
    // passed and values() returns it unchanged.
    const bool income = entry_type == QLatin1String("income");
    const QString title = income ? QStringLiteral("Bevétel rögzítése") : QStringLiteral("Kiadás rögzítése");
    setWindowTitle(title);
    setObjectName(QStringLiteral("CashEntryDialog"));
    resize(560, 430);
    setModal(true);
    setStyleSheet(CASH_ENTRY_STYLESHEET);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(10);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("CashHeading"));
    layout->addWidget(heading);
    auto* subtitle = new QLabel(
        QStringLiteral("A rögzítés időpontját és a gép azonosítóját a program automatikusan menti."), this);
    subtitle->setObjectName(QStringLiteral("CashMuted"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("CashPanel"));
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(16, 14, 16, 14);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(9);
    m_amount = new QSpinBox(panel);
    // Zero is allowed in the field as its starting value and is refused later by confirm(). The
    // upper limit of 1000000000 still fits a 32-bit int, which is what the spin box holds.
    m_amount->setRange(0, 1000000000);
    m_amount->setSingleStep(1000);
    m_amount->setSuffix(QStringLiteral(" Ft"));
    m_amount->setLocale(QLocale(QLocale::Hungarian, QLocale::Hungary));
    m_amount->setGroupSeparatorShown(true);
    // The arrows stay out of the flat field; the arrow keys and the wheel still step by 1000.
    m_amount->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_category = new QComboBox(panel);
    // The list is a suggestion: the cashier may type another category, and may also clear the
    // field, which is why confirm() checks it.
    m_category->setEditable(true);
    m_category->addItems(cash_categories(entry_type));
    m_description = new QLineEdit(panel);
    m_operator = new QLineEdit(current_operator(settings), panel);
    m_machine = new QLineEdit(current_machine(settings), panel);
    m_machine->setReadOnly(true);
    // The moment the form was opened, for display only. values() does not return it, so an edit to
    // this field's format has no effect on what is stored.
    m_time =
        new QLineEdit(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), panel);
    m_time->setReadOnly(true);
    form->addRow(QStringLiteral("Összeg"), m_amount);
    form->addRow(QStringLiteral("Kategória"), m_category);
    form->addRow(QStringLiteral("Megjegyzés"), m_description);
    form->addRow(QStringLiteral("Felhasználó"), m_operator);
    form->addRow(QStringLiteral("Gép"), m_machine);
    form->addRow(QStringLiteral("Időpont"), m_time);
    layout->addWidget(panel, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Mégse"), this);
    cancel->setObjectName(QStringLiteral("CashGhost"));
    // Otherwise Enter would press this button while it has the focus; now Enter goes to the
    // default button, which is the confirm button.
    cancel->setAutoDefault(false);
    m_confirm = new QPushButton(title, this);
    m_confirm->setObjectName(income ? QStringLiteral("CashIncomeAction")
                                    : QStringLiteral("CashExpenseAction"));
    m_confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &CashEntryDialog::confirm);
    m_amount->setFocus();
}

// The members are filled by position, so this order must follow the declaration of
// CashEntryValues. Trimming turns a field holding only spaces into an empty one, and confirm()
// relies on that.
CashEntryValues CashEntryDialog::values() const
{
    return CashEntryValues{m_type,
                           static_cast<double>(m_amount->value()),
                           m_category->currentText().trimmed(),
                           m_description->text().trimmed(),
                           m_operator->text().trimmed(),
                           m_machine->text().trimmed()};
}

// Reports one problem at a time, in the order amount, category, operator, and keeps the form open
// with its contents. The note may stay empty.
void CashEntryDialog::confirm()
{
    const CashEntryValues entered = values();
    QString refusal;
    if (m_amount->value() <= 0)
        refusal = QStringLiteral("Adj meg nullánál nagyobb összeget.");
    else if (entered.category.isEmpty())
        refusal = QStringLiteral("Válassz vagy írj be kategóriát.");
    else if (entered.operator_name.isEmpty())
        refusal = QStringLiteral("Add meg a felhasználó nevét.");
    if (!refusal.isEmpty()) {
        m_prompter.information(this, FORM_TITLE, refusal);
        return;
    }
    try {
        // Comes before accept(), so a UserError leaves the form open for another try. It also
        // means the operator name is already stored if writing the entry to the ledger fails
        // later.
        save_operator_profiles(operator_profiles(m_settings), entered.operator_name, m_settings);
    } catch (const UserError& error) {
        m_prompter.information(this, FORM_TITLE, QString::fromUtf8(error.what()));
        return;
    }
    // The only place where the form is accepted; cancelling goes straight to reject(), with no
    // checks and nothing stored.
    accept();
}

} // namespace vyx::gui::checkout
