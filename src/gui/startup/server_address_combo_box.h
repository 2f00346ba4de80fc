#pragma once

#include <string>
#include <vector>

#include <QComboBox>
#include <QString>

namespace vyx::gui::startup
{

// The editable list in which a venue server address is typed or picked; reads like a one-line field.
class ServerAddressComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ServerAddressComboBox(const QString& initial_value = {}, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& value = {});
    void setPlaceholderText(const QString& value);
    // Appends each address in its normal form (else trimmed) unless empty or listed; the typed text stays.
    void add_server_urls(const std::vector<std::string>& urls);

signals:
    // Only the operator's typing.
    void textEdited(const QString& text);
    // Every change of the current text.
    void textChanged(const QString& text);
};

} // namespace vyx::gui::startup
