/*
 * Lets an operator pick a public web account and see or edit its role, status, rider links, claims
 * and messages. A refresh fills the account list and selects a row; that selection change loads
 * the account's workspace, which show_workspace paints on the right-hand side. Edits go through
 * call, which runs one client operation, turns an exception into an empty result and updates the
 * status line; after a success the data is loaded again. While the window is visible a timer
 * repeats the workspace load, on the dispatcher if there is one. The selected row is the shared
 * state from which handlers take the account id.
 */
#include "gui/network/user_management_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "app/background_task_dispatcher.h"
#include "gui/look/prompter.h"
#include "gui/look/theme.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::network
{
namespace
{

// The literals here are UTF-8 with accented Hungarian letters, so they must be decoded as UTF-8; a
// Latin-1 conversion would show wrong characters for each accented letter.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Reads a field for display: a non-object, a missing key or a null gives an empty string, and a
// value that is not a string is written as JSON, so the number 12 becomes "12" and true becomes
// "true".
QString text_of(const nlohmann::json& value, const char* key)
{
    // The order matters: operator[] on a const object needs the key to exist, so contains is asked
    // before the value is looked at.
    if (!value.is_object() || !value.contains(key) || value[key].is_null())
        return {};
    return QString::fromStdString(value[key].is_string() ? value[key].get<std::string>() : value[key].dump());
}

// Returns 0 when there is no integer id; an id sent as the string "17" also gives 0, because text
// is not parsed here.
long long id_of(const nlohmann::json& value)
{
    if (value.is_object() && value.contains("id") && value["id"].is_number_integer())
        return value["id"].get<long long>();
    return 0;
}

// Returns a reference into value, or to a shared empty array, so callers can loop without checks
// and without a copy. The reference lives no longer than value, so don't keep the result of a call
// on a temporary.
const nlohmann::json& list_of(const nlohmann::json& value, const char* key)
{
    // Static, because the function hands out a reference to it.
    static const nlohmann::json empty = nlohmann::json::array();
    return value.is_object() && value.contains(key) && value[key].is_array() ? value[key] : empty;
}

// The first string is the key found in the web's data and sent back by save_permissions, the
// second is the label shown. The order is the order in the combo box, and entry 0 is what
// show_workspace falls back to.
constexpr std::pair<const char*, const char*> ROLE_LABELS[] = {
    {"guest", "Vendég"}, {"operator", "Kezelő"}, {"admin", "Adminisztrátor"}};
constexpr std::pair<const char*, const char*> STATUS_LABELS[] = {{"active", "Aktív"},
                                                                 {"disabled", "Letiltva"}};

// A role without a label is returned as its raw key, so the account list still shows something for
// it.
QString role_label(const QString& role)
{
    for (const auto& [key, label] : ROLE_LABELS)
        if (role == QLatin1String(key))
            return u(label);
    return role;
}

// The text as the view shows it: "&" and "<" escaped, line breaks kept.
QString escaped_lines(QString text)
{
    // Ampersands are replaced first; done later, this would also escape the ampersand that the
    // next replacement writes for "<", and the view would show the entity as text.
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Runs after the "<" replacement, otherwise the break tags added here would be escaped too.
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}

// Makes a read-only table cell. Table items are editable by default, and text typed into these
// tables would go nowhere, since no handler reads it back.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

QString user_conversation_html(const nlohmann::json& messages, const QString& holder_name)
{
    // A non-array and an empty array both give the placeholder line, so the view is not left
    // blank.
    if (!messages.is_array() || messages.empty())
        return QStringLiteral("<div style=\"color:#9ec5d8;\">%1</div>").arg(u("Még nincs üzenetváltás."));
    QString html;
    for (const auto& message : messages) {
        // Any sender other than "admin", a missing one included, counts as the account holder and
        // goes on the left.
        const bool office = text_of(message, "sender") == QStringLiteral("admin");
        // The three values go into one arg call, which fills the places in a single pass; with
        // chained calls a "%3" inside a holder's name would be replaced by the message.
        html += QStringLiteral("<div align=\"%1\" style=\"margin:8px;\"><b>%2</b><br>%3</div>")
                    .arg(office ? QStringLiteral("right") : QStringLiteral("left"),
                         escaped_lines(office ? u("Kezelő") : holder_name),
                         escaped_lines(text_of(message, "message")));
    }
    return html;
}

// Builds the widget tree and wires it up, but loads nothing itself. The prompter is kept by
// reference and must outlive the dialog; with a null dispatcher the poll runs on the GUI thread
// instead.
UserManagementDialog::UserManagementDialog(const std::string& base_url, const std::string& admin_token,
                                           look::Prompter& prompter,
                                           app::BackgroundTaskDispatcher* dispatcher, QWidget* parent)
    : QDialog(parent), m_client(std::make_shared<net::client::PublicWebClient>(base_url, admin_token, 8.0)),
      m_prompter(prompter), m_dispatcher(dispatcher)
{
    setWindowTitle(u("Felhasználók és üzenetek"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(1120, 720);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(u("Felhasználók és üzenetek"), this);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 750;"));
    layout->addWidget(title);
    m_status = new QLabel(this);
    // Exception texts end up in this label, so it is fixed to plain text; automatic detection
    // could render such a text as HTML.
    m_status->setTextFormat(Qt::PlainText);
    set_status(u("Kapcsolódás…"), "#9ec5d8");
    layout->addWidget(m_status);

    auto* splitter = new QSplitter(this);
    m_accounts = new QListWidget(splitter);
    m_accounts->setMinimumWidth(285);
    auto* right = new QWidget(splitter);
    auto* right_column = new QVBoxLayout(right);
    m_heading = new QLabel(u("Válassz felhasználót"), right);
    // The heading shows the account's name and email, which come from the web, hence plain text
    // here as well.
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
    right_column->addWidget(m_heading);
    auto* permissions = new QHBoxLayout();
    m_role = new QComboBox(right);
    // The label is what the user sees and the key travels as item data, which findData and
    // currentData use later.
    for (const auto& [key, label] : ROLE_LABELS)
        m_role->addItem(u(label), QString::fromLatin1(key));
    m_state = new QComboBox(right);
    for (const auto& [key, label] : STATUS_LABELS)
        m_state->addItem(u(label), QString::fromLatin1(key));
    auto* save = new QPushButton(u("Jogosultság mentése"), right);
    permissions->addWidget(new QLabel(u("Szerepkör:"), right));
    permissions->addWidget(m_role);
    permissions->addWidget(new QLabel(u("Állapot:"), right));
    permissions->addWidget(m_state);
    permissions->addWidget(save);
    permissions->addStretch(1);
    right_column->addLayout(permissions);
    connect(save, &QPushButton::clicked, this, &UserManagementDialog::save_permissions);

    m_tabs = new QTabWidget(right);
    auto* links_tab = new QWidget(m_tabs);
    auto* links_column = new QVBoxLayout(links_tab);
    m_links = new QTableWidget(0, 3, links_tab);
    m_links->setHorizontalHeaderLabels({u("Lovas"), u("Igazolási szám"), QString()});
    m_links->horizontalHeader()->setStretchLastSection(true);
    links_column->addWidget(m_links, 1);
    auto* link_row = new QHBoxLayout();
    m_link_name = new QLineEdit(links_tab);
    m_link_name->setPlaceholderText(u("Lovas neve"));
    m_link_license = new QLineEdit(links_tab);
    m_link_license->setPlaceholderText(u("Igazolási szám"));
    auto* add = new QPushButton(u("Kapcsolat hozzáadása"), links_tab);
    link_row->addWidget(m_link_name, 1);
    link_row->addWidget(m_link_license);
    link_row->addWidget(add);
    links_column->addLayout(link_row);
    connect(add, &QPushButton::clicked, this, &UserManagementDialog::add_link);
    m_tabs->addTab(links_tab, u("Lovaskapcsolatok"));

    m_claims = new QTableWidget(0, 4, m_tabs);
    m_claims->setHorizontalHeaderLabels({u("Lovas"), u("Igazolási szám"), u("Állapot"), u("Döntés")});
    m_claims->horizontalHeader()->setStretchLastSection(true);
    m_tabs->addTab(m_claims, u("Engedélykérések"));

    auto* messages_tab = new QWidget(m_tabs);
    auto* messages_column = new QVBoxLayout(messages_tab);
    m_conversation = new QTextBrowser(messages_tab);
    m_conversation->setReadOnly(true);
    // A clicked link neither opens nor replaces the conversation in the view.
    m_conversation->setOpenLinks(false);
    messages_column->addWidget(m_conversation, 1);
    m_editor = new QPlainTextEdit(messages_tab);
    m_editor->setMaximumHeight(95);
    m_editor->setPlaceholderText(u("Üzenet a kiválasztott felhasználónak…"));
    messages_column->addWidget(m_editor);
    auto* send = new QPushButton(u("Üzenet küldése"), messages_tab);
    messages_column->addWidget(send, 0, Qt::AlignRight);
    connect(send, &QPushButton::clicked, this, &UserManagementDialog::send_message);
    m_tabs->addTab(messages_tab, u("Üzenetek"));
    right_column->addWidget(m_tabs, 1);
    splitter->addWidget(m_accounts);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    auto* reload = new QPushButton(u("Frissítés"), this);
    auto* close = new QPushButton(u("Bezárás"), this);
    footer->addWidget(reload);
    footer->addWidget(close);
    layout->addLayout(footer);
    connect(reload, &QPushButton::clicked, this, &UserManagementDialog::refresh);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Selection drives loading: whatever selects another row, a click or refresh, ends in
    // refresh_current.
    connect(m_accounts, &QListWidget::itemSelectionChanged, this, &UserManagementDialog::refresh_current);

    m_timer = new QTimer(this);
    m_timer->setInterval(POLL_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &UserManagementDialog::poll_current);
    look::apply_modern_dialog_style(this);
    // The first load waits for the event loop, so the constructor returns before the blocking
    // request starts. With this as context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, &UserManagementDialog::refresh);
}

UserManagementDialog::~UserManagementDialog() = default;

// Polling follows visibility: the timer starts here and stops in hideEvent, so a hidden window
// sends no periodic requests.
void UserManagementDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_timer->start();
}

void UserManagementDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    m_timer->stop();
}

void UserManagementDialog::set_status(const QString& text, const char* colour)
{
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(u(colour)));
}

// The result tells whether the operation threw, not what the web answered: a JSON null is still a
// filled optional. Callers that test it with if therefore go on after any answer that came without
// an exception.
std::optional<nlohmann::json>
UserManagementDialog::call(const std::function<nlohmann::json(net::client::PublicWebClient&)>& operation)
{
    try {
        auto answer = operation(*m_client);
        set_status(u("Kapcsolódva"), "#6ee7a0");
        return answer;
    } catch (const std::exception& error) {
        set_status(u("Kapcsolódási hiba: ") + QString::fromStdString(error.what()), "#ff8290");
        return std::nullopt;
    }
}

// Reads the id that refresh stored in the selected item, and gives nothing when no row is
// selected. Handlers stop on that empty result.
std::optional<long long> UserManagementDialog::current_id() const
{
    const auto selected = m_accounts->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.front()->data(Qt::UserRole).toLongLong();
}

// Reloads the account list and keeps the selection by id, not by row, so a changed order on the
// web does not move the user to another account.
void UserManagementDialog::refresh()
{
    // Must be read before the list is cleared, because clearing removes the selection.
    const auto noted = current_id();
    const auto answer = call([](net::client::PublicWebClient& client) { return client.users(); });
    // A null or an empty object leaves the present list standing instead of emptying it.
    if (!answer || answer->is_null() || (answer->is_object() && answer->empty()))
        return;
    m_accounts_list = list_of(*answer, "accounts");
    {
        // Without the blocker, clearing would signal a selection change while the list is being
        // rebuilt.
        const QSignalBlocker blocker(m_accounts);
        m_accounts->clear();
    }
    QListWidgetItem* chosen = nullptr;
    for (const auto& account : m_accounts_list) {
        auto* item =
            new QListWidgetItem(text_of(account, "display_name") + QStringLiteral("\n") +
                                text_of(account, "email") + u(" · ") + role_label(text_of(account, "role")));
        item->setData(Qt::UserRole, id_of(account));
        const QSignalBlocker blocker(m_accounts);
        m_accounts->addItem(item);
        if (noted && id_of(account) == *noted)
            chosen = item;
    }
    // If nothing was selected before, or the noted account is gone, the first row is taken.
    if (!chosen && m_accounts->count() > 0)
        chosen = m_accounts->item(0);
    // Done outside the blockers on purpose: this selection change is what makes refresh_current
    // load the workspace.
    if (chosen)
        chosen->setSelected(true);
}

// Loads the selected account's workspace on the calling thread. When the request fails, the old
// contents stay and the status line shows the error.
void UserManagementDialog::refresh_current()
{
    const auto id = current_id();
    if (!id)
        return;
    const long long account = *id;
    const auto workspace =
        call([account](net::client::PublicWebClient& client) { return client.user_workspace(account); });
    if (workspace)
        show_workspace(*workspace);
}

void UserManagementDialog::poll_current()
{
    // The poll is the only call nobody asked for: it waits on the dispatcher, never on the GUI thread.
    const auto id = current_id();
    if (!id)
        return;
    if (!m_dispatcher) {
        refresh_current();
        return;
    }
    // At most one poll is under way; a tick that finds the previous one running is skipped, so
    // slow answers do not pile up.
    if (m_dispatcher->is_running(POLL_TASK_KEY))
        return;
    const long long account = *id;
    // The task holds its own share of the client, so the client stays alive even if the dialog is
    // destroyed while the request runs.
    auto client = m_client;
    // The answer may come after the dialog is gone; the guarded pointer is then null and both
    // callbacks do nothing.
    QPointer<UserManagementDialog> self(this);
    m_dispatcher->submit(
        POLL_TASK_KEY, [client, account] { return client->user_workspace(account); }, false,
        std::function<void(nlohmann::json)>([self, account](nlohmann::json workspace) {
            if (!self || !self->isVisible())
                return;
            self->set_status(u("Kapcsolódva"), "#6ee7a0");
            // The user may have chosen another account since the request left. An answer for
            // account 5 is not painted while account 7 is selected.
            if (self->current_id() == account)
                self->show_workspace(workspace);
        }),
        [self](const std::string& error) {
            if (self)
                self->set_status(u("Kapcsolódási hiba: ") + QString::fromStdString(error), "#ff8290");
        },
        {}, false);
}

// Repaints the right-hand side from one answer, after a load, an edit or a poll. The link fields
// and the message editor are left alone, so half-typed text survives a poll.
void UserManagementDialog::show_workspace(const nlohmann::json& workspace)
{
    m_workspace = workspace;
    // The account may sit under "account" or be the top-level object itself; both shapes are read
    // through the same reference.
    const auto& account =
        workspace.is_object() && workspace.contains("account") ? workspace["account"] : workspace;
    const QString name = text_of(account, "display_name");
    m_heading->setText(name + QStringLiteral("  ·  ") + text_of(account, "email"));
    // findData gives -1 for a role that is not in the box. Index 0 is used then, because an index
    // of -1 would leave the box with no current key for save_permissions to read.
    const int role = m_role->findData(text_of(account, "role"));
    m_role->setCurrentIndex(role < 0 ? 0 : role);
    const int state = m_state->findData(text_of(account, "status"));
    m_state->setCurrentIndex(state < 0 ? 0 : state);

    const auto& links = list_of(workspace, "links");
    // Going through zero rows drops the old items and their buttons before the new rows are made.
    m_links->setRowCount(0);
    m_links->setRowCount(static_cast<int>(links.size()));
    for (int row = 0; row < static_cast<int>(links.size()); ++row) {
        const auto& link = links[static_cast<std::size_t>(row)];
        m_links->setItem(row, 0, cell(text_of(link, "rider_name")));
        m_links->setItem(row, 1, cell(text_of(link, "license_no")));
        auto* remove = new QPushButton(u("Törlés"), m_links);
        // The button's handler captures the link's id, not its row, so it does not depend on the
        // row order.
        const long long link_id = id_of(link);
        connect(remove, &QPushButton::clicked, this, [this, link_id] { delete_link(link_id); });
        m_links->setCellWidget(row, 2, remove);
    }

    const auto& claims = list_of(workspace, "claims");
    // Clearing first matters here: a claim that is no longer pending gets no new cell widget, so a
    // reused row would keep its old decision buttons.
    m_claims->setRowCount(0);
    m_claims->setRowCount(static_cast<int>(claims.size()));
    for (int row = 0; row < static_cast<int>(claims.size()); ++row) {
        const auto& claim = claims[static_cast<std::size_t>(row)];
        const QString status = text_of(claim, "status");
        m_claims->setItem(row, 0, cell(text_of(claim, "rider_name")));
        m_claims->setItem(row, 1, cell(text_of(claim, "license_no")));
        m_claims->setItem(row, 2, cell(status));
        // Decision buttons are for pending claims; the rest just show their status.
        if (status != QStringLiteral("pending"))
            continue;
        const long long claim_id = id_of(claim);
        auto* buttons = new QWidget(m_claims);
        auto* row_layout = new QHBoxLayout(buttons);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* approve = new QPushButton(u("Jóváhagyás"), buttons);
        auto* reject = new QPushButton(u("Elutasítás"), buttons);
        row_layout->addWidget(approve);
        row_layout->addWidget(reject);
        connect(approve, &QPushButton::clicked, this,
                [this, claim_id] { decide_claim(claim_id, "approved"); });
        connect(reject, &QPushButton::clicked, this,
                [this, claim_id] { decide_claim(claim_id, "rejected"); });
        m_claims->setCellWidget(row, 3, buttons);
    }
    m_conversation->setHtml(user_conversation_html(list_of(workspace, "messages"), name));
}

void UserManagementDialog::save_permissions()
{
    const auto id = current_id();
    if (!id)
        return;
    const long long account = *id;
    const std::string role = m_role->currentData().toString().toStdString();
    const std::string status = m_state->currentData().toString().toStdString();
    // The full refresh is needed because the list rows show the role as well; it selects the
    // account again, which reloads its workspace.
    if (call([&](net::client::PublicWebClient& client) { return client.update_user(account, role, status); }))
        refresh();
}

// Needs a selected account and both fields non-empty after trimming. The fields are cleared only
// on success, so a failed request keeps the typed text for another try.
void UserManagementDialog::add_link()
{
    const auto id = current_id();
    const std::string name = m_link_name->text().trimmed().toStdString();
    const std::string license = m_link_license->text().trimmed().toStdString();
    if (!id || name.empty() || license.empty())
        return;
    const long long account = *id;
    if (call([&](net::client::PublicWebClient& client) {
            return client.add_user_rider_link(account, name, license);
        })) {
        m_link_name->clear();
        m_link_license->clear();
        refresh_current();
    }
}

void UserManagementDialog::delete_link(long long link_id)
{
    // The account is taken before the question is asked, so the deletion goes to the account that
    // was selected when the button was pressed.
    const auto id = current_id();
    if (!id)
        return;
    if (!m_prompter.question(this, u("Lovaskapcsolat törlése"), u("Biztosan törlöd ezt a kapcsolatot?")))
        return;
    const long long account = *id;
    if (call([&](net::client::PublicWebClient& client) {
            return client.delete_user_rider_link(account, link_id);
        }))
        refresh_current();
}

// Sends "approved" or "rejected", the two values the claim buttons pass, and reloads the workspace
// so that the row takes its new status from the web.
void UserManagementDialog::decide_claim(long long claim_id, const std::string& status)
{
    const auto id = current_id();
    if (!id)
        return;
    const long long account = *id;
    if (call([&](net::client::PublicWebClient& client) {
            return client.decide_user_claim(account, claim_id, status);
        }))
        refresh_current();
}

// A message of blanks alone is not sent. The editor is emptied only after a success, and the
// reload then brings the conversation up to date.
void UserManagementDialog::send_message()
{
    const auto id = current_id();
    const std::string text = m_editor->toPlainText().trimmed().toStdString();
    if (!id || text.empty())
        return;
    const long long account = *id;
    if (call([&](net::client::PublicWebClient& client) { return client.send_user_message(account, text); })) {
        m_editor->clear();
        refresh_current();
    }
}

} // namespace vyx::gui::network
