/*
 * Drives the checkout customer display window without real monitors and compares what it puts on
 * screen with fixed Hungarian texts, sizes, colours and geometry. Each test writes settings into a
 * store in its own temporary folder, builds a display on that store and a fixed list of screens,
 * feeds it a JSON snapshot, then finds widgets below the canvas by object name and reads them
 * back. Order matters where a setting is read at construction: the loops that vary such a setting
 * store it first and build a new display per case. Window tests go through the enable, standby and
 * close calls, while rendering tests mostly leave the window hidden and call the transform update
 * themselves.
 */
#include "gui/checkout/payment_customer_display.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsView>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/checkout/customer_display_settings_dialog.h"
#include "gui/look/screenshot.h"

namespace vyx::gui::checkout
{
namespace
{

using common::Json;

// Settings keys share this group. Some tests remove the group name without the slash to clear the
// keys below it in one call.
const QString PREFIX = QStringLiteral("payment_customer_display/");

// The second rectangle is 40 pixels shorter than the first, and windowed placement is measured
// against it: a 940 high window centred in 1040 starts at y = 50, where the full 1080 would give
// 70.
look::ScreenInfo landscape_monitor()
{
    return {QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true};
}

// Sits directly to the right of the landscape monitor, so x values from 1920 to 2999 belong to it.
// The owner window placed at x = 2000 and the expected display position x = 2173 both rely on that
// offset.
look::ScreenInfo portrait_monitor()
{
    return {QStringLiteral("HDMI-1"), QRect(1920, 0, 1080, 1920), QRect(1920, 0, 1080, 1880), 1.0, false};
}

// Builds one snapshot row. Callers in this file pass charges as negative amounts and prizes as
// positive ones, which the display turns into a plus and a minus respectively. An empty day leaves
// the row without a day of its own.
Json item(const std::string& label, const std::string& kind, double amount,
          const std::string& horse = "Szellő", const std::string& day = "")
{
    return Json{{"label", label}, {"kind", kind}, {"amount", amount},
                {"horse", horse}, {"day", day},   {"detail", "Kovács Éva · " + horse}};
}

// googletest creates a new fixture object for each test, so settings stored by one test are gone
// in the next. Within a test they persist, which is why loops over cases overwrite or remove what
// the previous case stored.
class CustomerDisplayTest : public testing::Test
{
protected:
    void SetUp() override { settings = std::make_unique<app::SettingsStore>(dir / "settings.ini"); }

    void set(const char* name, const QVariant& value)
    {
        settings->set_value(PREFIX + QLatin1String(name), value);
        settings->sync();
    }
    // Takes string literals, which match a const char pointer better than a QVariant, and decodes
    // them as UTF-8 before passing them to the overload above.
    void set(const char* name, const char* text) { set(name, QVariant(QString::fromUtf8(text))); }

    // Looks the label up by object name, so renaming a widget in the display breaks the tests. An
    // absent label gives a marker text, which makes the comparison fail with a readable message
    // rather than dereferencing null.
    QString label_text(PaymentCustomerDisplay& display, const char* name)
    {
        auto* label = display.canvas()->findChild<QLabel*>(QLatin1String(name));
        return label == nullptr ? QStringLiteral("<missing>") : label->text();
    }

    // Asks isHidden rather than isVisible because many tests never show the window, and a child of
    // a hidden window is not visible even when the display wants it shown. An absent widget counts
    // as not shown.
    bool shown(PaymentCustomerDisplay& display, const char* name)
    {
        auto* widget = display.canvas()->findChild<QWidget*>(QLatin1String(name));
        return widget != nullptr && !widget->isHidden();
    }

    // The item list top to bottom: "H:" horse headers, "D:" day headers, rows as "label | amount", the
    // "+ még" line as it reads.
    QStringList list_lines(PaymentCustomerDisplay& display)
    {
        QStringList lines;
        QLayout* layout = display.item_list()->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            // Spacers and nested layouts in a layout have no widget, so they are passed over.
            if (widget == nullptr)
                continue;
            const QString name = widget->objectName();
            if (name == QStringLiteral("customerDisplayHorseHeader"))
                lines << QStringLiteral("H:") + static_cast<QLabel*>(widget)->text();
            else if (name == QStringLiteral("customerDisplayDayHeader"))
                lines << QStringLiteral("D:") + static_cast<QLabel*>(widget)->text();
            else if (name == QStringLiteral("customerDisplayMoreLine"))
                lines << static_cast<QLabel*>(widget)->text();
            else if (name == QStringLiteral("customerDisplayItemRow"))
                lines << widget->property("label").toString() + QStringLiteral(" | ") +
                             widget->property("amount").toString();
        }
        return lines;
    }

    // Recognises a row by the " | " that list_lines puts between label and amount, so headers and
    // the closing line about further items do not count. A label or header containing that
    // separator would upset the count.
    int row_count(PaymentCustomerDisplay& display)
    {
        int rows = 0;
        for (const QString& line : list_lines(display))
            rows += line.contains(QStringLiteral(" | ")) ? 1 : 0;
        return rows;
    }

    // Declared before the settings store so that it is destroyed after it: the store goes away
    // while its folder still exists. Displays are locals of the test bodies and so end before the
    // store and the screen providers they were given.
    vyx::test::TempDir dir;
    std::unique_ptr<app::SettingsStore> settings;
    // Both providers list the landscape monitor first, which matters where the display takes the
    // first candidate.
    look::FixedScreenProvider two_monitors{{landscape_monitor(), portrait_monitor()}};
    look::FixedScreenProvider one_monitor{{landscape_monitor()}};
};

// No snapshot is passed at all, so the constructor alone has to fill in the stage, the prompt and
// the zero total, and has to keep the empty cards hidden. Construction must not open the window
// either.
TEST_F(CustomerDisplayTest, AnEmptySnapshotShowsThePlaceholders)
{
    PaymentCustomerDisplay display(*settings, two_monitors);
    EXPECT_EQ(display.windowTitle(), QStringLiteral("VYX – ügyfélkijelző"));
    EXPECT_FALSE(display.isVisible());
    EXPECT_EQ(label_text(display, "customerDisplayStage"), QStringLiteral("FIZETÉS"));
    EXPECT_EQ(label_text(display, "customerDisplayCustomer"),
              QStringLiteral("Válasszon lovast vagy tételeket"));
    EXPECT_FALSE(shown(display, "customerDisplayBillingCard"));
    EXPECT_TRUE(list_lines(display).isEmpty());
    EXPECT_FALSE(shown(display, "customerDisplayBreakdownCard"));
    EXPECT_EQ(label_text(display, "customerDisplayTotalCaption"), QStringLiteral("FIZETENDŐ"));
    EXPECT_EQ(label_text(display, "customerDisplayTotalValue"), QStringLiteral("0 Ft"));
}

TEST_F(CustomerDisplayTest, AmountsTakeTheirSignFromTheCaption)
{
    PaymentCustomerDisplay display(*settings, two_monitors);
    // Mixes the forms an amount can take: negative, zero, a number given as text ("5000") and one
    // with a fraction. The payable sum is negative, which means money goes to the rider.
    display.update_snapshot(
        Json{{"stage", "tételkiválasztás"},
             {"customer", "Kovács Éva"},
             {"subtitle", "Szellő"},
             {"items",
              {item("Boxdíj", "box", -12000.0), item("Díj", "prize", 5000.0), item("Áram", "extra", 0.0)}},
             {"costs", 12000.0},
             {"prizes", "5000"},
             {"setoff", -7000.4},
             {"payable", -8500.0}});
    EXPECT_EQ(label_text(display, "customerDisplayStage"), QStringLiteral("TÉTELKIVÁLASZTÁS"));
    EXPECT_EQ(label_text(display, "customerDisplayHorse"), QStringLiteral("Szellő"));
    // The prize was passed second but comes last, because rows are ordered by kind. A charge of
    // -12000 reads "+ 12 000 Ft", a prize of 5000 reads "− 5 000 Ft", and zero takes the plus of a
    // charge.
    EXPECT_EQ(list_lines(display),
              (QStringList{QStringLiteral("H:Szellő"), QStringLiteral("Boxdíj | + 12 000 Ft"),
                           QStringLiteral("Áram | + 0 Ft"), QStringLiteral("Díj | − 5 000 Ft")}));
    // The value labels share one object name, so they are told apart by position: costs, prizes,
    // then setoff.
    const auto values =
        display.canvas()->findChildren<QLabel*>(QStringLiteral("customerDisplayBreakdownValue"));
    // An assertion that ends the test, since the following lines index into the list and would run
    // past its end if a label were absent.
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0]->text(), QStringLiteral("+ 12 000 Ft"));
    EXPECT_EQ(values[1]->text(), QStringLiteral("− 5 000 Ft"));
    // The setoff has no sign in front: -7000.4 loses its minus and is rounded to 7 000.
    EXPECT_EQ(values[2]->text(), QStringLiteral("7 000 Ft"));
    EXPECT_TRUE(shown(display, "customerDisplayBreakdownCard"));
    // A negative payable changes the caption instead of showing a minus, so -8500 becomes 8 500
    // under the payout caption.
    EXPECT_EQ(label_text(display, "customerDisplayTotalCaption"),
              QStringLiteral("KIFIZETENDŐ A VERSENYZŐNEK"));
    EXPECT_EQ(label_text(display, "customerDisplayTotalValue"), QStringLiteral("8 500 Ft"));
}

TEST_F(CustomerDisplayTest, BillingLinesFollowTheirSwitchesAndTheTaxMask)
{
    // The two switches are stored as QVariant so that a case can use a real boolean or a text such
    // as "yes" or " On ", both of which the display has to understand.
    struct Case
    {
        const char* name;
        QVariant mask_tax;
        QVariant show_contact;
        std::string tax_number;
        QString tooltip;
    };
    // Non-breaking spaces around the dot. Ordinary spaces would look the same here but fail the
    // tooltip comparison.
    const QString sep = QStringLiteral("\u00a0·\u00a0");
    // Masking keeps the first three and last two characters and puts five dots between them
    // whatever was cut: 12345678-2-41 has 13 characters, so eight are replaced by five dots. A
    // number of four characters stays as it is. The empty phone passed below leaves neither a
    // caption nor a separator behind.
    const std::vector<Case> cases = {
        {"masked long number", true, true, "12345678-2-41",
         QStringLiteral("Lovas Kft.\nBudapest\nAdószám: 123•••••41") + sep +
             QStringLiteral("E-mail: a@b.hu") + sep + QStringLiteral("Fizetési mód: Készpénz")},
        {"four characters stay", QStringLiteral("yes"), QStringLiteral("0"), "1234",
         QStringLiteral("Lovas Kft.\nBudapest\nAdószám: 1234") + sep +
             QStringLiteral("Fizetési mód: Készpénz")},
        {"mask off", QStringLiteral("nope"), QStringLiteral(" On "), "12345678-2-41",
         QStringLiteral("Lovas Kft.\nBudapest\nAdószám: 12345678-2-41") + sep +
             QStringLiteral("E-mail: a@b.hu") + sep + QStringLiteral("Fizetési mód: Készpénz")},
    };
    PaymentCustomerDisplay display(*settings, two_monitors);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("mask_tax", c.mask_tax);
        set("show_contact", c.show_contact);
        display.update_snapshot(Json{{"billing",
                                      {{"name", "Lovas Kft."},
                                       {"address", "Budapest"},
                                       {"tax_number", c.tax_number},
                                       {"email", "a@b.hu"},
                                       {"phone", ""}}},
                                     {"payment_method", "Készpénz"}});
        auto* summary = display.canvas()->findChild<QLabel*>(QStringLiteral("customerDisplayBillingSummary"));
        // The tooltip carries the plain text of the whole summary, which is easier to compare
        // exactly than the rich text of the label. For the label itself just the bold name and the
        // address line are checked.
        EXPECT_EQ(summary->toolTip(), c.tooltip);
        EXPECT_TRUE(summary->text().startsWith(QStringLiteral("<b>Lovas Kft.</b><br>Budapest<br>")));
        EXPECT_TRUE(shown(display, "customerDisplayBillingCard"));
    }
    set("show_billing", false);
    set("show_tax", false);
    set("show_contact", false);
    set("show_method", false);
    // All four switches are now off, so nothing remains to be printed and the card itself has to
    // hide, even though the snapshot still has a name, a tax number and a payment method.
    display.update_snapshot(
        Json{{"billing", {{"name", "Lovas Kft."}, {"tax_number", "1234"}}}, {"payment_method", "Készpénz"}});
    EXPECT_FALSE(shown(display, "customerDisplayBillingCard"));
}

TEST_F(CustomerDisplayTest, TheItemCapHasAFloorOfThree)
{
    // An invalid max_items stands for a setting that is not stored, which exercises the default.
    struct Case
    {
        QVariant max_items;
        int items;
        int rows;
        QString more;
    };
    // A stored 1 is raised to 3, so 60 items give 3 rows and a line for the other 57. The value 80
    // is taken as it is, so 50 is not an upper limit. With nothing stored, 50 items all fit and
    // the closing line is absent.
    const Case cases[] = {
        {50, 60, 50, QStringLiteral("+ még 10 tétel")},
        {1, 60, 3, QStringLiteral("+ még 57 tétel")},
        {80, 90, 80, QStringLiteral("+ még 10 tétel")},
        {QVariant(), 50, 50, QString()},
    };
    PaymentCustomerDisplay display(*settings, two_monitors);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        if (c.max_items.isValid())
            set("max_items", c.max_items);
        else
            settings->remove(PREFIX + QStringLiteral("max_items"));
        Json items = Json::array();
        for (int i = 0; i < c.items; ++i)
            items.push_back(item("Tétel " + std::to_string(1000 + i), "extra", -100.0));
        display.update_snapshot(Json{{"items", items}});
        EXPECT_EQ(row_count(display), c.rows);
        const QStringList lines = list_lines(display);
        // When the last line is not the one about further items, this yields an empty string,
        // which equals the empty expectation of the case where everything fits.
        EXPECT_EQ(lines.last().startsWith(QStringLiteral("+ még")) ? lines.last() : QString(), c.more);
    }
}

// item_day is called without a display object, so these cases need neither settings nor screens.
TEST_F(CustomerDisplayTest, ItemDaysComeFromTheDateInTheDayOrTheLabel)
{
    struct Case
    {
        std::string day;
        std::string label;
        const char* expected;
    };
    // Separators may be dashes, slashes or dots, and single digits are padded: "2025-5-7" in a
    // label becomes "2025.05.07.". Words around a date in the day are dropped, while a day without
    // a date, such as "Péntek", is kept as text. The 1999 date is not accepted, so that row falls
    // back to the text for the whole competition, as does a row with nothing in it.
    const Case cases[] = {
        {"", "Nevezés 2025-5-7", "2025.05.07."},     {"", "2025/5/7", "2025.05.07."},
        {"  szombat 2026.12.3 ", "", "2026.12.03."}, {"Péntek", "Nevezés", "Péntek"},
        {"", "Díj 1999-05-07", "Verseny egészére"},  {"", "", "Verseny egészére"},
        {"2025.05.07.", "", "2025.05.07."}, // a filled day label gives itself again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + "/" + c.day);
        EXPECT_EQ(PaymentCustomerDisplay::item_day(Json{{"day", c.day}, {"label", c.label}}),
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(CustomerDisplayTest, RowsOfAHorseComeDirectFirstThenByDay)
{
    PaymentCustomerDisplay display(*settings, two_monitors);
    // Passed in scrambled order so that the expected list can come only from sorting. The box and
    // extra rows carry a day on purpose, to show that it is ignored for these kinds.
    const Json items = {
        item("Díj B", "prize", 3000.0, "Szellő", "2025.05.08."),
        item("Nevezés B", "entry", -4000.0, "Szellő", "2025.05.08."),
        item("Start A", "start", -1000.0, "Szellő", "2025.05.07."),
        item("Nevezés A", "entry", -4000.0, "Szellő", "2025.05.07."),
        item("Pálya A", "facility", -500.0, "Szellő", "2025.05.07."),
        item("Díj egész", "prize", 1000.0, "Szellő"),
        item("Start egész", "start", -800.0, "Szellő"),
        item("Nevezés egész", "entry", -700.0, "Szellő"),
        item("Pálya egész", "facility", -600.0, "Szellő"),
        item("Áram", "extra", -300.0, "Szellő", "2025.05.07."),
        item("Boxdíj", "box", -20000.0, "Szellő", "2025.05.07."),
    };
    display.update_snapshot(Json{{"items", items}});
    // Box and extra rows lead, followed by the rows without a day, and none of these get a day
    // header. After them come the days in ascending order, each under its header. Inside a group
    // the kinds run facility, entry, start, prize, so "Pálya A" precedes "Start A" although it was
    // passed after it.
    EXPECT_EQ(
        list_lines(display),
        (QStringList{QStringLiteral("H:Szellő"), QStringLiteral("Boxdíj | + 20 000 Ft"),
                     QStringLiteral("Áram | + 300 Ft"), QStringLiteral("Pálya egész | + 600 Ft"),
                     QStringLiteral("Nevezés egész | + 700 Ft"), QStringLiteral("Start egész | + 800 Ft"),
                     QStringLiteral("Díj egész | − 1 000 Ft"), QStringLiteral("D:2025.05.07."),
                     QStringLiteral("Pálya A | + 500 Ft"), QStringLiteral("Nevezés A | + 4 000 Ft"),
                     QStringLiteral("Start A | + 1 000 Ft"), QStringLiteral("D:2025.05.08."),
                     QStringLiteral("Nevezés B | + 4 000 Ft"), QStringLiteral("Díj B | − 3 000 Ft")}));
}

TEST_F(CustomerDisplayTest, HorsesDifferingInCaseSortTogetherUnderTheirOwnHeaders)
{
    PaymentCustomerDisplay display(*settings, two_monitors);
    // Three spellings of one horse name, one row with no horse, and one extra row among box rows,
    // which together reveal the sort key.
    display.update_snapshot(Json{{"items",
                                  {item("B", "box", -1.0, "Zorro"), item("A", "box", -1.0, "szellő"),
                                   item("C", "extra", -1.0, "Szellő"), item("D", "box", -1.0, ""),
                                   item("E", "box", -1.0, "SZELLŐ")}}});
    // Names compare without regard to case, so the three spellings form one block and the kind
    // decides inside it: A and E are box rows and keep their input order, while C, an extra, moves
    // behind E. A header is written whenever the exact spelling changes. The row without a horse
    // goes under "Egyéb tételek".
    EXPECT_EQ(
        list_lines(display),
        (QStringList{QStringLiteral("H:Egyéb tételek"), QStringLiteral("D | + 1 Ft"),
                     QStringLiteral("H:szellő"), QStringLiteral("A | + 1 Ft"), QStringLiteral("H:SZELLŐ"),
                     QStringLiteral("E | + 1 Ft"), QStringLiteral("H:Szellő"), QStringLiteral("C | + 1 Ft"),
                     QStringLiteral("H:Zorro"), QStringLiteral("B | + 1 Ft")}));
}

TEST_F(CustomerDisplayTest, TheCanvasTurnsWithTheOffsetAndAnOrientationMismatch)
{
    // The stored pairs are written before the display is built. The rotation is in degrees and
    // expected within one turn, and the canvas size is the one before rotation.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, QVariant>> stored;
        QSize window;
        double rotation;
        QSize canvas;
    };
    const QSize portrait_canvas(560, 920);
    const QSize landscape_canvas(920, 560);
    // A quarter turn is added when the orientation and the window shape disagree, then the offset,
    // and the sum is brought into 0 to 359. Portrait on 1920x1080 with an offset of 90 gives 90 +
    // 90 = 180, an offset of -90 on a matching window gives 270, and 450 gives 90. The old "left"
    // direction counts as 180, and an offset that is not a number counts as 0.
    const std::vector<Case> cases = {
        {"portrait on a landscape window",
         {{"orientation", QStringLiteral("portrait")}, {"rotation_offset", 0}},
         {1920, 1080},
         90,
         portrait_canvas},
        {"and an offset of 90",
         {{"orientation", QStringLiteral("portrait")}, {"rotation_offset", 90}},
         {1920, 1080},
         180,
         portrait_canvas},
        {"-90 on a portrait window",
         {{"orientation", QStringLiteral("portrait")}, {"rotation_offset", -90}},
         {600, 1000},
         270,
         portrait_canvas},
        {"legacy left direction",
         {{"orientation", QStringLiteral("portrait")}, {"rotation_direction", QStringLiteral("left")}},
         {600, 1000},
         180,
         portrait_canvas},
        {"an offset that is no number",
         {{"orientation", QStringLiteral("portrait")}, {"rotation_offset", QStringLiteral("abc")}},
         {600, 1000},
         0,
         portrait_canvas},
        {"legacy hint off means landscape", {{"portrait_hint", false}}, {1000, 600}, 0, landscape_canvas},
        {"an unknown orientation is landscape",
         {{"orientation", QStringLiteral("sideways")}},
         {600, 1000},
         90,
         landscape_canvas},
        {"offset beyond a turn",
         {{"orientation", QStringLiteral("landscape")}, {"rotation_offset", 450}},
         {1000, 600},
         90,
         landscape_canvas},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the group first, since a rotation_offset from an earlier case would otherwise
        // still be stored when the older keys are tested without it.
        settings->remove(QStringLiteral("payment_customer_display"));
        for (const auto& [name, value] : c.stored)
            set(name, value);
        PaymentCustomerDisplay display(*settings, two_monitors);
        // resize cannot go below the minimum size of a widget, so the minimum is lifted to let the
        // window take exactly the size of the case.
        display.setMinimumSize(0, 0);
        display.resize(c.window);
        // Qt holds back the resize event of a hidden widget until it is shown, so the transform is
        // updated by hand here.
        display.update_content_transform();
        EXPECT_DOUBLE_EQ(display.content_rotation(), c.rotation);
        // The standby layer has to turn by the same angle as the canvas, or it would appear
        // sideways on a rotated monitor.
        EXPECT_EQ(display.passive_layer()->rotation(), static_cast<int>(c.rotation));
        EXPECT_EQ(display.canvas()->size(), c.canvas);
    }
}

TEST_F(CustomerDisplayTest, TheZoomIsClampedToItsRange)
{
    // Builds a new display for each scale and returns the horizontal scale factor of the view. The
    // window stays 600x1000 throughout, so any difference comes from the setting.
    const auto zoom_for = [&](QVariant scale) {
        set("display_scale", scale);
        PaymentCustomerDisplay display(*settings, two_monitors);
        display.resize(600, 1000);
        display.update_content_transform();
        return display.view()->transform().m11();
    };
    // The factor at 100 percent also contains the fit to the window, so the other results are
    // divided by it. What remains is the user's zoom: 140 gives 1.4, 200 is held at the same 1.4,
    // and 30 is raised to 0.6.
    const double base = zoom_for(100);
    EXPECT_NEAR(zoom_for(140) / base, 1.4, 1e-9);
    EXPECT_NEAR(zoom_for(200) / base, 1.4, 1e-9);
    EXPECT_NEAR(zoom_for(30) / base, 0.6, 1e-9);
}

TEST_F(CustomerDisplayTest, TextSizesFollowTheClampedFontScale)
{
    struct Case
    {
        int stored;
        int name_px;
        int total_px;
    };
    // At 150 percent the name is 21 × 1.5 = 31.5, rounded to 32, and the total is 45. A stored 200
    // gives the same sizes, so 150 is the upper limit. A stored 50 gives 17 and 24, which matches
    // a floor of 80 percent: 16.8 rounded, and 24.
    const Case cases[] = {{100, 21, 30}, {150, 32, 45}, {200, 32, 45}, {50, 17, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        set("font_scale", c.stored);
        PaymentCustomerDisplay display(*settings, two_monitors);
        EXPECT_EQ(display.canvas()
                      ->findChild<QLabel*>(QStringLiteral("customerDisplayCustomer"))
                      ->font()
                      .pixelSize(),
                  c.name_px);
        EXPECT_EQ(display.canvas()
                      ->findChild<QLabel*>(QStringLiteral("customerDisplayTotalValue"))
                      ->font()
                      .pixelSize(),
                  c.total_px);
    }
}

TEST_F(CustomerDisplayTest, ThemesPaintTheirBackground)
{
    struct Case
    {
        const char* theme;
        QColor background;
    };
    // The last theme is an unknown name and has to give the same background as blue.
    const Case cases[] = {
        {"blue", QColor(0x02, 0x0d, 0x19)},
        {"contrast", QColor(0, 0, 0)},
        {"light", QColor(0xee, 0xf7, 0xfb)},
        {"purple", QColor(0x02, 0x0d, 0x19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        set("theme", QString::fromUtf8(c.theme));
        PaymentCustomerDisplay display(*settings, two_monitors);
        display.resize(560, 920);
        // grab renders the widget without showing it. The pixel two steps in from the corner is
        // clear of the content, so it holds the plain background.
        const QImage picture = display.grab().toImage();
        EXPECT_EQ(picture.pixelColor(2, 2), c.background);
    }
}

TEST_F(CustomerDisplayTest, BooleanTextsAreReadAtEveryRender)
{
    struct Case
    {
        QVariant stored;
        bool shown;
    };
    // Texts are compared without surrounding spaces and without regard to case, so " YES " is
    // true. Unknown and empty texts are false.
    const Case cases[] = {
        {true, true}, {false, false}, {QStringLiteral(" YES "), true}, {QStringLiteral("on"), true},
        {1, true},    {0, false},     {QStringLiteral("nope"), false}, {QStringLiteral(""), false}};
    // One display serves all the cases, unlike in the theme and font tests. A switch cached at
    // construction would keep its first value and fail here.
    PaymentCustomerDisplay display(*settings, two_monitors);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        set("show_rider", c.stored);
        display.update_snapshot(Json{{"customer", "Kovács Éva"}});
        EXPECT_EQ(shown(display, "customerDisplayCustomer"), c.shown);
    }
}

TEST_F(CustomerDisplayTest, MonitorChoiceFollowsTheNameAndTheOrientation)
{
    // owner_on_portrait tells which monitor the main window stands on. That monitor is not offered
    // to the customer unless it is configured by name.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, QVariant>> stored;
        bool owner_on_portrait;
        const char* chosen;
    };
    // The landscape case ends on the portrait monitor because the owner stands on the other one,
    // leaving a single candidate. For the same reason the portrait case with the owner on HDMI-1
    // gets DP-1. A configured name wins even over the owner's own monitor, while a name that
    // matches no monitor falls back to the choice by orientation.
    const std::vector<Case> cases = {
        {"portrait picks the tallest", {{"orientation", QStringLiteral("portrait")}}, false, "HDMI-1"},
        {"landscape picks the first candidate",
         {{"orientation", QStringLiteral("landscape")}},
         false,
         "HDMI-1"},
        {"the owner's monitor is left out", {{"orientation", QStringLiteral("portrait")}}, true, "DP-1"},
        {"a configured monitor wins",
         {{"orientation", QStringLiteral("portrait")}, {"screen_name", QStringLiteral("DP-1")}},
         false,
         "DP-1"},
        {"a missing monitor falls back",
         {{"orientation", QStringLiteral("portrait")}, {"screen_name", QStringLiteral("VGA-9")}},
         false,
         "HDMI-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->remove(QStringLiteral("payment_customer_display"));
        for (const auto& [name, value] : c.stored)
            set(name, value);
        QWidget owner;
        // The owner is never shown; its geometry alone places it on a monitor, since x = 2000 lies
        // beyond the 1920 where the portrait one begins.
        owner.setGeometry(c.owner_on_portrait ? QRect(2000, 100, 800, 600) : QRect(100, 100, 800, 600));
        PaymentCustomerDisplay display(*settings, two_monitors);
        const auto chosen = display.selected_screen(&owner);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->name, QString::fromUtf8(c.chosen));
    }
    // With no monitor at all the choice is empty, and even a forced enable must leave the window
    // closed.
    look::FixedScreenProvider none{{}};
    PaymentCustomerDisplay display(*settings, none);
    EXPECT_FALSE(display.selected_screen());
    display.set_enabled(true, nullptr, true);
    EXPECT_FALSE(display.isVisible());
}

TEST_F(CustomerDisplayTest, OnASingleMonitorTheForcedDisplayIsANormalWindow)
{
    set("fullscreen", true);
    PaymentCustomerDisplay display(*settings, one_monitor);
    QSignalSpy visibility(&display, &PaymentCustomerDisplay::visibility_changed);
    // Enabling records the wish but opens nothing, because the one monitor belongs to the cashier.
    // The third argument of the later call forces the window open in spite of that.
    display.set_enabled(true);
    EXPECT_TRUE(display.is_enabled());
    EXPECT_FALSE(display.isVisible());
    display.set_enabled(true, nullptr, true);
    EXPECT_TRUE(display.isVisible());
    EXPECT_FALSE(display.isFullScreen());
    // Centred in the 1920x1040 area: (1920 - 573) / 2 is 673 after dropping the half, and (1040 -
    // 940) / 2 is 50. The stored fullscreen switch is overruled on a single monitor, so the
    // cashier's screen is not covered.
    EXPECT_EQ(display.geometry(), QRect(673, 50, 573, 940));
    // Each of the two enable calls emits the signal once, including the first, which showed
    // nothing.
    EXPECT_EQ(visibility.count(), 2);
    EXPECT_TRUE(settings->flag(PREFIX + QStringLiteral("enabled")));

    // Shutting down closes the window but leaves the display enabled in memory and in the store,
    // so the choice survives the end of a session.
    display.shutdown();
    EXPECT_FALSE(display.isVisible());
    EXPECT_TRUE(display.is_enabled());
    EXPECT_TRUE(settings->flag(PREFIX + QStringLiteral("enabled")));
}

TEST_F(CustomerDisplayTest, OnTwoMonitorsItGoesFullScreenOrSizedOnTheCustomerMonitor)
{
    PaymentCustomerDisplay display(*settings, two_monitors);
    // Neither orientation nor fullscreen is stored yet, so this shows the defaults: full screen,
    // and, as the next position reveals, on the portrait monitor.
    display.set_enabled(true);
    EXPECT_TRUE(display.isVisible());
    EXPECT_TRUE(display.isFullScreen());

    set("fullscreen", false);
    display.apply_settings();
    EXPECT_TRUE(display.isVisible());
    EXPECT_FALSE(display.isFullScreen());
    // Centred on the portrait monitor: 1920 + (1080 - 573) / 2 is 2173 after dropping the half,
    // and (1880 - 940) / 2 is 470.
    EXPECT_EQ(display.geometry(), QRect(2173, 470, 573, 940));

    set("orientation", "landscape");
    display.apply_settings();
    // Landscape takes the first candidate: the landscape monitor, 1840 wide capped at 1180.
    EXPECT_EQ(display.geometry(), QRect(370, 151, 1180, 738));
}

TEST_F(CustomerDisplayTest, StandbyAndSwitchingOff)
{
    struct Case
    {
        const char* name;
        bool two;
        bool enabled;
        QVariant auto_show;
        bool shown;
    };
    // The standby screen appears by itself when there is a second monitor, the display is enabled
    // and auto_show is on. Each of the other cases takes away one of these conditions.
    const std::vector<Case> cases = {
        {"two monitors", true, true, true, true},
        {"auto show off", true, true, false, false},
        {"switched off", true, false, true, false},
        {"one monitor", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("enabled", c.enabled);
        set("auto_show", c.auto_show);
        PaymentCustomerDisplay display(*settings, c.two ? two_monitors : one_monitor);
        QSignalSpy visibility(&display, &PaymentCustomerDisplay::visibility_changed);
        display.auto_show_if_configured();
        ASSERT_EQ(visibility.count(), 1);
        // The signal carries whether the display is enabled, not whether a window is open: with
        // auto show off or on one monitor it still reports true.
        EXPECT_EQ(visibility.at(0).at(0).toBool(), c.enabled);
        EXPECT_EQ(display.isVisible(), c.shown);
        EXPECT_EQ(display.is_passive() && !display.passive_layer()->isHidden(), c.shown);
    }

    set("enabled", true);
    PaymentCustomerDisplay display(*settings, two_monitors);
    // Enabling goes straight to the active view; standby begins with the shutdown below.
    display.set_enabled(true);
    EXPECT_FALSE(display.is_passive());
    // With a second monitor, shutting down leaves the window open and covers it with the standby
    // layer, whereas on a single monitor the window disappears.
    display.shutdown();
    QApplication::processEvents();
    EXPECT_TRUE(display.isVisible());
    EXPECT_TRUE(display.is_passive());
    EXPECT_EQ(display.passive_layer()->geometry(), display.rect());

    QSignalSpy visibility(&display, &PaymentCustomerDisplay::visibility_changed);
    // Closing the window counts as switching the display off: unlike shutdown it clears the
    // enabled flag in memory and in the store, and it reports false once.
    display.close();
    EXPECT_FALSE(display.isVisible());
    EXPECT_FALSE(display.is_enabled());
    EXPECT_FALSE(settings->flag(PREFIX + QStringLiteral("enabled"), true));
    ASSERT_EQ(visibility.count(), 1);
    EXPECT_FALSE(visibility.at(0).at(0).toBool());
}

TEST_F(CustomerDisplayTest, TheListScrollsDownPausesAndTurns)
{
    set("fullscreen", false);
    PaymentCustomerDisplay display(*settings, two_monitors);
    // Forty rows are more than the windowed height can hold, so the list has something to scroll.
    // The fullscreen switch is off to keep the window at that size.
    Json items = Json::array();
    for (int i = 0; i < 40; ++i)
        items.push_back(item("Tétel " + std::to_string(i), "extra", -100.0));
    display.update_snapshot(Json{{"items", items}});
    display.set_enabled(true);
    // Lets the pending layout work run, so that the scroll bar knows its range before scrolling
    // starts.
    QApplication::processEvents();
    display.start_auto_scroll();
    QScrollBar* bar = display.item_scroll_area()->verticalScrollBar();
    // Ends the test if the list does not overflow, since the tick counts below would then mean
    // nothing.
    ASSERT_GT(bar->maximum(), 2);
    EXPECT_TRUE(display.scroll_timer()->isActive());
    EXPECT_EQ(display.scroll_timer()->interval(), 45);
    display.scroll_timer()->stop(); // the test drives the ticks

    // The first 32 ticks are used up by the pause at the top, about 1.4 seconds at 45 ms each, and
    // the 33rd moves the list by one pixel.
    for (int i = 0; i < 32; ++i)
        display.scroll_tick();
    EXPECT_EQ(bar->value(), 0);
    display.scroll_tick();
    EXPECT_EQ(bar->value(), 1);
    // The direction turns on the tick that reaches the end, which also sets a new pause of 32. The
    // loop relies on that turn to finish.
    while (display.scroll_direction() > 0)
        display.scroll_tick();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(display.scroll_pause_ticks(), 32);
    // Again 32 ticks of pause and one of movement, this time upwards, so the bar stands one below
    // its maximum.
    for (int i = 0; i < 33; ++i)
        display.scroll_tick();
    EXPECT_EQ(bar->value(), bar->maximum() - 1);
    while (display.scroll_direction() < 0)
        display.scroll_tick();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(display.scroll_pause_ticks(), 32);

    // A list that fits stops the timer and rests at the top.
    display.update_snapshot(Json{{"items", {item("Egy", "box", -1.0)}}});
    QApplication::processEvents();
    // Started by hand so that the tick has a running timer to stop.
    display.scroll_timer()->start();
    display.scroll_tick();
    EXPECT_FALSE(display.scroll_timer()->isActive());
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(CustomerDisplayTest, OpenSettingsAppliesEveryChangeAtOnce)
{
    PaymentCustomerDisplay display(*settings, two_monitors);
    display.resize(560, 920);
    QSignalSpy changed(&display, &PaymentCustomerDisplay::settings_changed);
    QColor while_open;
    // Takes the place of running the dialog modally, so open_settings returns without anyone
    // clicking. The lambda acts as the user: it picks a theme, looks at the display while the
    // dialog is still open, then cancels.
    display.set_dialog_runner([&](QDialog& shown) {
        // A cast to a reference throws if the display opens some other dialog, so a wrong type
        // cannot pass unnoticed.
        auto& dialog = dynamic_cast<CustomerDisplaySettingsDialog&>(shown);
        dialog.theme_box()->setCurrentIndex(dialog.theme_box()->findData(QStringLiteral("contrast")));
        while_open = display.grab().toImage().pixelColor(2, 2);
        dialog.reject();
        return int(QDialog::Rejected);
    });
    display.open_settings();
    // The new theme was already painted before the dialog closed, and cancelling brought the
    // earlier background back. The signal fires for both, hence the count of two.
    EXPECT_EQ(while_open, QColor(0, 0, 0));
    EXPECT_EQ(display.grab().toImage().pixelColor(2, 2), QColor(0x02, 0x0d, 0x19));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CustomerDisplayTest, Screenshots)
{
    Json items = Json::array();
    items.push_back(item("Boxdíj 3 éjszaka", "box", -45000.0, "Szellő"));
    items.push_back(item("Áramvételi díj", "extra", -6000.0, "Szellő"));
    items.push_back(item("Nevezés 110 cm", "entry", -12000.0, "Szellő", "2025.05.17."));
    items.push_back(item("Startdíj 110 cm", "start", -3000.0, "Szellő", "2025.05.17."));
    items.push_back(item("Díj: 2. helyezés", "prize", 20000.0, "Szellő", "2025.05.17."));
    items.push_back(item("Nevezés 120 cm", "entry", -14000.0, "Csillag", "2025.05.18."));
    items.push_back(item("Pályahasználat", "facility", -2500.0, "Csillag", "2025.05.18."));
    // The sums agree with the rows: the charges add up to 82 500, and less the prize of 20 000
    // that leaves 62 500 to pay.
    const Json snapshot{{"stage", "Tételkiválasztás"},
                        {"customer", "Kovács Éva"},
                        {"subtitle", "Szellő · Csillag"},
                        {"items", items},
                        {"billing",
                         {{"name", "Lovas Sport Kft."},
                          {"address", "1111 Budapest, Fő utca 1."},
                          {"tax_number", "12345678-2-41"},
                          {"email", "eva@example.hu"},
                          {"phone", "+36 30 123 4567"}}},
                        {"payment_method", "Bankkártya"},
                        {"costs", 82500.0},
                        {"prizes", 20000.0},
                        {"setoff", 62500.0},
                        {"payable", 62500.0}};
    struct Shot
    {
        const char* name;
        const char* orientation;
        const char* theme;
        QSize size;
        bool standby;
    };
    // Each window size has the shape of its orientation, so the pictures come out unrotated, which
    // is checked before saving.
    const Shot shots[] = {
        {"customer-display-portrait", "portrait", "blue", {560, 920}, false},
        {"customer-display-landscape", "landscape", "blue", {920, 560}, false},
        {"customer-display-contrast", "portrait", "contrast", {560, 920}, false},
        {"customer-display-light", "portrait", "light", {560, 920}, false},
        {"customer-display-standby", "landscape", "blue", {920, 560}, true},
    };
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.name);
        set("orientation", QLatin1String(shot.orientation));
        set("theme", QLatin1String(shot.theme));
        set("mask_tax", true);
        PaymentCustomerDisplay display(*settings, one_monitor);
        display.setMinimumSize(0, 0);
        display.resize(shot.size);
        display.update_snapshot(snapshot);
        // Shown directly rather than through set_enabled, which would place and size the window by
        // the monitor instead of keeping the size of the shot.
        display.show();
        display.set_passive(shot.standby);
        display.update_content_transform();
        // Lets the layout and the standby layer settle before the picture is taken.
        QApplication::processEvents();
        EXPECT_DOUBLE_EQ(display.content_rotation(), 0.0);
        look::save_screenshot(display, QLatin1String(shot.name));
    }
}

} // namespace
} // namespace vyx::gui::checkout
