/*
 * Builds the two-tab settings dialog of the wall editor and the page address that a display
 * browser opens. The constructor creates the widgets, fills the address list and a few defaults,
 * and leaves the values to be set and read through the public pointers. A change to the server or
 * client field runs through update_page_address into led_wall_page_address and ends in the
 * read-only address field. show_state is the other input: it turns one state record into the
 * status labels and the result line. The test, copy and open buttons are only created here and
 * have no connection in this class.
 */
#include "gui/led/led_wall_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/look/theme.h"
#include "led/wall_editor.h"
#include "net/client/server_discovery.h"

namespace vyx::gui::led
{

using nlohmann::json;

namespace
{

// Puts a tab page into a scroll area, so the page stays reachable when the dialog is shrunk below
// its content. The scroll area owns the page and is itself unparented until addTab takes it over.
QWidget* scrolled(QWidget* page)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The page has to follow the width of the tab: with the horizontal bar switched off, a page
    // wider than the viewport could not be scrolled into view.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    return scroll;
}

} // namespace

QString led_wall_page_address(const QString& server_text, const QString& client_name)
{
    // An empty result means there is no usable server, and the function then returns an empty
    // string, so the field stays blank and does not show a path without a host.
    const std::string base = net::client::normalize_server_url(server_text.trimmed().toStdString());
    if (base.empty())
        return {};
    QString client = client_name.trimmed();
    if (client.isEmpty())
        client = QStringLiteral("LEDFAL");
    // The encoded name is plain ASCII, so fromLatin1 loses nothing. "Fal 1" becomes "Fal%201" and
    // "A&B" becomes "A%26B", which keeps the ampersand from starting another query parameter.
    return QString::fromStdString(base) + QStringLiteral("/ledwall?client=") +
           QString::fromLatin1(QUrl::toPercentEncoding(client));
}

LedWallSettingsDialog::LedWallSettingsDialog(const std::vector<std::string>& addresses,
                                             const std::string& chosen, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Nagy LED-fal – beállítások és vezérlő"));
    resize(680, 680);
    setMinimumSize(520, 420);
    look::apply_modern_dialog_style(this);
    // Installing the layout on the dialog makes the dialog the owner of what is added to it below,
    // which is why most widgets are created without a parent.
    auto* outer = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    outer->addWidget(tabs, 1);

    auto* connection = new QWidget;
    auto* connection_layout = new QVBoxLayout(connection);
    auto* note = new QLabel(
        QStringLiteral("A nagy LED-fal böngészőből kapcsolódik az Kavro szerverhez. A lenti LEDFAL "
                       "címet a kijelzőgép böngészőjében kell megnyitni."));
    note->setWordWrap(true);
    connection_layout->addWidget(note);
    auto* address_group = new QGroupBox(QStringLiteral("Kapcsolódási cím"));
    auto* address_form = new QFormLayout(address_group);
    server_combo = new QComboBox;
    server_combo->setEditable(true);
    for (const std::string& address : addresses)
        server_combo->addItem(QString::fromStdString(address));
    // The chosen address need not be among the offered ones. findText matches the whole text and
    // returns -1 when it is absent, and then it is appended; an empty choice adds no blank row.
    if (!chosen.empty() && server_combo->findText(QString::fromStdString(chosen)) < 0)
        server_combo->addItem(QString::fromStdString(chosen));
    // In an editable box this sets the text of the edit field. With an empty choice the field is
    // therefore cleared, although the first added address had become the current item.
    server_combo->setCurrentText(QString::fromStdString(chosen));
    server_combo->setToolTip(
        QStringLiteral("Olyan LAN-címet válassz, amely a LED-fal számítógépéről is elérhető."));
    address_form->addRow(QStringLiteral("Kavro szerver LAN-címe:"), server_combo);
    client_edit = new QLineEdit(QStringLiteral("LEDFAL"));
    client_edit->setMaxLength(100);
    address_form->addRow(QStringLiteral("Kijelző kliensneve:"), client_edit);
    page_address_edit = new QLineEdit;
    page_address_edit->setReadOnly(true);
    address_form->addRow(QStringLiteral("LEDFAL megnyitási címe:"), page_address_edit);
    connection_layout->addWidget(address_group);

    auto* state_group = new QGroupBox(QStringLiteral("Kapcsolat állapota"));
    auto* state_form = new QFormLayout(state_group);
    // The order of these eight rows is shared with the values array in show_state, which is
    // matched by index. A row added, removed or moved here needs the same change there, or labels
    // show the wrong value or the loop reads past the array.
    for (const char* row :
         {"Kavro szerver:", "LEDFAL kijelzőgép:", "Jelentkező kliens:", "Kijelzőgép képernyője:",
          "Megjelenített vászon:", "Kijelzőoldal verziója:", "Képkockasebesség:", "Utolsó jelentkezés:"}) {
        auto* value = new QLabel;
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        state_form->addRow(QString::fromUtf8(row), value);
        state_values.push_back(value);
    }
    connection_layout->addWidget(state_group);
    result_label = new QLabel;
    result_label->setWordWrap(true);
    connection_layout->addWidget(result_label);
    auto* actions = new QHBoxLayout;
    test_button = new QPushButton(QStringLiteral("Kapcsolat tesztelése"));
    copy_button = new QPushButton(QStringLiteral("LEDFAL cím másolása"));
    open_button = new QPushButton(QStringLiteral("Kijelző előnézet megnyitása"));
    actions->addWidget(test_button);
    actions->addWidget(copy_button);
    actions->addWidget(open_button);
    actions->addStretch(1);
    connection_layout->addLayout(actions);
    connection_layout->addStretch(1);
    tabs->addTab(scrolled(connection), QStringLiteral("Kapcsolat"));

    auto* display = new QWidget;
    auto* display_layout = new QVBoxLayout(display);
    auto* size_group = new QGroupBox(QStringLiteral("Szerkesztő és kijelző pixelmérete"));
    auto* size_form = new QFormLayout(size_group);
    width_spin = new QSpinBox;
    // Setting the range lifts the initial 0 to 64, so both sizes start at 64 until a value is set.
    // Values outside the range are clamped: 3000 becomes 2048.
    width_spin->setRange(64, 2048);
    height_spin = new QSpinBox;
    height_spin->setRange(64, 2048);
    size_form->addRow(QStringLiteral("Szélesség (px):"), width_spin);
    size_form->addRow(QStringLiteral("Magasság (px):"), height_spin);
    rescale_check = new QCheckBox(QStringLiteral("A meglévő rétegek arányos átméretezése"));
    rescale_check->setChecked(true);
    size_form->addRow(rescale_check);
    base_size_button = new QPushButton(QStringLiteral("Jegyzőkönyves alapméret: 512 × 256"));
    // Only the two spin boxes change; the numbers have to agree with the size named in the button
    // text.
    connect(base_size_button, &QPushButton::clicked, this, [this] {
        width_spin->setValue(512);
        height_spin->setValue(256);
    });
    size_form->addRow(base_size_button);
    fit_combo = new QComboBox;
    // The item data, "cover" or "contain", is the value meant for code; the visible text is only
    // for the user. The wall view compares the fit with "contain" and treats anything else as
    // cover.
    fit_combo->addItem(QStringLiteral("Kitöltés (szélek vághatók)"), QStringLiteral("cover"));
    fit_combo->addItem(QStringLiteral("Teljes kép (üres sáv maradhat)"), QStringLiteral("contain"));
    size_form->addRow(QStringLiteral("Háttérkép illesztése:"), fit_combo);
    display_layout->addWidget(size_group);
    auto* results_group = new QGroupBox(QStringLiteral("Végeredmény kategóriák"));
    auto* results_form = new QFormLayout(results_group);
    duration_spin = new QSpinBox;
    duration_spin->setRange(1, 120);
    duration_spin->setSuffix(QStringLiteral(" mp"));
    duration_spin->setToolTip(
        QStringLiteral("A Nyitott és a további kategóriák ennyi másodpercenként váltják egymást."));
    results_form->addRow(QStringLiteral("Kategóriánkénti megjelenítés:"), duration_spin);
    podium_check = new QCheckBox(QStringLiteral("Alsó Top 3 lovas kijelzése"));
    podium_check->setToolTip(QStringLiteral("Kikapcsolva a lovas, a ló, a rajtszám és az eredmény a "
                                            "felszabaduló alsó sávot is kihasználja, ezért "
                                            "sokkal nagyobb lesz."));
    results_form->addRow(podium_check);
    display_layout->addWidget(results_group);
    display_layout->addStretch(1);
    tabs->addTab(scrolled(display), QStringLiteral("Megjelenítés"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Mentés"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Mégse"));
    // Accepting only closes the dialog with the accepted result. Nothing is stored here, so the
    // chosen values have to be read from the widgets afterwards.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);

    // Connected after the fields were filled, so the filling itself triggers nothing and the first
    // address needs the explicit call below.
    connect(server_combo, &QComboBox::currentTextChanged, this, [this] { update_page_address(); });
    connect(client_edit, &QLineEdit::textChanged, this, [this] { update_page_address(); });
    update_page_address();
}

// Runs on each change of text, so a half-typed server address is normalised too, and the field may
// go blank while typing.
void LedWallSettingsDialog::update_page_address()
{
    page_address_edit->setText(led_wall_page_address(server_combo->currentText(), client_edit->text()));
}

void LedWallSettingsDialog::show_state(const json& state, const QString& message)
{
    // A null state and an empty object both count as no answer from the server.
    const bool answered = state.is_object() && !state.empty();
    const vyx::led::LedWallConnectionSummary summary = vyx::led::led_wall_connection_summary(state);
    // The first entry comes from the answer itself and the others from the summary, in the order
    // of the rows built in the constructor.
    const std::string values[] = {answered ? "Elérhető" : "Nincs kapcsolat",
                                  summary.status,
                                  summary.client_id,
                                  summary.screen,
                                  summary.canvas,
                                  summary.page_version,
                                  summary.render_fps,
                                  summary.age};
    for (std::size_t row = 0; row < state_values.size(); ++row)
        state_values[row]->setText(QString::fromStdString(values[row]));
    // A given message wins over the state, then a viewer that is online, then a server that
    // answered. The rows above are filled from the state even when a message replaces the result
    // text.
    if (!message.isEmpty())
        result_label->setText(message);
    else if (summary.viewer_online)
        result_label->setText(QStringLiteral("● A nagy LED-fal élő kapcsolatban van és visszajelez."));
    else if (answered)
        result_label->setText(
            QStringLiteral("● Az Kavro szerver elérhető, de a LEDFAL böngésző nem jelentkezik."));
    else
        result_label->setText(QStringLiteral("A kapcsolat még nincs ellenőrizve."));
}

} // namespace vyx::gui::led
