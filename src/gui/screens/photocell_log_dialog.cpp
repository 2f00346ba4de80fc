#include "gui/screens/photocell_log_dialog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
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
    return qt(value.dump());
}

const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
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
        if (std::isfinite(number) && std::fabs(number) < 9.0e18) {
            return static_cast<long long>(number);
        }
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const long long number = qt(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) {
            return number;
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> read_timestamp(const std::string& text)
{
    QDateTime moment = QDateTime::fromString(qt(text), Qt::ISODateWithMs);
    if (!moment.isValid()) {
        return std::nullopt;
    }
    return moment;
}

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
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    const QSignalBlocker blocker(filter);
    filter->clear();
    filter->addItem(all_label, QString());
    for (const QString& value : sorted) {
        filter->addItem(value, value);
    }
    const int index = select.isEmpty() ? -1 : filter->findData(select);
    filter->setCurrentIndex(index > 0 ? index : 0);
}

} // namespace

bool is_photocell_entry(const app::ActivityEntry& entry)
{
    return qt(entry.category).toCaseFolded().startsWith(QStringLiteral("fotocella"));
}

bool is_raw_photocell_entry(const app::ActivityEntry& entry)
{
    return entry.category == RAW_PHOTOCELL_CATEGORY;
}

QString photocell_gate(const app::ActivityEntry& entry)
{
    const QString node = json_text(member(member(entry.metadata, "event"), "node_id")).trimmed();
    if (!node.isEmpty()) {
        return node;
    }
    static const QRegularExpression pattern(QStringLiteral("(?:^|\\D)([1-3])\\.?(?:\\s*kapu|\\D|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(qt(entry.action));
    return match.hasMatch() ? match.captured(1) : QString();
}

std::vector<PhotocellLogEntry> correlate_photocell_entries(const std::vector<app::ActivityEntry>& entries)
{
    std::vector<PhotocellLogEntry> result;
    for (const app::ActivityEntry& entry : entries) {
        if (is_photocell_entry(entry)) {
            result.push_back(PhotocellLogEntry{entry, std::nullopt});
        }
    }
    std::vector<std::size_t> order(result.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return result[a].entry.timestamp < result[b].entry.timestamp;
    });
    std::map<QString, std::size_t> latest_packet;
    for (const std::size_t index : order) {
        PhotocellLogEntry& item = result[index];
        const QString gate = photocell_gate(item.entry);
        if (is_raw_photocell_entry(item.entry)) {
            if (!gate.isEmpty()) {
                latest_packet[gate] = index;
            }
            continue;
        }
        const auto packet = gate.isEmpty() ? latest_packet.end() : latest_packet.find(gate);
        if (packet == latest_packet.end()) {
            continue;
        }
        const PhotocellLogEntry& raw = result[packet->second];
        const auto packet_time = read_timestamp(raw.entry.timestamp);
        const auto decision_time = read_timestamp(item.entry.timestamp);
        if (!packet_time || !decision_time) {
            continue;
        }
        const double seconds = static_cast<double>(packet_time->msecsTo(*decision_time)) / 1000.0;
        if (seconds >= 0.0 && seconds <= CORRELATION_WINDOW_SECONDS) {
            item.correlated = raw.entry.metadata.is_object() ? raw.entry.metadata : nlohmann::json::object();
        }
    }
    return result;
}

PhotocellEntryContext entry_context(const PhotocellLogEntry& entry)
{
    PhotocellEntryContext result;
    if (entry.entry.metadata.is_object() && !entry.entry.metadata.empty()) {
        result.context = entry.entry.metadata;
    } else if (entry.correlated && entry.correlated->is_object()) {
        result.context = *entry.correlated;
    }
    const nlohmann::json& event = member(result.context, "event");
    if (event.is_object()) {
        result.event = event;
    }
    const nlohmann::json& rider = member(result.context, "rider");
    if (rider.is_object()) {
        result.rider = rider;
    }
    return result;
}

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
    if (!sent || !received || *sent <= 0 || *received < *sent) {
        return DASH;
    }
    return QString::number(static_cast<double>(*received - *sent) / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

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

    m_table = new QTableWidget(0, COLUMN_COUNT, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Naplózva"), QStringLiteral("Versenyszám"),
                                        QStringLiteral("Lovas / ló"), QStringLiteral("Kapu"),
                                        QStringLiteral("Esemény"), QStringLiteral("Sorszám"),
                                        QStringLiteral("Eszközidő"), QStringLiteral("Szinkronizált idő"),
                                        QStringLiteral("Vételi idő"), QStringLiteral("Késés")});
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
    header->setSectionResizeMode(COLUMN_EVENT, QHeaderView::Stretch);
    header->setSortIndicator(COLUMN_LOGGED, Qt::DescendingOrder);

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
        connect(filter, &QComboBox::currentIndexChanged, this, &PhotocellLogDialog::reload_table);
    }
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &PhotocellLogDialog::show_selected_details);

    look::apply_modern_dialog_style(this);
    reload_entries();
}

void PhotocellLogDialog::reload_entries()
{
    m_entries = correlate_photocell_entries(app::read_activities());
    const QString competition = m_competition_filter->count() > 0
                                    ? m_competition_filter->currentData().toString()
                                    : m_initial_competition;
    const QString rider =
        m_rider_filter->count() > 0 ? m_rider_filter->currentData().toString() : m_initial_rider;

    std::set<QString> competitions;
    std::set<QString> riders;
    for (const PhotocellLogEntry& entry : m_entries) {
        const PhotocellEntryContext context = entry_context(entry);
        const QString id = json_text(member(context.context, "competition_id")).trimmed();
        if (!id.isEmpty()) {
            competitions.insert(id);
        }
        const QString name = json_text(member(context.rider, "rider_name")).trimmed();
        if (!name.isEmpty()) {
            riders.insert(name);
        }
    }
    refill_filter(m_competition_filter, QStringLiteral("Minden versenyszám"), competitions, competition);
    refill_filter(m_rider_filter, QStringLiteral("Minden lovas"), riders, rider);
    reload_table();
}

bool PhotocellLogDialog::shown(const PhotocellLogEntry& entry) const
{
    const PhotocellEntryContext context = entry_context(entry);
    if (m_competition_filter->currentIndex() > 0 &&
        json_text(member(context.context, "competition_id")).trimmed() !=
            m_competition_filter->currentData().toString()) {
        return false;
    }
    if (m_rider_filter->currentIndex() > 0 && json_text(member(context.rider, "rider_name")).trimmed() !=
                                                  m_rider_filter->currentData().toString()) {
        return false;
    }
    if (m_gate_filter->currentIndex() > 0 &&
        photocell_gate(entry.entry) != m_gate_filter->currentData().toString()) {
        return false;
    }
    return true;
}

void PhotocellLogDialog::append_row(int row, int index)
{
    const PhotocellLogEntry& entry = m_entries[static_cast<std::size_t>(index)];
    const PhotocellEntryContext context = entry_context(entry);
    QString action = qt(entry.entry.action);
    if (is_raw_photocell_entry(entry.entry)) {
        action = QStringLiteral("NYERS MÉRÉS — ") + action;
    }
    const nlohmann::json& sequence = member(context.event, "sequence");
    const QString cells[COLUMN_COUNT] = {
        qt(entry.entry.timestamp).replace(QLatin1Char('T'), QLatin1Char(' ')),
        or_dash(json_text(member(context.context, "competition_id"))),
        rider_text(context.rider),
        or_dash(photocell_gate(entry.entry)),
        action,
        sequence.is_null() ? DASH : json_text(sequence),
        format_microseconds(member(context.event, "node_time_us")),
        format_microseconds(member(context.event, "base_time_us")),
        format_microseconds(member(context.event, "base_receive_us")),
        format_delay(context.event),
    };
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setData(Qt::UserRole, index);
        m_table->setItem(row, column, item);
    }
}

void PhotocellLogDialog::reload_table()
{
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    {
        // One selection signal at the end instead of one per row.
        const QSignalBlocker blocker(m_table);
        std::vector<int> visible;
        for (int index = static_cast<int>(m_entries.size()) - 1; index >= 0; --index) {
            if (shown(m_entries[static_cast<std::size_t>(index)])) {
                visible.push_back(index);
            }
        }
        m_table->setRowCount(static_cast<int>(visible.size()));
        for (std::size_t row = 0; row < visible.size(); ++row) {
            append_row(static_cast<int>(row), visible[row]);
        }
    }
    m_table->setSortingEnabled(true);
    m_detail->clear();
    if (m_table->rowCount() > 0) {
        m_table->selectRow(0);
    }
    show_selected_details();
}

void PhotocellLogDialog::show_selected_details()
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty()) {
        m_detail->clear();
        return;
    }
    const int index = selected.first()->data(Qt::UserRole).toInt();
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        m_detail->clear();
        return;
    }
    m_detail->setPlainText(qt(photocell_entry_details(m_entries[static_cast<std::size_t>(index)])
                                  .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
}

} // namespace vyx::gui::screens
