/*
 * Checks the course card, which derives the missing one of speed, length and time allowed and
 * fills in the limit and ideal time from them. Its tests follow two paths: values set by code and
 * completed through recalculate(), and typed values that wait on a timer or on Return before they
 * are committed and announced. The rule profile decides which fields are visible and how the limit
 * is worked out. The rest covers captions, field widths and the larger dialog layout.
 */
#include "gui/screens/course_data_widget.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::screens
{
namespace
{

// Sets only the mode and the ideal-time flag; the rest of the profile keeps its defaults.
models::RuleProfile profile(std::string_view mode, bool ideal = false)
{
    models::RuleProfile rule;
    rule.mode = std::string(mode);
    rule.uses_ideal_time = ideal;
    return rule;
}

// Fires the commit timer instead of waiting for it.
void fire(QTimer* timer)
{
    // A fatal assertion returns from the enclosing function, so it needs a void helper, and it
    // ends this helper but not the calling test.
    ASSERT_TRUE(timer->isActive());
    // Stopping first keeps the timer from firing a second time later. The signal is invoked by
    // name because QTimer::timeout is private to emit, and the direct connection makes the handler
    // finish before fire() returns.
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

TEST(CourseData, CompletesTheMissingValue)
{
    struct Case
    {
        const char* speed;
        const char* length;
        const char* time_allowed;
        bool ideal;
        const char* expect_speed;
        const char* expect_length;
        const char* expect_time_allowed;
        const char* expect_limit;
        const char* expect_ideal;
    };
    // Speed is per minute and time in seconds. 450 * 60 / 350 = 77.14 is rounded up to 78, the
    // limit is twice that, 156, and the ideal time is 4 less, 74. The other two directions give
    // 350 * 78 / 60 = 455 and 450 * 60 / 78 = 346.15, shown as 346. An unreadable speed stays as
    // typed and yields nothing, and when all three values are present the given 80 is kept
    // although 78 would be calculated.
    const Case cases[] = {
        {"350", "450", "", true, "350", "450", "78", "156", "74"},
        {"350", "", "78", true, "350", "455", "78", "156", "74"},
        {"", "450", "78", false, "346", "450", "78", "156", ""},
        {"", "", "78,5", false, "", "", "78,5", "157", ""},
        {"abc", "450", "", false, "abc", "450", "", "", ""},
        {"350", "450", "80", false, "350", "450", "80", "160", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + "/" + c.length + "/" + c.time_allowed);
        CourseDataWidget card;
        card.set_rule_profile(profile(models::MODE_IDEAL_TIME, c.ideal));
        card.speed_input()->setText(QString::fromUtf8(c.speed));
        card.length_input()->setText(QString::fromUtf8(c.length));
        card.time_allowed_input()->setText(QString::fromUtf8(c.time_allowed));
        // setText() does not count as typing by the user, so the calculation is started by hand.
        card.recalculate();
        EXPECT_EQ(card.speed_input()->text(), QString::fromUtf8(c.expect_speed));
        EXPECT_EQ(card.length_input()->text(), QString::fromUtf8(c.expect_length));
        EXPECT_EQ(card.time_allowed_input()->text(), QString::fromUtf8(c.expect_time_allowed));
        EXPECT_EQ(card.time_limit_input()->text(), QString::fromUtf8(c.expect_limit));
        EXPECT_EQ(card.ideal_time_input()->text(), QString::fromUtf8(c.expect_ideal));
    }
}

TEST(CourseData, TypedValuesCommitAfterTheDelayOrWhenEditingEnds)
{
    CourseDataWidget card;
    // The values set by code below must not raise this signal: the count is still 0 after them and
    // after recalculate().
    QSignalSpy changed(&card, &CourseDataWidget::data_changed);
    card.speed_input()->setText(QStringLiteral("350"));
    card.length_input()->setText(QStringLiteral("450"));
    card.time_allowed_input()->setText(QStringLiteral("80"));
    card.recalculate();
    EXPECT_EQ(card.time_allowed_input()->text(), QStringLiteral("80"));

    card.show();
    card.speed_input()->setFocus();
    // Selecting the old text makes the keystrokes replace it; otherwise "400" would be added to
    // "350".
    card.speed_input()->selectAll();
    QTest::keyClicks(card.speed_input(), QStringLiteral("400"));
    EXPECT_EQ(card.pending_edited_field(), card.speed_input());
    EXPECT_EQ(card.change_timer()->interval(), 1200);
    EXPECT_TRUE(card.change_timer()->isSingleShot());
    EXPECT_EQ(changed.count(), 0);
    // Three keystrokes lead to one commit and one signal. Speed was the edited field, so the time
    // allowed is calculated again and the earlier 80 is overwritten: 450 * 60 / 400 = 67.5,
    // rounded up to 68.
    fire(card.change_timer());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(card.pending_edited_field(), nullptr);
    EXPECT_EQ(card.time_allowed_input()->text(), QStringLiteral("68"));

    // A typed time allowed stays as typed.
    card.time_allowed_input()->setFocus();
    card.time_allowed_input()->selectAll();
    QTest::keyClicks(card.time_allowed_input(), QStringLiteral("80"));
    // Return commits at once and stops the timer, so the same edit is not announced again later.
    // That is why the count is exactly 2.
    QTest::keyClick(card.time_allowed_input(), Qt::Key_Return);
    EXPECT_FALSE(card.change_timer()->isActive());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(card.time_allowed_input()->text(), QStringLiteral("80"));
    EXPECT_EQ(card.time_limit_input()->text(), QStringLiteral("160"));
}

TEST(CourseData, RuleProfileShapesTheCard)
{
    CourseDataWidget card;
    // isVisibleTo() tells whether a field would be visible if the card were shown, so the card can
    // stay off screen.
    EXPECT_FALSE(card.ideal_time_input()->isVisibleTo(&card));
    EXPECT_FALSE(card.qualification_percent_input()->isVisibleTo(&card));
    EXPECT_TRUE(card.time_limit_input()->isVisibleTo(&card));

    // Table C has a single time: the field gets another caption, the separate limit field
    // disappears and the typed 90 is itself the limit.
    card.set_rule_profile(profile(models::MODE_TABLE_C));
    EXPECT_EQ(card.time_allowed_input()->prefix(), QStringLiteral("Időhatár:"));
    EXPECT_FALSE(card.time_limit_input()->isVisibleTo(&card));
    card.time_allowed_input()->setText(QStringLiteral("90"));
    EXPECT_EQ(card.get_time_limit(), 90.0);

    // The same 90 is now a time allowed, so the limit doubles to 180. Switching profiles must
    // change the reading without clearing the text.
    card.set_rule_profile(profile(models::MODE_FAULTS_TIME, true));
    EXPECT_EQ(card.time_allowed_input()->prefix(), QStringLiteral("Alapidő:"));
    EXPECT_EQ(card.get_time_limit(), 180.0);
    EXPECT_TRUE(card.ideal_time_input()->isVisibleTo(&card));
    EXPECT_TRUE(card.ideal_time_input()->isReadOnly());

    card.set_rule_profile(profile(models::MODE_STYLE_JUMP_OFF));
    EXPECT_TRUE(card.qualification_percent_input()->isVisibleTo(&card));
    EXPECT_FALSE(card.ideal_time_input()->isVisibleTo(&card));
    // An empty field means the default of 25, whereas "0" is a real zero. Values outside 0 to 100
    // are pulled to the nearer end, and a decimal comma is accepted.
    const std::pair<const char*, double> percents[] = {
        {"", 25}, {"150", 100}, {"-5", 0}, {"0", 0}, {"40,5", 40.5}};
    for (const auto& [text, expected] : percents) {
        card.qualification_percent_input()->setText(QString::fromUtf8(text));
        EXPECT_EQ(card.get_qualification_percent(), expected) << text;
    }
    // With no time allowed there is no limit at all, which is reported as nullopt and not as 0.
    card.time_allowed_input()->clear();
    EXPECT_EQ(card.get_time_limit(), std::nullopt);
}

// Surrounding spaces and repeated colons are removed before one colon is added, so callers may
// pass a title with or without it. An empty title stays empty instead of becoming a lone colon.
// The text is held by the label, and title() remains empty.
TEST(CourseData, TitleEndsInOneColon)
{
    const std::pair<const char*, const char*> titles[] = {
        {"  ÖSSZEVETÉS PÁLYA ADATAI:::  ", "ÖSSZEVETÉS PÁLYA ADATAI:"},
        {"", ""},
        {"Pálya adatok", "Pálya adatok:"}};
    for (const auto& [title, shown] : titles) {
        CourseDataWidget card(QString::fromUtf8(title));
        EXPECT_EQ(card.title_label()->text(), QString::fromUtf8(shown));
        EXPECT_TRUE(card.title().isEmpty());
    }
    CourseDataWidget card;
    EXPECT_EQ(card.title_label()->text(), QStringLiteral("Pálya adatok:"));
    EXPECT_EQ(card.objectName(), QStringLiteral("CourseDataCard"));
    EXPECT_EQ(card.height(), 22);
    EXPECT_EQ(card.title_label()->property("role").toString(), QStringLiteral("courseTitle"));
    EXPECT_EQ(card.speed_input()->property("role").toString(), QStringLiteral("courseField"));
}

TEST(CourseData, UnitFieldLeavesRoomForCaptionAndUnit)
{
    UnitLineEdit field(QStringLiteral("mp"), QStringLiteral("Alapidő:"));
    const QFontMetrics metrics(field.font());
    EXPECT_EQ(field.font().pixelSize(), 9);
    // The caption and the unit are kept clear of the typed text by the margins: each is the text's
    // width plus a gap of 5 by default.
    EXPECT_EQ(field.textMargins().left(), metrics.horizontalAdvance(QStringLiteral("Alapidő:")) + 5);
    EXPECT_EQ(field.textMargins().right(), metrics.horizontalAdvance(QStringLiteral("mp")) + 5);
    // The textGap property replaces the default gap, and setting the caption afterwards applies
    // it: the left margin becomes the caption's width plus 12.
    field.setProperty("textGap", 12);
    field.set_prefix(QStringLiteral("Időhatár:"));
    EXPECT_EQ(field.textMargins().left(), metrics.horizontalAdvance(QStringLiteral("Időhatár:")) + 12);
    // Room for four digits is measured as the width of "8888" and added to the caption, the unit
    // and 10 pixels.
    field.fit_numeric_characters(4);
    EXPECT_EQ(field.width(), metrics.horizontalAdvance(QStringLiteral("Időhatár:")) +
                                 metrics.horizontalAdvance(QStringLiteral("8888")) +
                                 metrics.horizontalAdvance(QStringLiteral("mp")) + 10);
}

TEST(CourseData, EveryUnitFieldShowsItsWholePlaceholder)
{
    // Under the judging window's sheet (padding 1 px 3 px) and its narrow gap.
    QWidget host;
    host.setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #286987; padding: 1px 3px; }"));
    CourseDataWidget card(QStringLiteral("Pálya adatok"), &host);
    card.set_rule_profile(profile(models::MODE_FAULTS_TIME, false));
    // The gap is set before the card is shown, so the fields are measured with the same narrow
    // spacing that the window uses.
    for (QLineEdit* edit : card.findChildren<QLineEdit*>())
        edit->setProperty("textGap", 2);
    host.resize(900, 40);
    host.show();
    QApplication::processEvents();
    for (UnitLineEdit* field :
         {card.speed_input(), card.length_input(), card.time_allowed_input(), card.time_limit_input()}) {
        SCOPED_TRACE(field->prefix().toStdString());
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->contentsRect();
        option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        // Works out the width left for text: the style's content rectangle after border and
        // padding, less both margins and a further 4 pixels. A negative left bearing takes away
        // room too, and the placeholder has to fit in the rest or it would be cut off.
        const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() -
                         field->textMargins().left() - field->textMargins().right() - 4;
        const int bearing = std::max(0, -field->fontMetrics().minLeftBearing());
        EXPECT_LE(field->fontMetrics().horizontalAdvance(field->placeholderText()), room - bearing);
    }
}

TEST(CourseData, Screenshots)
{
    CourseDataWidget card;
    card.set_rule_profile(profile(models::MODE_FAULTS_TIME, true));
    card.speed_input()->setText(QStringLiteral("350"));
    card.length_input()->setText(QStringLiteral("450"));
    card.recalculate();
    card.resize(620, 22);
    card.show();
    QApplication::processEvents();
    look::save_screenshot(card, QStringLiteral("course-data"));

    CourseDataWidget readable(QStringLiteral("Holtverseny pálya"));
    // The normal card is 22 pixels high. The readable mode has to lift that limit, or the resize
    // to 54 below would have no effect, and it also enlarges the fields and their gap.
    readable.set_readable_dialog_mode();
    readable.speed_input()->setText(QStringLiteral("350"));
    readable.resize(980, 54);
    readable.show();
    QApplication::processEvents();
    EXPECT_EQ(readable.height(), 54);
    EXPECT_EQ(readable.time_limit_input()->size(), QSize(240, 36));
    EXPECT_EQ(readable.speed_input()->property("textGap").toInt(), 12);
    look::save_screenshot(readable, QStringLiteral("course-data-readable"));
}

} // namespace
} // namespace vyx::gui::screens
