/*
 * Shows the invoicing settings in tabs, checks them and stores them as one unit. The constructor
 * fills the widgets through m_billing, and the stored settings stay untouched until save, which
 * asks save_refusal first and then writes each key. If a write or the flush throws a UserError,
 * the SecretJournal puts the secrets back and save itself restores the plain keys. The EUR rate
 * and the NAV test run in the background on m_jobs, while tasks on m_company_tasks hold up a save.
 * An owner that lets go of the window uses delete_when_idle, so that a running NAV test can still
 * report its result.
 */
#include "gui/billing/invoicing_settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "gui/billing/company_settings_tab.h"
#include "gui/look/branding.h"
#include "gui/look/painted_icons.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::billing
{

namespace core = vyx::billing;
using common::Json;

namespace
{

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string trimmed(const QLineEdit* field)
{
    return field->text().trimmed().toStdString();
}

constexpr const char* RATE_BUTTON_TEXT = "MNB aktuális EUR árfolyam";
constexpr const char* NAV_TEST_TEXT = "Kapcsolat tesztelése";
constexpr double NAV_TEST_TIMEOUT = 40.0;

// An unknown kind is shown by its raw key, so the type cell still has a text.
QString kind_name(const std::string& kind)
{
    for (const auto& [key, name] : core::KIND_NAMES)
        if (key == kind)
            return qs(name);
    return qs(kind);
}

// The list shows the label and carries the VAT code as item data, so readers have to use
// currentData and not the visible text. A code that is not among the options selects the first
// one.
QComboBox* vat_choice(const std::string& selected)
{
    auto* box = new QComboBox;
    for (const auto& code : core::VAT_OPTIONS)
        box->addItem(qs(core::vat_option_label(code)), qs(code));
    const int index = box->findData(qs(selected));
    box->setCurrentIndex(index < 0 ? 0 : index);
    return box;
}

// A stored day value: a whole number (or its text), held to -365..365; anything else is absent.
std::optional<int> stored_days(const Json& rule, const char* key)
{
    const auto found = rule.find(key);
    if (found == rule.end())
        return std::nullopt;
    std::optional<double> value;
    if (found->is_number())
        value = found->get<double>();
    else if (found->is_string())
        value = common::number_from_text(common::trim(found->get<std::string>()));
    // Infinity equals its own floor and would pass as a whole number, so it is ruled out
    // separately. 7.5 differs from 7 and counts as absent.
    if (!value || !std::isfinite(*value) || *value != std::floor(*value))
        return std::nullopt;
    // The clamp works on the double, before the cast, because a number too large for int could not
    // be converted. 400 becomes 365 and -1000 becomes -365.
    return static_cast<int>(std::clamp(*value, -365.0, 365.0));
}

QSpinBox* day_field(int value)
{
    auto* box = new QSpinBox;
    // The range has to come before the value: a new QSpinBox accepts 0 to 99, so -5 or 120 set
    // first would be cut. The limits are the same as in stored_days, so a stored value is shown
    // unchanged.
    box->setRange(-365, 365);
    box->setSuffix(QStringLiteral(" nap"));
    box->setValue(value);
    return box;
}

QLineEdit* line(const QString& text = {}, const QString& placeholder = {})
{
    auto* field = new QLineEdit(text);
    field->setPlaceholderText(placeholder);
    return field;
}

QLabel* hint(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("PageHint"));
    label->setWordWrap(true);
    return label;
}

// The separator goes in front of a part once there is text before it, so "a" and "b" with ", "
// give "a, b" and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// The selectors with # match the names given by setObjectName in this dialog. Renaming a widget on
// one side only makes it lose its look without any error.
const char* STYLE = R"(
QDialog#InvoicingSettingsDialog, QWidget#SettingsPage { background: #03101e; color: #eef8ff;
    font-family: "Segoe UI"; font-size: 12px; }
QLabel, QCheckBox { color: #dff3ff; }
QFrame#SettingsHeader { background: #051a2d; border: 1px solid #23749b; border-radius: 11px; }
QLabel#SettingsTitle { font-size: 21px; font-weight: bold; color: #eef8ff; }
QLabel#SettingsSubtitle { color: #9bc3d9; }
QLabel#ProviderBadge { color: #86dbff; border: 1px solid #38bdf8; border-radius: 9px; padding: 4px 10px;
    font-weight: bold; }
QFrame#SettingsCard { background: #051a2d; border: 1px solid #225f82; border-radius: 9px; }
QLabel#CardTitle { color: #5fcfff; font-size: 14px; font-weight: bold; }
QLabel#CardSubtitle, QLabel#FieldCaption { color: #9bc3d9; font-size: 11px; }
QLabel#PageHint { background: #061e32; border-radius: 8px; padding: 8px; color: #cfe9f7; }
QLineEdit, QComboBox, QDoubleSpinBox, QSpinBox { background: #071f35; color: #eef8ff; border: 1px solid #2b6789;
    border-radius: 6px; padding: 4px 6px; }
QLineEdit:focus, QComboBox:focus, QDoubleSpinBox:focus, QSpinBox:focus { border-color: #38bdf8; }
QTabWidget#SettingsTabs QTabBar::tab { min-width: 105px; padding: 8px 12px; background: #051a2d; color: #dff3ff;
    border: 1px solid #1b4d6b; }
QTabWidget#SettingsTabs QTabBar::tab:selected { background: #0a304b; border-color: #38bdf8; }
QScrollArea#SettingsScroll { background: #03101e; border: none; }
QTableWidget#SettingsTable { background: #051a2d; color: #eef8ff; gridline-color: #1b4d6b; }
QTableWidget#SettingsTable QHeaderView::section { background: #082a42; color: #86dbff; border: none; padding: 4px; }
QGroupBox { border: 1px solid #225f82; border-radius: 9px; margin-top: 14px; padding: 10px; color: #5fcfff; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QPushButton { background: #0a2b43; color: #eef8ff; border: 1px solid #2b6789; border-radius: 7px; padding: 6px 14px; }
QPushButton#PrimaryAction { background: #087ead; color: white; border-color: #087ead; font-weight: bold; }
QPushButton#RateAction { max-width: 250px; }
)";

} // namespace

// The pattern needs at least one character, so an empty prefix fails too. "NYGTA" and "NY2" pass;
// "nygta" and "NY-2" do not.
bool valid_receipt_prefix(const std::string& prefix)
{
    static const std::regex pattern("^[A-Z0-9]+$");
    return std::regex_match(prefix, pattern);
}

// Returns the missing items under the names the operator sees, in a fixed order, for the callers
// to join into a message. The enabled switch and the environment are not looked at.
std::vector<std::string> missing_nav_items(const core::NavSettings& nav)
{
    std::vector<std::string> missing;
    if (nav.technical_login.empty())
        missing.emplace_back("technikai felhasználó");
    if (nav.technical_password.empty())
        missing.emplace_back("technikai jelszó");
    if (nav.signing_key.empty())
        missing.emplace_back("aláírókulcs");
    // Counts digits and ignores everything else, so hyphens do no harm: "12345678-1-12" has 11
    // digits and passes, "1234-567" has 7 and is reported as missing.
    const auto digits = std::count_if(nav.tax_number.begin(), nav.tax_number.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
    if (digits < 8)
        missing.emplace_back("adószám");
    return missing;
}

// m_billing is given the journal as its secret store, so each secret the window writes passes
// through it and can be taken back by save. It also reads m_deps.settings, so m_deps has to be
// initialised before it.
InvoicingSettingsDialog::InvoicingSettingsDialog(InvoicingSettingsDeps deps,
                                                 const std::vector<core::PaymentItem>& invoice_items,
                                                 QWidget* parent)
    : QDialog(parent), m_deps(std::move(deps)), m_billing(m_deps.settings, m_secret_journal)
{
    setObjectName(QStringLiteral("InvoicingSettingsDialog"));
    setWindowTitle(QStringLiteral("Számlázási beállítások"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setMinimumSize(720, 480);
    // Kept apart from m_jobs because save_refusal asks this dispatcher for its active count; a
    // rate lookup still running must not hold up a save.
    m_company_tasks = new app::BackgroundTaskDispatcher(this, 20, m_deps.executor);
    m_jobs = new app::BackgroundTaskDispatcher(this, 20, m_deps.executor);

    auto* root = new QVBoxLayout(this);
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("SettingsHeader"));
    auto* header_row = new QHBoxLayout(header);
    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("SettingsLogo"));
    logo->setFixedSize(184, 48);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(look::scaled_logo(look::WEB_LOGO_PATH, 168, 42));
    header_row->addWidget(logo);
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Számlázási beállítások"), header);
    title->setObjectName(QStringLiteral("SettingsTitle"));
    auto* subtitle = new QLabel(
        QStringLiteral("Számlázz.hu, NATURASOFT, NAV Online Számla és számlázási szabályok"), header);
    subtitle->setObjectName(QStringLiteral("SettingsSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header_row->addLayout(titles, 1);
    auto* badge = new QLabel(QStringLiteral("SZÁMLÁZZ.HU + NATURASOFT + NAV"), header);
    badge->setObjectName(QStringLiteral("ProviderBadge"));
    header_row->addWidget(badge);
    root->addWidget(header);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SettingsTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setExpanding(true);
    m_tabs->addTab(scrolling(build_connection_page()), QStringLiteral("Kapcsolat"));
    m_tabs->addTab(scrolling(build_naturasoft_page()), QStringLiteral("NATURASOFT"));
    // Added without a scroll area: the table takes the free height of this page and scrolls its
    // own rows.
    m_tabs->addTab(build_vat_page(invoice_items), QStringLiteral("Adókulcsok"));
    m_tabs->addTab(scrolling(build_payment_page()), QStringLiteral("Fizetés és dátumok"));
    // Last: it reads the single-company NAV fields.
    m_company_tab = std::make_unique<CompanySettingsTab>(*this);
    m_company_tab->add_company_settings(m_tabs);
    root->addWidget(m_tabs, 1);

    auto* footer = new QHBoxLayout;
    auto* note =
        new QLabel(QStringLiteral("A módosítások a következő számla kiállításakor lépnek életbe."), this);
    note->setObjectName(QStringLiteral("FieldCaption"));
    footer->addWidget(note, 1);
    auto* cancel = new QPushButton(look::payment_icon(QStringLiteral("x")), QStringLiteral("Mégse"), this);
    cancel->setObjectName(QStringLiteral("SecondaryAction"));
    auto* save_button =
        new QPushButton(look::payment_icon(QStringLiteral("check"), QStringLiteral("#ffffff")),
                        QStringLiteral("Beállítások mentése"), this);
    save_button->setObjectName(QStringLiteral("PrimaryAction"));
    footer->addWidget(cancel);
    footer->addWidget(save_button);
    root->addLayout(footer);
    // Cancel needs no undo, because edits live only in the widgets until save runs.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });

    apply_modern_style();
    fit_to_available_screen();
    // A zero timer fires once the event loop runs, so the first rate lookup starts after the
    // constructor has finished. With this as its context it does not fire if the window is
    // destroyed before.
    QTimer::singleShot(0, this, [this] { refresh_eur_rate(); });
}

// Defined here because deleting the unique_ptr's CompanySettingsTab needs the complete type, which
// this file includes.
InvoicingSettingsDialog::~InvoicingSettingsDialog() = default;

QCheckBox* InvoicingSettingsDialog::two_companies() const
{
    return m_two_companies;
}

// The page is resized to the viewport, so its width follows the window and the horizontal bar can
// stay off; what does not fit is reached by scrolling down. The scroll area takes ownership of the
// page.
QWidget* InvoicingSettingsDialog::scrolling(QWidget* content)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("SettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

// Hands back the card itself, to be placed on a page, and through the optional pointer the column
// inside it, where the caller adds its fields under the heading. An empty subtitle adds no label.
QFrame* InvoicingSettingsDialog::settings_card(const QString& title, const QString& subtitle,
                                               QVBoxLayout** layout)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("SettingsCard"));
    auto* column = new QVBoxLayout(card);
    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("CardTitle"));
    column->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, card);
        sub->setObjectName(QStringLiteral("CardSubtitle"));
        sub->setWordWrap(true);
        column->addWidget(sub);
    }
    if (layout)
        *layout = column;
    return card;
}

QLabel* InvoicingSettingsDialog::field_caption(const QString& text)
{
    auto* caption = new QLabel(text);
    caption->setObjectName(QStringLiteral("FieldCaption"));
    return caption;
}

QWidget* InvoicingSettingsDialog::compact_field(const QString& caption, QWidget* field)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("CompactField"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(field_caption(caption));
    column->addWidget(field);
    return box;
}

void InvoicingSettingsDialog::apply_modern_style()
{
    setStyleSheet(QString::fromUtf8(STYLE));
}

// Reads each value through m_billing, which takes the agent key from the protected store. The
// widgets are kept in members because save_refusal and save read them back later.
QWidget* InvoicingSettingsDialog::build_connection_page()
{
    const auto& s = m_billing;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SettingsPage"));
    auto* column = new QVBoxLayout(page);

    QVBoxLayout* card_layout = nullptr;
    column->addWidget(settings_card(
        QStringLiteral("Kapcsolat és számlaalapok"),
        QStringLiteral("A Számla Agent elérése és az új számlák alapértelmezett adatai."), &card_layout));
    m_single_hint =
        hint(QStringLiteral("Kétcéges módban a Két rendező cég oldalon megadott két API-kulcs, előtag "
                            "és bankszámla érvényes. Az alábbi pénznem és számlatartalom közös."));
    // Hidden at first, since its text is about two-company operation.
    m_single_hint->setVisible(false);
    card_layout->addWidget(m_single_hint);
    m_connection_form = new QFormLayout;
    card_layout->addLayout(m_connection_form);

    m_agent_key = line(qs(s.text("szamlazz_hu/agent_key")), QStringLiteral("Számla Agent API-kulcs"));
    // The echo mode changes only what is drawn. text() returns the real key either way, so saving
    // does not depend on the checkbox.
    m_agent_key->setEchoMode(QLineEdit::Password);
    auto* show_key = new QCheckBox(QStringLiteral("Kulcs mutatása"));
    connect(show_key, &QCheckBox::toggled, this,
            [this](bool on) { m_agent_key->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    auto* key_row = new QWidget;
    auto* key_layout = new QHBoxLayout(key_row);
    key_layout->setContentsMargins(0, 0, 0, 0);
    key_layout->addWidget(m_agent_key, 1);
    key_layout->addWidget(show_key);
    m_connection_form->addRow(QStringLiteral("API-kulcs"), key_row);

    m_invoice_prefix = line(qs(s.text("szamlazz_hu/invoice_prefix")), QStringLiteral("Például: VYX"));
    m_connection_form->addRow(QStringLiteral("Számlaszám-előtag"), m_invoice_prefix);
    m_receipt_prefix =
        line(qs(s.text("szamlazz_hu/receipt_prefix", "NYGTA")), QStringLiteral("Például: NYGTA"));
    m_connection_form->addRow(QStringLiteral("Nyugtaszám-előtag"), m_receipt_prefix);

    m_currency = new QComboBox;
    m_currency->addItems({QStringLiteral("HUF"), QStringLiteral("EUR")});
    // Any stored text other than "EUR" selects HUF.
    m_currency->setCurrentIndex(s.text("szamlazz_hu/currency", "HUF") == "EUR" ? 1 : 0);
    m_rate = new QDoubleSpinBox;
    // The decimals have to be set before the range. A new QDoubleSpinBox works with two decimals
    // and rounds its limits to them, so the minimum of 0.0001 would become 0 and a zero rate could
    // be entered.
    m_rate->setDecimals(4);
    m_rate->setRange(0.0001, 1000000.0);
    // A stored text that is no number falls back to 1, the same value as for an absent key.
    m_rate->setValue(common::number_from_text(s.text("szamlazz_hu/exchange_rate", "1")).value_or(1.0));
    m_rate_button =
        new QPushButton(look::payment_icon(QStringLiteral("undo")), QString::fromUtf8(RATE_BUTTON_TEXT));
    m_rate_button->setObjectName(QStringLiteral("RateAction"));
    m_rate_button->setMaximumWidth(250);
    connect(m_rate_button, &QPushButton::clicked, this, [this] { refresh_eur_rate(); });
    auto* money_row = new QWidget;
    auto* money_layout = new QHBoxLayout(money_row);
    money_layout->setContentsMargins(0, 0, 0, 0);
    money_layout->addWidget(m_currency);
    money_layout->addWidget(m_rate, 1);
    money_layout->addWidget(m_rate_button);
    m_connection_form->addRow(QStringLiteral("Pénznem és EUR árfolyam"), money_row);

    QVBoxLayout* bank_layout = nullptr;
    m_bank_card = settings_card(
        QStringLiteral("Bankszámlák"),
        QStringLiteral("Két bankszámla rögzíthető, pénznemenként külön kiválasztással."), &bank_layout);
    auto* grid = new QGridLayout;
    grid->addWidget(field_caption(QStringLiteral("Bank neve")), 0, 1);
    grid->addWidget(field_caption(QStringLiteral("Bankszámlaszám")), 0, 2);
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        std::string name = s.text("szamlazz_hu/bank_" + n + "_name");
        std::string account = s.text("szamlazz_hu/bank_" + n + "_account");
        // The unnumbered keys stand in for the first account only, and only while its numbered key
        // is absent. The test is for presence, not for content: an account name saved as empty
        // stays empty and does not bring the unnumbered one back.
        if (i == 0 && !s.value("szamlazz_hu/bank_1_name"))
            name = s.text("szamlazz_hu/bank_name");
        if (i == 0 && !s.value("szamlazz_hu/bank_1_account"))
            account = s.text("szamlazz_hu/bank_account");
        m_bank_name[i] = line(qs(name), QStringLiteral("Bank neve"));
        m_bank_account[i] = line(qs(account), QStringLiteral("Bankszámlaszám"));
        grid->addWidget(new QLabel(qs(n + ". bankszámla")), i + 1, 0);
        grid->addWidget(m_bank_name[i], i + 1, 1);
        grid->addWidget(m_bank_account[i], i + 1, 2);
    }
    bank_layout->addLayout(grid);
    // The stored index counts from 0 while the labels count from 1, so a stored 1 selects "2.
    // bankszámla". An absent key, a text or another number such as 2 gives the fallback: the first
    // account for HUF, the second for EUR.
    auto bank_choice = [&](const char* key, int fallback) {
        auto* box = new QComboBox;
        box->addItems({QStringLiteral("1. bankszámla"), QStringLiteral("2. bankszámla")});
        const auto stored = common::number_from_text(s.text(key));
        box->setCurrentIndex(stored && *stored == 1.0 ? 1 : stored && *stored == 0.0 ? 0 : fallback);
        return box;
    };
    m_huf_bank = bank_choice("szamlazz_hu/huf_bank_index", 0);
    m_eur_bank = bank_choice("szamlazz_hu/eur_bank_index", 1);
    auto* choices = new QHBoxLayout;
    choices->addWidget(compact_field(QStringLiteral("HUF számlán"), m_huf_bank));
    choices->addWidget(compact_field(QStringLiteral("EUR számlán"), m_eur_bank));
    bank_layout->addLayout(choices);
    column->addWidget(m_bank_card);

    QVBoxLayout* content_layout = nullptr;
    column->addWidget(settings_card(
        QStringLiteral("Számlatartalom"),
        QStringLiteral("A számlatételek megnevezése és az alapértelmezett megjegyzés."), &content_layout));
    m_include_rider = new QCheckBox(QStringLiteral("Lovas neve szerepeljen a számlatételeknél"));
    m_include_rider->setChecked(s.flag("szamlazz_hu/include_rider", true));
    m_include_horse = new QCheckBox(QStringLiteral("Ló neve szerepeljen a számlatételeknél"));
    m_include_horse->setChecked(s.flag("szamlazz_hu/include_horse", true));
    m_e_invoice = new QCheckBox(QStringLiteral("Elektronikus számla"));
    m_e_invoice->setChecked(s.flag("szamlazz_hu/e_invoice", true));
    m_default_note = line(qs(s.text("szamlazz_hu/default_note")),
                          QStringLiteral("Nem kötelező – minden új számlán megjelenik"));
    content_layout->addWidget(m_include_rider);
    content_layout->addWidget(m_include_horse);
    content_layout->addWidget(m_e_invoice);
    content_layout->addWidget(field_caption(QStringLiteral("Alapértelmezett megjegyzés")));
    content_layout->addWidget(m_default_note);
    column->addStretch(1);
    return page;
}

QWidget* InvoicingSettingsDialog::build_naturasoft_page()
{
    const auto& s = m_billing;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SettingsPage"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(hint(QStringLiteral("A VYX a kijelölt elszámolásból NATURASOFT Professionalban "
                                          "mezőnként beállítható vevői rendelés-XML-t "
                                          "készít. Az export nem jelent kiállított számlát: a végleges "
                                          "számlaszámot továbbra is a NATURASOFT adja.")));
    QVBoxLayout* card_layout = nullptr;
    column->addWidget(settings_card(
        QStringLiteral("NATURASOFT rendelés-export"),
        QStringLiteral("Egyszeri beállítás után a fizetési ablakból egy gombnyomással készül el az XML."),
        &card_layout));
    // This switch also matters to save_refusal: while it is on, an empty agent key is accepted in
    // single-company operation.
    m_naturasoft_enabled = new QCheckBox(QStringLiteral("NATURASOFT XML-export engedélyezése"));
    m_naturasoft_enabled->setChecked(s.flag("naturasoft/enabled", false));
    card_layout->addWidget(m_naturasoft_enabled);
    m_export_dir = line(qs(s.text("naturasoft/export_directory")),
                        QStringLiteral("Üresen: az aktuális verseny konyveles/naturasoft mappája"));
    auto* browse = new QPushButton(QStringLiteral("Tallózás…"));
    connect(browse, &QPushButton::clicked, this, [this] { choose_naturasoft_directory(); });
    auto* row = new QHBoxLayout;
    row->addWidget(m_export_dir, 1);
    row->addWidget(browse);
    card_layout->addWidget(field_caption(QStringLiteral("XML-export mappája")));
    card_layout->addLayout(row);
    m_open_folder = new QCheckBox(QStringLiteral("Export után a mappa megnyitása"));
    m_open_folder->setChecked(s.flag("naturasoft/open_folder_after_export", true));
    card_layout->addWidget(m_open_folder);
    column->addWidget(hint(QStringLiteral(
        "NATURASOFT mezőpárok: Order/OrderNumber; Order/Customer/Name; Order/Customer/TaxNumber; "
        "Order/Customer/FullAddress; Order/Items/Item/Name; Quantity; UnitNet; VatCode; Gross.")));
    column->addStretch(1);
    return page;
}

// The folder only goes into the field and is stored with the rest by save. An empty answer leaves
// the field as it was.
void InvoicingSettingsDialog::choose_naturasoft_directory()
{
    const QString folder = m_deps.prompter.existing_directory(
        this, QStringLiteral("NATURASOFT XML-export mappája"), m_export_dir->text());
    if (!folder.isEmpty())
        m_export_dir->setText(folder);
}

// The table has four fixed rows and one more for each distinct label among the extra items passed
// in. A row's key is the kind and the label with a bar between them, or "*" in place of the label
// when the row stands for the whole kind.
QWidget* InvoicingSettingsDialog::build_vat_page(const std::vector<core::PaymentItem>& invoice_items)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SettingsPage"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(hint(QStringLiteral(
        "Állítsd be az egyes díjtételek számlán használt adókulcsát vagy adózási kategóriáját.")));
    auto* foreign = new QGroupBox(QStringLiteral("Külföldi céges vevők adókulcsai"));
    auto* foreign_form = new QFormLayout(foreign);
    for (const auto& [label, code] :
         {std::pair{"EU-n belüli külföldi cég", "EUT"}, std::pair{"EU-n kívüli külföldi cég", "EUKT"}}) {
        // Disabled because these two codes are fixed. save writes the same constants and does not
        // read these boxes, so a change has to be made in both places.
        auto* box = vat_choice(code);
        box->setEnabled(false);
        foreign_form->addRow(QString::fromUtf8(label), box);
    }
    column->addWidget(foreign);

    const Json stored = core::settings_json(m_billing, core::VAT_DEFAULTS_KEY, Json::object());
    const std::string legacy = m_billing.text(core::LEGACY_VAT_KEY, "27");
    std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {"entry", "Nevezési díj", "entry|*"},
        {"start", "Startdíj", "start|*"},
        {"box", "Boxdíj", "box|*"},
        {"facility", "Létesítményhasználati díj", "facility|*"}};
    // The set drops repeated labels: two extra items with the same label share one row and one VAT
    // code.
    std::set<std::string> labels;
    for (const auto& item : invoice_items)
        if (item.kind == "extra" && !item.label.empty())
            labels.insert(item.label); // std::string orders by bytes, which for UTF-8 is code-point order
    for (const auto& label : labels)
        rows.emplace_back("extra", label, "extra|" + label);

    m_vat_table = new QTableWidget(static_cast<int>(rows.size()), 3);
    m_vat_table->setObjectName(QStringLiteral("SettingsTable"));
    m_vat_table->setHorizontalHeaderLabels(
        {QStringLiteral("Típus"), QStringLiteral("Díjtétel"), QStringLiteral("Adókulcs / kategória")});
    m_vat_table->verticalHeader()->setVisible(false);
    m_vat_table->verticalHeader()->setDefaultSectionSize(42);
    m_vat_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_vat_table->horizontalHeader()->resizeSection(0, 210);
    m_vat_table->horizontalHeader()->resizeSection(2, 220);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto& [kind, label, key] = rows[row];
        auto* type = new QTableWidgetItem(kind_name(kind));
        type->setFlags(type->flags() & ~Qt::ItemIsEditable);
        // The visible cells hold a translated kind and a label, so the storage key travels as user
        // data. save reads it from there; without it the choice could not be matched to its rule.
        type->setData(Qt::UserRole, qs(key));
        auto* name = new QTableWidgetItem(qs(label));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_vat_table->setItem(row, 0, type);
        m_vat_table->setItem(row, 1, name);
        std::string code;
        // The code is looked up from the narrowest rule to the widest: the row's own key, then the
        // rule for the whole kind, then the default for the kind and the legacy rate. A row
        // "extra|X" without a rule of its own thus takes "extra|*". Stored values that are not
        // strings are passed over.
        const std::string whole = kind + "|*";
        if (stored.contains(key) && stored[key].is_string())
            code = stored[key].get<std::string>();
        else if (stored.contains(whole) && stored[whole].is_string())
            code = stored[whole].get<std::string>();
        else
            code = core::default_item_vat_rate(kind, legacy);
        m_vat_table->setCellWidget(row, 2, vat_choice(code));
    }
    column->addWidget(m_vat_table, 1);
    return page;
}

QWidget* InvoicingSettingsDialog::build_payment_page()
{
    const auto& s = m_billing;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SettingsPage"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(hint(QStringLiteral(
        "A teljesítés napja a kiállításhoz, a fizetési határidő pedig a teljesítéshez képest adható meg.")));

    auto* compensation = new QGroupBox(QStringLiteral("Költség és nyeremény kompenzáció"));
    auto* compensation_layout = new QVBoxLayout(compensation);
    compensation_layout->addWidget(hint(QStringLiteral(
        "Kikapcsolva a költségek és a nyeremények nem vonhatók össze: mindkettőt külön bizonylattal és külön "
        "pénzmozgással kell rendezni.")));
    m_desktop_compensation = new QCheckBox(QStringLiteral("Kompenzáció engedélyezése a programban"));
    m_desktop_compensation->setToolTip(
        QStringLiteral("Kikapcsolva egy elszámolásban csak költség vagy csak nyeremény lehet."));
    m_desktop_compensation->setChecked(s.flag(core::DESKTOP_COMPENSATION_SETTING, true));
    m_web_compensation = new QCheckBox(QStringLiteral("Kompenzáció engedélyezése a weben"));
    m_web_compensation->setToolTip(
        QStringLiteral("Kikapcsolva az online fizetés mindig az összes rendezetlen költséget kéri, a "
                       "nyereményt nem számítja be."));
    m_web_compensation->setChecked(s.flag(core::WEB_COMPENSATION_SETTING, true));
    compensation_layout->addWidget(m_desktop_compensation);
    compensation_layout->addWidget(m_web_compensation);
    column->addWidget(compensation);

    m_nav_group = new QGroupBox(QStringLiteral("NAV Online Számla – bejövő nyereményszámlák"));
    auto* nav_layout = new QVBoxLayout(m_nav_group);
    nav_layout->addWidget(hint(QStringLiteral(
        "A webes rendszer a NAV technikai felhasználóval ellenőrzi a lovasok nyereményszámláit. Mentés után "
        "az "
        "adatokat a program titkosított HTTPS-kapcsolaton továbbítja a webes szolgáltatásnak.")));
    m_nav_enabled = new QCheckBox(QStringLiteral("NAV bejövő nyereményszámlák automatikus ellenőrzése"));
    m_nav_enabled->setChecked(s.flag("nav_online/enabled", false));
    nav_layout->addWidget(m_nav_enabled);
    auto* nav_form = new QFormLayout;
    m_nav_env = new QComboBox;
    m_nav_env->addItem(QStringLiteral("Éles rendszer"), QStringLiteral("live"));
    m_nav_env->addItem(QStringLiteral("Teszt rendszer"), QStringLiteral("test"));
    // Anything but "test" selects the live system. The item data, not the label, is what
    // nav_payload returns.
    m_nav_env->setCurrentIndex(s.text("nav_online/environment", "live") == "test" ? 1 : 0);
    m_nav_login = line(qs(s.text("nav_online/technical_login")));
    m_nav_login->setMaxLength(15);
    m_nav_password = line(qs(s.text("nav_online/technical_password")));
    m_nav_password->setEchoMode(QLineEdit::Password);
    m_nav_signing = line(qs(s.text("nav_online/signing_key")));
    m_nav_signing->setEchoMode(QLineEdit::Password);
    m_nav_tax = line(qs(s.text("nav_online/tax_number")), QStringLiteral("12345678-1-12"));
    nav_form->addRow(QStringLiteral("Környezet"), m_nav_env);
    nav_form->addRow(QStringLiteral("Technikai felhasználó"), m_nav_login);
    nav_form->addRow(QStringLiteral("Technikai jelszó"), m_nav_password);
    nav_form->addRow(QStringLiteral("Aláírókulcs"), m_nav_signing);
    nav_form->addRow(QStringLiteral("Vállalkozás adószáma"), m_nav_tax);
    nav_layout->addLayout(nav_form);
    auto* show = new QCheckBox(QStringLiteral("Jelszó és aláírókulcs mutatása"));
    // One switch uncovers the password and the signing key together; like the agent key, they read
    // back the same whether covered or not.
    connect(show, &QCheckBox::toggled, this, [this](bool on) {
        const auto mode = on ? QLineEdit::Normal : QLineEdit::Password;
        m_nav_password->setEchoMode(mode);
        m_nav_signing->setEchoMode(mode);
    });
    nav_layout->addWidget(show);
    m_nav_test_button = new QPushButton(QString::fromUtf8(NAV_TEST_TEXT));
    connect(m_nav_test_button, &QPushButton::clicked, this, [this] { test_nav_connection(); });
    nav_layout->addWidget(m_nav_test_button, 0, Qt::AlignLeft);
    column->addWidget(m_nav_group);

    const Json stored = core::settings_json(s, "szamlazz_hu/payment_rules", Json::object());
    m_payment_table = new QTableWidget(static_cast<int>(core::DEFAULT_PAYMENT_RULES.size()), 4);
    m_payment_table->setObjectName(QStringLiteral("SettingsTable"));
    m_payment_table->setHorizontalHeaderLabels(
        {QStringLiteral("Fizetési típus"), QStringLiteral("Számlázó megnevezés"),
         QStringLiteral("Teljesítés + nap"), QStringLiteral("Határidő + nap")});
    m_payment_table->verticalHeader()->setVisible(false);
    m_payment_table->verticalHeader()->setDefaultSectionSize(44);
    m_payment_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_payment_table->horizontalHeader()->resizeSection(0, 150);
    m_payment_table->horizontalHeader()->resizeSection(2, 160);
    m_payment_table->horizontalHeader()->resizeSection(3, 160);
    int row = 0;
    // The rows come from the default rules, so a stored method that is not among them gets no row.
    // Stored values replace the defaults one by one: a saved rule holding only due_days 400 keeps
    // the default name and completion days and shows 365 as the deadline.
    for (const auto& [method, fallback] : core::DEFAULT_PAYMENT_RULES) {
        core::PaymentRule rule = fallback;
        if (stored.contains(method) && stored[method].is_object()) {
            const Json& saved = stored[method];
            if (saved.contains("api_name") && saved["api_name"].is_string())
                rule.api_name = saved["api_name"].get<std::string>();
            rule.completion_days = stored_days(saved, "completion_days").value_or(rule.completion_days);
            rule.due_days = stored_days(saved, "due_days").value_or(rule.due_days);
        }
        auto* name = new QTableWidgetItem(qs(method));
        // The method name is read back from this cell as the key of the saved rule, so it must not
        // be edited. The invoicing name beside it stays editable.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_payment_table->setItem(row, 0, name);
        m_payment_table->setItem(row, 1, new QTableWidgetItem(qs(rule.api_name)));
        m_payment_table->setCellWidget(row, 2, day_field(rule.completion_days));
        m_payment_table->setCellWidget(row, 3, day_field(rule.due_days));
        ++row;
    }
    // The vertical bar is switched off below, so the table must be tall enough for all its rows,
    // and the page scrolls instead. row now holds their number and 44 is the section height set
    // above: five rows take 220 pixels plus the header and 6 more.
    m_payment_table->setMinimumHeight(44 * row + m_payment_table->horizontalHeader()->sizeHint().height() +
                                      6);
    m_payment_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_payment_table);
    column->addStretch(1);
    return page;
}

// Takes the values from the widgets, not from the stored settings, so the connection test and the
// check before saving see what the operator has just typed. save stores the result of this method
// as well, so the trimmed values that were checked are the ones that are kept.
core::NavSettings InvoicingSettingsDialog::nav_payload() const
{
    core::NavSettings nav;
    nav.enabled = m_nav_enabled->isChecked();
    nav.environment = m_nav_env->currentData().toString().toStdString();
    nav.technical_login = trimmed(m_nav_login);
    nav.technical_password = trimmed(m_nav_password);
    nav.signing_key = trimmed(m_nav_signing);
    nav.tax_number = trimmed(m_nav_tax);
    return nav;
}

void InvoicingSettingsDialog::refresh_eur_rate()
{
    m_rate_button->setEnabled(false);
    m_rate_button->setText(QStringLiteral("Árfolyam lekérése…"));
    // Kept to tell whether the field was edited in the meantime. If it was 390.5 at the start and
    // still is, the fetched rate replaces it; if it now shows 400, it does not. Comparing doubles
    // exactly works here because both come from the same spin box.
    const double asked_with = m_rate->value();
    // Copied so that the background task has its own data and does not reach into the dialog.
    auto endpoints = m_deps.endpoints;
    // Undoes the two changes made to the button above. It is passed to the task as its closing
    // callback and also called directly when no task takes over.
    auto finish = [this] {
        m_rate_button->setEnabled(true);
        m_rate_button->setText(QString::fromUtf8(RATE_BUTTON_TEXT));
    };
    // An error goes into the button's tooltip and not into a message box: the lookup also starts
    // by itself when the window opens, and a failed one must not get in the way. The next fetched
    // rate clears the tooltip.
    const auto handle = m_jobs->submit(
        "eur-rate", [endpoints] { return core::fetch_current_eur_rate(10, endpoints).to_double(); }, true,
        std::function<void(double)>([this, asked_with](double rate) {
            m_rate_button->setToolTip({});
            // A value typed while the bank was asked stays.
            if (m_rate->value() == asked_with)
                m_rate->setValue(rate);
        }),
        [this](const std::string& error) { m_rate_button->setToolTip(qs(error)); }, finish);
    // Without a handle no callback of this call will come. If a lookup is still running under the
    // same key, its own finish restores the button; otherwise it has to be done here or the button
    // would stay disabled.
    if (!handle && !m_jobs->is_running("eur-rate"))
        finish();
}

// Tries out the values in the fields without storing them. Incomplete data is refused before a
// request goes out, and the two handlers below take the outcome.
void InvoicingSettingsDialog::test_nav_connection()
{
    const auto nav = nav_payload();
    const auto missing = missing_nav_items(nav);
    if (!missing.empty()) {
        m_deps.prompter.warning(this, QStringLiteral("Hiányos NAV-beállítás"),
                                qs("A teszthez hiányzik: " + join(missing, ", ") + "."));
        return;
    }
    const std::string url = net::client::public_web_url(m_deps.network.server_url, m_deps.network.public_url);
    const std::string token = m_deps.network.public_admin_token;
    // The settings are copied into the payload here, on the window's thread. The task captures
    // this copy, as widgets may not be read from a background thread.
    const Json payload = {{"enabled", nav.enabled},
                          {"environment", nav.environment},
                          {"technical_login", nav.technical_login},
                          {"technical_password", nav.technical_password},
                          {"signing_key", nav.signing_key},
                          {"tax_number", nav.tax_number}};
    m_nav_test_button->setEnabled(false);
    m_nav_test_button->setText(QStringLiteral("Tesztelés…"));
    const auto handle = m_jobs->submit(
        "nav-test",
        [url, token, payload] {
            net::client::PublicWebClient client(url, token, NAV_TEST_TIMEOUT);
            return client.test_nav_connection(payload);
        },
        true, std::function<void(Json)>([this](Json answer) { nav_test_succeeded(answer); }),
        [this](const std::string& error) { nav_test_failed(qs(error)); }, {}, false);
    // A task that did not start will not call back, so the failure handler is called directly. It
    // also makes the button usable again.
    if (!handle)
        nav_test_failed(QStringLiteral("A háttérfeladat nem indítható."));
}

// Takes over when the test task has an answer: frees the button, reports, and finishes a deletion
// that delete_when_idle has put off.
void InvoicingSettingsDialog::nav_test_succeeded(const Json& answer)
{
    m_nav_test_button->setEnabled(true);
    m_nav_test_button->setText(QString::fromUtf8(NAV_TEST_TEXT));
    std::string message = common::get_string(answer, "message");
    // An absent, empty or blank message is replaced, so the box has a text to show.
    if (common::trim(message).empty())
        message = "A NAV-kapcsolat rendben van.";
    m_deps.prompter.information(this, QStringLiteral("NAV-kapcsolat rendben"), qs(message));
    // Looked at last, because the message box uses this window as its parent. deleteLater leaves
    // the object alive until control is back in the event loop.
    if (m_delete_when_idle)
        deleteLater();
}

// Serves both a test that failed and one that could not be started. As after a success, a
// postponed deletion has to be carried out here, or the window would remain.
void InvoicingSettingsDialog::nav_test_failed(const QString& text)
{
    m_nav_test_button->setEnabled(true);
    m_nav_test_button->setText(QString::fromUtf8(NAV_TEST_TEXT));
    m_deps.prompter.critical(this, QStringLiteral("NAV-kapcsolati hiba"),
                             QStringLiteral("A NAV-kapcsolat vagy a megadott hitelesítési adat hibás:\n\n") +
                                 text);
    if (m_delete_when_idle)
        deleteLater();
}

// Deletes the window at once unless a NAV test is running. In that case it only sets the flag, and
// nav_test_succeeded or nav_test_failed deletes the window after its message. A running rate
// lookup is not waited for.
void InvoicingSettingsDialog::delete_when_idle()
{
    if (m_jobs->is_running("nav-test")) {
        m_delete_when_idle = true;
        return;
    }
    deleteLater();
}

// Remembers the value a key had before its first change since begin. If a secret goes from "a" to
// "b" and then to "c", "a" is kept, because later calls find the key already there. A key without
// an entry is remembered as absent. When no journal is open, nothing is recorded.
void InvoicingSettingsDialog::SecretJournal::note(const std::string& key)
{
    if (m_before && !m_before->contains(key))
        m_before->emplace(key, m_store.read(key));
}

void InvoicingSettingsDialog::SecretJournal::write(const std::string& key, const std::string& value)
{
    // Has to come before the store is changed, since the old value can no longer be read
    // afterwards. If the write then throws, rolling back merely puts the same value in again.
    note(key);
    m_store.write(key, value);
}

void InvoicingSettingsDialog::SecretJournal::remove(const std::string& key)
{
    note(key);
    m_store.remove(key);
}

void InvoicingSettingsDialog::SecretJournal::begin()
{
    // Starts with an empty record and so drops whatever an earlier one still held.
    m_before.emplace();
}

void InvoicingSettingsDialog::SecretJournal::commit()
{
    // Forgets the old values; a roll_back after this finds no journal and does nothing.
    m_before.reset();
}

void InvoicingSettingsDialog::SecretJournal::roll_back()
{
    if (!m_before)
        return;
    // The record is taken out and the journal closed before anything is restored. The loop then
    // talks to m_store directly, so the restoring is not journaled itself.
    const auto before = std::move(*m_before);
    m_before.reset();
    for (const auto& [key, value] : before) {
        try {
            // A key that had a value gets it back; one that had none is removed, so that a secret
            // first entered in the failed save does not remain.
            if (value)
                m_store.write(key, *value);
            else
                m_store.remove(key);
        } catch (const UserError&) {
            // The store that refused the save may refuse this too; the other keys still go back.
        }
    }
}

// Takes 88 percent of the available area and holds it between the minimum window size and 1120 by
// 760. An area of 1000 by 700 gives 880 by 616; 1920 by 1040 would give 1689 by 915 and is held to
// 1120 by 760. On a very small screen the minimum wins, even if the window is then larger than the
// area.
QSize InvoicingSettingsDialog::initial_size_for_available(QSize available)
{
    const int width = std::clamp(static_cast<int>(available.width() * 0.88), 720, 1120);
    const int height = std::clamp(static_cast<int>(available.height() * 0.88), 480, 760);
    return {width, height};
}

// Opens the window in the middle of the screen that holds the centre of its parent. Without a
// parent, or with its centre outside the known screens, the primary screen is used.
void InvoicingSettingsDialog::fit_to_available_screen()
{
    const auto screens = m_deps.screens.screens();
    std::optional<look::ScreenInfo> screen;
    if (QWidget* owner = parentWidget()) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        // The search uses the full geometry, because the centre may lie on a strip that the
        // available area leaves out, such as a taskbar. Size and position below use the available
        // area.
        for (const auto& candidate : screens)
            if (candidate.geometry.contains(centre))
                screen = candidate;
    }
    if (!screen)
        screen = m_deps.screens.primary();
    // With no screen known there is nothing to centre on, so the window gets a fixed size and no
    // position.
    if (!screen) {
        resize(960, 640);
        return;
    }
    const QRect area = screen->available_geometry;
    // The resize comes first, because the frame rectangle centred below is derived from the new
    // size. move places the corner of the frame, so the frame's top left is passed and not that of
    // the content.
    resize(initial_size_for_available(area.size()));
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

// Returns title and text of the first problem found, or an empty pair when the save may go on;
// save tells the two apart by the title. On the way it fills company_values, so that what has
// passed the check is also what gets written.
std::pair<QString, QString>
InvoicingSettingsDialog::save_refusal(std::vector<std::pair<std::string, std::string>>& company_values)
{
    // A running company lookup may still fill in fields, so the values read now could be outdated
    // a moment later.
    if (m_company_tasks->active_count() > 0)
        return {QStringLiteral("Cégbeállítások"),
                QStringLiteral("Várd meg a folyamatban lévő cégadat- vagy NAV-lekérdezés befejezését.")};
    try {
        company_values = m_company_tab->company_settings_values();
    } catch (const UserError& error) {
        return {QStringLiteral("Cégbeállítások"), QString::fromUtf8(error.what())};
    }
    // In two-company operation the single-company key, prefixes and NAV data are not checked: the
    // company tab delivers its own values and has reported their problems above by throwing.
    const bool two = m_two_companies && m_two_companies->isChecked();
    const std::string key = trimmed(m_agent_key);
    const std::string receipt = trimmed(m_receipt_prefix);
    const std::string invoice = trimmed(m_invoice_prefix);
    // The key may be missing only when the NATURASOFT export is on. The two prefix checks after
    // this apply only when there is a key.
    if (!two && key.empty() && !m_naturasoft_enabled->isChecked())
        return {QStringLiteral("Hiányzó API-kulcs"), QStringLiteral("Add meg a Számla Agent API-kulcsot.")};
    if (!two && !key.empty() && !valid_receipt_prefix(receipt))
        return {QStringLiteral("Hibás nyugtaelőtag"),
                QStringLiteral("A nyugtaelőtag kötelező, és csak nagybetűt vagy számot tartalmazhat.")};
    // "VYX" for both invoices and receipts is refused, while an empty invoice prefix is allowed.
    if (!two && !key.empty() && !invoice.empty() && invoice == receipt)
        return {QStringLiteral("Az előtag már használatban van"),
                QStringLiteral("A nyugtákhoz a számlákétól eltérő előtagot adj meg.")};
    // Incomplete NAV data stands in the way only while the automatic check is switched on;
    // otherwise it can be saved half filled.
    if (!two && m_nav_enabled->isChecked())
        if (const auto missing = missing_nav_items(nav_payload()); !missing.empty())
            return {QStringLiteral("Hiányos NAV-beállítás"),
                    qs("A bekapcsoláshoz hiányzik: " + join(missing, ", ") + ".")};
    for (int row = 0; row < m_vat_table->rowCount(); ++row) {
        auto* box = qobject_cast<QComboBox*>(m_vat_table->cellWidget(row, 2));
        // A missing box counts as a missing code. save relies on this when it uses the box of each
        // row without testing the pointer.
        if (!box || box->currentData().toString().trimmed().isEmpty())
            return {QStringLiteral("Hiányzó adókulcs"),
                    QStringLiteral("Nincs adókulcs megadva: ") + m_vat_table->item(row, 1)->text()};
    }
    for (int row = 0; row < m_payment_table->rowCount(); ++row)
        if (m_payment_table->item(row, 1)->text().trimmed().isEmpty())
            return {QStringLiteral("Hiányzó fizetési mód"),
                    QStringLiteral("Nincs API-megnevezés megadva: ") + m_payment_table->item(row, 0)->text()};
    return {};
}

// Returns true and closes the window once everything is stored. After a refusal or a failed write
// it returns false, and the window stays open with the fields as typed.
bool InvoicingSettingsDialog::save()
{
    std::vector<std::pair<std::string, std::string>> company_values;
    // Runs before the first write, so a refusal has nothing to undo.
    const auto [title, text] = save_refusal(company_values);
    if (!title.isEmpty()) {
        m_deps.prompter.warning(this, title, text);
        return false;
    }
    // Each plain key as it was before the save touched it; the secrets are journaled by their store.
    std::map<QString, std::optional<QVariant>> plain_before;
    auto& package = m_billing.package_store();
    // Each write goes through this lambda, which notes the old plain value first. A key that was
    // not there is noted as absent, so that the rollback removes it again. The old value is read
    // from the settings themselves and not through m_billing, which would mix secrets into it: for
    // the company profiles this is the text without them.
    const auto set = [&](const std::string& key, const Json& value) {
        const QString name = QString::fromStdString(key);
        if (!plain_before.contains(name))
            plain_before.emplace(name, m_deps.settings.contains(name)
                                           ? std::optional<QVariant>(m_deps.settings.value(name))
                                           : std::nullopt);
        package.set(key, value);
    };
    auto text_of = [](const QLineEdit* field) { return Json(trimmed(field)); };
    // Has to be open before the first write, since the journal records nothing until then.
    m_secret_journal.begin();
    try {
        set("szamlazz_hu/agent_key", text_of(m_agent_key));
        set("szamlazz_hu/invoice_prefix", text_of(m_invoice_prefix));
        set("szamlazz_hu/receipt_prefix", text_of(m_receipt_prefix));
        set("szamlazz_hu/default_note", text_of(m_default_note));
        set("szamlazz_hu/e_invoice", m_e_invoice->isChecked());
        set("szamlazz_hu/currency", m_currency->currentText().toStdString());
        set("szamlazz_hu/exchange_rate", m_rate->value());
        set("szamlazz_hu/huf_bank_index", m_huf_bank->currentIndex());
        set("szamlazz_hu/eur_bank_index", m_eur_bank->currentIndex());
        set("szamlazz_hu/include_rider", m_include_rider->isChecked());
        set("szamlazz_hu/include_horse", m_include_horse->isChecked());
        set(std::string(core::DESKTOP_COMPENSATION_SETTING), m_desktop_compensation->isChecked());
        set(std::string(core::WEB_COMPENSATION_SETTING), m_web_compensation->isChecked());
        set("szamlazz_hu/foreign_eu_vat_rate", "EUT");
        set("szamlazz_hu/foreign_non_eu_vat_rate", "EUKT");
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i + 1);
            set("szamlazz_hu/bank_" + n + "_name", text_of(m_bank_name[i]));
            set("szamlazz_hu/bank_" + n + "_account", text_of(m_bank_account[i]));
        }
        set("naturasoft/enabled", m_naturasoft_enabled->isChecked());
        set("naturasoft/export_directory", text_of(m_export_dir));
        set("naturasoft/open_folder_after_export", m_open_folder->isChecked());
        for (const auto& [key, value] : company_values) {
            // The company values arrive as text. This one is turned into a real boolean, the
            // others stay strings. As strings they pass through set_value, which takes the secrets
            // out of the profiles.
            if (key == core::ENABLED_KEY)
                set(key, value == "true");
            else
                set(key, value);
        }
        // Stored whether the check is switched on or not, so switching it off does not lose the
        // login data. Password and signing key are among the secret keys and go to the protected
        // store.
        const auto nav = nav_payload();
        set("nav_online/enabled", nav.enabled);
        set("nav_online/environment", nav.environment);
        set("nav_online/technical_login", nav.technical_login);
        set("nav_online/technical_password", nav.technical_password);
        set("nav_online/signing_key", nav.signing_key);
        set("nav_online/tax_number", nav.tax_number);
        set("nav_online/pending_sync", true);
        set("billing_settings/pending_sync", true);

        // Ordered objects keep the order of the table rows in the stored text.
        nlohmann::ordered_json vat = nlohmann::ordered_json::object();
        nlohmann::ordered_json extra = nlohmann::ordered_json::object();
        for (int row = 0; row < m_vat_table->rowCount(); ++row) {
            const std::string key = m_vat_table->item(row, 0)->data(Qt::UserRole).toString().toStdString();
            auto* box = qobject_cast<QComboBox*>(m_vat_table->cellWidget(row, 2));
            const std::string code = box->currentData().toString().toStdString();
            vat[key] = code;
            // The extra items are also collected under their bare label: "extra|" has 6
            // characters, so substr(6) turns "extra|X" into "X". The rule for the whole kind has
            // no label and is left out.
            if (key.rfind("extra|", 0) == 0 && key != "extra|*")
                extra[key.substr(6)] = code;
        }
        set(std::string(core::VAT_DEFAULTS_KEY), common::dumps_ordered(vat));
        set("szamlazz_hu/extra_vat_rates", common::dumps_ordered(extra));

        nlohmann::ordered_json rules = nlohmann::ordered_json::object();
        for (int row = 0; row < m_payment_table->rowCount(); ++row) {
            nlohmann::ordered_json rule;
            rule["api_name"] = m_payment_table->item(row, 1)->text().trimmed().toStdString();
            // The cell widgets are the spin boxes set in build_payment_page, so the day values are
            // already within -365 to 365.
            rule["completion_days"] = qobject_cast<QSpinBox*>(m_payment_table->cellWidget(row, 2))->value();
            rule["due_days"] = qobject_cast<QSpinBox*>(m_payment_table->cellWidget(row, 3))->value();
            rules[m_payment_table->item(row, 0)->text().toStdString()] = std::move(rule);
        }
        set("szamlazz_hu/payment_rules", common::dumps_ordered(rules));
        // A settings file that cannot be written is turned into the same exception as a refused
        // secret, so both end in the one rollback below.
        if (!m_billing.flush())
            throw UserError("A beállítások fájlja nem írható: " + m_deps.settings.file_name().toStdString());
    } catch (const UserError& error) {
        // Nothing of a failed save stays: what was stored before it is what the program goes on with.
        m_secret_journal.roll_back();
        // The old values go straight into the settings store. Through m_billing the profiles would
        // be split again, and their secrets, absent from this text, would be removed right after
        // the journal has restored them.
        for (const auto& [name, value] : plain_before) {
            if (value)
                m_deps.settings.set_value(name, *value);
            else
                m_deps.settings.remove(name);
        }
        // Some of the new values may have reached the file already, so the restored ones are
        // written out as well.
        m_billing.flush();
        m_deps.prompter.warning(this, QStringLiteral("Számlázási beállítások"),
                                QStringLiteral("A beállítások mentése nem sikerült, a korábbi beállítások "
                                               "maradtak érvényben.\n\n") +
                                    QString::fromUtf8(error.what()));
        return false;
    }
    // Comes only after the flush has succeeded; until then the old secrets are still needed for a
    // rollback.
    m_secret_journal.commit();
    accept();
    return true;
}

} // namespace vyx::gui::billing
