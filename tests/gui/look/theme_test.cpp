/*
 * Renders small widgets under the main window and dialog style sheets and compares the resulting
 * colours, then checks the order of rules in the sheet text and the life of the fade-in effect.
 * Colour tests build a widget tree, show it so that the sheets are applied, and read pixels or the
 * palette. The fade tests follow one shared resource, the widget's single graphics effect:
 * starting a fade replaces it, and ending a fade may take away its own effect but no other. They
 * jump an animation to its end instead of waiting for it.
 */
#include "gui/look/theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/paths.h"

namespace vyx::gui::look
{
namespace
{

// A stand-in for the main window: the widget that carries the main window sheet.
std::unique_ptr<QWidget> main_window()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("MainWindow"));
    // A plain QWidget used as a window does not reliably paint a sheet's background without this
    // attribute.
    window->setAttribute(Qt::WA_StyledBackground);
    window->setStyleSheet(MAIN_WINDOW_STYLESHEET);
    window->resize(320, 160);
    return window;
}

QColor fill_of(QWidget& widget)
{
    // Away from the centred text and the rounded corners.
    const QImage image = widget.grab().toImage();
    // Six logical pixels from the left, scaled to the grab: at pixel ratio 2 a 120 wide button
    // gives a 240 wide image and x = 6 * 240 / 120 = 12. Multiplying first avoids losing a
    // fraction of the ratio.
    return image.pixelColor(6 * image.width() / widget.width(), image.height() / 2);
}

struct ButtonCase
{
    const char* name;
    bool in_dialog;
    const char* variant;
    bool enabled;
    const char* fill;
};

TEST(Theme, ButtonFillFollowsTheNearestSheet)
{
    // A variant colours a button under the main window's sheet. In a themed dialog the dialog's
    // own sheet is nearer to the button and wins, so primary and danger come out alike.
    const ButtonCase cases[] = {
        {"primary in the main window", false, "primary", true, "#087ead"},
        {"disabled primary keeps its fill", false, "primary", false, "#087ead"},
        {"primary in a themed dialog looks like a dialog button", true, "primary", true, "#0c3858"},
        {"danger in a themed dialog looks like a dialog button", true, "danger", true, "#0c3858"},
        {"disabled dialog button", true, nullptr, false, "#132d40"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto window = main_window();
        QWidget* host = window.get();
        // The dialog is a child of the window and so inherits the main window's sheet, which is
        // what the dialog's sheet has to override. It stays hidden in the cases that do not use
        // it.
        auto* dialog = new QDialog(window.get());
        if (item.in_dialog) {
            // Passing false leaves out the fade, whose opacity effect would otherwise blend into
            // the grabbed colour.
            apply_modern_dialog_style(dialog, false);
            dialog->resize(240, 120);
            host = dialog;
        }
        auto* layout = new QVBoxLayout(host);
        auto* button = new QPushButton(QStringLiteral("OK"), host);
        button->setMinimumWidth(120);
        if (item.variant)
            set_variant(button, QString::fromLatin1(item.variant));
        button->setEnabled(item.enabled);
        layout->addWidget(button);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
        EXPECT_EQ(fill_of(*button).name(), QString::fromLatin1(item.fill));
    }
}

TEST(Theme, DashboardRuleNamesTheBackgroundPictureOnceWithForwardSlashes)
{
    const auto picture = app::resource_root() / "web_mvp" / "vyx_web" / "static" / "vyx-web-bg.png";
    // generic_string() writes forward slashes on every platform, while a backslash in a style
    // sheet would start an escape.
    const QString url = QStringLiteral("url(\"%1\")").arg(QString::fromStdString(picture.generic_string()));
    EXPECT_EQ(MAIN_WINDOW_STYLESHEET.count(url), 1);
    EXPECT_FALSE(url.contains(QLatin1Char('\\')));
    const qsizetype rule = MAIN_WINDOW_STYLESHEET.indexOf(QStringLiteral("QWidget#DashboardContent"));
    ASSERT_GE(rule, 0);
    EXPECT_GT(MAIN_WINDOW_STYLESHEET.indexOf(url), rule);
    // The picture must stand between the dashboard selector and the first closing brace after it,
    // that is, inside that rule's block.
    EXPECT_LT(MAIN_WINDOW_STYLESHEET.indexOf(url), MAIN_WINDOW_STYLESHEET.indexOf(QLatin1Char('}'), rule));
}

TEST(Theme, VariantRulesStandAfterThePlainStateRules)
{
    const QString& sheet = MAIN_WINDOW_STYLESHEET;
    const qsizetype disabled = sheet.indexOf(QStringLiteral("QPushButton:disabled"));
    ASSERT_GE(disabled, 0);
    // A property selector and a :disabled state weigh the same in a style sheet, so the later rule
    // wins. This order is what lets a disabled primary button keep its fill.
    for (const char* variant : {"ghost", "primary", "success", "stop", "danger"}) {
        SCOPED_TRACE(variant);
        EXPECT_GT(sheet.indexOf(QStringLiteral("QPushButton[variant=\"%1\"]").arg(QLatin1String(variant))),
                  disabled);
    }
}

TEST(Theme, DialogStyleKeepsTheDialogsOwnRulesFirst)
{
    QDialog dialog;
    const QString own = QStringLiteral("QPushButton { color: #ff0000; }");
    dialog.setStyleSheet(own);
    EXPECT_EQ(apply_modern_dialog_style(&dialog, false), &dialog);
    // With the dialog's own text first and the theme last, the theme wins wherever two rules weigh
    // the same.
    EXPECT_TRUE(dialog.styleSheet().startsWith(own));
    EXPECT_TRUE(dialog.styleSheet().endsWith(MODERN_DIALOG_STYLESHEET));
    EXPECT_EQ(dialog.graphicsEffect(), nullptr);
}

// An unticked box must show where to click: on the dialog's dark fill the style's own indicator vanished.
TEST(Theme, BothStatesOfADialogsCheckBoxAreDrawnAndDiffer)
{
    QDialog dialog;
    dialog.setStyleSheet(MODERN_DIALOG_STYLESHEET);
    auto* layout = new QVBoxLayout(&dialog);
    auto* unticked = new QCheckBox(QStringLiteral("Aktív"));
    auto* ticked = new QCheckBox(QStringLiteral("Aktív"));
    ticked->setChecked(true);
    layout->addWidget(unticked);
    layout->addWidget(ticked);
    dialog.resize(200, 80);
    dialog.show();
    QCoreApplication::processEvents();

    const QColor fill(0x06, 0x15, 0x26);
    auto indicator = [&](QCheckBox* box) {
        QStyleOptionButton option;
        option.initFrom(box);
        // The rectangle is in the check box's coordinates, so it is shifted into the dialog's
        // before the grab.
        const QRect area = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // Grabbed through the dialog: a box of its own has no fill behind it.
        return dialog.grab(area.translated(box->mapTo(&dialog, QPoint(0, 0)))).toImage();
    };
    const QImage off = indicator(unticked);
    const QImage on = indicator(ticked);
    int drawn = 0;
    int different = 0;
    for (int y = 0; y < off.height(); ++y) {
        for (int x = 0; x < off.width(); ++x) {
            const QColor pixel = off.pixelColor(x, y);
            // The comparison yields 0 or 1 and so counts pixels. The channel differences from the
            // fill must add up to more than 60: (26, 41, 58) is 20 off in each channel and does
            // not count, (27, 41, 58) does.
            drawn += std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green()) +
                         std::abs(pixel.blue() - fill.blue()) >
                     60;
            // The bounds are tested before the pixel is read, in case the two grabs differ in
            // size.
            different += y < on.height() && x < on.width() && on.pixelColor(x, y) != pixel;
        }
    }
    // More visible pixels than one full row are needed, so a few stray ones do not pass for an
    // outline.
    EXPECT_GT(drawn, off.width()) << "the unticked box has no visible outline";
    EXPECT_GT(different, 0) << "ticked and unticked look the same";
}

TEST(Theme, ChangedSelectingPropertyRepolishesAndAnUnchangedOneDoesNothing)
{
    auto window = main_window();
    auto* layout = new QVBoxLayout(window.get());
    auto* badge = new QLabel(QStringLiteral("KÉSÉS"), window.get());
    badge->setObjectName(QStringLiteral("ScheduleStatus"));
    badge->setMinimumSize(120, 30);
    layout->addWidget(badge);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QColor plain = fill_of(*badge);

    // True means that the value changed and the badge was restyled, so the new fill shows in the
    // very next grab.
    EXPECT_TRUE(set_style_property(badge, "scheduleState", QStringLiteral("delay")));
    const QColor delay = fill_of(*badge);
    EXPECT_NE(delay, plain);

    // A state without a rule of its own shows the plain badge.
    EXPECT_TRUE(set_style_property(badge, "scheduleState", QStringLiteral("paused")));
    EXPECT_EQ(fill_of(*badge), plain);

    // Set behind the helper's back: the look is stale, and the same value again changes nothing.
    badge->setProperty("scheduleState", QStringLiteral("delay"));
    // The helper compares with the stored property, not with the look on screen. The direct
    // setProperty() call already stored delay, so nothing is restyled and the badge stays plain.
    EXPECT_FALSE(set_style_property(badge, "scheduleState", QStringLiteral("delay")));
    EXPECT_EQ(fill_of(*badge), plain);
}

TEST(Theme, ScoreCellEmphasisReachesTheValueInside)
{
    auto window = main_window();
    auto* outer = new QVBoxLayout(window.get());
    auto* hero = new QFrame(window.get());
    hero->setObjectName(QStringLiteral("HeroCard"));
    outer->addWidget(hero);
    auto* hero_layout = new QVBoxLayout(hero);
    auto* summary = new QFrame(hero);
    summary->setObjectName(QStringLiteral("ResultSummary"));
    hero_layout->addWidget(summary);
    auto* row = new QHBoxLayout(summary);
    auto* cell = new QFrame(summary);
    cell->setObjectName(QStringLiteral("ScoreCell"));
    // The property sits on the cell but the colour is read from the label inside it, so restyling
    // the cell alone would leave the label with its old colour.
    cell->setProperty("emphasis", QStringLiteral("secondary"));
    row->addWidget(cell);
    auto* cell_layout = new QVBoxLayout(cell);
    auto* value = new QLabel(QStringLiteral("4"), cell);
    value->setProperty("role", QStringLiteral("scoreValue"));
    cell_layout->addWidget(value);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    const struct
    {
        const char* emphasis;
        const char* text;
    } cases[] = {
        {"secondary", "#f8fbff"}, {"alert", "#ff8b96"}, {"primary", "#ffffff"}, {"place", "#ffe08a"}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.emphasis);
        // The return value is not checked: the first case sets the secondary value the cell
        // already has, which counts as no change.
        set_style_property(cell, "emphasis", QString::fromLatin1(item.emphasis));
        // Qt's style sheet engine puts a label's text colour into its palette, so it can be read
        // without searching for glyph pixels.
        EXPECT_EQ(value->palette().color(QPalette::WindowText).name(), QString::fromLatin1(item.text));
    }
}

TEST(Theme, LaterFadeKeepsItsEffectWhenTheEarlierOneWouldHaveEnded)
{
    QWidget widget;
    widget.resize(100, 60);
    widget.show();
    // QPointer turns null when the animation is deleted, so the checks below can tell a finished
    // fade from a running one.
    QPointer<QPropertyAnimation> first = animate_fade_in(&widget, 40);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(first->endValue().toDouble(), 1.0);
    QPointer<QPropertyAnimation> second = animate_fade_in(&widget, 400);
    ASSERT_TRUE(second);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // The second fade must drive the effect now installed; a widget holds one effect, and setting
    // a new one deletes the old.
    EXPECT_EQ(second->targetObject(), effect);

    // 120 ms is past the first fade's 40 and well before the second's 400, so a late clean-up by
    // the first would show here.
    QTest::qWait(120);
    EXPECT_EQ(widget.graphicsEffect(), effect);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state(), QAbstractAnimation::Running);

    // Run the later fade to its end: it takes its own effect away.
    second->setCurrentTime(second->duration());
    EXPECT_EQ(widget.graphicsEffect(), nullptr);
}

TEST(Theme, FadeLeavesAnotherEffectInstalledMeanwhile)
{
    QWidget widget;
    widget.show();
    QPointer<QPropertyAnimation> fade = animate_fade_in(&widget, 300);
    auto* other = new QGraphicsOpacityEffect(&widget);
    // This deletes the fade's own effect, and the animation may go with it, hence the null check
    // before it is run to its end.
    widget.setGraphicsEffect(other);
    if (fade)
        fade->setCurrentTime(fade->duration());
    EXPECT_EQ(widget.graphicsEffect(), other);
}

TEST(Theme, ThemedDialogFadesInOnTheNextTurnOfTheEventLoop)
{
    QDialog dialog;
    apply_modern_dialog_style(&dialog);
    EXPECT_EQ(dialog.graphicsEffect(), nullptr);
    // The fade is put off until the event loop runs, so the dialog has no effect before this call
    // and one after it.
    QCoreApplication::processEvents();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(dialog.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // The animation is found through the dialog's object tree, so it must be owned by the dialog
    // or by something below it.
    auto* fade = dialog.findChild<QPropertyAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 220);
    fade->setCurrentTime(fade->duration());
    EXPECT_EQ(dialog.graphicsEffect(), nullptr);
}

} // namespace
} // namespace vyx::gui::look
