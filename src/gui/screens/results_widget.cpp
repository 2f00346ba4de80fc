/*
 * Shows placed riders in a table whose result columns depend on the competition mode, and reports
 * cell edits to its owner through a callback. A load places the riders, describes the wanted rows
 * as plain values, and compares them with the rows shown last so that unchanged cells keep their
 * items. Edits and the Delete key are mapped from column to field name, reported, and followed by
 * a reload from the remembered arguments. Table rows and the rider list share one index order, and
 * a loading flag keeps the table's own writes from being taken for edits. Riders are recognised
 * across loads by key, which lets new results be selected and scrolled to. Column fitting runs
 * deferred and gives way to widths dragged by hand when the table is resized.
 */
#include "gui/screens/results_widget.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QShowEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "competition/categories.h"
#include "competition/exam_results.h"
#include "competition/result_conflicts.h"
#include "competition/result_places.h"
#include "gui/screens/rider_colors.h"
#include "models/rule_profile.h"

namespace vyx::gui::screens
{

namespace
{

constexpr int ROW_HEIGHT = 34;
// Height of the single blank row that stands in for an empty list; the vertical header's minimum
// is lowered to this so the row can really be this thin.
constexpr int SPACER_HEIGHT = 12;
// One minute after a result was focused, the list scrolls back to its top.
constexpr int RETURN_TO_TOP_MS = 60'000;

// Stored as item data by load_results and compared by the delegate to choose how to paint a cell.
// An unmarked cell gets the standard painting.
const QString MARK_PLACE = QStringLiteral("place");
const QString MARK_COMPETITOR = QStringLiteral("competitor");
const QString MARK_CLUB = QStringLiteral("club");

// Names handed to the owner's callback to say which rider value an edit concerns. The Delete key
// handling also uses them to choose what a cleared cell holds.
const std::string FIELD_TIME = "time";
const std::string FIELD_JUMP_OFF_TIME = "jump_off_time";
const std::string FIELD_TOTAL_FAULTS = "total_faults";
const std::string FIELD_JUMP_OFF_TOTAL_FAULTS = "jump_off_total_faults";
const std::string FIELD_PROGRESSIVE_SCORE = "progressive_score";
const std::string FIELD_STYLE_SCORE = "style_score";

const QString NO_MATCH = QStringLiteral("Nincs egyezés a feltöltött eredménylistában.");

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QColor color(const char* hex)
{
    return QColor(QString::fromLatin1(hex));
}

bool is_style_mode(std::string_view mode)
{
    return mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF;
}

bool is_two_phase_mode(std::string_view mode)
{
    return mode == models::MODE_TWO_PHASE || mode == models::MODE_TWO_PHASE_CONTINUOUS;
}

// The order here must match result_cells and field_for_column, since cells are placed by position.
// A list with fewer headings than cells would lose the surplus cells when load_results trims the
// row. A line break in any heading makes the header taller.
QStringList result_headings(std::string_view mode, bool rev_only)
{
    // A list of nothing but exam riders has one outcome column whatever the mode.
    if (rev_only) {
        return {QStringLiteral("Eredmény")};
    }
    if (mode == models::MODE_IDEAL_TIME) {
        return {QStringLiteral("HP"), QStringLiteral("Idő"), QStringLiteral("Eltérés")};
    }
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        return {QStringLiteral("Össz. pont"), QStringLiteral("Idő")};
    }
    if (mode == models::MODE_STYLE_COMPETITION) {
        return {QStringLiteral("Idő"), QStringLiteral("St."), QStringLiteral("Lev."),
                QStringLiteral("Össz.")};
    }
    if (mode == models::MODE_STYLE_JUMP_OFF) {
        return {QStringLiteral("Alappálya\nIdő"),     QStringLiteral("Alappálya\nStílus"),
                QStringLiteral("Alappálya\nLevonás"), QStringLiteral("Alappálya\nÖsszesen"),
                QStringLiteral("Összevetés\nHP"),     QStringLiteral("Összevetés\nIdő")};
    }
    if (mode == models::MODE_TABLE_C) {
        return {QStringLiteral("HP"), QStringLiteral("Idő"), QStringLiteral("Büntetés"),
                QStringLiteral("Össz idő")};
    }
    if (mode == models::MODE_FAULTS_TIME_JUMP_OFF) {
        return {QStringLiteral("Alappálya\nHP"), QStringLiteral("Alappálya\nIdő"),
                QStringLiteral("Összevetés\nHP"), QStringLiteral("Összevetés\nIdő")};
    }
    if (is_two_phase_mode(mode)) {
        return {QStringLiteral("1. fázis\nHP"), QStringLiteral("1. fázis\nIdő"),
                QStringLiteral("2. fázis\nHP"), QStringLiteral("2. fázis\nIdő"),
                QStringLiteral("Összes\nHP")};
    }
    return {QStringLiteral("HP"), QStringLiteral("Idő")};
}

// One result cell: its text and the field it edits, if any.
struct ResultCell
{
    QString text;
    bool editable = false;
};

// Returns cells in heading order. Calculated values such as deductions, totals and the adjusted
// time are not editable; the columns marked editable are those for which field_for_column names a
// field.
std::vector<ResultCell> result_cells(const models::Rider& rider, std::string_view mode)
{
    // For a rider without a numeric result this holds the status or the elimination reason instead
    // of a time.
    const QString time = ResultsWidget::format_result_time(rider);
    const QString faults = format_number(rider.total_faults);
    // A rider who did not ride the second round has no faults of it, not 0.
    const bool second_round =
        rider.jump_off_time.has_value() || rider.jump_off_status != models::STATUS_NOT_STARTED;
    const QString jump_off_faults = second_round ? format_number(rider.jump_off_total_faults) : QString();
    const QString jump_off_time = format_seconds(rider.jump_off_time);
    if (is_style_mode(mode)) {
        std::vector<ResultCell> cells = {{time, true},
                                         {format_style_score(rider.style_score), true},
                                         {format_style_score(rider.style_deduction), false},
                                         {format_style_score(rider.style_total_score), false}};
        // Base-round style cells take four columns, so the jump-off pair lands at offsets 4 and 5,
        // where field_for_column expects it.
        if (mode == models::MODE_STYLE_JUMP_OFF) {
            cells.push_back({jump_off_faults, true});
            cells.push_back({jump_off_time, true});
        }
        return cells;
    }
    if (mode == models::MODE_TABLE_C) {
        return {{faults, true},
                {time, true},
                {format_number(rider.table_c_penalty_seconds), false},
                {format_seconds(rider.adjusted_time), false}};
    }
    if (mode == models::MODE_FAULTS_TIME_JUMP_OFF || is_two_phase_mode(mode)) {
        std::vector<ResultCell> cells = {
            {faults, true}, {time, true}, {jump_off_faults, true}, {jump_off_time, true}};
        // The two-phase modes share the jump-off fields for their second phase and add one
        // calculated sum: 4 faults and then 8 show as 12.
        if (is_two_phase_mode(mode)) {
            cells.push_back({format_number(rider.total_faults + rider.jump_off_total_faults), false});
        }
        return cells;
    }
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        return {{format_number(rider.progressive_score), true}, {time, true}};
    }
    std::vector<ResultCell> cells = {{faults, true}, {time, true}};
    if (mode == models::MODE_IDEAL_TIME) {
        cells.push_back({format_seconds(rider.ideal_time_delta), false});
    }
    return cells;
}

QFont cell_font(int point_size, bool demibold)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(point_size);
    if (demibold) {
        font.setWeight(QFont::DemiBold);
    }
    return font;
}

} // namespace

// Draws the place, competitor and club cells itself and passes everything else to the base
// delegate. Painter state is saved and restored, because the same painter goes on to draw the
// neighbouring cells.
void ResultsIdentityDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const QString marker = index.data(RESULTS_MARKER_ROLE).toString();
    if (marker != MARK_PLACE && marker != MARK_COMPETITOR && marker != MARK_CLUB) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect rect = option.rect;
    // The base painting is bypassed for marked cells, so the selection background has to be drawn
    // here.
    if ((option.state & QStyle::State_Selected) != 0) {
        painter->fillRect(rect, color("#0b4968"));
    }
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // The rider's entry colour arrives as the foreground role; riders without one get the pale
    // default. Only the competitor text uses it.
    const QColor text_color = foreground.isValid() ? foreground.value<QBrush>().color() : color("#e8f7ff");
    const QString text = index.data(Qt::DisplayRole).toString();
    if (marker == MARK_PLACE) {
        if (!text.isEmpty()) {
            // The highlight follows the rank text, so joint winners who both show "1" are both
            // highlighted. A rider without a rank gets no circle.
            const bool first = text == QLatin1String("1");
            const QRect circle(rect.center().x() - 11, rect.center().y() - 11, 24, 24);
            painter->setPen(Qt::NoPen);
            painter->setBrush(first ? color("#169fd8") : color("#123d58"));
            painter->drawEllipse(circle);
            painter->setFont(cell_font(9, true));
            painter->setPen(first ? color("#ffffff") : color("#a9d8ed"));
            painter->drawText(circle, Qt::AlignCenter, text);
        }
    } else if (marker == MARK_COMPETITOR) {
        const QFont font = cell_font(9, true);
        painter->setFont(font);
        painter->setPen(text_color);
        // The item's text holds rider and horse on two lines; painting joins them into one, which
        // fits the single row height.
        const QString line = text.split(QLatin1Char('\n')).join(QStringLiteral("  •  "));
        painter->drawText(
            rect.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(line, Qt::ElideRight, std::max(40, rect.width() - 16)));
    } else {
        const QFont font = cell_font(8, false);
        painter->setFont(font);
        painter->setPen(color("#86afc4"));
        painter->drawText(
            rect.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(40, rect.width() - 12)));
    }
    // Grid lines are switched off in the constructor, so the separator is drawn here, without
    // antialiasing to keep the one-pixel line sharp.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(color("#17445d"));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

// Sets up the look, the timer and the signal connections, and finishes with a default column set
// so the table has headings before the first load.
ResultsWidget::ResultsWidget(QWidget* parent) : QTableWidget(parent)
{
    setObjectName(QStringLiteral("ResultsTable"));
    // A view does not take ownership of its delegate, so the table is given as parent to delete
    // it.
    setItemDelegate(new ResultsIdentityDelegate(this));
    verticalHeader()->setVisible(false);
    verticalHeader()->setMinimumSectionSize(SPACER_HEIGHT);
    verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(false);
    setAlternatingRowColors(false);
    horizontalHeader()->setStretchLastSection(false);
    // These triggers open an editor only on cells whose flags allow editing, which make_item
    // decides.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::SelectedClicked);
    m_return_to_top_timer = new QTimer(this);
    m_return_to_top_timer->setObjectName(QStringLiteral("return_to_top_timer"));
    m_return_to_top_timer->setSingleShot(true);
    m_return_to_top_timer->setInterval(RETURN_TO_TOP_MS);
    connect(m_return_to_top_timer, &QTimer::timeout, this, [this] { return_to_top(); });
    connect(this, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { handle_item_changed(item); });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        // A width change counts as made by hand only outside a fit, in interactive mode and with a
        // mouse button down. Widths set by code would otherwise stop later automatic fitting.
        if (!m_fitting && horizontalHeader()->sectionResizeMode(0) == QHeaderView::Interactive &&
            QApplication::mouseButtons() != Qt::NoButton)
            m_sized_by_hand = true;
    });
    configure_columns(std::string(models::MODE_FAULTS_TIME));
}

void ResultsWidget::set_result_changed_callback(ResultCallback callback)
{
    m_result_changed_callback = std::move(callback);
}

// Identifies a rider by values rather than by pointer, so a rider object rebuilt between loads
// still matches. An order of 0 or less becomes an empty text, while 7 becomes "7".
ResultsWidget::ResultKey ResultsWidget::rider_result_key(const models::Rider& rider)
{
    return {rider.license_no, rider.horse_no, rider.order > 0 ? std::to_string(rider.order) : std::string(),
            rider.rider_name, rider.horse_name};
}

QString ResultsWidget::format_result_time(const models::Rider& rider)
{
    if (!competition::has_numeric_result(rider)) {
        // The elimination reason is the more specific text, so the status appears only when no
        // reason is given.
        return qs(rider.elimination_reason.empty() ? rider.status : rider.elimination_reason);
    }
    return format_seconds(rider.time);
}

QTableWidgetItem* ResultsWidget::make_item(const QString& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    // Replaces the default flags, which would make every cell editable.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (editable) {
        flags |= Qt::ItemIsEditable;
    }
    item->setFlags(flags);
    return item;
}

// Sets headings on every call but resets widths only when the layout key changes, so reloading the
// same kind of list keeps the current widths. m_show_category must be up to date beforehand, since
// it shifts every result column by one.
void ResultsWidget::configure_columns(const std::string& mode, bool jump_off_active, bool rev_exam_only)
{
    QStringList headings = {QStringLiteral("Hely"), QStringLiteral("Lovas / Ló"),
                            QStringLiteral("Egyesület")};
    if (m_show_category) {
        headings << QStringLiteral("Kategória");
    }
    headings << result_headings(mode, rev_exam_only);
    setColumnCount(static_cast<int>(headings.size()));
    setHorizontalHeaderLabels(headings);
    const bool two_lines = std::any_of(headings.begin(), headings.end(),
                                       [](const QString& h) { return h.contains(QLatin1Char('\n')); });
    horizontalHeader()->setFixedHeight(two_lines ? 34 : 23);
    LayoutKey layout{mode, jump_off_active, m_show_category, rev_exam_only};
    if (m_configured_layout != layout) {
        apply_column_widths(mode);
        m_configured_layout = std::move(layout);
    }
}

void ResultsWidget::apply_column_widths(const std::string& /*mode*/)
{
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(34);
    if (columnCount() > 0) {
        // Only the place column gets a starting width; the rest are sized when the columns are
        // fitted.
        setColumnWidth(0, 46);
    }
}

// Before the first load there is no engine, so the mode that the constructor configured is
// reported.
std::string ResultsWidget::loaded_mode() const
{
    return m_current_rule_engine.has_value() ? std::string(m_current_rule_engine->mode())
                                             : std::string(models::MODE_FAULTS_TIME);
}

// Refreshes the whole table from a rider list. Place numbers come from place_results, and colours
// from the start counts of count_riders, which may be a wider list than the one shown; without it
// the shown list is counted.
void ResultsWidget::load_results(const models::RiderList& riders, const rules::RuleEngine& rule_engine,
                                 bool jump_off_active, std::optional<models::RiderList> count_riders)
{
    // Setting items emits itemChanged; the flag makes handle_item_changed ignore those signals
    // until the rows and m_row_riders agree again.
    m_loading = true;
    // Copies first: a reload passes the remembered arguments themselves.
    models::RiderList given = riders;
    models::RiderList counted = count_riders.has_value() ? std::move(*count_riders) : given;
    rules::RuleEngine engine = rule_engine;
    m_current_riders = given;
    m_current_count_riders = counted;
    m_current_rule_engine = engine;
    m_current_jump_off_active = jump_off_active;

    const RiderCounts counts = rider_start_counts(counted);
    // Decided before configure_columns and first_result_column are called, because the category
    // column moves the results from column 3 to column 4.
    m_show_category = competition::has_multiple_categories(given);
    const std::string mode(engine.mode());
    const competition::PlacedResults placed = competition::place_results(given, engine, jump_off_active);

    configure_columns(mode, jump_off_active, placed.rev_only);

    std::set<ResultKey> keys;
    for (const models::RiderPtr& rider : placed.riders) {
        keys.insert(rider_result_key(*rider));
    }
    std::set<ResultKey> new_keys;
    // Without a remembered set, on the first load or after a tracking reset, nothing counts as
    // new, so opening a full list does not jump to a row. With A and B known, a list of A, B and C
    // yields C.
    if (m_known_finished_keys.has_value()) {
        // set_difference needs both ranges sorted the same way, which std::set guarantees.
        std::set_difference(keys.begin(), keys.end(), m_known_finished_keys->begin(),
                            m_known_finished_keys->end(), std::inserter(new_keys, new_keys.end()));
    }
    m_known_finished_keys = std::move(keys);

    const int first_result = first_result_column();
    std::vector<ShownRow> shown;
    shown.reserve(placed.riders.size());
    for (const models::RiderPtr& pointer : placed.riders) {
        const models::Rider& rider = *pointer;
        // The row is described by values first and turned into items later, so it can be compared
        // with what is already on screen.
        ShownRow row{.key = rider_result_key(rider), .cells = {}};
        std::vector<ShownCell>& cells = row.cells;
        cells.push_back({.text = rider.rank.has_value() ? QString::number(*rider.rank) : QString(),
                         .marker = MARK_PLACE});
        cells.push_back({.text = qs(rider.rider_name) + QLatin1Char('\n') + qs(rider.horse_name),
                         .marker = MARK_COMPETITOR});
        cells.push_back(
            {.text = rider.club.empty() ? QStringLiteral("-") : qs(rider.club), .marker = MARK_CLUB});
        if (m_show_category) {
            cells.push_back({.text = rider.category.empty() ? QStringLiteral("-") : qs(rider.category)});
        }
        // An exam rider gets one outcome cell that cannot be edited, even when the rest of the
        // list shows times and faults.
        if (competition::is_rev_practical_exam(rider)) {
            cells.push_back({.text = qs(competition::exam_result_label(rider.exam_result))});
        } else {
            for (const ResultCell& cell : result_cells(rider, mode)) {
                cells.push_back({.text = cell.text, .editable = cell.editable});
            }
        }
        // Columns the row has no value for (an exam rider in a mixed list) stay empty; a row never
        // has more cells than the table has columns.
        cells.resize(static_cast<std::size_t>(columnCount()));
        // The colour depends on the rider and the start counts, so another start can change a row
        // whose texts stay the same.
        const std::optional<QColor> entry_color = rider_color(rider, counts);
        QString result_tip;
        if (rider.protocol_result_mismatch) {
            result_tip = NO_MATCH + QStringLiteral("\nJegyzőkönyvi eredeti eredmény:\n") +
                         qs(competition::format_result_snapshot(rider.protocol_original_result, mode));
        }
        for (int column = 0; column < columnCount(); ++column) {
            ShownCell& cell = cells[static_cast<std::size_t>(column)];
            cell.foreground = entry_color;
            cell.centered = column >= first_result;
            if (rider.protocol_result_mismatch) {
                cell.conflict = true;
                // On a mismatch the identity columns carry just the short notice, while the result
                // columns also show the protocol's original result.
                cell.tooltip = column < first_result ? NO_MATCH : result_tip;
            }
        }
        shown.push_back(std::move(row));
    }

    if (shown.empty()) {
        clearSpans();
        setRowCount(0);
        // Going through zero rows discards the old items before the spacer is created.
        setRowCount(1);
        auto* spacer = new QTableWidgetItem(QString());
        // Without flags the spacer can be neither selected nor edited. It also has no entry in
        // m_row_riders, which the row range checks elsewhere account for.
        spacer->setFlags(Qt::NoItemFlags);
        setItem(0, 0, spacer);
        if (columnCount() > 1) {
            setSpan(0, 0, 1, columnCount());
        }
        setRowHeight(0, SPACER_HEIGHT);
        // Forgetting the shown layout forces the next non-empty load to write every row, because
        // the spacer and its span cannot be reused as a rider row.
        m_shown_layout.reset();
        m_shown.clear();
    } else if (!m_shown_layout || *m_shown_layout != m_configured_layout || m_shown.empty()) {
        // Another column set, or rows after the spacer: every row is written anew.
        clearSpans();
        setRowCount(0);
        setRowCount(static_cast<int>(shown.size()));
        for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
            write_row(row, shown[static_cast<std::size_t>(row)], nullptr);
            setRowHeight(row, ROW_HEIGHT);
        }
        m_shown_layout = m_configured_layout;
        m_shown = std::move(shown);
    } else {
        update_rows(shown);
    }
    // Assigned after the rows are written, with the same order, so a table row number indexes its
    // rider directly.
    m_row_riders = placed.riders;
    m_loading = false;

    if (!new_keys.empty()) {
        // Deferred until the event loop runs again. The keys are captured instead of row numbers,
        // so the row is looked up in whatever list is shown by then.
        QTimer::singleShot(0, this, [this, new_keys] { focus_new_result(new_keys); });
    }
    // One fit is scheduled per layout. Recording the layout at once keeps further loads in the
    // meantime from scheduling more.
    if (m_configured_layout != m_column_fit_layout) {
        m_column_fit_layout = m_configured_layout;
        QTimer::singleShot(0, this, [this] { fit_columns_to_viewport(); });
    }
}

// Creates an item the table will own. Attributes are set only where they differ from the default,
// which works because a changed cell gets a fresh item instead of a modified one.
QTableWidgetItem* ResultsWidget::make_cell(const ShownCell& cell)
{
    QTableWidgetItem* item = make_item(cell.text, cell.editable);
    if (!cell.marker.isEmpty()) {
        item->setData(RESULTS_MARKER_ROLE, cell.marker);
    }
    if (cell.foreground.has_value()) {
        item->setForeground(*cell.foreground);
    }
    if (cell.centered) {
        item->setTextAlignment(Qt::AlignCenter);
    }
    if (cell.conflict) {
        item->setBackground(color("#ffd9cc"));
        item->setToolTip(cell.tooltip);
    }
    return item;
}

// Replaces only cells whose description changed; setItem deletes the item it displaces. A null
// before means nothing reusable stands in this row, so all its cells are written.
void ResultsWidget::write_row(int row, const ShownRow& shown, const ShownRow* before)
{
    for (int column = 0; column < static_cast<int>(shown.cells.size()); ++column) {
        const auto index = static_cast<std::size_t>(column);
        // An edit typed into the cell (one the owner refused, say) shows its own text: written again.
        const QTableWidgetItem* current = item(row, column);
        if (before != nullptr && index < before->cells.size() && before->cells[index] == shown.cells[index] &&
            current != nullptr && current->text() == shown.cells[index].text) {
            continue;
        }
        setItem(row, column, make_cell(shown.cells[index]));
    }
}

// Matches rows by rider key from both ends and treats what lies between as changed. From A, B, C,
// D to A, X, B, C, D the prefix is 1 and the suffix 3, so one row is inserted at index 1 and the
// others keep their items. It needs the same column layout and a non-empty m_shown.
void ResultsWidget::update_rows(std::vector<ShownRow>& shown)
{
    const std::size_t old_count = m_shown.size();
    const std::size_t new_count = shown.size();
    std::size_t prefix = 0;
    while (prefix < old_count && prefix < new_count && m_shown[prefix].key == shown[prefix].key) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The bounds exclude rows already counted in the prefix. Going from A to A, A the prefix takes
    // the only old row, so the suffix must stay 0.
    while (suffix < old_count - prefix && suffix < new_count - prefix &&
           m_shown[old_count - 1 - suffix].key == shown[new_count - 1 - suffix].key) {
        ++suffix;
    }
    // Between the rows that kept their riders, the old rows are reused in order and the difference in
    // number is inserted or removed at the end of that stretch, so the rows after it keep their items.
    const std::size_t old_middle = old_count - prefix - suffix;
    const std::size_t new_middle = new_count - prefix - suffix;
    // First row after the reused part of the middle. With a prefix of 2 and middles of 3 old and 1
    // new rows, it is 3 and two rows are removed there.
    const int at = static_cast<int>(prefix + std::min(old_middle, new_middle));
    if (old_middle > new_middle) {
        model()->removeRows(at, static_cast<int>(old_middle - new_middle));
    } else if (new_middle > old_middle) {
        model()->insertRows(at, static_cast<int>(new_middle - old_middle));
        for (int row = at; row < at + static_cast<int>(new_middle - old_middle); ++row) {
            setRowHeight(row, ROW_HEIGHT);
        }
    }
    for (std::size_t row = 0; row < new_count; ++row) {
        const ShownRow* before = nullptr;
        // Rows before this point kept their index, so they compare with the same old row. That
        // includes reused middle rows whose rider changed.
        if (row < static_cast<std::size_t>(at)) {
            before = &m_shown[row];
        } else if (row >= new_count - suffix) {
            // Rows in the suffix are matched by distance from the end: with 4 old and 5 new rows,
            // new row 2 compares with old row 1. Freshly inserted rows match neither case and are
            // written in full.
            before = &m_shown[old_count - (new_count - row)];
        }
        write_row(static_cast<int>(row), shown[row], before);
    }
    m_shown = std::move(shown);
}

// Makes the next load count as a first one, so its riders are not announced as new. The timer is
// stopped as the list is already at the top.
void ResultsWidget::reset_result_tracking()
{
    m_known_finished_keys.reset();
    m_return_to_top_timer->stop();
    clearSelection();
    scrollToTop();
}

// Selects and centres the first listed row whose key is among the new ones; with several new
// results only the topmost is shown. Starting the timer again restarts the full minute.
void ResultsWidget::focus_new_result(const std::set<ResultKey>& new_keys)
{
    if (new_keys.empty()) {
        return;
    }
    for (int row = 0; row < static_cast<int>(m_row_riders.size()); ++row) {
        if (new_keys.count(rider_result_key(*m_row_riders[static_cast<std::size_t>(row)])) != 0) {
            clearSelection();
            selectRow(row);
            scrollToItem(item(row, 0), QAbstractItemView::PositionAtCenter);
            m_return_to_top_timer->start();
            return;
        }
    }
}

// Returns whether the rider was found in the shown list. The match is by key, so the caller may
// pass a different object for the same rider; null or an unranked rider gives false.
bool ResultsWidget::focus_ranked_rider(const models::Rider* rider)
{
    if (rider == nullptr || !rider->rank.has_value()) {
        return false;
    }
    const ResultKey key = rider_result_key(*rider);
    for (const models::RiderPtr& listed : m_row_riders) {
        if (rider_result_key(*listed) == key) {
            focus_new_result({key});
            return true;
        }
    }
    return false;
}

void ResultsWidget::return_to_top()
{
    clearSelection();
    scrollToTop();
}

// Fits even if this layout was fitted before. The layout is recorded before the deferred call, so
// a show event in between does not request a second fit.
void ResultsWidget::request_auto_fit()
{
    m_column_fit_layout = m_configured_layout;
    QTimer::singleShot(0, this, [this] { fit_columns_to_viewport(); });
}

void ResultsWidget::showEvent(QShowEvent* event)
{
    QTableWidget::showEvent(event);
    // Catches a layout that has been configured but not yet fitted, such as the constructor's
    // default columns.
    if (m_configured_layout != m_column_fit_layout)
        request_auto_fit();
}

void ResultsWidget::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    // Widths set by hand survive a resize until the next full fit. A hidden table is skipped, and
    // the fit is deferred so it sees the viewport's new width.
    if (!m_sized_by_hand && isVisible() && columnCount() > 0)
        QTimer::singleShot(0, this, [this] { fit_columns_to_viewport(); });
}

// Measures the contents, limits each column to a range, then shrinks or widens the columns towards
// the viewport's width. It clears the hand-sized mark, so a fit that was asked for overrides
// dragged widths.
void ResultsWidget::fit_columns_to_viewport()
{
    const int count = columnCount();
    if (count == 0) {
        return;
    }
    // Tells the sectionResized handler that the changes below are not the user's.
    m_fitting = true;
    m_sized_by_hand = false;
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    resizeColumnsToContents();
    // Lets queued layout work finish before the section sizes are read.
    QCoreApplication::processEvents();

    const int first_result = first_result_column();
    std::vector<int> widths(static_cast<std::size_t>(count));
    std::vector<int> minimums(static_cast<std::size_t>(count));
    for (int column = 0; column < count; ++column) {
        // Eight extra pixels keep the text off the column edge. The limits then stop one long name
        // from taking the table: a club measured at 300 starts at 220.
        const int measured = header->sectionSize(column) + 8;
        auto& width = widths[static_cast<std::size_t>(column)];
        auto& minimum = minimums[static_cast<std::size_t>(column)];
        if (column == 0) {
            width = std::clamp(measured, 38, 52);
            minimum = 34;
        } else if (column < first_result) {
            width = std::clamp(measured, 58, 220);
            minimum = 52;
        } else {
            width = std::clamp(measured, 42, 96);
            minimum = 38;
        }
    }
    // The floor of 220 keeps the calculation reasonable while the viewport is still tiny.
    const int available = std::max(220, viewport()->width());
    int total = 0;
    for (int width : widths) {
        total += width;
    }
    if (total > available) {
        int overflow = total - available;
        // Shares the overflow among the columns still above their minimum, in rounds. An overflow
        // of 50 over three wide columns takes 16 from each, and the next round takes the remaining
        // 2 one pixel at a time.
        while (overflow > 0) {
            std::vector<std::size_t> reducible;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                if (widths[i] > minimums[i]) {
                    reducible.push_back(i);
                }
            }
            // With every column at its minimum the total may stay wider than the viewport; the
            // horizontal scroll bar is switched off, so the right end is then cut off.
            if (reducible.empty()) {
                break;
            }
            const int share = std::max(1, overflow / static_cast<int>(reducible.size()));
            int removed = 0;
            for (std::size_t i : reducible) {
                const int loss = std::min(share, widths[i] - minimums[i]);
                widths[i] -= loss;
                overflow -= loss;
                removed += loss;
                if (overflow <= 0) {
                    break;
                }
            }
            if (removed == 0) {
                break;
            }
        }
    } else if (total < available && count > 2) {
        const int spare = available - total;
        // Spare width goes to the competitor and club columns and may take them past their earlier
        // limits. The club gets the remainder, so no pixel is lost to rounding: 101 splits into 58
        // and 43.
        const int competitor = spare * 58 / 100;
        widths[1] += competitor;
        widths[2] += spare - competitor;
    }
    // Must come before the widths are set, since sections sized to their contents do not accept a
    // width. It also lets the user drag the columns again.
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int column = 0; column < count; ++column) {
        setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
    m_fitting = false;
}

// Inverse of result_cells: turns a column back into the field it edits, or nothing for identity
// and calculated columns. With results starting at column 3, column 5 is the jump-off faults in a
// jump-off mode but has no field under table C.
std::optional<std::string> ResultsWidget::field_for_column(int column) const
{
    const std::string mode = loaded_mode();
    const int r = first_result_column();
    if (is_style_mode(mode)) {
        if (column == r)
            return FIELD_TIME;
        if (column == r + 1)
            return FIELD_STYLE_SCORE;
        if (mode == models::MODE_STYLE_JUMP_OFF && column == r + 4)
            return FIELD_JUMP_OFF_TOTAL_FAULTS;
        if (mode == models::MODE_STYLE_JUMP_OFF && column == r + 5)
            return FIELD_JUMP_OFF_TIME;
        return std::nullopt;
    }
    // Only the second-round columns are handled here; the first two fall through to the common
    // checks below, as do the calculated ones, which end with no field.
    if (mode == models::MODE_FAULTS_TIME_JUMP_OFF || is_two_phase_mode(mode)) {
        if (column == r + 2)
            return FIELD_JUMP_OFF_TOTAL_FAULTS;
        if (column == r + 3)
            return FIELD_JUMP_OFF_TIME;
    }
    if (column == r)
        return mode == models::MODE_PROGRESSIVE_SCORE ? FIELD_PROGRESSIVE_SCORE : FIELD_TOTAL_FAULTS;
    if (column == r + 1)
        return FIELD_TIME;
    return std::nullopt;
}

// Passes an edit to the owner; this class does not write the rider itself. Text that is no number
// is passed on as an empty value for the time fields and dropped for the others, so a mistyped
// fault count changes nothing.
void ResultsWidget::report_edit(models::Rider& rider, const std::string& field, const QString& text)
{
    const std::optional<CellNumber> value = parse_number(text);
    if (!m_result_changed_callback) {
        return;
    }
    if (value.has_value() || field == FIELD_TIME || field == FIELD_JUMP_OFF_TIME) {
        m_result_changed_callback(rider, field, value);
    }
}

// Repeats the last load with its own arguments and does nothing before the first one. Riders
// changed by the callback are placed again, so rows may move.
void ResultsWidget::reload()
{
    if (!m_current_rule_engine.has_value()) {
        return;
    }
    const models::RiderList riders = m_current_riders;
    const models::RiderList count_riders = m_current_count_riders;
    const rules::RuleEngine engine = *m_current_rule_engine;
    load_results(riders, engine, m_current_jump_off_active, count_riders);
}

// Handles an edit the user finished in a cell. The reload follows even if the owner ignored the
// value, which puts the true text back over what was typed.
void ResultsWidget::handle_item_changed(QTableWidgetItem* item)
{
    if (m_loading || item == nullptr) {
        return;
    }
    const int row = item->row();
    // The spacer row of an empty list has no rider behind it.
    if (row < 0 || row >= static_cast<int>(m_row_riders.size())) {
        return;
    }
    const std::optional<std::string> field = field_for_column(item->column());
    if (!field.has_value()) {
        return;
    }
    // The owner's callback reloads the table: keep what the edit needs before it runs.
    const models::RiderPtr rider = m_row_riders[static_cast<std::size_t>(row)];
    const QString text = item->text();
    report_edit(*rider, *field, text);
    reload();
}

// Delete clears times to empty and fault counts to "0", across the selection or, without one, in
// the current cell. Other keys go to the base class.
void ResultsWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete) {
        QTableWidget::keyPressEvent(event);
        return;
    }
    QList<QTableWidgetItem*> cells = selectedItems();
    if (cells.isEmpty() && currentItem() != nullptr) {
        cells << currentItem();
    }
    struct Change
    {
        models::RiderPtr rider;
        std::string field;
        QString text;
    };
    std::vector<Change> changes;
    bool consumed = false;
    for (QTableWidgetItem* cell : cells) {
        const int row = cell->row();
        if (row < 0 || row >= static_cast<int>(m_row_riders.size()) ||
            (cell->flags() & Qt::ItemIsEditable) == 0) {
            continue;
        }
        const std::optional<std::string> field = field_for_column(cell->column());
        if (!field.has_value()) {
            continue;
        }
        QString cleared;
        if (*field == FIELD_TIME || *field == FIELD_JUMP_OFF_TIME) {
            cleared = QString();
        } else if (*field == FIELD_TOTAL_FAULTS || *field == FIELD_JUMP_OFF_TOTAL_FAULTS) {
            cleared = QStringLiteral("0");
        } else {
            // Scores have no cleared value here, so Delete leaves them alone.
            continue;
        }
        // Set even if the cell is already clear, so the key is still treated as handled and not
        // passed on.
        consumed = true;
        if (cell->text() != cleared) {
            changes.push_back({m_row_riders[static_cast<std::size_t>(row)], *field, cleared});
        }
    }
    if (!consumed) {
        QTableWidget::keyPressEvent(event);
        return;
    }
    // Every cell was taken before the first change; each change reloads the table.
    for (const Change& change : changes) {
        report_edit(*change.rider, change.field, change.text);
        reload();
    }
    event->accept();
}

} // namespace vyx::gui::screens
