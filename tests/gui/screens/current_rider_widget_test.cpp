/*
 * Feeds rider records and live metrics to a current-rider card and reads back its label texts,
 * hidden flags, Qt properties and animations. Metrics passed to show_rider stand for a round in
 * progress, while std::nullopt makes the card use the results stored in the rider. Fades and
 * pulses depend on the step from one call to the next, so the order of show_rider calls within a
 * test matters. shown() turns the metrics panel into a list of captions that can be compared as a
 * whole.
 */
#include "gui/screens/current_rider_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "models/rule_profile.h"
#include "screens_test_support.h"

namespace vyx::gui::screens
{
namespace
{

using test::rider;

rules::RuleEngine engine_for(std::string_view mode)
{
    models::RuleProfile profile;
    profile.mode = std::string(mode);
    return rules::RuleEngine(std::string("test"), profile);
}

// Both fault fields get the same number and adjusted_time equals elapsed, so no time faults are in
// play. live(20.0, 4) means 20 s on the clock, 4 jumping faults and 4 in total.
rules::LiveMetrics live(double elapsed, double faults)
{
    rules::LiveMetrics metrics;
    metrics.elapsed = elapsed;
    metrics.jumping_faults = faults;
    metrics.total_faults = faults;
    metrics.adjusted_time = elapsed;
    return metrics;
}

// The captions of the cells that show, in panel order.
QStringList shown(const CurrentRiderWidget& card)
{
    QStringList out;
    const QLayout* layout = card.metrics_panel()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        const QWidget* cell = layout->itemAt(i)->widget();
        // isHidden() reads the cell's own flag; isVisible() would be false for every cell while
        // the panel is not on screen. widget() is null for spacers and nested layouts, which are
        // passed over.
        if (cell != nullptr && !cell->isHidden()) {
            // The caption is taken to be the first QLabel in the cell, so it has to be created
            // before the value label. first() also needs a non-empty list.
            out << cell->findChildren<QLabel*>().first()->text();
        }
    }
    return out;
}

// Jumps a running animation to its end, which stops it and emits finished() within the call. No
// event loop or waiting is needed, and the tests expect the cell's effect to be gone as soon as
// this returns.
void finish_animation(QPropertyAnimation* animation)
{
    animation->setCurrentTime(animation->duration());
}

TEST(CurrentRiderCard, StartsWithTheWaitingTexts)
{
    CurrentRiderWidget card;
    EXPECT_EQ(card.objectName(), QStringLiteral("CurrentRiderCard"));
    EXPECT_EQ(card.height(), 84);
    EXPECT_EQ(card.avatar()->text(), QStringLiteral("·"));
    EXPECT_EQ(card.meta()->text(), QStringLiteral("VÁRAKOZIK"));
    EXPECT_EQ(card.name()->text(), QStringLiteral("-"));
    EXPECT_EQ(card.metrics_panel()->objectName(), QStringLiteral("ResultSummary"));
    // The panel is a separate widget without a parent until it is placed in a layout, as the
    // Screenshot test does.
    EXPECT_EQ(card.metrics_panel()->parent(), nullptr);
    EXPECT_TRUE(shown(card).isEmpty());
    EXPECT_EQ(card.metric_cell("measured_time")->property("emphasis").toString(), QStringLiteral("primary"));
    EXPECT_EQ(card.metric_cell("place")->property("emphasis").toString(), QStringLiteral("place"));
    EXPECT_EQ(card.metric_value("total_faults")->property("role").toString(), QStringLiteral("scoreValue"));
}

TEST(CurrentRiderCard, TimeHasOneDecimalWhileRunningAndTwoOnceFinished)
{
    CurrentRiderWidget card;
    const rules::RuleEngine engine = engine_for(models::MODE_FAULTS_TIME);
    models::RiderPtr start = rider(5, "Kiss Anna", "Csillag", "Pegazus SE");
    start->status = "RUNNING";
    // The test has set no stored time yet, so 12.3 comes from the metrics. After the status change
    // the same 12.34 is read from start->time and keeps both decimals.
    card.show_rider(*start, live(12.34, 0), &engine);
    EXPECT_EQ(card.metric_value("measured_time")->text(), QStringLiteral("12.3"));
    EXPECT_EQ(card.meta()->text(), QStringLiteral("5. induló · pályán"));
    EXPECT_EQ(card.meta()->property("state").toString(), QStringLiteral("RUNNING"));
    start->status = "FINISHED";
    start->time = 12.34;
    card.show_rider(*start, std::nullopt, &engine);
    EXPECT_EQ(card.metric_value("measured_time")->text(), QStringLiteral("12.34"));
    EXPECT_EQ(card.meta()->text(), QStringLiteral("5. induló · teljesített"));
    EXPECT_EQ(card.meta()->property("state").toString(), QStringLiteral("FINISHED"));
    EXPECT_EQ(card.avatar()->text(), QStringLiteral("5"));
    EXPECT_EQ(card.horse()->text(), QStringLiteral("Csillag"));
    EXPECT_EQ(card.club()->text(), QStringLiteral("Pegazus SE"));
}

TEST(CurrentRiderCard, FaultsFadeInPulseOnChangeAndHideAtZero)
{
    CurrentRiderWidget card;
    const rules::RuleEngine engine = engine_for(models::MODE_FAULTS_TIME);
    models::RiderPtr start = rider(1, "A");
    start->status = "RUNNING";
    card.show_rider(*start, live(10.0, 0), &engine);
    EXPECT_EQ(shown(card), QStringList{QStringLiteral("Idő")});

    card.show_rider(*start, live(20.0, 4), &engine);
    EXPECT_EQ(shown(card), (QStringList{QStringLiteral("Idő"), QStringLiteral("Hibapont")}));
    QPropertyAnimation* fade = card.fade_animation("total_faults");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 230);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(fade->startValue().toDouble(), 0.0);
    EXPECT_EQ(fade->endValue().toDouble(), 1.0);
    EXPECT_EQ(fade->propertyName(), QByteArray("opacity"));
    // A first appearance only fades. The pulse object does not exist until the value of a cell
    // already on view changes.
    EXPECT_EQ(card.pulse_animation("total_faults"), nullptr);
    finish_animation(fade);
    // A widget holds one graphics effect at a time, so the fade has to give up its effect before a
    // later pulse can use the cell.
    EXPECT_EQ(card.metric_cell("total_faults")->graphicsEffect(), nullptr);

    // Ticks that change only the time neither fade nor pulse anything.
    card.show_rider(*start, live(20.5, 4), &engine);
    EXPECT_EQ(card.pulse_animation("measured_time"), nullptr);
    EXPECT_EQ(card.pulse_animation("total_faults"), nullptr);

    card.show_rider(*start, live(30.0, 8), &engine);
    EXPECT_EQ(card.metric_value("total_faults")->text(), QStringLiteral("8"));
    QPropertyAnimation* pulse = card.pulse_animation("total_faults");
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->duration(), 320);
    EXPECT_EQ(pulse->easingCurve().type(), QEasingCurve::OutCubic);
    // The pulse starts and ends at full opacity and dips to 0.48 at 35 % of its run, which is 112
    // ms into the 320 ms.
    const QVariantAnimation::KeyValues keys = pulse->keyValues();
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys[0].first, 0.0);
    EXPECT_EQ(keys[0].second.toDouble(), 1.0);
    EXPECT_EQ(keys[1].first, 0.35);
    EXPECT_EQ(keys[1].second.toDouble(), 0.48);
    EXPECT_EQ(keys[2].first, 1.0);
    EXPECT_EQ(keys[2].second.toDouble(), 1.0);
    finish_animation(pulse);
    EXPECT_EQ(card.metric_cell("total_faults")->graphicsEffect(), nullptr);

    card.show_rider(*start, live(31.0, 0), &engine);
    EXPECT_EQ(shown(card), QStringList{QStringLiteral("Idő")});
    // Going from 8 back to 0 hides the cell instead of pulsing it. The earlier animation object
    // outlives its finish, so the pointer is still the same and it must not have been restarted.
    EXPECT_EQ(card.pulse_animation("total_faults"), pulse);
    EXPECT_FALSE(pulse->state() == QAbstractAnimation::Running);

    start->status = "FINISHED";
    start->time = 31.0;
    start->total_faults = 0;
    start->rank = 3;
    card.show_rider(*start, std::nullopt, &engine);
    EXPECT_EQ(shown(card), (QStringList{QStringLiteral("Idő"), QStringLiteral("Hely")}));
    EXPECT_EQ(card.metric_value("place")->text(), QStringLiteral("3."));
}

TEST(CurrentRiderCard, CellsPerMode)
{
    struct Case
    {
        std::string_view mode;
        QStringList cells;
    };
    const Case cases[] = {
        {models::MODE_FAULTS_TIME,
         {QStringLiteral("Idő"), QStringLiteral("Hibapont"), QStringLiteral("Hely")}},
        {models::MODE_IDEAL_TIME,
         {QStringLiteral("Idő"), QStringLiteral("Eltérés"), QStringLiteral("Hibapont"),
          QStringLiteral("Hely")}},
        {models::MODE_PROGRESSIVE_SCORE,
         {QStringLiteral("Idő"), QStringLiteral("Össz. pont"), QStringLiteral("Hely")}},
        {models::MODE_STYLE_COMPETITION,
         {QStringLiteral("Idő"), QStringLiteral("Stíluspont"), QStringLiteral("Levonás"),
          QStringLiteral("Összesen"), QStringLiteral("Hely")}},
        {models::MODE_TABLE_C,
         {QStringLiteral("Hibapont"), QStringLiteral("Össz. idő"), QStringLiteral("Hely")}},
        {models::MODE_FAULTS_TIME_JUMP_OFF,
         {QStringLiteral("Idő"), QStringLiteral("Alappálya HP"), QStringLiteral("Összevetés HP"),
          QStringLiteral("Összes HP"), QStringLiteral("Hely")}},
        {models::MODE_TWO_PHASE,
         {QStringLiteral("Idő"), QStringLiteral("1. fázis HP"), QStringLiteral("2. fázis HP"),
          QStringLiteral("Összes HP"), QStringLiteral("Hely")}},
        {models::MODE_TWO_ROUND, {QStringLiteral("Idő"), QStringLiteral("Hely")}},
    };
    // One rider carries non-zero results throughout, so a cell missing from a list is hidden by
    // the mode and not by lack of data. Two-round mode, for example, leaves out faults although
    // total_faults is 4.
    models::RiderPtr start = rider(2, "A");
    start->status = "FINISHED";
    start->time = 61.2;
    start->jumping_faults = 4;
    start->total_faults = 4;
    start->ideal_time_delta = 1.5;
    start->progressive_score = 30;
    start->style_score = 7.5;
    start->style_deduction = 0.5;
    start->style_total_score = 7.0;
    start->adjusted_time = 65.2;
    start->jump_off_time = 40.0;
    start->jump_off_total_faults = 4;
    start->rank = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode));
        CurrentRiderWidget card;
        const rules::RuleEngine engine = engine_for(c.mode);
        card.show_rider(*start, std::nullopt, &engine);
        EXPECT_EQ(shown(card), c.cells);
    }
    CurrentRiderWidget card;
    const rules::RuleEngine table_c = engine_for(models::MODE_TABLE_C);
    card.show_rider(*start, std::nullopt, &table_c);
    EXPECT_EQ(card.metric_cell("adjusted_time")->property("emphasis").toString(), QStringLiteral("primary"));
    EXPECT_EQ(card.metric_cell("measured_time")->property("emphasis").toString(), QStringLiteral("score"));
    EXPECT_EQ(card.metric_value("adjusted_time")->text(), QStringLiteral("65.20"));
}

TEST(CurrentRiderCard, SecondPartCellsWaitForTheJumpOff)
{
    CurrentRiderWidget card;
    const rules::RuleEngine engine = engine_for(models::MODE_FAULTS_TIME_JUMP_OFF);
    models::RiderPtr start = rider(1, "A");
    start->status = "FINISHED";
    start->time = 60.0;
    start->total_faults = 0;
    card.show_rider(*start, std::nullopt, &engine);
    // The test has not set jump_off_status yet, so the second part counts as not begun, even
    // though the first part is finished with 0 faults.
    EXPECT_EQ(card.metric_value("round2_faults")->text(), QStringLiteral("-"));
    EXPECT_EQ(card.metric_value("combined_faults")->text(), QStringLiteral("-"));
    EXPECT_TRUE(card.metric_cell("round2_faults")->isHidden());

    start->jump_off_status = "RUNNING";
    // The main status stays FINISHED; jump_off_status alone makes the live metrics belong to the
    // second part. Combined is then the stored 0 plus the live 4, and the clock shows the live
    // 20.0 in place of the stored 60.0.
    card.show_rider(*start, live(20.0, 4), &engine);
    EXPECT_EQ(card.metric_value("round2_faults")->text(), QStringLiteral("4"));
    EXPECT_EQ(card.metric_value("combined_faults")->text(), QStringLiteral("4"));
    EXPECT_EQ(card.metric_value("measured_time")->text(), QStringLiteral("20.0"));
    EXPECT_EQ(card.pulse_animation("round2_faults"), nullptr);
}

TEST(CurrentRiderCard, StatusLineAndIdentity)
{
    struct Case
    {
        int order;
        const char* status;
        const char* reason;
        QString meta;
    };
    // Order 0 prints a dash in place of the number. For EL a non-empty reason replaces the default
    // word, and DNS is shown as the bare code.
    const Case cases[] = {
        {0, "NOT_STARTED", "", QStringLiteral("–. induló · következik")},
        {4, "EL", "Kizárva időhatár miatt", QStringLiteral("4. induló · Kizárva időhatár miatt")},
        {4, "EL", "", QStringLiteral("4. induló · kizárva")},
        {4, "DNS", "", QStringLiteral("4. induló · DNS")},
        {4, "VK", "", QStringLiteral("4. induló · versenyen kívül / 2. start")},
        {4, "WD", "", QStringLiteral("4. induló · visszalépett")},
    };
    CurrentRiderWidget card;
    for (const Case& c : cases) {
        models::RiderPtr start = rider(c.order, "A");
        start->status = c.status;
        start->elimination_reason = c.reason;
        // Rank is set for every case, so the missing place cell below is due to the status.
        start->rank = 1;
        card.show_rider(*start);
        EXPECT_EQ(card.meta()->text(), c.meta);
        EXPECT_EQ(card.meta()->property("state").toString(), QString::fromLatin1(c.status));
        EXPECT_FALSE(shown(card).contains(QStringLiteral("Hely"))) << c.status;
    }
    EXPECT_EQ(card.avatar()->text(), QStringLiteral("4"));

    // Categories show only for two distinct texts; an empty club hides with its separator.
    models::RiderPtr named = rider(1, "Kiss Anna", "Csillag", "", "Nyitott");
    card.set_rider_counts({named, rider(2, "B", "Ló", "", "Nyitott")});
    card.show_rider(*named);
    EXPECT_TRUE(card.category()->isHidden());
    EXPECT_TRUE(card.club()->isHidden());
    // Names are matched without regard to case or outer spaces, so " kiss anna" counts as a second
    // start of Kiss Anna and gives the blue. Three starts give the red, and a single one clears
    // the style sheet again.
    card.set_rider_counts({named, rider(2, "B", "Ló", "", "Amatőr"), rider(3, " kiss anna")});
    card.show_rider(*named);
    EXPECT_FALSE(card.category()->isHidden());
    EXPECT_EQ(card.category()->text(), QStringLiteral("Nyitott"));
    EXPECT_EQ(card.name()->styleSheet(), QStringLiteral("color: #1677c8;"));
    card.set_rider_counts({named, rider(2, "KISS ANNA"), rider(3, "Kiss Anna")});
    card.show_rider(*named);
    EXPECT_EQ(card.name()->styleSheet(), QStringLiteral("color: #ff6673;"));
    card.set_rider_counts({named});
    card.show_rider(*named);
    EXPECT_TRUE(card.name()->styleSheet().isEmpty());
}

TEST(CurrentRiderCard, Screenshot)
{
    QWidget host;
    test::dark_background(host);
    auto* column = new QVBoxLayout(&host);
    // The host owns the card as its parent, and adding the panel to the column reparents it to the
    // host as well, so both are deleted with the host.
    auto* card = new CurrentRiderWidget(&host);
    column->addWidget(card);
    column->addWidget(card->metrics_panel());
    models::RiderPtr start = rider(12, "Kiss Anna", "Csillag", "Pegazus SE", "Nyitott");
    card->set_rider_counts({start, rider(13, "Kiss Anna", "Szellő", "", "Amatőr")});
    start->status = "FINISHED";
    start->time = 61.23;
    start->total_faults = 4;
    start->rank = 2;
    const rules::RuleEngine engine = engine_for(models::MODE_FAULTS_TIME);
    card->show_rider(*start, std::nullopt, &engine);
    // A picture taken in mid-fade would show half-transparent cells, so fades are run to their end
    // first. The pointer may be null for a cell that has not faded in.
    for (const char* key : {"measured_time", "total_faults", "place"}) {
        if (QPropertyAnimation* fade = card->fade_animation(key)) {
            finish_animation(fade);
        }
    }
    host.resize(520, 150);
    host.show();
    QApplication::processEvents();
    look::save_screenshot(host, QStringLiteral("current-rider"));
}

} // namespace
} // namespace vyx::gui::screens
