#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::checkout
{

// The category suggestions of the entry form, in their order.
QStringList cash_categories(const QString& entry_type);

// What the form hands back after it was confirmed (texts trimmed).
struct CashEntryValues
{
    QString type;
    double amount = 0;
    QString category;
    QString description;
    QString operator_name;
    QString machine;
};

// The form of one manual income or expense. Confirming checks the amount, the category and the operator
// in this order; the typed operator then becomes the machine's active profile.
class CashEntryDialog : public QDialog
{
public:
    CashEntryDialog(const QString& entry_type, app::SettingsStore& settings, look::Prompter& prompter,
                    QWidget* parent = nullptr);

    CashEntryValues values() const;

    QSpinBox* amount_field() const { return m_amount; }
    QComboBox* category_field() const { return m_category; }
    QLineEdit* description_field() const { return m_description; }
    QLineEdit* operator_field() const { return m_operator; }
    QLineEdit* machine_field() const { return m_machine; }
    QLineEdit* time_field() const { return m_time; }
    QPushButton* confirm_button() const { return m_confirm; }

private:
    void confirm();

    QString m_type;
    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    QSpinBox* m_amount = nullptr;
    QComboBox* m_category = nullptr;
    QLineEdit* m_description = nullptr;
    QLineEdit* m_operator = nullptr;
    QLineEdit* m_machine = nullptr;
    QLineEdit* m_time = nullptr;
    QPushButton* m_confirm = nullptr;
};

} // namespace vyx::gui::checkout
