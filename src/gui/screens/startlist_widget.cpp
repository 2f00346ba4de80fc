/*
 * Shows the riders as a five-column table whose cells carry raw values in item data roles, which
 * the delegate reads back to paint each cell. load_riders compares the incoming riders with the
 * rows it last showed, writes only what differs, then places the live pills and fits the columns.
 * The pills follow the current row, so selection changes, reloads and the live switch all pass
 * through update_pills, which remembers the row it last served. Mouse handling keeps two separate
 * drags, a column resize and a row move; a row move goes to the owner's callback, which is
 * expected to reorder the riders itself.
 */
#include "gui/screens/startlist_widget.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "common/text.h"
#include "gui/screens/rider_colors.h"
#include "gui/screens/screen_formats.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"

namespace vyx::gui::screens
{

namespace
{

constexpr int ROW_HEIGHT = 34;
// Serves both as the header's minimum and as the floor while a boundary is dragged.
constexpr int MIN_SECTION_WIDTH = 40;
// Shared by press and move, so the split cursor appears exactly where a press would grab the
// boundary.
constexpr int BOUNDARY_TOLERANCE = 5;

// write_row stores one of these under STARTLIST_MARKER_ROLE in each cell and paint chooses its
// branch by it. A cell without a known marker gets only the selection fill and the separator
// lines.
const QString MARK_PLANNED_TIME = QStringLiteral("planned_time");
const QString MARK_NUMBER = QStringLiteral("number");
const QString MARK_IDENTITY = QStringLiteral("identity");
const QString MARK_METADATA = QStringLiteral("metadata");
const QString MARK_STATUS = QStringLiteral("status");

const QString BULLET = QStringLiteral("  •  ");

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The text kept in the status cell. It stays in capitals here and is title-cased when painted; a
// status with no label gives an empty string, and the cell then shows a result, a pill or nothing.
QString state_label(const std::string& status)
{
    if (status == models::STATUS_RUNNING)
        return QStringLiteral("VERSENYPÁLYÁN");
    if (status == models::STATUS_EL)
        return QStringLiteral("KIZÁRVA");
    if (status == models::STATUS_RET)
        return QStringLiteral("FELADTA");
    if (status == models::STATUS_WD)
        return QStringLiteral("VISSZALÉPETT");
    if (status == models::STATUS_DNS)
        return QStringLiteral("NEM INDULT");
    if (status == models::STATUS_VK)
        return QStringLiteral("VERSENYEN KÍVÜL");
    return {};
}

struct Pill
{
    const char* label;
    const char* background;
    const char* text;
};

// The order is the distance from the current row: entry 0 is the current row, entry 1 the next,
// entry 2 the one after. update_pills indexes the array that way with a literal 3, so a change in
// length has to be made there too. paint finds the entry again by its label, so the labels must
// stay distinct.
constexpr Pill PILLS[] = {
    {"VERSENYPÁLYÁN", "#0b5578", "#a7e7ff"},
    {"FELKÉSZÜL", "#155b39", "#a7f3c7"},
    {"KAPUBAN", "#68490e", "#fde68a"},
};

QFont cell_font(int point_size, bool demibold)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(point_size);
    if (demibold) {
        font.setWeight(QFont::DemiBold);
    }
    return font;
}

QColor color(const char* hex)
{
    return QColor(QString::fromLatin1(hex));
}

// Marked riders' texts get a one-pixel dark outline so the entry colour reads on the dark rows.
void draw_text(QPainter* painter, const QRect& rect, int flags, const QString& text, const QColor& text_color)
{
    // The match is exact. paint lightens a marked colour on a selected row, so there the text no
    // longer matches and is drawn without an outline.
    if (is_rider_entry_color(text_color)) {
        painter->setPen(color("#011827"));
        for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
            painter->drawText(rect.translated(offset), flags, text);
        }
    }
    painter->setPen(text_color);
    painter->drawText(rect, flags, text);
}

// Measures with the given font, so the painter must be set to the same font or the cut falls in
// the wrong place.
QString elided(const QFont& font, const QString& text, int width)
{
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
}

} // namespace

// Draws the whole cell itself and never calls the base class, so hover, focus and style effects do
// not appear. The order matters: the selection fill goes first, then the content for the cell's
// marker, then the separator lines on top.
void StartlistDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // The painter is shared with the other cells; save and the closing restore keep pens, brushes
    // and fonts from leaking into them. An early return in between would break that pairing.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect rect = option.rect;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    if (selected) {
        painter->fillRect(rect, color("#0b4968"));
        // The bright bar at the left edge belongs to the row as a whole, so only the first column
        // draws it.
        if (index.column() == 0) {
            painter->fillRect(QRect(rect.left(), rect.top(), 3, rect.height()), color("#2fc7ff"));
        }
    }
    // Only rows with an entry colour carry a foreground value; write_row removes it from the
    // others, which makes validity the test for a marked rider. The resulting text_color is used
    // by the identity and metadata cells alone.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    QColor text_color = foreground.isValid() ? foreground.value<QBrush>().color() : color("#e8f7ff");
    // The entry colours are blues too: on the selection they are lifted so that they still read.
    if (selected && foreground.isValid())
        text_color = text_color.lighter(150);
    const QString marker = index.data(STARTLIST_MARKER_ROLE).toString();
    const QString text = index.data(Qt::DisplayRole).toString();

    if (marker == MARK_PLANNED_TIME) {
        painter->setFont(cell_font(9, true));
        painter->setPen(selected ? color("#ffffff") : color("#67c9f1"));
        painter->drawText(rect.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                          text.isEmpty() ? QStringLiteral("–") : text);
    } else if (marker == MARK_NUMBER) {
        const QRect circle(rect.center().x() - 10, rect.center().y() - 10, 22, 22);
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? color("#169fd8") : color("#123d58"));
        painter->drawEllipse(circle);
        painter->setFont(cell_font(9, true));
        painter->setPen(selected ? color("#ffffff") : color("#a9d8ed"));
        painter->drawText(circle, Qt::AlignCenter, text);
    } else if (marker == MARK_IDENTITY || marker == MARK_METADATA) {
        QString line;
        QFont font;
        if (marker == MARK_IDENTITY) {
            // The item text holds rider and horse on two lines; the row is painted as one line,
            // with a bullet in place of the break.
            line = text.split(QLatin1Char('\n')).join(BULLET);
            font = cell_font(9, true);
        } else {
            const QString club = index.data(STARTLIST_MARKER_ROLE + 1).toString();
            const QString category = index.data(STARTLIST_MARKER_ROLE + 2).toString();
            const bool show_category = index.data(STARTLIST_MARKER_ROLE + 4).toBool();
            line = club;
            // The category appears only when the list holds more than one. Without a club it
            // stands alone, so that no bullet leads the line.
            if (show_category && !category.isEmpty()) {
                line = club.isEmpty() ? category : club + BULLET + category;
            }
            font = cell_font(9, false);
        }
        painter->setFont(font);
        const QRect inner = rect.adjusted(8, 0, -8, 0);
        draw_text(painter, inner, Qt::AlignLeft | Qt::AlignVCenter,
                  elided(font, line, std::max(60, rect.width() - 16)), text_color);
    } else if (marker == MARK_STATUS) {
        const QString pill_label = index.data(STARTLIST_MARKER_ROLE + 4).toString();
        const QString status = index.data(STARTLIST_MARKER_ROLE + 1).toString();
        // A pill takes precedence over both the result and the state label, so a finished rider on
        // the current row shows the pill while live statuses are on.
        if (!pill_label.isEmpty()) {
            // A label found in no entry falls back to the colours of the first one.
            const Pill* pill = &PILLS[0];
            for (const Pill& candidate : PILLS) {
                if (pill_label == QString::fromUtf8(candidate.label)) {
                    pill = &candidate;
                }
            }
            const QFont font = cell_font(8, true);
            const QString label = title_case(pill_label);
            const int width = QFontMetrics(font).horizontalAdvance(label) + 18;
            // QRect::right() is left + width - 1, hence the + 1: the pill's right edge lands
            // exactly 7 pixels inside the cell's. With right() at 131 and a width of 90 the pill
            // starts at 35 and ends at 124.
            const QRect pill_rect(rect.right() - 7 - width + 1, rect.center().y() - 12 + 1, width, 24);
            painter->setPen(Qt::NoPen);
            painter->setBrush(color(pill->background));
            painter->drawRoundedRect(pill_rect, 12, 12);
            painter->setFont(font);
            painter->setPen(color(pill->text));
            painter->drawText(pill_rect, Qt::AlignCenter, label);
        } else if (status == QLatin1String(models::STATUS_FINISHED.data())) {
            // An invalid variant means no value and prints as a dash, which keeps it apart from a
            // real zero. A figure of 4 with a time of 62.35 gives "4 HP  •  62.35 mp", and in
            // points mode the unit is " pont".
            const QVariant figure = index.data(STARTLIST_MARKER_ROLE + 2);
            const QVariant time = index.data(STARTLIST_MARKER_ROLE + 3);
            const bool points = index.data(STARTLIST_MARKER_ROLE + 5).toString() ==
                                QLatin1String(models::MODE_PROGRESSIVE_SCORE.data());
            QString result = figure.isValid() ? general_number(figure.toDouble()) +
                                                    (points ? QStringLiteral(" pont") : QStringLiteral(" HP"))
                                              : QStringLiteral("-");
            result += BULLET;
            result += time.isValid() ? QString::number(time.toDouble(), 'f', 2) + QStringLiteral(" mp")
                                     : QStringLiteral("-");
            // Right-aligned text wider than the cell would lose its first figure under the column's
            // left edge: a narrow column gets the result a point or two smaller instead.
            const QRect room = rect.adjusted(4, 0, -8, 0);
            QFont font = cell_font(9, true);
            // Each pass measures the font chosen so far: 9 points is tried first, then 8, then 7.
            // Text still too wide at 7 is elided below.
            for (int size = 8; size >= 7 && QFontMetrics(font).horizontalAdvance(result) > room.width();
                 --size)
                font = cell_font(size, true);
            painter->setFont(font);
            painter->setPen(color("#eef9ff"));
            painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter,
                              QFontMetrics(font).elidedText(result, Qt::ElideRight, room.width()));
        } else if (!text.isEmpty()) {
            painter->setFont(cell_font(8, true));
            painter->setPen(color("#8db8cc"));
            painter->drawText(rect.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
                              title_case(text));
        }
    }

    // With antialiasing off the one-pixel separators stay sharp instead of blurring over two
    // pixels.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(color("#17445d"));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    const int column_count = index.model() != nullptr ? index.model()->columnCount() : 0;
    // The last column has no neighbour on its right and gets no vertical line.
    if (index.column() < column_count - 1) {
        painter->setPen(color("#143b52"));
        painter->drawLine(rect.topRight(), rect.bottomRight());
    }
    painter->restore();
}

// Sets up a read-only table with single-row selection and the custom delegate, which the widget
// owns as its parent. No rows exist until load_riders is called.
StartlistWidget::StartlistWidget(QWidget* parent) : QTableWidget(0, 5, parent)
{
    setObjectName(QStringLiteral("StartlistTable"));
    setHorizontalHeaderLabels({QStringLiteral("Kezdés"), QStringLiteral("Startszám"),
                               QStringLiteral("Lovas / Ló"), QStringLiteral("Egyesület"),
                               QStringLiteral("Állapot / eredmény")});
    setItemDelegate(new StartlistDelegate(this));
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setAlternatingRowColors(false);
    // Without a horizontal bar, columns wider than the viewport are cut off at the right, which is
    // why fit_columns_to_viewport shares out the width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    // Move events must arrive with no button held, or the cursor could not change over a column
    // boundary.
    setMouseTracking(true);
    apply_column_widths();
    // Any change of the current cell, by mouse, keyboard or code, moves the pills. This also fires
    // from inside load_riders when it drops the selection.
    connect(this, &QTableWidget::currentCellChanged, this, [this] { refresh_selection_statuses(); });
}

// Puts the header into a state where widths are set by code and by the boundary drag alone. The
// starting widths last only until the next fit.
void StartlistWidget::apply_column_widths()
{
    QHeaderView* header = horizontalHeader();
    header->setVisible(true);
    header->setFixedHeight(24);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(MIN_SECTION_WIDTH);
    const int widths[] = {68, 58, 250, 220, 132};
    for (int column = 0; column < 5; ++column) {
        setColumnWidth(column, widths[column]);
    }
}

void StartlistWidget::set_reorder_callback(ReorderCallback callback)
{
    m_reorder_callback = std::move(callback);
}

// Cuts "09:30:00" to "09:30". The colon must stand at index 2, so "9:30:00" comes back unchanged,
// as does anything shorter than five characters.
QString StartlistWidget::short_time(const QString& value)
{
    if (value.size() >= 5 && value.at(2) == QLatin1Char(':')) {
        return value.left(5);
    }
    return value;
}

QString StartlistWidget::visible_planned_start_time(const models::Rider& rider)
{
    if (rider.status != models::STATUS_NOT_STARTED || rider.time.has_value()) {
        return {};
    }
    return short_time(qs(rider.planned_start_time));
}

// Gathers everything a row displays except the entry colour, which depends on the counts over all
// rows and is filled in by load_riders. The before argument is what the same row position showed
// last, possibly for another rider, or null for a new row.
StartlistWidget::ShownRow StartlistWidget::shown_row(const models::Rider& rider, int row, bool points,
                                                     const ShownRow* before)
{
    ShownRow shown;
    shown.planned = visible_planned_start_time(rider);
    // Without a positive order the row position stands in, counted from one: row 0 shows 1. The
    // quick comparison in load_riders repeats this rule and the one for the figure, so they must
    // change together.
    shown.number = rider.order > 0 ? rider.order : row + 1;
    shown.order_text = rider.order_text;
    shown.rider_name = rider.rider_name;
    shown.horse_name = rider.horse_name;
    shown.club = rider.club;
    shown.category = rider.category;
    shown.status = rider.status;
    shown.figure = points ? rider.progressive_score : std::optional(rider.total_faults);
    shown.time = rider.time;
    // The folded name is the costly part of the entry colour: kept while the name stays.
    shown.folded_name = before != nullptr && before->rider_name == rider.rider_name
                            ? before->folded_name
                            : common::fold_text(rider.rider_name);
    return shown;
}

// Writes one row's values into its five items, creating those that are missing and reusing the
// rest. The values must match the roles that paint reads for each marker.
void StartlistWidget::write_row(int row, const ShownRow& shown, bool show_categories)
{
    // Forgets the placed pills, so the next update_pills goes through the rows again instead of
    // returning early.
    m_pills_row.reset();
    const auto cell = [this, row](int column) {
        QTableWidgetItem* item = this->item(row, column);
        if (item == nullptr) {
            item = new QTableWidgetItem();
            setItem(row, column, item);
        }
        return item;
    };
    QTableWidgetItem* planned_item = cell(0);
    planned_item->setText(shown.planned.isEmpty() ? QStringLiteral("–") : shown.planned);
    planned_item->setData(STARTLIST_MARKER_ROLE, MARK_PLANNED_TIME);

    QTableWidgetItem* number_item = cell(1);
    number_item->setText(shown.order_text.empty() ? QString::number(shown.number)
                                                  : QString::fromStdString(shown.order_text));
    number_item->setData(STARTLIST_MARKER_ROLE, MARK_NUMBER);

    QTableWidgetItem* identity_item = cell(2);
    identity_item->setText(qs(shown.rider_name) + QLatin1Char('\n') + qs(shown.horse_name));
    identity_item->setData(STARTLIST_MARKER_ROLE, MARK_IDENTITY);

    QTableWidgetItem* metadata_item = cell(3);
    // The metadata cell has no display text; paint builds its line from the roles below.
    metadata_item->setText(QString());
    metadata_item->setData(STARTLIST_MARKER_ROLE, MARK_METADATA);
    metadata_item->setData(STARTLIST_MARKER_ROLE + 1, qs(shown.club).trimmed());
    metadata_item->setData(STARTLIST_MARKER_ROLE + 2, qs(shown.category).trimmed());
    metadata_item->setData(STARTLIST_MARKER_ROLE + 4, show_categories);

    QTableWidgetItem* status_item = cell(4);
    status_item->setText(state_label(shown.status));
    status_item->setData(STARTLIST_MARKER_ROLE, MARK_STATUS);
    status_item->setData(STARTLIST_MARKER_ROLE + 1, qs(shown.status));
    status_item->setData(STARTLIST_MARKER_ROLE + 2,
                         shown.figure.has_value() ? QVariant(*shown.figure) : QVariant());
    status_item->setData(STARTLIST_MARKER_ROLE + 3,
                         shown.time.has_value() ? QVariant(*shown.time) : QVariant());
    // A pill already on the row is kept, since update_pills owns this role and corrects it after
    // the writes.
    if (!status_item->data(STARTLIST_MARKER_ROLE + 4).isValid()) {
        status_item->setData(STARTLIST_MARKER_ROLE + 4, QString());
    }
    status_item->setData(STARTLIST_MARKER_ROLE + 5, qs(m_result_mode));

    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem* item = this->item(row, column);
        if (shown.color.has_value()) {
            item->setForeground(*shown.color);
        } else if (item->data(Qt::ForegroundRole).isValid()) {
            item->setData(Qt::ForegroundRole, QVariant());
        }
    }
}

// Brings the table in line with the riders in stages: leave early if nothing shown has changed,
// build the new rows, colour them from the counts, write those that differ, then place pills and
// fit columns. Without a mode the previous one stays in force.
void StartlistWidget::load_riders(const models::RiderList& riders, std::optional<std::string> mode)
{
    if (mode.has_value()) {
        m_result_mode = std::move(*mode);
    }
    const bool points = m_result_mode == models::MODE_PROGRESSIVE_SCORE;
    // The same riders showing the same values (a clock tick, an edit of a field the list does not
    // show): the categories and the entry colours follow from those values, so no row changes.
    if (m_result_mode == m_shown_mode && riders.size() == m_shown.size() &&
        static_cast<int>(riders.size()) == rowCount()) {
        bool same = true;
        for (std::size_t row = 0; same && row < riders.size(); ++row) {
            const models::Rider& rider = *riders[row];
            const ShownRow& was = m_shown[row];
            // Record addresses are compared, never followed. A different record with equal values
            // goes on to the full path, where the current selection is checked against the record
            // it belonged to.
            same = m_shown_riders[row] == &rider && item(static_cast<int>(row), 4) != nullptr &&
                   was.number == (rider.order > 0 ? rider.order : static_cast<int>(row) + 1) &&
                   was.order_text == rider.order_text && was.status == rider.status &&
                   was.time == rider.time &&
                   was.figure == (points ? rider.progressive_score : std::optional(rider.total_faults)) &&
                   was.rider_name == rider.rider_name && was.horse_name == rider.horse_name &&
                   was.club == rider.club && was.category == rider.category &&
                   was.planned == visible_planned_start_time(rider);
        }
        if (same) {
            // The pills can still be out of step with the current row, so they are checked even
            // when no row changed.
            if (update_pills()) {
                fit_columns_to_viewport();
                schedule_fit();
            }
            return;
        }
    }
    std::vector<ShownRow> shown;
    shown.reserve(riders.size());
    std::set<QString> categories;
    RiderCounts counts;
    for (std::size_t row = 0; row < riders.size(); ++row) {
        const ShownRow* before = row < m_shown.size() ? &m_shown[row] : nullptr;
        shown.push_back(shown_row(*riders[row], static_cast<int>(row), points, before));
        const QString category = qs(riders[row]->category).trimmed();
        if (!category.isEmpty()) {
            categories.insert(category);
        }
        if (!shown.back().folded_name.empty()) {
            counts[shown.back().folded_name] += 1;
        }
    }
    // Blank categories were left out of the set, so a list with "A" and blanks counts as one
    // category and hides it.
    const bool show_categories = categories.size() > 1;
    for (ShownRow& row : shown) {
        if (row.folded_name.empty()) {
            continue;
        }
        // These thresholds repeat those of rider_color, using names already folded for the rows;
        // the two must be kept the same for a rider to have one colour everywhere.
        const int count = counts[row.folded_name];
        if (count >= 3) {
            row.color = QColor(QString::fromLatin1(THREE_OR_MORE_HORSES_COLOR));
        } else if (count == 2) {
            row.color = QColor(QString::fromLatin1(TWO_HORSES_COLOR));
        }
    }

    // Only the rows whose shown values changed are written; the rest of the view stays as it is.
    const bool everything = show_categories != m_shown_categories || m_result_mode != m_shown_mode;
    const int count = static_cast<int>(riders.size());
    const int current = currentRow();
    const bool same_current =
        current >= 0 && current < count && static_cast<std::size_t>(current) < m_shown_riders.size() &&
        m_shown_riders[static_cast<std::size_t>(current)] == riders[static_cast<std::size_t>(current)].get();
    // Taken before setRowCount, after which the two numbers would be equal.
    bool changed = count != rowCount();
    if (!same_current && current >= 0) {
        // A reload over another rider leaves no selection behind.
        setCurrentItem(nullptr);
        clearSelection();
    }
    if (count != rowCount()) {
        const int before = rowCount();
        setRowCount(count);
        m_pills_row.reset();
        for (int row = before; row < count; ++row) {
            setRowHeight(row, ROW_HEIGHT);
        }
    }
    for (int row = 0; row < count; ++row) {
        const auto index = static_cast<std::size_t>(row);
        if (!everything && index < m_shown.size() && m_shown[index] == shown[index] &&
            item(row, 4) != nullptr) {
            continue;
        }
        write_row(row, shown[index], show_categories);
        changed = true;
    }
    // Replaced only after the loop, which compares against the old rows. m_shown and
    // m_shown_riders must always have the same length, because the early check indexes both by one
    // row number.
    m_shown = std::move(shown);
    m_shown_riders.clear();
    m_shown_riders.reserve(riders.size());
    for (const models::RiderPtr& rider : riders) {
        m_shown_riders.push_back(rider.get());
    }
    m_shown_categories = show_categories;
    m_shown_mode = m_result_mode;
    // update_pills stands first on purpose: after "changed ||" it would be skipped whenever a row
    // had been written, which is just when the pills need placing.
    if (update_pills() || changed) {
        fit_columns_to_viewport();
        schedule_fit();
    }
}

// Switching off makes update_pills work with row -1, which clears every pill.
void StartlistWidget::set_live_statuses_enabled(bool enabled)
{
    m_live_statuses_enabled = enabled;
    refresh_selection_statuses();
}

void StartlistWidget::refresh_selection_statuses()
{
    update_pills();
    fit_columns_to_viewport();
    viewport()->update();
}

// Gives each status cell the pill for its distance from the current row. With row 4 current, rows
// 4, 5 and 6 get the three labels and row 3, at offset -1, gets none; near the end of the list
// fewer rows are marked.
bool StartlistWidget::update_pills()
{
    const int current = m_live_statuses_enabled ? currentRow() : -1;
    // Nothing written since the pills were placed for this row (a clock tick's reload).
    if (m_pills_row == current) {
        return false;
    }
    m_pills_row = current;
    bool changed = false;
    for (int row = 0; row < rowCount(); ++row) {
        QTableWidgetItem* status = item(row, 4);
        if (status == nullptr) {
            continue;
        }
        const int offset = row - current;
        const QString label =
            current >= 0 && offset >= 0 && offset < 3 ? QString::fromUtf8(PILLS[offset].label) : QString();
        // Only real differences are stored, which avoids needless item change signals and lets the
        // caller know whether a fit is due.
        if (status->data(STARTLIST_MARKER_ROLE + 4).toString() != label) {
            status->setData(STARTLIST_MARKER_ROLE + 4, label);
            changed = true;
        }
    }
    return changed;
}

// Clamps the three narrow columns and splits the rest 55 to 45 between identity and club. A
// viewport of 800 gives 68, 58 and 132, leaving 542, split into 298 and 244. Below 420 the widths
// stay those for 420. A width dragged by hand lasts until the next fit.
void StartlistWidget::fit_columns_to_viewport()
{
    const int available = std::max(420, viewport()->width());
    const int planned = std::clamp(available * 11 / 100, 58, 68);
    const int number = std::clamp(available * 9 / 100, 50, 58);
    const int state = std::clamp(available * 18 / 100, 104, 132);
    const int flexible = std::max(180, available - planned - number - state);
    const int identity = flexible * 55 / 100;
    // The club column takes the remainder instead of its own percentage, so rounding leaves no
    // gap.
    const int widths[] = {planned, number, identity, flexible - identity, state};
    for (int column = 0; column < 5; ++column) {
        if (columnWidth(column) != widths[column]) {
            setColumnWidth(column, widths[column]);
        }
    }
}

// With widths 68 and 58 the first boundary lies at 68: x = 64 is 4 away and gives column 0, while
// x = 74 is 6 away and gives nothing at a tolerance of 5.
std::optional<int> StartlistWidget::boundary_column_at(int x, int tolerance) const
{
    for (int column = 0; column < columnCount() - 1; ++column) {
        const int boundary = columnViewportPosition(column) + columnWidth(column);
        if (std::abs(boundary - x) <= tolerance) {
            return column;
        }
    }
    return std::nullopt;
}

void StartlistWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // A boundary grab comes before row handling and skips the base class, so resizing neither
        // selects a row nor starts a row drag.
        if (const std::optional<int> column = boundary_column_at(position.x(), BOUNDARY_TOLERANCE)) {
            m_resizing_column = column;
            m_resize_start_x = position.x();
            m_resize_start_width = columnWidth(*column);
            viewport()->setCursor(Qt::SplitHCursor);
            event->accept();
            return;
        }
    }
    const int row = rowAt(position.y());
    if (row >= 0) {
        m_drag_row = row;
        m_drag_start_pos = position;
    } else {
        m_drag_row.reset();
        m_drag_start_pos.reset();
    }
    QTableWidget::mousePressEvent(event);
}

void StartlistWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const bool left_held = (event->buttons() & Qt::LeftButton) != 0;
    if (m_resizing_column.has_value() && left_held) {
        // The width is always worked out from the values at the press, not from the last move, so
        // the boundary meets the pointer again after being held at the minimum.
        setColumnWidth(*m_resizing_column,
                       std::max(MIN_SECTION_WIDTH, m_resize_start_width + position.x() - m_resize_start_x));
        event->accept();
        return;
    }
    viewport()->setCursor(boundary_column_at(position.x(), BOUNDARY_TOLERANCE).has_value() ? Qt::SplitHCursor
                                                                                           : Qt::ArrowCursor);
    if (left_held && m_drag_row.has_value() && m_drag_start_pos.has_value()) {
        const int target = rowAt(position.y());
        const int half = std::max(1, rowHeight(*m_drag_row)) / 2;
        // A step needs another row under the pointer and at least half a row of travel since the
        // last step, 17 pixels at a height of 34. This keeps small movements across a row edge
        // from swapping the rows back and forth.
        if (target >= 0 && target != *m_drag_row && std::abs(position.y() - m_drag_start_pos->y()) >= half) {
            const int source = *m_drag_row;
            // The owner may reload the view from inside the callback; the drag goes on with the new row.
            m_drag_row = target;
            m_drag_start_pos = position;
            if (m_reorder_callback) {
                m_reorder_callback(source, target);
            }
            // Comes after the callback, whose reload may have dropped the selection; the moved row
            // is selected again at its new place.
            selectRow(target);
            event->accept();
            return;
        }
    }
    QTableWidget::mouseMoveEvent(event);
}

void StartlistWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Both drags end on release of any button, even if neither was started.
    m_resizing_column.reset();
    m_drag_row.reset();
    m_drag_start_pos.reset();
    viewport()->unsetCursor();
    QTableWidget::mouseReleaseEvent(event);
}

void StartlistWidget::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    schedule_fit();
}

void StartlistWidget::schedule_fit()
{
    // A zero timer runs once control is back in the event loop, when the viewport width has taken
    // in pending layout work such as a scroll bar coming or going. Passing this as context cancels
    // the call if the widget is destroyed first. Repeated calls cost little, as unchanged widths
    // are not set again.
    QTimer::singleShot(0, this, [this] { fit_columns_to_viewport(); });
}

} // namespace vyx::gui::screens
