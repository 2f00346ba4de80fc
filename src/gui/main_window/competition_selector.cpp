#include "gui/main_window/competition_selector.h"

#include <algorithm>
#include <map>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QListView>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>

#include "gui/main_window/window_placement.h"

namespace vyx::gui::main_window
{

using event_session::competition_text;

namespace
{

int state_of(const portal::PortalCompetition& competition)
{
    if (!competition.is_object() || !competition.contains("state"))
        return 0;
    const auto& state = competition["state"];
    if (state.is_number_integer())
        return state.get<int>();
    if (state.is_number())
        return static_cast<int>(state.get<double>());
    if (state.is_string()) {
        bool ok = false;
        const int value = QString::fromStdString(state.get<std::string>()).trimmed().toInt(&ok);
        return ok ? value : 0;
    }
    return 0;
}

QString day_of(const portal::PortalCompetition& competition)
{
    const QString day = competition_text(competition, "day").trimmed();
    return day.isEmpty() ? QStringLiteral("Versenynap nincs megadva") : day;
}

QString finished_mark(const portal::PortalCompetition& competition)
{
    return state_of(competition) == COMPETITION_STATE_FINISHED ? QStringLiteral("✓ ") : QString();
}

} // namespace

QString shown_start_time(const QString& start_time)
{
    static const QRegularExpression clock(QStringLiteral("^(\\d{2}:\\d{2})(:\\d{2})?$"));
    const QString trimmed = start_time.trimmed();
    const auto match = clock.match(trimmed);
    return match.hasMatch() ? match.captured(1) : trimmed;
}

QString competition_selector_label(const portal::PortalCompetition& competition)
{
    QStringList head;
    const QString day = competition_text(competition, "day").trimmed();
    const QString start = shown_start_time(competition_text(competition, "start_time"));
    if (!day.isEmpty())
        head << day;
    if (!start.isEmpty())
        head << start;
    return finished_mark(competition) + head.join(QLatin1Char(' ')) + QStringLiteral(" | ") +
           competition_text(competition, "title");
}

QString competition_popup_label(const portal::PortalCompetition& competition)
{
    QStringList parts;
    const QString start = shown_start_time(competition_text(competition, "start_time"));
    const QString title = competition_text(competition, "title");
    if (!start.isEmpty())
        parts << start;
    if (!title.isEmpty())
        parts << title;
    return finished_mark(competition) + parts.join(QStringLiteral(" | "));
}

void populate_competition_selector(QComboBox& combo, const portal::PortalCompetitionList& competitions)
{
    if (!competitions.is_array())
        return;
    std::map<QString, int> per_day;
    for (const auto& competition : competitions)
        ++per_day[day_of(competition)];
    auto* model = qobject_cast<QStandardItemModel*>(combo.model());
    std::optional<QString> previous_day;
    for (const auto& competition : competitions) {
        const QString day = day_of(competition);
        if (!previous_day || *previous_day != day) {
            previous_day = day;
            auto* heading = new QStandardItem(
                QStringLiteral("  %1  ·  %2 VERSENYSZÁM").arg(day.toUpper()).arg(per_day[day]));
            heading->setData(true, COMPETITION_DAY_HEADER_ROLE);
            heading->setBackground(QColor(QStringLiteral("#0b4968")));
            heading->setForeground(QColor(QStringLiteral("#7ddcff")));
            QFont bold = combo.font();
            bold.setBold(true);
            heading->setFont(bold);
            heading->setFlags(Qt::NoItemFlags);
            if (model)
                model->appendRow(heading);
            else
                delete heading;
        }
        const int state = state_of(competition);
        combo.addItem(competition_selector_label(competition), competition_text(competition, "id"));
        const int row = combo.count() - 1;
        combo.setItemData(row, competition_popup_label(competition), COMPETITION_POPUP_LABEL_ROLE);
        combo.setItemData(row, state, COMPETITION_STATE_ROLE);
        if (state == COMPETITION_STATE_FINISHED) {
            combo.setItemData(row, QColor(QStringLiteral("#737b84")), Qt::ForegroundRole);
            combo.setItemData(row, QColor(QStringLiteral("#eceff1")), Qt::BackgroundRole);
        }
    }
}

bool mark_competition_completed(QComboBox& combo, int row)
{
    if (row < 0 || row >= combo.count() || combo.itemData(row).isNull())
        return false;
    const QString mark = QStringLiteral("✓ ");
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
    const QVariant data = combo.currentData();
    if (data.isNull() || data.toString().isEmpty())
        return std::nullopt;
    return data.toString();
}

int competition_popup_width(int widest_item, int screen_width)
{
    return std::min(std::max(620, screen_width - 32), std::max(620, std::max(520, widest_item) + 80));
}

QSize CompetitionSelectorDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int minimum = index.data(COMPETITION_DAY_HEADER_ROLE).toBool() ? 38 : 36;
    size.setHeight(std::max(size.height(), minimum));
    return size;
}

void CompetitionSelectorDelegate::initStyleOption(QStyleOptionViewItem* option,
                                                  const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QString popup = index.data(COMPETITION_POPUP_LABEL_ROLE).toString();
    if (!popup.isEmpty())
        option->text = popup;
}

RightAnchoredPopupFilter::RightAnchoredPopupFilter(QComboBox* combo)
    : QObject(combo), m_combo(combo), m_popup_width(combo->width())
{
    if (QWidget* window = combo->view()->window())
        window->installEventFilter(this);
}

void RightAnchoredPopupFilter::set_popup_width(int width)
{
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
    const int width = std::min(m_popup_width, std::max(320, available.width() - 32));
    view->setFixedWidth(width);
    view->doItemsLayout();
    QList<int> heights;
    for (int row = 0; row < m_combo->count(); ++row)
        heights << view->sizeHintForIndex(m_combo->model()->index(row, m_combo->modelColumn())).height();
    const int combo_right = m_combo->mapToGlobal(QPoint(m_combo->width() - 1, 0)).x() + 1;
    const auto placement = competition_popup_placement(width, heights, available, combo_right);
    QWidget* window = view->window();
    window->resize(placement.width, placement.height);
    window->move(placement.x, window->y());
}

} // namespace vyx::gui::main_window
