/*
 * Fills the competition combo box, answers questions about its rows, and draws and places its open
 * list. Headings and competitions share one model and are told apart by Qt::UserRole, which holds
 * an id on competition rows and nothing on headings. The delegate swaps in the longer popup label
 * while the list is drawn, and the event filter moves the list after it is shown.
 */
#include "gui/main_window/competition_selector.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QListView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>

#include "gui/main_window/window_placement.h"

namespace vyx::gui::main_window
{

void populate_competition_selector(QComboBox& combo, const portal::PortalCompetitionList& competitions)
{
    // Headings need the item model for their flags and colours. With another kind of model the
    // cast gives null and the headings are left out, while competitions are still added.
    auto* model = qobject_cast<QStandardItemModel*>(combo.model());
    for (const auto& entry : event_session::competition_selector_rows(competitions)) {
        if (entry.heading) {
            auto* heading = new QStandardItem(entry.label);
            heading->setData(true, COMPETITION_DAY_HEADER_ROLE);
            heading->setBackground(QColor(QStringLiteral("#0b4968")));
            heading->setForeground(QColor(QStringLiteral("#7ddcff")));
            QFont bold = combo.font();
            bold.setBold(true);
            heading->setFont(bold);
            // Without flags the heading can be neither selected nor highlighted.
            heading->setFlags(Qt::NoItemFlags);
            if (model)
                model->appendRow(heading);
            else
                delete heading;
            continue;
        }
        combo.addItem(entry.label, entry.id);
        // addItem appends, so the new row is the last one.
        const int row = combo.count() - 1;
        combo.setItemData(row, entry.popup_label, COMPETITION_POPUP_LABEL_ROLE);
        combo.setItemData(row, entry.state, COMPETITION_STATE_ROLE);
        if (entry.state == COMPETITION_STATE_FINISHED) {
            combo.setItemData(row, QColor(QStringLiteral("#737b84")), Qt::ForegroundRole);
            combo.setItemData(row, QColor(QStringLiteral("#eceff1")), Qt::BackgroundRole);
        }
    }
}

bool mark_competition_completed(QComboBox& combo, int row)
{
    // The null check turns away day headings, which have a row but no id.
    if (row < 0 || row >= combo.count() || combo.itemData(row).isNull())
        return false;
    const QString mark = QStringLiteral("✓ ");
    // The prefix test makes repeated calls harmless: "✓ A" stays "✓ A". The popup label is tested
    // separately, and an empty one stays empty.
    if (const QString text = combo.itemText(row); !text.startsWith(mark))
        combo.setItemText(row, mark + text);
    if (const QString popup = combo.itemData(row, COMPETITION_POPUP_LABEL_ROLE).toString();
        !popup.isEmpty() && !popup.startsWith(mark))
        combo.setItemData(row, mark + popup, COMPETITION_POPUP_LABEL_ROLE);
    combo.setItemData(row, QColor(QStringLiteral("#737b84")), Qt::ForegroundRole);
    combo.setItemData(row, QColor(QStringLiteral("#eceff1")), Qt::BackgroundRole);
    return true;
}

int first_competition_index(const QComboBox& combo)
{
    for (int row = 0; row < combo.count(); ++row) {
        if (!combo.itemData(row).isNull())
            return row;
    }
    return -1;
}

std::optional<QString> current_competition_id(const QComboBox& combo)
{
    // With no current row or a heading the data is null; an empty id also counts as no
    // competition.
    const QVariant data = combo.currentData();
    if (data.isNull() || data.toString().isEmpty())
        return std::nullopt;
    return data.toString();
}

QSize CompetitionSelectorDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    // The base class measures through initStyleOption, so the height belongs to the popup label. A
    // hint of 24 becomes 38 for a heading and 36 for a row, while 50 stays 50.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int minimum = index.data(COMPETITION_DAY_HEADER_ROLE).toBool() ? 38 : 36;
    size.setHeight(std::max(size.height(), minimum));
    return size;
}

void CompetitionSelectorDelegate::initStyleOption(QStyleOptionViewItem* option,
                                                  const QModelIndex& index) const
{
    // The base call must come first, since it fills in the text replaced here. The model keeps its
    // own label, which the closed combo shows.
    QStyledItemDelegate::initStyleOption(option, index);
    const QString popup = index.data(COMPETITION_POPUP_LABEL_ROLE).toString();
    if (!popup.isEmpty())
        option->text = popup;
}

// The combo is the parent and so owns the filter. The filter watches the window around the list
// view, because that window is what gets shown and moved.
RightAnchoredPopupFilter::RightAnchoredPopupFilter(QComboBox* combo)
    : QObject(combo), m_combo(combo), m_popup_width(combo->width())
{
    if (QWidget* window = combo->view()->window())
        window->installEventFilter(this);
}

void RightAnchoredPopupFilter::set_popup_width(int width)
{
    // The list is at least as wide as the combo. Wrapping without uniform sizes lets a long label
    // take a taller row instead of being cut.
    m_popup_width = std::max(m_combo->width(), width);
    QAbstractItemView* view = m_combo->view();
    view->setMinimumWidth(m_popup_width);
    view->setMaximumWidth(m_popup_width);
    view->setTextElideMode(Qt::ElideNone);
    if (auto* list = qobject_cast<QListView*>(view)) {
        list->setWordWrap(true);
        list->setUniformItemSizes(false);
        list->setSpacing(2);
    }
}

bool RightAnchoredPopupFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Posted so that the combo box finishes its own placement first, which would otherwise
    // override this one. The event itself is passed on.
    if (event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] { reposition(); });
    return QObject::eventFilter(watched, event);
}

void RightAnchoredPopupFilter::reposition()
{
    QScreen* screen = m_combo->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QAbstractItemView* view = m_combo->view();
    // Leaves 32 px of the screen free but does not go below 320: a wanted 600 on 500 available
    // gives 468, and on 300 available gives 320. m_popup_width is unchanged, so a wider screen
    // gets the full width again.
    const int width = std::min(m_popup_width, std::max(320, available.width() - 32));
    view->setFixedWidth(width);
    // Laid out at the new width before the heights are read, as wrapping depends on the width.
    view->doItemsLayout();
    QList<int> heights;
    for (int row = 0; row < m_combo->count(); ++row)
        heights << view->sizeHintForIndex(m_combo->model()->index(row, m_combo->modelColumn())).height();
    // Maps the last pixel and adds 1 to get the edge just past the combo: at x 100 with width 200
    // that is 299 + 1 = 300.
    const int combo_right = m_combo->mapToGlobal(QPoint(m_combo->width() - 1, 0)).x() + 1;
    const auto placement = competition_popup_placement(width, heights, available, combo_right);
    QWidget* window = view->window();
    window->resize(placement.width, placement.height);
    // The vertical position stays as the combo box chose it.
    window->move(placement.x, window->y());
}

} // namespace vyx::gui::main_window
