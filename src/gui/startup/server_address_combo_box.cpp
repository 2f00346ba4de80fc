/*
 * Lets callers use an editable combo box like a line edit while known addresses collect in its
 * list. Entries are stored in normal form, but the typed text stays as typed. Its signals relay
 * those of the line edit and the combo box.
 */
#include "gui/startup/server_address_combo_box.h"

#include <QLineEdit>

#include "common/text.h"
#include "net/client/server_discovery.h"

namespace vyx::gui::startup
{

ServerAddressComboBox::ServerAddressComboBox(const QString& initial_value, QWidget* parent)
    : QComboBox(parent)
{
    // lineEdit() returns null until the box is editable, so this comes first.
    setEditable(true);
    // Enter confirms the text; it must not grow the list with whatever was typed.
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setClearButtonEnabled(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ServerAddressComboBox::textEdited);
    connect(this, &QComboBox::currentTextChanged, this, &ServerAddressComboBox::textChanged);
    add_server_urls({initial_value.toStdString()});
    setText(initial_value);
}

QString ServerAddressComboBox::text() const
{
    return currentText();
}

void ServerAddressComboBox::setText(const QString& value)
{
    setEditText(value);
}

void ServerAddressComboBox::setPlaceholderText(const QString& value)
{
    lineEdit()->setPlaceholderText(value);
}

void ServerAddressComboBox::add_server_urls(const std::vector<std::string>& urls)
{
    // Adding the first item to an empty box makes it current and overwrites the edit text, so the
    // text is saved here and put back below.
    const QString remembered = text();
    for (const auto& url : urls) {
        std::string entry = net::client::normalize_server_url(url);
        if (entry.empty())
            entry = common::trim(url);
        const QString value = QString::fromStdString(entry);
        if (value.isEmpty() || findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
            continue;
        addItem(value);
    }
    if (!remembered.isEmpty())
        setText(remembered);
}

} // namespace vyx::gui::startup
