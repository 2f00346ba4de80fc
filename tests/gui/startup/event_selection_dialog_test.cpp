/*
 * Tests the startup choice of an event, from the catalogue line and the disk cache to the dialog
 * and the stored network settings. In the catalogue tests a loader runs a function supplied by the
 * test, its result reaches a StartupCatalog, and that updates the dialog registered with
 * set_open_dialog(). The result arrives as a queued call, so the event loop has to be turned after
 * loader.start(). Dialogs of one test share the fixture's settings, prompter and secret store, so
 * a later dialog sees what an earlier one stored. Hungarian texts are compared literally, so
 * rewording them means changing both sides.
 */
#include "gui/startup/event_selection_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include "../../support/temp_dir.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/startup/server_address_combo_box.h"
#include "gui/startup/startup_catalog.h"
#include "gui/startup/startup_events.h"
#include "net/client/sync_config.h"
#include "portal/event_sources.h"

namespace vyx::gui::startup
{
namespace
{
using look::PromptKind;
using portal::Date;
using namespace std::chrono;

// Dates are ISO text, and an empty end stands for an event without one. The defaults give a show
// jumping event at Lovarda that is not running yet, so a test names just the values it depends on.
// source_short_label stays unset, which makes the display fall back on the source's own label.
EventCatalogItem item(std::string id, std::string name, std::string start, std::string end,
                      std::string source = "dijugratas", std::string venue = "Lovarda", bool running = false)
{
    EventCatalogItem event;
    event.id = std::move(id);
    event.name = std::move(name);
    event.venue = std::move(venue);
    event.start_date = std::move(start);
    event.end_date = std::move(end);
    event.source = std::move(source);
    event.running = running;
    return event;
}

// Decodes the literal as UTF-8, which the accented letters, dashes and bullets in the expected
// texts need.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Waits for queued reports without sleeping: the loader's result arrives as a posted call.
template <typename Done>
void process_until(Done done)
{
    // The bound of 100000 turns keeps a lost report from hanging the run. Running out of turns is
    // not reported here, so callers check the awaited state themselves afterwards. A turn handles
    // pending events for up to 5 ms and can return sooner when there are none.
    for (int turn = 0; turn < 100000 && !done(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(EventCatalogDisplay, LinesOfTheCatalogue)
{
    struct Case
    {
        const char* label;
        EventCatalogItem event;
        bool with_source;
        const char* expected;
    };
    // An event of one day shows a single date, and a longer one shows its end without the year:
    // 2026-12-30 to 2027-01-02 becomes "2026.12.30.–01.02.", even across the new year. An empty
    // venue also drops the dash before it, and " Kecskemét " loses its outer spaces.
    const Case cases[] = {
        {"one day", item("19824", "Tavaszi Kupa", "2026-05-01", "2026-05-01"), false,
         "HAMAROSAN  •  2026.05.01.  •  Tavaszi Kupa — Lovarda  [ID: 19824]"},
        {"across the year", item("1", "Szilveszter", "2026-12-30", "2027-01-02", "dijugratas", "", true),
         false, "ZAJLIK  •  2026.12.30.–01.02.  •  Szilveszter  [ID: 1]"},
        {"short label from the source",
         item("7", "Ifi", "2026-05-01", "2026-05-03", "utanpotlas", " Kecskemét "), true,
         "UTÁNPÓTLÁS  •  HAMAROSAN  •  2026.05.01.–05.03.  •  Ifi — Kecskemét  [ID: 7]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(event_catalog_display(c.event, c.with_source), c.expected);
    }
    // A short label carried by the event wins over the one derived from its source. The call
    // leaves out the second argument, which shows that the source is included by default.
    auto labelled = item("8", "X", "2026-05-01", "2026-05-01");
    labelled.source_short_label = "SAJÁT";
    EXPECT_EQ(event_catalog_display(labelled),
              "SAJÁT  •  HAMAROSAN  •  2026.05.01.  •  X — Lovarda  [ID: 8]");
}

class StartupCacheTest : public test::TempDataDirTest
{};

TEST_F(StartupCacheTest, OnlyEventsOfTheWindowAreOffered)
{
    const Date today{year(2026), month(5), day(1)};
    // With today at 2026-05-01 the last start day offered is 2026-05-15, so event 3 is in and
    // event 4 is out by one day. An event ending today still counts, while event 5 is dropped for
    // its missing end although it starts tomorrow.
    save_cached_selectable_events({
        item("1", "Ended yesterday", "2026-04-28", "2026-04-30"),
        item("2", "Ends today", "2026-04-28", "2026-05-01"),
        item("3", "Starts in 14 days", "2026-05-15", "2026-05-16"),
        item("4", "Starts in 15 days", "2026-05-16", "2026-05-16"),
        item("5", "No end", "2026-05-02", ""),
    });
    std::vector<std::string> ids;
    // The day is passed in rather than read from the system clock, so the expected ids hold on
    // whatever date the test runs.
    for (const auto& event : load_cached_selectable_events(today))
        ids.push_back(event.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));

    // Looks at the raw file as well, because loading alone would not show that a time stamp is
    // written and that the JSON is indented by two spaces.
    const auto cached = test::read_text_file(startup_events_cache_path());
    EXPECT_NE(cached.find("\"updated_at\": \""), std::string::npos);
    EXPECT_NE(cached.find("\n  \"events\""), std::string::npos);
}

TEST_F(StartupCacheTest, UnusableCachesGiveNoEvents)
{
    const Date today{year(2026), month(5), day(1)};
    // The four contents fail at different depths: the top level is not an object, the text is not
    // JSON, "events" is not an array, and the array's entries are not objects. In each case the
    // answer is an empty list and no exception, so a damaged cache cannot stop the startup.
    for (const char* content : {"[]", "{not json", "{\"events\": {}}", "{\"events\": [1, \"x\"]}"}) {
        SCOPED_TRACE(content);
        // Nothing has been saved in this test, so the cache's folder may not exist yet. Repeating
        // the call on later turns does no harm.
        std::filesystem::create_directories(startup_events_cache_path().parent_path());
        test::write_text_file(startup_events_cache_path(), content);
        EXPECT_TRUE(load_cached_selectable_events(today).empty());
    }
    // A missing file is the last case and counts as an empty cache, as on a first start.
    std::filesystem::remove(startup_events_cache_path());
    EXPECT_TRUE(load_cached_selectable_events(today).empty());
}

// Gives every test a settings file in its own temporary folder. The dialogs receive plain pointers
// to the fixture's members, so they have to be destroyed before the fixture; the tests keep them
// in local variables for that.
class EventSelectionDialogTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, because data_dir() is used for the settings path right after
        // it.
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }

    // Without arguments beyond the events this builds a dialog with no previous choice, no error
    // and no load in progress. With an empty list it stands in manual mode, which several tests
    // use as their starting point.
    std::unique_ptr<EventSelectionDialog> dialog(EventList events, const QString& previous = {},
                                                 const QString& error = {}, bool loading = false)
    {
        return std::make_unique<EventSelectionDialog>(std::move(events), previous, error, nullptr,
                                                      EventSelectionDeps{settings.get(), &prompter, &secrets},
                                                      loading);
    }

    static EventList three()
    {
        // Two events of one source followed by one of another, enough to show grouping with a
        // header for each source.
        return {item("101", "Első", "2026-05-01", "2026-05-02"),
                item("102", "Második", "2026-05-03", "2026-05-03"),
                item("201", "Ifjúsági", "2026-05-04", "2026-05-05", "utanpotlas")};
    }

    // Held by pointer because the path is known only after the base's SetUp() has run, later than
    // the members are constructed.
    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    app::MemorySecretStore secrets;
};

TEST_F(EventSelectionDialogTest, CachedCatalogueStaysWhenTheFreshLoadFails)
{
    save_cached_selectable_events(three());
    // The thrown UserError takes the place of an unreachable portal. Its message has to come out
    // again in the dialog's notice, as the detail after the general sentence.
    EventCatalogLoader loader(nullptr, [](int) -> EventList {
        throw UserError("A hivatalos versenylisták nem tölthetők be: portál leállt");
    });
    // Declared after the loader and before the dialog, so destruction runs from the dialog through
    // the catalogue to the loader it points to.
    StartupCatalog catalog(three(), &loader);
    auto shown = dialog(catalog.events(), QStringLiteral("102"), catalog.error(), catalog.loading());
    catalog.set_open_dialog(shown.get());
    // The load has not been started yet, but the catalogue already reports loading, so the notice
    // announces a refresh while the cached events can be chosen.
    EXPECT_EQ(shown->notice_label()->text(),
              q("A legutóbbi versenylista látható; a friss hivatalos lista betöltése folyamatban…"));
    EXPECT_EQ(shown->selected_event_id(), QStringLiteral("102"));

    loader.start(14);
    process_until([&] { return !catalog.loading(); });

    // process_until() gives up silently, so this stops the test with a clear cause if the report
    // never came.
    ASSERT_FALSE(catalog.loading());
    // A failed load must not replace the cached events with an empty list, nor move the choice
    // away from 102.
    EXPECT_EQ(shown->shown_events().size(), 3u);
    EXPECT_TRUE(shown->notice_label()->text().endsWith(
        q("Részletek: A hivatalos versenylisták nem tölthetők be: portál leállt")));
    EXPECT_TRUE(
        shown->notice_label()->text().startsWith(q("A hivatalos versenylisták most nem frissíthetők.")));
    // Manual entry stays optional here because there is still a list to return to.
    EXPECT_TRUE(shown->manual_toggle()->isEnabled());
    EXPECT_EQ(shown->selected_event_id(), QStringLiteral("102"));
    look::save_screenshot(*shown, QStringLiteral("startup-dialog-load-failed"));
}

TEST_F(EventSelectionDialogTest, AReportWhileTheDialogIsOpenUpdatesIt)
{
    // The expectation inside the function checks that the number of days given to start() is
    // handed on to the fetch unchanged.
    EventCatalogLoader loader(nullptr, [](int days) {
        EXPECT_EQ(days, 14);
        return three();
    });
    StartupCatalog catalog({}, &loader);
    auto shown = dialog(catalog.events(), QStringLiteral("201"), {}, true);
    catalog.set_open_dialog(shown.get());
    EXPECT_EQ(shown->notice_label()->text(), q("A hivatalos versenylista betöltése folyamatban…"));
    // With a load in progress an empty catalogue does not yet force manual mode, so the toggle can
    // still be used.
    EXPECT_TRUE(shown->manual_toggle()->isEnabled());
    EXPECT_TRUE(shown->shown_events().empty());

    loader.start(14);
    process_until([&] { return !catalog.loading(); });

    EXPECT_EQ(shown->shown_events().size(), 3u);
    // The dialog is never shown, so isVisible() would be false for all its widgets. isVisibleTo()
    // asks whether the label would appear if the dialog did.
    EXPECT_FALSE(shown->notice_label()->isVisibleTo(shown.get()));
    // The untouched manual entry gives way to the list, which selects the previous event.
    EXPECT_FALSE(shown->manual_toggle()->isChecked());
    EXPECT_EQ(shown->selected_event_id(), QStringLiteral("201"));

    // Groups in source order with a header each; headers can never be the choice.
    auto* model = static_cast<QStandardItemModel*>(shown->event_list()->model());
    // Five rows come from three events and two headers: row 0 is a header, rows 1 and 2 are events
    // 101 and 102, row 3 is the second header and row 4 is event 201.
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->item(0)->text(), q("── DÍJUGRATÁS (2 verseny) ──"));
    EXPECT_EQ(model->item(3)->text(), q("── UTÁNPÓTLÁS (1 verseny) ──"));
    EXPECT_EQ(model->item(0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(model->item(1)->text(),
              q("    HAMAROSAN  •  2026.05.01.–05.02.  •  Első — Lovarda  [ID: 101]"));
    // The tooltip names the source, which the row leaves to its header, and drops the indentation
    // that sets events off from headers.
    EXPECT_EQ(model->item(1)->toolTip(), q("DÍJUGRATÁS  •  ") + model->item(1)->text().trimmed());
    EXPECT_EQ(shown->summary_label()->text(),
              q("KIVÁLASZTVA: ") + QString::fromStdString(portal::event_source("utanpotlas").label) +
                  q(" • Ifjúsági • ID: 201"));

    // A later refresh keeps the choice while it is listed, else takes the first event.
    shown->event_list()->setCurrentIndex(2);
    // Row 2 is event 102, since row 0 is a header. The choice follows the event's id when the list
    // is rebuilt.
    shown->update_catalog(three());
    EXPECT_EQ(shown->selected_event_id(), QStringLiteral("102"));
    // Event 102 is no longer listed, so the choice moves to 201, the one event left.
    shown->update_catalog({three()[2]});
    EXPECT_EQ(shown->selected_event_id(), QStringLiteral("201"));
}

TEST_F(EventSelectionDialogTest, ManualEntryIsForcedWhenNothingIsKnown)
{
    auto shown = dialog({}, QStringLiteral("19824"), {}, true);
    // The load ends with neither events nor an error. That turns the open question of the loading
    // phase into forced manual entry, with the previous id kept in the field.
    shown->update_catalog({}, {}, false);
    EXPECT_TRUE(shown->manual_toggle()->isChecked());
    // The toggle is locked because there is no list to go back to, and its text then serves as a
    // plain caption.
    EXPECT_FALSE(shown->manual_toggle()->isEnabled());
    EXPECT_TRUE(shown->manual_panel()->isVisibleTo(shown.get()));
    EXPECT_FALSE(shown->event_list()->isVisibleTo(shown.get()));
    EXPECT_EQ(shown->manual_id()->text(), QStringLiteral("19824"));
    EXPECT_EQ(shown->notice_label()->text(),
              q("A hivatalos listákban nincs zajló vagy a következő 14 napban kezdődő választható verseny."));
    EXPECT_EQ(shown->manual_toggle()->text(), q("Verseny-ID kézi megadása"));

    // An id the operator edited keeps manual mode when a catalogue arrives later.
    auto edited = dialog({}, QStringLiteral("19824"), {}, true);
    // The text differs from the prefilled 19824, which marks the entry as the operator's own.
    // Compare the untouched entry in AReportWhileTheDialogIsOpenUpdatesIt, which yields to the
    // list.
    edited->set_manual_mode(true);
    edited->manual_id()->setText(QStringLiteral("555"));
    edited->update_catalog(three());
    EXPECT_TRUE(edited->manual_toggle()->isChecked());
    EXPECT_EQ(edited->manual_toggle()->text(), q("Vissza a versenylistához"));
    EXPECT_EQ(edited->selected_event_id(), QStringLiteral("555"));
}

TEST_F(EventSelectionDialogTest, AcceptRules)
{
    auto shown = dialog({});
    shown->manual_id()->setText(QStringLiteral("19824"));
    // The source is found by the key stored with the entry, not by its visible label, so
    // relabelling does not break the lookup.
    shown->manual_source()->setCurrentIndex(shown->manual_source()->findData(QStringLiteral("utanpotlas")));
    const auto event = shown->selected_event();
    EXPECT_EQ(event["id"], "19824");
    EXPECT_EQ(event["source"], "utanpotlas");
    EXPECT_EQ(event["event_url"], portal::event_url_for_source("utanpotlas", "19824"));

    struct Case
    {
        const char* label;
        const char* id;
        const char* role;
        const char* address;
        const char* refusal; // title of the box, or null when accepted
    };
    // The address is required for a client role such as display but not for the server. A refusal
    // is recognised by the title of its box, and the two id cases show that an empty id and one
    // with letters are refused alike.
    const Case cases[] = {
        {"empty id", "", "tower", "10.0.0.5", "Verseny sorszáma"},
        {"id with letters", "12a", "server", "", "Verseny sorszáma"},
        {"display without address", "19824", "display", "", "Központi szerver címe"},
        {"server without address", "19824", "server", "", nullptr},
        {"tower with address", "19824", "tower", "10.0.0.5", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh prompter for each case keeps boxes from earlier cases out of the counts.
        // Settings and secrets are shared, so the id, the role and the address are all set
        // explicitly, even to an empty text.
        look::ScriptedPrompter boxes;
        EventSelectionDialog d({}, {}, {}, nullptr, {settings.get(), &boxes, &secrets});
        d.manual_id()->setText(q(c.id));
        d.role_list()->setCurrentIndex(d.role_list()->findData(q(c.role)));
        d.server_address()->setText(q(c.address));
        d.accept();
        if (c.refusal) {
            // Asserted before the first call is read, since indexing an empty list would be
            // undefined.
            ASSERT_EQ(boxes.calls_of(PromptKind::Information).size(), 1u);
            EXPECT_EQ(boxes.calls()[0].title, q(c.refusal));
            EXPECT_NE(d.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(boxes.calls().empty());
            EXPECT_EQ(d.result(), QDialog::Accepted);
        }
    }
}

TEST_F(EventSelectionDialogTest, AClientWithoutVenueKeyEntersItOnce)
{
    auto first = dialog({});
    first->role_list()->setCurrentIndex(first->role_list()->findData(QStringLiteral("office")));
    EXPECT_TRUE(first->venue_key_row()->isVisibleTo(first.get()));
    first->role_list()->setCurrentIndex(first->role_list()->findData(QStringLiteral("server")));
    // The server role hides the key row and the address row, because both are meant for machines
    // that connect to another one.
    EXPECT_FALSE(first->venue_key_row()->isVisibleTo(first.get()));
    EXPECT_FALSE(first->server_row()->isVisibleTo(first.get()));

    first->role_list()->setCurrentIndex(first->role_list()->findData(QStringLiteral("office")));
    first->manual_id()->setText(QStringLiteral("19824"));
    // The outer spaces are there to show that the key is trimmed before it is stored. The address
    // field is left as the dialog built it.
    first->venue_key_field()->setText(QStringLiteral("  a-venue-key  "));
    first->accept();
    EXPECT_EQ(first->result(), QDialog::Accepted);
    EXPECT_EQ(secrets.read(net::client::VENUE_KEY_SECRET), "a-venue-key");
    // The key belongs in the secret store and must not appear in the settings file as well.
    EXPECT_FALSE(settings->contains(QStringLiteral("network/venue_key")));

    // Shares the secret store with the first dialog, so it finds the key and does not ask again.
    auto second = dialog({});
    second->role_list()->setCurrentIndex(second->role_list()->findData(QStringLiteral("office")));
    EXPECT_FALSE(second->venue_key_row()->isVisibleTo(second.get()));
}

TEST_F(EventSelectionDialogTest, StoringRoleAndAddress)
{
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("office"));
    // " Server " is trimmed and lower-cased before it is compared. The server role needs no
    // address and gets the local one, while the office role it replaces is kept as the last client
    // role.
    EXPECT_EQ(save_event_network_selection(*settings, " Server "),
              std::make_pair(std::string("server"), std::string("http://127.0.0.1:8765")));
    EXPECT_EQ(settings->text(QStringLiteral("network/last_client_role")), QStringLiteral("office"));
    EXPECT_EQ(settings->text(QStringLiteral("network/mode")), QStringLiteral("host"));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url_mode")), QStringLiteral("local"));

    // An unknown mode falls back to the last client role.
    EXPECT_EQ(save_event_network_selection(*settings, "kiosk", "192.168.0.20"),
              std::make_pair(std::string("office"), std::string("http://192.168.0.20:8765")));
    EXPECT_EQ(settings->text(QStringLiteral("network/mode")), QStringLiteral("client"));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url_mode")), QStringLiteral("manual"));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url")),
              QStringLiteral("http://192.168.0.20:8765"));

    try {
        // Spaces alone count as no address, which a client role cannot do without. Getting past
        // this call means that nothing was thrown, so the next statement records a failure.
        save_event_network_selection(*settings, "tower", "   ");
        ADD_FAILURE() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A kliens központi szervercíme hibás.");
    }
    // The role is still that of the previous call: a refused selection must not leave "tower"
    // stored without an address.
    EXPECT_EQ(settings->text(QStringLiteral("network/role")), QStringLiteral("office"));
}

TEST(ServerAddressComboBox, AddsEachAddressOnceAndKeepsTheTypedText)
{
    ServerAddressComboBox box(QStringLiteral("http://192.168.0.20:8765"));
    box.setText(QStringLiteral("10.0.0."));
    // The first address completes to the one the box was built with, the second is added in lower
    // case without its slash, the third repeats it, and the blank one is skipped. That leaves two
    // entries.
    box.add_server_urls({"192.168.0.20", "HTTP://10.0.0.7:8765/", "http://10.0.0.7:8765", " "});
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(1), QStringLiteral("http://10.0.0.7:8765"));
    // Addresses can arrive while the operator is typing, so the unfinished text must survive the
    // additions.
    EXPECT_EQ(box.text(), QStringLiteral("10.0.0."));
    EXPECT_EQ(box.insertPolicy(), QComboBox::NoInsert);
}

} // namespace
} // namespace vyx::gui::startup
