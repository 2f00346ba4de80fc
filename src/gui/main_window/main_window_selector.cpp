// The competition selector and the event details as the window shows them.
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>

#include "gui/main_window/competition_selector.h"
#include "gui/event_session/event_details.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

void MainWindow::refill_competition_selector(const portal::PortalCompetitionList& competitions,
                                             const std::optional<QString>& wanted_id)
{
    if (!event_competition_combo)
        return;
    // A refill never starts a load by itself.
    const QSignalBlocker blocker(event_competition_combo);
    // The order matters: the items must exist before the popup width is measured from their texts
    // and before the wanted id can be searched for.
    event_competition_combo->clear();
    populate_competition_selector(*event_competition_combo, competitions);
    fit_competition_popup_width();
    // findData gives -1 for an id that is no longer listed, the same value as for no wish at all,
    // so both cases fall back to the first competition.
    int index = wanted_id ? event_competition_combo->findData(*wanted_id) : -1;
    if (index < 0)
        index = first_competition_index(*event_competition_combo);
    event_competition_combo->setCurrentIndex(index);
    event_competition_combo->setEnabled(event_competition_combo->count() > 0);
    // The tooltip set while fitting the width dates from before the final selection, so it is set
    // again here.
    event_competition_combo->setToolTip(event_competition_combo->currentText());
}

void MainWindow::fit_competition_popup_width()
{
    if (!event_competition_combo)
        return;
    const QFontMetrics metrics(event_competition_combo->font());
    // The popup is sized for the longest item text, with 520 pixels as the least width asked for.
    int widest = 520;
    for (int row = 0; row < event_competition_combo->count(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(event_competition_combo->itemText(row)));
    // The selector's own screen is preferred, then the primary one; 1920 serves only when neither
    // exists.
    int screen_width = 1920;
    if (const QScreen* screen = event_competition_combo->screen())
        screen_width = screen->availableGeometry().width();
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        screen_width = primary->availableGeometry().width();
    event_competition_combo->setMinimumWidth(240);
    event_competition_combo->setMaximumWidth(QWIDGETSIZE_MAX);
    event_competition_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stabilize_competition_selector_width();
    if (competition_popup_filter)
        competition_popup_filter->set_popup_width(competition_popup_width(widest, screen_width));
    event_competition_combo->setToolTip(event_competition_combo->currentText());
}

// The summary goes to both labels, and each may be missing.
void MainWindow::update_event_details(const portal::PortalCompetitionList& competitions,
                                      const std::optional<portal::PortalCompetition>& selected)
{
    const event_session::EventDetailsText text = event_session::event_details_text(competitions, selected);
    for (QLabel* label : {event_details_label, header_event_details_label}) {
        if (label)
            label->setText(text.summary);
    }
    if (event_details_label)
        event_details_label->setToolTip(text.tooltip);
    // An absent start or course-building text leaves the label's previous text in place; it is not
    // cleared.
    if (text.competition_start && event_competition_start_label)
        event_competition_start_label->setText(*text.competition_start);
    if (text.course_build && event_course_build_label)
        event_course_build_label->setText(*text.course_build);
}

} // namespace vyx::gui::main_window
