#include "gui/startup/event_selection_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/look/theme.h"
#include "gui/startup/server_address_combo_box.h"
#include "net/client/server_discovery.h"
#include "net/client/sync_config.h"
#include "portal/event_sources.h"

namespace vyx::gui::startup
{
namespace
{

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr int EVENT_INDEX_ROLE = Qt::UserRole + 1;

bool all_digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::string valid_role_or(const std::string& role, const std::string& fallback)
{
    for (const auto& entry : NETWORK_ROLES) {
        if (role == entry.key)
            return role;
    }
    return fallback;
}

} // namespace

bool is_client_role(const std::string& role)
{
    return role == "tower" || role == "office" || role == "display";
}

EventSelectionDialog::EventSelectionDialog(EventList events, QString previous_id, QString error,
                                           QWidget* parent, EventSelectionDeps deps, bool catalog_loading)
    : QDialog(parent), m_previous_id(std::move(previous_id)), m_deps(deps)
{
    setWindowTitle(utf8("Verseny kiv\u00e1laszt\u00e1sa"));
    setMinimumWidth(980);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* heading = new QLabel(utf8("\u00dcdv\u00f6z\u00f6lj\u00fck a VYX Kavro Managerben!"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(heading);
    auto* explanation = new QLabel(
        utf8("V\u00e1lasszon ki pontosan egy, jelenleg zajl\u00f3 vagy a k\u00f6vetkez\u0151 14 napban "
             "kezd\u0151d\u0151 versenyt. A versenyek forr\u00e1s szerint csoportos\u00edtva jelennek meg."),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    m_event_list = new QComboBox(this);
    m_event_list->setModel(new QStandardItemModel(m_event_list));
    m_event_list->setMinimumContentsLength(70);
    m_event_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_event_list->setMaxVisibleItems(18);
    m_event_list->view()->setMinimumWidth(940);
    layout->addWidget(m_event_list);

    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    m_summary->setObjectName(QStringLiteral("StartupSelectionSummary"));
    m_summary->setStyleSheet(QStringLiteral("font-weight: bold; padding: 8px; border: 1px solid #2f6d91; "
                                            "border-radius: 7px;"));
    layout->addWidget(m_summary);

    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->setVisible(false);
    layout->addWidget(m_notice);

    m_manual_toggle = new QPushButton(utf8("Verseny-ID k\u00e9zi megad\u00e1sa"), this);
    m_manual_toggle->setCheckable(true);
    layout->addWidget(m_manual_toggle);

    m_manual_panel = new QWidget(this);
    auto* manual_row = new QHBoxLayout(m_manual_panel);
    manual_row->setContentsMargins(0, 0, 0, 0);
    manual_row->addWidget(new QLabel(utf8("Verseny forr\u00e1sa:"), m_manual_panel));
    m_manual_source = new QComboBox(m_manual_panel);
    for (const auto& source : portal::event_sources())
        m_manual_source->addItem(qs(source.label), qs(source.key));
    const QString stored_source =
        m_deps.settings ? m_deps.settings->text(QStringLiteral("event/source"), QStringLiteral("dijugratas"))
                        : QStringLiteral("dijugratas");
    m_manual_source->setCurrentIndex(std::max(0, m_manual_source->findData(stored_source)));
    manual_row->addWidget(m_manual_source);
    manual_row->addWidget(new QLabel(QStringLiteral("Verseny-ID:"), m_manual_panel));
    m_manual_id = new QLineEdit(m_previous_id, m_manual_panel);
    m_manual_id->setPlaceholderText(utf8("p\u00e9ld\u00e1ul: 19824"));
    m_manual_id->setValidator(new QIntValidator(1, 999999999, m_manual_id));
    manual_row->addWidget(m_manual_id, 1);
    layout->addWidget(m_manual_panel);

    auto* role_heading = new QLabel(utf8("A g\u00e9p kapcsolati m\u00f3dja"), this);
    role_heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold;"));
    layout->addWidget(role_heading);
    m_role_list = new QComboBox(this);
    for (const auto& entry : NETWORK_ROLES)
        m_role_list->addItem(utf8(entry.label), utf8(entry.key));
    const std::string stored_role =
        m_deps.settings
            ? m_deps.settings->text(QStringLiteral("network/role"), QStringLiteral("tower")).toStdString()
            : std::string("tower");
    m_role_list->setCurrentIndex(m_role_list->findData(qs(valid_role_or(stored_role, "tower"))));
    layout->addWidget(m_role_list);

    m_server_row = new QWidget(this);
    auto* server_row = new QHBoxLayout(m_server_row);
    server_row->setContentsMargins(0, 0, 0, 0);
    server_row->addWidget(new QLabel(utf8("K\u00f6zponti szerver c\u00edme:"), m_server_row));
    const QString stored_url = m_deps.settings
                                   ? m_deps.settings->text(QStringLiteral("network/server_url"),
                                                           QString::fromUtf8(net::client::DEFAULT_SERVER_URL))
                                   : QString::fromUtf8(net::client::DEFAULT_SERVER_URL);
    m_server_address = new ServerAddressComboBox(stored_url, m_server_row);
    m_server_address->setPlaceholderText(QStringLiteral("http://192.168.1.20:8765"));
    server_row->addWidget(m_server_address, 1);
    auto* find = new QPushButton(utf8("Szerverek keres\u00e9se"), m_server_row);
    server_row->addWidget(find);
    layout->addWidget(m_server_row);

    // A client needs the venue key once; after that it stays in the protected store.
    if (m_deps.secrets != nullptr) {
        try {
            m_key_stored = !net::client::venue_key_from(*m_deps.secrets).empty();
        } catch (const std::exception&) {
            m_key_stored = false;
        }
    }
    m_venue_key_row = new QWidget(this);
    auto* key_row = new QHBoxLayout(m_venue_key_row);
    key_row->setContentsMargins(0, 0, 0, 0);
    key_row->addWidget(new QLabel(utf8("Helysz\u00ednkulcs:"), m_venue_key_row));
    m_venue_key = new QLineEdit(m_venue_key_row);
    m_venue_key->setEchoMode(QLineEdit::Password);
    m_venue_key->setPlaceholderText(utf8("a szerverg\u00e9p h\u00e1l\u00f3zati be\u00e1ll\u00edt\u00e1saiban "
                                         "l\u00e1that\u00f3 kulcs"));
    key_row->addWidget(m_venue_key, 1);
    layout->addWidget(m_venue_key_row);

    auto* buttons = new QDialogButtonBox(this);
    auto* load = buttons->addButton(utf8("Verseny bet\u00f6lt\u00e9se"), QDialogButtonBox::AcceptRole);
    load->setDefault(true);
    buttons->addButton(utf8("M\u00e9gse"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &EventSelectionDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &EventSelectionDialog::reject);
    connect(m_event_list, &QComboBox::currentIndexChanged, this, [this] { refresh_selection_summary(); });
    connect(m_manual_source, &QComboBox::currentIndexChanged, this, [this] { refresh_selection_summary(); });
    connect(m_manual_id, &QLineEdit::textChanged, this, [this] { refresh_selection_summary(); });
    connect(m_manual_toggle, &QPushButton::toggled, this, [this](bool on) { set_manual_mode(on); });
    connect(m_role_list, &QComboBox::currentIndexChanged, this, [this] { refresh_network_mode(); });
    connect(find, &QPushButton::clicked, this, [this] { find_servers(); });

    update_catalog(std::move(events), std::move(error), catalog_loading);
    refresh_network_mode();
    look::apply_modern_dialog_style(this);
}

bool EventSelectionDialog::manual_mode() const
{
    return m_manual_toggle->isChecked();
}

const EventCatalogItem* EventSelectionDialog::chosen_event() const
{
    const QVariant index = m_event_list->currentData(EVENT_INDEX_ROLE);
    if (!index.isValid())
        return nullptr;
    const int position = index.toInt();
    if (position < 0 || position >= static_cast<int>(m_events.size()))
        return nullptr;
    return &m_events[static_cast<std::size_t>(position)];
}

void EventSelectionDialog::rebuild_event_list(const QString& preferred_id)
{
    auto* model = static_cast<QStandardItemModel*>(m_event_list->model());
    {
        const QSignalBlocker blocker(m_event_list);
        model->clear();
        int preferred_row = -1;
        int first_row = -1;
        for (const auto& source : portal::event_sources()) {
            std::vector<int> members;
            for (std::size_t i = 0; i < m_events.size(); ++i) {
                if (portal::event_source(m_events[i].source).key == source.key)
                    members.push_back(static_cast<int>(i));
            }
            if (members.empty())
                continue;
            auto* header = new QStandardItem(utf8("\u2500\u2500 ") + qs(source.short_label) +
                                             QStringLiteral(" (%1 verseny) ").arg(members.size()) +
                                             utf8("\u2500\u2500"));
            header->setFlags(Qt::NoItemFlags);
            QFont bold = header->font();
            bold.setBold(true);
            header->setFont(bold);
            header->setForeground(QColor(QStringLiteral("#69d2ff")));
            header->setBackground(QColor(QStringLiteral("#0a223b")));
            model->appendRow(header);
            for (const int index : members) {
                const auto& item = m_events[static_cast<std::size_t>(index)];
                QString line;
                QString tooltip;
                try {
                    line = QStringLiteral("    ") + qs(event_catalog_display(item, false));
                    tooltip = qs(event_catalog_display(item, true));
                } catch (const std::exception&) {
                    line = QStringLiteral("    ") + qs(item.name) + QStringLiteral("  [ID: ") + qs(item.id) +
                           QStringLiteral("]");
                    tooltip = line.trimmed();
                }
                auto* row = new QStandardItem(line);
                row->setToolTip(tooltip);
                row->setData(index, EVENT_INDEX_ROLE);
                model->appendRow(row);
                const int row_number = model->rowCount() - 1;
                if (first_row < 0)
                    first_row = row_number;
                if (preferred_row < 0 && qs(item.id) == preferred_id)
                    preferred_row = row_number;
            }
        }
        m_event_list->setCurrentIndex(preferred_row >= 0 ? preferred_row : first_row);
    }
    refresh_selection_summary();
}

void EventSelectionDialog::update_catalog(const EventList& events, const QString& error, bool loading)
{
    const bool had_events = !m_events.empty();
    const EventCatalogItem* chosen = chosen_event();
    const QString preferred_id = had_events ? (chosen ? qs(chosen->id) : QString()) : m_previous_id;
    const bool manual_untouched = !had_events && m_manual_id->text() == m_previous_id;

    if (!events.empty()) {
        m_events = events;
        rebuild_event_list(preferred_id);
        m_manual_toggle->setEnabled(true);
        if (manual_untouched) {
            const QSignalBlocker blocker(m_manual_toggle);
            m_manual_toggle->setChecked(false);
        }
    } else if (!loading) {
        m_events.clear();
        rebuild_event_list(preferred_id);
        {
            const QSignalBlocker blocker(m_manual_toggle);
            m_manual_toggle->setChecked(true);
        }
        m_manual_toggle->setEnabled(false);
    }

    QString notice;
    if (loading) {
        notice = m_events.empty()
                     ? utf8("A hivatalos versenylista bet\u00f6lt\u00e9se folyamatban\u2026")
                     : utf8("A legut\u00f3bbi versenylista l\u00e1that\u00f3; a friss hivatalos lista "
                            "bet\u00f6lt\u00e9se folyamatban\u2026");
    } else if (!error.isEmpty()) {
        notice = utf8("A hivatalos versenylist\u00e1k most nem friss\u00edthet\u0151k. A kor\u00e1bban "
                      "bet\u00f6lt\u00f6tt lista vagy a k\u00e9zi verseny-ID tov\u00e1bbra is "
                      "haszn\u00e1lhat\u00f3.") +
                 QLatin1Char('\n') + utf8("R\u00e9szletek: ") + error;
    } else if (m_events.empty()) {
        notice = utf8("A hivatalos list\u00e1kban nincs zajl\u00f3 vagy a k\u00f6vetkez\u0151 14 napban "
                      "kezd\u0151d\u0151 v\u00e1laszthat\u00f3 verseny.");
    }
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    set_manual_mode(manual_mode());
}

void EventSelectionDialog::refresh_toggle_text()
{
    m_manual_toggle->setText(manual_mode() && !m_events.empty() ? utf8("Vissza a versenylist\u00e1hoz")
                                                                : utf8("Verseny-ID k\u00e9zi megad\u00e1sa"));
}

void EventSelectionDialog::set_manual_mode(bool enabled)
{
    if (m_manual_toggle->isChecked() != enabled) {
        const QSignalBlocker blocker(m_manual_toggle);
        m_manual_toggle->setChecked(enabled);
    }
    m_manual_panel->setVisible(enabled);
    m_event_list->setVisible(!enabled);
    refresh_toggle_text();
    if (enabled) {
        m_manual_id->setFocus();
        m_manual_id->selectAll();
    }
    refresh_selection_summary();
}

QString EventSelectionDialog::selected_event_id() const
{
    if (manual_mode())
        return m_manual_id->text().trimmed();
    const auto* chosen = chosen_event();
    return chosen ? qs(chosen->id) : QString();
}

nlohmann::json EventSelectionDialog::selected_event() const
{
    if (manual_mode()) {
        const std::string source = m_manual_source->currentData().toString().isEmpty()
                                       ? std::string(portal::DEFAULT_SOURCE)
                                       : m_manual_source->currentData().toString().toStdString();
        const std::string id = selected_event_id().toStdString();
        return {{"id", id}, {"source", source}, {"event_url", portal::event_url_for_source(source, id)}};
    }
    const auto* chosen = chosen_event();
    return chosen ? nlohmann::json(*chosen) : nlohmann::json::object();
}

void EventSelectionDialog::refresh_selection_summary()
{
    const nlohmann::json event = selected_event();
    const std::string source = event.value("source", std::string());
    QString name;
    if (manual_mode())
        name = utf8("k\u00e9zzel megadott verseny");
    else if (const auto* chosen = chosen_event())
        name = qs(chosen->name);
    else
        name = utf8("nincs kiv\u00e1lasztva");
    QString text =
        utf8("KIV\u00c1LASZTVA: ") + qs(portal::event_source(source).label) + utf8(" \u2022 ") + name;
    const QString id = selected_event_id();
    if (!id.isEmpty())
        text += utf8(" \u2022 ID: ") + id;
    m_summary->setText(text);
}

QString EventSelectionDialog::selected_network_mode() const
{
    const QString role = m_role_list->currentData().toString();
    return role.isEmpty() ? QStringLiteral("tower") : role;
}

QString EventSelectionDialog::selected_server_url() const
{
    return qs(net::client::normalize_server_url(m_server_address->text().toStdString()));
}

void EventSelectionDialog::refresh_network_mode()
{
    const bool client = is_client_role(selected_network_mode().toStdString());
    m_server_row->setVisible(client);
    m_venue_key_row->setVisible(client && m_deps.secrets != nullptr && !m_key_stored);
    // The rows a client role shows need room: the dialog grows instead of squeezing its wrapped notices.
    if (isVisible() && layout() != nullptr) {
        layout()->activate();
        const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        if (needed > height())
            resize(width(), needed);
    }
}

void EventSelectionDialog::find_servers()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<std::string> found;
    try {
        net::client::DiscoveryOptions options;
        if (m_deps.secrets != nullptr)
            options.venue_key = net::client::venue_key_from(*m_deps.secrets);
        found = net::client::discover_kavro_servers(m_server_address->text().trimmed().toStdString(), 0.8,
                                                    true, net::client::PUBLIC_RENDEZVOUS_URL, options);
    } catch (const std::exception&) {
        found.clear();
    }
    QApplication::restoreOverrideCursor();
    if (m_deps.prompter == nullptr)
        return;
    if (found.empty()) {
        m_deps.prompter->warning(
            this, utf8("K\u00f6zponti szerver"),
            utf8("Nem tal\u00e1lhat\u00f3 el\u00e9rhet\u0151 VYX k\u00f6zponti szerver a "
                 "helyi vagy a szomsz\u00e9dos \u00e1tj\u00e1rhat\u00f3 "
                 "alh\u00e1l\u00f3zatokban."));
        return;
    }
    m_server_address->add_server_urls(found);
    m_server_address->setText(qs(found.front()));
    m_deps.prompter->information(this, utf8("K\u00f6zponti szerver"),
                                 QStringLiteral("%1 ").arg(found.size()) +
                                     utf8("el\u00e9rhet\u0151 szervert tal\u00e1ltam. V\u00e1lassz a "
                                          "leg\u00f6rd\u00fcl\u0151 list\u00e1b\u00f3l."));
}

void EventSelectionDialog::accept()
{
    if (!all_digits(selected_event_id())) {
        if (m_deps.prompter)
            m_deps.prompter->information(this, utf8("Verseny sorsz\u00e1ma"),
                                         utf8("V\u00e1lasszon versenyt, vagy adjon meg egy csak "
                                              "sz\u00e1mjegyekb\u0151l \u00e1ll\u00f3 verseny-ID-t."));
        return;
    }
    const bool client = is_client_role(selected_network_mode().toStdString());
    if (client && selected_server_url().isEmpty()) {
        if (m_deps.prompter)
            m_deps.prompter->information(this, utf8("K\u00f6zponti szerver c\u00edme"),
                                         utf8("Kliens m\u00f3dban v\u00e1lasszon vagy adjon meg "
                                              "\u00e9rv\u00e9nyes k\u00f6zponti szervercímet."));
        return;
    }
    const std::string key = common::trim(m_venue_key->text().toStdString());
    if (client && m_deps.secrets != nullptr && !m_key_stored && !key.empty()) {
        try {
            m_deps.secrets->write(net::client::VENUE_KEY_SECRET, key);
            m_key_stored = true;
        } catch (const std::exception& failure) {
            if (m_deps.prompter)
                m_deps.prompter->warning(this, utf8("Helysz\u00ednkulcs"), qs(failure.what()));
            return;
        }
    }
    QDialog::accept();
}

std::pair<std::string, std::string> save_event_network_selection(app::SettingsStore& settings,
                                                                 const std::string& mode,
                                                                 const std::string& server_url)
{
    const std::string requested = common::fold_text(mode);
    const std::string previous =
        settings.text(QStringLiteral("network/role"), QStringLiteral("tower")).toStdString();
    if (is_client_role(previous))
        settings.set_value(QStringLiteral("network/last_client_role"), qs(previous));

    std::string role;
    std::string address;
    if (requested == "server") {
        role = "server";
        address = net::client::DEFAULT_SERVER_URL;
        settings.set_value(QStringLiteral("network/mode"), QStringLiteral("host"));
        settings.set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("local"));
    } else {
        if (is_client_role(requested)) {
            role = requested;
        } else {
            role = settings.text(QStringLiteral("network/last_client_role"), QStringLiteral("tower"))
                       .toStdString();
            if (!is_client_role(role))
                role = "tower";
        }
        address = net::client::normalize_server_url(server_url);
        if (address.empty())
            throw UserError("A kliens k\u00f6zponti szervercíme hib\u00e1s.");
        settings.set_value(QStringLiteral("network/mode"), QStringLiteral("client"));
        settings.set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("manual"));
        settings.set_value(QStringLiteral("network/last_client_role"), qs(role));
    }
    settings.set_value(QStringLiteral("network/role"), qs(role));
    settings.set_value(QStringLiteral("network/server_url"), qs(address));
    settings.sync();
    return {role, address};
}

} // namespace vyx::gui::startup
