#include "gui/billing/card_terminal_settings_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "gui/look/prompter.h"

namespace vyx::gui::billing
{

const std::vector<std::pair<std::string, std::string>> MODES = {{"manual", "Kézi, önálló POS-terminál"},
                                                                {"network", "Hálózati ECR/POS kapcsolat"},
                                                                {"serial", "USB / soros ECR kapcsolat"},
                                                                {"api", "Szolgáltatói API / online fizetés"}};

const std::vector<std::string> PROVIDERS = {
    NO_PROVIDER, "Teya", "OTP Bank / SimplePay", "K&H", "MBH Bank", "SumUp", "myPOS", "Stripe", "Egyéb"};

namespace
{

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

constexpr int MANUAL_HEIGHT = 430;
constexpr int CONNECTED_HEIGHT = 600;

const char* STYLE = R"(
QDialog#CardTerminalSettingsDialog { background: #020d19; color: #eef8ff; font-family: "Segoe UI"; }
QLabel#CardTerminalHeading { color: #5fcfff; font-size: 20px; font-weight: bold; }
QLabel#CardTerminalHint { color: #8cabbf; }
QLabel { color: #dff3ff; }
QFrame#CardTerminalForm { background: #04182a; border: 1px solid #1d6388; border-radius: 10px; }
QLineEdit, QComboBox, QSpinBox { background: #061d31; color: #eef8ff; border: 1px solid #1d6388; border-radius: 6px;
    padding: 4px 6px; }
QPushButton { background: #0a2b43; color: #eef8ff; border: 1px solid #245f7d; border-radius: 7px; padding: 6px 14px; }
QPushButton#PrimaryAction { background: #087ead; color: #ffffff; border-color: #087ead; font-weight: bold; }
)";

QLineEdit* text_field(const QString& value, const QString& placeholder = {})
{
    auto* field = new QLineEdit(value);
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

CardTerminalSettingsDialog::CardTerminalSettingsDialog(app::SettingsStore& settings, look::Prompter& prompter,
                                                       QWidget* parent)
    : QDialog(parent), m_settings(settings), m_prompter(prompter)
{
    setObjectName(QStringLiteral("CardTerminalSettingsDialog"));
    setWindowTitle(QStringLiteral("Bankkártyaterminál beállításai"));
    resize(720, MANUAL_HEIGHT);
    setMinimumSize(640, 380);

    auto* root = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Bankkártyaterminál előkészítése"), this);
    heading->setObjectName(QStringLiteral("CardTerminalHeading"));
    root->addWidget(heading);
    auto* subtitle = new QLabel(QStringLiteral("A szolgáltató később is kiválasztható. Addig a kézi mód "
                                               "biztonságosan használható tranzakcióazonosító-rögzítéssel."),
                                this);
    subtitle->setObjectName(QStringLiteral("CardTerminalHint"));
    subtitle->setWordWrap(true);
    root->addWidget(subtitle);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("CardTerminalForm"));
    m_form = new QFormLayout(frame);
    auto text = [&](const char* key, const QString& fallback = {}) {
        return m_settings.text(QStringLiteral("card_terminal/") + QLatin1String(key), fallback);
    };

    m_mode = new QComboBox;
    for (const auto& [value, label] : MODES)
        m_mode->addItem(qs(label), qs(value));
    const int stored_mode = m_mode->findData(text("mode", QStringLiteral("manual")));
    m_mode->setCurrentIndex(stored_mode < 0 ? 0 : stored_mode);
    m_form->addRow(QStringLiteral("Kapcsolat módja"), m_mode);

    m_provider = new QComboBox;
    m_provider->setEditable(true);
    for (const auto& name : PROVIDERS)
        m_provider->addItem(qs(name));
    m_provider->setCurrentText(text("provider", QString::fromUtf8(NO_PROVIDER)));
    m_form->addRow(QStringLiteral("Szolgáltató"), m_provider);
    m_model = text_field(text("model"), QStringLiteral("Például a terminál típusszáma"));
    m_form->addRow(QStringLiteral("Terminál típusa"), m_model);
    m_merchant = text_field(text("merchant_id"));
    m_form->addRow(QStringLiteral("Kereskedői azonosító"), m_merchant);
    m_terminal = text_field(text("terminal_id"));
    m_form->addRow(QStringLiteral("Terminálazonosító"), m_terminal);

    m_address_row = new QWidget;
    auto* address = new QHBoxLayout(m_address_row);
    address->setContentsMargins(0, 0, 0, 0);
    m_host = text_field(text("host"), QStringLiteral("Terminál IP-címe vagy gépneve"));
    m_port = new QSpinBox;
    m_port->setRange(1, 65535);
    m_port->setValue(m_settings.integer(QStringLiteral("card_terminal/port"), 9100));
    address->addWidget(m_host, 1);
    address->addWidget(m_port);
    m_form->addRow(QStringLiteral("Hálózati cím és port"), m_address_row);
    m_serial = text_field(text("serial_port"), QStringLiteral("Például COM3"));
    m_form->addRow(QStringLiteral("USB / soros port"), m_serial);
    m_api_url = text_field(text("api_url"), QStringLiteral("A szolgáltató teszt- vagy API-végpontja"));
    m_form->addRow(QStringLiteral("Szolgáltatói API-cím"), m_api_url);
    m_credential =
        text_field(text("credential_name"), QStringLiteral("A biztonságosan tárolt hozzáférés neve"));
    m_form->addRow(QStringLiteral("Hozzáférés hivatkozása"), m_credential);
    m_timeout = new QSpinBox;
    m_timeout->setRange(5, 300);
    m_timeout->setSuffix(QStringLiteral(" mp"));
    m_timeout->setValue(m_settings.integer(QStringLiteral("card_terminal/timeout_seconds"), 60));
    m_form->addRow(QStringLiteral("Válaszidőkorlát"), m_timeout);
    root->addWidget(frame);

    auto* note =
        new QLabel(QStringLiteral("Titkos API-kulcsot ez az ablak nem tárol. A szolgáltató kiválasztása után "
                                  "Windows hitelesítőadat-táras kezelés kapcsolható hozzá."),
                   this);
    note->setObjectName(QStringLiteral("CardTerminalHint"));
    note->setWordWrap(true);
    root->addWidget(note);
    root->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* check = new QPushButton(QStringLiteral("Beállítás ellenőrzése"), this);
    auto* cancel = new QPushButton(QStringLiteral("Mégse"), this);
    auto* save_button = new QPushButton(QStringLiteral("Beállítások mentése"), this);
    save_button->setObjectName(QStringLiteral("PrimaryAction"));
    buttons->addWidget(check);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save_button);
    root->addLayout(buttons);
    connect(check, &QPushButton::clicked, this, [this] { check_configuration(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this](int) { update_fields(); });
    setStyleSheet(QString::fromUtf8(STYLE));
    update_fields();
}

std::string CardTerminalSettingsDialog::mode() const
{
    return m_mode->currentData().toString().toStdString();
}

bool CardTerminalSettingsDialog::row_visible(QWidget* field) const
{
    int row = -1;
    QFormLayout::ItemRole role;
    m_form->getWidgetPosition(field == m_host || field == m_port ? m_address_row : field, &row, &role);
    return row >= 0 && m_form->isRowVisible(row);
}

void CardTerminalSettingsDialog::update_fields()
{
    const std::string current = mode();
    const bool connected = current != "manual";
    auto show = [this](QWidget* field, bool on) {
        int row = -1;
        QFormLayout::ItemRole role;
        m_form->getWidgetPosition(field, &row, &role);
        if (row >= 0)
            m_form->setRowVisible(row, on);
        field->setEnabled(on);
    };
    for (QWidget* field :
         std::initializer_list<QWidget*>{m_provider, m_model, m_merchant, m_terminal, m_timeout})
        show(field, connected);
    show(m_address_row, current == "network");
    m_host->setEnabled(current == "network");
    m_port->setEnabled(current == "network");
    show(m_serial, current == "serial");
    show(m_api_url, current == "api");
    show(m_credential, current == "api");
    const int height = connected ? CONNECTED_HEIGHT : MANUAL_HEIGHT;
    if (this->height() != height)
        resize(std::max(width(), 720), height);
}

QString CardTerminalSettingsDialog::configuration_error() const
{
    const std::string current = mode();
    if (current == "manual")
        return {};
    const QString provider = m_provider->currentText().trimmed();
    if (provider.isEmpty() || provider == QString::fromUtf8(NO_PROVIDER))
        return QStringLiteral("Válaszd ki a szerződött szolgáltatót.");
    if (m_terminal->text().trimmed().isEmpty())
        return QStringLiteral("Add meg a szolgáltatótól kapott terminálazonosítót.");
    if (current == "network" && m_host->text().trimmed().isEmpty())
        return QStringLiteral("Add meg a terminál hálózati címét.");
    if (current == "serial" && m_serial->text().trimmed().isEmpty())
        return QStringLiteral("Add meg az USB/soros port nevét.");
    if (current == "api" && m_api_url->text().trimmed().isEmpty())
        return QStringLiteral("Add meg a szolgáltatói API-címet.");
    return {};
}

bool CardTerminalSettingsDialog::check_configuration()
{
    if (const QString error = configuration_error(); !error.isEmpty()) {
        m_prompter.warning(this, QStringLiteral("Hiányos beállítás"), error);
        return false;
    }
    m_prompter.information(
        this, QStringLiteral("Terminálbeállítás"),
        mode() == "manual"
            ? QStringLiteral("A kézi terminál mód használható. A program nem kezdeményez "
                             "terhelést, csak a sikeres POS-tranzakciót rögzíti.")
            : QStringLiteral("A szükséges kapcsolati adatok ki vannak töltve. A valódi kapcsolat "
                             "teszteléséhez még a kiválasztott szolgáltató adaptere és "
                             "teszt-hozzáférése szükséges."));
    return true;
}

bool CardTerminalSettingsDialog::save()
{
    if (const QString error = configuration_error(); !error.isEmpty()) {
        m_prompter.warning(this, QStringLiteral("Hiányos beállítás"), error);
        return false;
    }
    auto put = [this](const char* key, const QVariant& value) {
        m_settings.set_value(QStringLiteral("card_terminal/") + QLatin1String(key), value);
    };
    put("mode", qs(mode()));
    put("provider", m_provider->currentText().trimmed());
    put("model", m_model->text().trimmed());
    put("merchant_id", m_merchant->text().trimmed());
    put("terminal_id", m_terminal->text().trimmed());
    put("host", m_host->text().trimmed());
    put("port", m_port->value());
    put("serial_port", m_serial->text().trimmed());
    put("api_url", m_api_url->text().trimmed());
    put("credential_name", m_credential->text().trimmed());
    put("timeout_seconds", m_timeout->value());
    m_settings.sync();
    accept();
    return true;
}

} // namespace vyx::gui::billing
