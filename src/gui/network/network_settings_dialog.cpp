/*
 * Lets the operator choose this machine's role and addresses, watch and control the services, and
 * store the result. Changed address fields lead to refresh_access_urls(), which refills the
 * derived fields except where the operator's own text stands; the m_manual_ flags and
 * m_access_overrides remember that. A timer repeats refresh_local_server_state(), whose probe runs
 * on the dispatcher and ends in apply_state(), which sets the state line and the buttons. save()
 * settles the address first, then stores the secrets and last the settings; find_central_server()
 * is the exception that stores a found address at once.
 */
#include "gui/network/network_settings_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_identity.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/look/theme.h"
#include "gui/look/url_opener.h"
#include "gui/startup/client_startup.h"
#include "gui/startup/server_address_combo_box.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::gui::network
{
namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// The key is what gets stored and passed on in the config, the label is only shown, so labels and
// their order can change without touching stored roles.
struct RoleEntry
{
    const char* key;
    const char* label;
};
// The first row is also the one chosen when the stored key matches none.
constexpr RoleEntry ROLES[] = {
    {"tower", "Bírói torony - élő kezelés"},
    {"office", "Versenyiroda - fizetés és javítás"},
    {"server", "Központi szerver"},
    {"display", "Kijelző - csak olvasás"},
};

const char* OPEN_TOOLTIP = "Megnyitja a mezőben szereplő webcímet vagy elérési utat.";

// Blocks the window's input while an operator-started search runs on the GUI thread.
class WaitCursor
{
public:
    // The override cursors form a stack, so each set needs exactly one restore. The destructor
    // does it even when the search throws, and copying is off because a copy would restore twice.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

void set_line_style(QLabel* label, const char* background, const char* text, const char* border)
{
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; "
                                        "border-radius: 10px; padding: 7px; font-weight: 800; }")
                             .arg(u(background), u(text), u(border)));
}

} // namespace

NetworkSettingsDialog::NetworkSettingsDialog(NetworkSettingsDeps deps, const QString& event_id,
                                             QWidget* parent)
    : QDialog(parent), m_deps(std::move(deps)), m_event_id(event_id.trimmed())
{
    setWindowTitle(u("Többgépes kapcsolat"));
    setMinimumWidth(620);
    auto& settings = *m_deps.settings;
    // The overrides are read before the first refresh_access_urls(), which prefers them to
    // computed addresses. A blank stored value means no override.
    for (const auto& setting : ACCESS_URL_SETTING_KEYS) {
        const QString stored = settings.text(u(setting.key)).trimmed();
        if (!stored.isEmpty())
            m_access_overrides[u(setting.label)] = stored;
    }

    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(build_connection_tab(), u("Kapcsolat"));
    m_tabs->addTab(build_help_tab(), u("Súgó / online elérhetőségek"));
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QDialogButtonBox(this);
    auto* save_button = buttons->addButton(u("Mentés"), QDialogButtonBox::AcceptRole);
    auto* cancel_button = buttons->addButton(u("Mégse"), QDialogButtonBox::RejectRole);
    save_button->setObjectName(QStringLiteral("NetworkSaveButton"));
    connect(save_button, &QPushButton::clicked, this, &NetworkSettingsDialog::save);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The signals are connected after both tabs are built, so no handler runs against widgets that
    // do not exist yet.
    connect(m_server_address, &startup::ServerAddressComboBox::textEdited, this,
            [this](const QString&) { mark_server_url_manual(); });
    // activated comes from a choice made by the user and not from a change of index in code, so
    // filling the list does not mark the address as manual.
    connect(m_server_address, qOverload<int>(&QComboBox::activated), this,
            [this](int) { mark_server_url_manual(); });
    // textEdited comes from typing and not from setText(), so refresh_access_urls() can fill the
    // field without marking it as the operator's own.
    connect(m_display, &QLineEdit::textEdited, this, [this](const QString&) { mark_display_url_manual(); });
    connect(m_server_address, &startup::ServerAddressComboBox::textChanged, this,
            [this](const QString&) { refresh_access_urls(); });
    // textChanged also reports changes made in code, so the derived addresses follow those as
    // well.
    connect(m_public_url, &QLineEdit::textChanged, this, [this](const QString&) { refresh_access_urls(); });
    connect(m_role_list, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { refresh_local_server_state(); });

    // Called by hand once, since the fields got their initial text before the signals were
    // connected.
    refresh_access_urls();
    m_state_timer = new QTimer(this);
    m_state_timer->setInterval(STATE_INTERVAL_MS);
    connect(m_state_timer, &QTimer::timeout, this, &NetworkSettingsDialog::refresh_local_server_state);
    m_state_timer->start();
    // The first state is asked for at once, not after a full timer interval.
    refresh_local_server_state();
    look::apply_modern_dialog_style(this);
}

// Creates the fields that config(), role() and both refresh methods read, so it has to run before
// any of them.
QWidget* NetworkSettingsDialog::build_connection_tab()
{
    auto& settings = *m_deps.settings;
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    auto* form = new QFormLayout();

    m_server_address = new startup::ServerAddressComboBox(
        settings.text(QStringLiteral("network/server_url"), u(net::client::DEFAULT_SERVER_URL)), tab);
    m_server_address->setPlaceholderText(QStringLiteral("http://192.168.1.10:8765"));
    form->addRow(u("Szerver címe:"), m_server_address);

    auto* public_row = new QHBoxLayout();
    m_public_url = new QLineEdit(
        settings.text(QStringLiteral("network/public_web_url"), u(net::client::DEFAULT_PUBLIC_WEB_URL)), tab);
    m_public_url->setPlaceholderText(u(net::client::DEFAULT_PUBLIC_WEB_URL));
    auto* open_public = new QPushButton(u("Megnyitás"), tab);
    open_public->setToolTip(u("Megnyitja a megadott webcímet vagy elérési utat."));
    connect(open_public, &QPushButton::clicked, this, &NetworkSettingsDialog::open_public_url);
    public_row->addWidget(m_public_url, 1);
    public_row->addWidget(open_public);
    form->addRow(u("Publikus web címe:"), public_row);

    m_token = new QLineEdit(tab);
    m_token->setEchoMode(QLineEdit::Password);
    // A secret that is not stored shows as an empty field, and so does a dialog without a secret
    // store.
    if (m_deps.secrets)
        m_token->setText(q(m_deps.secrets->read(startup::PUBLIC_WEB_TOKEN_SECRET).value_or("")));
    form->addRow(u("Régi webes token (opcionális):"), m_token);

    // The venue key: the server machine shows its own for copying, a client enters the server's.
    auto* key_row = new QHBoxLayout();
    m_venue_key = new QLineEdit(tab);
    m_venue_key->setEchoMode(QLineEdit::Password);
    m_venue_key->setPlaceholderText(u("a szervergép hálózati beállításaiban látható kulcs"));
    // Kept apart from the field, because config() falls back to this key when a client leaves the
    // field empty.
    if (m_deps.secrets)
        m_own_venue_key = net::client::venue_key_from(*m_deps.secrets);
    m_copy_key = new QPushButton(u("Másolás"), tab);
    m_copy_key->setToolTip(u("A helyszínkulcsot a vágólapra másolja a kliensgépek beállításához."));
    // The copy takes the stored key, not the field's text. The button is the timer's context, so
    // the label change is cancelled if the dialog closes within the two seconds.
    connect(m_copy_key, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(q(m_own_venue_key));
        // The button itself says that the key is on the clipboard, for a moment.
        m_copy_key->setText(u("Másolva ✓"));
        QTimer::singleShot(2000, m_copy_key, [button = m_copy_key] { button->setText(u("Másolás")); });
    });
    key_row->addWidget(m_venue_key, 1);
    key_row->addWidget(m_copy_key);
    form->addRow(u("Helyszínkulcs:"), key_row);

    m_client_id =
        new QLineEdit(settings.text(QStringLiteral("network/client_id"), q(net::client::host_name())), tab);
    form->addRow(u("Gép neve:"), m_client_id);

    m_role_list = new QComboBox(tab);
    for (const auto& role : ROLES)
        m_role_list->addItem(u(role.label), u(role.key));
    // With nothing stored the role is "office". A stored key that is not in the list gives -1,
    // which falls back to the first row below.
    const int stored =
        m_role_list->findData(settings.text(QStringLiteral("network/role"), QStringLiteral("office")));
    m_role_list->setCurrentIndex(stored < 0 ? 0 : stored);
    form->addRow(u("Szerepkör:"), m_role_list);
    column->addLayout(form);

    m_hint = new QLabel(tab);
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("color: #9ec5d8;"));
    column->addWidget(m_hint);

    // save() stores an empty text for an automatic address, so a non-empty one was typed by the
    // operator and must not be overwritten.
    const QString stored_display = settings.text(QStringLiteral("network/judge_display_url")).trimmed();
    m_manual_display_url = !stored_display.isEmpty();
    m_display = new QLineEdit(stored_display, tab);
    m_display->setPlaceholderText(u("A bírói kijelző címe automatikusan kitöltődik."));
    m_display->setToolTip(
        u("A cím szerkeszthető; a megnyitás gomb a megadott webcímet vagy elérési utat nyitja meg."));
    column->addWidget(m_display);
    m_open_display = new QPushButton(u("Bírói kijelző megnyitása"), tab);
    m_open_display->setToolTip(u(OPEN_TOOLTIP));
    connect(m_open_display, &QPushButton::clicked, this, &NetworkSettingsDialog::open_display);
    column->addWidget(m_open_display);

    // The four service buttons share one parent widget, so a change of role shows or hides them
    // with a single call.
    m_service_rows = new QWidget(tab);
    auto* service_column = new QVBoxLayout(m_service_rows);
    service_column->setContentsMargins(0, 0, 0, 0);
    auto* start_row = new QHBoxLayout();
    m_start_server = new QPushButton(u("Központi szerver indítása"), m_service_rows);
    m_start_server->setToolTip(
        u("Elindítja ezen a számítógépen az Kavro szervert és a központi webes szolgáltatást."));
    m_start_web = new QPushButton(u("Web indítása"), m_service_rows);
    m_start_web->setMaximumWidth(180);
    m_start_web->setToolTip(u("Csak a helyi publikus weboldalt indítja el a 8000-es porton."));
    start_row->addWidget(m_start_server, 1);
    start_row->addWidget(m_start_web);
    auto* stop_row = new QHBoxLayout();
    m_stop_server = new QPushButton(u("Központi szerver leállítása"), m_service_rows);
    m_stop_server->setToolTip(
        u("Leállítja az ezen a számítógépen futó Kavro szervert és webes szolgáltatást."));
    m_stop_web = new QPushButton(u("Web leállítása"), m_service_rows);
    m_stop_web->setMaximumWidth(180);
    m_stop_web->setToolTip(u("Csak a helyi publikus weboldalt állítja le; az Kavro szerver futva marad."));
    stop_row->addWidget(m_stop_server, 1);
    stop_row->addWidget(m_stop_web);
    service_column->addLayout(start_row);
    service_column->addLayout(stop_row);
    column->addWidget(m_service_rows);
    connect(m_start_server, &QPushButton::clicked, this, &NetworkSettingsDialog::start_local_server);
    connect(m_stop_server, &QPushButton::clicked, this, &NetworkSettingsDialog::stop_local_server);
    connect(m_start_web, &QPushButton::clicked, this, &NetworkSettingsDialog::start_local_web);
    connect(m_stop_web, &QPushButton::clicked, this, &NetworkSettingsDialog::stop_local_web);

    m_state = new QLabel(tab);
    m_state->setAlignment(Qt::AlignCenter);
    column->addWidget(m_state);
    m_find = new QPushButton(u("Központi szerver automatikus megkeresése"), tab);
    m_test = new QPushButton(u("Kapcsolat tesztelése"), tab);
    connect(m_find, &QPushButton::clicked, this, &NetworkSettingsDialog::find_central_server);
    connect(m_test, &QPushButton::clicked, this, &NetworkSettingsDialog::test_connection);
    column->addWidget(m_find);
    column->addWidget(m_test);
    column->addStretch(1);
    return tab;
}

// Makes one row for each access address and files its field under the label. Two fields report
// typing in their own way: one feeds the server address, the others become overrides.
QWidget* NetworkSettingsDialog::build_help_tab()
{
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    auto* intro = new QLabel(QStringLiteral("VYX Kavro Manager %1. ").arg(u(app::APP_VERSION)) +
                                 u("Az alábbi címeket ugyanahhoz a helyi hálózathoz csatlakozó másik gépen, "
                                   "telefonon vagy táblagépen "
                                   "lehet megnyitni. Minden cím a központi szervergépre mutat; a központi "
                                   "szolgáltatásoknak azon a "
                                   "gépen futniuk kell."),
                             tab);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* form = new QFormLayout();
    // Only the labels of these rows are used; refresh_access_urls() puts in the addresses later.
    // The given IP keeps a loopback default address from starting a LAN lookup here.
    const auto rows = online_access_urls(net::client::DEFAULT_SERVER_URL, std::string("127.0.0.1"));
    for (const auto& [label_text, address] : rows) {
        const QString label = q(label_text);
        auto* field = new QLineEdit(tab);
        // The label is the key by which the refresh, the overrides and the open button find this
        // field, so labels have to be unique.
        m_access_fields[label] = field;
        if (label_text == SERVER_LAN_HOST_LABEL) {
            field->setReadOnly(true);
            field->setToolTip(u("Ez a szerverkapcsolat automatikusan képzett adata."));
            form->addRow(label, field);
        } else if (label_text == SERVER_ADDRESS_ACCESS_LABEL) {
            field->setToolTip(
                u("A másik asztali program központi szervercíme. Kliensgépen kézzel is átírható; "
                  "a Mentés gomb eltárolja."));
            // This row is a second way to enter the server address, so its typing goes to the
            // connection tab instead of into the overrides.
            connect(field, &QLineEdit::textEdited, this,
                    &NetworkSettingsDialog::set_manual_server_url_from_access_field);
            form->addRow(label, field);
        } else {
            field->setToolTip(u("A cím szerkeszthető, másolható és a Megnyitás gombbal megnyitható."));
            // The label is captured by value, as the loop variable is gone by the time the signal
            // arrives.
            connect(field, &QLineEdit::textEdited, this,
                    [this, label](const QString& text) { mark_access_url_manual(label, text); });
            auto* row = new QHBoxLayout();
            auto* open = new QPushButton(u("Megnyitás"), tab);
            open->setToolTip(u(OPEN_TOOLTIP));
            connect(open, &QPushButton::clicked, this, [this, label] { open_access_url(label); });
            row->addWidget(field, 1);
            row->addWidget(open);
            form->addRow(label, row);
        }
    }
    column->addLayout(form);
    auto* note =
        new QLabel(u("Ha egy cím nem nyílik meg, ellenőrizd, hogy az eszközök egymást elérő Wi-Fi/LAN "
                     "hálózaton vannak-e, és a Windows tűzfal engedélyezi-e a 8765-ös és 8000-es portot."),
                   tab);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    return tab;
}

// Returns the stored key such as "server", not the shown label.
QString NetworkSettingsDialog::role() const
{
    return m_role_list->currentData().toString();
}

// Gives null for a label without a row, so callers have to check.
QLineEdit* NetworkSettingsDialog::access_field(const QString& label) const
{
    const auto found = m_access_fields.find(label);
    return found == m_access_fields.end() ? nullptr : found->second;
}

std::string NetworkSettingsDialog::lan_address()
{
    // The lookup can block, and refresh_access_urls() asks for the address with each typed
    // character, so the first result is kept and reused.
    if (!m_local_ip)
        m_local_ip = m_deps.local_ip ? m_deps.local_ip() : local_ipv4_address();
    return *m_local_ip;
}

// Takes the fields as they stand, unsaved edits included, so tests, searches and probes use what
// the operator sees.
net::client::SyncConfig NetworkSettingsDialog::config() const
{
    net::client::SyncConfig config;
    const std::string typed = common::trim(m_server_address->text().toStdString());
    const std::string normal = net::client::normalize_server_url(typed);
    // A text that cannot be normalised is passed on as typed; save() normalises again and rejects
    // it there.
    config.server_url = normal.empty() ? typed : normal;
    const std::string name = common::trim(m_client_id->text().toStdString());
    // An empty machine name falls back to the host name, so the config does not carry a blank id.
    config.client_id = name.empty() ? net::client::host_name() : name;
    config.role = role().toStdString();
    config.public_url = common::trim(m_public_url->text().toStdString());
    config.public_admin_token = m_token->text().toStdString();
    const std::string key = common::trim(m_venue_key->text().toStdString());
    // A typed key counts on a client alone. On the server, or with the field empty, the stored key
    // is used.
    if (!key.empty() && !is_server())
        config.venue_key = key;
    else
        config.venue_key = m_own_venue_key;
    return config;
}

void NetworkSettingsDialog::mark_server_url_manual()
{
    m_manual_server_url = true;
}

void NetworkSettingsDialog::mark_display_url_manual()
{
    m_manual_display_url = true;
}

void NetworkSettingsDialog::mark_access_url_manual(const QString& label, const QString& text)
{
    // An emptied field is kept as an empty override, so it stays blank in this dialog. save()
    // stores the empty text, which the constructor ignores, so the next dialog shows the computed
    // address again.
    m_access_overrides[label] = text.trimmed();
}

void NetworkSettingsDialog::set_manual_server_url_from_access_field(const QString& text)
{
    m_manual_server_url = true;
    // With its signals blocked, the changed server address does not run refresh_access_urls()
    // while the operator is still typing in one of the fields that method fills.
    const QSignalBlocker blocker(m_server_address);
    m_server_address->setText(text);
}

void NetworkSettingsDialog::refresh_access_urls()
{
    const std::string server = m_server_address->text().toStdString();
    const std::string ip = lan_address();
    // Once the operator has typed a display address, the computed one no longer replaces it.
    if (!m_manual_display_url)
        m_display->setText(q(browser_display_url(server, m_event_id.toStdString(), ip)));
    for (const auto& [label, address] : online_access_urls(server, ip, m_public_url->text().toStdString())) {
        QLineEdit* field = access_field(q(label));
        // The field with the focus is left alone, or the text would change under the operator's
        // cursor.
        if (!field || field->hasFocus())
            continue;
        // An override beats the computed address, even when it is empty.
        const auto override_text = m_access_overrides.find(q(label));
        field->setText(override_text != m_access_overrides.end() ? override_text->second : q(address));
    }
}

void NetworkSettingsDialog::inform(const QString& title, const QString& text)
{
    m_deps.prompter->information(this, title, text);
}

void NetworkSettingsDialog::warn(const QString& title, const QString& text)
{
    m_deps.prompter->warning(this, title, text);
}

// Shared by the open buttons. A blank address is ignored without a message; any other failure ends
// in one warning that shows the text.
void NetworkSettingsDialog::open_user_address(const QString& address, const QString& title)
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return;
    // fromUserInput() accepts what people type: a host without a scheme becomes an http address,
    // an absolute path a file address.
    const QUrl url = QUrl::fromUserInput(text);
    // The checks run left to right, so open() is called for a valid address only, and a missing
    // opener is reported like a failed one.
    if (!url.isValid() || !m_deps.opener || !m_deps.opener->open(url))
        warn(title, u("A megadott webcímet vagy elérési utat nem sikerült megnyitni.") +
                        QStringLiteral("\n\n") + text);
}

void NetworkSettingsDialog::open_public_url()
{
    open_user_address(m_public_url->text(), u("Publikus web"));
}

void NetworkSettingsDialog::open_access_url(const QString& label)
{
    QLineEdit* field = access_field(label);
    // The label is checked too, so only rows listed in ACCESS_URL_SETTING_KEYS can be opened from
    // here.
    if (!field || !is_openable_access_label(label.toStdString()) || field->text().trimmed().isEmpty())
        return;
    open_user_address(field->text(), u("Online elérhetőség"));
}

void NetworkSettingsDialog::open_display()
{
    open_user_address(m_display->text(), u("Bírói kijelző"));
}

int NetworkSettingsDialog::local_server_port() const
{
    return parsed_port(parse_address(m_server_address->text().toStdString()));
}

// The first half adapts the widgets to the role at once; the second starts a probe whose answer
// comes later through apply_state().
void NetworkSettingsDialog::refresh_local_server_state()
{
    // Counts calls of this method, not probes: a call that finds a probe running is included.
    ++m_state_refreshes;
    const bool server = is_server();
    if (server)
        m_hint->setText(
            u("Ezen a gépen a 127.0.0.1 a saját belső szervercím. A többi gép ezt a hálózati címet "
              "használja: http://") +
            q(lan_address()) + QStringLiteral(":8765"));
    else
        m_hint->setText(
            u("Kliensként a szerver címe kézzel megadható, vagy az automatikus kereséssel is kitölthető."));
    m_service_rows->setVisible(server);
    m_copy_key->setVisible(server);
    // The server shows its own key for copying; a client types the server's (empty: keep the stored one).
    if (server != m_showing_own_key) {
        // This happens on a change of role only. The method runs at each timer tick, and rewriting
        // the field each time would wipe out a key being typed.
        m_showing_own_key = server;
        m_venue_key->setReadOnly(server);
        // A client starts with an empty field instead of its own stored key; leaving it empty
        // makes save() keep that key.
        m_venue_key->setText(server ? q(m_own_venue_key) : QString());
    }

    // The probe waits for time-outs when a service is down, so it runs on the dispatcher and the line
    // shows its last answer; a probe still under way makes this tick skip.
    if (!m_deps.dispatcher || m_deps.dispatcher->is_running(STATE_TASK_KEY))
        return;
    // The fields are read here on the GUI thread and the job gets copies, because it must not
    // touch widgets from another thread.
    const QString probed_role = role();
    const int port = local_server_port();
    const auto config = this->config();
    // The function is copied as well, so the job does not reach into m_deps of a dialog that may
    // be gone.
    const auto state_of = m_deps.services.state;
    QPointer<NetworkSettingsDialog> self(this);
    // The key has to be the one is_running() checks above, or probes would overlap. A server asks
    // its own services by port, another role asks the configured addresses. There is no error
    // callback, so a failed probe leaves the line as it was.
    m_deps.dispatcher->submit(
        STATE_TASK_KEY,
        [server, port, config, state_of] {
            if (server)
                return state_of ? state_of(port) : ServicesState{};
            return central_services_state(config);
        },
        false, std::function<void(ServicesState)>([self, probed_role](ServicesState state) {
            if (self)
                self->apply_state(probed_role, state);
        }),
        {}, {}, false);
}

void NetworkSettingsDialog::apply_state(const QString& probed_role, const ServicesState& state)
{
    // Answers dropped by the role check below are counted too.
    ++m_state_answers;
    // An answer for a role the operator has left since the probe began describes other services,
    // so it is dropped and a later tick asks again.
    if (probed_role != role())
        return;
    // With just one service up, both values are false and both server buttons stay enabled. With
    // Kavro up and web down, for example, the web can be started but not stopped.
    const bool running = state.kavro && state.web;
    const bool stopped = !state.kavro && !state.web;
    if (is_server()) {
        m_start_server->setEnabled(!running);
        m_stop_server->setEnabled(!stopped);
        m_start_web->setEnabled(!state.web);
        m_stop_web->setEnabled(state.web);
    }
    if (running) {
        m_state->setText(u("●  KÖZPONTI SZERVER ONLINE — Kavro és web elérhető"));
        set_line_style(m_state, "#dcfce7", "#15803d", "#86efac");
    } else if (stopped) {
        m_state->setText(u("●  KÖZPONTI SZERVER NEM FUT"));
        set_line_style(m_state, "#fee2e2", "#b91c1c", "#fecaca");
    } else {
        // Exactly one service is down in this branch, so the list holds one name.
        QStringList missing;
        if (!state.kavro)
            missing << QStringLiteral("Kavro");
        if (!state.web)
            missing << QStringLiteral("web");
        m_state->setText(u("●  KÖZPONTI SZERVER RÉSZLEGES — nem fut: ") + missing.join(QStringLiteral(", ")));
        set_line_style(m_state, "#fef3c7", "#a16207", "#fcd34d");
    }
}

// Checks the state, starts the services and leaves the result to local_server_started(), because a
// service needs a moment before it answers.
void NetworkSettingsDialog::start_local_server()
{
    const QString title = u("Szerver");
    if (!is_server()) {
        warn(title, u("Központi szolgáltatást csak a Központi szerver szerepkörű gép indíthat."));
        return;
    }
    const int port = local_server_port();
    // Asked directly instead of taking the last shown state, which may be out of date. Without a
    // state function both services count as stopped.
    const ServicesState state = m_deps.services.state ? m_deps.services.state(port) : ServicesState{};
    if (state.kavro && state.web) {
        inform(title, u("A központi Kavro szerver és a webes szolgáltatás már fut."));
        return;
    }
    // A failed start ends here with the button still enabled, so the operator can try again.
    try {
        if (m_deps.services.ensure)
            m_deps.services.ensure(port);
    } catch (const std::exception& error) {
        warn(title, u("A központi szolgáltatások nem indultak el:") + QStringLiteral("\n") + q(error.what()));
        refresh_local_server_state();
        return;
    }
    // The button is off until the first check, so a second click cannot start the services twice.
    m_start_server->setEnabled(false);
    m_start_server->setText(u("Szerver indítása folyamatban..."));
    QTimer::singleShot(1200, this, [this] { local_server_started(0); });
}

void NetworkSettingsDialog::local_server_started(int attempt)
{
    const QString title = u("Szerver");
    const int port = local_server_port();
    const ServicesState state = m_deps.services.state ? m_deps.services.state(port) : ServicesState{};
    m_start_server->setText(u("Központi szerver indítása"));
    refresh_local_server_state();
    // The state just read is applied directly, since the refresh above only starts a probe that
    // answers later.
    apply_state(role(), state);
    if (state.kavro && state.web) {
        inform(title, u("A központi Kavro szerver és a webes szolgáltatás sikeresen elindult."));
        return;
    }
    // The attempts run from 0 to 9, so the tenth check that fails gives the warning.
    if (attempt >= 9) {
        warn(title, u("Az indítás megtörtént, de még nem érhető el minden központi szolgáltatás."));
        return;
    }
    // This has to follow apply_state(), which has just enabled the button because a service is
    // still down.
    m_start_server->setEnabled(false);
    m_start_server->setText(u("Szerver ellenőrzése folyamatban..."));
    QTimer::singleShot(1000, this, [this, attempt] { local_server_started(attempt + 1); });
}

void NetworkSettingsDialog::start_local_web()
{
    const QString title = u("Web");
    if (!is_server()) {
        warn(title, u("A helyi webszolgáltatást csak a Központi szerver szerepkörű gép indíthatja."));
        return;
    }
    // Without a web_running function the web counts as stopped and the start goes ahead.
    if (m_deps.services.web_running && m_deps.services.web_running()) {
        refresh_local_server_state();
        inform(title, u("A webes szolgáltatás már fut."));
        return;
    }
    try {
        if (m_deps.services.start_web)
            m_deps.services.start_web();
    } catch (const std::exception& error) {
        warn(title, u("A webes szolgáltatás nem indult el:") + QStringLiteral("\n") + q(error.what()));
        refresh_local_server_state();
        return;
    }
    m_start_web->setEnabled(false);
    m_start_web->setText(u("Web indítása..."));
    // One check follows after 1.5 seconds; unlike the server start, this one is not repeated.
    QTimer::singleShot(1500, this, &NetworkSettingsDialog::local_web_started);
}

void NetworkSettingsDialog::local_web_started()
{
    // Only the label is put back here. Whether the button is enabled is decided by apply_state()
    // when the probe started below answers.
    m_start_web->setText(u("Web indítása"));
    refresh_local_server_state();
    if (m_deps.services.web_running && m_deps.services.web_running())
        inform(u("Web"), u("A webes szolgáltatás elindult.") + QStringLiteral("\n\n") +
                             u("Helyi cím: http://127.0.0.1:8000/"));
    else
        warn(u("Web"), u("A web indítása megtörtént, de a szolgáltatás még nem érhető el. Próbáld meg néhány "
                         "másodperc múlva újra."));
}

void NetworkSettingsDialog::stop_local_web()
{
    const QString title = u("Web");
    if (!is_server()) {
        warn(title, u("A helyi webszolgáltatást csak a Központi szerver szerepkörű gép állíthatja le."));
        return;
    }
    // Without a web_running function there is nothing known to stop, so the operator is told that
    // the web is not running.
    if (!m_deps.services.web_running || !m_deps.services.web_running()) {
        refresh_local_server_state();
        inform(title, u("A webes szolgáltatás már nem fut."));
        return;
    }
    // Disabled until a later state answer, as apply_state() enables it again if the web is still
    // up.
    m_stop_web->setEnabled(false);
    // A missing stop function counts as a failed stop and leads to the warning.
    const bool stopped = m_deps.services.stop_web && m_deps.services.stop_web();
    refresh_local_server_state();
    if (stopped)
        inform(title, u("A webes szolgáltatás leállt. Az Kavro szerver továbbra is működhet."));
    else
        warn(title, u("A webes szolgáltatást nem sikerült biztonságosan leállítani."));
}

void NetworkSettingsDialog::stop_local_server()
{
    const QString title = u("Szerver");
    if (!is_server()) {
        warn(title, u("Központi szolgáltatást csak a Központi szerver szerepkörű gép állíthat le."));
        return;
    }
    const int port = local_server_port();
    const ServicesState state = m_deps.services.state ? m_deps.services.state(port) : ServicesState{};
    // One running service is enough to go on, so a half-started server can be stopped too.
    if (!state.kavro && !state.web) {
        refresh_local_server_state();
        inform(title, u("A központi szerver már nem fut."));
        return;
    }
    m_stop_server->setEnabled(false);
    m_stop_server->setText(u("Szerver leállítása folyamatban..."));
    // The port is the one the state was read from, so the stop is aimed at the services just
    // found.
    const bool stopped = m_deps.services.stop && m_deps.services.stop(port);
    // The label is put back before the message box opens, so the button does not claim a stop in
    // progress behind it.
    m_stop_server->setText(u("Központi szerver leállítása"));
    refresh_local_server_state();
    if (stopped)
        inform(title, u("A központi Kavro szerver és a webes szolgáltatás leállt."));
    else
        warn(title, u("A helyi szerver fut, de nem sikerült biztonságosan leállítani."));
}

void NetworkSettingsDialog::test_connection()
{
    const QString title = u("Hálózat");
    try {
        // The client is built from the fields as typed, so a connection can be tried before it is
        // saved.
        net::client::KavroSyncClient client(config(), 4.0, 1);
        const auto health = client.health();
        // A server that answers without a text in "server_time" still counts as reachable, and a
        // dash stands for the time.
        const auto time =
            health.is_object() && health.contains("server_time") && health["server_time"].is_string()
                ? q(health["server_time"].get<std::string>())
                : QStringLiteral("-");
        inform(title, u("A szerver elérhető.") + QStringLiteral("\n") + u("Szerveridő: ") + time);
    } catch (const std::exception& error) {
        warn(title, u("A szerver nem érhető el:") + QStringLiteral("\n") + q(error.what()));
    }
}

void NetworkSettingsDialog::find_central_server()
{
    const QString title = u("Központi szerver");
    // The server machine has nothing to search for: it gets the default address, which is stored
    // only by save().
    if (is_server()) {
        m_server_address->setText(u(net::client::DEFAULT_SERVER_URL));
        inform(title, u("Ez a gép a központi szerver, ezért a helyi cím használható."));
        return;
    }
    std::vector<std::string> found;
    {
        // The search blocks the GUI thread. The inner scope ends the wait cursor before a message
        // box opens.
        WaitCursor wait;
        net::client::DiscoveryOptions options;
        options.network = m_deps.network;
        // config() supplies the typed key or, with an empty field, the stored one.
        options.venue_key = config().venue_key;
        found = net::client::discover_kavro_servers(common::trim(m_server_address->text().toStdString()), 0.8,
                                                    true, m_deps.rendezvous_url, options);
    }
    if (found.empty()) {
        warn(title, u("Nem található kompatibilis VYX központi szerver ezen a helyi hálózaton."));
        return;
    }
    m_server_address->add_server_urls(found);
    // The first address found is selected; the others stay in the list for the operator.
    m_server_address->setText(q(found.front()));
    // Stored at once, so a found server is kept even if the dialog is cancelled afterwards.
    m_deps.settings->set_value(QStringLiteral("network/server_url"), q(found.front()));
    m_deps.settings->set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("auto"));
    m_deps.settings->sync();
    // The address now counts as automatic, so save() verifies it and searches again if it no
    // longer answers.
    m_manual_server_url = false;
    inform(title,
           QStringLiteral("%1 ").arg(found.size()) +
               u("elérhető központi szervert találtam. A szervercím legördülő listájából választhatsz.") +
               QStringLiteral("\n\n") + u("Kiválasztva: ") + q(found.front()));
}

// Each failed step warns and returns with the dialog open, and accept() is reached only after all
// of them. The settings come last, so a server that is not found or a secret that cannot be stored
// leaves them as they were.
void NetworkSettingsDialog::save()
{
    const QString title = u("Központi szerver");
    // A snapshot from before any change below; from here on the local address variable holds the
    // final server address, not chosen.server_url.
    auto chosen = config();
    std::string address = chosen.server_url;
    if (chosen.role == "server") {
        // A server uses the default address whatever was typed, and its services have to start
        // before the role is saved.
        address = net::client::DEFAULT_SERVER_URL;
        m_server_address->setText(q(address));
        try {
            if (m_deps.services.ensure)
                m_deps.services.ensure(parsed_port(parse_address(address)));
        } catch (const std::exception& error) {
            warn(title, u("A szerver szerepkör mentése előtt a központi szolgáltatások nem indultak el:") +
                            QStringLiteral("\n") + q(error.what()));
            return;
        }
    } else {
        // A local address on a client would point it at itself, so that case is searched even when
        // typed by hand. Another typed address is taken without asking the server, while an
        // automatic one is searched again only if it fails to verify.
        const bool local = net::client::server_url_is_local(address, m_deps.network);
        if (local ||
            (!m_manual_server_url &&
             !net::client::verify_kavro_server(address, 0.8, 1, 0.12, chosen.venue_key).has_value())) {
            std::optional<std::string> found;
            {
                WaitCursor wait;
                net::client::DiscoveryOptions options;
                options.network = m_deps.network;
                options.venue_key = chosen.venue_key;
                found =
                    net::client::discover_kavro_server(address, 0.8, true, m_deps.rendezvous_url, options);
            }
            // Nothing has been stored at this point, so the same settings can be saved again once
            // the server is up.
            if (!found) {
                warn(title,
                     u("A szerepcsere megtörtént, de az új központi szerver még nem található. Indítsd el a "
                       "másik gépen a szerver szerepkört, majd mentsd újra ezt a beállítást."));
                return;
            }
            address = *found;
            m_server_address->setText(q(address));
            // The address came from the search and not from typing, so the mode stored below
            // becomes "auto".
            m_manual_server_url = false;
        }
        // Needed above all for a typed address, which skips verification: config() passes on a
        // text it could not normalise.
        if (net::client::normalize_server_url(address).empty()) {
            warn(title, u("A kézzel megadott szervercím formátuma hibás."));
            return;
        }
    }

    // Secrets first: a keychain that refuses leaves the settings untouched.
    if (m_deps.secrets) {
        try {
            // Emptying the token field is how a stored token is deleted.
            if (chosen.public_admin_token.empty())
                m_deps.secrets->remove(startup::PUBLIC_WEB_TOKEN_SECRET);
            else
                m_deps.secrets->write(startup::PUBLIC_WEB_TOKEN_SECRET, chosen.public_admin_token);
            // An empty key field means keep the stored key, not delete it, unlike the token. The
            // server writes nothing, since its field only shows its own key.
            const std::string key = common::trim(m_venue_key->text().toStdString());
            if (chosen.role != "server" && !key.empty())
                m_deps.secrets->write(net::client::VENUE_KEY_SECRET, key);
        } catch (const std::exception& error) {
            warn(title, q(error.what()));
            return;
        }
    }
    m_server_address->setText(q(address));
    auto& settings = *m_deps.settings;
    settings.set_value(QStringLiteral("network/server_url"), q(address));
    // The mode records where the address came from: "local" for a server, "manual" for one typed
    // on a client and "auto" for one that was found or left as it was.
    settings.set_value(QStringLiteral("network/server_url_mode"),
                       chosen.role == "server" ? QStringLiteral("local")
                       : m_manual_server_url   ? QStringLiteral("manual")
                                               : QStringLiteral("auto"));
    const QString public_url = m_public_url->text().trimmed();
    // A blank field is stored as the default address, so the next dialog does not open with an
    // empty one.
    settings.set_value(QStringLiteral("network/public_web_url"),
                       public_url.isEmpty() ? u(net::client::DEFAULT_PUBLIC_WEB_URL) : public_url);
    // The token belongs in the secret store, so no copy of it is left under this settings key.
    settings.remove(QStringLiteral("network/public_admin_token"));
    settings.set_value(QStringLiteral("network/client_id"), q(chosen.client_id));
    settings.set_value(QStringLiteral("network/role"), q(chosen.role));
    // An automatic address is stored as empty; the constructor takes that as a sign to compute it
    // anew.
    settings.set_value(QStringLiteral("network/judge_display_url"),
                       m_manual_display_url ? m_display->text().trimmed() : QString());
    for (const auto& setting : ACCESS_URL_SETTING_KEYS) {
        // Rows without an override are written as empty too, which clears a value stored earlier;
        // the constructor skips empty ones.
        const auto found = m_access_overrides.find(u(setting.label));
        settings.set_value(u(setting.key),
                           found == m_access_overrides.end() ? QString() : found->second.trimmed());
    }
    // The settings are synced before accept() closes the dialog, so code that reacts to the
    // acceptance can read the new values.
    settings.sync();
    accept();
}

} // namespace vyx::gui::network
