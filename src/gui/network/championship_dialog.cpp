/*
 * Shows the championship that an event belongs to and lets the user switch its public visibility
 * or open its detailed settings on the web. The web server holds the state: the dialog keeps one
 * fetched record, draws from it and replaces it with what the server returns. Loading runs at the
 * end of construction and on the sync button. A change of the checkbox is confirmed, sent and
 * redrawn, and after a refusal or an error the display returns to the last record.
 */
#include "gui/network/championship_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/theme.h"
#include "gui/look/url_opener.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::network
{
namespace
{

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Missing, null and non-object input all give an empty text. An id sent as the number 12 becomes
// "12", so it can be compared and put into an address like a text id.
std::string text_of(const nlohmann::json& value, const char* key)
{
    if (!value.is_object() || !value.contains(key) || value[key].is_null())
        return {};
    return value[key].is_string() ? value[key].get<std::string>() : value[key].dump();
}

// Returns a reference into the record, or to a shared empty array when "config" or the list is
// absent or of another type. Callers can loop without checks, but the record must outlive the
// result, so do not pass a temporary and keep the reference.
const nlohmann::json& list_of(const nlohmann::json& record, const char* key)
{
    static const nlohmann::json empty = nlohmann::json::array();
    if (!record.is_object() || !record.contains("config") || !record["config"].is_object())
        return empty;
    const auto& config = record["config"];
    return config.contains(key) && config[key].is_array() ? config[key] : empty;
}

bool is_public(const nlohmann::json& record)
{
    // Only the JSON value true counts; a number 1 or the text "true" is treated as not public.
    return record.is_object() && record.contains("is_public") && record["is_public"] == true;
}

QString trimmed_url(QString url)
{
    url = url.trimmed();
    // Removes all trailing slashes, because setup_address() appends a path that begins with one.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// Markup from the web is shown as text.
QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // A QLabel guesses rich text by default, so a championship name containing tags would
    // otherwise be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString championship_status_label(const std::string& status)
{
    static const std::pair<const char*, const char*> LABELS[] = {
        {"draft", "Piszkozat"},    {"live", "Aktív"},         {"provisional", "Ideiglenes eredmény"},
        {"official", "Hivatalos"}, {"archived", "Archivált"},
    };
    if (status.empty())
        return u("–");
    for (const auto& [key, label] : LABELS)
        if (status == key)
            return u(label);
    // A status that is not in the table is shown as it came, so a new server value stays visible.
    return QString::fromStdString(status);
}

std::optional<nlohmann::json> championship_for_event(const nlohmann::json& championships,
                                                     const std::string& event_id)
{
    // Accepts either an object wrapping the list under "championships" or the bare list; anything
    // that is not an array in the end gives no championship.
    const nlohmann::json& list = championships.is_object() && championships.contains("championships")
                                     ? championships["championships"]
                                     : championships;
    if (!list.is_array())
        return std::nullopt;
    // The first match is only remembered, since a public championship later in the list takes
    // precedence. With a private match first and a public one third, the third is returned; with
    // private matches alone, the first.
    std::optional<nlohmann::json> first;
    for (const auto& record : list) {
        bool belongs = false;
        for (const auto& round : list_of(record, "rounds"))
            belongs = belongs || text_of(round, "event_id") == event_id;
        if (!belongs)
            continue;
        if (is_public(record))
            return record;
        if (!first)
            first = record;
    }
    return first;
}

QRect fitted_championship_geometry(const QRect& available)
{
    int width = std::min(720, std::max(520, available.width() - 32));
    // The second limit lets the window shrink below its preferred minimum on a small screen: an
    // available width of 500 gives 520 in the first step and 484 here, placed 8 px from the left
    // edge.
    width = std::min(width, available.width() - 16);
    int height = std::min(520, std::max(420, available.height() - 32));
    height = std::min(height, available.height() - 16);
    const int left = available.left() + std::max(8, (available.width() - width) / 2);
    const int top = available.top() + std::max(8, (available.height() - height) / 2);
    return {left, top, width, height};
}

// The prompter is used without a null check and must be set, while the opener and the screens may
// be null. An empty setup address falls back to the public one, which relies on m_public_url being
// declared before m_setup_url, as members are initialised in declaration order.
ChampionshipDialog::ChampionshipDialog(net::client::PublicWebClient& client, const QString& public_url,
                                       ChampionshipDeps deps, QWidget* parent, const QString& setup_url,
                                       const QString& event_id)
    : QDialog(parent), m_client(client), m_deps(deps), m_public_url(trimmed_url(public_url)),
      m_setup_url(setup_url.trimmed().isEmpty() ? m_public_url : trimmed_url(setup_url)),
      m_event_id(event_id.trimmed())
{
    setWindowTitle(u("Bajnokság – szinkronizált vezérlés"));
    resize(720, 520);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(u("Bajnokság vezérlése"), this);
    title->setStyleSheet(QStringLiteral("font-size: 21px; font-weight: 750;"));
    layout->addWidget(title);
    auto* hint =
        new QLabel(u("A részletes kategória-, forduló- és szabálybeállítások a weben maradnak. Ez az ablak "
                     "mindig a weben mentett állapotot tölti vissza."),
                   this);
    hint->setObjectName(QStringLiteral("DialogHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* event_line = plain_label(
        u("Aktuális versenyazonosító: ") + (m_event_id.isEmpty() ? u("nincs betöltve") : m_event_id), this);
    event_line->setStyleSheet(QStringLiteral("color: #8bdcff; font-weight: 700;"));
    layout->addWidget(event_line);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("ChampionshipSummaryCard"));
    m_card->setStyleSheet(QStringLiteral("#ChampionshipSummaryCard { background: #09243a; border: 1px solid "
                                         "#286184; border-radius: 15px; padding: 12px; }"));
    auto* grid = new QGridLayout(m_card);
    m_name = plain_label(u("Bajnokság keresése…"), m_card);
    m_name->setStyleSheet(QStringLiteral("font-size: 19px; font-weight: 750;"));
    grid->addWidget(m_name, 0, 0, 1, 2);
    m_subtitle = plain_label({}, m_card);
    m_subtitle->setWordWrap(true);
    grid->addWidget(m_subtitle, 1, 0, 1, 2);
    m_status = plain_label(u("–"), m_card);
    m_rounds = plain_label(u("–"), m_card);
    m_categories = plain_label(u("–"), m_card);
    m_categories->setWordWrap(true);
    grid->addWidget(new QLabel(u("Webes állapot"), m_card), 2, 0);
    grid->addWidget(m_status, 2, 1);
    grid->addWidget(new QLabel(u("Fordulók"), m_card), 3, 0);
    grid->addWidget(m_rounds, 3, 1);
    grid->addWidget(new QLabel(u("Kategóriák"), m_card), 4, 0);
    grid->addWidget(m_categories, 4, 1);
    m_active = new QCheckBox(u("Aktív és nyilvánosan látható a weben"), m_card);
    grid->addWidget(m_active, 5, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(m_card);
    // Reacts to any toggle, including one made by code, so render() has to block the signal when
    // it sets the box.
    connect(m_active, &QCheckBox::toggled, this, &ChampionshipDialog::activation_changed);

    m_empty = new QLabel(u("Ehhez a versenyhez még nincs bajnokság beállítva. A webes beállítási oldalon "
                           "hozhatod létre."),
                         this);
    m_empty->setWordWrap(true);
    m_empty->hide();
    layout->addWidget(m_empty);
    m_sync = plain_label(u("Betöltés…"), this);
    m_sync->setObjectName(QStringLiteral("DialogHint"));
    layout->addWidget(m_sync);
    layout->addStretch(1);
    auto* setup = new QPushButton(u("Részletes webes bajnokság-beállítások megnyitása"), this);
    setup->setMinimumHeight(54);
    setup->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 750;"));
    connect(setup, &QPushButton::clicked, this, &ChampionshipDialog::open_setup);
    layout->addWidget(setup);
    auto* footer = new QHBoxLayout();
    auto* sync_now = new QPushButton(u("Szinkronizálás most"), this);
    auto* close = new QPushButton(u("Bezárás"), this);
    connect(sync_now, &QPushButton::clicked, this, &ChampionshipDialog::reload);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(sync_now);
    footer->addStretch(1);
    footer->addWidget(close);
    layout->addLayout(footer);

    look::apply_modern_dialog_style(this);
    // Must stay last: it fills the labels, card and sync line created above, and a failed request
    // may open a warning on top of the dialog.
    reload();
}

void ChampionshipDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Delayed until control is back in the event loop, so the fitting works on a dialog that has
    // already been shown. With the dialog as context, the call is dropped if it is destroyed
    // first.
    QTimer::singleShot(0, this, &ChampionshipDialog::fit_to_screen);
}

void ChampionshipDialog::reload()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const auto list = m_client.championships();
        // Assigned only after the request has succeeded. When it throws, the previous record and
        // its display stay, and the sync line alone tells that they may be out of date.
        m_current = championship_for_event(list, m_event_id.toStdString());
        render();
        m_sync->setText(u("Szinkronban a webes beállításokkal."));
    } catch (const std::exception& error) {
        const QString text = QString::fromStdString(error.what());
        m_sync->setText(u("Szinkronizálási hiba: ") + text);
        m_deps.prompter->warning(this, u("Bajnokság"), text);
    }
    // Override cursors form a stack, so this has to match the one set at the start, on the error
    // path too.
    QGuiApplication::restoreOverrideCursor();
}

void ChampionshipDialog::render()
{
    // Without a record the card with the checkbox is hidden, so there is nothing to activate, and
    // the hint about creating a championship takes its place.
    if (!m_current) {
        m_card->hide();
        m_empty->show();
        return;
    }
    m_card->show();
    m_empty->hide();
    const auto& record = *m_current;
    const std::string name = text_of(record, "name");
    m_name->setText(name.empty() ? u("Névtelen bajnokság") : QString::fromStdString(name));
    m_subtitle->setText(QString::fromStdString(text_of(record, "subtitle")));
    const std::string status = text_of(record, "status");
    m_status->setText(championship_status_label(status));
    m_rounds->setText(QStringLiteral("%1 ").arg(list_of(record, "rounds").size()) + u("forduló"));
    QStringList names;
    for (const auto& category : list_of(record, "categories")) {
        const std::string category_name = text_of(category, "name");
        // Nameless categories are left out, so the joined text has no empty places between commas;
        // if none has a name, the "not set" text appears.
        if (!category_name.empty())
            names << QString::fromStdString(category_name);
    }
    const QString joined = names.join(QStringLiteral(", "));
    m_categories->setText(joined.isEmpty() ? u("Nincs beállítva") : joined);
    // Without the blocker, setting the box here would emit toggled and ask the user to confirm a
    // change that came from the server.
    const QSignalBlocker blocker(m_active);
    // A draft shows as inactive even when its public flag is set.
    m_active->setChecked(is_public(record) && status != "draft");
}

void ChampionshipDialog::activation_changed(bool checked)
{
    if (!m_current)
        return;
    const QString title = u("Bajnokság");
    const QString question = checked ? u("Aktiválod és nyilvánossá teszed a bajnokságot?")
                                     : u("Kikapcsolod a bajnokság webes megjelenését?");
    // The box has already flipped when this runs. After a refusal, render() sets it back from the
    // unchanged record, without raising the question again.
    if (!m_deps.prompter->question(this, title, question)) {
        render();
        return;
    }
    try {
        // The server's answer replaces the record, so the card shows what was really stored and
        // not merely what was asked for. If the call throws, the assignment does not happen and
        // the render() in the handler restores the old state.
        m_current = m_client.set_championship_activation(text_of(*m_current, "id"), checked);
        render();
        m_sync->setText(u("A webes állapot frissítve."));
    } catch (const std::exception& error) {
        m_deps.prompter->warning(this, title, QString::fromStdString(error.what()));
        render();
    }
}

// A known championship is addressed by its id. Otherwise the event id goes along, and with neither
// the bare settings page is opened. The values are percent-encoded, so an id such as "A&B 1"
// becomes "A%26B%201" and cannot split the query.
QUrl ChampionshipDialog::setup_address() const
{
    QString address = m_setup_url + QStringLiteral("/bajnoksag-kezeles-2026");
    if (m_current)
        address +=
            QStringLiteral("?championship=") +
            QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text_of(*m_current, "id"))));
    else if (!m_event_id.isEmpty())
        address += QStringLiteral("?event_id=") + QString::fromLatin1(QUrl::toPercentEncoding(m_event_id));
    return QUrl(address);
}

void ChampionshipDialog::open_setup()
{
    if (m_deps.opener)
        m_deps.opener->open(setup_address());
}

void ChampionshipDialog::fit_to_screen()
{
    if (!m_deps.screens)
        return;
    const auto screens = m_deps.screens->screens();
    if (screens.isEmpty())
        return;
    // The parent's centre decides, so the dialog opens on the screen where the parent mostly is;
    // without a parent its own position counts.
    const QPoint centre = (parentWidget() ? parentWidget()->geometry() : geometry()).center();
    QRect available = screens.front().available_geometry;
    for (const auto& screen : screens)
        if (screen.geometry.contains(centre)) {
            available = screen.available_geometry;
            break;
        }
    const QRect fitted = fitted_championship_geometry(available);
    // Sets the size before the position, both from one rectangle computed for the chosen screen;
    // the size given in the constructor is thereby replaced at each show.
    resize(fitted.size());
    move(fitted.topLeft());
}

} // namespace vyx::gui::network
