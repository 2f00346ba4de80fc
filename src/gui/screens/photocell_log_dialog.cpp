/*
 * Shows the photocell lines of the activity journal in a filterable, sortable table, with the
 * selected line's full data as JSON below it. Loading reads the journal, keeps the photocell
 * entries and links each decision to a recent raw packet of the same gate where one fits. The
 * filters then pick indexes into m_entries, the model turns those into cell texts on demand, and a
 * proxy sorts them. Since model rows are indexes into m_entries, replacing that vector must be
 * followed by reload_table before the view reads again.
 */
#include "gui/screens/photocell_log_dialog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string_view>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/look/theme.h"

namespace vyx::gui::screens
{

namespace
{

const QString DASH = QStringLiteral("—");

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// A JSON value as the text a filter compares: texts as they are, numbers as written, nothing for null.
QString json_text(const nlohmann::json& value)
{
    if (value.is_string()) {
        return qt(value.get<std::string>());
    }
    if (value.is_null()) {
        return {};
    }
    // The replace handler substitutes invalid UTF-8 instead of throwing, so a damaged journal line
    // can still be shown. The number 12 and the text "12" both come out as 12 and match the same
    // filter item.
    return qt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Looks up a key without copying and without failing: a non-object or an absent key yields a
// shared null, so lookups can be nested. The result refers into the object passed in, which must
// outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    // Static because a reference to it is returned; a local value would be gone by the time the
    // caller reads it.
    static const nlohmann::json null_value;
    if (!object.is_object()) {
        return null_value;
    }
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

// Whole numbers, reals (cut toward zero) and texts of whole numbers; booleans are not numbers here.
std::optional<long long> as_integer(const nlohmann::json& value)
{
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound stays below the largest long long, about 9.22e18, because casting a real
        // outside the target's range is undefined. Infinities and NaN are turned away by the first
        // test.
        if (std::isfinite(number) && std::fabs(number) < 9.0e18) {
            return static_cast<long long>(number);
        }
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // Surrounding blanks are allowed but the rest must be a whole number: " 42 " gives 42,
        // while "42.5" leaves ok false and ends in nullopt.
        const long long number = qt(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) {
            return number;
        }
    }
    return std::nullopt;
}

// Digits at text[at, at + count) as a number, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count)
{
    // Reading past the end counts as a failed parse, so callers can probe fixed positions without
    // checking the length first.
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(int year, int month, int day)
{
    // Counts years from March, which puts the leap day at the end of the year; January and
    // February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0 for March, 31 for
    // April, 61 for May.
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 400 years or 146097 days, and 719468 moves day zero from 0000-03-01 to 1970-01-01.
    // For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of era 135080; 584388 +
    // 135080 - 719468 = 0.
    return static_cast<long long>(era) * 146097 + day_of_era - 719468;
}

// Joins rider and horse with a slash, leaving out whichever is missing or empty, so a lone name
// gets no stray separator. With neither there is a dash.
QString rider_text(const nlohmann::json& rider)
{
    QStringList parts;
    for (const char* key : {"rider_name", "horse_name"}) {
        const QString part = json_text(member(rider, key));
        if (!part.isEmpty()) {
            parts << part;
        }
    }
    return parts.isEmpty() ? DASH : parts.join(QStringLiteral(" / "));
}

QString or_dash(const QString& text)
{
    return text.isEmpty() ? DASH : text;
}

// Refills a filter with its signals blocked and selects the value, else the first item.
void refill_filter(QComboBox* filter, const QString& all_label, const std::set<QString>& values,
                   const QString& select)
{
    QStringList sorted(values.begin(), values.end());
    // The set delivers its values in case-sensitive order; the stable sort keeps that order among
    // texts that differ only in case, so the list comes out the same on each refill.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // Clearing and adding items changes the current index, which would otherwise run reload_table
    // in the middle of the refill. The caller has to reload the table itself afterwards.
    const QSignalBlocker blocker(filter);
    filter->clear();
    filter->addItem(all_label, QString());
    for (const QString& value : sorted) {
        filter->addItem(value, value);
    }
    // A value that is no longer in the list gives -1 and falls back to item 0, the one that
    // switches the filter off.
    const int index = select.isEmpty() ? -1 : filter->findData(select);
    filter->setCurrentIndex(index > 0 ? index : 0);
}

} // namespace

bool is_photocell_entry(const app::ActivityEntry& entry)
{
    // ASCII at the start, as the program writes its categories, folds as ASCII does: told without Qt.
    constexpr std::string_view PREFIX = "fotocella";
    const std::string& category = entry.category;
    // The length test must come first, as the range below it reaches PREFIX.size() bytes into the
    // category. Shorter categories and those with a non-ASCII byte in that range go on to Qt's
    // case folding.
    if (category.size() >= PREFIX.size() &&
        std::all_of(category.begin(), category.begin() + PREFIX.size(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (std::size_t i = 0; i < PREFIX.size(); ++i) {
            const char c = category[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != PREFIX[i]) {
                return false;
            }
        }
        return true;
    }
    return qt(category).toCaseFolded().startsWith(QStringLiteral("fotocella"));
}

// An exact, case-sensitive comparison, unlike the folded prefix test above. Entries that pass act
// as packets in the correlation; the other photocell entries act as decisions.
bool is_raw_photocell_entry(const app::ActivityEntry& entry)
{
    return entry.category == RAW_PHOTOCELL_CATEGORY;
}

// Prefers the node id from the entry's own metadata, trimmed and otherwise taken as it stands.
// Only without one is the action text searched. An empty result means the gate is unknown, which
// keeps the entry out of the correlation.
QString photocell_gate(const app::ActivityEntry& entry)
{
    const QString node = json_text(member(member(entry.metadata, "event"), "node_id")).trimmed();
    if (!node.isEmpty()) {
        return node;
    }
    // The first 1, 2 or 3 in the action with no digit directly before or after it: the pattern
    // (?:^|\D)([1-3])\.?(?:\s*kapu|\D|$) comes down to that, since "." and blanks are not digits.
    const std::string& action = entry.action;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = 0; at < action.size(); ++at) {
        const char c = action[at];
        // Both neighbours are checked so that a digit of a longer number is not taken for a gate:
        // "2. kapu" gives 2, but "12. kapu" gives nothing, since 1 is followed by a digit and 2 is
        // preceded by one.
        if (c >= '1' && c <= '3' && (at == 0 || !is_digit(action[at - 1])) &&
            (at + 1 == action.size() || !is_digit(action[at + 1]))) {
            return QString(QLatin1Char(c));
        }
    }
    return {};
}

// Parses by fixed positions and rejects anything left over at the end.
// "2024-05-01T10:15:30.25+02:00" becomes 08:15:30.250 UTC with has_offset set. Without an offset
// the clock time is counted as it stands and has_offset is left alone, so seconds_between can
// refuse to mix the two kinds.
std::optional<JournalTime> read_journal_time(std::string_view text)
{
    // YYYY-MM-DD?HH:MM[:SS[.fraction]][Z|+HH:MM|-HH:MM], any one character between date and time.
    if (text.size() < 16) {
        return std::nullopt;
    }
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    // digits returns -1 for a malformed field, so the lower bounds here reject bad characters as
    // well as values out of range.
    if (year < 1 || text[4] != '-' || month < 1 || month > 12 || text[7] != '-' || day < 1 || day > 31 ||
        hour < 0 || hour > 23 || text[13] != ':' || minute < 0 || minute > 59) {
        return std::nullopt;
    }
    std::size_t at = 16;
    int second = 0;
    long long micro = 0;
    if (at < text.size() && text[at] == ':') {
        second = digits(text, at + 1, 2);
        if (second < 0 || second > 59) {
            return std::nullopt;
        }
        at += 3;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            std::size_t end = at + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                ++end;
            }
            const std::size_t count = end - at - 1;
            // At most six digits are accepted, which also keeps the value within the int that
            // digits returns.
            if (count == 0 || count > 6) {
                return std::nullopt;
            }
            micro = digits(text, at + 1, count);
            // Scales the fraction to microseconds by its length: "25" is two digits, so 25 is
            // multiplied by ten four times to give 250000.
            for (std::size_t pad = count; pad < 6; ++pad) {
                micro *= 10;
            }
            at = end;
        }
    }
    JournalTime time;
    long long offset_minutes = 0;
    if (at < text.size()) {
        if (text[at] == 'Z' && at + 1 == text.size()) {
            time.has_offset = true;
        } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() && text[at + 3] == ':') {
            const int offset_hours = digits(text, at + 1, 2);
            const int offset_rest = digits(text, at + 4, 2);
            if (offset_hours < 0 || offset_rest < 0) {
                return std::nullopt;
            }
            // The sign covers hours and minutes together: "-03:30" becomes -210. The offset is
            // subtracted below, because a clock ahead of UTC shows a later time for the same
            // moment.
            offset_minutes = (offset_hours * 60 + offset_rest) * (text[at] == '-' ? -1 : 1);
            time.has_offset = true;
        } else {
            return std::nullopt;
        }
    }
    const long long seconds = days_from_civil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL +
                              second - offset_minutes * 60LL;
    time.milliseconds = seconds * 1000LL + micro / 1000LL;
    return time;
}

std::optional<double> seconds_between(const JournalTime& from, const JournalTime& to)
{
    // A time with an offset and one without have no common reference, so no difference is given
    // and the caller makes no link.
    if (from.has_offset != to.has_offset) {
        return std::nullopt;
    }
    return static_cast<double>(to.milliseconds - from.milliseconds) / 1000.0;
}

// Keeps the photocell entries in their incoming order and links a decision to the latest earlier
// packet of its gate when that lies within the window. It walks a list of indexes in time order,
// so the result itself is not rearranged. If the latest packet is too old or its time can't be
// read, no older one is tried.
std::vector<PhotocellLogEntry> correlate_photocell_entries(std::vector<app::ActivityEntry> entries)
{
    std::vector<PhotocellLogEntry> result;
    result.reserve(entries.size());
    for (app::ActivityEntry& entry : entries) {
        if (is_photocell_entry(entry)) {
            // The gate has to be read before the entry is moved into the result on the next line.
            QString gate = photocell_gate(entry);
            result.push_back(PhotocellLogEntry{std::move(entry), nullptr, std::move(gate)});
        }
    }
    // Each packet's metadata, shared by the decisions that take it.
    std::map<std::size_t, std::shared_ptr<const nlohmann::json>> packet_metadata;
    std::vector<std::size_t> order(result.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto earlier = [&](std::size_t a, std::size_t b) {
        return result[a].entry.timestamp < result[b].entry.timestamp;
    };
    // The journal is read in time order already, as a rule.
    if (!std::is_sorted(order.begin(), order.end(), earlier)) {
        // Stable, so entries with equal timestamps keep their journal order and a packet logged
        // just before its decision still precedes it.
        std::stable_sort(order.begin(), order.end(), earlier);
    }
    std::map<QString, std::size_t> latest_packet;
    for (const std::size_t index : order) {
        PhotocellLogEntry& item = result[index];
        const QString& gate = item.gate;
        if (is_raw_photocell_entry(item.entry)) {
            if (!gate.isEmpty()) {
                // Overwrites the gate's previous packet, so later decisions see only the newest
                // one.
                latest_packet[gate] = index;
            }
            continue;
        }
        const auto packet = gate.isEmpty() ? latest_packet.end() : latest_packet.find(gate);
        if (packet == latest_packet.end()) {
            continue;
        }
        const PhotocellLogEntry& raw = result[packet->second];
        const auto packet_time = read_journal_time(raw.entry.timestamp);
        const auto decision_time = read_journal_time(item.entry.timestamp);
        if (!packet_time || !decision_time) {
            continue;
        }
        const auto seconds = seconds_between(*packet_time, *decision_time);
        // Both ends are included: a decision with the packet's own timestamp still belongs to it,
        // while a negative gap is refused.
        if (seconds && *seconds >= 0.0 && *seconds <= CORRELATION_WINDOW_SECONDS) {
            auto& shared = packet_metadata[packet->second];
            if (!shared) {
                // The metadata is copied once, on the packet's first match; further decisions
                // share that copy. Metadata that is not an object is replaced by an empty one.
                shared = std::make_shared<const nlohmann::json>(
                    raw.entry.metadata.is_object() ? raw.entry.metadata : nlohmann::json::object());
            }
            item.correlated = shared;
        }
    }
    return result;
}

namespace
{

// The context's parts without copying them; what a table of many lines reads.
struct ContextRefs
{
    const nlohmann::json* context;
    const nlohmann::json* event;
    const nlohmann::json* rider;
};

// The entry's own metadata wins when it is a non-empty object; otherwise the correlated packet's
// is used. A decision logged without metadata thus shows, and is filtered by, the competition,
// rider and times of its packet.
ContextRefs context_refs(const PhotocellLogEntry& entry)
{
    static const nlohmann::json empty = nlohmann::json::object();
    ContextRefs refs{&empty, &empty, &empty};
    if (entry.entry.metadata.is_object() && !entry.entry.metadata.empty()) {
        refs.context = &entry.entry.metadata;
    } else if (entry.correlated && entry.correlated->is_object()) {
        refs.context = &*entry.correlated;
    }
    const nlohmann::json& event = member(*refs.context, "event");
    if (event.is_object()) {
        refs.event = &event;
    }
    const nlohmann::json& rider = member(*refs.context, "rider");
    if (rider.is_object()) {
        refs.rider = &rider;
    }
    return refs;
}

} // namespace

PhotocellEntryContext entry_context(const PhotocellLogEntry& entry)
{
    const ContextRefs refs = context_refs(entry);
    return PhotocellEntryContext{*refs.context, *refs.event, *refs.rider};
}

// Six decimals keep each microsecond visible: 1234567 becomes "1.234567 s". Null, missing or
// unreadable values give a dash rather than zero.
QString format_microseconds(const nlohmann::json& value)
{
    const auto number = as_integer(value);
    if (!number) {
        return DASH;
    }
    return QString::number(static_cast<double>(*number) / 1'000'000.0, 'f', 6) + QStringLiteral(" s");
}

QString format_delay(const nlohmann::json& event)
{
    const auto sent = as_integer(member(event, "base_time_us"));
    const auto received = as_integer(member(event, "base_receive_us"));
    // Without two usable times in the right order there is no delay to show. Equal times pass and
    // read "0.0 ms"; 5000000 and 5012340 differ by 12340 and read "12.3 ms".
    if (!sent || !received || *sent <= 0 || *received < *sent) {
        return DASH;
    }
    return QString::number(static_cast<double>(*received - *sent) / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

// Builds the JSON for the detail pane. The ordered type keeps the keys in the order they are added
// here, so moving a line moves it on screen; absent values appear as null.
nlohmann::ordered_json photocell_entry_details(const PhotocellLogEntry& entry)
{
    const PhotocellEntryContext context = entry_context(entry);
    const auto value = [&](const char* key) { return nlohmann::ordered_json(member(context.context, key)); };
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    details["naplozas_idopontja"] = entry.entry.timestamp;
    details["kategoria"] = entry.entry.category;
    details["program_dontese"] = entry.entry.action;
    details["reszletek"] = entry.entry.details;
    details["versenyszam"] = value("competition_id");
    details["lovas"] = nlohmann::ordered_json(context.rider);
    details["fotocella_csomag"] = nlohmann::ordered_json(context.event);
    details["kapu_eles"] = value("gate_active");
    details["ido_futott"] = value("timer_running");
    details["mar_teljesult_szerepek"] = value("roles_passed");
    return details;
}

// Works out one cell's text from the entry and its context. The proxy also sorts by these texts
// outside the logged-time column, so a change of format here can change the sort order.
QString photocell_log_cell(const PhotocellLogEntry& entry, int column)
{
    const ContextRefs refs = context_refs(entry);
    const nlohmann::json& context = *refs.context;
    const nlohmann::json& event = *refs.event;
    switch (column) {
    case PhotocellLogDialog::COLUMN_LOGGED:
        return qt(entry.entry.timestamp).replace(QLatin1Char('T'), QLatin1Char(' '));
    case PhotocellLogDialog::COLUMN_COMPETITION:
        return or_dash(json_text(member(context, "competition_id")));
    case PhotocellLogDialog::COLUMN_RIDER:
        return rider_text(*refs.rider);
    case PhotocellLogDialog::COLUMN_GATE:
        return or_dash(entry.gate);
    case PhotocellLogDialog::COLUMN_EVENT:
        return is_raw_photocell_entry(entry.entry) ? QStringLiteral("NYERS MÉRÉS — ") + qt(entry.entry.action)
                                                   : qt(entry.entry.action);
    case PhotocellLogDialog::COLUMN_SEQUENCE: {
        const nlohmann::json& sequence = member(event, "sequence");
        return sequence.is_null() ? DASH : json_text(sequence);
    }
    case PhotocellLogDialog::COLUMN_DEVICE_TIME:
        return format_microseconds(member(event, "node_time_us"));
    case PhotocellLogDialog::COLUMN_SYNCED_TIME:
        return format_microseconds(member(event, "base_time_us"));
    case PhotocellLogDialog::COLUMN_RECEIVE_TIME:
        return format_microseconds(member(event, "base_receive_us"));
    case PhotocellLogDialog::COLUMN_DELAY:
        return format_delay(event);
    default:
        return {};
    }
}

// The shown lines; cells are worked out when the view asks for them, so a long journal opens fast.
class PhotocellLogModel : public QAbstractTableModel
{
public:
    // Keeps a reference to the caller's vector, not a copy, so the vector must outlive the model
    // and a change to it has to be followed by set_rows.
    PhotocellLogModel(const std::vector<PhotocellLogEntry>& entries, QObject* parent)
        : QAbstractTableModel(parent), m_entries(entries)
    {}

    void set_rows(std::vector<int> rows)
    {
        // The reset tells the proxy and the view to drop what they hold about the old rows,
        // including the selection, which the caller must then set again.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // Takes a row of this model, not of the sorted view, and does no range check; data tests the
    // row before calling it.
    const PhotocellLogEntry& entry_at(int row) const
    {
        return m_entries[static_cast<std::size_t>(m_rows[static_cast<std::size_t>(row)])];
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent would ask for children of a cell, and a flat table has none.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : PhotocellLogDialog::COLUMN_COUNT;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return photocell_log_cell(entry_at(index.row()), index.column());
        }
        // Every cell carries its entry.
        if (role == Qt::UserRole) {
            // Hands out the index into the entries, which passes through the proxy unchanged, so a
            // selected cell leads to its entry without mapping rows back.
            return m_rows[static_cast<std::size_t>(index.row())];
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const HEADINGS[PhotocellLogDialog::COLUMN_COUNT] = {
            "Naplózva", "Versenyszám", "Lovas / ló",        "Kapu",       "Esemény",
            "Sorszám",  "Eszközidő",   "Szinkronizált idő", "Vételi idő", "Késés"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < PhotocellLogDialog::COLUMN_COUNT) {
            return QString::fromUtf8(HEADINGS[section]);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    const std::vector<PhotocellLogEntry>& m_entries;
    std::vector<int> m_rows;
};

// Sorts by the shown texts; the logged time by its journal text, which reads the same and is cheap.
class PhotocellLogSorter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        // The cast relies on the source model being a PhotocellLogModel, as the dialog sets it up.
        // Both indexes belong to that source, so their rows fit entry_at.
        const auto* model = static_cast<const PhotocellLogModel*>(sourceModel());
        if (left.column() == PhotocellLogDialog::COLUMN_LOGGED) {
            return model->entry_at(left.row()).entry.timestamp < model->entry_at(right.row()).entry.timestamp;
        }
        return QString::compare(left.data().toString(), right.data().toString()) < 0;
    }
};

// Builds the widgets, connects them and does the first load. The initial competition and rider are
// trimmed because the filter items are trimmed too and are matched exactly. The load comes last,
// as it uses both filters, the table and the detail pane.
PhotocellLogDialog::PhotocellLogDialog(QWidget* parent, const QString& competition_id,
                                       const QString& rider_name)
    : QDialog(parent), m_initial_competition(competition_id.trimmed()), m_initial_rider(rider_name.trimmed())
{
    setWindowTitle(QStringLiteral("Fotocella mérési napló"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    resize(1420, 780);

    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    m_competition_filter = new QComboBox(this);
    m_rider_filter = new QComboBox(this);
    m_gate_filter = new QComboBox(this);
    m_gate_filter->addItem(QStringLiteral("Minden kapu"), QString());
    for (int gate = 1; gate <= 3; ++gate) {
        m_gate_filter->addItem(QString::number(gate) + QStringLiteral(". kapu"), QString::number(gate));
    }
    m_refresh_button = new QPushButton(QStringLiteral("Frissítés"), this);
    filters->addWidget(new QLabel(QStringLiteral("Versenyszám:"), this));
    filters->addWidget(m_competition_filter);
    filters->addWidget(new QLabel(QStringLiteral("Lovas:"), this));
    filters->addWidget(m_rider_filter);
    filters->addWidget(new QLabel(QStringLiteral("Kapu:"), this));
    filters->addWidget(m_gate_filter);
    filters->addStretch(1);
    filters->addWidget(m_refresh_button);
    layout->addLayout(filters);

    m_model = new PhotocellLogModel(m_entries, this);
    m_sorted = new PhotocellLogSorter(this);
    m_sorted->setSourceModel(m_model);
    m_table = new QTableView(this);
    // Must precede the connection to selectionModel() below, since setting a model gives the view
    // a new selection model.
    m_table->setModel(m_sorted);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    const int widths[COLUMN_COUNT] = {185, 125, 210, 65, 300, 85, 145, 155, 145, 90};
    QHeaderView* header = m_table->horizontalHeader();
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        m_table->setColumnWidth(column, widths[column]);
    }
    // The event column takes whatever width the others leave, so its entry in widths is only a
    // starting value.
    header->setSectionResizeMode(COLUMN_EVENT, QHeaderView::Stretch);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(COLUMN_LOGGED, Qt::DescendingOrder);

    m_detail = new QPlainTextEdit(this);
    m_detail->setReadOnly(true);
    m_detail->setPlaceholderText(
        QStringLiteral("Jelölj ki egy sort a teljes fotocella-csomag és a programállapot megtekintéséhez."));

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->addWidget(m_table);
    m_splitter->addWidget(m_detail);
    m_splitter->setSizes({550, 190});
    layout->addWidget(m_splitter, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QStringLiteral("Bezárás"), QDialogButtonBox::AcceptRole);
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    connect(m_refresh_button, &QPushButton::clicked, this, &PhotocellLogDialog::reload_entries);
    for (QComboBox* filter : {m_competition_filter, m_rider_filter, m_gate_filter}) {
        // Connected after the gate filter has been filled, so building it does not run
        // reload_table.
        connect(filter, &QComboBox::currentIndexChanged, this, &PhotocellLogDialog::reload_table);
    }
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PhotocellLogDialog::show_selected_details);

    // The shared sheet styles item tables; this one is a view over a model, styled alike.
    setStyleSheet(QStringLiteral(
        "QTableView { background-color: #0a223b; color: #eef8ff; border: 1px solid #2f6d91; "
        "border-radius: 7px; selection-background-color: #087ead; selection-color: #ffffff; }"));
    look::apply_modern_dialog_style(this);
    reload_entries();
}

void PhotocellLogDialog::reload_entries()
{
    m_entries = correlate_photocell_entries(app::read_activities());
    // An empty filter means this is the first load, when the constructor's values apply. Later the
    // current choice is carried over; "all" is stored as an empty text and so stays "all".
    const QString competition = m_competition_filter->count() > 0
                                    ? m_competition_filter->currentData().toString()
                                    : m_initial_competition;
    const QString rider =
        m_rider_filter->count() > 0 ? m_rider_filter->currentData().toString() : m_initial_rider;

    std::set<QString> competitions;
    std::set<QString> riders;
    // Neighbouring lines mostly name the same competition and rider: a value equal to the one just
    // taken adds nothing, so only a new one is turned into text.
    const nlohmann::json* last_id = nullptr;
    const nlohmann::json* last_name = nullptr;
    for (const PhotocellLogEntry& entry : m_entries) {
        const ContextRefs context = context_refs(entry);
        const nlohmann::json& id_value = member(*context.context, "competition_id");
        // These pointers lead into m_entries or to member's shared null, neither of which changes
        // during the loop. The set removes repeats that are not adjacent.
        if (last_id == nullptr || id_value != *last_id) {
            last_id = &id_value;
            const QString id = json_text(id_value).trimmed();
            if (!id.isEmpty()) {
                competitions.insert(id);
            }
        }
        const nlohmann::json& name_value = member(*context.rider, "rider_name");
        if (last_name == nullptr || name_value != *last_name) {
            last_name = &name_value;
            const QString name = json_text(name_value).trimmed();
            if (!name.isEmpty()) {
                riders.insert(name);
            }
        }
    }
    refill_filter(m_competition_filter, QStringLiteral("Minden versenyszám"), competitions, competition);
    refill_filter(m_rider_filter, QStringLiteral("Minden lovas"), riders, rider);
    // Needed explicitly, because the refills above block the signals that would have triggered it.
    reload_table();
}

bool PhotocellLogDialog::shown(const PhotocellLogEntry& entry) const
{
    // Only the filters that are not on their first item take part.
    if (m_gate_filter->currentIndex() > 0 && entry.gate != m_gate_filter->currentData().toString()) {
        return false;
    }
    const ContextRefs context = context_refs(entry);
    if (m_competition_filter->currentIndex() > 0 &&
        json_text(member(*context.context, "competition_id")).trimmed() !=
            m_competition_filter->currentData().toString()) {
        return false;
    }
    if (m_rider_filter->currentIndex() > 0 && json_text(member(*context.rider, "rider_name")).trimmed() !=
                                                  m_rider_filter->currentData().toString()) {
        return false;
    }
    return true;
}

void PhotocellLogDialog::reload_table()
{
    std::vector<int> visible;
    // Walks backwards, so later entries come first in the model before the proxy applies its own
    // sort.
    for (int index = static_cast<int>(m_entries.size()) - 1; index >= 0; --index) {
        if (shown(m_entries[static_cast<std::size_t>(index)])) {
            visible.push_back(index);
        }
    }
    m_model->set_rows(std::move(visible));
    m_detail->clear();
    if (m_sorted->rowCount() > 0) {
        // Row 0 of the sorted view, which under the initial descending sort is the newest line
        // shown.
        m_table->selectRow(0);
    }
    // Resetting the model emits no selection change, so this call brings the pane up to date when
    // no row was selected above.
    show_selected_details();
}

int PhotocellLogDialog::row_count() const
{
    return m_sorted->rowCount();
}

// The row counts in the sorted, filtered order on screen. A position outside the table gives an
// empty text.
QString PhotocellLogDialog::cell_text(int row, int column) const
{
    return m_sorted->index(row, column).data().toString();
}

void PhotocellLogDialog::show_selected_details()
{
    const QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        m_detail->clear();
        return;
    }
    // Selecting a row selects a cell per column, and they carry the same entry index, so the first
    // is enough.
    const int index = selected.first().data(Qt::UserRole).toInt();
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        m_detail->clear();
        return;
    }
    m_detail->setPlainText(qt(photocell_entry_details(m_entries[static_cast<std::size_t>(index)])
                                  .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
}

} // namespace vyx::gui::screens
