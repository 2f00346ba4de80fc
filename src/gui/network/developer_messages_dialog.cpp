/*
 * Shows the conversation as a polled history and sends what is typed into the editor. refresh()
 * and send() each hand a job to the dispatcher and come back through callbacks that hold a
 * QPointer, so an answer arriving after the window is gone is dropped. Each has its own flag, set
 * before the submit and cleared in the last callback: a load and a send may overlap, two loads or
 * two sends may not. A good load replaces m_messages as a whole and render() rebuilds the view
 * from it, while a good send only queues another load. The timer repeats refresh() until the
 * window is hidden.
 */
#include "gui/network/developer_messages_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimeZone>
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

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Reads a field without throwing on an odd shape: no object, no such key and null all give an
// empty text, a string comes back as it is and any other type as its JSON text, so the number 12
// becomes "12".
QString text_of(const nlohmann::json& value, const char* key)
{
    if (!value.is_object() || !value.contains(key))
        return {};
    const auto& field = value[key];
    if (field.is_string())
        return QString::fromStdString(field.get<std::string>());
    if (field.is_null())
        return {};
    return QString::fromStdString(field.dump());
}

// Escaped text with its line breaks kept as breaks of the view.
QString html_lines(const QString& text)
{
    // Escaping comes first, as the break tags put in below would otherwise be escaped too: "a<b"
    // and "c" on two lines become "a&lt;b<br>c".
    QString escaped = text.toHtmlEscaped();
    // Windows line ends are folded first, so that each gives one break and leaves no stray
    // carriage return.
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return escaped;
}

} // namespace

QString developer_message_time(const QString& created_at)
{
    const QString text = created_at.trimmed();
    if (text.isEmpty())
        return {};
    // The form with milliseconds is tried first, then the plain ISO form; if both fail, the caller
    // gets its own text back untrimmed.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return created_at;
    // A time without a zone is taken as local already.
    if (parsed.timeSpec() != Qt::LocalTime)
        parsed = parsed.toLocalTime();
    // On a machine one hour ahead of UTC, "2026-03-14T08:05:00Z" comes out as "2026.03.14. 09:05".
    return parsed.toString(QStringLiteral("yyyy.MM.dd. HH:mm"));
}

QString developer_messages_html(const nlohmann::json& messages)
{
    if (!messages.is_array() || messages.empty())
        return QStringLiteral("<div style=\"text-align:center; color:#9ec5d8; margin-top:60px;\">%1</div>")
            .arg(u("Még nincs üzenet. Írj a fejlesztőnek az alábbi mezőben.").toHtmlEscaped());
    QString html;
    // The five values go into the template in one arg() call, so a "%1" typed inside a message
    // stays text and is not taken for a place marker.
    for (const auto& message : messages) {
        // Just the exact sender "client" counts as the user's own message; another or a missing
        // sender is shown on the left as the developer's.
        const bool own = text_of(message, "sender") == QStringLiteral("client");
        const QString side = own ? QStringLiteral("right") : QStringLiteral("left");
        // The view's rich text has no inline blocks: a table of 78 % on its side stands for the bubble.
        html += QStringLiteral("<div style=\"margin:10px 4px;\"><table align=\"%1\" width=\"78%\" "
                               "bgcolor=\"%2\" cellpadding=\"11\" cellspacing=\"0\" "
                               "style=\"border-radius:12px;\"><tr><td align=\"left\">"
                               "<b style=\"color:#f0f9ff;\">%3</b> • "
                               "<span style=\"color:#9ec5d8;\">%4</span>"
                               "<div style=\"margin-top:5px;\">%5</div></td></tr></table></div>")
                    .arg(side, own ? QStringLiteral("#0b4d70") : QStringLiteral("#174934"),
                         own ? u("Te") : u("Fejlesztő"),
                         developer_message_time(text_of(message, "created_at")).toHtmlEscaped(),
                         html_lines(text_of(message, "message")));
    }
    return html;
}

DeveloperMessagesDialog::DeveloperMessagesDialog(const std::string& base_url, const std::string& admin_token,
                                                 app::BackgroundTaskDispatcher& dispatcher,
                                                 look::Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_client(std::make_shared<net::client::PublicWebClient>(base_url, admin_token, 10.0)),
      m_dispatcher(dispatcher), m_prompter(prompter)
{
    setWindowTitle(u("Levelezés a fejlesztővel"));
    // Qt::Window makes this a normal top-level window, which may be minimised and maximised while
    // the conversation stays open.
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(760, 620);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(u("Levelezés a fejlesztővel"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 19px; font-weight: 700;"));
    layout->addWidget(heading);
    auto* note =
        new QLabel(u("Az itt elküldött üzenet biztonságosan a VYX szerverére kerül. A fejlesztő válasza "
                     "automatikusan megjelenik ebben az ablakban."),
                   this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #9ec5d8;"));
    layout->addWidget(note);
    m_history = new QTextBrowser(this);
    m_history->setReadOnly(true);
    // A click on a link in a message neither replaces the history with the link's target nor
    // starts a browser.
    m_history->setOpenLinks(false);
    m_history->setOpenExternalLinks(false);
    layout->addWidget(m_history, 1);
    m_editor = new QPlainTextEdit(this);
    m_editor->setMaximumHeight(125);
    m_editor->setPlaceholderText(u("Írd ide az üzenetedet…"));
    layout->addWidget(m_editor);
    auto* footer = new QHBoxLayout();
    m_status = new QLabel(this);
    set_status(u("Kapcsolódás…"), "#9ec5d8");
    m_refresh = new QPushButton(u("Frissítés"), this);
    m_send = new QPushButton(u("Küldés"), this);
    m_send->setDefault(true);
    footer->addWidget(m_status, 1);
    footer->addWidget(m_refresh);
    footer->addWidget(m_send);
    layout->addLayout(footer);
    connect(m_refresh, &QPushButton::clicked, this, &DeveloperMessagesDialog::refresh);
    connect(m_send, &QPushButton::clicked, this, &DeveloperMessagesDialog::send);

    // The timer has to exist before the window is first shown, because showEvent() and hideEvent()
    // use it without a check.
    m_timer = new QTimer(this);
    m_timer->setInterval(POLL_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &DeveloperMessagesDialog::refresh);
    m_timer->start();
    look::apply_modern_dialog_style(this);
    // The first load waits for the event loop, so it starts after construction is complete. If
    // showEvent() has a load under way by then, m_loading makes this call return.
    QTimer::singleShot(0, this, &DeveloperMessagesDialog::refresh);
}

// Running jobs are not waited for: they share ownership of the client, and their callbacks find
// the QPointer empty.
DeveloperMessagesDialog::~DeveloperMessagesDialog() = default;

// Polling resumes with an immediate load, so a reopened window need not wait a full interval for
// new messages.
void DeveloperMessagesDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_timer->start();
    refresh();
}

// Only further ticks stop here; a load already under way still finishes and updates the hidden
// view.
void DeveloperMessagesDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    m_timer->stop();
}

void DeveloperMessagesDialog::set_status(const QString& text, const char* colour)
{
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(u(colour)));
}

// The timer, the button, showEvent() and send() all come through here. A call during a running
// load is dropped, not queued, so a slow server never piles up loads.
void DeveloperMessagesDialog::refresh()
{
    if (m_loading)
        return;
    m_loading = true;
    m_refresh->setEnabled(false);
    ++m_loads_started;
    QPointer<DeveloperMessagesDialog> self(this);
    // The job holds its own share of the client and never touches the dialog, so it can outlive
    // the window.
    auto client = m_client;
    // The callbacks change widgets, so they depend on the dispatcher running them on the GUI
    // thread.
    const auto handle = m_dispatcher.submit(
        LOAD_KEY, [client] { return client->developer_messages(); }, false,
        std::function<void(nlohmann::json)>([self](nlohmann::json answer) {
            if (!self)
                return;
            // An answer without a "messages" array counts as an empty list, so the view shows its
            // hint instead of failing.
            nlohmann::json list =
                answer.is_object() && answer.contains("messages") && answer["messages"].is_array()
                    ? answer["messages"]
                    : nlohmann::json::array();
            self->m_messages = std::move(list);
            self->render();
            // The text names the interval in words and has to change together with
            // POLL_INTERVAL_MS.
            self->set_status(u("Kapcsolódva • a válaszok 3 másodpercenként frissülnek"), "#6ee7a0");
        }),
        [self](const std::string& error) {
            // Only the status line changes on an error; m_messages and the view keep the last list
            // that arrived.
            if (self)
                self->set_status(u("Kapcsolódási hiba: ") + QString::fromStdString(error), "#ff8290");
        },
        [self] {
            if (!self)
                return;
            // Neither of the other callbacks frees the flag. If this one did not run, later
            // refreshes would return at the top and polling would stand still.
            self->m_loading = false;
            self->m_refresh->setEnabled(true);
        },
        false);
    // Without a handle no callback is counted on, so the flag and the button are put back here.
    if (!handle) {
        m_loading = false;
        m_refresh->setEnabled(true);
    }
}

void DeveloperMessagesDialog::render()
{
    m_history->setHtml(developer_messages_html(m_messages));
    // The scroll has to follow setHtml(), since the bar's maximum depends on the new content.
    m_history->verticalScrollBar()->setValue(m_history->verticalScrollBar()->maximum());
}

void DeveloperMessagesDialog::send()
{
    // Only the ends are trimmed: a text of mere spaces or line breaks counts as empty, while
    // breaks inside a message stay.
    const QString text = m_editor->toPlainText().trimmed();
    if (m_sending || text.isEmpty())
        return;
    // The web counts code points, as toUcs4 does.
    if (text.toUcs4().size() > DEVELOPER_MESSAGE_LIMIT) {
        // Exactly 5000 code points pass and 5001 stop here, with the text left in the editor for
        // shortening. The number in the warning has to follow DEVELOPER_MESSAGE_LIMIT.
        m_prompter.warning(this, u("Túl hosszú üzenet"), u("Egy üzenet legfeljebb 5000 karakter lehet."));
        return;
    }
    m_sending = true;
    m_send->setEnabled(false);
    set_status(u("Üzenet küldése…"), "#9ec5d8");
    QPointer<DeveloperMessagesDialog> self(this);
    auto client = m_client;
    // The text is copied before the submit, so the job does not read the editor from another
    // thread.
    const std::string message = text.toStdString();
    const auto handle = m_dispatcher.submit(
        SEND_KEY, [client, message] { client->send_developer_message(message); }, false,
        std::function<void()>([self] {
            if (!self)
                return;
            // The editor is emptied on success alone, so a message that failed stays there for
            // another try.
            self->m_editor->clear();
            self->set_status(u("Üzenet elküldve."), "#15803d");
            // This brings the sent message into the history without waiting for a tick. If a load
            // is running at that moment the call returns, and a later poll shows the message.
            QTimer::singleShot(0, self.data(), &DeveloperMessagesDialog::refresh);
        }),
        [self](const std::string& error) {
            if (self)
                self->set_status(u("Az üzenet nem küldhető el: ") + QString::fromStdString(error), "#b91c1c");
        },
        [self] {
            if (!self)
                return;
            self->m_sending = false;
            self->m_send->setEnabled(true);
        },
        false);
    // As in refresh(), a job that was not taken must not leave the button disabled and m_sending
    // set.
    if (!handle) {
        m_sending = false;
        m_send->setEnabled(true);
    }
}

} // namespace vyx::gui::network
