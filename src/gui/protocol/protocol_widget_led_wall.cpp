/*
 * Switches the LED displays from the window's buttons, through callbacks supplied from outside. A
 * click flips a checkable button before its handler runs, so the handler sets it again to match
 * the outcome, and a missing callback counts as a failure for the large wall. The final and
 * championship results exclude each other on the wall, so switching one on clears the other's
 * button. Reloading locks its button until a timer restores it.
 */
#include "gui/protocol/protocol_widget.h"

#include <exception>

#include <QPushButton>
#include <QTimer>

#include "gui/look/prompter.h"

namespace vyx::gui::protocol
{
namespace
{

const QString BACK_TO_LIVE = QStringLiteral("Visszatérés az élő versenykijelzéshez a nagy LED-falon");
const QString WALL_TITLE = QStringLiteral("Nagy LED-fal");

} // namespace

// Clears the championship button only when switching on; switching off says nothing about the
// other view.
void ProtocolWidget::update_final_results_display_button(bool displayed)
{
    m_final_results_display_button->setChecked(displayed);
    if (displayed) {
        update_championship_results_display_button(false);
    }
    m_final_results_display_button->setToolTip(
        displayed ? BACK_TO_LIVE : QStringLiteral("Az aktuális végeredmény megjelenítése a nagy LED-falon"));
}

// Does not touch the final results button. The handler that switches the championship view on
// clears it afterwards, so the two update methods never call each other in a circle.
void ProtocolWidget::update_championship_results_display_button(bool displayed)
{
    m_championship_results_display_button->setChecked(displayed);
    m_championship_results_display_button->setToolTip(
        displayed ? BACK_TO_LIVE : QStringLiteral("A bajnoki eredmény megjelenítése a nagy LED-falon"));
}

void ProtocolWidget::show_final_results_on_led_wall(bool displayed)
{
    const bool ok = m_final_results_display_callback && m_final_results_display_callback(displayed);
    if (!ok) {
        // The wall did not change, so the button returns to its state before the click: a failed
        // switch to true leaves it unchecked.
        update_final_results_display_button(!displayed);
        m_prompter.warning(
            this, WALL_TITLE,
            QStringLiteral("A nagy LED-fal nem váltható át. Ellenőrizd a kijelzőgép kapcsolatát."));
        return;
    }
    update_final_results_display_button(displayed);
}

void ProtocolWidget::show_championship_results_on_led_wall(bool displayed)
{
    const bool ok = m_championship_led_fixed_callback && m_championship_led_fixed_callback(displayed);
    if (!ok) {
        update_championship_results_display_button(!displayed);
        m_prompter.warning(this, WALL_TITLE,
                           QStringLiteral("A bajnoki eredmény nem küldhető ki a nagy LED-falra."));
        return;
    }
    update_championship_results_display_button(displayed);
    if (displayed) {
        update_final_results_display_button(false);
    }
}

void ProtocolWidget::reload_large_led_wall()
{
    m_led_wall_reload_button->setEnabled(false);
    const bool ok = m_led_wall_reload_callback && m_led_wall_reload_callback();
    m_led_wall_reload_button->setToolTip(
        ok ? QStringLiteral("A frissítési parancs elküldve a nagy LED-falnak.")
           : QStringLiteral("A nagy LED-fal frissítése nem sikerült; ellenőrizd a kapcsolatot."));
    // Started after failure as well as success, otherwise the button would stay disabled for good
    // after a failed attempt.
    m_led_wall_reload_reset_timer->start(3500);
}

void ProtocolWidget::restore_led_wall_reload_button()
{
    m_led_wall_reload_button->setEnabled(true);
    m_led_wall_reload_button->setToolTip(QStringLiteral("A nagy LED-fal böngészőjének újratöltése"));
}

void ProtocolWidget::update_led_running_time_button(bool visible)
{
    m_led_running_time_enabled = visible;
    m_led_running_time_button->setChecked(visible);
}

void ProtocolWidget::set_led_running_time_visible(bool visible)
{
    // The click has already flipped the button; until the owner answers, the old state stands.
    bool shown = m_led_running_time_enabled;
    if (m_led_running_time_callback) {
        try {
            // The callback's answer decides, not the click: if true is requested and false comes
            // back, the button ends up unchecked.
            shown = m_led_running_time_callback(visible);
        } catch (const std::exception& error) {
            // The button is put right before the warning opens, so it does not show the refused
            // state behind the message.
            update_led_running_time_button(shown);
            m_prompter.warning(this, QStringLiteral("LED kijelző"), QString::fromUtf8(error.what()));
            return;
        }
    }
    update_led_running_time_button(shown);
}

} // namespace vyx::gui::protocol
