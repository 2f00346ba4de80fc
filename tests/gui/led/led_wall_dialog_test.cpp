// The wall editor against the real venue server: loading the stored document, the layer tools, the
// property form, the canvas size, media and the image fetches.
#include "gui/led/led_wall_dialog.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "../../support/venue_server.h"
#include "../../support/web/real_public_web.h"
#include "gui/led/layer_graphics_item.h"
#include "gui/led/led_wall_settings_dialog.h"
#include "gui/led/wall_graphics_view.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/url_opener.h"
#include "led/wall_editor.h"
#include "http/router.h"
#include "http/server.h"
#include "http/client.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sleeper.h"

namespace vyx::gui::led
{
namespace
{

using look::PromptKind;
using nlohmann::json;

// Builds the "layout" object of a stored wall document. The default canvas of 512×256 is what the
// position, copy and drag tests calculate with, so changing it moves their expected numbers. The
// layer array is taken by value and moved in.
json layout_of(json layers, int width = 512, int height = 256)
{
    return json{
        {"width", width}, {"height", height}, {"background", "#000000"}, {"layers", std::move(layers)}};
}

// Makes a minimal layer record with its id doubling as its name, so a list row reads "●  a" for id
// "a". It carries no z, font or colour; a test that depends on one passes it in extra, and the
// other keys are filled in with the type's defaults when the dialog loads the document.
json layer(const char* id, const char* type, int x, int y, int width, int height, json extra = json::object())
{
    json result{{"id", id}, {"type", type},   {"name", id},      {"x", x},
                {"y", y},   {"width", width}, {"height", height}};
    // Merged last, so a key in extra replaces the same key set above as well as adding new ones.
    result.update(extra);
    return result;
}

// Encodes a one-colour picture in memory. The default 40×20 is the size the credentials test looks
// for to know that the picture of the recording host was really decoded; other tests pass sizes of
// their own to tell pictures apart.
std::string png_bytes(QColor colour, int width = 40, int height = 20)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The conversion copies by length, so the zero bytes inside the PNG data survive in the
    // std::string.
    return bytes.toStdString();
}

// A media host on another loopback address that notes the headers of every request.
class RecordingImageHost
{
public:
    // The route is registered before the server starts, and the port is left to the system. Two
    // hosts on the same address therefore differ in their port alone, which the credentials test
    // uses to compare origins.
    explicit RecordingImageHost(std::string host = "127.0.0.2")
    {
        m_router.get("/media/{name}", [this](const http::Request& request) {
            {
                // The handler runs while the test thread may be reading the list, so both take the
                // lock. The inner block releases it before the picture is encoded. Recording comes
                // ahead of the 404 branch, so a failed fetch is counted like a successful one.
                std::lock_guard lock(m_lock);
                m_requests.push_back(request.headers());
            }
            if (request.param("name") == "missing.png")
                return http::Response(404, "{}", "application/json");
            return http::Response(200, png_bytes(Qt::red), "image/png");
        });
        http::ServerOptions options;
        options.host = std::move(host);
        // Port 0 asks for any free port; url() reads the real one back from the running server,
        // not from the options.
        options.port = 0;
        m_server = std::make_unique<http::Server>(m_router, options);
        m_server->start();
    }
    // The stop has to be explicit. m_lock and m_requests are declared after m_server and so are
    // destroyed before it; without this call a request still being handled could use them after
    // they are gone.
    ~RecordingImageHost() { m_server->stop(); }

    std::string url(const std::string& path = {}) const
    {
        return "http://" + m_server->options().host + ":" + std::to_string(m_server->port()) + path;
    }
    std::vector<http::Headers> requests() const
    {
        // Hands out a copy made under the lock, so a test can examine the headers while the host
        // goes on serving.
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    http::Router m_router;
    std::unique_ptr<http::Server> m_server;
    mutable std::mutex m_lock;
    std::vector<http::Headers> m_requests;
};

// Gives every test its own venue server in a temporary directory and one set of scripted
// collaborators. The editor_* pointers, public_url and public_token are read when open() or
// config() runs, so a test sets them before opening the dialog. runner and chosen_colour are
// looked up at the moment of use and may change while a dialog is open.
class LedWallDialogTest : public vyx::test::TempDataDirTest
{
protected:
    // The base class goes first because root(), used on the next line, is the temporary directory
    // it prepares. The server is new for each test, so the first store() produces version 1.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        std::filesystem::create_directories(root().path() / "venue");
        venue = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
    }

    net::client::SyncConfig config(const std::string& url = {}) const
    {
        net::client::SyncConfig result;
        // An empty url means the fixture's own venue server. Tests pass an address to point the
        // editor at a closed port or at a recording host instead.
        result.server_url = url.empty() ? venue->url() : url;
        result.client_id = "editor-test";
        result.role = "office";
        result.venue_key = vyx::test::VENUE_KEY;
        result.public_url = public_url;
        result.public_admin_token = public_token;
        return result;
    }

    // Writes the document through the real client and the real HTTP route, so each call also
    // raises the server's state version by one. Tests that compare versions rely on that.
    void store(const json& payload)
    {
        net::client::KavroSyncClient client(config());
        client.publish_led_wall_state(payload);
    }

    // The editor once its stored document is read, unless told not to wait.
    std::unique_ptr<LedWallDialog> open(const std::string& url = {}, bool loaded = true)
    {
        // The dependencies are mostly pointers to fixture members, which outlive the dialog
        // because the dialog is a local of the test body. A clock or sleeper declared inside a
        // test has to stay alive for as long as the dialog uses it.
        LedWallDialogDeps deps;
        deps.config = config(url);
        deps.dispatcher = &jobs;
        deps.clock = editor_clock;
        deps.sleeper = editor_sleeper;
        deps.settings = editor_settings;
        deps.prompter = &prompter;
        deps.url_opener = &opener;
        deps.screens = &screens;
        // The lambda looks at runner when a sub-dialog is shown, not when the editor is built, so
        // a test can swap the answer between two calls. With no runner set, the sub-dialog counts
        // as cancelled.
        deps.dialog_runner = [this](QDialog& dialog) {
            return runner ? runner(dialog) : int(QDialog::Rejected);
        };
        // Records what the editor asked for and answers with chosen_colour. A default QColor is
        // invalid and stands for a cancelled chooser.
        deps.color_chooser = [this](QWidget*, const QColor& initial, const QString& title, bool alpha) {
            colour_requests.push_back({initial, title, alpha});
            return chosen_colour;
        };
        auto dialog = std::make_unique<LedWallDialog>(deps);
        // wait_for_all finishes the running jobs and also gets their results into the dialog:
        // after it returns the editor is no longer busy and its rows are filled. With loaded set
        // to false the caller gets the dialog in the middle of its first read.
        if (loaded) {
            EXPECT_TRUE(jobs.wait_for_all(30));
        }
        return dialog;
    }

    // The server's picture once its fetch has been delivered.
    QPixmap fetched(LedWallDialog& dialog, const QString& source)
    {
        // The first call has nothing cached and starts the download, the wait delivers it, and the
        // second call reads the cache. Both calls together cause one request, which the
        // credentials test checks by counting.
        dialog.asset_pixmap(source);
        EXPECT_TRUE(jobs.wait_for_all(30));
        return dialog.asset_pixmap(source);
    }

    // The layer record of a list row's id.
    static json& layer_named(LedWallDialog& dialog, const char* id)
    {
        // Searches by id, not by row, so it keeps working after reordering. The reference points
        // into the record the editor holds through a pointer, which lets a test keep it and watch
        // later edits arrive; it ends with the layer itself.
        for (auto& layer : dialog.layers) {
            if ((*layer)["id"] == id)
                return *layer;
        }
        // A reference has to be returned even when nothing matches. ADD_FAILURE marks the test as
        // failed but lets it run on with this shared null value.
        static json none;
        ADD_FAILURE() << "no layer " << id;
        return none;
    }
    // Reads the ids kept under Qt::UserRole, because the visible row text mixes the visibility
    // mark with the editable name.
    static QStringList list_rows(const LedWallDialog& dialog)
    {
        QStringList rows;
        for (int row = 0; row < dialog.layer_list->count(); ++row)
            rows << dialog.layer_list->item(row)->data(Qt::UserRole).toString();
        return rows;
    }

    struct ColourRequest
    {
        QColor initial;
        QString title;
        bool alpha;
    };

    // Declared before jobs and therefore destroyed after it, so the server is still there while
    // the dispatcher is torn down.
    std::unique_ptr<vyx::test::VenueServer> venue;
    // A closed loopback port unless a test starts a public web: nothing leaves the machine.
    std::string public_url = "http://127.0.0.1:9";
    std::string public_token;
    app::BackgroundTaskDispatcher jobs;
    // These three stay null unless a test assigns them before open(). The publishing tests set the
    // clock and the sleeper so that the wait for the wall page runs on simulated time.
    const common::Clock* editor_clock = nullptr;
    net::client::Sleeper* editor_sleeper = nullptr;
    app::SettingsStore* editor_settings = nullptr;
    look::ScriptedPrompter prompter;
    look::RecordingUrlOpener opener;
    // One screen of 1920×1080 with 40 px taken away at the bottom, leaving 1920×1040 available.
    // The fitting test replaces it case by case.
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1920, 1080),
                                                        QRect(0, 0, 1920, 1040), 1.0, true}}};
    std::function<int(QDialog&)> runner;
    QColor chosen_colour;
    std::vector<ColourRequest> colour_requests;
};

// The stored document has no "programs" key at all. The order of the four ids matters beyond this
// test: the saving test takes programs[1] to be builtin-clock and expects a new copy at index 4.
TEST_F(LedWallDialogTest, StoredDocumentWithoutProgramsLoadsTheFactoryOnes)
{
    store(
        json{{"mode", "custom"}, {"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();
    EXPECT_TRUE(prompter.calls().empty());
    ASSERT_EQ(dialog->programs.size(), 4u);
    QStringList ids;
    for (int i = 0; i < dialog->program_combo->count(); ++i)
        ids << dialog->program_combo->itemData(i).toString();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("builtin-start-countdown"), QStringLiteral("builtin-clock"),
                                QStringLiteral("builtin-vyx"), QStringLiteral("builtin-championship")}));
    EXPECT_EQ(dialog->status->text(), QStringLiteral("Kapcsolódva • állapotverzió: 1"));
    EXPECT_EQ(list_rows(*dialog), QStringList{QStringLiteral("a")});
    // The filled circle marks a visible layer; a hidden one gets the hollow circle that the edit
    // test expects.
    EXPECT_EQ(dialog->layer_list->item(0)->text(), QStringLiteral("●  a"));
}

TEST_F(LedWallDialogTest, StoredDocumentIsReadOffTheGuiThreadWhileTheEditorShowsItIsBusy)
{
    store(
        json{{"mode", "custom"}, {"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open({}, false);
    // These checks come before wait_for_all, which is what hands the finished read to the dialog.
    // The layers are still empty and the four actions that would write to the server are disabled,
    // so an unread document cannot be overwritten from here.
    EXPECT_TRUE(dialog->busy());
    EXPECT_EQ(dialog->status->text(), QStringLiteral("Betöltés…"));
    EXPECT_TRUE(dialog->layers.empty());
    for (QPushButton* action : {dialog->publish_button, dialog->save_program_button,
                                dialog->activate_program_button, dialog->schedule_button})
        EXPECT_FALSE(action->isEnabled());
    ASSERT_TRUE(jobs.wait_for_all(30));
    EXPECT_FALSE(dialog->busy());
    EXPECT_EQ(dialog->status->text(), QStringLiteral("Kapcsolódva • állapotverzió: 1"));
    EXPECT_EQ(list_rows(*dialog), QStringList{QStringLiteral("a")});
    for (QPushButton* action : {dialog->publish_button, dialog->save_program_button,
                                dialog->activate_program_button, dialog->schedule_button})
        EXPECT_TRUE(action->isEnabled());
}

// Documents that name one program for the opening and one for the closing of the protocol are
// turned into rules on loading. A non-empty rule list suppresses the conversion, while an empty
// one does not: "close only" has an empty array and still gets its rule.
TEST_F(LedWallDialogTest, OlderSingleAutomationBecomesRulesOpenFirst)
{
    struct Case
    {
        const char* name;
        json payload;
        std::vector<std::string> rule_ids;
    };
    const json existing = json::array({json{{"id", "automation-1-0"}, {"trigger", "datetime"}}});
    const Case cases[] = {
        {"both ids",
         json{{"protocol_start_program_id", "p1"}, {"after_protocol_program_id", "p2"}},
         {"migrated-protocol-open", "migrated-protocol-close"}},
        {"close only",
         json{{"after_protocol_program_id", "p2"}, {"automation_rules", json::array()}},
         {"migrated-protocol-close"}},
        {"rules win",
         json{{"protocol_start_program_id", "p1"}, {"automation_rules", existing}},
         {"automation-1-0"}},
        {"none", json::object(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case table is const, so the layout is added to a copy. All cases share one venue
        // server; each stores its document over the previous one and opens a new dialog.
        json payload = c.payload;
        payload["layout"] = layout_of(json::array());
        store(payload);
        const auto dialog = open();
        std::vector<std::string> ids;
        for (const json& rule : dialog->automation_rules)
            ids.push_back(rule.value("id", ""));
        EXPECT_EQ(ids, c.rule_ids);
        // Just the "both ids" case yields two rules, so the full field check runs once. The
        // opening rule comes first, applies to every competition through "*", and has a null time
        // because its trigger is an event and not a moment.
        if (ids.size() == 2) {
            const json& open_rule = dialog->automation_rules[0];
            EXPECT_EQ(open_rule["trigger"], "protocol_open");
            EXPECT_EQ(open_rule["program_id"], "p1");
            EXPECT_EQ(open_rule["competition_id"], "*");
            EXPECT_EQ(open_rule["competition_name"], "Minden kategória");
            EXPECT_EQ(open_rule["priority"], 50);
            EXPECT_EQ(open_rule["override_active"], true);
            EXPECT_TRUE(open_rule["at_epoch_ms"].is_null());
            EXPECT_EQ(dialog->automation_rules[1]["trigger"], "protocol_close");
            EXPECT_EQ(dialog->automation_rules[1]["program_id"], "p2");
        }
    }
}

// A published document holds more than the editor shows. Of the four stored layers two become
// rows: the background picture sent as a layer and the legacy_only ticker are dropped, since the
// editor keeps the background in fields of its own and writes the ticker again when it builds a
// payload.
TEST_F(LedWallDialogTest, LoadingPutsPublishedLayersBackInEditorForm)
{
    // An image by type but a championship by editor_type: the form in which a rendered
    // championship is published. Loading has to give it back its championship type, or it would
    // stay a fixed picture.
    const json championship = layer("champ", "image", 12, 10, 488, 224,
                                    json{{"editor_type", "championship"}, {"championship_id", "ch-7"}});
    store(json{
        {"mode", "custom"},
        {"show_live_podium", nullptr},
        {"result_category_duration_seconds", 500},
        {"layout",
         {{"width", 512},
          {"height", 256},
          {"background", "#102030"},
          {"background_image", "/static/led-assets/vyx-web-bg.png"},
          {"background_fit", "contain"},
          {"layers", json::array({layer("__vyx-led-wall-background__", "image", 0, 0, 512, 256), championship,
                                  layer("__vyx-championship-scroll__champ", "ticker", 0, 0, 512, 40,
                                        json{{"legacy_only", true}}),
                                  layer("title", "competition_name", 20, 18, 472, 52,
                                        json{{"text", "Régi felirat"},
                                             {"template_text", "{competition}"},
                                             {"unknown_key", "kept"}})})}}}});
    const auto dialog = open();
    EXPECT_EQ(list_rows(*dialog), (QStringList{QStringLiteral("champ"), QStringLiteral("title")}));
    EXPECT_EQ(layer_named(*dialog, "champ")["type"], "championship");
    const json& title = layer_named(*dialog, "title");
    // template_text wins over text and is then removed, so the placeholder is edited and not the
    // words once filled in for it. A key the editor does not know has to pass through unchanged.
    EXPECT_EQ(title["text"], "{competition}");
    EXPECT_FALSE(title.contains("template_text"));
    EXPECT_EQ(title["unknown_key"], "kept");
    // Missing keys gain the defaults of the type.
    EXPECT_EQ(title["font_family"], "Arial");
    // A null podium flag reads as switched on, and 500 seconds is cut to the upper limit of 120.
    EXPECT_TRUE(dialog->show_live_podium);
    EXPECT_EQ(dialog->result_category_duration_seconds, 120);
    EXPECT_EQ(dialog->background_edit->text(), QStringLiteral("#102030"));
    EXPECT_EQ(dialog->background_image, QStringLiteral("/static/led-assets/vyx-web-bg.png"));
    EXPECT_EQ(dialog->background_fit, QStringLiteral("contain"));

    // The first row is shown; the championship id the box did not know becomes an entry of its own.
    EXPECT_EQ(dialog->kind_label->text(), QStringLiteral("Bajnoksági eredmények"));
    // No championship list has been fetched, so the box starts without ch-7. An edit of any field
    // writes the whole form back into the layer; if the box had no entry for the stored id, the
    // rename on the next line would wipe it.
    EXPECT_EQ(dialog->championship_combo->currentData().toString(), QStringLiteral("ch-7"));
    dialog->name_edit->setText(QStringLiteral("Bajnokság"));
    EXPECT_EQ(layer_named(*dialog, "champ")["championship_id"], "ch-7");
    EXPECT_EQ(dialog->layer_list->item(0)->text(), QStringLiteral("●  Bajnokság"));

    dialog->layer_list->setCurrentRow(1);
    EXPECT_EQ(dialog->text_edit->toPlainText(), QStringLiteral("{competition}"));
}

// Pins how loosely typed values are read. Only a JSON false switches the podium off; the number 0
// and the string "false" leave it on. For the seconds, 0 and null give the default 6, while -3 is
// a real number below the range and is raised to 1.
TEST_F(LedWallDialogTest, PodiumAndCategorySecondsReadAsStored)
{
    struct Case
    {
        json podium;
        json seconds;
        bool show_podium;
        int duration;
    };
    const Case cases[] = {
        {false, 0, false, 6},
        {0, nullptr, true, 6},
        {true, 45, true, 45},
        {"false", -3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.podium.dump() + " " + c.seconds.dump());
        store(json{{"show_live_podium", c.podium},
                   {"result_category_duration_seconds", c.seconds},
                   {"layout", layout_of(json::array())}});
        const auto dialog = open();
        EXPECT_EQ(dialog->show_live_podium, c.show_podium);
        EXPECT_EQ(dialog->result_category_duration_seconds, c.duration);
    }
}

TEST_F(LedWallDialogTest, UnreadableServerGivesTheFactoryProgramsAndAWarning)
{
    // free_port returns a port nobody listens on, so the connection is refused instead of timing
    // out.
    const auto dialog = open("http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM)));
    EXPECT_EQ(dialog->status->text(), QStringLiteral("A szerver állapota nem olvasható"));
    EXPECT_EQ(dialog->programs.size(), 4u);
    EXPECT_EQ(dialog->program_combo->count(), 4);
    EXPECT_TRUE(dialog->layers.empty());
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Nagy LED-fal"));
    EXPECT_FALSE(warnings[0].text.isEmpty());
    // The warning carries the text of the failed request to the screen, and the venue key sent
    // with that request must not appear in it.
    EXPECT_FALSE(warnings[0].text.contains(QString::fromLatin1(vyx::test::VENUE_KEY)));
    EXPECT_FALSE(dialog->name_edit->isEnabled());
}

// Pictures and other layers follow different limits. For the 150×90 logo the lowest position is
// 8−150 = −142 and 8−90 = −82, the highest 512−8 = 504 and 256−8 = 248. The 100×40 text stays
// whole on the canvas, from 0 to 512−100 = 412 and 256−40 = 216.
TEST_F(LedWallDialogTest, ImagePositionMayHangOverWithEightPixelsShown)
{
    store(json{{"layout", layout_of(json::array({layer("logo", "image", 10, 10, 150, 90),
                                                 layer("text", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();
    struct Case
    {
        int row;
        int typed_x;
        int typed_y;
        int x;
        int y;
    };
    const Case cases[] = {
        {0, -142, -82, -142, -82},
        {0, -143, -83, -142, -82},
        {0, 600, 300, 504, 248},
        {1, -5, -5, 0, 0},
        // The spin box allows the canvas edge; the item keeps the whole box inside.
        {1, 512, 256, 412, 216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.typed_x));
        dialog->layer_list->setCurrentRow(c.row);
        dialog->x_spin->setValue(c.typed_x);
        dialog->y_spin->setValue(c.typed_y);
        // The corrected position has to agree in three places: the layer record, the spin box the
        // user typed into, and the item on the canvas. If one lagged behind, the next edit would
        // write the stale value back.
        const json& layer = *dialog->selected_layer();
        EXPECT_EQ(layer["x"], c.x);
        EXPECT_EQ(layer["y"], c.y);
        EXPECT_EQ(dialog->x_spin->value(), c.x);
        EXPECT_EQ(dialog->items.at(QString::fromStdString(layer["id"]))->pos(), QPointF(c.x, c.y));
    }
}

// Loading selects the first row, so "a" is the layer copied. Its x would be 405+10 = 415 but stops
// at 512−100 = 412, y is 20+10 = 30, and z is one above the highest on the canvas, 9+1 = 10, not
// one above its original's 4.
TEST_F(LedWallDialogTest, CopyLandsTenPixelsOnButInsideTheCanvasAndOnTop)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 405, 20, 100, 40, json{{"z", 4}}),
                                                 layer("b", "text", 0, 0, 50, 40, json{{"z", 9}})}))}});
    const auto dialog = open();
    dialog->duplicate_selected();
    ASSERT_EQ(dialog->layers.size(), 3u);
    const json& copy = *dialog->layers.back();
    EXPECT_EQ(copy["x"], 412);
    EXPECT_EQ(copy["y"], 30);
    EXPECT_EQ(copy["z"], 10);
    EXPECT_EQ(copy["name"], "a másolat");
    EXPECT_NE(copy["id"], "a");
    // The copy becomes the selection and the form shows it, so the next edit lands in the copy and
    // not in the original.
    EXPECT_EQ(dialog->selected_layer()->at("id"), copy["id"]);
    EXPECT_EQ(dialog->name_edit->text(), QStringLiteral("a másolat"));
}

// Stacking order comes from z, not from the list: here it runs b (2), a (5), c (7) from bottom to
// top. Moving works on that order and then numbers the layers from 1.
TEST_F(LedWallDialogTest, LayerOrderMovesWithinTheStackingAndRenumbers)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 0, 0, 50, 40, json{{"z", 5}}),
                                                 layer("b", "text", 0, 0, 50, 40, json{{"z", 2}}),
                                                 layer("c", "text", 0, 0, 50, 40, json{{"z", 7}})}))}});
    const auto dialog = open();
    const auto zs = [&] {
        return std::vector<int>{layer_named(*dialog, "a")["z"], layer_named(*dialog, "b")["z"],
                                layer_named(*dialog, "c")["z"]};
    };
    dialog->layer_list->setCurrentRow(1); // b, the bottom-most
    // b is already at the bottom, so nothing moves and the old, gappy z values stay as they were;
    // numbering happens only together with a real move.
    dialog->move_selected_layer(-1);
    EXPECT_EQ(zs(), (std::vector<int>{5, 2, 7}));
    // b passes a, so the order is a, b, c and the values read 1, 2, 3.
    dialog->move_selected_layer(1);
    EXPECT_EQ(zs(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dialog->z_spin->value(), 2);
    EXPECT_EQ(dialog->items.at(QStringLiteral("b"))->zValue(), 2);
    // A step beyond the top is cut to the top. b ends above c, giving a=1, c=2, b=3, which the
    // lambda lists as 1, 3, 2. The rows keep the order of the document throughout.
    dialog->move_selected_layer(5);
    EXPECT_EQ(zs(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(list_rows(*dialog),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// Walks one dialog through several sizes, so each expectation starts from the result before it.
// Layer b stores no font_size; loading fills in its default, and doubling that gives the 44
// checked below.
TEST_F(LedWallDialogTest, CanvasResizeRescalesLayersAndTheSameSizeChangesNothing)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 30, 32, 452, 70, json{{"font_size", 34}}),
                                                 layer("b", "ticker", 1, 3, 1, 1)}))}});
    const auto dialog = open();
    dialog->set_canvas_size(512, 256, true);
    EXPECT_EQ(layer_named(*dialog, "a")["x"], 30);
    // Both scales are 2, so positions, sizes and fonts double: a goes from 30, 32, 452, 70 and
    // font 34 to 60, 64, 904, 140 and 68.
    dialog->set_canvas_size(1024, 512, true);
    const json& a = layer_named(*dialog, "a");
    EXPECT_EQ((std::vector<int>{a["x"], a["y"], a["width"], a["height"], a["font_size"]}),
              (std::vector<int>{60, 64, 904, 140, 68}));
    const json& b = layer_named(*dialog, "b");
    EXPECT_EQ((std::vector<int>{b["x"], b["y"], b["width"], b["height"], b["font_size"]}),
              (std::vector<int>{2, 6, 2, 2, 44}));
    EXPECT_EQ(dialog->canvas_label->text(), QStringLiteral("Vizuális vászon – 1024 × 512 pixel"));
    EXPECT_EQ(dialog->scene->sceneRect(), QRectF(0, 0, 1024, 512));
    // The spin box limits follow the canvas, otherwise a wider layer could not be typed in after
    // enlarging.
    EXPECT_EQ(dialog->width_spin->maximum(), 1024);

    // Unequal scales: the font takes the smaller one and never drops below 7.
    dialog->set_canvas_size(3000, 256, true);
    // The width 3000 is cut to 2048, so x scales by 2 and y by 256/512 = 0.5. That turns x 60 into
    // 120, y 64 into 32, height 140 into 70, and the font 68 into 34 by the smaller factor.
    const json& wide = layer_named(*dialog, "a");
    EXPECT_EQ(dialog->canvas_width, 2048);
    EXPECT_EQ((std::vector<int>{wide["x"], wide["y"], wide["height"], wide["font_size"]}),
              (std::vector<int>{120, 32, 70, 34}));
    // From 2048×256 to 64×64 the scales are 1/32 and 1/4. The font of b, 22 after the last step,
    // would come to less than 1 and stops at 7; its width of 4 would come to 0.125 and stops at 1,
    // so the layer does not vanish.
    dialog->set_canvas_size(64, 64, true);
    EXPECT_EQ(layer_named(*dialog, "b")["font_size"], 7);
    EXPECT_EQ(layer_named(*dialog, "b")["width"], 1);
}

// The three flags of a case stand for the category duration, the "next competition start" box and
// the manual target time. A start_countdown has the box but no target field, since its target is
// not typed in.
TEST_F(LedWallDialogTest, EnablingFollowsTheSelectedType)
{
    store(json{{"layout", layout_of(json::array())}});
    const auto dialog = open();
    EXPECT_FALSE(dialog->name_edit->isEnabled());
    EXPECT_EQ(dialog->kind_label->text(), QStringLiteral("Nincs kijelölt réteg"));
    EXPECT_TRUE(dialog->media_button->isEnabled());
    struct Case
    {
        const char* kind;
        bool category;
        bool next_start;
        bool target;
    };
    const Case cases[] = {
        {"championship", true, false, false},    {"countdown", false, true, true},
        {"start_countdown", false, true, false}, {"start_time", false, true, true},
        {"text", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Adding a layer also selects it, so the form switches to the new type at once. The layers
        // pile up in table order, which is why row 1 is the countdown after the loop.
        dialog->add_layer(QString::fromLatin1(c.kind));
        EXPECT_TRUE(dialog->name_edit->isEnabled());
        EXPECT_EQ(dialog->category_duration_spin->isEnabled(), c.category);
        EXPECT_EQ(dialog->next_start_check->isEnabled(), c.next_start);
        EXPECT_EQ(dialog->target_edit->isEnabled(), c.target);
    }
    dialog->layer_list->setCurrentRow(1); // countdown
    // Taking the start time from the next competition and typing a target exclude each other, so
    // ticking the box locks the target field.
    dialog->next_start_check->setChecked(true);
    EXPECT_FALSE(dialog->target_edit->isEnabled());
    EXPECT_EQ((*dialog->selected_layer())["use_next_competition_start"], true);
}

// The stored layer is 600 wide on a canvas of 512. Loading shows 512 in the spin box but leaves
// the record alone, so opening a document does not change it by itself.
TEST_F(LedWallDialogTest, EditsAreWrittenIntoTheLayer)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 10, 10, 600, 40)}))}});
    const auto dialog = open();
    // The width the spin box clamped when showing it is stored clamped at the first edit.
    EXPECT_EQ(layer_named(*dialog, "a")["width"], 600);
    // One change writes the whole form. The blank name is replaced by the name of the type, the
    // width becomes the 512 shown, and x falls from 10 to 0 because a layer as wide as the canvas
    // has no room to move.
    dialog->name_edit->setText(QStringLiteral("  "));
    json& a = layer_named(*dialog, "a");
    EXPECT_EQ(a["name"], "Szöveg");
    EXPECT_EQ(a["width"], 512);
    EXPECT_EQ(a["x"], 0);
    // Blank fields get a default on writing: Arial for the font here and black for the outline
    // below.
    dialog->font_combo->setEditText(QStringLiteral(" "));
    EXPECT_EQ(a["font_family"], "Arial");
    dialog->outline_color_edit->setText(QString());
    EXPECT_EQ(a["outline_color"], "#000000");
    // A colour that does not parse is stored as typed, apart from the outer spaces. The drawing
    // code picks a fallback, so half-typed text is not overwritten under the user's hands.
    dialog->color_edit->setText(QStringLiteral(" nem szín "));
    EXPECT_EQ(a["color"], "nem szín");
    dialog->align_combo->setCurrentIndex(2);
    EXPECT_EQ(a["align"], "right");
    dialog->visible_check->setChecked(false);
    EXPECT_EQ(dialog->layer_list->item(0)->text(), QStringLiteral("○  Szöveg"));
    EXPECT_FALSE(dialog->items.at(QStringLiteral("a"))->isVisible());
    dialog->text_edit->setPlainText(QStringLiteral("Első\nMásodik"));
    EXPECT_EQ(a["text"], "Első\nMásodik");
}

TEST_F(LedWallDialogTest, DeletingTheLastLayerLeavesTheFormDisabledAndShowing)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();
    // The key goes to the list widget itself, as it would with the focus there. Afterwards the
    // form is disabled but keeps showing the values of the deleted layer.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog->layer_list, &del);
    EXPECT_TRUE(dialog->layers.empty());
    EXPECT_EQ(dialog->layer_list->count(), 0);
    EXPECT_FALSE(dialog->x_spin->isEnabled());
    EXPECT_EQ(dialog->name_edit->text(), QStringLiteral("a"));

    dialog->add_layer(QStringLiteral("clock"));
    dialog->add_layer(QStringLiteral("text"));
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The same key sent to the canvas view has to work too. The text layer was added last and is
    // therefore selected, so the clock is what remains.
    QCoreApplication::sendEvent(dialog->view, &again);
    ASSERT_EQ(dialog->layers.size(), 1u);
    EXPECT_EQ((*dialog->layers[0])["type"], "clock");
}

// None of these paths is created, so the choice rests on the file extension alone, in any letter
// case. The name loses just its last suffix: "Intro.Final.MP4" becomes "Intro.Final". The refused
// file comes first, while the layer still is the untouched text named "a".
TEST_F(LedWallDialogTest, LocalMediaChangesTheLayerOnlyForSupportedFiles)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();
    struct Case
    {
        const char* file;
        const char* type; // empty: refused
        const char* name;
    };
    const Case cases[] = {
        {"/media/clip.txt", "", "a"},
        {"/media/Intro.Final.MP4", "video", "Intro.Final"},
        {"/media/logo.webp", "image", "logo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A copy and not a reference, because the refused case compares the record before and
        // after the call.
        const json before = layer_named(*dialog, "a");
        prompter.answer_open_file(QString::fromUtf8(c.file));
        dialog->choose_media();
        const json& after = layer_named(*dialog, "a");
        if (!*c.type) {
            EXPECT_EQ(after, before);
            const auto warnings = prompter.calls_of(PromptKind::Warning);
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings.back().title, QStringLiteral("Média"));
            EXPECT_EQ(warnings.back().text, QStringLiteral("Ez a fájltípus nem támogatott."));
            continue;
        }
        EXPECT_EQ(after["type"], c.type);
        EXPECT_EQ(after["local_path"], c.file);
        // A local file and a server source exclude each other; choosing a file empties the source
        // until an upload fills it again.
        EXPECT_EQ(after["source"], "");
        EXPECT_EQ(after["name"], c.name);
        EXPECT_EQ(dialog->selected_layer()->at("id"), "a");
    }
    EXPECT_EQ(prompter.calls_of(PromptKind::OpenFile).front().title,
              QStringLiteral("Logó, kép vagy videó kiválasztása"));
}

TEST_F(LedWallDialogTest, LibraryMediaComeFromTheVenueServer)
{
    net::client::KavroSyncClient uploader(config());
    uploader.upload_led_wall_media("sponsor.png", png_bytes(Qt::green, 64, 32));
    uploader.upload_led_wall_media("promo.webm", std::string(3000, 'v'));
    store(json{{"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();

    QStringList shown;
    QString wanted = QStringLiteral("promo.webm");
    // Plays the user inside the library window: it notes the rows, picks the one wanted and
    // accepts. It captures by reference, so changing wanted and clearing shown prepares it for the
    // next call.
    runner = [&](QDialog& library) {
        auto* list = library.findChild<QListWidget*>();
        for (int row = 0; row < list->count(); ++row)
            shown << list->item(row)->text();
        if (wanted == QLatin1String("promo.webm"))
            look::save_screenshot(library, QStringLiteral("dialog-led-wall-media-library"));
        // The rows carry the size behind the name, so an exact match would find nothing.
        const auto found = list->findItems(wanted, Qt::MatchStartsWith);
        if (!found.isEmpty())
            list->setCurrentItem(found.front());
        return int(QDialog::Accepted);
    };
    dialog->choose_media_from_library();
    // The list of files is fetched in a job, and the window opens once it has arrived; the runner
    // therefore runs during this wait and not inside the call above.
    EXPECT_TRUE(jobs.wait_for_all(30));
    // The 3000 bytes uploaded are shown in whole units of 1024, rounded down: 3000/1024 = 2.9
    // gives 2 KB.
    EXPECT_TRUE(shown.contains(QStringLiteral("promo.webm  •  2 KB")));
    json& a = layer_named(*dialog, "a");
    EXPECT_EQ(a["type"], "video");
    EXPECT_EQ(a["name"], "promo");
    EXPECT_EQ(a["source"], "/api/events/_led-wall/files/led-media/promo.webm");

    // Backgrounds take images only.
    shown.clear();
    wanted = QStringLiteral("sponsor.png");
    // The scripted answer is the position in the question about the background: 0 opens the
    // library, 1 asks for an own file, 2 removes the background, and nullopt cancels.
    prompter.answer_choice(0);
    dialog->choose_background();
    EXPECT_TRUE(jobs.wait_for_all(30));
    EXPECT_TRUE(shown.filter(QStringLiteral("promo.webm")).isEmpty());
    EXPECT_FALSE(shown.filter(QStringLiteral("sponsor.png")).isEmpty());
    EXPECT_EQ(dialog->background_image, QStringLiteral("/api/events/_led-wall/files/led-media/sponsor.png"));
    // The first call starts the download and the second, after the wait, returns the picture.
    // 64×32 is the size given to sponsor.png at the top of the test.
    dialog->background_preview_pixmap();
    EXPECT_TRUE(jobs.wait_for_all(30));
    EXPECT_EQ(dialog->background_preview_pixmap().size(), QSize(64, 32));

    // Cancelled: nothing changes.
    runner = [](QDialog&) { return int(QDialog::Rejected); };
    prompter.answer_choice(0);
    dialog->choose_background();
    EXPECT_TRUE(jobs.wait_for_all(30));
    EXPECT_EQ(dialog->background_image, QStringLiteral("/api/events/_led-wall/files/led-media/sponsor.png"));
    // An own file replaces the library picture until it is uploaded.
    const std::filesystem::path own = root().path() / "own-background.png";
    std::ofstream(own, std::ios::binary) << png_bytes(Qt::blue, 30, 10);
    prompter.answer_choice(1);
    prompter.answer_open_file(QString::fromStdString(own.string()));
    dialog->choose_background();
    // The library source and the own path are alternatives, so choosing one empties the other. The
    // own file is read directly from disk and needs no wait before its 30×10 preview is there.
    EXPECT_TRUE(dialog->background_image.isEmpty());
    EXPECT_EQ(dialog->background_local_path.toStdString(), own.string());
    EXPECT_EQ(dialog->background_preview_pixmap().size(), QSize(30, 10));
    EXPECT_EQ(prompter.calls_of(PromptKind::OpenFile).back().title, QStringLiteral("Háttérkép"));
    prompter.answer_choice(2);
    dialog->choose_background();
    EXPECT_TRUE(dialog->background_image.isEmpty());
    EXPECT_TRUE(dialog->background_local_path.isEmpty());
    EXPECT_TRUE(dialog->background_preview_pixmap().isNull());
    // Cancelling the question changes nothing.
    prompter.answer_choice(std::nullopt);
    dialog->choose_background();
    EXPECT_TRUE(prompter.failures().isEmpty());
}

// Two warnings are expected: the first comes from loading the stored document, which fails on the
// same closed port, and the second from the library request.
TEST_F(LedWallDialogTest, MediaLibraryFailureWarnsAndChangesNothing)
{
    const auto dialog = open("http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM)));
    dialog->add_layer(QStringLiteral("image"));
    const json before = *dialog->layers[0];
    dialog->choose_media_from_library();
    EXPECT_TRUE(jobs.wait_for_all(30));
    EXPECT_EQ(*dialog->layers[0], before);
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].title, QStringLiteral("Központi médiatár"));
}

// The key, client and role headers belong to the origin the editor is configured for, and an
// origin includes the port. The last case has the same address and differs in the port alone, and
// it must get none of them.
TEST_F(LedWallDialogTest, VenueCredentialsGoOnlyToTheVenueServersOwnOrigin)
{
    RecordingImageHost media("127.0.0.2");
    RecordingImageHost other("127.0.0.2");
    struct Case
    {
        const char* name;
        std::string configured;
        std::string source;
        RecordingImageHost* receiver;
        bool with_identity;
    };
    const Case cases[] = {
        {"another host", venue->url(), media.url("/media/a.png"), &media, false},
        {"the venue server by its own path", media.url(), "/media/b.png", &media, true},
        {"the venue server by its full address", media.url(), media.url("/media/c.png"), &media, true},
        {"the same host on another port", media.url(), other.url("/media/d.png"), &other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = open(c.configured);
        // The receiver serves several cases, so its requests are counted from here. When the
        // recording host is itself the configured server, the editor's attempt to read the
        // document there does not match the media route and is not recorded.
        const std::size_t before = c.receiver->requests().size();
        const QPixmap image = fetched(*dialog, QString::fromStdString(c.source));
        const auto requests = c.receiver->requests();
        // Exactly one more request although fetched() asks twice, so the second answer came from
        // the cache.
        ASSERT_EQ(requests.size(), before + 1);
        const http::Headers& headers = requests.back();
        EXPECT_EQ(headers.contains("X-Kavro-Key"), c.with_identity);
        EXPECT_EQ(headers.contains("X-Kavro-Client"), c.with_identity);
        EXPECT_EQ(headers.contains("X-Kavro-Role"), c.with_identity);
        if (c.with_identity) {
            EXPECT_EQ(headers.value("X-Kavro-Key"), vyx::test::VENUE_KEY);
            EXPECT_EQ(headers.value("X-Kavro-Client"), "editor-test");
        }
        EXPECT_EQ(image.size(), QSize(40, 20));
    }
}

// A failed download has to be remembered like a good one. The canvas asks for its pictures again
// at every repaint, and without the empty entry each repaint would send a new request to a host
// that has just refused.
TEST_F(LedWallDialogTest, FailedImageFetchStaysCachedEmpty)
{
    RecordingImageHost host("127.0.0.2");
    const auto dialog = open();
    const QString missing = QString::fromStdString(host.url("/media/missing.png"));
    // The second call comes before the answer has been delivered and must not start a download of
    // its own.
    EXPECT_TRUE(dialog->asset_pixmap(missing).isNull());
    EXPECT_TRUE(dialog->asset_pixmap(missing).isNull());
    EXPECT_TRUE(fetched(*dialog, missing).isNull());
    EXPECT_EQ(host.requests().size(), 1u);
    // An empty source is answered without any request, so the count stays at 1.
    EXPECT_TRUE(dialog->asset_pixmap(QString()).isNull());
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(LedWallDialogTest, UnreadableColoursPaintWithTheirFallbacks)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 0, 0, 512, 256,
                                                       json{{"text", "IIIIIIII"},
                                                            {"font_size", 60},
                                                            {"color", "fehér"},
                                                            {"background", "#12"},
                                                            {"outline_width", 3},
                                                            {"outline_color", "#xyzxyz"}})}))}});
    const auto dialog = open();
    dialog->background_edit->setText(QStringLiteral("#00ff00"));
    // A selected item could draw its frame into the picture and disturb the pixels examined.
    dialog->scene->clearSelection();
    QImage image(512, 256, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        dialog->scene->render(&painter, QRectF(0, 0, 512, 256), QRectF(0, 0, 512, 256));
    }
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            white += image.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(white, 100);
    // No box fill from the broken background.
    EXPECT_EQ(image.pixelColor(256, 5), QColor(Qt::black));

    // The view paints the canvas colour, black when the field does not parse.
    dialog->show();
    for (const auto& [text, colour] : {std::pair{QStringLiteral("#00ff00"), QColor(0, 255, 0)},
                                       std::pair{QStringLiteral("zöld"), QColor(Qt::black)}}) {
        dialog->background_edit->setText(text);
        dialog->refresh_scene_background();
        const QImage shown = dialog->view->viewport()->grab().toImage();
        // A point inside the 512×256 canvas near its lower right corner, converted to viewport
        // coordinates because the view may scale the scene.
        const QPoint centre = dialog->view->mapFromScene(QPointF(500, 250));
        EXPECT_EQ(shown.pixelColor(centre), colour) << text.toStdString();
    }
}

TEST_F(LedWallDialogTest, ColourFieldsShowTheirWholeTextAtTheSmallestSize)
{
    const auto dialog = open();
    dialog->show();
    dialog->resize(dialog->minimumSize());
    // Lets the pending layout events run, so the fields have the widths of the smallest window
    // when they are measured.
    QTest::qWait(0);
    struct Case
    {
        QLineEdit* edit;
        QString widest;
    };
    // D is taken as a wide hex digit. The layer background is measured with eight digits because
    // it may carry an alpha pair; the other three fields hold six.
    const Case cases[] = {{dialog->color_edit, QStringLiteral("#DDDDDD")},
                          {dialog->outline_color_edit, QStringLiteral("#DDDDDD")},
                          {dialog->layer_background_edit, QStringLiteral("#DDDDDDDD")},
                          {dialog->background_edit, QStringLiteral("#DDDDDD")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widest.toStdString());
        // The room the style leaves for the text, less the edit's own 2 px a side and the cursor.
        QStyleOptionFrame option;
        option.initFrom(c.edit);
        const QRect room = c.edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, c.edit);
        // The 5 px are 2 on each side plus 1 for the cursor.
        EXPECT_GE(room.width() - 5, c.edit->fontMetrics().horizontalAdvance(c.widest));
    }
}

// Colours are written as #rrggbb, or as #rrggbbaa where alpha is allowed. Qt's own eight-digit
// form puts alpha first, so neither QColor's parser nor its name() could be used unchanged:
// "#11223380" has to reach the chooser as red 0x11 with alpha 0x80.
TEST_F(LedWallDialogTest, ColourChoicesAreWrittenAsHex)
{
    const json stored = layer("a", "text", 0, 0, 100, 40, json{{"background", "#11223380"}});
    store(json{{"layout", layout_of(json::array({stored}))}});
    const auto dialog = open();
    chosen_colour = QColor(0xAB, 0xCD, 0xEF, 0x40);
    dialog->choose_layer_color(dialog->layer_background_edit, true);
    EXPECT_EQ(layer_named(*dialog, "a")["background"], "#abcdef40");
    ASSERT_EQ(colour_requests.size(), 1u);
    EXPECT_EQ(colour_requests[0].initial, QColor(0x11, 0x22, 0x33, 0x80));
    EXPECT_EQ(colour_requests[0].title, QStringLiteral("Szín"));
    EXPECT_TRUE(colour_requests[0].alpha);
    // The same chosen colour still has alpha 0x40, but this field takes none, so it is written as
    // #abcdef.
    dialog->choose_layer_color(dialog->color_edit, false);
    EXPECT_EQ(layer_named(*dialog, "a")["color"], "#abcdef");
    dialog->choose_canvas_color();
    EXPECT_EQ(dialog->background_edit->text(), QStringLiteral("#abcdef"));
    // An invalid colour means the chooser was cancelled, and the field keeps its text.
    chosen_colour = QColor();
    dialog->choose_canvas_color();
    EXPECT_EQ(dialog->background_edit->text(), QStringLiteral("#abcdef"));
}

TEST_F(LedWallDialogTest, DraggingAnEdgeResizesWithinTheCanvas)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 100, 50, 100, 40)}))}});
    const auto dialog = open();
    dialog->show();
    // The mouse positions are calculated through the view's transformation, which is settled once
    // the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QWidget* viewport = dialog->view->viewport();
    const auto at = [&](double x, double y) { return dialog->view->mapFromScene(QPointF(x, y)); };
    const auto drag = [&](QPointF from, QPointF to) {
        // The events go to the viewport, which is the widget that receives the mouse in a
        // QGraphicsView; start and end are given in canvas pixels and converted.
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(from.x(), from.y()));
        QTest::mouseMove(viewport, at(to.x(), to.y()));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(to.x(), to.y()));
    };
    json& a = layer_named(*dialog, "a");
    // The bottom edge stops at the canvas.
    drag({150, 89}, {150, 400});
    EXPECT_EQ((std::vector<int>{a["x"], a["y"], a["width"], a["height"]}),
              (std::vector<int>{100, 50, 100, 206}));
    EXPECT_EQ(dialog->height_spin->value(), 206);
    // The left edge dragged 150 px right: 8 px before the unchanged right edge.
    drag({101, 150}, {251, 150});
    EXPECT_EQ((std::vector<int>{a["x"], a["y"], a["width"], a["height"]}),
              (std::vector<int>{192, 50, 8, 206}));
    EXPECT_EQ(dialog->width_spin->value(), 8);
    EXPECT_EQ(dialog->x_spin->value(), 192);
    // The item's rectangle starts at 0, 0 in its own coordinates; the position on the canvas is
    // kept separately.
    EXPECT_EQ(dialog->items.at(QStringLiteral("a"))->rect(), QRectF(0, 0, 8, 206));
}

TEST_F(LedWallDialogTest, FitsTheAvailableScreenAndOpensThePreview)
{
    store(json{{"layout", layout_of(json::array())}});
    const auto dialog = open();
    struct Case
    {
        QRect available;
        QRect expected;
        QSize minimum;
    };
    // On a large screen the window is 1380×820 and centred: (1920−1380)/2 = 270 and (1040−820)/2 =
    // 110. On 1000×700 it leaves 16 px on each side, and the offset 100, 50 of the screen is
    // added. On 600×450 the usual minimum of 760×500 would not fit, so the minimum itself shrinks
    // to 584×434 with 8 px around it.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), QRect(270, 110, 1380, 820), QSize(760, 500)},
        {QRect(100, 50, 1000, 700), QRect(116, 66, 968, 668), QSize(760, 500)},
        {QRect(0, 0, 600, 450), QRect(8, 8, 584, 434), QSize(584, 434)},
    };
    for (const Case& c : cases) {
        screens.set_screens({look::ScreenInfo{QStringLiteral("main"), c.available, c.available, 1.0, true}});
        dialog->fit_to_available_screen();
        EXPECT_EQ(QRect(dialog->pos(), dialog->size()), c.expected);
        EXPECT_EQ(dialog->minimumSize(), c.minimum);
    }

    dialog->open_online_preview();
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened()[0].toString(), QString::fromStdString(venue->url() + "/ledwall?preview=1"));
    // This opener answers false, as when no browser can be started. The second dialog gets just
    // the dependencies this check uses, so the one warning counted below comes from the refused
    // preview.
    look::RecordingUrlOpener refusing(false);
    LedWallDialogDeps deps;
    deps.config = config();
    deps.prompter = &prompter;
    deps.url_opener = &refusing;
    LedWallDialog second(deps);
    second.open_online_preview();
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Aktuális kijelző"));
    EXPECT_EQ(warnings[0].text, QStringLiteral("A böngésző nem nyitható meg."));
}

TEST_F(LedWallDialogTest, ScreenshotWithALayerOfEveryType)
{
    net::client::KavroSyncClient uploader(config());
    QImage logo(300, 180, QImage::Format_ARGB32);
    logo.fill(QColor(0x16, 0x77, 0xc8));
    {
        QPainter painter(&logo);
        painter.setPen(Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(64);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("VYX"));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    uploader.upload_led_wall_media("vyx-logo.png", bytes.toStdString());
    store(json{{"layout", {{"width", 1024}, {"height", 512}, {"background", "#0b1830"}}}});
    const auto dialog = open();
    // The order is used by position below: 0 is the text, 7 the countdown, 9 the image and 13 the
    // ticker. The boxes table has one row for each kind in the same order, so a new kind needs a
    // box as well.
    const char* kinds[] = {"text",
                           "competition_name",
                           "competition_number_name",
                           "adjudication",
                           "jump_off_obstacles",
                           "clock",
                           "start_time",
                           "countdown",
                           "start_countdown",
                           "image",
                           "video",
                           "youtube",
                           "championship",
                           "ticker"};
    for (const char* kind : kinds)
        dialog->add_layer(QString::fromLatin1(kind));
    // Spread them so each can be seen.
    const int boxes[][4] = {{20, 20, 480, 60},    {520, 20, 480, 60}, {20, 90, 480, 60},
                            {520, 90, 480, 60},   {20, 160, 480, 60}, {520, 160, 230, 70},
                            {770, 160, 230, 70},  {20, 240, 320, 80}, {360, 240, 320, 80},
                            {700, 240, 300, 160}, {20, 340, 200, 80}, {240, 340, 200, 80},
                            {460, 340, 220, 100}, {0, 452, 1024, 60}};
    for (std::size_t i = 0; i < dialog->layers.size(); ++i) {
        json& layer = *dialog->layers[i];
        layer["x"] = boxes[i][0];
        layer["y"] = boxes[i][1];
        layer["width"] = boxes[i][2];
        layer["height"] = boxes[i][3];
        layer["font_size"] = 20;
    }
    json& image = *dialog->layers[9];
    image["source"] = "/api/events/_led-wall/files/led-media/vyx-logo.png";
    (*dialog->layers[0])["outline_width"] = 2;
    (*dialog->layers[0])["outline_color"] = "#1677c8";
    (*dialog->layers[13])["background"] = "#1677c8cc";
    // The records were changed directly and not through the form, so the canvas items have to be
    // built again from them.
    dialog->rebuild_scene();
    dialog->show();
    dialog->resize(1500, 860);
    dialog->layer_list->setCurrentRow(7);
    // Painting is what makes the editor ask for the logo, so this first grab starts the download.
    // The second grab, after the wait, draws with the picture in place.
    dialog->grab();
    // The logo is fetched in a job and repaints the canvas when it arrives.
    EXPECT_TRUE(jobs.wait_for_all(30));
    QTest::qWait(400);
    dialog->grab();
    EXPECT_FALSE(
        dialog->remote_pixmaps.at(QStringLiteral("/api/events/_led-wall/files/led-media/vyx-logo.png"))
            .isNull());
    EXPECT_TRUE(dialog->items.at(QString::fromStdString((*dialog->layers[7])["id"]))->isSelected());
    look::save_screenshot(*dialog, QStringLiteral("dialog-led-wall-editor"));
}

// The media the editor stored on the venue server (the built-in ones left out).
std::vector<std::string> uploaded_names(net::client::KavroSyncClient& reader)
{
    std::vector<std::string> names;
    // The answer is kept in a named variable because the loop walks over a part of it; iterating
    // over a member of a temporary would leave the loop with a dangling reference.
    const json answer = reader.led_wall_assets();
    for (const json& asset : answer["assets"]) {
        if (asset.value("kind", "") != "builtin")
            names.push_back(asset.value("name", ""));
    }
    return names;
}

// Each pause moves the fake clock on instead of waiting; what happens meanwhile runs first.
class ClockSleeper : public net::client::Sleeper
{
public:
    explicit ClockSleeper(common::FakeClock& clock) : m_clock(clock) {}
    // The hook runs before the clock moves, so whatever it reports counts as having happened
    // within the pause. Once it answers true it is dropped and later pauses only advance the time.
    void sleep(double seconds) override
    {
        if (meanwhile && meanwhile())
            meanwhile = nullptr;
        m_clock.advance(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }

    // Runs at each pause until it answers true.
    std::function<bool()> meanwhile;

private:
    common::FakeClock& m_clock;
};

TEST_F(LedWallDialogTest, PublishingWaitsForTheWallPagesReportOfTheNewVersion)
{
    common::FakeClock clock;
    ClockSleeper sleeper(clock);
    editor_clock = &clock;
    editor_sleeper = &sleeper;
    store(json{{"mode", "live"}, {"layout", layout_of(json::array())}});
    const auto dialog = open();
    dialog->add_layer(QStringLiteral("image"));
    dialog->background_image = QStringLiteral("/static/led-assets/vyx-web-bg.png");
    const std::filesystem::path own = root().path() / "own.png";
    std::ofstream(own, std::ios::binary) << png_bytes(Qt::blue);

    net::client::KavroSyncClient reader(config());
    // Posts what a wall page would send, over plain HTTP and without the editor's client. The
    // ASSERT inside a lambda leaves the lambda alone and not the test, but it still marks the test
    // as failed.
    const auto heartbeat = [&](json report) {
        report["client_id"] = "Fal 1";
        http::HttpClient http;
        http::ClientRequest request;
        request.method = "POST";
        request.url = venue->url() + "/api/led-wall/heartbeat";
        request.headers.set("Content-Type", "application/json");
        request.body = report.dump();
        ASSERT_EQ(http.send(request).status, 200);
    };
    struct Case
    {
        const char* name;
        const char* mode;
        json canvas; // of the report; null: no report of the coming version
        bool confirmed;
        const char* size_text;
        const char* information;
    };
    // A report confirms when version and mode match and its canvas size, if it gives one, is the
    // editor's 512×256. The third case matches in everything but the size and stays unconfirmed.
    // The live case gives no size, so the status text has none either.
    const Case cases[] = {
        {"custom at the editor's size", "custom", json{{"canvas_width", 512}, {"canvas_height", 256}}, true,
         " • 512×256 px", "Az egyedi elrendezés megjelent a nagy LED-falon."},
        {"live without sizes", "live", json::object(), true, "", "Az élő versenykijelzés megjelent."},
        {"black at another size", "black", json{{"canvas_width", 1024}, {"canvas_height", 512}}, false, "",
         ""},
        {"no wall page report", "black", nullptr, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The local file is attached from the second case on. The custom publish before it would
        // have uploaded the file, and the check after the loop expects the server to hold no
        // uploads.
        if (std::string(c.mode) == "live")
            (*dialog->layers[0])["local_path"] = own.string();
        // Nothing else writes to this server during the case, so the publish is known to produce
        // the current version plus one.
        const long long coming = reader.led_wall_state()["version"].get<long long>() + 1;
        // The wall page reports the new version once the server has it, while the dialog waits.
        sleeper.meanwhile = nullptr;
        if (!c.canvas.is_null()) {
            json report = c.canvas;
            report["version"] = coming;
            report["mode"] = c.mode;
            // Runs at each simulated pause of the waiting job. Until the server shows the new
            // version it answers false and is tried again; then it reports once. The report is
            // captured by value because the local variable is gone by the time the hook runs.
            sleeper.meanwhile = [&heartbeat, &reader, report, coming] {
                if (reader.led_wall_state()["version"] != coming)
                    return false;
                heartbeat(report);
                return true;
            };
        }
        const auto started = clock.monotonic();
        // The prompter collects calls over the whole test, so each case compares against the count
        // it started with.
        const std::size_t informed = prompter.calls_of(PromptKind::Information).size();
        const std::size_t warned = prompter.calls_of(PromptKind::Warning).size();
        dialog->publish_mode(QString::fromLatin1(c.mode));
        // The write actions are locked while the job runs, yet the layer list stays usable, so
        // editing can go on during the wait.
        EXPECT_FALSE(dialog->publish_button->isEnabled());
        EXPECT_FALSE(dialog->save_program_button->isEnabled());
        EXPECT_TRUE(dialog->layer_list->isEnabled());
        EXPECT_EQ(dialog->status->text(), QStringLiteral("Küldés folyamatban…"));
        ASSERT_TRUE(jobs.wait_for_all(30));
        EXPECT_TRUE(dialog->publish_button->isEnabled());
        EXPECT_TRUE(dialog->save_program_button->isEnabled());
        const double waited = std::chrono::duration<double>(clock.monotonic() - started).count();

        const json stored = reader.led_wall_state();
        EXPECT_EQ(stored["version"], coming);
        EXPECT_EQ(stored["payload"]["mode"], c.mode);
        const json& layers = stored["payload"]["layout"]["layers"];
        // Two layers from one in the editor: the background picture is sent as an extra layer in
        // front. The path of the local file is stripped, since it means nothing on another
        // machine.
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0]["id"], "__vyx-led-wall-background__");
        EXPECT_EQ(layers[0]["source"], "/static/led-assets/vyx-web-bg.png");
        EXPECT_FALSE(layers[1].contains("local_path"));
        if (c.confirmed) {
            EXPECT_EQ(dialog->status->text(), QStringLiteral("Megjelent a LED-falon%1 • állapotverzió: %2")
                                                  .arg(QString::fromUtf8(c.size_text))
                                                  .arg(coming));
            const auto information = prompter.calls_of(PromptKind::Information);
            ASSERT_EQ(information.size(), informed + 1);
            EXPECT_EQ(information.back().title, QStringLiteral("Nagy LED-fal"));
            EXPECT_EQ(information.back().text, QString::fromUtf8(c.information));
            // The time is read from the fake clock. A confirmation ends the wait before 3.2
            // simulated seconds, while an unconfirmed publish uses up at least that much.
            EXPECT_LT(waited, 3.2);
        } else {
            EXPECT_EQ(dialog->status->text(),
                      QStringLiteral("A szerver átvette, a LEDFAL gép nem igazolta vissza • %1. verzió")
                          .arg(coming));
            const auto warnings = prompter.calls_of(PromptKind::Warning);
            ASSERT_EQ(warnings.size(), warned + 1);
            EXPECT_EQ(warnings.back().title, QStringLiteral("Nagy LED-fal – nincs kijelző-visszaigazolás"));
            EXPECT_TRUE(warnings.back().text.startsWith(QStringLiteral(
                "A központi szerver átvette a tartalmat, de a LEDFAL gépen futó kijelzőoldal nem igazolta "
                "vissza.\n\nEllenőrizd")));
            EXPECT_GE(waited, 3.2);
        }
    }
    // Live and black upload nothing: the own file stays local in the editor.
    EXPECT_TRUE(uploaded_names(reader).empty());
    EXPECT_EQ((*dialog->layers[0])["local_path"], own.string());
}

// Replacing layers needs a confirmation, an empty canvas does not. The scripted answer is
// therefore given only when layers exist; "Üres vászon" leaves none, so the apply right after the
// loop runs without a question.
TEST_F(LedWallDialogTest, QuickLayoutsReplaceTheLayersOnlyWhenAllowed)
{
    store(json{{"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();
    struct Case
    {
        const char* name;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"Kezdési idő + logó", {"image", "countdown", "ticker"}},
        {"Következő versenyszám kezdése + logó", {"image", "start_time"}},
        {"Teljes képernyős kép vagy videó", {"image"}},
        {"Bajnoksági eredmények", {"championship", "ticker"}},
        {"Üres vászon", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool had_layers = !dialog->layers.empty();
        if (had_layers)
            prompter.answer_question(true);
        dialog->template_combo->setCurrentText(QString::fromUtf8(c.name));
        dialog->apply_template();
        std::vector<std::string> kinds;
        for (const auto& added : dialog->layers)
            kinds.push_back((*added)["type"]);
        EXPECT_EQ(kinds, c.kinds);
    }
    EXPECT_EQ(dialog->template_combo->count(), 7);
    dialog->template_combo->setCurrentText(QStringLiteral("Következő versenyszám kezdése + logó"));
    dialog->apply_template();
    EXPECT_EQ((*dialog->layers[0])["source"], "/static/led-assets/vyx-startup-transparent-logo.png");
    EXPECT_EQ((*dialog->layers[1])["use_next_competition_start"], true);
    // Declined: the layers stay.
    prompter.answer_question(false);
    dialog->template_combo->setCurrentText(QStringLiteral("Teljes képernyős kép vagy videó"));
    dialog->apply_template();
    EXPECT_EQ(dialog->layers.size(), 2u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).back().text,
              QStringLiteral("A gyors elrendezés lecseréli a jelenlegi rétegeket. Folytatod?"));
    dialog->set_canvas_size(1024, 512, false);
    // The box still holds the full-screen template from the declined attempt. Applied now, its
    // picture takes the canvas size of the moment, 1024×512, and not the size at which the dialog
    // was opened.
    prompter.answer_question(true);
    dialog->apply_template();
    EXPECT_EQ((*dialog->layers[0])["width"], 1024);
    EXPECT_EQ((*dialog->layers[0])["height"], 512);
    EXPECT_TRUE(prompter.failures().isEmpty());
}

// The library as a test writes it: two own programs, rules for both, ids pointing at the first.
json wall_factory_program()
{
    // Gives a copy of the first factory program, which the deletion test adds to a library that
    // has none.
    return vyx::led::default_programs()[0];
}

// p1 is named by rule r1, by the active id and by the protocol start; p2 by r2 and by the protocol
// end. Deleting p1 must clean up the first three and leave the other two. No rule has
// last_triggered_epoch_ms yet, so a mark found later was put there by the test's automation.
json own_library()
{
    const auto program = [](const char* id, const char* name) {
        return json{{"id", id}, {"name", name}, {"builtin", false}, {"layout", layout_of(json::array())}};
    };
    const auto rule = [](const char* id, const char* program_id) {
        return json{{"id", id},
                    {"enabled", true},
                    {"trigger", "datetime"},
                    {"program_id", program_id},
                    {"at_epoch_ms", 1'000},
                    {"competition_id", "*"}};
    };
    return json{{"mode", "black"},
                {"layout", layout_of(json::array())},
                {"programs", json::array({program("p1", "Szponzor"), program("p2", "Óra")})},
                {"automation_rules", json::array({rule("r1", "p1"), rule("r2", "p2")})},
                {"active_program_id", "p1"},
                {"protocol_start_program_id", "p1"},
                {"after_protocol_program_id", "p2"}};
}

TEST_F(LedWallDialogTest, SavingAFactoryProgramMakesACopyAndUploadsItsLocalMedia)
{
    common::FakeClock clock;
    editor_clock = &clock;
    store(json{{"mode", "live"}, {"layout", layout_of(json::array())}});
    const auto dialog = open();
    dialog->program_combo->setCurrentIndex(dialog->program_combo->findData(QStringLiteral("builtin-clock")));
    dialog->load_selected_program();
    // Copied now, so it can be shown later that saving under a new name left the factory program
    // as it was.
    const json factory = dialog->programs[1];
    EXPECT_EQ(dialog->editor_program_id, QStringLiteral("builtin-clock"));

    const std::filesystem::path logo = root().path() / "Céges logó 2024.PNG";
    std::ofstream(logo, std::ios::binary) << png_bytes(Qt::green, 16, 8);
    dialog->add_layer(QStringLiteral("image"));
    json& image = *dialog->layers.back();
    image["local_path"] = logo.string();
    prompter.answer_text(QStringLiteral("  Saját óra "));
    dialog->save_program();
    // The upload runs in a job, so the call returns at once; the name is asked during the wait
    // below, which is why its answer had to be scripted beforehand.
    EXPECT_TRUE(dialog->busy());
    ASSERT_TRUE(jobs.wait_for_all(30));
    ASSERT_TRUE(prompter.failures().isEmpty()) << prompter.failures().join(QLatin1Char('\n')).toStdString();
    const auto names = prompter.calls_of(PromptKind::TextInput);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].initial, QStringLiteral("Pontos idő"));

    // The number is the fake clock's time in milliseconds, which also forms the program id. In the
    // file name each run of characters other than plain letters and digits becomes one hyphen and
    // the suffix is put in lower case: "Céges logó 2024.PNG" gives "C-ges-log-2024.png".
    const std::string stored_name = "1777629600000-C-ges-log-2024.png";
    // The upload result is written back into the editor's own layer and the local path is emptied,
    // so the next save refers to the stored file and has nothing to upload.
    EXPECT_EQ(image["source"], "/api/events/_led-wall/files/led-media/" + stored_name);
    EXPECT_EQ(image["local_path"], "");
    ASSERT_EQ(dialog->programs.size(), 5u);
    EXPECT_EQ(dialog->programs[1], factory);
    const json& copy = dialog->programs[4];
    EXPECT_EQ(copy["id"], "program-1777629600000");
    EXPECT_EQ(copy["name"], "Saját óra");
    EXPECT_EQ(copy["builtin"], false);
    EXPECT_EQ(copy["layout"]["layers"].back()["source"], image["source"]);
    EXPECT_EQ(dialog->editor_program_id, QStringLiteral("program-1777629600000"));
    EXPECT_EQ(dialog->program_combo->currentData().toString(), QStringLiteral("program-1777629600000"));
    EXPECT_EQ(dialog->status->text(), QStringLiteral("A program elmentve."));

    net::client::KavroSyncClient reader(config());
    const json stored = reader.led_wall_state()["payload"];
    EXPECT_EQ(stored["programs"].size(), 5u);
    // Only the library is written: the wall keeps showing what it showed.
    EXPECT_EQ(stored["mode"], "live");
    EXPECT_EQ(uploaded_names(reader), std::vector<std::string>{stored_name});

    // Saving the own copy again keeps its id and place.
    prompter.answer_text(QStringLiteral("Saját óra 2"));
    dialog->save_program();
    ASSERT_TRUE(jobs.wait_for_all(30));
    ASSERT_EQ(dialog->programs.size(), 5u);
    EXPECT_EQ(dialog->programs[4]["name"], "Saját óra 2");
    EXPECT_EQ(dialog->programs[4]["id"], "program-1777629600000");
}

TEST_F(LedWallDialogTest, ACustomPublishStreamsItsMediaAndRendersTheStandingsOfTheMoment)
{
    vyx::test::RealPublicWeb web(root().path() / "web");
    const json entrants = json::array(
        {{{"id", "a"}, {"rider_name", "Kiss Anna"}, {"horse_name", "Aranyló"}, {"category", "Junior"}},
         {{"id", "b"}, {"rider_name", "Nagy Béla"}, {"horse_name", "Barna"}, {"category", "Junior"}}});
    // The arrays are spelled json::array because nlohmann::json reads a braced list of pairs that
    // begin with strings as an object, and a list holding a single element is ambiguous.
    const json config_of_days{
        {"rounds", json::array({{{"id", "main"},
                                 {"name", "Bajnokság"},
                                 {"days", json::array({{{"id", "d1"},
                                                        {"label", "Szombat"},
                                                        {"date", "2026-05-02"},
                                                        {"event_id", "E1"},
                                                        {"competitions", json::array({"1"})}}})}}})},
        {"categories", json::array({{{"name", "Junior"}}})},
        {"entrants", entrants}};
    web.admin_json(
        "PUT", "/api/admin/championships/ob-2026",
        {{"name", "Junior OB"}, {"status", "live"}, {"is_public", true}, {"config", config_of_days}});
    web.admin_json(
        "PUT", "/api/admin/championships/kupa",
        {{"name", "Tavaszi kupa"}, {"status", "draft"}, {"is_public", false}, {"config", config_of_days}});
    // Both have to be set before open(), since config() copies them into the dialog at that point.
    // The token is what lets the editor list the draft that is not public.
    public_url = web.url();
    public_token = web.credential();

    common::FakeClock clock;
    ClockSleeper sleeper(clock);
    editor_clock = &clock;
    editor_sleeper = &sleeper;
    store(json{{"mode", "live"}, {"layout", layout_of(json::array())}});
    const auto dialog = open();

    // Past what the venue server keeps in memory, so the body is spilled there too.
    std::string clip(9 * 1024 * 1024 + 5, '\0');
    // i * 37 alone would repeat every 256 bytes, and a lost or swapped block could go unnoticed.
    // The second term shifts the pattern every 4099 bytes, so the hash comparison below catches
    // it.
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = static_cast<char>((i * 37 + i / 4099) % 256);
    const std::filesystem::path local = root().path() / "Szponzor videó.MP4";
    std::ofstream(local, std::ios::binary) << clip;
    dialog->add_layer(QStringLiteral("video"));
    (*dialog->layers.back())["local_path"] = local.string();

    dialog->add_layer(QStringLiteral("championship"));
    const std::string standings_id = (*dialog->layers.back())["id"].get<std::string>();
    dialog->refresh_championships();
    ASSERT_TRUE(jobs.wait_for_all(30));
    ASSERT_TRUE(prompter.failures().isEmpty()) << prompter.failures().join(QLatin1Char('\n')).toStdString();
    QStringList offered;
    for (int i = 0; i < dialog->championship_combo->count(); ++i)
        offered << dialog->championship_combo->itemText(i) + QLatin1Char('=') +
                       dialog->championship_combo->itemData(i).toString();
    // Most recently changed first.
    EXPECT_EQ(offered,
              (QStringList{QStringLiteral("Válassz bajnokságot…="), QStringLiteral("Tavaszi kupa=kupa"),
                           QStringLiteral("Junior OB=ob-2026")}));
    EXPECT_EQ(dialog->championship_rows.size(), 2u);
    // Index 0 is the prompt with an empty id, 1 the cup and 2 the championship used from here on.
    dialog->championship_combo->setCurrentIndex(2);
    EXPECT_EQ(layer_named(*dialog, standings_id.c_str())["championship_id"], "ob-2026");

    dialog->publish_mode(QStringLiteral("custom"));
    ASSERT_TRUE(jobs.wait_for_all(60));
    // No wall page reports in this test, so the unconfirmed warning is the expected result; the
    // document is stored all the same.
    ASSERT_EQ(prompter.calls_of(PromptKind::Warning).size(), 1u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning)[0].title,
              QStringLiteral("Nagy LED-fal – nincs kijelző-visszaigazolás"));

    net::client::KavroSyncClient reader(config());
    const json stored = reader.led_wall_state()["payload"];
    const json& layers = stored["layout"]["layers"];
    ASSERT_EQ(layers.size(), 2u) << layers.dump();
    // "Szponzor videó" becomes "Szponzor-vide": the space turns into a hyphen, and the one that
    // would stand for the final ó is trimmed from the end.
    const std::string video_name = "1777629600000-Szponzor-vide.mp4";
    EXPECT_EQ(layers[0]["source"], "/api/events/_led-wall/files/led-media/" + video_name);
    const json& rendered = layers[1];
    // A custom publish sends the standings as a finished animation of type image. editor_type and
    // championship_id travel along, so loading can turn the layer back into a championship.
    EXPECT_EQ(rendered["type"], "image");
    EXPECT_EQ(rendered["editor_type"], "championship");
    EXPECT_EQ(rendered["fit"], "cover");
    EXPECT_EQ(rendered["championship_id"], "ob-2026");
    EXPECT_EQ(rendered["championship_data"]["name"], "Junior OB");
    ASSERT_EQ(rendered["championship_data"]["categories"][0]["rows"].size(), 2u);
    const std::string animation_name = "1777629600000-championship-scroll.webp";
    EXPECT_EQ(rendered["source"], "/api/events/_led-wall/files/led-media/" + animation_name);

    // Both arrived whole: the clip byte for byte, the animation as a WebP picture.
    EXPECT_EQ(reader.download_file("_led-wall", "led-media", video_name).sha256, common::sha256_hex(clip));
    const std::string animation = reader.download_file("_led-wall", "led-media", animation_name).content;
    // The length is checked first because substr(8, 4) needs the header to be there. A WebP file
    // has RIFF in bytes 0 to 3, a size in 4 to 7 and WEBP in 8 to 11.
    ASSERT_GT(animation.size(), 12u);
    EXPECT_EQ(animation.substr(0, 4), "RIFF");
    EXPECT_EQ(animation.substr(8, 4), "WEBP");
    // The editor's own layer stays a championship layer, to be fetched and rendered anew next time.
    const json& own = layer_named(*dialog, standings_id.c_str());
    EXPECT_EQ(own["type"], "championship");
    EXPECT_TRUE(own.value("championship_data", json()).is_null());

    // Loaded back and written without preparation it goes out with its copy for older walls.
    const auto reopened = open();
    // build_payload skips the rendering step, so the championship layer goes out as it is,
    // followed by a legacy_only copy. Its z is 10000 above the original, and that flag is what
    // makes loading leave it out of the list again.
    const json unprepared = reopened->build_payload(QStringLiteral("live"));
    const json& plain = unprepared["layout"]["layers"];
    ASSERT_EQ(plain.size(), 3u) << plain.dump();
    EXPECT_EQ(plain[1]["type"], "championship");
    EXPECT_EQ(plain[2]["legacy_only"], true);
    EXPECT_EQ(plain[2]["z"], 10000 + plain[1]["z"].get<int>());

    // A championship the public web does not know stops the publish: nothing is stored.
    const json before = reader.led_wall_state();
    // Written straight into the record, as the box offers no such entry. The first warning came
    // from the unconfirmed publish, so this failure is the second, and the unchanged version shows
    // that the document was not sent.
    layer_named(*dialog, standings_id.c_str())["championship_id"] = "nincs-ilyen";
    dialog->publish_mode(QStringLiteral("custom"));
    ASSERT_TRUE(jobs.wait_for_all(60));
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings.back().title, QStringLiteral("Nagy LED-fal"));
    EXPECT_EQ(warnings.back().text, QStringLiteral("A bajnokság nem található"));
    EXPECT_EQ(dialog->status->text(), QStringLiteral("A küldés sikertelen"));
    EXPECT_EQ(reader.led_wall_state()["version"], before["version"]);

    // A save renders the same way, so the unknown championship stops it before the name is asked.
    dialog->save_program();
    ASSERT_TRUE(jobs.wait_for_all(60));
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning).back().title, QStringLiteral("Program mentése"));
    EXPECT_TRUE(prompter.calls_of(PromptKind::TextInput).empty());
}

TEST_F(LedWallDialogTest, AnUnreachablePublicWebKeepsTheChampionshipList)
{
    // public_url still has its default, a closed port, so the request for the list fails. The box
    // stays as it was, without even its prompt entry, and the button is released for another
    // attempt.
    const auto dialog = open();
    dialog->refresh_championships();
    ASSERT_TRUE(jobs.wait_for_all(30));
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Bajnokság"));
    EXPECT_EQ(dialog->championship_combo->count(), 0);
    EXPECT_TRUE(dialog->refresh_championships_button->isEnabled());
}

TEST_F(LedWallDialogTest, RefusedLocalMediaStopTheSaveBeforeAnyRequest)
{
    const std::filesystem::path huge = root().path() / "huge.mp4";
    std::ofstream(huge, std::ios::binary).close();
    // 512 × 1024 × 1024 + 1 bytes. resize_file extends the empty file without writing its content,
    // which keeps the test quick; it needs an existing file, hence the open and close above.
    std::filesystem::resize_file(huge, 536'870'913);
    struct Case
    {
        const char* name;
        std::string path;
        bool background;
        std::string warning;
    };
    const std::string gone = (root().path() / "gone.png").string();
    const Case cases[] = {
        {"one byte over 512 MiB", huge.string(), false, "A kiválasztott média legfeljebb 512 MB lehet."},
        {"a missing medium", gone, false, "A médiafájl nem található: " + gone},
        {"a missing background", gone, true, "A háttérkép nem található: " + gone},
    };
    store(json{{"layout", layout_of(json::array())}});
    net::client::KavroSyncClient reader(config());
    const json before = reader.led_wall_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = open();
        if (c.background) {
            dialog->background_local_path = QString::fromStdString(c.path);
        } else {
            dialog->add_layer(QStringLiteral("video"));
            (*dialog->layers.back())["local_path"] = c.path;
        }
        const std::size_t warned = prompter.calls_of(PromptKind::Warning).size();
        dialog->save_program();
        // Checked without any wait: the local files are examined before a job is started, so the
        // refusal is complete when the call returns, and neither a name question nor a request has
        // happened.
        EXPECT_EQ(jobs.active_count(), 0);
        EXPECT_FALSE(dialog->busy());
        const auto warnings = prompter.calls_of(PromptKind::Warning);
        ASSERT_EQ(warnings.size(), warned + 1);
        EXPECT_EQ(warnings.back().title, QStringLiteral("Program mentése"));
        EXPECT_EQ(warnings.back().text.toStdString(), c.warning);
        EXPECT_TRUE(prompter.calls_of(PromptKind::TextInput).empty());

        // A custom publish stops the same way.
        dialog->publish_mode(QStringLiteral("custom"));
        EXPECT_EQ(jobs.active_count(), 0);
        const auto published = prompter.calls_of(PromptKind::Warning);
        ASSERT_EQ(published.size(), warned + 2);
        EXPECT_EQ(published.back().title, QStringLiteral("Nagy LED-fal"));
        EXPECT_EQ(published.back().text.toStdString(), c.warning);
        EXPECT_EQ(dialog->status->text(), QStringLiteral("A küldés sikertelen"));
        EXPECT_TRUE(dialog->publish_button->isEnabled());
    }
    EXPECT_EQ(reader.led_wall_state()["version"], before["version"]);
    EXPECT_TRUE(uploaded_names(reader).empty());
}

// The dialog loads first and the server changes afterwards, so its copy is out of date when it
// deletes. The delete must apply its own change to the current document; writing back the loaded
// copy would return the mode to "black" and lose the mark on r2.
TEST_F(LedWallDialogTest, DeletingAProgramDropsItsRulesAndIdsAndKeepsWhatOthersWroteMeanwhile)
{
    store(own_library());
    const auto dialog = open();
    // The automation fires the other program's rule and changes the mode after the editor has loaded.
    net::client::KavroSyncClient automation(config());
    json fired = automation.led_wall_state()["payload"];
    fired["mode"] = "custom";
    fired["automation_rules"][1]["last_triggered_epoch_ms"] = 1'005;
    // The version just read goes along with the write, so it refers to the document the change was
    // based on.
    automation.publish_led_wall_state(fired, automation.led_wall_state()["version"]);

    // The list names the active program and how many enabled rules start each.
    EXPECT_EQ(dialog->program_combo->itemText(0), QStringLiteral("Szponzor  • aktív  • 1 automatika"));
    EXPECT_EQ(dialog->program_combo->itemText(1), QStringLiteral("Óra  • 1 automatika"));
    dialog->program_combo->setCurrentIndex(dialog->program_combo->findData(QStringLiteral("p1")));
    dialog->load_selected_program();
    prompter.answer_question(true);
    dialog->delete_program();
    ASSERT_TRUE(jobs.wait_for_all(30));
    const auto questions = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(dialog->program_combo->itemText(0), QStringLiteral("Óra  • 1 automatika"));
    EXPECT_EQ(questions[0].text, QStringLiteral("Törlöd ezt a programot: Szponzor?"));
    ASSERT_EQ(dialog->programs.size(), 1u);
    EXPECT_EQ(dialog->programs[0]["id"], "p2");
    ASSERT_EQ(dialog->automation_rules.size(), 1u);
    EXPECT_EQ(dialog->automation_rules[0]["id"], "r2");
    EXPECT_TRUE(dialog->active_program_id.isEmpty());
    EXPECT_TRUE(dialog->protocol_start_program_id.isEmpty());
    EXPECT_TRUE(dialog->editor_program_id.isEmpty());
    EXPECT_EQ(dialog->after_protocol_program_id, QStringLiteral("p2"));
    EXPECT_EQ(dialog->program_combo->currentIndex(), 0);
    EXPECT_EQ(dialog->status->text(), QStringLiteral("A program törölve."));

    const json stored = automation.led_wall_state()["payload"];
    EXPECT_EQ(stored["programs"].size(), 1u);
    EXPECT_EQ(stored["active_program_id"], "");
    // "custom" was set by the automation after loading; the editor itself had read "black".
    EXPECT_EQ(stored["mode"], "custom");
    ASSERT_EQ(stored["automation_rules"].size(), 1u);
    EXPECT_EQ(stored["automation_rules"][0]["last_triggered_epoch_ms"], 1'005);

    // A factory program stays.
    dialog->programs.push_back(wall_factory_program());
    dialog->populate_programs();
    dialog->program_combo->setCurrentIndex(1);
    dialog->delete_program();
    EXPECT_EQ(prompter.calls_of(PromptKind::Information).back().text,
              QStringLiteral("A gyári program nem törölhető, de saját néven elmenthető."));
    EXPECT_EQ(dialog->programs.size(), 2u);
    EXPECT_TRUE(prompter.failures().isEmpty());
}

TEST_F(LedWallDialogTest, AScheduleSaveKeepsAMarkTheAutomationSetAfterTheEditorLoaded)
{
    store(own_library());
    const auto dialog = open();
    net::client::KavroSyncClient automation(config());
    json fired = automation.led_wall_state()["payload"];
    fired["automation_rules"][0]["last_triggered_epoch_ms"] = 1'002;
    automation.publish_led_wall_state(fired, automation.led_wall_state()["version"]);

    // Cancelled: nothing is written.
    const json before = automation.led_wall_state();
    runner = [](QDialog&) { return int(QDialog::Rejected); };
    // No job is started on a cancelled schedule, so there is nothing to wait for.
    dialog->open_schedule_editor();
    EXPECT_EQ(jobs.active_count(), 0);
    EXPECT_EQ(dialog->protocol_start_program_id, QStringLiteral("p1"));

    QString title;
    // Accepts without touching any field, so whatever changes in the document comes from the
    // saving itself.
    runner = [&](QDialog& schedule) {
        title = schedule.windowTitle();
        return int(QDialog::Accepted);
    };
    dialog->open_schedule_editor();
    ASSERT_TRUE(jobs.wait_for_all(30));
    EXPECT_EQ(title, QStringLiteral("Nagy LED-fal – Programozási idő"));
    EXPECT_EQ(dialog->status->text(), QStringLiteral("Az automatikus LED-műsorrend elmentve."));
    // Saving the schedule makes the rules the sole description of it, so both older program ids
    // are emptied here and on the server. Left in place they would name programs beside the rules.
    EXPECT_TRUE(dialog->protocol_start_program_id.isEmpty());
    EXPECT_TRUE(dialog->after_protocol_program_id.isEmpty());
    const json stored = automation.led_wall_state();
    EXPECT_EQ(stored["version"], before["version"].get<long long>() + 1);
    const json& rules = stored["payload"]["automation_rules"];
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["id"], "r1");
    // The mark exists on the server but not in the editor's copy of r1; losing it would make the
    // rule look as if it had not fired yet. r2 had no mark and gets none.
    EXPECT_EQ(rules[0]["last_triggered_epoch_ms"], 1'002);
    EXPECT_FALSE(rules[1].contains("last_triggered_epoch_ms"));
    EXPECT_EQ(stored["payload"]["protocol_start_program_id"], "");
}

TEST_F(LedWallDialogTest, WallPageAddressesCarryTheClientName)
{
    struct Case
    {
        const char* server;
        const char* client;
        const char* address;
    };
    const Case cases[] = {
        {"http://192.168.1.20:8765", "Fal 2", "http://192.168.1.20:8765/ledwall?client=Fal%202"},
        {"192.168.1.20", "  ", "http://192.168.1.20:8765/ledwall?client=LEDFAL"},
        {"", "Fal 2", ""},
        {"10.0.0.5:9000", "Fal/2&x", "http://10.0.0.5:9000/ledwall?client=Fal%2F2%26x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(led_wall_page_address(QString::fromUtf8(c.server), QString::fromUtf8(c.client)),
                  QString::fromUtf8(c.address));
    }
}

TEST_F(LedWallDialogTest, SettingsTestTheConnectionAndASaveKeepsTheWallsMode)
{
    app::SettingsStore settings(root().path() / "settings.ini");
    editor_settings = &settings;
    store(json{{"mode", "black"}, {"layout", layout_of(json::array({layer("a", "text", 10, 10, 100, 40)}))}});
    const auto dialog = open();
    std::vector<QString> results;
    QString page;
    runner = [&](QDialog& shown) {
        // open_settings passes this dialog type to the runner, and the cast relies on that; this
        // runner must not be left in place for another dialog.
        auto& settings_dialog = static_cast<LedWallSettingsDialog&>(shown);
        EXPECT_EQ(settings_dialog.windowTitle(), QStringLiteral("Nagy LED-fal – beállítások és vezérlő"));
        EXPECT_EQ(settings_dialog.width_spin->value(), 512);
        settings_dialog.client_edit->setText(QStringLiteral("Fal 2"));
        page = settings_dialog.page_address_edit->text();
        // The venue server answers; no wall page reports.
        settings_dialog.server_combo->setCurrentText(QString::fromStdString(venue->url()));
        settings_dialog.test_button->click();
        // Waits while open_settings is still on the stack, since the runner plays the part of the
        // modal loop. The blank address below is refused at once and needs no wait.
        EXPECT_TRUE(jobs.wait_for_all(30));
        results.push_back(settings_dialog.result_label->text());
        EXPECT_EQ(settings_dialog.state_values[0]->text(), QStringLiteral("Elérhető"));
        look::save_screenshot(settings_dialog, QStringLiteral("dialog-led-wall-settings"));
        settings_dialog.server_combo->setCurrentText(QStringLiteral("   "));
        settings_dialog.test_button->click();
        results.push_back(settings_dialog.result_label->text());
        settings_dialog.server_combo->setCurrentText(
            QStringLiteral("127.0.0.1:%1").arg(vyx::test::free_port(SOCK_STREAM)));
        settings_dialog.test_button->click();
        EXPECT_TRUE(jobs.wait_for_all(30));
        results.push_back(settings_dialog.result_label->text());
        EXPECT_EQ(settings_dialog.state_values[0]->text(), QStringLiteral("Nincs kapcsolat"));
        // Saved with the venue server's own address, a new size without rescaling and other views.
        settings_dialog.server_combo->setCurrentText(QString::fromStdString(venue->url()));
        settings_dialog.width_spin->setValue(1024);
        settings_dialog.height_spin->setValue(512);
        settings_dialog.rescale_check->setChecked(false);
        settings_dialog.fit_combo->setCurrentIndex(1);
        settings_dialog.duration_spin->setValue(9);
        settings_dialog.podium_check->setChecked(false);
        return int(QDialog::Accepted);
    };
    dialog->open_settings();
    ASSERT_TRUE(jobs.wait_for_all(30));
    EXPECT_TRUE(page.endsWith(QStringLiteral("/ledwall?client=Fal%202"))) << page.toStdString();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0],
              QStringLiteral("● Az Kavro szerver elérhető, de a LEDFAL böngésző nem jelentkezik."));
    EXPECT_EQ(results[1], QStringLiteral("Adj meg érvényes Kavro szervercímet."));
    EXPECT_TRUE(results[2].startsWith(QStringLiteral("A kapcsolat sikertelen: ")))
        << results[2].toStdString();

    EXPECT_EQ(settings.value(QStringLiteral("led_wall/display_server_url")).toString().toStdString(),
              venue->url());
    EXPECT_EQ(dialog->wall_width(), 1024);
    // The canvas doubled but the layer kept its width of 100, since rescaling was switched off.
    EXPECT_EQ(layer_named(*dialog, "a")["width"], 100);
    EXPECT_EQ(dialog->status->text(),
              QStringLiteral("A LED-fal beállításai elmentve, a kijelző frissítése elindult."));
    net::client::KavroSyncClient reader(config());
    const json stored = reader.led_wall_state()["payload"];
    // The wall was showing black and goes on doing so: saving settings must not put the edited
    // layout on display.
    EXPECT_EQ(stored["mode"], "black");
    EXPECT_EQ(stored["layout"]["width"], 1024);
    EXPECT_EQ(stored["layout"]["background_fit"], "contain");
    EXPECT_EQ(stored["result_category_duration_seconds"], 9);
    EXPECT_EQ(stored["show_live_podium"], false);
    EXPECT_TRUE(stored.contains("reload_request_id"));

    // Cancelled: nothing changes.
    runner = [](QDialog&) { return int(QDialog::Rejected); };
    const json before = reader.led_wall_state();
    dialog->open_settings();
    EXPECT_EQ(jobs.active_count(), 0);
    EXPECT_EQ(reader.led_wall_state()["version"], before["version"]);
}

TEST_F(LedWallDialogTest, NewAndLoadedProgramsFillTheEditor)
{
    json library = own_library();
    library["programs"][1]["layout"] = json{{"width", 1024},
                                            {"height", 512},
                                            {"background", "#112233"},
                                            {"background_fit", "contain"},
                                            {"background_image", "/static/bg.png"},
                                            {"layers", json::array({layer("c", "clock", 0, 0, 100, 40)})}};
    store(library);
    const auto dialog = open();
    dialog->program_combo->setCurrentIndex(dialog->program_combo->findData(QStringLiteral("p2")));
    dialog->load_selected_program();
    EXPECT_EQ(dialog->status->text(), QStringLiteral("Betöltve: Óra"));
    EXPECT_EQ(dialog->wall_width(), 1024);
    EXPECT_EQ(list_rows(*dialog), QStringList{QStringLiteral("c")});
    EXPECT_EQ(dialog->background_edit->text(), QStringLiteral("#112233"));
    EXPECT_EQ(dialog->background_fit, QStringLiteral("contain"));
    EXPECT_EQ(dialog->background_image, QStringLiteral("/static/bg.png"));
    EXPECT_EQ(dialog->editor_program_id, QStringLiteral("p2"));

    // Activating a program of another size takes its canvas before it is published.
    common::FakeClock clock;
    ClockSleeper sleeper(clock);
    // Activating also publishes and waits for the wall page, which does not report here. On the
    // fake clock that wait passes at once. The pointers are read by open(), so the dialog opened
    // earlier is not affected by them.
    editor_clock = &clock;
    editor_sleeper = &sleeper;
    const auto active = open();
    // Sets the canvas apart from the 1024×512 of p2, so the width checked after activation can
    // only come from the program.
    active->set_canvas_size(512, 256, false);
    active->program_combo->setCurrentIndex(active->program_combo->findData(QStringLiteral("p2")));
    active->activate_selected_program();
    // Checked before the wait: the program is taken into the editor at once, and the publishing
    // job then sends that state.
    EXPECT_EQ(active->wall_width(), 1024);
    ASSERT_TRUE(jobs.wait_for_all(30));
    EXPECT_EQ(active->active_program_id, QStringLiteral("p2"));
    EXPECT_EQ(active->program_combo->currentData().toString(), QStringLiteral("p2"));
    net::client::KavroSyncClient reader(config());
    const json published = reader.led_wall_state()["payload"];
    EXPECT_EQ(published["mode"], "custom");
    EXPECT_EQ(published["active_program_id"], "p2");
    EXPECT_EQ(published["layout"]["width"], 1024);

    // Back to the first dialog, which still shows p2. A new program clears the layers, the
    // background and the program id but keeps the canvas at 1024, because the size belongs to the
    // wall and not to the program being written.
    dialog->new_program();
    EXPECT_TRUE(dialog->layers.empty());
    EXPECT_TRUE(dialog->editor_program_id.isEmpty());
    EXPECT_TRUE(dialog->background_image.isEmpty());
    EXPECT_EQ(dialog->background_edit->text(), QStringLiteral("#000000"));
    EXPECT_EQ(dialog->background_fit, QStringLiteral("cover"));
    EXPECT_EQ(dialog->program_combo->currentIndex(), -1);
    EXPECT_EQ(dialog->wall_width(), 1024);
    EXPECT_EQ(dialog->status->text(), QStringLiteral("Új, még nem mentett LED-program."));
}

} // namespace
} // namespace vyx::gui::led
