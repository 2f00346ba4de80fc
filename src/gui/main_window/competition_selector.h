#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStyledItemDelegate>

#include "gui/event_session/competition_list.h"
#include "portal/competition_tree.h"

class QComboBox;

namespace vyx::gui::main_window
{

// Item data roles of the competition selector besides Qt::UserRole (the competition id).
inline constexpr int COMPETITION_STATE_ROLE = Qt::UserRole + 1;
inline constexpr int COMPETITION_DAY_HEADER_ROLE = Qt::UserRole + 2;
inline constexpr int COMPETITION_POPUP_LABEL_ROLE = Qt::UserRole + 3;
using event_session::competition_popup_label;
using event_session::competition_selector_label;
using event_session::COMPETITION_STATE_FINISHED;
using event_session::shown_start_time;

// Appends the list's day headings and competition rows; the caller clears the selector first.
void populate_competition_selector(QComboBox& combo, const portal::PortalCompetitionList& competitions);
// Marks a row as finished: "✓ " once before its label and its popup label, greyed. False without the row.
bool mark_competition_completed(QComboBox& combo, int row);

// The first row with a competition id, else -1.
int first_competition_index(const QComboBox& combo);
// The competition id of the current row, or nothing.
std::optional<QString> current_competition_id(const QComboBox& combo);
using event_session::competition_popup_width;
using event_session::find_competition;

// Draws the open list: a popup label in place of the text; day headings 38 px, rows 36 px at least.
class CompetitionSelectorDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Keeps the selector's open list anchored to the combo's right edge and inside the available area.
class RightAnchoredPopupFilter : public QObject
{
public:
    explicit RightAnchoredPopupFilter(QComboBox* combo);

    void set_popup_width(int width);
    int popup_width() const { return m_popup_width; }
    // Places the open list now (the filter does it on the next turn after the list is shown).
    void reposition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* m_combo;
    int m_popup_width;
};

} // namespace vyx::gui::main_window
