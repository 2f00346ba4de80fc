/*
 * Tests the photocell log from single functions up to the finished dialog: lamp state and icon,
 * gate number, pairing of decisions with packets, journal times and number formats, then the
 * window itself. packet() builds a raw measurement with full metadata and decision() a log line
 * with none, so whatever a decision row shows about rider, competition or sequence must come from
 * the packet paired with it. The window tests start from a journal of six such entries, on which
 * their row counts rest.
 */
#include "gui/screens/photocell_log_dialog.h"

#include <QComboBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "gui/screens/photocell_indicator.h"
#include "../../support/temp_dir.h"

namespace vyx::gui::screens
{
namespace
{

using nlohmann::json;

// The gate goes into both the action text and node_id. The event numbers feed the texts expected
// by the window test: 5123456 becomes "5.123456 s", and 1012400 - 1000000 = 12400 microseconds
// becomes "12.4 ms".
app::ActivityEntry packet(const std::string& time, int gate, int sequence,
                          const std::string& competition = "112", const std::string& rider = "Kiss Anna")
{
    app::ActivityEntry entry;
    entry.timestamp = time;
    entry.category = RAW_PHOTOCELL_CATEGORY;
    entry.action = std::to_string(gate) + ". kapu: sugármegszakítás";
    entry.metadata = {
        {"event",
         {{"node_id", gate},
          {"sequence", sequence},
          {"node_time_us", 5123456},
          {"base_time_us", 1000000},
          {"base_receive_us", 1012400},
          {"kind", "event"}}},
        {"competition_id", competition},
        {"gate_active", true},
        {"timer_running", false},
        {"roles_passed", json::array()},
        {"rider", {{"rider_name", rider}, {"horse_name", "Csillag"}, {"order", 3}}},
    };
    return entry;
}

app::ActivityEntry decision(const std::string& time, const std::string& action)
{
    app::ActivityEntry entry;
    entry.timestamp = time;
    entry.category = "Fotocella";
    entry.action = action;
    return entry;
}

TEST(PhotocellLamp, StateFollowsMonitoringLinkAndBeam)
{
    struct Case
    {
        bool monitoring, online, sensor_open;
        const char* state;
    };
    // Monitoring decides first: when it is off the lamp is neutral, even with an open sensor. With
    // it on, a lost link or an open sensor gives red, and green needs a live link and a closed
    // sensor.
    const Case cases[] = {
        {false, false, false, INDICATOR_NEUTRAL}, {false, true, true, INDICATOR_NEUTRAL},
        {true, false, false, INDICATOR_RED},      {true, true, true, INDICATOR_RED},
        {true, true, false, INDICATOR_GREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(photocell_indicator_state(c.monitoring, c.online, c.sensor_open), QLatin1String(c.state));
    }
}

TEST(PhotocellLamp, IconIsAtLeastTenPixelsAndCached)
{
    const QIcon small = photocell_indicator_icon(QLatin1String(INDICATOR_GREEN), 6);
    const QImage image = small.pixmap(QSize(10, 10)).toImage();
    // A request for 6 pixels is raised to 10. The middle pixel then gives the lamp colour, while
    // the corner must stay transparent.
    EXPECT_EQ(small.availableSizes().value(0), QSize(10, 10));
    EXPECT_EQ(image.pixelColor(5, 5).name(), QStringLiteral("#42e596"));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(photocell_indicator_icon(QLatin1String(INDICATOR_GREEN), 6).cacheKey(), small.cacheKey());
    const QImage unknown = photocell_indicator_icon(QStringLiteral("blue")).pixmap(QSize(14, 14)).toImage();
    EXPECT_EQ(unknown.pixelColor(7, 7).name(), QStringLiteral("#94a3b8"));
    // Twelve other lamps push the first one out of the cache.
    for (int size = 20; size < 32; ++size) {
        photocell_indicator_icon(QLatin1String(INDICATOR_RED), size);
    }
    EXPECT_NE(photocell_indicator_icon(QLatin1String(INDICATOR_GREEN), 6).cacheKey(), small.cacheKey());
}

TEST(PhotocellLog, GateComesFromThePacketElseFromTheAction)
{
    struct Case
    {
        const char* action;
        const char* gate;
    };
    // A number counts only when it stands beside the word kapu, before or after it and in either
    // letter case, so a jump number such as 12 is passed over. "4. kapu" fits that pattern and
    // still gives no gate.
    const Case cases[] = {
        {"2. kapu: CÉL", "2"},
        {"3 kapu élesítve", "3"},
        {"Automata élesítés a 12. ugrásnál", ""},
        {"Kapu 1", "1"},
        {"4. kapu", ""},
        {"START (1.KAPU)", "1"},
        {"12. ugrás, majd 2.kapu", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(photocell_gate(decision("2026-05-01T10:00:00.000", c.action)), QLatin1String(c.gate));
    }
    app::ActivityEntry raw = packet("2026-05-01T10:00:00.000", 2, 1);
    // Text and packet now disagree, and node_id wins.
    raw.action = "3. kapu";
    EXPECT_EQ(photocell_gate(raw), QStringLiteral("2"));
}

TEST(PhotocellLog, DecisionTakesThePacketOfItsGateWithinTwoSeconds)
{
    const std::vector<app::ActivityEntry> journal = {
        packet("2026-05-01T10:00:00.000", 2, 41),
        decision("2026-05-01T10:00:00.000", "2. kapu: START"),
        decision("2026-05-01T10:00:00.350", "2. kapu: CÉL"),
        decision("2026-05-01T10:00:00.400", "1. kapu: CÉL"),
        {"2026-05-01T10:00:01.000", "Program", "Mentés", "", "info", "", json::object()},
        decision("2026-05-01T10:00:02.000", "2. kapu: köztes"),
        decision("2026-05-01T10:00:02.500", "2. kapu: CÉL"),
        decision("2026-05-01T10:00:01.500", "Automata élesítés a 12. ugrásnál"),
        decision("rossz idő", "2. kapu: CÉL"),
    };
    const auto entries = correlate_photocell_entries(journal);
    ASSERT_EQ(entries.size(), 8u);
    // Listed after the Program entry is dropped: the packet itself pairs with nothing, 0 s and
    // 0.35 s pair, gate 1 has no packet, exactly 2 s still pairs and 2.5 s does not. The last two
    // fail because one names no gate and the other has no readable time.
    const bool expected[] = {false, true, true, false, true, false, false, false};
    for (std::size_t index = 0; index < entries.size(); ++index) {
        SCOPED_TRACE(entries[index].entry.timestamp + " " + entries[index].entry.action);
        EXPECT_EQ(entries[index].correlated != nullptr, expected[index]);
    }
    const PhotocellEntryContext context = entry_context(entries[2]);
    EXPECT_EQ(context.event.value("sequence", 0), 41);
    EXPECT_EQ(context.rider.value("rider_name", ""), "Kiss Anna");
    EXPECT_TRUE(entry_context(entries[6]).event.empty());

    // A later packet of the same gate takes over from its own time on.
    const auto later = correlate_photocell_entries({packet("2026-05-01T10:00:00.000", 2, 1),
                                                    packet("2026-05-01T10:00:01.000", 2, 2),
                                                    decision("2026-05-01T10:00:01.200", "2. kapu: CÉL")});
    // Both packets lie within two seconds, 1.2 s and 0.2 s back, and the later one is chosen. The
    // journal passed in was a temporary, so the result must not depend on it staying alive.
    EXPECT_EQ(entry_context(later[2]).event.value("sequence", 0), 2);
}

TEST(PhotocellLog, JournalTimesCompareOnlyWhenBothNameTheirOffsetOrNeither)
{
    struct Case
    {
        const char* from;
        const char* to;
        std::optional<double> seconds;
    };
    // The second pair crosses midnight, the third mixes T with a space and has no fraction, and in
    // the fourth 12:00:01+02:00 equals 10:00:01Z, one second later. In the last only one side
    // names an offset, so there is no difference to give.
    const Case cases[] = {
        {"2026-05-01T10:00:00.000", "2026-05-01T10:00:00.350", 0.35},
        {"2026-05-01T23:59:59.500", "2026-05-02T00:00:01.000", 1.5},
        {"2026-05-01T10:00:00", "2026-05-01 10:00:02", 2.0},
        {"2026-05-01T10:00:00Z", "2026-05-01T12:00:01+02:00", 1.0},
        {"2026-05-01T10:00:00.000Z", "2026-05-01T10:00:00.350", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const auto from = read_journal_time(c.from);
        const auto to = read_journal_time(c.to);
        ASSERT_TRUE(from && to);
        const auto seconds = seconds_between(*from, *to);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9);
        }
    }
    // Refused are empty or free text, month 13, seven fraction digits and a date without a time.
    for (const char* bad :
         {"", "rossz idő", "2026-13-01T10:00:00", "2026-05-01T10:00:00.1234567", "2026-05-01"}) {
        EXPECT_FALSE(read_journal_time(bad)) << bad;
    }
}

TEST(PhotocellLog, NumbersAndDelay)
{
    EXPECT_EQ(format_microseconds(1234567), QStringLiteral("1.234567 s"));
    // Digits inside a string are accepted like a number, while null and other text give the dash.
    // Six decimals are kept, so 250 becomes 0.000250.
    EXPECT_EQ(format_microseconds("250"), QStringLiteral("0.000250 s"));
    EXPECT_EQ(format_microseconds(json()), QStringLiteral("—"));
    EXPECT_EQ(format_microseconds("abc"), QStringLiteral("—"));
    EXPECT_EQ(format_delay({{"base_time_us", 1000000}, {"base_receive_us", 1012400}}),
              QStringLiteral("12.4 ms"));
    // A receive time before the base time gives no delay. Neither does a base time of 0 in the
    // next check, although the difference of 10 would be positive.
    EXPECT_EQ(format_delay({{"base_time_us", 1000000}, {"base_receive_us", 999999}}), QStringLiteral("—"));
    EXPECT_EQ(format_delay({{"base_time_us", 0}, {"base_receive_us", 10}}), QStringLiteral("—"));
    EXPECT_EQ(format_delay({{"base_time_us", "x"}, {"base_receive_us", 10}}), QStringLiteral("—"));
}

class PhotocellLogWindow : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base class sets up first, before the journal is written, and TearDown goes in
        // reverse order.
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(std::nullopt);
        // Gate 2 gets a packet and a decision 0.35 s later, gate 1 a pair 0.1 s apart in another
        // competition. Then come a note without a gate and a gate 2 decision seven minutes after
        // its packet, which stays unpaired.
        for (const app::ActivityEntry& entry : {
                 packet("2026-05-01T10:00:00.000", 2, 41),
                 decision("2026-05-01T10:00:00.350", "2. kapu: CÉL"),
                 packet("2026-05-01T10:05:00.000", 1, 7, "115", "Nagy Béla"),
                 decision("2026-05-01T10:05:00.100", "1. kapu: START"),
                 decision("2026-05-01T10:06:00.000", "Automata élesítés a 12. ugrásnál"),
                 decision("2026-05-01T10:07:02.500", "2. kapu: CÉL"),
             }) {
            app::append_activity(entry);
        }
    }
    void TearDown() override
    {
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    static QString cell(const PhotocellLogDialog& dialog, int row, int column)
    {
        return dialog.cell_text(row, column);
    }
    // Finds a row by its logged time, which differs for each seeded entry, so callers need not
    // know the sort order. Returns -1 when no row matches.
    static int row_of(const PhotocellLogDialog& dialog, const QString& logged)
    {
        for (int row = 0; row < dialog.row_count(); ++row) {
            if (cell(dialog, row, PhotocellLogDialog::COLUMN_LOGGED) == logged) {
                return row;
            }
        }
        return -1;
    }
};

TEST_F(PhotocellLogWindow, ShowsNewestFirstWithThePacketOfEachDecision)
{
    PhotocellLogDialog dialog;
    ASSERT_EQ(dialog.row_count(), 6);
    EXPECT_EQ(cell(dialog, 0, PhotocellLogDialog::COLUMN_LOGGED), QStringLiteral("2026-05-01 10:07:02.500"));

    const int paired = row_of(dialog, QStringLiteral("2026-05-01 10:00:00.350"));
    ASSERT_GE(paired, 0);
    // One text per column, in column order. The decision itself supplies only the time, gate and
    // action; the rest is taken from packet 41.
    const QStringList expected = {QStringLiteral("2026-05-01 10:00:00.350"),
                                  QStringLiteral("112"),
                                  QStringLiteral("Kiss Anna / Csillag"),
                                  QStringLiteral("2"),
                                  QStringLiteral("2. kapu: CÉL"),
                                  QStringLiteral("41"),
                                  QStringLiteral("5.123456 s"),
                                  QStringLiteral("1.000000 s"),
                                  QStringLiteral("1.012400 s"),
                                  QStringLiteral("12.4 ms")};
    for (int column = 0; column < PhotocellLogDialog::COLUMN_COUNT; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(cell(dialog, paired, column), expected[column]);
    }
    const int raw = row_of(dialog, QStringLiteral("2026-05-01 10:00:00.000"));
    EXPECT_EQ(cell(dialog, raw, PhotocellLogDialog::COLUMN_EVENT),
              QStringLiteral("NYERS MÉRÉS — 2. kapu: sugármegszakítás"));
    const int late = row_of(dialog, QStringLiteral("2026-05-01 10:07:02.500"));
    for (int column : {PhotocellLogDialog::COLUMN_COMPETITION, PhotocellLogDialog::COLUMN_SEQUENCE,
                       PhotocellLogDialog::COLUMN_DEVICE_TIME, PhotocellLogDialog::COLUMN_DELAY}) {
        EXPECT_EQ(cell(dialog, late, column), QStringLiteral("—"));
    }

    dialog.table()->selectRow(paired);
    const json details = json::parse(dialog.detail()->toPlainText().toStdString());
    EXPECT_EQ(details["fotocella_csomag"]["sequence"], 41);
    EXPECT_EQ(details["lovas"]["rider_name"], "Kiss Anna");
    EXPECT_EQ(details["kapu_eles"], true);
    const QString text = dialog.detail()->toPlainText();
    const char* keys[] = {"naplozas_idopontja", "kategoria",
                          "program_dontese",    "reszletek",
                          "versenyszam",        "lovas",
                          "fotocella_csomag",   "kapu_eles",
                          "ido_futott",         "mar_teljesult_szerepek"};
    int last = -1;
    // Order is checked in the raw text, because parsing into json sorts the keys by name. The
    // quotes keep a key from matching inside a longer word, and a missing key gives -1, which
    // fails the comparison.
    for (const char* key : keys) {
        const int at = text.indexOf(QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"'));
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("\"2. kapu: CÉL\"")));
    dialog.table()->selectRow(late);
    EXPECT_TRUE(json::parse(dialog.detail()->toPlainText().toStdString())["versenyszam"].is_null());
    look::save_screenshot(dialog, QStringLiteral("photocell_log"));
}

TEST_F(PhotocellLogWindow, FiltersPreselectAndKeepTheOperatorsChoice)
{
    PhotocellLogDialog dialog(nullptr, QStringLiteral("115"), QStringLiteral("Ismeretlen Lovas"));
    EXPECT_EQ(dialog.competition_filter()->currentData().toString(), QStringLiteral("115"));
    EXPECT_EQ(dialog.rider_filter()->currentIndex(), 0);
    EXPECT_EQ(dialog.rider_filter()->itemText(0), QStringLiteral("Minden lovas"));
    // Competition 115 holds a packet and its decision, the latter only through the pairing. The
    // rider name is not in the list, so that filter falls back to index 0 and hides nothing.
    EXPECT_EQ(dialog.row_count(), 2);

    dialog.competition_filter()->setCurrentIndex(0);
    EXPECT_EQ(dialog.row_count(), 6);
    dialog.gate_filter()->setCurrentIndex(dialog.gate_filter()->findData(QStringLiteral("2")));
    // Gate 2 leaves the packet, its decision and the late decision. Choosing Kiss Anna then
    // removes the late one, which has no rider.
    EXPECT_EQ(dialog.row_count(), 3);
    dialog.rider_filter()->setCurrentIndex(dialog.rider_filter()->findData(QStringLiteral("Kiss Anna")));
    EXPECT_EQ(dialog.row_count(), 2);

    app::append_activity(packet("2026-05-01T10:08:00.000", 2, 50, "120", "Kiss Anna"));
    dialog.refresh_button()->click();
    EXPECT_EQ(dialog.rider_filter()->currentData().toString(), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(dialog.gate_filter()->currentData().toString(), QStringLiteral("2"));
    // Competition 120 joins 112, 115 and the entry for all. The chosen rider and gate survive the
    // refresh, so the new packet becomes the third row.
    EXPECT_EQ(dialog.competition_filter()->count(), 4);
    EXPECT_EQ(dialog.row_count(), 3);

    // A note without a gate number shows only under "Minden kapu".
    dialog.rider_filter()->setCurrentIndex(0);
    for (int gate = 1; gate <= 3; ++gate) {
        // Indexes 1 to 3 select single gates. A gate without rows passes, since the inner loop
        // then has nothing to check.
        dialog.gate_filter()->setCurrentIndex(gate);
        for (int row = 0; row < dialog.row_count(); ++row) {
            EXPECT_NE(cell(dialog, row, PhotocellLogDialog::COLUMN_EVENT),
                      QStringLiteral("Automata élesítés a 12. ugrásnál"));
        }
    }
}

} // namespace
} // namespace vyx::gui::screens
