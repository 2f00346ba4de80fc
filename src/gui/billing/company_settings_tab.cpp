#include "gui/billing/company_settings_tab.h"

#include <regex>
#include <stdexcept>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "billing/szamlazz_client.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "gui/billing/invoicing_settings_dialog.h"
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

constexpr const char* STATUS_START =
    "Kulcs + meglévő kimenő számlaszám: cégnév, adószám, cím és bank visszatöltése. Adószám megadásakor a "
    "név "
    "és cím automatikusan betöltődik; ehhez bármelyik már beállított Számla Agent-kulcs használható.";

const char* TAB_STYLE = R"(
QWidget#CompanySettingsPage { background: #041725; }
QWidget#CompanySettingsPage QGroupBox { border: 1px solid #20536b; border-radius: 8px; margin-top: 14px;
    padding: 10px; color: #7fe0ff; }
QWidget#CompanySettingsPage QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #7fe0ff; }
)";

struct LookupResult
{
    std::string name;
    std::string tax_number;
    std::string address;
    std::string bank_name;
    std::string bank_account;
};

Json nav_json(const core::NavSettings& nav)
{
    return {{"enabled", nav.enabled},
            {"environment", nav.environment},
            {"tax_number", nav.tax_number},
            {"technical_login", nav.technical_login},
            {"technical_password", nav.technical_password},
            {"signing_key", nav.signing_key}};
}

} // namespace

bool well_formed_tax_number(const std::string& text)
{
    static const std::regex pattern(R"(^\d{8}(-?\d-?\d{2})?$)");
    return std::regex_match(text, pattern);
}

CompanySettingsTab::CompanySettingsTab(InvoicingSettingsDialog& dialog) : m_dialog(dialog) {}

CompanySettingsTab::Company& CompanySettingsTab::company(const std::string& role)
{
    for (auto& entry : m_companies)
        if (entry.role == role)
            return entry;
    throw std::out_of_range("unknown role " + role);
}

const CompanySettingsTab::Company& CompanySettingsTab::company(const std::string& role) const
{
    return const_cast<CompanySettingsTab*>(this)->company(role);
}

void CompanySettingsTab::add_company_settings(QTabWidget* tabs)
{
    m_tabs = tabs;
    const auto& settings = m_dialog.billing_settings();
    // The stored profiles as written, so a missing receipt prefix can show its default.
    const Json stored = common::parse_json(settings.text(core::PROFILES_KEY, "{}")).value_or(Json::object());
    const auto single_nav = m_dialog.nav_payload();

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("CompanySettingsPage"));
    page->setStyleSheet(QString::fromUtf8(TAB_STYLE));
    auto* column = new QVBoxLayout(page);
    auto* two =
        new QCheckBox(QStringLiteral("Két cég rendezi a versenyt – külön elszámolással és bizonylattal"));
    two->setChecked(core::enabled(settings));
    m_dialog.set_two_companies(two);
    column->addWidget(two);
    auto* hint = new QLabel(QStringLiteral("A besorolás a tételek beállított adókulcsa alapján történik: "
                                           "AAM, TAM, EAM, NAM, ATK, TAHK → áfamentes "
                                           "cég; minden más kulcs (a 0% is) → áfás cég. A külföldi vevő "
                                           "adókezelése nem vált céget. A cégnév és az "
                                           "adószám a cégenkénti összegbontáshoz nem kötelező. API-s "
                                           "számlázáshoz vagy NAV-kapcsolathoz add meg az "
                                           "érintett cég adatait és saját hozzáférését."));
    hint->setObjectName(QStringLiteral("PageHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    m_mode_hint = new QLabel;
    m_mode_hint->setObjectName(QStringLiteral("PageHint"));
    m_mode_hint->setWordWrap(true);
    column->addWidget(m_mode_hint);

    auto* columns = new QHBoxLayout;
    for (const auto& [role, title] : core::ROLES) {
        const Json profile = stored.is_object() && stored.contains(role) && stored[role].is_object()
                                 ? stored[role]
                                 : Json::object();
        auto text = [&](const char* key, const std::string& fallback = {}) {
            const auto found = profile.find(key);
            if (found == profile.end())
                return qs(fallback);
            return found->is_string() ? qs(common::trim(found->get<std::string>())) : QString();
        };
        Company entry;
        entry.role = role;
        entry.title = qs(title);
        entry.box = new QGroupBox(entry.title);
        auto* form = new QFormLayout(entry.box);
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        auto field = [&](const char* label, const char* key, bool secret = false,
                         const std::string& fallback = {}) {
            auto* edit = new QLineEdit(text(key, fallback));
            if (secret)
                edit->setEchoMode(QLineEdit::Password);
            form->addRow(QString::fromUtf8(label), edit);
            return edit;
        };
        entry.agent_key = field("API-kulcs (számla és nyugta)", "agent_key", true);
        entry.reference_invoice = field("Egy meglévő kimenő számla száma", "reference_invoice");
        entry.lookup_button =
            new QPushButton(QStringLiteral("Cégadatok betöltése / API-kapcsolat ellenőrzése"));
        form->addRow(entry.lookup_button);
        entry.status = new QLabel(QString::fromUtf8(STATUS_START));
        entry.status->setWordWrap(true);
        entry.status->setObjectName(QStringLiteral("FieldCaption"));
        form->addRow(entry.status);
        entry.name = field("Cégnév", "name");
        entry.tax_number = field("Adószám", "tax_number");
        entry.address = field("Székhely", "address");
        entry.invoice_prefix = field("Számlaelőtag", "invoice_prefix");
        entry.receipt_prefix = field("Nyugtaelőtag", "receipt_prefix", false, "NYGTA");
        entry.bank_1_name = field("1. bank neve", "bank_1_name");
        entry.bank_1_account = field("1. bankszámlaszám", "bank_1_account");
        entry.bank_2_name = field("2. bank neve", "bank_2_name");
        entry.bank_2_account = field("2. bankszámlaszám", "bank_2_account");

        const Json nav_block = profile.contains("nav") ? profile["nav"] : Json::object();
        core::NavSettings nav = core::nav_settings_from_json(nav_block);
        const bool empty_block = !nav_block.is_object() || nav_block.empty();
        if (empty_block && core::tax_identity(entry.tax_number->text().toStdString()) ==
                               core::tax_identity(single_nav.tax_number))
            nav = single_nav;
        entry.nav_enabled =
            new QCheckBox(QStringLiteral("NAV bejövő nyereményszámlák ellenőrzése ennél a cégnél"));
        entry.nav_enabled->setChecked(nav.enabled);
        form->addRow(entry.nav_enabled);
        entry.nav_environment = new QComboBox;
        entry.nav_environment->addItem(QStringLiteral("Éles NAV"), QStringLiteral("live"));
        entry.nav_environment->addItem(QStringLiteral("Teszt NAV"), QStringLiteral("test"));
        entry.nav_environment->setCurrentIndex(nav.environment == "test" ? 1 : 0);
        form->addRow(QStringLiteral("NAV-környezet"), entry.nav_environment);
        entry.nav_login = new QLineEdit(qs(nav.technical_login));
        form->addRow(QStringLiteral("NAV technikai felhasználó"), entry.nav_login);
        entry.nav_password = new QLineEdit(qs(nav.technical_password));
        entry.nav_password->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("NAV technikai jelszó"), entry.nav_password);
        entry.nav_signing_key = new QLineEdit(qs(nav.signing_key));
        entry.nav_signing_key->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("NAV aláírókulcs"), entry.nav_signing_key);
        entry.nav_button = new QPushButton(QStringLiteral("Ennek a cégnek a NAV-kapcsolatát tesztelem"));
        form->addRow(entry.nav_button);
        entry.box->setEnabled(two->isChecked());
        columns->addWidget(entry.box, 1);
        m_companies.push_back(std::move(entry));
    }
    column->addLayout(columns);

    auto* prize_row = new QFormLayout;
    m_prize = new QComboBox;
    for (const auto& [role, title] : core::ROLES)
        m_prize->addItem(qs(title), qs(role));
    const int prize = m_prize->findData(qs(common::trim(settings.text(core::PRIZE_KEY, "exempt"))));
    m_prize->setCurrentIndex(prize < 0 ? 0 : prize);
    prize_row->addRow(QStringLiteral("Nyereményt elszámoló cég"), m_prize);
    column->addLayout(prize_row);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("SettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    tabs->addTab(scroll, QStringLiteral("Két cég"));

    QObject::connect(two, &QCheckBox::toggled, &m_dialog, [this](bool on) {
        for (auto& entry : m_companies)
            entry.box->setEnabled(on);
        update_company_mode();
    });
    QObject::connect(m_prize, &QComboBox::currentIndexChanged, &m_dialog,
                     [this](int) { update_company_mode(); });
    for (auto& entry : m_companies) {
        const std::string role = entry.role;
        QObject::connect(entry.name, &QLineEdit::textChanged, &m_dialog,
                         [this](const QString&) { update_company_mode(); });
        // The mode hint names the companies that have a key.
        QObject::connect(entry.agent_key, &QLineEdit::textChanged, &m_dialog,
                         [this](const QString&) { update_company_mode(); });
        for (QLineEdit* edit : {entry.agent_key, entry.reference_invoice, entry.tax_number})
            QObject::connect(edit, &QLineEdit::editingFinished, &m_dialog,
                             [this, role] { auto_lookup_company(role); });
        QObject::connect(entry.lookup_button, &QPushButton::clicked, &m_dialog,
                         [this, role] { lookup_company_profile(role); });
        QObject::connect(entry.nav_button, &QPushButton::clicked, &m_dialog,
                         [this, role] { test_company_nav(role); });
    }
    update_company_mode();
}

void CompanySettingsTab::update_company_mode()
{
    const bool two = m_dialog.two_companies()->isChecked();
    auto* form = m_dialog.connection_form();
    for (int row = 0; row < 3; ++row)
        form->setRowVisible(row, !two);
    m_dialog.bank_card()->setVisible(!two);
    m_dialog.nav_group()->setVisible(!two);
    m_dialog.single_issuer_hint()->setVisible(two);
    if (m_tabs)
        m_tabs->setTabText(0, two ? QStringLiteral("Közös beállítások") : QStringLiteral("Kapcsolat"));

    std::string with_keys;
    for (const auto& entry : m_companies)
        if (!trimmed(entry.agent_key).empty())
            with_keys += (with_keys.empty() ? "" : ", ") + entry.title.toStdString();
    const std::string api =
        with_keys.empty() ? "API-s számlázás nincs beállítva; a kezelő ettől függetlenül látja és külön "
                            "rögzítheti a két összeget."
                          : "API-s számlázás és nyugtázás bekapcsolva: " + with_keys + ".";
    const std::string prize_role = m_prize->currentData().toString().toStdString();
    const Company& prize = company(prize_role);
    std::string prize_name = trimmed(prize.name);
    if (prize_name.empty())
        prize_name = prize.title.toStdString();
    m_mode_hint->setText(
        qs("A kétcéges összegbontás cégadatok nélkül is működik. " + api +
           " A közös oldalon mentett régi kulcs csak a korábbi bizonylatok kezeléséhez marad meg.\n"
           "Bejövő nyereményszámlák NAV-ellenőrzése: " +
           prize_name +
           ". A kiválasztott nyereményfizető cég NAV-kapcsolata használatos. A kiállított számlák "
           "NAV-adatszolgáltatása a megfelelő Számlázz.hu fiókban beállított kapcsolat feladata."));
}

void CompanySettingsTab::auto_lookup_company(const std::string& role)
{
    const Company& entry = company(role);
    const bool by_invoice = !trimmed(entry.reference_invoice).empty() && !trimmed(entry.agent_key).empty();
    if (by_invoice || core::tax_identity(trimmed(entry.tax_number)).size() == 8)
        lookup_company_profile(role);
}

std::string CompanySettingsTab::taxpayer_lookup_agent_key(const std::string& role) const
{
    if (const std::string own = trimmed(company(role).agent_key); !own.empty())
        return own;
    if (const std::string single = trimmed(m_dialog.agent_key()); !single.empty())
        return single;
    for (const auto& entry : m_companies)
        if (entry.role != role)
            if (const std::string other = trimmed(entry.agent_key); !other.empty())
                return other;
    return {};
}

void CompanySettingsTab::lookup_company_profile(const std::string& role)
{
    Company& entry = company(role);
    const std::string own_key = trimmed(entry.agent_key);
    const std::string reference = trimmed(entry.reference_invoice);
    const std::string tax_number = trimmed(entry.tax_number);
    std::string key;
    if (!reference.empty()) {
        if (own_key.empty()) {
            entry.status->setText(QStringLiteral(
                "Kimenő számla lekéréséhez add meg ennek a cégnek a saját Számla Agent-kulcsát."));
            return;
        }
        key = own_key;
    } else {
        if (core::tax_identity(tax_number).size() != 8) {
            entry.status->setText(
                QStringLiteral("Adj meg egy 8 vagy 11 számjegyű magyar adószámot; a cégnév és a "
                               "székhely automatikusan betöltődik."));
            return;
        }
        key = taxpayer_lookup_agent_key(role);
        if (key.empty()) {
            entry.status->setText(
                QStringLiteral("Az adószámos cégadat-lekéréshez állíts be legalább egy Számla "
                               "Agent-kulcsot a két cég egyikénél vagy a közös beállításokban."));
            return;
        }
    }
    const std::string task_key = "company-lookup-" + role;
    auto* tasks = m_dialog.company_tasks();
    // The running query keeps the values it was asked with.
    if (tasks->is_running(task_key))
        return;
    entry.asked = {own_key, reference, tax_number};
    entry.status->setText(QStringLiteral("Cégadatok lekérése…"));
    const auto endpoints = m_dialog.deps().endpoints;
    const bool by_invoice = !reference.empty();
    tasks->submit(
        task_key,
        [key, reference, tax_number, endpoints, by_invoice] {
            LookupResult result;
            if (by_invoice) {
                const auto invoice = core::query_invoice(key, reference, 15, endpoints);
                if (common::trim(invoice.issuer_name).empty() ||
                    common::trim(invoice.issuer_tax_number).empty())
                    throw UserError("A számlaválaszban hiányoznak a kibocsátó adatai.");
                result = {invoice.issuer_name, invoice.issuer_tax_number, invoice.issuer_address,
                          invoice.issuer_bank_name, invoice.issuer_bank_account};
            } else {
                const auto taxpayer = core::query_taxpayer(key, tax_number, 12, endpoints);
                result = {taxpayer.name, taxpayer.tax_number, taxpayer.address, {}, {}};
            }
            return result;
        },
        true, std::function<void(LookupResult)>([this, role, by_invoice](LookupResult result) {
            Company& target = company(role);
            const std::vector<std::string> now = {
                trimmed(target.agent_key), trimmed(target.reference_invoice), trimmed(target.tax_number)};
            if (now != target.asked) {
                target.status->setText(
                    QStringLiteral("Az adatok közben megváltoztak; indíts új lekérdezést."));
                return;
            }
            const std::vector<std::pair<QLineEdit*, std::string>> fills = {
                {target.name, result.name},
                {target.tax_number, result.tax_number},
                {target.address, result.address},
                {target.bank_1_name, result.bank_name},
                {target.bank_1_account, result.bank_account}};
            for (const auto& [field, value] : fills)
                if (!common::trim(value).empty())
                    field->setText(qs(common::trim(value)));
            target.status->setText(
                by_invoice ? QStringLiteral("A kibocsátó adatai betöltve a saját kimenő számlából; az "
                                            "API-kapcsolat rendben.")
                           : QStringLiteral("Cégnév és cím betöltve adószám alapján. A kulcshoz tartozó "
                                            "kibocsátót kimenő számlaszámmal lehet ellenőrizni."));
        }),
        [this, role](const std::string& error) { company(role).status->setText(qs(error)); }, {}, false);
}

core::NavSettings CompanySettingsTab::company_nav_payload(const std::string& role) const
{
    const Company& entry = company(role);
    core::NavSettings nav;
    nav.enabled = entry.nav_enabled->isChecked();
    nav.environment = entry.nav_environment->currentData().toString().toStdString();
    nav.tax_number = trimmed(entry.tax_number);
    nav.technical_login = trimmed(entry.nav_login);
    nav.technical_password = trimmed(entry.nav_password);
    nav.signing_key = trimmed(entry.nav_signing_key);
    return nav;
}

void CompanySettingsTab::test_company_nav(const std::string& role)
{
    Company& entry = company(role);
    const auto nav = company_nav_payload(role);
    if (core::tax_identity(nav.tax_number).size() != 8 || nav.technical_login.empty() ||
        nav.technical_password.empty() || nav.signing_key.empty()) {
        entry.status->setText(
            QStringLiteral("A NAV-teszthez add meg a cég adószámát és a három NAV-belépési adatot."));
        return;
    }
    const auto& network = m_dialog.deps().network;
    const std::string url = net::client::public_web_url(network.server_url, network.public_url);
    const std::string token = network.public_admin_token;
    const Json payload = nav_json(nav);
    const std::string task_key = "company-nav-" + role;
    if (m_dialog.company_tasks()->is_running(task_key))
        return;
    entry.status->setText(QStringLiteral("Ennek a cégnek a NAV-kapcsolatát ellenőrzöm…"));
    m_dialog.company_tasks()->submit(
        task_key,
        [url, token, payload] {
            net::client::PublicWebClient client(url, token, 40.0);
            return client.test_nav_connection(payload);
        },
        true, std::function<void(Json)>([this, role](Json answer) {
            std::string message = common::trim(common::get_string(answer, "message"));
            if (message.empty())
                message = "A cég NAV-kapcsolata rendben.";
            company(role).status->setText(qs(message));
        }),
        [this, role](const std::string& error) { company(role).status->setText(qs(error)); }, {}, false);
}

core::CompanyProfile CompanySettingsTab::profile_of(const Company& entry) const
{
    core::CompanyProfile profile;
    profile.agent_key = trimmed(entry.agent_key);
    profile.reference_invoice = trimmed(entry.reference_invoice);
    profile.name = trimmed(entry.name);
    profile.tax_number = trimmed(entry.tax_number);
    profile.address = trimmed(entry.address);
    profile.invoice_prefix = trimmed(entry.invoice_prefix);
    profile.receipt_prefix = trimmed(entry.receipt_prefix);
    profile.bank_1_name = trimmed(entry.bank_1_name);
    profile.bank_1_account = trimmed(entry.bank_1_account);
    profile.bank_2_name = trimmed(entry.bank_2_name);
    profile.bank_2_account = trimmed(entry.bank_2_account);
    profile.nav = company_nav_payload(entry.role);
    return profile;
}

std::vector<std::pair<std::string, std::string>> CompanySettingsTab::company_settings_values() const
{
    const bool two = m_dialog.two_companies()->isChecked();
    nlohmann::ordered_json profiles = nlohmann::ordered_json::object();
    std::vector<std::pair<const Company*, core::CompanyProfile>> built;
    for (const auto& entry : m_companies)
        built.emplace_back(&entry, profile_of(entry));
    auto display_name = [](const Company& entry, const core::CompanyProfile& profile) {
        return profile.name.empty() ? entry.title.toStdString() : profile.name;
    };
    if (two) {
        for (const auto& [entry, profile] : built) {
            const std::string shown = display_name(*entry, profile);
            const bool tax_ok = well_formed_tax_number(profile.tax_number);
            if (!profile.tax_number.empty() && !tax_ok)
                throw UserError("Hibás adószám: " + shown + ".");
            if ((!profile.agent_key.empty() || profile.nav.enabled) && (profile.name.empty() || !tax_ok))
                throw UserError("API- vagy NAV-kapcsolathoz add meg a cég nevét és adószámát: " +
                                entry->title.toStdString() + ".");
            if (!profile.agent_key.empty() && !valid_receipt_prefix(profile.receipt_prefix))
                throw UserError("A nyugtaelőtag csak nagybetűt és számot tartalmazhat: " + shown + ".");
            if (!profile.agent_key.empty() && profile.invoice_prefix == profile.receipt_prefix)
                throw UserError("A számla- és nyugtaelőtag legyen eltérő: " + shown + ".");
        }
        const std::string first = core::tax_identity(built[0].second.tax_number);
        const std::string second = core::tax_identity(built[1].second.tax_number);
        if (!first.empty() && first == second)
            throw UserError("Kétcéges működéshez két különböző adószám szükséges.");
        const auto& exempt = built[0].first->role == core::ROLE_EXEMPT ? built[0].second : built[1].second;
        const auto& taxable = built[0].first->role == core::ROLE_EXEMPT ? built[1].second : built[0].second;
        if (!exempt.agent_key.empty() && exempt.agent_key == taxable.agent_key)
            throw UserError("A két céghez két külön Számla Agent kulcsot adj meg.");
        for (const auto& [entry, profile] : built)
            if (profile.nav.enabled &&
                (profile.nav.technical_login.empty() || profile.nav.technical_password.empty() ||
                 profile.nav.signing_key.empty()))
                throw UserError("Hiányos NAV-beállítás: " + display_name(*entry, profile) + ".");
    }
    for (const auto& [entry, profile] : built) {
        nlohmann::ordered_json out;
        out["agent_key"] = profile.agent_key;
        out["reference_invoice"] = profile.reference_invoice;
        out["name"] = profile.name;
        out["tax_number"] = profile.tax_number;
        out["address"] = profile.address;
        out["invoice_prefix"] = profile.invoice_prefix;
        out["receipt_prefix"] = profile.receipt_prefix;
        out["bank_1_name"] = profile.bank_1_name;
        out["bank_1_account"] = profile.bank_1_account;
        out["bank_2_name"] = profile.bank_2_name;
        out["bank_2_account"] = profile.bank_2_account;
        nlohmann::ordered_json nav;
        nav["enabled"] = profile.nav.enabled;
        nav["environment"] = profile.nav.environment;
        nav["tax_number"] = profile.nav.tax_number;
        nav["technical_login"] = profile.nav.technical_login;
        nav["technical_password"] = profile.nav.technical_password;
        nav["signing_key"] = profile.nav.signing_key;
        out["nav"] = std::move(nav);
        profiles[entry->role] = std::move(out);
    }
    return {{std::string(core::ENABLED_KEY), two ? "true" : "false"},
            {std::string(core::PROFILES_KEY), common::dumps_ordered(profiles)},
            {std::string(core::PRIZE_KEY), m_prize->currentData().toString().toStdString()}};
}

} // namespace vyx::gui::billing
