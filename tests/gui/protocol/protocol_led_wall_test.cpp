/*
 * Clicks the protocol widget's LED wall and running-time buttons and checks the state, tooltip and
 * warnings that follow. The tests that build a widget fill fixture.options with settings and owner
 * callbacks, then call build(), and read the outcome from the buttons and from the prompts
 * recorded by fixture.prompter. A switch shows what the owner answered to a click, not merely that
 * it was clicked. The last test needs no widget and looks at the pixels of the two icons.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/errors.h"
#include "gui/look/screenshot.h"
#include "gui/protocol/led_wall_icons.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using test::ProtocolFixture;

// The SHOW texts are expected on an unchecked button and BACK_TO_LIVE on a checked one, whichever
// of the two switches it is.
const QString SHOW_FINAL = QStringLiteral("Az aktuális végeredmény megjelenítése a nagy LED-falon");
const QString SHOW_CHAMPIONSHIP = QStringLiteral("A bajnoki eredmény megjelenítése a nagy LED-falon");
const QString BACK_TO_LIVE = QStringLiteral("Visszatérés az élő versenykijelzéshez a nagy LED-falon");

// Both wall switches go through one table. The owner's answer decides whether the click holds:
// with checked_before false and an answer of true the button ends checked, while an answer of
// false puts it back to unchecked and brings up one warning.
TEST(ProtocolLedWall, SwitchesTakeTheOwnersAnswer)
{
    struct Case
    {
        const char* name;
        bool championship;
        bool checked_before;
        // True accepts the switch and false refuses it. A missing callback has to end like a
        // refusal, with the old state and the same warning.
        std::optional<bool> owner_answer; // none: no callback
        bool checked_after;
        // A nullptr means that no warning at all may appear.
        const char* warning;
    };
    // Refusals in both directions share this text, so it does not tell whether the results or the
    // live display was asked for.
    const char* final_warning = "A nagy LED-fal nem váltható át. Ellenőrizd a kijelzőgép kapcsolatát.";
    const char* championship_warning = "A bajnoki eredmény nem küldhető ki a nagy LED-falra.";
    const std::vector<Case> cases = {
        {"final results shown", false, false, true, true, nullptr},
        {"final results refused", false, false, false, false, final_warning},
        {"back to live refused", false, true, false, true, final_warning},
        {"final results without callback", false, false, std::nullopt, false, final_warning},
        {"championship shown", true, false, true, true, nullptr},
        {"championship refused", true, false, false, false, championship_warning},
        {"championship back to live", true, true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
        std::vector<bool> asked;
        if (c.owner_answer.has_value()) {
            // The answer is copied into the lambda, while asked is held by reference so that the
            // test can read the request after the click.
            auto answer = [&asked, result = *c.owner_answer](bool displayed) {
                asked.push_back(displayed);
                return result;
            };
            // Only the button under test gets a callback; the other option stays unset.
            if (c.championship) {
                fixture.options.championship_led_fixed_callback = answer;
            } else {
                fixture.options.final_results_display_callback = answer;
            }
        }
        // Without available set to true the championship button would be hidden.
        fixture.options.championship_led_settings = {{"available", true}};
        ProtocolWidget& widget = fixture.build();
        QPushButton* button = c.championship ? widget.championship_results_display_button()
                                             : widget.final_results_display_button();
        // Sets the starting state without a click. This must not reach the owner, because asked
        // may hold only the one request made by the click below.
        if (c.championship) {
            widget.update_championship_results_display_button(c.checked_before);
        } else {
            widget.update_final_results_display_button(c.checked_before);
        }
        // click() runs the connected handlers before it returns, so the checks that follow need no
        // event loop.
        button->click();

        if (c.owner_answer.has_value()) {
            // The braces build a vector of one element, the requested state: checked_before false
            // gives {true}. With parentheses the bool would be taken as a size, and (true) would
            // give one element that is false.
            EXPECT_EQ(asked, std::vector<bool>{!c.checked_before});
        }
        EXPECT_EQ(button->isChecked(), c.checked_after);
        // The tooltip tells what the next click would do, so it follows the final state. After a
        // refused return to live the button is still checked and must still offer the return.
        EXPECT_EQ(button->toolTip(),
                  c.checked_after ? BACK_TO_LIVE : (c.championship ? SHOW_CHAMPIONSHIP : SHOW_FINAL));
        const auto warnings = fixture.prompter.calls_of(look::PromptKind::Warning);
        if (c.warning != nullptr) {
            // An ASSERT, because warnings[0] must not be read from an empty list.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].title, QStringLiteral("Nagy LED-fal"));
            EXPECT_EQ(warnings[0].text, QString::fromUtf8(c.warning));
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// The two switches exclude each other when clicked: turning one on has to uncheck the other and
// give it back its SHOW tooltip, although nobody clicked that other button.
TEST(ProtocolLedWall, FinalResultsAndChampionshipAreOneWall)
{
    ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
    // Both callbacks accept everything, so a button that becomes unchecked here can only have been
    // displaced by the other one.
    fixture.options.final_results_display_callback = [](bool) { return true; };
    fixture.options.championship_led_fixed_callback = [](bool) { return true; };
    fixture.options.championship_led_settings = {{"available", true}};
    ProtocolWidget& widget = fixture.build();
    QPushButton* final_button = widget.final_results_display_button();
    QPushButton* championship_button = widget.championship_results_display_button();

    final_button->click();
    championship_button->click();
    EXPECT_TRUE(championship_button->isChecked());
    EXPECT_FALSE(final_button->isChecked());
    EXPECT_EQ(final_button->toolTip(), SHOW_FINAL);

    final_button->click();
    EXPECT_TRUE(final_button->isChecked());
    EXPECT_FALSE(championship_button->isChecked());
    EXPECT_EQ(championship_button->toolTip(), SHOW_CHAMPIONSHIP);

    // The owner's own setting of the championship button leaves the final results alone.
    widget.update_championship_results_display_button(true);
    EXPECT_TRUE(final_button->isChecked());
}

// A click sends one reload and locks the button until the reset timer fires. Success and failure
// differ only in the tooltip shown meanwhile; the lock and the way back are the same.
TEST(ProtocolLedWall, ReloadIsHeldBackUntilTheTimerGivesItBack)
{
    for (bool sent : {true, false}) {
        SCOPED_TRACE(sent);
        ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
        int reloads = 0;
        fixture.options.led_wall_reload_callback = [&reloads, sent] {
            ++reloads;
            return sent;
        };
        ProtocolWidget& widget = fixture.build();
        QPushButton* button = widget.led_wall_reload_button();
        button->click();
        EXPECT_EQ(reloads, 1);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(),
                  sent ? QStringLiteral("A frissítési parancs elküldve a nagy LED-falnak.")
                       : QStringLiteral("A nagy LED-fal frissítése nem sikerült; ellenőrizd a kapcsolatot."));
        EXPECT_TRUE(widget.led_wall_reload_reset_timer()->isActive());
        EXPECT_EQ(widget.led_wall_reload_reset_timer()->interval(), 3500);
        // A failed reload is told by the tooltip alone, unlike a refused switch, which brings up a
        // warning.
        EXPECT_TRUE(fixture.prompter.calls().empty());
        // Waits in real time with the event loop running, since the timer could not fire
        // otherwise. The limit of 10000 ms leaves ample room above the 3500 ms interval.
        EXPECT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, 10000));
        EXPECT_EQ(button->toolTip(), QStringLiteral("A nagy LED-fal böngészőjének újratöltése"));
    }
}

TEST(ProtocolLedWall, ChampionshipButtonOnlyWithChampionshipRiders)
{
    for (bool available : {true, false}) {
        ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
        fixture.options.championship_led_settings = {{"available", available}};
        ProtocolWidget& widget = fixture.build();
        // isHidden() is asked because the widget is never shown here: isVisible() would be false
        // in both cases and could not tell them apart.
        EXPECT_EQ(widget.championship_results_display_button()->isHidden(), !available);
    }
}

// Here the callback returns the state that now holds, not whether the request succeeded. Starting
// from off, a click asks for true; an answer of false leaves the button unchecked without a
// warning, since the owner has decided and nothing failed.
TEST(ProtocolRunningTime, TheButtonShowsWhatTheOwnerAnswered)
{
    // Opposite is a valid answer that overrules the click, while Fails throws and gives no state
    // at all.
    enum class Answer
    {
        AsAsked,
        Opposite,
        Fails,
    };
    struct Case
    {
        const char* name;
        bool enabled;
        Answer answer;
        bool checked_after;
    };
    const std::vector<Case> cases = {
        {"switched on", false, Answer::AsAsked, true},
        {"switched off", true, Answer::AsAsked, false},
        {"kept off by the owner", false, Answer::Opposite, false},
        {"kept on by the owner", true, Answer::Opposite, true},
        {"saving failed while switching on", false, Answer::Fails, false},
        {"saving failed while switching off", true, Answer::Fails, true},
    };
    const char* failure = "A beállítás nem menthető.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
        std::vector<bool> asked;
        fixture.options.led_running_time_enabled = c.enabled;
        fixture.options.led_running_time_callback = [&asked, &c, failure](bool visible) {
            asked.push_back(visible);
            if (c.answer == Answer::Fails) {
                // The click handler has to turn this exception into a warning with the same text
                // and put the button back to its state before the click.
                throw UserError(failure);
            }
            return c.answer == Answer::AsAsked ? visible : !visible;
        };
        ProtocolWidget& widget = fixture.build();
        QPushButton* button = widget.led_running_time_button();
        // These two are preconditions: a button that is not checkable would keep isChecked() false
        // whatever the owner answered.
        ASSERT_FALSE(button->isHidden());
        ASSERT_TRUE(button->isCheckable());
        // The first state comes from the option alone. Building must not call the owner, as asked
        // may hold just the click's request afterwards.
        EXPECT_EQ(button->isChecked(), c.enabled);

        button->click();
        EXPECT_EQ(asked, std::vector<bool>{!c.enabled});
        EXPECT_EQ(button->isChecked(), c.checked_after);
        const auto warnings = fixture.prompter.calls_of(look::PromptKind::Warning);
        if (c.answer == Answer::Fails) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].text, QString::fromUtf8(failure));
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// Without a callback the button stays away even when the setting is on, so the stored value alone
// does not bring it up.
TEST(ProtocolRunningTime, NoButtonWithoutAnOwnerToSaveIt)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        ProtocolFixture fixture(models::MODE_FAULTS_TIME.data());
        fixture.options.led_running_time_enabled = enabled;
        ProtocolWidget& widget = fixture.build();
        // The widget must be shown first, otherwise isVisible() would be false for any button and
        // the check would prove nothing.
        widget.show();
        EXPECT_FALSE(widget.led_running_time_button()->isVisible());
    }
}

TEST(ProtocolRunningTime, SitsBesideTheWallButtonsWithItsHint)
{
    ProtocolFixture fixture(models::MODE_FAULTS_TIME.data(), 12);
    fixture.options.led_running_time_enabled = true;
    fixture.options.led_running_time_callback = [](bool visible) { return visible; };
    // The three values agree with each other: 420 / 350 is 1.2 minutes, which is 72 seconds.
    fixture.options.course_data = {{"speed", "350"}, {"length", "420"}, {"time_allowed", "72"}};
    ProtocolWidget& widget = fixture.build();
    widget.show();
    // Lets the pending layout work run, so that the geometry compared below is the final one.
    QCoreApplication::processEvents();
    QPushButton* button = widget.led_running_time_button();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("Futó pályaidő"));
    EXPECT_EQ(
        button->toolTip(),
        QStringLiteral("Kikapcsolva futás közben a lovas neve vagy az induló sorszáma marad a kijelzőn."));
    // geometry() is relative to the parent, so the comparison of left and right edges below has
    // meaning only if both buttons share one parent.
    EXPECT_EQ(button->parentWidget(), widget.final_results_display_button()->parentWidget());
    EXPECT_LT(button->geometry().right(), widget.final_results_display_button()->geometry().left());
    look::save_screenshot(widget, QStringLiteral("protocol-running-time-toggle"));
}

// The side is the asked size cut down to a whole number, but at least 18: 12 gives 18, 23 stays
// 23, and 24.7 gives 24, not 25.
TEST(ProtocolLedWall, IconsAreSquareAndAtLeastEighteenPixels)
{
    struct Case
    {
        double asked;
        int side;
    };
    for (const Case& c : {Case{12, 18}, Case{23, 23}, Case{24.7, 24}}) {
        SCOPED_TRACE(c.asked);
        for (const QPixmap& icon : {led_wall_screen_icon(c.asked), championship_led_wall_icon(c.asked)}) {
            const QImage image = icon.toImage();
            EXPECT_EQ(image.size(), QSize(c.side, c.side));
            // Two opposite corners must be fully transparent, so the drawing may not fill the
            // whole square.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(c.side - 1, c.side - 1)), 0);
        }
    }
    // The screen's fill shows left of the letter; the letter's gold stands on its stem.
    const QImage championship = championship_led_wall_icon(48).toImage();
    // At side 48 the point (18, 20) is gold on the championship icon and plain screen fill on the
    // other one, which shows that the letter is drawn on the first icon only.
    EXPECT_EQ(championship.pixelColor(10, 20), QColor(QStringLiteral("#09253d")));
    EXPECT_EQ(championship.pixelColor(18, 20), QColor(QStringLiteral("#ffd966")));
    EXPECT_EQ(led_wall_screen_icon(48).toImage().pixelColor(18, 20), QColor(QStringLiteral("#09253d")));
}

} // namespace
} // namespace vyx::gui::protocol
