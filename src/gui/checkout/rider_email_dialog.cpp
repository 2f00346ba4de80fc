/*
 * Lets an operator choose riders and items, edit their notification addresses, compose a letter
 * from a template and hand ready e-mails to whoever listens to send_requested. The shared state is
 * m_recipients: tree rows carry an index into it, and address edits write back into it and into a
 * preferences file next to the history log. What would be sent is derived anew from tree ticks and
 * ticked addresses by selected_recipients, which feeds the summary, the buttons, the preview and
 * the sending. Sending locks the controls until the owner calls apply_send_results, which logs the
 * outcome and rebuilds both tables. Widget signals also fire on changes made by code, so
 * m_updating and signal blockers guard bulk updates.
 */
#include "gui/checkout/rider_email_dialog.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "billing/payment_summary.h"
#include "common/ids.h"
#include "common/text.h"
#include "gui/checkout/email_preview_dialog.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "net/client/sync_config.h"

namespace vyx::gui::checkout
{
namespace
{

using common::Json;

// Each key holds an opaque Qt state blob written by save_view_state. A blob that is missing or
// that Qt rejects makes its own restore call fail, and restore_view_state then applies the default
// for that part.
const QString GEOMETRY_KEY = QStringLiteral("rider_email_dialog/geometry_v3");
const QString MAIN_SPLITTER_KEY = QStringLiteral("rider_email_dialog/main_splitter_v3");
const QString CONTENT_SPLITTER_KEY = QStringLiteral("rider_email_dialog/content_splitter_v3");
const QString TREE_HEADER_KEY = QStringLiteral("rider_email_dialog/tree_header_v3");
const QString HISTORY_HEADER_KEY = QStringLiteral("rider_email_dialog/history_header_v3");
const QColor INVALID_COLOUR(0xc6, 0x28, 0x28);

// Column positions of the tree. The order must match the header labels set in build and the widths
// in TREE_WIDTHS, since all three are joined by index.
enum TreeColumn
{
    COLUMN_NAME,
    COLUMN_EMAIL,
    COLUMN_STATUS,
    COLUMN_ITEMS,
    COLUMN_PAID,
    COLUMN_UNPAID,
    COLUMN_BALANCE,
    COLUMN_LAST,
};
// Default widths by column index: eight for the tree, six for the history. The loops in
// restore_view_state run to those fixed counts, so a column added or removed must change the array
// and the loop together.
const int TREE_WIDTHS[] = {200, 250, 105, 55, 55, 65, 95, 115};
const int HISTORY_WIDTHS[] = {145, 190, 230, 145, 320, 220};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives an empty string when the document is not an object or lacks the name, so callers can test
// for emptiness instead of checking the JSON first.
QString text_of(const Json& document, const char* name)
{
    if (!document.is_object() || !document.contains(name))
        return {};
    return qs(payments::json_text(document[name])).trimmed();
}

double number_of(const Json& document, const char* name)
{
    if (!document.is_object() || !document.contains(name))
        return 0.0;
    const Json& value = document[name];
    if (value.is_number())
        return value.get<double>();
    bool ok = false;
    const double number = qs(payments::json_text(value)).trimmed().toDouble(&ok);
    return ok ? number : 0.0;
}

QString money_text(double amount)
{
    return qs(billing::money(amount)) + QStringLiteral(" Ft");
}

bool is_prize(const Json& item)
{
    return common::fold_text(payments::json_text(item.value("kind", Json()))) == "prize";
}

// The sign shown comes from the kind of item and not from the stored amount: the absolute value is
// formatted first, then a prize gets a minus in front. A prize stored as 5000 and one stored as
// -5000 therefore look the same.
QString item_amount_text(const Json& item)
{
    const QString money = money_text(std::fabs(number_of(item, "amount")));
    return is_prize(item) ? QStringLiteral("− ") + money : money;
}

QStringList to_qt(const std::vector<std::string>& list)
{
    QStringList out;
    for (const auto& entry : list)
        out << qs(entry);
    return out;
}

// An empty vector becomes an empty JSON array, not null. The difference matters for
// selected_emails, where null means that no choice was made yet and an empty array means that no
// address is chosen.
Json string_list(const std::vector<std::string>& list)
{
    return Json(list);
}

// Both pointers refer to string literals, so a Template can be copied and returned freely without
// owning anything. The text is UTF-8 and has to be read with fromUtf8.
struct Template
{
    const char* subject;
    const char* text;
};

// Any type other than "general" and "settlement" gets the payment reminder text. The fields in
// braces stay in the text as they are until render fills them for one rider, so their spelling
// must match the names replaced there.
Template template_of(const QString& type)
{
    if (type == QStringLiteral("general"))
        return {"Tájékoztatás – {verseny}",
                "Az alábbiakban küldjük a versenyhez tartozó tételes összesítőt."};
    if (type == QStringLiteral("settlement"))
        return {"Tételes elszámolás – {verseny}",
                "Az alábbiakban küldjük a versenyhez tartozó tételes elszámolást. A tételeket és az aktuális "
                "fizetési állapotot a VYX Kavro nyilvános lovaskereső oldalán, a nevedre keresve is "
                "ellenőrizheted:\n\n{fizetési_link}\n\nKérdés esetén kérjük, válaszolj erre a levélre."};
    return {
        "Fizetési felszólítás – {verseny}",
        "Nyilvántartásunk szerint {fizetendő} összeg még rendezetlen. Kérjük, nyisd meg a VYX Kavro "
        "nyilvános "
        "lovaskereső oldalát, keress rá a nevedre, majd ellenőrizd a felsorolt hiányos vagy rendezetlen "
        "tételeket:\n\n{fizetési_link}\n\nHa már rendezted a fizetést, kérjük, ezt az értesítést tekintsd "
        "tárgytalannak."};
}

// Latest sent e-mail per folded rider name: the greatest sent_at as text, the first on a tie.
std::map<std::string, QString> latest_sent(const std::vector<payments::OrderedJson>& log)
{
    std::map<std::string, QString> out;
    for (const auto& entry : log) {
        const auto record = payments::log_record_from_json(entry);
        if (record.status != "sent")
            continue;
        // The key is folded in the same way as in the lookup in fill_tree, so differences that
        // folding removes do not separate a rider from the log entries.
        const std::string key = common::fold_text(record.rider);
        const QString sent_at = qs(record.sent_at);
        const auto it = out.find(key);
        // Comparing the stamps as text follows their order in time as long as they share one ISO
        // format and offset.
        if (it == out.end() || sent_at > it->second)
            out[key] = sent_at;
    }
    return out;
}

} // namespace

// Turns a stored ISO time into local time for display. Empty input stays empty. Text that Qt
// cannot parse is still shown, with "T" replaced by a space and cut to 16 characters, the length
// of a date with hours and minutes.
QString email_time_text(const QString& iso)
{
    const QString text = iso.trimmed();
    if (text.isEmpty())
        return {};
    // The format with milliseconds is tried first and plain ISO second, so stamps with and without
    // a fraction are both accepted.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return QString(text).replace(QLatin1Char('T'), QLatin1Char(' ')).left(16);
    return time.toLocalTime().toString(QStringLiteral("yyyy. MM. dd. HH:mm"));
}

// Prepares the recipients, builds the widgets and then fills them, in that order.
// m_preferences_path is derived from m_history_path in the initialiser list, and members are
// initialised in their order of declaration, so the history path must stay declared before it.
RiderEmailDialog::RiderEmailDialog(std::vector<Json> recipients, QString event_name, QString event_id,
                                   std::filesystem::path history_path, ReportBuilder report_builder,
                                   std::optional<QString> payment_link, app::SettingsStore& settings,
                                   look::Prompter& prompter, const look::ScreenProvider& screens,
                                   QWidget* parent)
    : QDialog(parent), m_recipients(std::move(recipients)),
      m_event_name(event_name.trimmed().isEmpty() ? QStringLiteral("Aktuális verseny")
                                                  : event_name.trimmed()),
      m_event_id(event_id.trimmed()), m_history_path(std::move(history_path)),
      m_preferences_path(m_history_path.parent_path() / "email_recipients.json"),
      m_report_builder(std::move(report_builder)), m_settings(settings), m_prompter(prompter),
      m_screens(screens)
{
    // The public lookup address is built only when no link was given at all. A link that is
    // present but empty is kept as it is.
    m_payment_link =
        payment_link
            ? *payment_link
            : qs(payments::rider_lookup_url(net::client::DEFAULT_PUBLIC_WEB_URL, m_event_id.toStdString(),
                                            net::client::DEFAULT_PUBLIC_WEB_URL));
    // Must run before fill_tree, which normalises the address lists and selects all addresses
    // where no choice is recorded. Stored choices applied later would not be reflected in the
    // rows.
    apply_preferences();
    setWindowTitle(QStringLiteral("Lovasok e-mail értesítése"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    setMinimumSize(900, 620);
    build();
    restore_view_state();
    // QDialog emits finished however the dialog is accepted or rejected, so one connection covers
    // the close button, Escape and the window's own close control.
    connect(this, &QDialog::finished, this, &RiderEmailDialog::save_view_state);
    {
        // Without the blocker, changing the index would already run apply_template. The explicit
        // call at the end fills the letter in either case, also when the reminder was the current
        // type before and no signal would come.
        const QSignalBlocker blocker(m_type);
        m_type->setCurrentIndex(m_type->findData(QStringLiteral("payment_reminder")));
    }
    fill_tree();
    fill_history();
    apply_template();
}

RiderEmailDialog::~RiderEmailDialog() = default;

// Replaces the address lists of riders found in the preferences file, matched by folded name.
// Riders without a stored object keep the lists they were passed in with.
void RiderEmailDialog::apply_preferences()
{
    const auto stored = payments::read_email_preferences(m_preferences_path);
    for (auto& recipient : m_recipients) {
        const auto it = stored.find(common::fold_text(payments::json_text(recipient.value("rider", Json()))));
        if (it == stored.end() || !it->second.is_object())
            continue;
        // A stored object without a usable list yields an empty array. For selected_emails this
        // counts as a choice of no address, so fill_tree does not select all addresses again.
        const auto list = [&](const char* name) {
            const auto found = it->second.find(name);
            return found != it->second.end() && found->is_array() ? *found : Json::array();
        };
        recipient["emails"] = list("emails");
        recipient["selected_emails"] = list("selected_emails");
    }
}

// Creates and lays out the widgets without any rider data. The signals are connected last, so
// changes made while building, such as the type box taking its first entry as current, do not
// reach slots that use widgets not yet created.
void RiderEmailDialog::build()
{
    auto* root = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("E-mail-küldési központ"), this);
    QFont title_font = title->font();
    title_font.setPixelSize(20);
    title_font.setBold(true);
    title->setFont(title_font);
    root->addWidget(title);
    auto* hint =
        new QLabel(QStringLiteral("Válaszd ki a lovasokat és a küldendő tételeket. A levél minden "
                                  "címzettnél csak a hozzá kijelölt tételes összesítőt tartalmazza."),
                   this);
    hint->setWordWrap(true);
    root->addWidget(hint);

    auto* filters = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Keresés lovas vagy e-mail-cím szerint…"));
    m_filter_paid = new QCheckBox(QStringLiteral("Fizetett"), this);
    // Partly paid and unpaid riders are shown at first and paid ones are not, because the dialog
    // opens with the payment reminder selected.
    m_filter_partial = new QCheckBox(QStringLiteral("Részben fizetett"), this);
    m_filter_partial->setChecked(true);
    m_filter_unpaid = new QCheckBox(QStringLiteral("Fizetetlen"), this);
    m_filter_unpaid->setChecked(true);
    m_select_visible = new QPushButton(QStringLiteral("Láthatók kijelölése"), this);
    m_clear = new QPushButton(QStringLiteral("Kijelölés törlése"), this);
    filters->addWidget(m_search, 1);
    filters->addWidget(m_filter_paid);
    filters->addWidget(m_filter_partial);
    filters->addWidget(m_filter_unpaid);
    filters->addWidget(m_select_visible);
    filters->addWidget(m_clear);
    root->addLayout(filters);

    m_content_splitter = new QSplitter(Qt::Vertical, this);
    m_content_splitter->setChildrenCollapsible(false);
    m_main_splitter = new QSplitter(Qt::Horizontal, m_content_splitter);
    m_main_splitter->setChildrenCollapsible(false);

    m_tree = new QTreeWidget(m_main_splitter);
    m_tree->setHeaderLabels({QStringLiteral("Lovas / tétel"), QStringLiteral("E-mail"),
                             QStringLiteral("Állapot"), QStringLiteral("Tételek"), QStringLiteral("Fizetve"),
                             QStringLiteral("Fizetetlen"), QStringLiteral("Egyenleg"),
                             QStringLiteral("Utolsó e-mail")});
    m_tree->header()->setSectionsMovable(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::Interactive);

    auto* editor = new QWidget(m_main_splitter);
    editor->setMinimumWidth(390);
    auto* editor_column = new QVBoxLayout(editor);
    editor_column->setContentsMargins(0, 0, 0, 0);
    auto* addresses = new QGroupBox(QStringLiteral("Értesítési e-mail-címek"), editor);
    auto* address_column = new QVBoxLayout(addresses);
    auto* address_help =
        new QLabel(QStringLiteral("Válassz egy lovast. Pipáld ki, mely címek kapjanak értesítést; "
                                  "a címek dupla kattintással módosíthatók."),
                   addresses);
    address_help->setWordWrap(true);
    address_column->addWidget(address_help);
    m_addresses = new QListWidget(addresses);
    m_addresses->setMinimumHeight(92);
    m_addresses->setMaximumHeight(180);
    m_addresses->setTextElideMode(Qt::ElideNone);
    // Double click or the edit key starts editing in place. The finished edit arrives as
    // itemChanged and is validated in addresses_edited, not here.
    m_addresses->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    address_column->addWidget(m_addresses);
    auto* add_row = new QHBoxLayout;
    m_new_address = new QLineEdit(addresses);
    m_new_address->setPlaceholderText(QStringLiteral("pl. lovas@example.hu"));
    m_add = new QPushButton(QStringLiteral("Hozzáadás"), addresses);
    m_remove = new QPushButton(QStringLiteral("Cím törlése"), addresses);
    add_row->addWidget(m_new_address, 1);
    add_row->addWidget(m_add);
    add_row->addWidget(m_remove);
    address_column->addLayout(add_row);
    m_address_status = new QLabel(QStringLiteral("Válassz lovast a bal oldali táblázatban."), addresses);
    m_address_status->setWordWrap(true);
    address_column->addWidget(m_address_status);
    editor_column->addWidget(addresses);

    auto* type_row = new QHBoxLayout;
    type_row->addWidget(new QLabel(QStringLiteral("Levél típusa"), editor));
    m_type = new QComboBox(editor);
    // The visible label is for the user; the key goes into the item data. Template choice,
    // confirmation text and payloads all read the key through currentData, so labels can change
    // freely.
    for (const auto& type : payments::EMAIL_TYPES)
        m_type->addItem(QString::fromUtf8(type.label), QLatin1String(type.key));
    type_row->addWidget(m_type, 1);
    editor_column->addLayout(type_row);
    auto* subject_row = new QHBoxLayout;
    subject_row->addWidget(new QLabel(QStringLiteral("Tárgy"), editor));
    m_subject = new QLineEdit(editor);
    subject_row->addWidget(m_subject, 1);
    editor_column->addLayout(subject_row);
    m_message = new QPlainTextEdit(editor);
    m_message->setPlaceholderText(QStringLiteral("A levél bevezető szövege…"));
    editor_column->addWidget(m_message, 1);
    auto* fields_note =
        new QLabel(QStringLiteral("Használható mezők: {lovas}, {verseny}, {fizetendő}, "
                                  "{fizetési_link} (nyilvános lovaskereső). A tételes összesítő "
                                  "automatikusan a levél végére kerül."),
                   editor);
    fields_note->setWordWrap(true);
    editor_column->addWidget(fields_note);
    m_summary = new QLabel(QStringLiteral("Nincs kijelölt címzett."), editor);
    editor_column->addWidget(m_summary);
    auto* send_row = new QHBoxLayout;
    m_preview = new QPushButton(QStringLiteral("Előnézet"), editor);
    m_send = new QPushButton(QStringLiteral("Küldés a kijelölteknek"), editor);
    // As the default button it reacts to Enter pressed elsewhere in the dialog, which is why the
    // new-address field needs the event filter installed below.
    m_send->setDefault(true);
    send_row->addStretch(1);
    send_row->addWidget(m_preview);
    send_row->addWidget(m_send);
    editor_column->addLayout(send_row);

    // Both widgets are already children of the splitter through their parent. Adding them
    // explicitly fixes their order, tree first and editor second, which the stretch factors
    // address by index.
    m_main_splitter->addWidget(m_tree);
    m_main_splitter->addWidget(editor);
    m_main_splitter->setStretchFactor(0, 6);
    m_main_splitter->setStretchFactor(1, 4);

    auto* history_group =
        new QGroupBox(QStringLiteral("Küldési visszaigazolások és előzmények"), m_content_splitter);
    auto* history_column = new QVBoxLayout(history_group);
    // The six columns have to agree with the labels below, with HISTORY_WIDTHS and with the cells
    // array in fill_history.
    m_history = new QTableWidget(0, 6, history_group);
    m_history->setHorizontalHeaderLabels({QStringLiteral("Időpont"), QStringLiteral("Lovas"),
                                          QStringLiteral("Címzett"), QStringLiteral("Levél típusa"),
                                          QStringLiteral("Tárgy"), QStringLiteral("Eredmény")});
    m_history->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_history->verticalHeader()->setVisible(false);
    m_history->horizontalHeader()->setSectionsMovable(true);
    m_history->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    history_column->addWidget(m_history);
    m_content_splitter->addWidget(m_main_splitter);
    m_content_splitter->addWidget(history_group);
    m_content_splitter->setStretchFactor(0, 4);
    m_content_splitter->setStretchFactor(1, 1);
    root->addWidget(m_content_splitter, 1);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Bezárás"), this);
    // Push buttons in a dialog become the default when focused unless this is turned off, so the
    // close button would otherwise take over Enter.
    close->setAutoDefault(false);
    close_row->addWidget(close);
    root->addLayout(close_row);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_search, &QLineEdit::textChanged, this, &RiderEmailDialog::apply_filters);
    for (QCheckBox* box : {m_filter_paid, m_filter_partial, m_filter_unpaid})
        connect(box, &QCheckBox::toggled, this, &RiderEmailDialog::apply_filters);
    connect(m_select_visible, &QPushButton::clicked, this, &RiderEmailDialog::select_visible);
    connect(m_clear, &QPushButton::clicked, this, &RiderEmailDialog::clear_selection);
    // This signal fires for any change to any column, including those made by code.
    // tree_item_changed filters by m_updating and by column for that reason.
    connect(m_tree, &QTreeWidget::itemChanged, this, &RiderEmailDialog::tree_item_changed);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &RiderEmailDialog::current_rider_changed);
    connect(m_addresses, &QListWidget::itemChanged, this, &RiderEmailDialog::addresses_edited);
    connect(m_addresses, &QListWidget::currentItemChanged, this, &RiderEmailDialog::refresh_controls);
    connect(m_add, &QPushButton::clicked, this, &RiderEmailDialog::add_address);
    // Routes the field's key presses through eventFilter, where Enter is turned into adding the
    // address.
    m_new_address->installEventFilter(this);
    connect(m_remove, &QPushButton::clicked, this, &RiderEmailDialog::remove_address);
    connect(m_type, &QComboBox::currentIndexChanged, this, &RiderEmailDialog::apply_template);
    connect(m_preview, &QPushButton::clicked, this, &RiderEmailDialog::preview);
    connect(m_send, &QPushButton::clicked, this, &RiderEmailDialog::send);
}

// Restores window, splitters and column headers independently, so one unusable blob does not cost
// the others. It needs the finished widgets and therefore runs after build.
void RiderEmailDialog::restore_view_state()
{
    const auto primary = m_screens.primary();
    // With nothing to restore, the window fills the primary screen's free area less 18 pixels on
    // each side, or takes a fixed size when no screen is known.
    if (!restoreGeometry(m_settings.value(GEOMETRY_KEY).toByteArray())) {
        if (primary)
            setGeometry(primary->available_geometry.adjusted(18, 18, -18, -18));
        else
            resize(1480, 900);
    } else if (primary) {
        // A restored geometry may stem from a larger or differently arranged monitor, so it is
        // fitted into the primary screen's free area.
        const QRect area = primary->available_geometry;
        // The outer max lets the minimum size win over the screen: on an area 800 wide the limit
        // would be 780, yet the width stays at the minimum of 900.
        const int width = std::max(minimumWidth(), std::min(this->width(), area.width() - 20));
        const int height = std::max(minimumHeight(), std::min(this->height(), area.height() - 20));
        // The size is settled before the position, because the position limits below are computed
        // from the new width and height.
        resize(width, height);
        QRect frame = geometry();
        // QRect::right() is left + width - 1, hence the + 1. On an area from 0 to 1919 with a
        // width of 1480 the largest x is 1919 - 10 - 1480 + 1 = 430, so the last column is 1909,
        // 10 pixels from the edge. If the window is too wide, the left margin wins.
        const int x = std::max(area.left() + 10, std::min(frame.x(), area.right() - 10 - width + 1));
        const int y = std::max(area.top() + 10, std::min(frame.y(), area.bottom() - 10 - height + 1));
        move(x, y);
    }
    // The fallback sizes act as proportions, since a splitter distributes the space it really has
    // among its children.
    if (!m_main_splitter->restoreState(m_settings.value(MAIN_SPLITTER_KEY).toByteArray()))
        m_main_splitter->setSizes({820, 620});
    if (!m_content_splitter->restoreState(m_settings.value(CONTENT_SPLITTER_KEY).toByteArray()))
        m_content_splitter->setSizes({650, 190});
    if (!m_tree->header()->restoreState(m_settings.value(TREE_HEADER_KEY).toByteArray()))
        for (int i = 0; i < 8; ++i)
            m_tree->setColumnWidth(i, TREE_WIDTHS[i]);
    if (!m_history->horizontalHeader()->restoreState(m_settings.value(HISTORY_HEADER_KEY).toByteArray()))
        for (int i = 0; i < 6; ++i)
            m_history->setColumnWidth(i, HISTORY_WIDTHS[i]);
}

void RiderEmailDialog::save_view_state()
{
    m_settings.set_value(GEOMETRY_KEY, saveGeometry());
    m_settings.set_value(MAIN_SPLITTER_KEY, m_main_splitter->saveState());
    m_settings.set_value(CONTENT_SPLITTER_KEY, m_content_splitter->saveState());
    m_settings.set_value(TREE_HEADER_KEY, m_tree->header()->saveState());
    m_settings.set_value(HISTORY_HEADER_KEY, m_history->horizontalHeader()->saveState());
    m_settings.sync();
}

// Rebuilds the rows from m_recipients, at the start and again after a sending. All rows start
// unticked, so a rebuild also drops the selection and a finished batch is not left ready to go out
// again.
void RiderEmailDialog::fill_tree()
{
    const auto latest = latest_sent(payments::read_email_log(m_history_path));
    // Setting texts and check marks emits itemChanged for each cell. The flag keeps
    // tree_item_changed from propagating ticks and recomputing the summary on half-built rows.
    m_updating = true;
    m_tree->clear();
    for (std::size_t index = 0; index < m_recipients.size(); ++index) {
        Json& recipient = m_recipients[index];
        // The normalised list is written back into the recipient, so later readers work from the
        // same addresses that the row shows.
        recipient["emails"] =
            string_list(payments::normalized_email_list(recipient.value("emails", Json::array())));
        // A missing or null choice selects all addresses. An empty array is left alone, because it
        // records that the user unticked them all.
        if (!recipient.contains("selected_emails") || recipient["selected_emails"].is_null())
            recipient["selected_emails"] = recipient["emails"];
        auto* row = new QTreeWidgetItem(m_tree);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // The row refers to its recipient by position. m_recipients must not be reordered or
        // shortened while rows exist, or ticks and addresses would be applied to another rider.
        row->setData(COLUMN_NAME, RECIPIENT_INDEX_ROLE, static_cast<int>(index));
        // Qt::UserRole holds the recipient as JSON text on a rider row but the item's position on
        // an item row, so code reading it must know which kind of row it has.
        row->setData(COLUMN_NAME, Qt::UserRole, qs(recipient.dump()));
        row->setCheckState(COLUMN_NAME, Qt::Unchecked);
        row->setText(COLUMN_NAME, text_of(recipient, "rider"));
        row->setText(COLUMN_STATUS,
                     qs(payments::status_label(payments::json_text(recipient.value("status", Json())))));
        const Json items = recipient.value("items", Json::array());
        row->setText(COLUMN_ITEMS, QString::number(items.size()));
        row->setText(COLUMN_PAID, text_of(recipient, "paid_count"));
        row->setText(COLUMN_UNPAID, text_of(recipient, "unpaid_count"));
        row->setText(COLUMN_BALANCE, money_text(number_of(recipient, "unpaid_balance")));
        const auto last =
            latest.find(common::fold_text(payments::json_text(recipient.value("rider", Json()))));
        row->setText(COLUMN_LAST, last == latest.end() ? QString() : email_time_text(last->second));
        refresh_email_cell(row, false);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Json& item = items[i];
            auto* child = new QTreeWidgetItem(row);
            child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // The position in the recipient's items array, read back by selected_recipients to
            // find the ticked item.
            child->setData(COLUMN_NAME, Qt::UserRole, static_cast<int>(i));
            child->setCheckState(COLUMN_NAME, Qt::Unchecked);
            const QString horse = text_of(item, "horse");
            const QString label = text_of(item, "label");
            child->setText(COLUMN_NAME, QStringLiteral("%1 · %2").arg(
                                            horse.isEmpty() ? QStringLiteral("Ló nélkül") : horse,
                                            label.isEmpty() ? QStringLiteral("Tétel") : label));
            child->setText(COLUMN_STATUS, item.value("paid", false) ? QStringLiteral("Fizetve")
                                                                    : QStringLiteral("Nincs fizetve"));
            // For an item row the balance column shows the amount of that single item, with a
            // minus for a prize.
            child->setText(COLUMN_BALANCE, item_amount_text(item));
        }
    }
    m_updating = false;
    // Has to come before the search for a current row below, which skips the rows hidden by the
    // filters.
    apply_filters();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        if (!m_tree->topLevelItem(i)->isHidden()) {
            m_tree->setCurrentItem(m_tree->topLevelItem(i));
            break;
        }
    }
    // If no row is visible, setCurrentItem was not called and no signal arrives from it. This call
    // brings the address panel into line with the current row, or empties it when there is none.
    current_rider_changed();
}

// Shows the chosen addresses and, when not all are chosen, the ratio: two of three ends in "
// (2/3)" and none of three reads "Nincs kijelölt cím (0/3)". With no address at all both counts
// are 0 and no ratio is added. after_edit only decides which tooltip is set.
void RiderEmailDialog::refresh_email_cell(QTreeWidgetItem* row, bool after_edit)
{
    const Json& recipient =
        m_recipients[static_cast<std::size_t>(row->data(COLUMN_NAME, RECIPIENT_INDEX_ROLE).toInt())];
    const QStringList all = to_qt(payments::normalized_email_list(recipient.value("emails", Json::array())));
    const QStringList selected = to_qt(payments::selected_email_addresses(recipient));
    QString cell =
        selected.isEmpty() ? QStringLiteral("Nincs kijelölt cím") : selected.join(QStringLiteral(", "));
    if (selected.size() != all.size())
        cell += QStringLiteral(" (%1/%2)").arg(selected.size()).arg(all.size());
    row->setText(COLUMN_EMAIL, cell);
    if (after_edit)
        row->setToolTip(COLUMN_EMAIL, QStringLiteral("Értesítést kap:\n") +
                                          (selected.isEmpty() ? QStringLiteral("senki")
                                                              : selected.join(QLatin1Char('\n'))));
    else
        row->setToolTip(COLUMN_EMAIL,
                        all.isEmpty() ? QStringLiteral("Nincs e-mail-cím; a jobb oldali panelen hozzáadható.")
                                      : QString());
}

// Rereads the log file and walks it backwards, so the record logged last stands in the top row.
void RiderEmailDialog::fill_history()
{
    const auto log = payments::read_email_log(m_history_path);
    m_history->setRowCount(0);
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        const auto record = payments::log_record_from_json(*it);
        const int row = m_history->rowCount();
        m_history->insertRow(row);
        // A record without a sending time, such as a failed attempt, falls back to the time of the
        // attempt.
        const QString time =
            email_time_text(qs(record.sent_at.empty() ? record.attempted_at : record.sent_at));
        const QString result =
            record.status == "sent"
                ? QStringLiteral("Elküldve")
                : QStringLiteral("Hiba: %1")
                      .arg(record.error.empty() ? QStringLiteral("ismeretlen hiba") : qs(record.error));
        const QString cells[] = {time,
                                 qs(record.rider),
                                 qs(record.recipient),
                                 qs(payments::email_type_label(record.message_type)),
                                 qs(record.subject),
                                 result};
        for (int column = 0; column < 6; ++column)
            m_history->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

// Hides rows and leaves ticks untouched. A row shows when the box of its status is ticked and the
// search text occurs in the folded rider name or addresses; a status other than the three known
// ones matches no box and stays hidden.
void RiderEmailDialog::apply_filters()
{
    const std::string needle = common::fold_text(m_search->text().toStdString());
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        const Json& recipient =
            m_recipients[static_cast<std::size_t>(row->data(COLUMN_NAME, RECIPIENT_INDEX_ROLE).toInt())];
        const std::string status = payments::json_text(recipient.value("status", Json()));
        bool visible = (status == "paid" && m_filter_paid->isChecked()) ||
                       (status == "partial" && m_filter_partial->isChecked()) ||
                       (status == "unpaid" && m_filter_unpaid->isChecked());
        if (visible && !needle.empty()) {
            std::string haystack = payments::json_text(recipient.value("rider", Json()));
            // The space keeps the end of the name and the start of an address from running
            // together into a match that neither contains.
            for (const auto& address :
                 payments::normalized_email_list(recipient.value("emails", Json::array())))
                haystack += " " + address;
            visible = common::fold_text(haystack).find(needle) != std::string::npos;
        }
        row->setHidden(!visible);
    }
    refresh_summary();
}

// Overwrites subject and message with the texts of the chosen type, including anything the user
// typed. The fields in braces remain visible for editing.
void RiderEmailDialog::apply_template()
{
    const Template chosen = template_of(m_type->currentData().toString());
    m_subject->setText(QString::fromUtf8(chosen.subject));
    m_message->setPlainText(QString::fromUtf8(chosen.text));
}

// Keeps a rider's box and its items' boxes consistent. A change on the rider goes down to all
// items; a change on an item is summed up in the rider.
void RiderEmailDialog::tree_item_changed(QTreeWidgetItem* item, int column)
{
    // Text changes in other columns carry no selection, and the calls below to setCheckState would
    // re-enter this slot without the flag.
    if (m_updating || column != COLUMN_NAME)
        return;
    m_updating = true;
    if (item->parent() == nullptr) {
        // Anything but unticked counts as ticked, so a rider row touched directly ends up fully on
        // or fully off together with its items.
        const Qt::CheckState state =
            item->checkState(COLUMN_NAME) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
        item->setCheckState(COLUMN_NAME, state);
        for (int i = 0; i < item->childCount(); ++i)
            item->child(i)->setCheckState(COLUMN_NAME, state);
    } else {
        QTreeWidgetItem* rider = item->parent();
        int ticked = 0;
        for (int i = 0; i < rider->childCount(); ++i)
            ticked += rider->child(i)->checkState(COLUMN_NAME) == Qt::Checked ? 1 : 0;
        // With three items, none ticked leaves the rider unticked, one or two make it partial and
        // three tick it. At least one child exists here, namely the changed item, so 0 cannot also
        // mean all.
        rider->setCheckState(COLUMN_NAME, ticked == 0                     ? Qt::Unchecked
                                          : ticked == rider->childCount() ? Qt::Checked
                                                                          : Qt::PartiallyChecked);
    }
    m_updating = false;
    refresh_summary();
}

// Ticks the visible riders that have at least one chosen address, with all their items. Rows
// passed over keep the ticks they had, so the result adds to an existing selection.
void RiderEmailDialog::select_visible()
{
    // Held over the whole loop so the summary, which copies the full selection, is computed once
    // at the end and not for each box.
    m_updating = true;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        const Json& recipient =
            m_recipients[static_cast<std::size_t>(row->data(COLUMN_NAME, RECIPIENT_INDEX_ROLE).toInt())];
        if (row->isHidden() || payments::selected_email_addresses(recipient).empty())
            continue;
        row->setCheckState(COLUMN_NAME, Qt::Checked);
        for (int c = 0; c < row->childCount(); ++c)
            row->child(c)->setCheckState(COLUMN_NAME, Qt::Checked);
    }
    m_updating = false;
    refresh_summary();
}

// Includes rows hidden by the filters, because their ticks count in selected_recipients as well.
void RiderEmailDialog::clear_selection()
{
    m_updating = true;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        row->setCheckState(COLUMN_NAME, Qt::Unchecked);
        for (int c = 0; c < row->childCount(); ++c)
            row->child(c)->setCheckState(COLUMN_NAME, Qt::Unchecked);
    }
    m_updating = false;
    refresh_summary();
}

// Derives from the ticks what would be sent. It does not look at row visibility, so a ticked rider
// stays selected after the filters hide the row.
std::vector<Json> RiderEmailDialog::selected_recipients() const
{
    std::vector<Json> out;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        const Json& recipient =
            m_recipients[static_cast<std::size_t>(row->data(COLUMN_NAME, RECIPIENT_INDEX_ROLE).toInt())];
        const Json items = recipient.value("items", Json::array());
        Json ticked = Json::array();
        for (int c = 0; c < row->childCount(); ++c) {
            const int index = row->child(c)->data(COLUMN_NAME, Qt::UserRole).toInt();
            // The position is checked against the current items, so an index beyond the array is
            // skipped instead of read.
            if (row->child(c)->checkState(COLUMN_NAME) == Qt::Checked &&
                index < static_cast<int>(items.size()))
                ticked.push_back(items[static_cast<std::size_t>(index)]);
        }
        const auto addresses = payments::selected_email_addresses(recipient);
        // A rider needs both a ticked item and a chosen address. Dropping the others here keeps
        // the summary, the buttons, the preview and the sending in agreement on who is included.
        if (ticked.empty() || addresses.empty())
            continue;
        // The copy leaves m_recipients unchanged. Here emails and items hold the chosen ones,
        // while other fields, such as unpaid_balance, keep the rider's stored values.
        Json copy = recipient;
        copy["emails"] = string_list(addresses);
        copy["items"] = std::move(ticked);
        out.push_back(std::move(copy));
    }
    return out;
}

// Two riders with three and one ticked items and one and two addresses give 2 riders, 4 items and
// 3 recipients. An address shared by two riders counts twice, as it gets two e-mails.
void RiderEmailDialog::refresh_summary()
{
    const auto selected = selected_recipients();
    std::size_t items = 0;
    std::size_t addresses = 0;
    for (const auto& recipient : selected) {
        items += recipient["items"].size();
        addresses += recipient["emails"].size();
    }
    m_summary->setText(selected.empty() ? QStringLiteral("Nincs kijelölt címzett.")
                                        : QStringLiteral("Kijelölve: %1 lovas · %2 tétel · %3 címzett")
                                              .arg(selected.size())
                                              .arg(items)
                                              .arg(addresses));
    refresh_controls();
}

// Derives the enabled state from the selection, the current rider and m_busy, so callers change
// the state first and then call this instead of switching widgets one by one.
void RiderEmailDialog::refresh_controls()
{
    const bool any = !selected_recipients().empty();
    m_preview->setEnabled(any && !m_busy);
    m_send->setEnabled(any && !m_busy);
    m_send->setText(m_busy ? QStringLiteral("Küldés folyamatban…")
                           : QStringLiteral("Küldés a kijelölteknek"));
    const bool rider = current_rider_row() != nullptr;
    m_tree->setEnabled(!m_busy);
    m_addresses->setEnabled(rider && !m_busy);
    m_new_address->setEnabled(rider && !m_busy);
    m_add->setEnabled(rider && !m_busy);
    m_remove->setEnabled(rider && !m_busy && m_addresses->count() > 0);
}

// Set by send before the request goes out and cleared by apply_send_results. Whoever handles
// send_requested must therefore report back, also on failure, or the controls stay locked.
void RiderEmailDialog::set_busy(bool busy)
{
    m_busy = busy;
    refresh_controls();
}

QTreeWidgetItem* RiderEmailDialog::current_rider_row() const
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr)
        return nullptr;
    return item->parent() != nullptr ? item->parent() : item;
}

// Points into m_recipients, so the pointer holds only as long as the vector is not resized.
// Callers have to expect null when the tree has no current row.
Json* RiderEmailDialog::current_recipient()
{
    QTreeWidgetItem* row = current_rider_row();
    if (row == nullptr)
        return nullptr;
    return &m_recipients[static_cast<std::size_t>(row->data(COLUMN_NAME, RECIPIENT_INDEX_ROLE).toInt())];
}

void RiderEmailDialog::current_rider_changed()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (item != nullptr && item->parent() != nullptr) {
        // An item row stands for its rider here.
        m_tree->setCurrentItem(item->parent());
        // Changing the current item emits currentItemChanged, which enters this slot again with
        // the rider row and fills the addresses there.
        return;
    }
    fill_addresses();
}

void RiderEmailDialog::fill_addresses()
{
    // Creating and ticking entries would otherwise emit itemChanged, and addresses_edited would
    // store a half-filled list as the rider's addresses. The signal for a new current entry is
    // silent too, hence the explicit refresh at the end.
    const QSignalBlocker blocker(m_addresses);
    m_addresses->clear();
    Json* recipient = current_recipient();
    if (recipient != nullptr) {
        (*recipient)["emails"] =
            string_list(payments::normalized_email_list(recipient->value("emails", Json::array())));
        if (!recipient->contains("selected_emails") || (*recipient)["selected_emails"].is_null())
            (*recipient)["selected_emails"] = (*recipient)["emails"];
        const auto selected_list = payments::selected_email_addresses(*recipient);
        // Tick marks are matched by the exact text, which works because the list was normalised
        // just above.
        const std::set<std::string> selected(selected_list.begin(), selected_list.end());
        for (const auto& address : (*recipient)["emails"]) {
            auto* entry = new QListWidgetItem(qs(address.get<std::string>()), m_addresses);
            entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                            Qt::ItemIsUserCheckable);
            entry->setCheckState(selected.contains(address.get<std::string>()) ? Qt::Checked : Qt::Unchecked);
            entry->setToolTip(entry->text());
        }
    }
    set_address_status();
    refresh_controls();
}

// Reads the whole list back into the recipient after any edit, tick, addition or removal. Invalid
// and repeated entries stay visible in red but are left out of both stored lists, so they
// disappear when the list is next filled.
void RiderEmailDialog::addresses_edited()
{
    Json* recipient = current_recipient();
    if (recipient == nullptr)
        return;
    std::vector<std::string> emails;
    std::vector<std::string> selected;
    {
        // Tooltip, colour and data changes on an entry emit itemChanged themselves and would call
        // this method again without end.
        const QSignalBlocker blocker(m_addresses);
        for (int i = 0; i < m_addresses->count(); ++i) {
            QListWidgetItem* entry = m_addresses->item(i);
            const std::string address = payments::normalized_email_address(entry->text().toStdString());
            // The first occurrence wins: for A, B, A the third entry is marked and the stored list
            // is A, B. The comparison uses normalised addresses, so differences that normalising
            // removes count as repeats.
            const bool duplicate =
                !address.empty() && std::find(emails.begin(), emails.end(), address) != emails.end();
            if (address.empty() || duplicate) {
                entry->setToolTip(address.empty()
                                      ? QStringLiteral("Érvénytelen e-mail-cím.")
                                      : QStringLiteral("Ez az e-mail-cím már szerepel a listában."));
                entry->setForeground(INVALID_COLOUR);
                // This mark is what set_address_status looks for when it decides whether to show
                // the warning.
                entry->setData(Qt::UserRole, QStringLiteral("invalid"));
                continue;
            }
            // An empty variant removes the red and returns the entry to the palette's own text
            // colour after a correction.
            entry->setData(Qt::ForegroundRole, QVariant());
            entry->setData(Qt::UserRole, QVariant());
            entry->setToolTip(qs(address) + QStringLiteral("\n\nDupla kattintással módosítható."));
            emails.push_back(address);
            if (entry->checkState() == Qt::Checked)
                selected.push_back(address);
        }
    }
    (*recipient)["emails"] = string_list(emails);
    (*recipient)["selected_emails"] = string_list(selected);
    // Comes after the recipient has been updated, because the whole of m_recipients is written
    // out.
    write_preferences();
    if (QTreeWidgetItem* row = current_rider_row()) {
        // Setting the cell text emits itemChanged on the tree, which has nothing to do with
        // ticking.
        m_updating = true;
        refresh_email_cell(row, true);
        m_updating = false;
    }
    set_address_status();
    // The search also covers addresses, so an edit can change which rows match. This call
    // refreshes the summary and the buttons as well.
    apply_filters();
}

// A failed write is reported to the user and goes no further. The edited addresses stay in memory
// and still apply to sending from this dialog.
void RiderEmailDialog::write_preferences()
{
    try {
        payments::write_email_preferences(m_preferences_path, m_recipients);
    } catch (const std::exception& error) {
        m_prompter.warning(
            this, QStringLiteral("E-mail-küldési központ"),
            QStringLiteral("Az e-mail-címek mentése nem sikerült: %1").arg(QString::fromUtf8(error.what())));
    }
}

// An invalid entry takes precedence over the other messages, then an empty list, then the count,
// such as 2 of 3 addresses being notified.
void RiderEmailDialog::set_address_status()
{
    Json* recipient = current_recipient();
    if (recipient == nullptr) {
        m_address_status->setText(QStringLiteral("Válassz lovast a bal oldali táblázatban."));
        return;
    }
    bool invalid = false;
    for (int i = 0; i < m_addresses->count(); ++i)
        invalid = invalid || m_addresses->item(i)->data(Qt::UserRole).toString() == QStringLiteral("invalid");
    const auto all = payments::normalized_email_list(recipient->value("emails", Json::array()));
    if (invalid)
        m_address_status->setText(
            QStringLiteral("A piros jelzésű vagy hibás cím nem lesz értesítési címzett."));
    else if (all.empty())
        m_address_status->setText(
            QStringLiteral("Nincs e-mail-cím. Az alábbi mezőben most hozzáadhatsz egyet."));
    else
        m_address_status->setText(QStringLiteral("%1 / %2 cím kap értesítést ennél a lovasnál.")
                                      .arg(payments::selected_email_addresses(*recipient).size())
                                      .arg(all.size()));
}

// Accepts an address only if normalising gives a non-empty result that the rider does not have
// yet. In both refusals the typed text stays in the field for correction.
void RiderEmailDialog::add_address()
{
    Json* recipient = current_recipient();
    if (recipient == nullptr || m_busy)
        return;
    const std::string address = payments::normalized_email_address(m_new_address->text().toStdString());
    if (address.empty()) {
        m_prompter.warning(this, QStringLiteral("E-mail-cím hozzáadása"),
                           QStringLiteral("Adj meg egy érvényes e-mail-címet."));
        m_new_address->setFocus();
        return;
    }
    const auto known = payments::normalized_email_list(recipient->value("emails", Json::array()));
    if (std::find(known.begin(), known.end(), address) != known.end()) {
        m_prompter.information(this, QStringLiteral("E-mail-cím hozzáadása"),
                               QStringLiteral("Ez az e-mail-cím már szerepel a listában."));
        return;
    }
    {
        // Creating, ticking and selecting the entry would each emit signals. They are held back so
        // that the single call to addresses_edited below stores the finished entry.
        const QSignalBlocker blocker(m_addresses);
        auto* entry = new QListWidgetItem(qs(address), m_addresses);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                        Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Checked);
        m_addresses->setCurrentItem(entry);
    }
    m_new_address->clear();
    addresses_edited();
    refresh_controls();
}

void RiderEmailDialog::remove_address()
{
    QListWidgetItem* entry = m_addresses->currentItem();
    if (entry == nullptr || m_busy)
        return;
    {
        const QSignalBlocker blocker(m_addresses);
        // Deleting a QListWidgetItem also takes it out of its list. The blocker is still in force,
        // so the change of the current entry is not handled before the lists are stored.
        delete entry;
    }
    addresses_edited();
    refresh_controls();
}

// Produces subject, HTML and plain text for one entry of selected_recipients, from what the editor
// fields hold at that moment. It changes nothing in the dialog, so preview and sending give the
// same letter for the same input.
RiderEmailDialog::Rendered RiderEmailDialog::render(const Json& selected) const
{
    const QString rider = text_of(selected, "rider");
    const QString payable = money_text(number_of(selected, "unpaid_balance"));
    // A subject "Tételes elszámolás – {verseny}" with the event "Tavaszi kupa" becomes "Tételes
    // elszámolás – Tavaszi kupa". A field in braces that is not listed here stays in the letter as
    // typed.
    const auto fill = [&](QString text) {
        return text.trimmed()
            .replace(QStringLiteral("{lovas}"), rider)
            .replace(QStringLiteral("{verseny}"), m_event_name)
            .replace(QStringLiteral("{fizetendő}"), payable)
            .replace(QStringLiteral("{fizetési_link}"), m_payment_link);
    };
    Rendered out;
    out.subject = fill(m_subject->text());
    out.text = fill(m_message->toPlainText());
    std::vector<Json> rows;
    std::vector<Json> items;
    for (const auto& item : selected.value("items", Json::array())) {
        // The item may carry its settlement data with it. If it is missing or not an object, the
        // report builder gets an empty object, so the key is present in each row.
        const auto settlement = item.find("_email_settlement");
        rows.push_back(
            Json{{"item", item},
                 {"paid", item.value("paid", false)},
                 {"settlement",
                  settlement != item.end() && settlement->is_object() ? *settlement : Json::object()}});
        items.push_back(item);
    }
    // Without a report builder an empty page serves as the base, so the introduction still has a
    // document to go into.
    const std::string report =
        m_report_builder ? m_report_builder(rows) : std::string("<html><body></body></html>");
    // Uses the bare message and gets the rider's name separately, so it must come before the next
    // statement, which puts the greeting in front of the plain text.
    out.html = qs(payments::insert_email_intro(report, rider.toStdString(), out.text.toStdString()));
    // Passing both values in one arg call fills them in a single pass, so a "%2" inside the
    // rider's name is not taken for a placeholder.
    out.text = QStringLiteral("Kedves %1!\n\n%2\n").arg(rider, out.text) +
               qs(payments::itemized_plain_text(rider.toStdString(), items));
    return out;
}

// Shows the letter of the first selected rider in tree order, even when several are selected.
void RiderEmailDialog::preview()
{
    const auto selected = selected_recipients();
    if (selected.empty())
        return;
    const Rendered email = render(selected.front());
    EmailPreviewDialog dialog(email.subject, email.html, this);
    look::run_dialog(m_dialog_runner, dialog);
}

// Asks for confirmation and then builds one payload for each address. Two riders with one and two
// addresses give three payloads, each naming a single recipient. The sending itself is left to the
// receiver of the signal.
void RiderEmailDialog::send()
{
    const auto selected = selected_recipients();
    if (selected.empty()) {
        m_prompter.information(this, QStringLiteral("E-mail-küldés"),
                               QStringLiteral("Nincs kijelölt címzett."));
        return;
    }
    std::size_t addresses = 0;
    for (const auto& recipient : selected)
        addresses += recipient["emails"].size();
    const QString type = m_type->currentData().toString();
    const QString question = QStringLiteral("Biztosan elküldöd a(z) %1 levelet %2 lovas %3 e-mail-címére?\n\n"
                                            "Minden címzett csak a saját kijelölt tételeit kapja meg.")
                                 .arg(qs(payments::email_type_label(type.toStdString())))
                                 .arg(selected.size())
                                 .arg(addresses);
    if (!m_prompter.question(this, QStringLiteral("E-mailek küldése"), question, false))
        return;
    std::vector<payments::RiderEmailPayload> payloads;
    for (const auto& recipient : selected) {
        // Rendered once for a rider; all of the rider's addresses get the same letter and the same
        // item ids, while each payload has an id of its own.
        const Rendered email = render(recipient);
        std::vector<std::string> item_ids;
        for (const auto& item : recipient["items"])
            item_ids.push_back(payments::json_text(item.value("id", Json())));
        for (const auto& address : recipient["emails"]) {
            payments::RiderEmailPayload payload;
            payload.id = common::uuid4();
            payload.recipient = address.get<std::string>();
            payload.subject = email.subject.toStdString();
            payload.text = email.text.toStdString();
            payload.html = email.html.toStdString();
            payload.event_id = m_event_id.toStdString();
            payload.rider_name = payments::json_text(recipient.value("rider", Json()));
            payload.message_type = type.toStdString();
            payload.item_ids = item_ids;
            payloads.push_back(std::move(payload));
        }
    }
    // Must come before the signal. A directly connected receiver may call apply_send_results while
    // emit is still running, and setting the flag afterwards would lock the controls again for
    // good.
    set_busy(true);
    emit send_requested(payloads);
}

// Completes a sending started by send. The log is written first, because both fill methods read
// the file again and show the new records from there; the messages come last, over a window that
// is already up to date.
void RiderEmailDialog::apply_send_results(const std::vector<payments::RiderEmailLogRecord>& records)
{
    const QString log_error = log_send_results(m_history_path, records);
    set_busy(false);
    fill_history();
    fill_tree();
    report_send_results(m_prompter, this, records, log_error);
}

// Works on its arguments alone and turns an exception into its text, so the caller can go on and
// report it later. An empty result means that the records were written.
QString RiderEmailDialog::log_send_results(const std::filesystem::path& history_path,
                                           const std::vector<payments::RiderEmailLogRecord>& records)
{
    try {
        payments::append_email_log(history_path, records);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Uses no dialog state, only the prompter and parent it is given. A failure to save the log is
// reported first and does not hold back the sending results.
void RiderEmailDialog::report_send_results(look::Prompter& prompter, QWidget* parent,
                                           const std::vector<payments::RiderEmailLogRecord>& records,
                                           const QString& log_error)
{
    if (!log_error.isEmpty())
        prompter.warning(parent, QStringLiteral("E-mail-küldés eredménye"),
                         QStringLiteral("Az e-mail-előzmények mentése nem sikerült: %1").arg(log_error));
    int sent = 0;
    QStringList failures;
    // Any status other than "sent" counts as a failure and gets a line with rider, address and
    // reason, where an empty reason reads as unknown error.
    for (const auto& record : records) {
        if (record.status == "sent") {
            ++sent;
            continue;
        }
        failures << QStringLiteral("• %1 / %2: %3")
                        .arg(qs(record.rider), qs(record.recipient),
                             record.error.empty() ? QStringLiteral("Ismeretlen hiba") : qs(record.error));
    }
    // One failure is enough for the warning: of three records with one failed it states 2 sent and
    // 1 failed. The list of failures is inserted last, so percent signs in error texts are not
    // taken for placeholders.
    if (!failures.isEmpty())
        prompter.warning(parent, QStringLiteral("E-mail-küldés eredménye"),
                         QStringLiteral("Sikeresen elküldve: %1\nSikertelen: %2\n\n%3")
                             .arg(sent)
                             .arg(failures.size())
                             .arg(failures.join(QLatin1Char('\n'))));
    else
        prompter.information(
            parent, QStringLiteral("E-mail-küldés kész"),
            QStringLiteral("Mind a(z) %1 e-mail sikeresen elküldve. A visszaigazolás bekerült a "
                           "küldési előzményekbe.")
                .arg(sent));
}

bool RiderEmailDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the new-address field adds the address; it must not reach the default send button.
    if (watched == m_new_address && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            add_address();
            // Reports the key press as handled, which stops it from travelling on to the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Anything other than "paid" and "partial" returns the unpaid box, so the result is not null once
// build has run.
QCheckBox* RiderEmailDialog::status_filter(const QString& status) const
{
    if (status == QStringLiteral("paid"))
        return m_filter_paid;
    if (status == QStringLiteral("partial"))
        return m_filter_partial;
    return m_filter_unpaid;
}

} // namespace vyx::gui::checkout
