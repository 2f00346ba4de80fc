/*
 * Shows payment rows as a tree of riders, their horses and the horses' payment items, and lets the
 * operator tick, search, sort and drag them. The ticked item ids in m_checked are the truth and
 * the check boxes are drawn from them, so items whose nodes are not built yet can be ticked too.
 * rebuild makes riders and horses anew, and build_items adds a horse's items when it is first
 * expanded. Code that changes nodes itself raises m_suspended, which keeps on_item_changed from
 * taking the change for the operator's. Ticks end in record_history and checked_items_changed;
 * extras, box fees and drops are passed on as signals.
 */
#include "gui/checkout/payment_checkout_tree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringDecoder>
#include <QWheelEvent>

#include "app/settings_store.h"
#include "billing/payment_summary.h"
#include "common/text.h"
#include "gui/checkout/checkout_tree_owner.h"
#include "gui/look/painted_icons.h"
#include "payments/checkout_rules.h"
#include "payments/item_transfers.h"
#include "payments/payment_text.h"

namespace vyx::gui::checkout
{
namespace
{

const QString KIND_RIDER = QStringLiteral("rider");
const QString KIND_HORSE = QStringLiteral("horse");
const QString KIND_PLACEHOLDER = QStringLiteral("placeholder");
const QString KIND_ITEM = QStringLiteral("payment_item");
// Joins a rider's name and birth year; RiderBirthYearDelegate looks for this same text to split
// them again.
const QString SEPARATOR = QStringLiteral(" \u00b7 ");
const QString NOTE_MARK = QStringLiteral("  \u270e");
const QString DASH = QStringLiteral("\u2013");
// The width tables, the highlight and its saved cells are all sized by this, while other code
// names columns by number, so a new column touches both.
constexpr int COLUMNS = 8;
// The columns read whole: rider and horse names, amounts.
constexpr int NAME_COLUMN = 0;
constexpr int AMOUNT_COLUMN = 2;
// Holds a horse node's place in m_horses, which horse_of reads and checks.
constexpr int ROLE_HORSE_INDEX = Qt::UserRole + 20;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString money_text(double amount)
{
    return q(billing::money(amount)) + QStringLiteral(" Ft");
}

// Adds up the costs, which are stored as negative amounts, and gives a positive sum; amounts of
// zero or more are left out. Items of -5000, -3000 and +2000 give 8000, and with the -3000 item's
// id in skip_paid they give 5000.
double cost_total(const std::vector<const payments::CheckoutItem*>& items,
                  const std::set<QString>* skip_paid = nullptr)
{
    double total = 0.0;
    for (const auto* item : items) {
        if (item->amount >= 0)
            continue;
        if (skip_paid != nullptr && skip_paid->count(q(item->id)) > 0)
            continue;
        total += -item->amount;
    }
    return total;
}

QString kind_name(const std::string& kind)
{
    static const std::map<std::string, QString> names = {
        {"entry", QStringLiteral("Nevezési díj")},
        {"start", QStringLiteral("Startdíj")},
        {"box", QStringLiteral("Box")},
        {"facility", QStringLiteral("Létesítmény")},
        {"extra", QStringLiteral("Saját tétel")},
        {"prize", QStringLiteral("Nyeremény")},
    };
    // A kind without an entry is shown by its own code, so a new one still appears.
    const auto it = names.find(kind);
    return it != names.end() ? it->second : q(kind);
}

QString join_non_empty(const QStringList& parts, const QString& separator)
{
    QStringList kept;
    for (const auto& part : parts) {
        if (!part.isEmpty())
            kept.append(part);
    }
    return kept.join(separator);
}

struct StateLook
{
    QString rider_text;
    QString horse_text;
    const char* foreground;
    const char* background;
    QString rider_tip;
    QString horse_tip;
};

StateLook state_look(payments::PaymentState state)
{
    switch (state) {
    case payments::PaymentState::paid:
        return {QStringLiteral("✓ FIZETVE"),
                QStringLiteral("✓ FIZETVE  ·  + Extra"),
                "#d1fae5",
                "#0b6b4f",
                QStringLiteral("A lovas minden fizetési sora rendezve."),
                QStringLiteral("A ló minden fizetési tétele rendezve. Kattintson ide extra hozzáadásához.")};
    case payments::PaymentState::partial:
        return {QStringLiteral("◐ RÉSZBEN"),
                QStringLiteral("◐ RÉSZBEN  ·  + Extra"),
                "#fff2b2",
                "#8a5a08",
                QStringLiteral("A lovas tételeinek csak egy része van rendezve."),
                QStringLiteral(
                    "A ló tételeinek csak egy része van rendezve. Kattintson ide extra hozzáadásához.")};
    // Leaves the switch for the return below, which also serves a value outside the named states.
    case payments::PaymentState::unpaid:
        break;
    }
    return {
        QStringLiteral("○ NINCS FIZETVE"),
        QStringLiteral("○ NINCS FIZETVE  ·  + Extra"),
        "#fee2e2",
        "#8b2635",
        QStringLiteral("A lovasnak még nincs rendezett fizetési sora."),
        QStringLiteral("A lónak még nincs rendezett fizetési tétele. Kattintson ide extra hozzáadásához.")};
}

// A state's cell as it is drawn, made once for all the nodes of a rebuild.
struct StateCell
{
    StateLook look;
    QBrush foreground;
    QBrush background;
    QString name;
};

// Prepares the texts, brushes and font of column 3 once, since a rebuild sets them on every rider
// and horse. The states index an array of three directly, so their numeric values have to stay
// within 0 to 2.
class StateCells
{
public:
    StateCells()
    {
        for (const auto state : {payments::PaymentState::paid, payments::PaymentState::partial,
                                 payments::PaymentState::unpaid}) {
            StateLook look = state_look(state);
            const QBrush foreground{QColor(QLatin1String(look.foreground))};
            const QBrush background{QColor(QLatin1String(look.background))};
            m_cells[static_cast<std::size_t>(state)] = {std::move(look), foreground, background,
                                                        q(std::string(payments::payment_state_name(state)))};
        }
        // A node's state cell has no font of its own before this: the default font, bold.
        m_font.setBold(true);
    }

    void set(QTreeWidgetItem* node, payments::PaymentState state, bool horse) const
    {
        const StateCell& cell = m_cells[static_cast<std::size_t>(state)];
        node->setText(3, horse ? cell.look.horse_text : cell.look.rider_text);
        node->setForeground(3, cell.foreground);
        node->setBackground(3, cell.background);
        node->setToolTip(3, horse ? cell.look.horse_tip : cell.look.rider_tip);
        node->setTextAlignment(3, Qt::AlignCenter);
        node->setFont(3, m_font);
        // The state's name goes to column 0, where the other node data is kept, though it is shown
        // in column 3.
        node->setData(0, PaymentCheckoutTree::ROLE_PAYMENT_STATE, cell.name);
    }

private:
    std::array<StateCell, 3> m_cells;
    QFont m_font;
};

// Compares the stamps as text, so the greatest is the latest only where they are written with the
// largest unit first, such as 2024-05-01. An empty list gives an empty text, which date_cell shows
// as a dash.
QString greatest(const std::vector<QString>& times)
{
    QString best;
    for (const auto& time : times)
        best = std::max(best, time);
    return best;
}

QString date_cell(const QString& time)
{
    return time.isEmpty() ? DASH : q(payments::payment_date_display(time.toStdString()));
}

// Keeps the pencil of a rider with notes out of the text that apply_sort compares.
QString without_note_mark(QString text)
{
    return text.remove(QChar(0x270e));
}

} // namespace

// Draws a rider's name in the row's font and the birth year after it smaller and dimmer. Cells
// outside column 0, other kinds of node and riders without a separator are left to the base class.
void RiderBirthYearDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // The last separator is the one to split at, because the name before it may contain the same
    // text. A note mark follows the year and is drawn with it.
    const int split = text.lastIndexOf(SEPARATOR);
    if (index.column() != 0 || index.data(PaymentCheckoutTree::ROLE_KIND).toString() != KIND_RIDER ||
        split < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // With the text emptied, the style still draws the background, selection and check box, and
    // the two parts of the text are then painted over that.
    opt.text.clear();
    const QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);

    painter->save();
    painter->setClipRect(rect);
    const QFontMetrics metrics(opt.font);
    // Centres the letters rather than their baseline: with the middle at 20, an ascent of 12 and a
    // descent of 4, the baseline lies at 24.
    const int baseline = rect.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    const QColor name_color = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QString name = text.left(split);
    painter->setFont(opt.font);
    painter->setPen(name_color);
    painter->drawText(QPoint(rect.left(), baseline), name);

    QFont small = opt.font;
    small.setBold(false);
    // A font sized in pixels reports a point size of -1 and keeps its size. Otherwise 10 points
    // become 8, and 8 points stop at 7.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(7.0, opt.font.pointSizeF() - 2.0));
    painter->setFont(small);
    painter->setPen(selected ? name_color : QColor(QStringLiteral("#94a3b8")));
    // The offset is measured with the name's metrics, not the small font's, because the name was
    // drawn in the larger one.
    painter->drawText(QPoint(rect.left() + metrics.horizontalAdvance(name), baseline), text.mid(split));
    painter->restore();
}

PaymentCheckoutTree::PaymentCheckoutTree(CheckoutTreeOwner* owner, QWidget* parent)
    : QTreeWidget(parent), m_owner(owner)
{
    setObjectName(QStringLiteral("PaymentCheckoutTree"));
    setItemDelegate(new RiderBirthYearDelegate(this));
    setColumnCount(COLUMNS);
    setHeaderLabels({QStringLiteral("Lovas / ló / tétel"), QStringLiteral("Részletek"),
                     QStringLiteral("Összeg"), QStringLiteral("Fizetési állapot / művelet"),
                     QStringLiteral("Fizetés formája"), QStringLiteral("Számla / nyugta"),
                     QStringLiteral("Rendezve"), QStringLiteral("E-mail")});
    setRootIsDecorated(true);
    setAnimated(false);
    setAlternatingRowColors(false);
    setUniformRowHeights(true);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setToolTip(
        QStringLiteral("A pipán nyomva tartott egérrel több sort is kijelölhetsz. Shift + fel/le nyíllal "
                       "folytathatod a kijelölést; Ctrl+Z és Ctrl+Y: vissza és előre."));

    QHeaderView* head = header();
    head->setStretchLastSection(false);
    head->setMinimumSectionSize(45);
    head->setSectionsMovable(false);
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(false);
    head->setCascadingSectionResizes(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    // Two objects are watched: the header's viewport receives the mouse presses, while hiding is
    // reported on the header itself.
    head->viewport()->installEventFilter(this);
    head->installEventFilter(this);

    // Restarted by each resize, so dragging a column border ends in one write to the settings, 250
    // ms after the last movement.
    m_header_timer.setObjectName(QStringLiteral("checkout_tree_header_timer"));
    m_header_timer.setSingleShot(true);
    m_header_timer.setInterval(250);
    connect(&m_header_timer, &QTimer::timeout, this, &PaymentCheckoutTree::save_header);
    // The time a dragged item has to rest on a row before on_hover_timeout opens that row.
    m_hover_timer.setObjectName(QStringLiteral("checkout_tree_hover_timer"));
    m_hover_timer.setSingleShot(true);
    m_hover_timer.setInterval(350);
    connect(&m_hover_timer, &QTimer::timeout, this, &PaymentCheckoutTree::on_hover_timeout);

    if (app::SettingsStore* settings = m_owner != nullptr ? m_owner->settings() : nullptr) {
        const QByteArray stored =
            settings->value(QString::fromLatin1(CHECKOUT_TREE_HEADER_KEY)).toByteArray();
        // True only when there were stored bytes and the header accepted them; otherwise the
        // default widths apply and follow the viewport.
        m_header_from_settings = !stored.isEmpty() && head->restoreState(stored);
    }
    m_defaults_follow_viewport = !m_header_from_settings;
    // Put off until the event loop runs, when the constructor has finished. With this as the
    // context, the call is dropped if the tree is destroyed before that.
    QTimer::singleShot(0, this, [this] {
        if (m_defaults_follow_viewport)
            apply_default_widths();
        else
            widen_action_columns();
    });
    // Connected after restoreState, so restoring does not count as a resize. A resize made while
    // m_applying_defaults is off is taken for the operator's and ends the automatic widths; either
    // kind starts the timer.
    connect(head, &QHeaderView::sectionResized, this, [this] {
        if (!m_applying_defaults)
            m_defaults_follow_viewport = false;
        m_header_timer.start();
    });
    connect(head, &QHeaderView::sectionClicked, this, &PaymentCheckoutTree::on_header_clicked);
    connect(this, &QTreeWidget::itemChanged, this, &PaymentCheckoutTree::on_item_changed);
    // Items are made at the first expansion, whether the operator opens the horse or
    // restore_expanded_node_keys does.
    connect(this, &QTreeWidget::itemExpanded, this, &PaymentCheckoutTree::build_items);
    connect(this, &QTreeWidget::itemClicked, this, &PaymentCheckoutTree::on_item_clicked);
}

// Sets each column to its share of the viewport, but at least its own minimum, and then squeezes
// the columns that may elide if the sum does not fit. At 1700 px the shares all reach their
// minimums, so the ratios hold as they stand.
void PaymentCheckoutTree::apply_default_widths()
{
    static const double ratios[COLUMNS] = {0.21, 0.13, 0.08, 0.14, 0.10, 0.11, 0.10, 0.13};
    static const int least[COLUMNS] = {45, 45, 45, 165, 125, 145, 155, 210};
    const int available = std::max(600, viewport()->width());
    int widths[COLUMNS];
    for (int i = 0; i < COLUMNS; ++i)
        widths[i] = std::max(least[i], static_cast<int>(std::lround(available * ratios[i])));
    // Names and amounts are read whole: their columns take what their widest text needs.
    widths[NAME_COLUMN] = std::max(widths[NAME_COLUMN], widest_text(NAME_COLUMN));
    widths[AMOUNT_COLUMN] = std::max(widths[AMOUNT_COLUMN], widest_text(AMOUNT_COLUMN));
    // When the viewport is short the other columns give way, in their ratios, and elide their texts.
    int total = 0;
    for (const int width : widths)
        total += width;
    // Rounding alone may overshoot by a pixel a column; that is no shortage.
    if (total > available + COLUMNS) {
        // At 1000 px the first pass gives 1220 in all, with 210 for names and 80 for amounts when
        // their texts need no more. The other six share the remaining 710 by their ratios, so the
        // state column falls from 165 to about 140.
        const int room = std::max(0, available - widths[NAME_COLUMN] - widths[AMOUNT_COLUMN]);
        double shares = 0.0;
        for (int i = 0; i < COLUMNS; ++i)
            if (i != NAME_COLUMN && i != AMOUNT_COLUMN)
                shares += ratios[i];
        for (int i = 0; i < COLUMNS; ++i)
            if (i != NAME_COLUMN && i != AMOUNT_COLUMN)
                widths[i] = std::max(45, static_cast<int>(room * ratios[i] / shares));
    }
    // Tells the sectionResized handler that these resizes are not the operator's; without it the
    // first call would switch off m_defaults_follow_viewport.
    m_applying_defaults = true;
    for (int i = 0; i < COLUMNS; ++i)
        header()->resizeSection(i, widths[i]);
    m_applying_defaults = false;
}

// Gives the width the widest shown text of a column needs, or 0 when there is nothing to measure,
// which leaves the caller's ratio in force.
int PaymentCheckoutTree::widest_text(int column) const
{
    // Measured once the look is in place; until then the ratios alone hold.
    if (!isVisible())
        return 0;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QFontMetrics metrics(option.font);
    int widest = 0;
    int padding = 0;
    const auto measure = [&](QTreeWidgetItem* node, int depth) {
        // Rows hidden by a search do not widen the column.
        if (node == nullptr || node->isHidden())
            return;
        const QModelIndex index = indexFromItem(node, column);
        const int hint = itemDelegateForIndex(index)->sizeHint(option, index).width();
        // What the delegate adds around a text: a hint of 96 for a text of 80 gives 16. It is kept
        // for the item amounts below, which have no node to ask.
        padding = std::max(padding, hint - metrics.horizontalAdvance(node->text(column)));
        // The hint does not include the branch area. With an indentation of 20 and decorated
        // roots, a rider's name starts 20 px in and a horse's 40 px.
        const int indent = column == 0 ? indentation() * (depth + (rootIsDecorated() ? 1 : 0)) : 0;
        widest = std::max(widest, hint + indent);
    };
    for (const Rider& rider : m_riders)
        measure(rider.node, 0);
    for (const Horse& horse : m_horses)
        measure(horse.node, 1);
    // The items under a horse are built when it opens; their amounts are measured as texts.
    if (column == AMOUNT_COLUMN)
        for (const payments::CheckoutItem& item : m_items)
            widest = std::max(widest, metrics.horizontalAdvance(money_text(std::abs(item.amount))) + padding);
    // A little air, so that the last glyph is not against the next column.
    return widest > 0 ? widest + 6 : 0;
}

// Brings columns 3 to 7 of a restored header up to their minimums, leaving wider ones as the
// operator set them.
void PaymentCheckoutTree::widen_action_columns()
{
    static const int minimums[] = {165, 125, 145, 155, 210};
    // The earlier value is put back at the end rather than false, so a caller that has already
    // raised the flag keeps it raised.
    const bool applying = m_applying_defaults;
    m_applying_defaults = true;
    for (int i = 0; i < 5; ++i)
        header()->resizeSection(3 + i, std::max(header()->sectionSize(3 + i), minimums[i]));
    m_applying_defaults = applying;
}

bool PaymentCheckoutTree::viewportEvent(QEvent* event)
{
    const bool handled = QTreeWidget::viewportEvent(event);
    // Built before its window is laid out, the tree first sees the 600 px floor; the widths the
    // operator reads come from the viewport as it is shown (a scroll bar that comes or goes included).
    if (event->type() == QEvent::Resize && m_defaults_follow_viewport && isVisible())
        apply_default_widths();
    return handled;
}

void PaymentCheckoutTree::showEvent(QShowEvent* event)
{
    QTreeWidget::showEvent(event);
    // Once the window's layout has given the tree its width.
    QTimer::singleShot(0, this, [this] {
        if (m_defaults_follow_viewport && isVisible())
            apply_default_widths();
    });
}

void PaymentCheckoutTree::save_header()
{
    if (app::SettingsStore* settings = m_owner != nullptr ? m_owner->settings() : nullptr)
        settings->set_value(QString::fromLatin1(CHECKOUT_TREE_HEADER_KEY), header()->saveState());
}

// A switch and not a counter: the last call decides. A method that may run while painting is
// already off has to remember that, as build_items does.
void PaymentCheckoutTree::suspend_painting(bool suspend)
{
    viewport()->setUpdatesEnabled(!suspend);
    if (!suspend)
        viewport()->update();
}

// Keeps the rows from being repainted between a press and a release on the header, so that
// dragging a column border does not redraw the whole tree at every step.
bool PaymentCheckoutTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == header()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            suspend_painting(true);
        else if (event->type() == QEvent::MouseButtonRelease)
            suspend_painting(false);
    } else if (watched == header() && event->type() == QEvent::Hide) {
        // A header hidden in the middle of a press may not get the release, and the rows would
        // then stay frozen.
        suspend_painting(false);
    }
    return QTreeWidget::eventFilter(watched, event);
}

void PaymentCheckoutTree::changeEvent(QEvent* event)
{
    // The same way out when the window loses the focus with the button down, as the release may go
    // elsewhere.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && painting_suspended())
        suspend_painting(false);
    QTreeWidget::changeEvent(event);
}

void PaymentCheckoutTree::wheelEvent(QWheelEvent* event)
{
    // Scrolling shows that the operator is done with the header, so painting comes back on even if
    // no release was seen.
    if (painting_suspended())
        suspend_painting(false);
    QTreeWidget::wheelEvent(event);
}

PaymentCheckoutTree::Horse* PaymentCheckoutTree::horse_of(const QTreeWidgetItem* node)
{
    // Shares the search of the const overload; casting the const away is sound because this object
    // is not const here.
    return const_cast<Horse*>(std::as_const(*this).horse_of(node));
}

// Finds the horse a node belongs to, climbing from an item to its parent. A rider has no horse
// above it and gives null.
const PaymentCheckoutTree::Horse* PaymentCheckoutTree::horse_of(const QTreeWidgetItem* node) const
{
    while (node != nullptr && node->data(0, ROLE_KIND).toString() != KIND_HORSE)
        node = node->parent();
    if (node == nullptr)
        return nullptr;
    const int index = node->data(0, ROLE_HORSE_INDEX).toInt();
    // The index is believed only if the entry at that place points back to the same node, so a
    // node that is not in the present list gives null.
    if (index < 0 || index >= static_cast<int>(m_horses.size()) ||
        m_horses[static_cast<std::size_t>(index)].node != node)
        return nullptr;
    return &m_horses[static_cast<std::size_t>(index)];
}

PaymentCheckoutTree::Rider* PaymentCheckoutTree::rider_of(const QTreeWidgetItem* node)
{
    while (node != nullptr && node->parent() != nullptr)
        node = node->parent();
    // Riders are searched by node instead of by a stored index, because apply_sort reorders
    // m_riders. m_horses keeps its order between rebuilds.
    const auto it =
        std::find_if(m_riders.begin(), m_riders.end(), [&](const Rider& r) { return r.node == node; });
    return it != m_riders.end() ? &*it : nullptr;
}

// The ids of a horse that may be ticked at present: paid ones count only while paid selection is
// on. Ticking and the derived boxes both use this, so a horse with one paid and two ticked unpaid
// items shows as fully checked.
std::vector<QString> PaymentCheckoutTree::available_ids(const Horse& horse) const
{
    std::vector<QString> ids;
    ids.reserve(horse.ids.size());
    for (const auto& id : horse.ids) {
        if (!id.isEmpty() && (m_paid_selection || !is_paid(id)))
            ids.push_back(id);
    }
    return ids;
}

Qt::CheckState PaymentCheckoutTree::derived_state(const std::vector<QString>& ids) const
{
    const auto checked = static_cast<std::size_t>(
        std::count_if(ids.begin(), ids.end(), [&](const QString& id) { return m_checked.count(id) > 0; }));
    // Nothing to tick shows as unchecked; without this test an empty list would satisfy the
    // comparison below and show as checked.
    if (ids.empty() || checked == 0)
        return Qt::Unchecked;
    return checked == ids.size() ? Qt::Checked : Qt::PartiallyChecked;
}

// Draws the horse's box and those of its built items from m_checked. The horse's own state comes
// from the ids, so it is right even while a placeholder is its only child.
void PaymentCheckoutTree::refresh_horse(Horse& horse)
{
    // Setting a check state emits itemChanged, which on_item_changed would otherwise handle as
    // another tick.
    ++m_suspended;
    for (int i = 0; i < horse.node->childCount(); ++i) {
        QTreeWidgetItem* child = horse.node->child(i);
        if (child->data(0, ROLE_KIND).toString() != KIND_ITEM)
            continue;
        const QString id = child->data(0, ROLE_ITEM_ID).toString();
        const bool shown_checked = m_checked.count(id) > 0 && (m_paid_selection || !is_paid(id));
        child->setCheckState(0, shown_checked ? Qt::Checked : Qt::Unchecked);
    }
    horse.node->setCheckState(0, derived_state(available_ids(horse)));
    --m_suspended;
}

// Gathers the ids of all the rider's horses rather than reading their boxes: 2 ticked of 3 in
// total gives a partial check, whichever horses they are under.
void PaymentCheckoutTree::refresh_rider(Rider& rider)
{
    std::vector<QString> ids;
    for (const int h : rider.horses) {
        const auto horse_ids = available_ids(m_horses[static_cast<std::size_t>(h)]);
        ids.insert(ids.end(), horse_ids.begin(), horse_ids.end());
    }
    ++m_suspended;
    rider.node->setCheckState(0, derived_state(ids));
    --m_suspended;
}

void PaymentCheckoutTree::sync_all_nodes()
{
    for (auto& horse : m_horses)
        refresh_horse(horse);
    for (auto& rider : m_riders)
        refresh_rider(rider);
}

// Replaces the whole tree with new data while keeping the ticks, open nodes, selection and scroll
// position. The first loop makes the riders and horses and collects the sums, the second fills in
// the riders' totals, and the finished riders then enter the widget together.
void PaymentCheckoutTree::rebuild(const std::vector<payments::PaymentRow>& rows,
                                  const std::vector<payments::CheckoutItem>& items,
                                  const std::set<QString>& paid_item_ids,
                                  const std::set<QString>& keep_checked,
                                  const std::map<QString, QString>& paid_item_dates)
{
    // m_hovered points to a node that clear() is about to delete, so the highlight has to go
    // first. The view state is read before clearing for the same reason.
    remove_highlight();
    const CheckoutViewState view = capture_view_state();
    setAnimated(false);

    m_paid_ids = paid_item_ids;
    m_paid_dates = paid_item_dates;
    // Every item's id as text once: the maps, the horses' id lists and their check states use it.
    std::vector<QString> item_ids;
    item_ids.reserve(items.size());
    for (const auto& item : items)
        item_ids.push_back(q(item.id));
    m_item_ids.clear();
    m_item_ids.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].id.empty())
            m_item_ids.insert(item_ids[i]);
    }
    // Starts from what the caller wants kept, less the ids that are no longer among the items and
    // those that may not be ticked because they are paid.
    m_checked.clear();
    for (const auto& id : keep_checked) {
        if (m_item_ids.count(id) > 0 && (m_paid_selection || !is_paid(id)))
            m_checked.insert(id);
    }

    // The items of each row by their place in items.
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    groups.reserve(rows.size());
    std::unordered_set<std::string> relocated;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        groups[item.source_key].push_back(i);
        // Remembers the rows that had an item moved away. Such a row is left out below once it has
        // no items, whereas a row that is empty for another reason is still shown.
        if (!item.original_source_key.empty() && item.original_source_key != item.source_key)
            relocated.insert(item.original_source_key);
    }
    const StateCells state_cells;
    const QIcon plus_icon = look::payment_icon(QStringLiteral("plus"));
    // Folding and normalising run through ICU: a text at the same place as in the last rebuild is
    // taken from there.
    const auto remembered = [](std::vector<RememberedText>& cache, std::size_t at, const QString& text,
                               const auto& make) {
        if (at >= cache.size())
            cache.resize(at + 1);
        RememberedText& slot = cache[at];
        if (!slot.made || slot.text != text) {
            slot.text = text;
            slot.result = make(text);
            slot.made = true;
        }
        return slot.result;
    };

    // Held until the riders are in the widget, sorted and filtered, so that none of this counts as
    // an operator's change.
    ++m_suspended;
    suspend_painting(true);
    clear();
    // Their node pointers became invalid with clear(), so both lists are emptied before anything
    // can look through them.
    m_horses.clear();
    m_riders.clear();
    m_horses.reserve(rows.size());
    // The horses point into the tree's own copy; assigned over the last one, it mostly reuses its
    // texts' storage.
    m_items = items;

    // What is gathered for one rider across its rows. An entry stands at the same index as its
    // rider in m_riders, so both grow together.
    struct RiderSums
    {
        int extra_count = 0;
        double extra_total = 0.0;
        double total = 0.0;
        std::vector<const payments::PaymentRow*> rows;
        std::vector<double> totals;
        std::vector<std::string> emails;
        std::vector<QString> item_times;
        std::vector<QString> paid_at;
    };
    std::vector<RiderSums> sums;
    std::map<std::pair<QString, QString>, std::size_t> rider_by_identity;
    QFont rider_font = font();
    rider_font.setBold(true);
    rider_font.setPointSizeF(rider_font.pointSizeF() > 0 ? rider_font.pointSizeF() + 1 : 10);
    const QColor amber(QStringLiteral("#fbbf24"));

    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        // The owner's key for the row takes precedence; the general one is used without an owner
        // or when the owner has none. It has to match the items' source_key for them to be found.
        std::optional<std::string> owned_key = m_owner != nullptr ? m_owner->row_key(row) : std::nullopt;
        const std::string source_key = owned_key ? *owned_key : payments::row_key(row);
        const auto group_it = groups.find(source_key);
        // Gives rows without items something lasting for the reference to bind to.
        static const std::vector<std::size_t> none;
        const auto& row_items = group_it != groups.end() ? group_it->second : none;
        if (row_items.empty() && relocated.count(source_key) > 0)
            continue;

        const std::string trimmed_rider = common::trim(row.rider_name);
        const QString rider_name = trimmed_rider.empty() ? QStringLiteral("Névtelen") : q(trimmed_rider);
        const QString licence = q(common::trim(row.license_no));
        const QString folded_name = remembered(m_folded_names, index, rider_name, [](const QString& name) {
            return q(common::fold_text(name.toStdString()));
        });
        // Rows with the same folded name and the same licence share one rider node. The same name
        // with another licence makes a second one.
        const auto identity = std::make_pair(folded_name, licence);
        auto rider_it = rider_by_identity.find(identity);
        if (rider_it == rider_by_identity.end()) {
            // Built detached and added at once: attached nodes announce every cell they get.
            auto* node = new QTreeWidgetItem;
            const auto year = payments::birth_year_from_age(row.age);
            node->setText(0, year ? rider_name + SEPARATOR + QString::number(*year) : rider_name);
            node->setData(0, ROLE_KIND, KIND_RIDER);
            node->setData(0, ROLE_NODE_KEY,
                          QStringLiteral("rider|") + licence + QLatin1Char('|') + folded_name);
            node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                           Qt::ItemIsDropEnabled);
            node->setCheckState(0, Qt::Unchecked);
            node->setText(1, join_non_empty({licence, q(common::trim(row.club))}, SEPARATOR));
            node->setFont(0, rider_font);
            // The size before the push is the index the new rider is about to get.
            rider_it = rider_by_identity.emplace(identity, m_riders.size()).first;
            m_riders.push_back({node, {}, {}});
            sums.emplace_back();
        }
        // Both references are taken after the push above, which may move the vectors' contents.
        Rider& rider = m_riders[rider_it->second];
        RiderSums& sum = sums[rider_it->second];

        const QString horse_name =
            row.horse_name.empty() ? QStringLiteral("Lovashoz tartozó tételek") : q(row.horse_name);
        QStringList note_lines;
        for (const std::size_t i : row_items) {
            const auto* item = &items[i];
            if (!item->item_note.empty())
                note_lines.append(q(item->label) + QStringLiteral(": ") + q(item->item_note));
        }
        QString horse_tip;
        if (!note_lines.isEmpty()) {
            horse_tip = QStringLiteral("Megjegyzések:\n") + note_lines.join(QLatin1Char('\n'));
            // A rider with several noted horses gets one mark, while the tooltip gains a block for
            // each horse.
            if (!rider.node->text(0).endsWith(NOTE_MARK))
                rider.node->setText(0, rider.node->text(0) + NOTE_MARK);
            const QString block = horse_name + QStringLiteral(":\n") + note_lines.join(QLatin1Char('\n'));
            const QString old_tip = rider.node->toolTip(0);
            rider.node->setToolTip(0, old_tip.isEmpty() ? block : old_tip + QLatin1Char('\n') + block);
        }
        QString shown_name = horse_name;
        // A row that was paid and later vanished from its source stays visible, and is marked in
        // the name, the tooltip and the colour of the whole row.
        const bool removed_paid = row.source_deleted && row.paid;
        if (removed_paid) {
            shown_name = (row.source_relocated ? QStringLiteral("⚠ FIZETETT – ÁTVEZETETT · ")
                                               : QStringLiteral("⚠ FIZETETT – FORRÁSBÓL TÖRÖLVE · ")) +
                         horse_name;
            const QString removal =
                row.source_relocated
                    ? QStringLiteral(
                          "A befizetett tétel azonos lóazonosító alapján az új lovas alá került; az "
                          "eredeti tétel külön maradt.")
                    : QStringLiteral(
                          "A befizetés megmaradt, de a nevezési forrásból ez a ló vagy tétel később "
                          "törlésre került.");
            horse_tip = horse_tip.isEmpty() ? removal : removal + QLatin1Char('\n') + horse_tip;
        }

        std::vector<const payments::CheckoutItem*> own_items;
        std::vector<QString> own_ids;
        std::vector<const billing::PaymentItem*> plain;
        std::vector<QString> horse_times;
        own_items.reserve(row_items.size());
        own_ids.reserve(row_items.size());
        plain.reserve(row_items.size());
        for (const std::size_t i : row_items) {
            // Points into m_items and not into the argument, because the horse keeps the pointer
            // after this call returns. m_items must therefore not change until the next rebuild.
            const auto* item = &m_items[i];
            own_items.push_back(item);
            own_ids.push_back(item_ids[i]);
            plain.push_back(item);
            if (item->kind == "extra") {
                ++sum.extra_count;
                sum.extra_total += std::abs(item->amount);
            }
            const auto date = m_paid_dates.find(item_ids[i]);
            if (date != m_paid_dates.end() && !date->second.isEmpty())
                horse_times.push_back(date->second);
        }
        // Has to come before the fallback below: the rider's date prefers item dates, and a row
        // date mixed in here would pass for one.
        sum.item_times.insert(sum.item_times.end(), horse_times.begin(), horse_times.end());
        if (!row.paid_at.empty())
            sum.paid_at.push_back(q(row.paid_at));
        // A horse without dated items shows the date of its row.
        if (horse_times.empty() && !row.paid_at.empty())
            horse_times.push_back(q(row.paid_at));
        const double row_total = cost_total(own_items);
        sum.total += row_total;
        sum.rows.push_back(&row);
        sum.totals.push_back(row_total);
        for (auto& address : payments::charge_email_addresses(row)) {
            // Addresses are listed once each, in the order they are met.
            if (std::find(sum.emails.begin(), sum.emails.end(), address) == sum.emails.end())
                sum.emails.push_back(std::move(address));
        }

        auto* node = new QTreeWidgetItem(rider.node);
        node->setText(0, note_lines.isEmpty() ? shown_name : shown_name + NOTE_MARK);
        node->setText(1, q(payments::horse_fee_count_summary(plain)));
        node->setText(2, money_text(row_total));
        const std::string method = payments::payment_method_display(row.payment_method);
        node->setText(4, method.empty() ? DASH : q(method));
        const std::string document = payments::billing_document_display(row);
        node->setText(5, document.empty() ? DASH : q(document));
        node->setText(6, date_cell(greatest(horse_times)));
        node->setIcon(3, plus_icon);
        // The horse's state is worked out by the same function as the rider's, from a list holding
        // just this row.
        const std::vector<const payments::PaymentRow*> one_row = {&row};
        const std::vector<double> one_total = {row_total};
        state_cells.set(node, payments::aggregate_rider_payment_status(one_row, &one_total), true);
        const QString horse_no = q(common::trim(row.horse_no));
        if (!horse_no.isEmpty())
            node->setToolTip(1, QStringLiteral("Ló azonosítója: ") + horse_no);
        node->setToolTip(
            0, join_non_empty(
                   {horse_no.isEmpty() ? QString() : QStringLiteral("Startszám: ") + horse_no, horse_tip},
                   QStringLiteral("\n")));
        if (removed_paid) {
            for (int c = 0; c < COLUMNS; ++c)
                node->setBackground(c, amber);
            QFont bold = node->font(0);
            bold.setBold(true);
            node->setFont(0, bold);
        }
        // The rider's texts are part of each horse's search text, so searching for a rider finds
        // all of that rider's horses, and an item's label finds its horse before the item has a
        // node.
        QStringList search_parts = {rider.node->text(0), rider.node->text(1), node->text(0), node->text(1)};
        for (const std::size_t i : row_items)
            search_parts.append(q(items[i].label));
        node->setData(0, ROLE_KIND, KIND_HORSE);
        node->setData(0, ROLE_SOURCE_ROW, static_cast<int>(index));
        node->setData(0, ROLE_NODE_KEY, QStringLiteral("horse|") + q(source_key));
        QStringList ids;
        ids.reserve(static_cast<qsizetype>(own_ids.size()));
        for (const auto& id : own_ids)
            ids.append(id);
        node->setData(0, ROLE_PAYMENT_ITEMS, ids);
        // The slot is the horse's number and not the row's, since skipped rows make no horse.
        node->setData(
            0, ROLE_SEARCH_TEXT,
            remembered(m_search_texts, m_horses.size(), search_parts.join(QLatin1Char(' ')),
                       [](const QString& text) { return q(payments::normalized_name(text.toStdString())); }));
        node->setData(0, ROLE_LOADED, false);
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsDropEnabled);
        node->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        for (const int c : {4, 5, 6})
            node->setTextAlignment(c, Qt::AlignCenter);
        node->setCheckState(0, Qt::Unchecked);
        if (!row_items.empty()) {
            // A child without content that gives the horse an arrow to open; build_items replaces
            // it. A row without items gets none and cannot be opened.
            auto* placeholder = new QTreeWidgetItem(node);
            placeholder->setData(0, ROLE_KIND, KIND_PLACEHOLDER);
            placeholder->setFlags(Qt::NoItemFlags);
        }
        // Read before the push below, when the size is still the index this horse will have. The
        // rider's list stores the same number.
        node->setData(0, ROLE_HORSE_INDEX, static_cast<int>(m_horses.size()));
        rider.horses.push_back(static_cast<int>(m_horses.size()));
        m_horses.push_back(
            {node, rider.node, static_cast<int>(index), std::move(own_items), std::move(own_ids)});
    }

    // A second pass, because a rider's rows may be scattered and the sums are complete only now.
    // m_riders is still in the order of sums; sorting comes later.
    for (std::size_t r = 0; r < m_riders.size(); ++r) {
        Rider& rider = m_riders[r];
        const RiderSums& sum = sums[r];
        QTreeWidgetItem* node = rider.node;
        if (sum.extra_count > 0)
            node->setText(1, join_non_empty({node->text(1), QString::number(sum.extra_count) +
                                                                QStringLiteral(" extra · ") +
                                                                money_text(sum.extra_total)},
                                            SEPARATOR));
        node->setText(2, money_text(sum.total));
        node->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // Lets apply_sort compare the amounts as numbers: 9000 comes before 10000, which as texts
        // would stand the other way round.
        node->setData(2, ROLE_SORT_VALUE, sum.total);
        const auto state = payments::aggregate_rider_payment_status(sum.rows, &sum.totals);
        rider.state = q(std::string(payments::payment_state_name(state)));
        state_cells.set(node, state, false);
        const std::string methods = payments::aggregate_rider_payment_methods(sum.rows);
        node->setText(4, methods.empty() ? DASH : q(methods));
        const std::string documents = payments::aggregate_rider_billing_documents(sum.rows);
        node->setText(5, documents.empty() ? DASH : q(documents));
        node->setTextAlignment(4, Qt::AlignCenter);
        node->setTextAlignment(5, Qt::AlignCenter);
        // The rows' own dates count when none of the rider's items has one.
        node->setText(6, date_cell(greatest(sum.item_times.empty() ? sum.paid_at : sum.item_times)));
        node->setTextAlignment(6, Qt::AlignCenter);
        QStringList emails;
        for (const auto& address : sum.emails)
            emails.append(q(address));
        node->setText(7, emails.isEmpty() ? DASH : emails.join(QStringLiteral(", ")));
        if (!emails.isEmpty())
            node->setToolTip(7, emails.join(QLatin1Char('\n')));
    }

    // Drops the remembered texts of places that the present data no longer has.
    m_folded_names.resize(std::min(m_folded_names.size(), rows.size()));
    m_search_texts.resize(std::min(m_search_texts.size(), m_horses.size()));
    // Every node was made unchecked, which is what nothing checked derives to.
    if (!m_checked.empty())
        sync_all_nodes();
    QList<QTreeWidgetItem*> top_level;
    for (const auto& rider : m_riders)
        top_level.append(rider.node);
    addTopLevelItems(top_level);
    apply_sort();
    // The sums written above include paid items; this view replaces them and hides what it has to.
    if (m_unpaid_only)
        apply_unpaid_view();
    --m_suspended;
    suspend_painting(false);

    // The open nodes come first: expanding a horse builds its items, and restore_view_state can
    // find a selected item only when its node exists.
    ++m_suspended;
    restore_expanded_node_keys(view.expanded_keys);
    restore_view_state(view);
    --m_suspended;
    // New names and amounts may need wider columns.
    if (m_defaults_follow_viewport && isVisible())
        apply_default_widths();
    // Adds a step only if the rebuild changed the set of ticks, so reloading the same data leaves
    // undo and redo as they were.
    record_history();
    emit checked_items_changed();
}

// Makes the item nodes of one horse in place of its placeholder. Riders, horses already filled and
// nodes that m_horses does not know are passed over, so it may be called for any expanded node.
void PaymentCheckoutTree::build_items(QTreeWidgetItem* horse_node)
{
    if (horse_node == nullptr || horse_node->data(0, ROLE_KIND).toString() != KIND_HORSE ||
        horse_node->data(0, ROLE_LOADED).toBool())
        return;
    Horse* horse = horse_of(horse_node);
    if (horse == nullptr)
        return;
    Rider* rider = rider_of(horse_node);
    // In the unpaid view paid items are hidden, except under a partly paid rider;
    // apply_unpaid_view uses the same rule for nodes that already exist.
    const bool show_paid = !m_unpaid_only || (rider != nullptr && rider->state == QStringLiteral("partial"));
    ++m_suspended;
    // rebuild may have painting switched off already, and switching it on here would end that too
    // early.
    const bool was_suspended = painting_suspended();
    suspend_painting(true);
    qDeleteAll(horse_node->takeChildren());
    for (const auto* held : horse->items) {
        const payments::CheckoutItem& item = *held;
        const QString id = q(item.id);
        const bool paid = is_paid(id);
        auto* node = new QTreeWidgetItem(horse_node);
        node->setText(0, q(item.label));
        node->setText(1, paid ? QStringLiteral("Fizetve") : kind_name(item.kind));
        // Amounts are shown without their sign, so a cost of -5000 reads as 5000.
        node->setText(2, money_text(std::abs(item.amount)));
        node->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        node->setTextAlignment(3, Qt::AlignCenter);
        const auto date = m_paid_dates.find(id);
        node->setText(6, date_cell(date != m_paid_dates.end() ? date->second : QString()));
        node->setTextAlignment(6, Qt::AlignCenter);
        node->setData(0, ROLE_KIND, KIND_ITEM);
        node->setData(0, ROLE_SOURCE_ROW, horse->row);
        node->setData(0, ROLE_ITEM_ID, id);
        node->setData(0, ROLE_PAYMENT_KIND, q(item.kind));
        node->setData(0, ROLE_BOX_SWITCHABLE, item.box_fee_switchable);
        // Set on extras alone; on_item_clicked takes its presence as the sign that the item can be
        // removed.
        if (item.kind == "extra")
            node->setData(0, ROLE_EXTRA_LABEL, q(item.label));
        QString tip = item.kind == "extra"
                          ? q(item.extra_audit_tooltip)
                          : QStringLiteral("Fogd meg és húzd egy másik lóhoz vagy lovashoz.");
        if (!item.item_note.empty())
            tip += QStringLiteral("\n\nMegjegyzés: ") + q(item.item_note);
        if (item.kind == "box" && item.box_fee_switchable)
            node->setToolTip(2, QStringLiteral("Kattints a boxdíj cseréjéhez."));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
        // Other kinds can be ticked but not picked up.
        if (payments::is_transferable_kind(item.kind))
            flags |= Qt::ItemIsDragEnabled;
        node->setFlags(flags);
        if (item.kind == "extra") {
            node->setIcon(3, look::payment_icon(QStringLiteral("trash"), QStringLiteral("#fda4af"), 17));
            const QString audit = q(item.extra_audit_tooltip);
            node->setToolTip(1, audit);
            node->setToolTip(2, audit);
            node->setToolTip(3, audit.isEmpty() ? QStringLiteral("Saját extra tétel eltávolítása")
                                                : QStringLiteral("Saját extra tétel eltávolítása\n") + audit);
        }
        if (paid) {
            // Replaces the tooltip built above, including a note, since for a paid item the locked
            // state is what matters.
            tip =
                QStringLiteral("Kijelölhető megtekintéshez, de nem fizettethető ki és nem rögzíthető újra.");
            // A disabled node fails checkable, so neither painting over it nor the arrow keys can
            // tick it.
            node->setDisabled(!m_paid_selection);
            node->setCheckState(0, m_paid_selection && m_checked.count(id) > 0 ? Qt::Checked : Qt::Unchecked);
            node->setHidden(!show_paid);
        } else {
            node->setCheckState(0, m_checked.count(id) > 0 ? Qt::Checked : Qt::Unchecked);
        }
        node->setToolTip(0, tip);
    }
    // Marks the horse as filled, so closing and opening it again does not rebuild the items.
    horse_node->setData(0, ROLE_LOADED, true);
    if (!was_suspended)
        suspend_painting(false);
    --m_suspended;
}

bool PaymentCheckoutTree::checkable(const QTreeWidgetItem* node) const
{
    return node != nullptr && !node->isDisabled() && (node->flags() & Qt::ItemIsUserCheckable) &&
           node->data(0, ROLE_KIND).toString() != KIND_PLACEHOLDER;
}

// Receives the check changes of the operator, made by mouse, paint gesture or keyboard, and
// carries them into m_checked. Changes the tree makes itself arrive with m_suspended above zero
// and are ignored.
void PaymentCheckoutTree::on_item_changed(QTreeWidgetItem* node, int column)
{
    if (m_suspended > 0 || column != 0 || node == nullptr)
        return;
    const QString kind = node->data(0, ROLE_KIND).toString();
    const Qt::CheckState state = node->checkState(0);
    auto apply_horse = [&](Horse& horse, bool checked) {
        // Works on ids and not on child nodes, so ticking a closed horse ticks the items it has
        // yet to build.
        for (const auto& id : available_ids(horse)) {
            if (checked)
                m_checked.insert(id);
            else
                m_checked.erase(id);
        }
        refresh_horse(horse);
    };
    if (kind == KIND_ITEM) {
        const QString id = node->data(0, ROLE_ITEM_ID).toString();
        const bool now = state == Qt::Checked;
        // The signal also comes for other changes to column 0; if the box agrees with m_checked,
        // nothing was ticked.
        if (id.isEmpty() || now == (m_checked.count(id) > 0))
            return;
        if (now)
            m_checked.insert(id);
        else
            m_checked.erase(id);
        if (Horse* horse = horse_of(node))
            refresh_horse(*horse);
    } else if (kind == KIND_HORSE) {
        Horse* horse = horse_of(node);
        // A box that already shows what the ids derive to was not changed by the operator.
        if (horse == nullptr || state == derived_state(available_ids(*horse)))
            return;
        apply_horse(*horse, state == Qt::Checked);
    } else if (kind == KIND_RIDER) {
        Rider* rider = rider_of(node);
        if (rider == nullptr)
            return;
        const bool checked = state == Qt::Checked;
        for (const int h : rider->horses)
            apply_horse(m_horses[static_cast<std::size_t>(h)], checked);
    } else {
        return;
    }
    // The rider comes last, after its horses have settled. When the tick was on the rider itself,
    // this redraws it from the ids, so a rider with nothing to tick goes back to unchecked.
    if (Rider* rider = rider_of(node))
        refresh_rider(*rider);
    changed_by_operator();
}

// Within a batch the change is just noted, and finish_batch reports the whole batch once.
void PaymentCheckoutTree::changed_by_operator()
{
    if (m_batch_active) {
        m_batch_changed = true;
        return;
    }
    record_history();
    emit checked_items_changed();
}

// A flag and not a counter, so batches do not nest: a second begin would forget what the first had
// noted.
void PaymentCheckoutTree::begin_batch()
{
    m_batch_active = true;
    m_batch_changed = false;
}

void PaymentCheckoutTree::finish_batch()
{
    m_batch_active = false;
    if (m_batch_changed) {
        // Cleared before the signal, so a receiver that starts a batch of its own begins with a
        // clean state.
        m_batch_changed = false;
        record_history();
        emit checked_items_changed();
    }
}

// Adds the present ticks as a new step if they differ from the current one. m_history has to hold
// at least one entry, and m_history_index has to point into it.
void PaymentCheckoutTree::record_history()
{
    if (m_history[static_cast<std::size_t>(m_history_index)] != m_checked) {
        // Ticking after an undo discards what could have been redone: with five steps and the
        // index at 2, steps 3 and 4 go and the new one becomes step 3.
        m_history.erase(m_history.begin() + m_history_index + 1, m_history.end());
        m_history.push_back(m_checked);
        // Beyond the limit the oldest step is dropped, which shifts the others down; the index is
        // therefore taken from the size afterwards.
        if (m_history.size() > static_cast<std::size_t>(HISTORY_LIMIT))
            m_history.erase(m_history.begin());
        m_history_index = static_cast<int>(m_history.size()) - 1;
    }
    announce_history();
}

void PaymentCheckoutTree::announce_history()
{
    emit history_availability_changed(can_undo_selection(), can_redo_selection());
}

// Puts back the step at m_history_index. record_history is not called, as undoing is a move within
// the history and not a new step.
void PaymentCheckoutTree::restore_snapshot()
{
    m_checked = m_history[static_cast<std::size_t>(m_history_index)];
    sync_all_nodes();
    announce_history();
    emit checked_items_changed();
}

void PaymentCheckoutTree::undo_selection()
{
    if (!can_undo_selection())
        return;
    --m_history_index;
    restore_snapshot();
}

void PaymentCheckoutTree::redo_selection()
{
    if (!can_redo_selection())
        return;
    ++m_history_index;
    restore_snapshot();
}

QStringList PaymentCheckoutTree::checked_item_ids() const
{
    QStringList ids;
    for (const auto& id : m_checked)
        ids.append(id);
    return ids;
}

std::vector<int> PaymentCheckoutTree::checked_source_rows() const
{
    // The set makes each row appear once and in ascending order, whatever order the horses have.
    std::set<int> rows;
    for (const auto& horse : m_horses) {
        const auto ids = available_ids(horse);
        if (std::any_of(ids.begin(), ids.end(), [&](const QString& id) { return m_checked.count(id) > 0; }))
            rows.insert(horse.row);
    }
    return {rows.begin(), rows.end()};
}

// Climbs from the current node until one carries a row. An item and a horse give their row; a
// rider has none, and the result is then empty.
std::optional<int> PaymentCheckoutTree::current_source_row() const
{
    for (const QTreeWidgetItem* node = currentItem(); node != nullptr; node = node->parent()) {
        const QVariant row = node->data(0, ROLE_SOURCE_ROW);
        if (row.isValid())
            return row.toInt();
    }
    return std::nullopt;
}

// Visible means not hidden by a search: items under closed nodes and rows scrolled out of view are
// included.
QStringList PaymentCheckoutTree::visible_item_ids() const
{
    QStringList ids;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        const QTreeWidgetItem* rider = topLevelItem(r);
        if (rider->isHidden())
            continue;
        for (int h = 0; h < rider->childCount(); ++h) {
            const Horse* horse = horse_of(rider->child(h));
            if (horse == nullptr || horse->node->isHidden())
                continue;
            for (const auto& id : available_ids(*horse))
                ids.append(id);
        }
    }
    return ids;
}

// Ticks or clears everything the search leaves visible as a single undo step.
void PaymentCheckoutTree::set_visible_items_checked(bool checked)
{
    const QStringList ids = visible_item_ids();
    begin_batch();
    for (const auto& id : ids) {
        if (checked)
            m_checked.insert(id);
        else
            m_checked.erase(id);
    }
    sync_all_nodes();
    // sync_all_nodes runs suspended and so notes no change, which is why the flag is set by hand.
    // With nothing visible the batch ends silently.
    m_batch_changed = !ids.isEmpty();
    finish_batch();
}

void PaymentCheckoutTree::clear_all_items_checked()
{
    begin_batch();
    // Read before the set is emptied, so that clearing nothing announces nothing.
    m_batch_changed = !m_checked.empty();
    m_checked.clear();
    sync_all_nodes();
    finish_batch();
}

// Gives the number of ids whose tick really changed. Asked to tick a, a and b while b is already
// ticked, it gives 1; ids that are not among the items are ignored.
int PaymentCheckoutTree::set_items_checked(const QStringList& item_ids, bool checked)
{
    std::set<QString> changed;
    for (const auto& id : item_ids) {
        if (m_item_ids.count(id) > 0 && (m_checked.count(id) > 0) != checked)
            changed.insert(id);
    }
    if (changed.empty())
        return 0;
    begin_batch();
    for (const auto& id : changed) {
        if (checked)
            m_checked.insert(id);
        else
            m_checked.erase(id);
    }
    sync_all_nodes();
    m_batch_changed = true;
    finish_batch();
    return static_cast<int>(changed.size());
}

// Sets a single tick. An empty id or an unchanged state returns early, without a signal or a new
// step.
void PaymentCheckoutTree::set_item_checked(const QString& item_id, bool checked)
{
    if (item_id.isEmpty() || (m_checked.count(item_id) > 0) == checked)
        return;
    if (checked)
        m_checked.insert(item_id);
    else
        m_checked.erase(item_id);
    sync_all_nodes();
    record_history();
    emit checked_items_changed();
}

void PaymentCheckoutTree::set_unpaid_items_only(bool enabled)
{
    m_unpaid_only = enabled;
    apply_unpaid_view();
}

// Rewrites the horses' and riders' sums and hides or shows the paid items already built. With 5000
// unpaid and 3000 paid, a horse shows 5000 in the unpaid view and 8000 otherwise.
void PaymentCheckoutTree::apply_unpaid_view()
{
    ++m_suspended;
    for (auto& rider : m_riders) {
        // rider.state was set by rebuild from all the rows, so switching the view does not alter
        // which riders count as partly paid.
        const bool show_paid = !m_unpaid_only || rider.state == QStringLiteral("partial");
        double rider_total = 0.0;
        for (const int h : rider.horses) {
            const Horse& horse = m_horses[static_cast<std::size_t>(h)];
            const double total = cost_total(horse.items, m_unpaid_only ? &m_paid_ids : nullptr);
            rider_total += total;
            horse.node->setText(2, money_text(total));
            for (int i = 0; i < horse.node->childCount(); ++i) {
                QTreeWidgetItem* child = horse.node->child(i);
                if (child->data(0, ROLE_KIND).toString() == KIND_ITEM)
                    child->setHidden(!show_paid && is_paid(child->data(0, ROLE_ITEM_ID).toString()));
            }
        }
        rider.node->setText(2, money_text(rider_total));
    }
    --m_suspended;
}

void PaymentCheckoutTree::set_paid_selection_enabled(bool enabled)
{
    if (enabled == m_paid_selection)
        return;
    m_paid_selection = enabled;
    // Paid ids may not stay ticked once they can no longer be selected, as their disabled boxes
    // could not be cleared by hand.
    if (!enabled) {
        for (const auto& id : m_paid_ids)
            m_checked.erase(id);
    }
    // Enabling or disabling a node can emit itemChanged, which is not a tick.
    ++m_suspended;
    for (auto& horse : m_horses) {
        for (int i = 0; i < horse.node->childCount(); ++i) {
            QTreeWidgetItem* child = horse.node->child(i);
            if (child->data(0, ROLE_KIND).toString() == KIND_ITEM &&
                is_paid(child->data(0, ROLE_ITEM_ID).toString()))
                child->setDisabled(!enabled);
        }
    }
    --m_suspended;
    sync_all_nodes();
    record_history();
    emit checked_items_changed();
}

void PaymentCheckoutTree::on_item_clicked(QTreeWidgetItem* node, int column)
{
    if (node == nullptr)
        return;
    const QString kind = node->data(0, ROLE_KIND).toString();
    const int row = node->data(0, ROLE_SOURCE_ROW).toInt();
    // Paid items offer no action in any column.
    if (kind == KIND_ITEM && is_paid(node->data(0, ROLE_ITEM_ID).toString()))
        return;
    if (kind == KIND_HORSE && column == 5) {
        const auto* rows = m_owner != nullptr ? m_owner->rows() : nullptr;
        // The rows belong to the owner and the number was stored at the last rebuild, so it is
        // checked against their present length.
        if (rows != nullptr && row >= 0 && row < static_cast<int>(rows->size())) {
            const std::string url = common::trim((*rows)[static_cast<std::size_t>(row)].billing_document_url);
            if (!url.empty())
                m_owner->open_web_billing_document(q(url));
        }
        return;
    }
    // The fee can be switched by a click on the amount, and just for box items marked as
    // switchable.
    if (kind == KIND_ITEM && column == 2 &&
        node->data(0, ROLE_PAYMENT_KIND).toString() == QStringLiteral("box") &&
        node->data(0, ROLE_BOX_SWITCHABLE).toBool()) {
        emit box_fee_requested(row);
        return;
    }
    if (column != 3)
        return;
    // Column 3 acts as a button: on a horse it asks for a new extra, and on an extra for its
    // removal. Other items carry no extra label and do nothing.
    if (kind == KIND_HORSE)
        emit add_extra_requested(row);
    else if (kind == KIND_ITEM && node->data(0, ROLE_EXTRA_LABEL).isValid())
        emit remove_extra_requested(row, node->data(0, ROLE_EXTRA_LABEL).toString());
}

void PaymentCheckoutTree::on_header_clicked(int section)
{
    // A second click on the same column turns the order round and a third turns it back; another
    // column starts ascending.
    if (section == m_sort_column && m_sort_order == Qt::AscendingOrder) {
        m_sort_order = Qt::DescendingOrder;
    } else {
        m_sort_column = section;
        m_sort_order = Qt::AscendingOrder;
    }
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(m_sort_column, m_sort_order);
    // Taking the riders out of the widget, as apply_sort does, loses which nodes were open.
    const auto expanded = expanded_node_keys();
    ++m_suspended;
    apply_sort();
    restore_expanded_node_keys(expanded);
    --m_suspended;
}

// Sorts the riders alone; the horses below them keep the order of the rows. Until a header has
// been clicked the column is negative and the order of the data stands.
void PaymentCheckoutTree::apply_sort()
{
    if (m_sort_column < 0 || m_riders.size() < 2)
        return;
    struct Key
    {
        bool numeric = false;
        double value = 0.0;
        std::string text;
        std::string name;
        const Rider* rider = nullptr;
    };
    std::vector<Key> keys;
    for (const auto& rider : m_riders) {
        Key key;
        const QVariant value = rider.node->data(m_sort_column, ROLE_SORT_VALUE);
        key.numeric = value.isValid();
        key.value = value.toDouble();
        key.text = common::fold_text(without_note_mark(rider.node->text(m_sort_column)).toStdString());
        key.name = common::fold_text(without_note_mark(rider.node->text(0)).toStdString());
        key.rider = &rider;
        keys.push_back(std::move(key));
    }
    // Compares by number when both have one, else by folded text, and settles ties by the rider's
    // name.
    auto less = [](const Key& a, const Key& b) {
        if (a.numeric && b.numeric) {
            if (a.value != b.value)
                return a.value < b.value;
        } else if (a.text != b.text) {
            return a.text < b.text;
        }
        return a.name < b.name;
    };
    const bool descending = m_sort_order == Qt::DescendingOrder;
    // Descending swaps the arguments instead of negating the result, because a negated less would
    // be true for equal keys, which std::stable_sort does not allow. Ties by name are reversed as
    // well.
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const Key& a, const Key& b) { return descending ? less(b, a) : less(a, b); });
    // Copied in the new order before m_riders is replaced, since the keys point into the old list.
    // The horse numbers in each rider stay valid, as m_horses is not touched.
    std::vector<Rider> sorted;
    for (const auto& key : keys)
        sorted.push_back(*key.rider);
    m_riders = std::move(sorted);
    // takeTopLevelItem detaches a node without deleting it, so the same nodes go back in the new
    // order.
    while (topLevelItemCount() > 0)
        takeTopLevelItem(0);
    for (const auto& rider : m_riders)
        addTopLevelItem(rider.node);
}

// Hides the horses that do not match and the riders left without a matching one, and gives the
// number of matching horses. Items are not hidden one by one; their labels count through their
// horse.
int PaymentCheckoutTree::apply_search(const QString& text)
{
    const std::string needle = payments::normalized_name(text.toStdString());
    int matches = 0;
    for (const auto& rider : m_riders) {
        bool any = false;
        for (const int h : rider.horses) {
            QTreeWidgetItem* node = m_horses[static_cast<std::size_t>(h)].node;
            const bool match = payments::fuzzy_search_match(
                needle, node->data(0, ROLE_SEARCH_TEXT).toString().toStdString(), true);
            node->setHidden(!match);
            any = any || match;
            matches += match ? 1 : 0;
        }
        rider.node->setHidden(!any);
    }
    return matches;
}

// Names a node by a text that outlives a rebuild, which its address does not. A placeholder, like
// an item without an id, gives an empty text, which item_by_identity finds nowhere.
QString PaymentCheckoutTree::item_identity(const QTreeWidgetItem* node) const
{
    if (node == nullptr)
        return {};
    const QString kind = node->data(0, ROLE_KIND).toString();
    if (kind == KIND_RIDER || kind == KIND_HORSE)
        return node->data(0, ROLE_NODE_KEY).toString();
    const QString id = node->data(0, ROLE_ITEM_ID).toString();
    if (kind == KIND_ITEM && !id.isEmpty())
        return QStringLiteral("payment|") + id;
    return {};
}

QTreeWidgetItem* PaymentCheckoutTree::item_by_identity(const QString& identity) const
{
    if (identity.isEmpty())
        return nullptr;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem* rider = topLevelItem(r);
        if (item_identity(rider) == identity)
            return rider;
        for (int h = 0; h < rider->childCount(); ++h) {
            QTreeWidgetItem* horse = rider->child(h);
            if (item_identity(horse) == identity)
                return horse;
            // An unopened horse holds just its placeholder, so there is nothing to compare below
            // it.
            if (!horse->data(0, ROLE_LOADED).toBool())
                continue;
            for (int i = 0; i < horse->childCount(); ++i) {
                if (item_identity(horse->child(i)) == identity)
                    return horse->child(i);
            }
        }
    }
    return nullptr;
}

std::set<QString> PaymentCheckoutTree::expanded_node_keys() const
{
    std::set<QString> keys;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        const QTreeWidgetItem* rider = topLevelItem(r);
        if (rider->isExpanded())
            keys.insert(rider->data(0, ROLE_NODE_KEY).toString());
        for (int h = 0; h < rider->childCount(); ++h) {
            if (rider->child(h)->isExpanded())
                keys.insert(rider->child(h)->data(0, ROLE_NODE_KEY).toString());
        }
    }
    return keys;
}

void PaymentCheckoutTree::restore_expanded_node_keys(const std::set<QString>& keys)
{
    // With no keys the nodes are left as they are instead of all being closed.
    if (keys.empty())
        return;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem* rider = topLevelItem(r);
        rider->setExpanded(keys.count(rider->data(0, ROLE_NODE_KEY).toString()) > 0);
        for (int h = 0; h < rider->childCount(); ++h) {
            QTreeWidgetItem* horse = rider->child(h);
            // Expanding emits itemExpanded, through which build_items fills the horse.
            horse->setExpanded(keys.count(horse->data(0, ROLE_NODE_KEY).toString()) > 0);
        }
    }
}

// Records the view by identities, together with raw scroll values for the case that the topmost
// row is gone afterwards.
CheckoutViewState PaymentCheckoutTree::capture_view_state() const
{
    CheckoutViewState state;
    state.expanded_keys = expanded_node_keys();
    state.vertical_value = verticalScrollBar()->value();
    state.horizontal_value = horizontalScrollBar()->value();
    if (QTreeWidgetItem* top = itemAt(1, 1)) {
        state.top_identity = item_identity(top);
        // Zero or negative in most positions: a row scrolled 7 px beyond the upper edge gives -7.
        state.top_offset = visualItemRect(top).top();
    }
    const QModelIndex current = currentIndex();
    state.current_identity = item_identity(itemFromIndex(current));
    state.current_column = current.isValid() ? current.column() : 0;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        const QString identity = item_identity(itemFromIndex(index));
        if (!identity.isEmpty())
            state.selected_cells.emplace_back(identity, index.column());
    }
    return state;
}

void PaymentCheckoutTree::restore_view_state(const CheckoutViewState& state)
{
    // NoUpdate moves the current cell without selecting it; the selection is put back cell by cell
    // below.
    if (QTreeWidgetItem* current = item_by_identity(state.current_identity))
        selectionModel()->setCurrentIndex(indexFromItem(current, state.current_column),
                                          QItemSelectionModel::NoUpdate);
    selectionModel()->clearSelection();
    for (const auto& [identity, column] : state.selected_cells) {
        if (QTreeWidgetItem* node = item_by_identity(identity))
            selectionModel()->select(indexFromItem(node, column), QItemSelectionModel::Select);
    }
    QTreeWidgetItem* top = item_by_identity(state.top_identity);
    if (top != nullptr && !top->isHidden()) {
        scrollToItem(top, QAbstractItemView::PositionAtTop);
        // With the row at the upper edge and an offset of -7, this scrolls 7 px further and leaves
        // the row where it was.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - state.top_offset);
    } else {
        verticalScrollBar()->setValue(state.vertical_value);
    }
    // Comes last, because scrollToItem may have moved the view sideways.
    horizontalScrollBar()->setValue(state.horizontal_value);
}

QRect PaymentCheckoutTree::check_indicator_rect(const QTreeWidgetItem* node) const
{
    if (node == nullptr)
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = indexFromItem(node, 0);
    option.rect = visualRect(index);
    option.index = index;
    // Without this feature the style would reserve no place for a check box and give no usable
    // rectangle.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = node->checkState(0);
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

bool PaymentCheckoutTree::on_check_indicator(const QTreeWidgetItem* node, const QPoint& pos) const
{
    return check_indicator_rect(node).contains(pos);
}

void PaymentCheckoutTree::paint_node(QTreeWidgetItem* node)
{
    // A node is set once in a gesture, so going back and forth over it does no further work. The
    // set is emptied when the gesture starts and ends.
    if (!m_gesture_painted.insert(node).second)
        return;
    node->setCheckState(0, m_gesture_state);
}

// A left press on a check box starts a paint gesture that lasts until the release. The base class
// does not see such a press, so it neither toggles the box a second time nor starts a selection or
// a drag.
void PaymentCheckoutTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* node = itemAt(pos);
    if (event->button() == Qt::LeftButton && checkable(node) && on_check_indicator(node, pos)) {
        // The first box decides for the whole gesture: unchecked or partial turns to checked, and
        // checked to unchecked.
        m_gesture_state = node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        m_gesture_painted.clear();
        // Collects all the boxes the gesture passes into one undo step and one signal, given at
        // the release.
        begin_batch();
        m_gesture_active = true;
        setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
        paint_node(node);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void PaymentCheckoutTree::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_gesture_active) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* node = itemAt(pos);
    // Any part of the row counts from here on, not just its check box.
    if (checkable(node))
        paint_node(node);
    // Within 18 px of the upper or lower edge the list scrolls 24 px with each mouse movement, so
    // a gesture can go beyond the visible rows.
    if (pos.y() < 18)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 24);
    else if (pos.y() > viewport()->height() - 18)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 24);
    event->accept();
}

void PaymentCheckoutTree::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_gesture_active && event->button() == Qt::LeftButton) {
        m_gesture_active = false;
        m_gesture_painted.clear();
        finish_batch();
        event->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

// Shift with the up or down arrow carries the current row's tick to the next row; every other key
// goes to the base class.
void PaymentCheckoutTree::keyPressEvent(QKeyEvent* event)
{
    const bool arrow = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    if (!arrow || !(event->modifiers() & Qt::ShiftModifier)) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    QTreeWidgetItem* start = currentItem() != nullptr ? currentItem() : topLevelItem(0);
    if (start == nullptr)
        return;
    // A partly checked rider or horse is carried on as checked.
    const Qt::CheckState carry = start->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    QTreeWidgetItem* node = start;
    // Steps over placeholders and disabled paid items until a row can be ticked, or the tree ends
    // and nothing happens.
    do {
        node = event->key() == Qt::Key_Up ? itemAbove(node) : itemBelow(node);
    } while (node != nullptr && !checkable(node));
    if (node == nullptr)
        return;
    begin_batch();
    node->setCheckState(0, carry);
    setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
    scrollToItem(node);
    finish_batch();
}

// Gives the id to drag as UTF-8, or nothing if the node must stay where it is: a rider, a horse, a
// paid or disabled item, or a kind that cannot be transferred.
std::optional<QByteArray> PaymentCheckoutTree::drag_payload(const QTreeWidgetItem* node) const
{
    if (node == nullptr || node->data(0, ROLE_KIND).toString() != KIND_ITEM || node->isDisabled())
        return std::nullopt;
    const QString id = node->data(0, ROLE_ITEM_ID).toString();
    if (id.isEmpty() || is_paid(id) ||
        !payments::is_transferable_kind(node->data(0, ROLE_PAYMENT_KIND).toString().toStdString()))
        return std::nullopt;
    return id.toUtf8();
}

void PaymentCheckoutTree::startDrag(Qt::DropActions /*supported*/)
{
    QTreeWidgetItem* node = currentItem();
    const auto payload = drag_payload(node);
    if (!payload)
        return;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(PAYMENT_ITEM_MIME), *payload);
    // The drag takes over the mime data, and the tree is its parent.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    QRect rect = visualItemRect(node);
    rect.setLeft(0);
    rect.setRight(viewport()->width() - 1);
    if (rect.isValid() && !rect.isEmpty()) {
        const QPixmap image = viewport()->grab(rect);
        drag->setPixmap(image);
        // The picture hangs 32 px from its left edge, or at its last pixel when it is narrower, so
        // that the hot spot lies inside it.
        drag->setHotSpot(QPoint(std::max(0, std::min(32, image.width() - 1)), image.height() / 2));
    }
    drag->exec(Qt::MoveAction);
    // exec returns when the drag has ended, however it ended, so a cancelled one leaves no row
    // coloured.
    remove_highlight();
}

// Turns the node under the pointer into the one that would receive the drop: an item or
// placeholder stands for its horse. A rider needs at least one horse, because drop_target reads
// the row from its first child.
QTreeWidgetItem* PaymentCheckoutTree::drop_node(QTreeWidgetItem* node) const
{
    if (node == nullptr)
        return nullptr;
    const QString kind = node->data(0, ROLE_KIND).toString();
    if (kind == KIND_ITEM || kind == KIND_PLACEHOLDER)
        node = node->parent();
    if (node == nullptr)
        return nullptr;
    const QString climbed = node->data(0, ROLE_KIND).toString();
    if (climbed == KIND_HORSE || (climbed == KIND_RIDER && node->childCount() > 0))
        return node;
    return nullptr;
}

std::optional<std::pair<int, QString>> PaymentCheckoutTree::drop_target(const QTreeWidgetItem* node) const
{
    const QTreeWidgetItem* target = drop_node(const_cast<QTreeWidgetItem*>(node));
    if (target == nullptr)
        return std::nullopt;
    if (target->data(0, ROLE_KIND).toString() == KIND_HORSE)
        return std::make_pair(target->data(0, ROLE_SOURCE_ROW).toInt(), KIND_HORSE);
    // A rider has no row of its own, so its first horse's is given, and the kind tells the
    // receiver that the rider was meant.
    return std::make_pair(target->child(0)->data(0, ROLE_SOURCE_ROW).toInt(), KIND_RIDER);
}

void PaymentCheckoutTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(PAYMENT_ITEM_MIME)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PaymentCheckoutTree::dragMoveEvent(QDragMoveEvent* event)
{
    QTreeWidgetItem* target = drop_node(itemAt(event->position().toPoint()));
    // Both the place and the format have to fit; otherwise an earlier highlight is removed, so
    // that no row promises a drop it would refuse.
    if (target == nullptr || !event->mimeData()->hasFormat(QString::fromLatin1(PAYMENT_ITEM_MIME))) {
        remove_highlight();
        event->ignore();
        return;
    }
    highlight(target);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PaymentCheckoutTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    remove_highlight();
    event->accept();
}

// Reports the wish to move an item and moves no node itself; the base class is not called, so Qt
// does not rearrange the rows either.
void PaymentCheckoutTree::dropEvent(QDropEvent* event)
{
    const QByteArray payload = event->mimeData()->data(QString::fromLatin1(PAYMENT_ITEM_MIME));
    QString id = QString::fromUtf8(payload);
    // Bytes that are not valid UTF-8 decode to the replacement character. They are removed, and an
    // id left empty by that is refused below.
    id.remove(QChar::ReplacementCharacter);
    const auto target = drop_target(itemAt(event->position().toPoint()));
    // The row gets its own look back before the signal, whose receiver may change the tree.
    remove_highlight();
    if (id.isEmpty() || !target) {
        event->ignore();
        return;
    }
    emit item_drop_requested(id, target->first, target->second);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// Colours the row a drop would go to, after saving its cells for remove_highlight.
void PaymentCheckoutTree::highlight(QTreeWidgetItem* node)
{
    // Mouse moves within the same row end here; otherwise each would restart the timer and the row
    // would not open while the pointer trembles.
    if (node == m_hovered)
        return;
    remove_highlight();
    ++m_suspended;
    m_highlight_saved.clear();
    for (int c = 0; c < COLUMNS; ++c)
        m_highlight_saved.push_back({node->background(c), node->foreground(c), node->text(c)});
    for (int c = 0; c < COLUMNS; ++c) {
        node->setBackground(c, QColor(QStringLiteral("#075985")));
        node->setForeground(c, QColor(QStringLiteral("#f0f9ff")));
    }
    node->setText(3, QStringLiteral("↳ IDE KERÜL"));
    --m_suspended;
    m_hovered = node;
    m_hover_timer.start();
}

// Gives the highlighted row its saved colours and texts back. With nothing highlighted it merely
// stops the timer and clears what is already empty, so it can be called at any point.
void PaymentCheckoutTree::remove_highlight()
{
    m_hover_timer.stop();
    if (m_hovered != nullptr && m_highlight_saved.size() == static_cast<std::size_t>(COLUMNS)) {
        ++m_suspended;
        for (int c = 0; c < COLUMNS; ++c) {
            m_hovered->setBackground(c, m_highlight_saved[static_cast<std::size_t>(c)].background);
            m_hovered->setForeground(c, m_highlight_saved[static_cast<std::size_t>(c)].foreground);
            m_hovered->setText(c, m_highlight_saved[static_cast<std::size_t>(c)].text);
        }
        --m_suspended;
    }
    m_hovered = nullptr;
    m_highlight_saved.clear();
}

void PaymentCheckoutTree::on_hover_timeout()
{
    if (m_hovered == nullptr)
        return;
    // The rider above a horse is opened first, and then the horse; opening it runs build_items, so
    // its items appear during the drag.
    if (m_hovered->data(0, ROLE_KIND).toString() == KIND_HORSE && m_hovered->parent() != nullptr)
        expandItem(m_hovered->parent());
    expandItem(m_hovered);
}

} // namespace vyx::gui::checkout
