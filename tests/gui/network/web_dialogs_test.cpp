/*
 * Runs the developer message, championship and user management dialogs against a web set up under
 * the test's own directory, and checks what each one shows and what it stores there. A test first
 * puts data on that web through admin calls or SQL, then builds a dialog, acts on it and reads
 * back its labels, tables or the web's own answer. Questions and warnings go to a scripted
 * prompter, so an answer must be set before the click that asks for it. Work sent through the
 * dispatcher finishes only while events are pumped, which is why those checks follow a wait.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>

#include "app/background_task_dispatcher.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/url_opener.h"
#include "gui/network/championship_dialog.h"
#include "gui/network/developer_messages_dialog.h"
#include "gui/network/user_management_dialog.h"
#include "http/sync_credentials.h"
#include "net/client/public_web_client.h"
#include "network_dialogs_fixture.h"

namespace vyx::gui::network
{
namespace
{

using Json = nlohmann::json;
using test::pump_until;

// A macro and not a constant, because the SQL texts below rely on the compiler joining adjacent
// string literals into one.
#define STAMP "2026-03-01T10:00:00.000+00:00"

// Members are destroyed in reverse order: dispatcher, then prompter, then web. The dialogs are
// locals of the test bodies, so they are gone before any of the three they were given.
class WebDialogs : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // Has to come first, since the next line takes the web's directory from root().
        TempDataDirTest::SetUp();
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
    }

    // Held by pointer because it can be built only in SetUp(), once root() has a path to give.
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher dispatcher;
};

// Fixes the zone so that the expected hours do not depend on the machine. tzset() must follow
// setenv(), as it is what makes the C library take up the new value.
TEST(DeveloperMessageTime, LocalTimeOfTheWebsStamps)
{
    ::setenv("TZ", "Europe/Budapest", 1);
    ::tzset();
    // Budapest is one hour ahead of UTC on 14 March and two on 1 July, so 08:05 becomes 09:05 and
    // 10:05. The third stamp names no zone and keeps its 08:05, losing only seconds and fraction.
    // Text that is no time, and the empty text, come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-03-14T08:05:00Z", "2026.03.14. 09:05"},
        {"2026-07-01T08:05:00+00:00", "2026.07.01. 10:05"},
        {"2026-03-14T08:05:00.123456", "2026.03.14. 08:05"},
        {"tegnap", "tegnap"},
        {"", ""},
    };
    for (const auto& [stamp, shown] : cases)
        EXPECT_EQ(developer_message_time(QString::fromUtf8(stamp)), QString::fromUtf8(shown)) << stamp;
}

// Follows one conversation from the empty history through a refused text, two sent ones and a
// blank one, then checks that polling runs only while the dialog is shown. The order matters: the
// later checks count on exactly two stored messages, the 5000-character one first.
TEST_F(WebDialogs, DeveloperMessagesTravelThroughTheDispatcher)
{
    DeveloperMessagesDialog dialog(web->url(), web->credential(), dispatcher, prompter);
    dialog.show();
    // Both halves of the condition are needed. Before the first load has begun loading() is false
    // as well, so waiting for that alone could end before anything was fetched.
    pump_until([&] { return dialog.loads_started() >= 1 && !dialog.loading(); });
    EXPECT_EQ(dialog.status_label()->text(),
              QStringLiteral("Kapcsolódva • a válaszok 3 másodpercenként frissülnek"));
    EXPECT_TRUE(dialog.history()->toPlainText().contains(
        QStringLiteral("Még nincs üzenet. Írj a fejlesztőnek az alábbi mezőben.")));

    // Exactly the limit goes; one more stays on the desktop.
    dialog.editor()->setPlainText(QString(5001, QLatin1Char('x')));
    // 5001 characters are one too many: send() warns, starts nothing and leaves the text in the
    // editor, so the writer can shorten it.
    dialog.send();
    ASSERT_EQ(prompter.calls_of(look::PromptKind::Warning).size(), 1u);
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Túl hosszú üzenet"));
    EXPECT_EQ(prompter.calls().back().text, QStringLiteral("Egy üzenet legfeljebb 5000 karakter lehet."));
    EXPECT_FALSE(dialog.sending());
    EXPECT_EQ(dialog.editor()->toPlainText().size(), 5001);

    // 4999 letters and one accented letter make 5000 characters, just the limit, but 5001 bytes in
    // UTF-8. A limit counted in bytes would refuse this text.
    dialog.editor()->setPlainText(QString(4999, QLatin1Char('y')) + QStringLiteral("ő"));
    dialog.send();
    pump_until([&] { return !dialog.sending(); });
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Üzenet elküldve."));
    EXPECT_TRUE(dialog.editor()->toPlainText().isEmpty());

    dialog.editor()->setPlainText(QStringLiteral("<b>Sürgős</b> & <script>x()</script>\nmásodik sor"));
    dialog.send();
    // Sending and loading end separately. The first wait covers the send, the second the load that
    // brings both messages into the history read below.
    pump_until([&] { return !dialog.sending(); });
    pump_until([&] { return dialog.messages().size() == 2 && !dialog.loading(); });
    // toPlainText() gives the text without its formatting. Had the history taken the message for
    // HTML, the tags would be missing here, so finding them letter for letter shows that they were
    // escaped.
    const QString shown = dialog.history()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>Sürgős</b> & <script>x()</script>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("második sor")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Te • ")));
    // size() of a std::string counts bytes: 4999 for the plain letters and 2 for the accented one
    // give 5001. It also shows that the older message comes first.
    EXPECT_EQ(dialog.messages()[0]["message"].get<std::string>().size(), 5000u + 1u);

    // A text of blanks is not sent.
    dialog.editor()->setPlainText(QStringLiteral("  \n\t "));
    // The sending state is read straight after the call, with no pumping between, so a send that
    // had been started would still be seen.
    dialog.send();
    EXPECT_FALSE(dialog.sending());
    test::shoot(dialog, "developer-messages");

    // Lets a load already running end first, so that the count taken below changes only through
    // show().
    pump_until([&] { return !dialog.loading(); });
    dialog.hide();
    // Hiding a dialog that is already hidden must change nothing: the timer stays stopped and the
    // next show() still starts it.
    dialog.hide();
    EXPECT_FALSE(dialog.poll_timer()->isActive());
    const int loads = dialog.loads_started();
    dialog.show();
    EXPECT_TRUE(dialog.poll_timer()->isActive());
    // Showing does not wait for the timer's first tick but loads at once, hence exactly one more
    // load than before.
    EXPECT_EQ(dialog.loads_started(), loads + 1);
    pump_until([&] { return !dialog.loading(); });
}

// Covers which championship is chosen for an event, how the window fits its screen, and the switch
// that publishes or withdraws it. The steps build on each other: the web's state after the switch
// is turned off is what the later reload and setup link are checked against.
TEST_F(WebDialogs, ChampionshipOfTheEventAndItsSwitch)
{
    // Json::array is spelled out because a plain braced list becomes an object when all its
    // elements are pairs led by a string. The second round has no label, yet it counts in the "2
    // forduló" expected below.
    const Json rounds = Json::array({{{"event_id", "19824"}, {"label", "1. nap"}}, {{"event_id", "19825"}}});
    web->admin_json(
        "PUT", "/api/admin/championships/ob-publikus",
        {{"name", "<b>Junior OB</b>"},
         {"subtitle", "Tavaszi forduló"},
         {"status", "live"},
         {"is_public", true},
         {"config",
          {{"rounds", rounds}, {"categories", Json::array({{{"name", "Junior"}}, {{"name", "Ifi"}}})}}}});
    // Has the same rounds as the first one, so event 19824 matches both and only their public
    // flags and saving order can decide between them.
    web->admin_json("PUT", "/api/admin/championships/ob-uj",
                    {{"name", "Frissebb OB"},
                     {"status", "draft"},
                     {"is_public", false},
                     {"config", {{"rounds", rounds}}}});

    net::client::PublicWebClient client(web->url(), web->credential(), 15.0);
    look::RecordingUrlOpener opener;
    // A small screen first: 600 × 400 leaves a dialog of 568 × 384, which is 32 less in width and
    // 16 less in height. Centring then puts it at (16, 8).
    look::FixedScreenProvider screens(
        {{QStringLiteral("kis"), QRect(0, 0, 600, 400), QRect(0, 0, 600, 400), 1.0, true}});
    // The address ends in a slash here on purpose of the check on the opened link, which expects a
    // single slash before the page name. The data is loaded by the time the constructor returns,
    // so no pumping is needed before the first checks.
    ChampionshipDialog dialog(client, QString::fromStdString(web->url() + "/"),
                              {&prompter, &opener, &screens}, nullptr, {}, QStringLiteral("19824"));
    // The public one, although the other was saved later; markup in its name stays text.
    ASSERT_TRUE(dialog.current().has_value());
    EXPECT_EQ((*dialog.current())["id"], "ob-publikus");
    EXPECT_EQ(dialog.name_label()->text(), QStringLiteral("<b>Junior OB</b>"));
    EXPECT_EQ(dialog.name_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.status_value()->text(), QStringLiteral("Aktív"));
    EXPECT_EQ(dialog.rounds_value()->text(), QStringLiteral("2 forduló"));
    EXPECT_EQ(dialog.categories_value()->text(), QStringLiteral("Junior, Ifi"));
    EXPECT_TRUE(dialog.activation_box()->isChecked());
    EXPECT_EQ(dialog.sync_label()->text(), QStringLiteral("Szinkronban a webes beállításokkal."));

    dialog.show();
    pump_until([&] { return dialog.size() == QSize(568, 384); });
    EXPECT_EQ(dialog.pos(), QPoint(16, 8));
    screens.set_screens(
        {{QStringLiteral("nagy"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}});
    // With room enough the dialog takes 720 × 520. It is centred in the usable 1920 × 1040, not in
    // the full 1080 lines: (1920 − 720) / 2 = 600 and (1040 − 520) / 2 = 260, where the full
    // height would give 280.
    dialog.fit_to_screen();
    EXPECT_EQ(dialog.size(), QSize(720, 520));
    EXPECT_EQ(dialog.pos(), QPoint(600, 260));
    test::shoot(dialog, "championship");

    // No: the box goes back and nothing is sent.
    prompter.answer_question(false);
    // A click on a checkbox changes its tick before any handler can ask. The dialog therefore has
    // to put the tick back itself when the answer is no.
    dialog.activation_box()->click();
    EXPECT_TRUE(dialog.activation_box()->isChecked());
    EXPECT_EQ(prompter.calls().back().text, QStringLiteral("Kikapcsolod a bajnokság webes megjelenését?"));
    // Asks the web again, because the ticked box alone would not prove that the stored flag was
    // left as it was.
    dialog.reload();
    EXPECT_EQ((*dialog.current())["is_public"], true);

    prompter.answer_question(true);
    dialog.activation_box()->click();
    EXPECT_FALSE(dialog.activation_box()->isChecked());
    EXPECT_EQ(dialog.sync_label()->text(), QStringLiteral("A webes állapot frissítve."));
    // Neither is public now: the first listed, the one just switched off, is shown unticked.
    dialog.reload();
    EXPECT_EQ((*dialog.current())["id"], "ob-publikus");
    EXPECT_FALSE(dialog.activation_box()->isChecked());
    // With a championship on show the setup link names it by its id. Without one the link carries
    // the event id instead, as the next test checks.
    dialog.open_setup();
    ASSERT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(opener.opened()[0].toString().toStdString(),
              web->url() + "/bajnoksag-kezeles-2026?championship=ob-publikus");

    // A public draft shows an unticked box; switching it on makes it live on the web.
    web->admin_json("PUT", "/api/admin/championships/ob-draft",
                    {{"name", "Tervezet"},
                     {"status", "draft"},
                     {"is_public", true},
                     {"config", {{"rounds", Json::array({{{"event_id", "19830"}}})}}}});
    // Asks for an event that only the draft contains, so the two championships saved earlier
    // cannot be picked. Its configuration has no categories, which gives the "Nincs beállítva"
    // text.
    ChampionshipDialog draft(client, QString::fromStdString(web->url()), {&prompter, &opener, &screens},
                             nullptr, {}, QStringLiteral("19830"));
    EXPECT_EQ(draft.status_value()->text(), QStringLiteral("Piszkozat"));
    EXPECT_EQ(draft.rounds_value()->text(), QStringLiteral("1 forduló"));
    EXPECT_EQ(draft.categories_value()->text(), QStringLiteral("Nincs beállítva"));
    EXPECT_FALSE(draft.activation_box()->isChecked());
    prompter.answer_question(true);
    draft.activation_box()->click();
    EXPECT_EQ(prompter.calls().back().text, QStringLiteral("Aktiválod és nyilvánossá teszed a bajnokságot?"));
    EXPECT_TRUE(draft.activation_box()->isChecked());
    EXPECT_EQ(draft.status_value()->text(), QStringLiteral("Aktív"));
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

// An event that no championship contains shows the note in place of the card, and its setup link
// passes the event on. A second dialog with a wrong token covers a load that fails.
TEST_F(WebDialogs, AnEventWithoutChampionshipPointsToTheSetupPage)
{
    net::client::PublicWebClient client(web->url(), web->credential(), 15.0);
    look::RecordingUrlOpener opener;
    look::FixedScreenProvider screens({});
    // The space in the event id is there to show that the value is encoded when it is put into the
    // link's query.
    ChampionshipDialog dialog(client, QString::fromStdString(web->url()), {&prompter, &opener, &screens},
                              nullptr, {}, QStringLiteral("19 824"));
    EXPECT_FALSE(dialog.current().has_value());
    // isHidden() is used since this dialog is never shown: isVisible() would be false for all its
    // children, whether or not they were hidden.
    EXPECT_TRUE(dialog.summary_card()->isHidden());
    EXPECT_FALSE(dialog.empty_note()->isHidden());
    dialog.open_setup();
    ASSERT_EQ(opener.opened().size(), 1);
    // The fully encoded form keeps %20 in the result; the default toString() would turn it back
    // into a space and hide whether it was encoded.
    EXPECT_EQ(opener.opened()[0].toString(QUrl::FullyEncoded).toStdString(),
              web->url() + "/bajnoksag-kezeles-2026?event_id=19%20824");

    // A failure keeps what was shown and says so.
    net::client::PublicWebClient refused(web->url(), "rossz-token", 15.0);
    ChampionshipDialog failing(refused, QString::fromStdString(web->url()), {&prompter, &opener, &screens});
    EXPECT_TRUE(failing.sync_label()->text().startsWith(QStringLiteral("Szinkronizálási hiba: ")));
    // The prompter is shared by both dialogs, so a count of one also shows that the event without
    // a championship gave no warning.
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Warning).size(), 1u);
}

// Walks through one account's whole treatment: listing, approving a claim, exchanging messages,
// saving permissions and declining to delete a link. Each step uses the selected first account,
// whose name holds markup so that every place showing it can be checked for plain text.
TEST_F(WebDialogs, UserManagementDecidesClaimsAndShowsMarkupAsText)
{
    // Accounts and claims come from the portal; here they are written into the web's database.
    web->execute(
        "INSERT INTO user_accounts (email, display_name, phone, password_hash, role, status, created_at, "
        "updated_at) VALUES "
        "('anna@example.hu', '<i>Anna</i> & Co', '', 'x', 'guest', 'pending', '" STAMP "', '" STAMP "'), "
        "('bela@example.hu', 'Béla', '', 'x', 'szervezo', 'active', '" STAMP "', '" STAMP "');");
    // The account id is given out by the database, so the claim looks it up by email instead of
    // assuming a number.
    web->execute(
        "INSERT INTO rider_profile_claims (account_id, rider_key, requested_name, rider_name, license_no, "
        "club, status, admin_note, created_at) SELECT id, 'license:7', 'Anna', 'Nagy Anna', '7', '', "
        "'pending', '', '" STAMP "' FROM user_accounts WHERE email = 'anna@example.hu';");
    // An organiser's desktop administers the accounts of its own events: both asked for a change there.
    const std::string& credential = web->credential();
    http::Headers desktop;
    http::set_sync_credentials(desktop, credential);
    const auto made = web->call("PUT", "/api/admin/events/77001",
                                nlohmann::json{{"id", "77001"}, {"name", "Klub Kupa"}}.dump(), desktop);
    // Integer division accepts any 2xx status, for example 201 / 100 = 2. The test stops
    // otherwise, because the change requests below refer to this event.
    ASSERT_EQ(made.status / 100, 2) << made.body;
    // The SELECT has no WHERE, so it writes one request for each account, which ties both of them
    // to event 77001.
    web->execute(
        "INSERT INTO entry_change_requests (event_id, requester_name, requester_email, request_type, "
        "details, status, admin_note, created_at, account_id, action, payload_json) SELECT '77001', "
        "display_name, email, 'other', '', 'pending', '', '" STAMP "', id, '', '{}' FROM user_accounts;");
    UserManagementDialog dialog(web->url(), credential, prompter, &dispatcher);
    dialog.show();
    pump_until([&] { return dialog.account_list()->count() == 2; });
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Kapcsolódva"));
    // The web's order is by display name; an unknown role is listed as it is.
    EXPECT_EQ(dialog.account_list()->item(0)->text(),
              QStringLiteral("<i>Anna</i> & Co\nanna@example.hu · Vendég"));
    EXPECT_EQ(dialog.account_list()->item(1)->text(), QStringLiteral("Béla\nbela@example.hu · szervezo"));
    EXPECT_EQ(dialog.heading()->text(), QStringLiteral("<i>Anna</i> & Co  ·  anna@example.hu"));
    // The stored status is still pending while the box already reads "Aktív". This is the value
    // that save_permissions() sends further down.
    EXPECT_EQ(dialog.status_box()->currentText(), QStringLiteral("Aktív"));
    ASSERT_EQ(dialog.claims_table()->rowCount(), 1);
    EXPECT_EQ(dialog.claims_table()->item(0, 2)->text(), QStringLiteral("pending"));
    EXPECT_EQ(dialog.links_table()->rowCount(), 0);

    // Column 2 holds the claim's status as text and column 3 the widget with its two decision
    // buttons. That widget is there only while the claim is pending.
    auto* decision = dialog.claims_table()->cellWidget(0, 3);
    ASSERT_NE(decision, nullptr);
    auto buttons = decision->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Jóváhagyás"));
    // The approval is complete when click() returns. The decision cell has lost its widget by
    // then, so neither decision nor buttons may be used after this line.
    buttons[0]->click();
    EXPECT_EQ(dialog.claims_table()->item(0, 2)->text(), QStringLiteral("approved"));
    EXPECT_EQ(dialog.claims_table()->cellWidget(0, 3), nullptr);
    // The approved claim has become a link, with the rider name and licence number taken from the
    // claim's row.
    ASSERT_EQ(dialog.links_table()->rowCount(), 1);
    EXPECT_EQ(dialog.links_table()->item(0, 0)->text(), QStringLiteral("Nagy Anna"));
    EXPECT_EQ(dialog.links_table()->item(0, 1)->text(), QStringLiteral("7"));

    dialog.message_editor()->setPlainText(QStringLiteral("Üdv <b>Anna</b>!"));
    dialog.send_message();
    EXPECT_TRUE(dialog.message_editor()->toPlainText().isEmpty());
    // The answer of the account's owner is written straight into the database, so the dialog can
    // learn of it only by asking the web again.
    web->execute("INSERT INTO user_messages (account_id, sender, message, created_at) SELECT id, 'user', "
                 "'Köszönöm <3', '" STAMP "' FROM user_accounts WHERE email = 'anna@example.hu';");
    dialog.poll_current();
    pump_until([&] { return dialog.conversation()->toPlainText().contains(QStringLiteral("Köszönöm")); });
    const QString conversation = dialog.conversation()->toPlainText();
    // Each message stands under its sender's name: "Kezelő" for the desktop's side, the display
    // name for the account's. The tags have to survive in both the name and the text.
    EXPECT_TRUE(conversation.contains(QStringLiteral("Kezelő\nÜdv <b>Anna</b>!")))
        << conversation.toStdString();
    EXPECT_TRUE(conversation.contains(QStringLiteral("<i>Anna</i> & Co\nKöszönöm <3")))
        << conversation.toStdString();
    dialog.tabs()->setCurrentIndex(1);
    test::shoot(dialog, "user-management");

    // Saving a pending account's permissions stores it as active.
    dialog.save_permissions();
    // Read from the web and not from the dialog, whose status box had shown active before anything
    // was saved.
    const auto users = web->admin_json("GET", "/api/admin/users");
    EXPECT_EQ(users["accounts"][0]["status"], "active");

    // Deleting a link asks first; No sends nothing.
    prompter.answer_question(false);
    dialog.delete_link(1);
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Lovaskapcsolat törlése"));
    EXPECT_EQ(dialog.links_table()->rowCount(), 1);
    dialog.hide();
    EXPECT_FALSE(dialog.poll_timer()->isActive());
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

} // namespace
} // namespace vyx::gui::network

namespace vyx::gui::network
{
namespace
{

// Gathers the cases where nothing may change: calls with a wrong token, and actions with no
// account selected.
TEST_F(WebDialogs, RefusedCallsAreShownAndEmptySelectionsSendNothing)
{
    DeveloperMessagesDialog messages(web->url(), "rossz-token", dispatcher, prompter);
    messages.show();
    pump_until([&] { return messages.loads_started() >= 1 && !messages.loading(); });
    EXPECT_TRUE(messages.status_label()->text().startsWith(QStringLiteral("Kapcsolódási hiba: ")))
        << messages.status_label()->text().toStdString();
    EXPECT_TRUE(messages.refresh_button()->isEnabled());

    // No account on the web: the list stays empty and the actions have nobody to act on.
    UserManagementDialog users(web->url(), web->credential(), prompter, &dispatcher);
    // Called without showing the dialog. The load is finished when refresh() returns, so the
    // status can be read without pumping.
    users.refresh();
    EXPECT_EQ(users.status_label()->text(), QStringLiteral("Kapcsolódva"));
    EXPECT_EQ(users.account_list()->count(), 0);
    EXPECT_FALSE(users.current_id().has_value());
    users.link_name()->setText(QStringLiteral("Nagy Anna"));
    users.link_license()->setText(QStringLiteral("7"));
    users.add_link();
    users.message_editor()->setPlainText(QStringLiteral("Szia"));
    users.send_message();
    users.delete_link(1);
    // A successful send empties the editor, so text still standing in the fields shows that the
    // actions ended before doing anything.
    EXPECT_EQ(users.link_name()->text(), QStringLiteral("Nagy Anna"));
    EXPECT_EQ(users.message_editor()->toPlainText(), QStringLiteral("Szia"));
    // Covers the messages dialog above too: its failed load is told in the status label alone,
    // without a prompt.
    EXPECT_TRUE(prompter.calls().empty());

    UserManagementDialog refused(web->url(), "rossz-token", prompter, &dispatcher);
    refused.refresh();
    EXPECT_TRUE(refused.status_label()->text().startsWith(QStringLiteral("Kapcsolódási hiba: ")));
    EXPECT_EQ(refused.heading()->text(), QStringLiteral("Válassz felhasználót"));
}

} // namespace
} // namespace vyx::gui::network
