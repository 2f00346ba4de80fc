/*
 * Exercises the rider e-mail dialog with no mail going out: tests tick riders or items in its
 * tree, script the answer to the confirmation question, then call send() or click buttons. A
 * confirmed send emits send_requested, and the fixture keeps the emitted payloads for checking.
 * Mailing results come back through apply_send_results(), which the tests call themselves with
 * handmade log records. Settings, the message log and the saved addresses live under one temporary
 * directory, so a second open() within a test meets what the first dialog stored. Anything a test
 * changes in the recipients or the log path has to be changed before open(), which hands both to
 * the dialog.
 */
#include "gui/checkout/rider_email_dialog.h"

#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimeZone>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/checkout/email_preview_dialog.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "program_look.h"

namespace vyx::gui::checkout
{
namespace
{

namespace fs = std::filesystem;
using common::Json;
using payments::RiderEmailPayload;

// Builds one charge row as rider_email_recipients() takes it. Charges carry negative amounts,
// while the dialog shows what is owed as a positive sum: -12000 and -3000 appear as 15 000 Ft.
Json item(std::string id, std::string rider, std::string horse, std::string kind, std::string label,
          double amount)
{
    return Json{{"id", id},     {"rider", rider}, {"horse", horse},
                {"kind", kind}, {"label", label}, {"amount", amount}};
}

// The report lists each row's label, so a test sees which items went into a message.
std::string report(const std::vector<Json>& rows)
{
    // The list follows the body tag directly, so a styled div found right after that tag in a
    // finished message must have been put there by the dialog.
    std::string html = "<html><head><title>Tételes fizetési összesítő</title></head><body><ul>";
    for (const auto& row : rows)
        html += "<li>" + row["item"]["label"].get<std::string>() + "</li>";
    // Each label appears again in this table, so a check that a label is absent from a message
    // covers both the list and the table.
    html += "</ul><table border=\"1\" "
            "cellpadding=\"4\"><tr><th>Ló</th><th>Tétel</th><th>Összeg</th><th>Állapot</th></tr>";
    // A row nests the charge under "item" and keeps "paid" beside it. get() throws on a value of
    // another type, so a charge without a horse needs an empty string, as c1 has. The cast drops
    // any fraction of the amount.
    for (const auto& row : rows)
        html += "<tr><td>" + row["item"]["horse"].get<std::string>() + "</td><td>" +
                row["item"]["label"].get<std::string>() + "</td><td>" +
                std::to_string(static_cast<long long>(row["item"]["amount"].get<double>())) + " Ft</td><td>" +
                (row["paid"].get<bool>() ? "fizetve" : "nincs fizetve") + "</td></tr>";
    return html + "</table></body></html>";
}

// Shared setup for the dialog tests. GoogleTest creates a new fixture object for each test, so
// changes to the recipients, log path or scripted answers end with the test that made them.
// Dialogs are locals of the test bodies and are therefore destroyed before the settings, prompter
// and screens given to them.
class RiderEmailDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Has to exist before open(), which dereferences the pointer.
        settings = std::make_unique<app::SettingsStore>(dir / "settings.ini");
        // Four riders cover the cases the tests need: three items with one of them paid (a1 to
        // a3), a plain single charge (b1), a charge without a horse (c1) and a rider with no known
        // address (d1).
        const std::vector<Json> items = {
            item("a1", "Kovács Éva", "Szellő", "entry", "Nevezés 1", -12000.0),
            item("a2", "Kovács Éva", "Szellő", "box", "Boxdíj", -8000.0),
            item("a3", "Kovács Éva", "Szellő", "start", "Start 1", -3000.0),
            item("b1", "Balogh Ádám", "Csillag", "entry", "Nevezés 2", -5000.0),
            item("c1", "Tóth Cili", "", "extra", "Áram", -1000.0),
            item("d1", "Nagy Dóra", "Bogár", "entry", "Nevezés 3", -2000.0),
        };
        // The second argument lists the paid ids, so only a2 counts as paid. The address map is
        // keyed by the rider's name in lower case; d1's rider has no entry and so starts without
        // an address. The mixed-case address comes out in lower case in the payloads.
        recipients =
            payments::rider_email_recipients(items, {"a2"},
                                             {{"kovács éva", {"eva@example.hu", "EVA.Kovacs@Example.hu"}},
                                              {"balogh ádám", {"adam@example.hu"}},
                                              {"tóth cili", {"cili@example.hu"}}});
        // Kovács Éva gets only her first address.
        for (auto& recipient : recipients)
            if (recipient["rider"] == "Kovács Éva")
                recipient["selected_emails"] = {"eva@example.hu"};
    }

    // Creates a dialog over the given recipients, or over the fixture's own if none are given; an
    // empty list therefore cannot be passed on as such. It is not shown, and tests that need focus
    // or a real layout call show() themselves.
    std::unique_ptr<RiderEmailDialog> open(std::vector<Json> given = {})
    {
        auto dialog = std::make_unique<RiderEmailDialog>(
            given.empty() ? recipients : given, QStringLiteral("Tavaszi Kupa"), QStringLiteral("77"), log,
            report, QStringLiteral("https://web.example/rider?event_id=77"), *settings, prompter, screens);
        // Each batch replaces the one before, so payloads holds just the latest, and stays empty
        // as long as no send has been confirmed. Capturing this is sound because the fixture
        // outlives the dialog.
        QObject::connect(dialog.get(), &RiderEmailDialog::send_requested,
                         [this](const std::vector<RiderEmailPayload>& list) { payloads = list; });
        return dialog;
    }

    // Finds a rider by the exact text of the first column, hidden rows included, which lets tests
    // ask whether a row is hidden. An unknown name records a failure and yields null; callers
    // dereference the result at once, so pass only names from SetUp().
    QTreeWidgetItem* rider_row(RiderEmailDialog& dialog, const QString& rider)
    {
        for (int i = 0; i < dialog.tree()->topLevelItemCount(); ++i)
            if (dialog.tree()->topLevelItem(i)->text(0) == rider)
                return dialog.tree()->topLevelItem(i);
        ADD_FAILURE() << "no row for " << rider.toStdString();
        return nullptr;
    }

    // Ticks the whole rider when child is negative, otherwise that one item, counted from 0.
    // Setting the state in code makes the tree emit itemChanged just as a click does, so the
    // dialog's own handling runs.
    void tick(QTreeWidgetItem* row, int child = -1)
    {
        (child < 0 ? row : row->child(child))->setCheckState(0, Qt::Checked);
    }

    // Must stay the first member: log is initialised from it, and members are destroyed in reverse
    // order, so the directory object goes after all that use its path.
    vyx::test::TempDir dir;
    // The saved addresses are expected in the same folder, in email_recipients.json, so moving the
    // log moves them as well.
    fs::path log = dir / "events/77/payments/email_notifications.json";
    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    // A fixed screen keeps the opening geometry independent of the machine. The available area is
    // 40 pixels lower than the full one, so a test can tell which of the two the dialog used.
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080),
                                                        QRect(0, 0, 1920, 1040), 1.0, true}}};
    std::vector<Json> recipients;
    std::vector<RiderEmailPayload> payloads;
};

// Checks the tree as first filled, before anything is ticked.
TEST_F(RiderEmailDialogTest, RiderRowsShowAddressesCountsAndBalance)
{
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Lovasok e-mail értesítése"));
    // Paid riders are filtered out at start: Nagy Dóra is unpaid, all four show.
    QTreeWidgetItem* eva = rider_row(*dialog, QStringLiteral("Kovács Éva"));
    // One address is shown, followed by the selected and the known count: SetUp() selected one of
    // two.
    EXPECT_EQ(eva->text(1), QStringLiteral("eva@example.hu (1/2)"));
    EXPECT_EQ(eva->text(2), QStringLiteral("Részben fizetett"));
    // Columns 3 to 5 count all, paid and unpaid items: 3 = 1 + 2. Column 6 adds up the unpaid ones
    // alone, 12 000 + 3 000 = 15 000, leaving out the paid 8 000.
    EXPECT_EQ(eva->text(3), QStringLiteral("3"));
    EXPECT_EQ(eva->text(4), QStringLiteral("1"));
    EXPECT_EQ(eva->text(5), QStringLiteral("2"));
    EXPECT_EQ(eva->text(6), QStringLiteral("15 000 Ft"));
    // Child rows keep the order of the charges, so index 1 is a2, the paid one.
    EXPECT_EQ(eva->child(1)->text(0), QStringLiteral("Szellő · Boxdíj"));
    EXPECT_EQ(eva->child(1)->text(2), QStringLiteral("Fizetve"));
    EXPECT_EQ(eva->child(1)->text(6), QStringLiteral("8 000 Ft"));
    // Without selected_emails every address is selected when the tree is filled.
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Balogh Ádám"))->text(1), QStringLiteral("adam@example.hu"));
    QTreeWidgetItem* dora = rider_row(*dialog, QStringLiteral("Nagy Dóra"));
    EXPECT_EQ(dora->text(1), QStringLiteral("Nincs kijelölt cím"));
    EXPECT_EQ(dora->toolTip(1), QStringLiteral("Nincs e-mail-cím; a jobb oldali panelen hozzáadható."));
    EXPECT_EQ(dialog->type_box()->currentData().toString(), QStringLiteral("payment_reminder"));
    // The field keeps the {verseny} placeholder; the event's name takes its place only in the
    // outgoing message and the preview.
    EXPECT_EQ(dialog->subject_field()->text(), QStringLiteral("Fizetési felszólítás – {verseny}"));
    EXPECT_EQ(dialog->summary_label()->text(), QStringLiteral("Nincs kijelölt címzett."));
    EXPECT_FALSE(dialog->send_button()->isEnabled());
}

// Follows a partial selection from the tick marks through to the finished text and HTML.
TEST_F(RiderEmailDialogTest, TwoOfThreeItemsGoOutWithTheWholeBalance)
{
    auto dialog = open();
    QTreeWidgetItem* eva = rider_row(*dialog, QStringLiteral("Kovács Éva"));
    tick(eva, 0);
    tick(eva, 2);
    EXPECT_EQ(eva->checkState(0), Qt::PartiallyChecked);
    // The last number counts selected addresses rather than riders; here one of the rider's two is
    // selected.
    EXPECT_EQ(dialog->summary_label()->text(), QStringLiteral("Kijelölve: 1 lovas · 2 tétel · 1 címzett"));
    // The answer must be scripted before send(), because send() asks its question during the call.
    prompter.answer_question(true);
    dialog->send();
    // ASSERT rather than EXPECT, since the next line indexes the list and must not run on an empty
    // one.
    ASSERT_EQ(payloads.size(), 1u);
    const RiderEmailPayload& mail = payloads[0];
    EXPECT_EQ(mail.recipient, "eva@example.hu");
    EXPECT_EQ(mail.subject, "Fizetési felszólítás – Tavaszi Kupa");
    EXPECT_EQ(mail.item_ids, (std::vector<std::string>{"a1", "a3"}));
    // The closing tag is part of the searched text, which proves that nothing follows the second
    // ticked item.
    EXPECT_NE(mail.html.find("<li>Nevezés 1</li><li>Start 1</li></ul>"), std::string::npos) << mail.html;
    EXPECT_EQ(mail.html.find("Boxdíj"), std::string::npos);
    // The balance counts every unpaid item, ticked or not.
    EXPECT_NE(mail.text.find("Nyilvántartásunk szerint 15 000 Ft összeg"), std::string::npos) << mail.text;
    EXPECT_TRUE(mail.text.starts_with("Kedves Kovács Éva!\n\nNyilvántartásunk")) << mail.text;
    EXPECT_NE(mail.text.find("\n\nhttps://web.example/rider?event_id=77\n\n"), std::string::npos);
    EXPECT_NE(mail.text.find("tárgytalannak.\n\nTételes összesítő\nLovas: Kovács Éva\n"), std::string::npos);
    EXPECT_NE(mail.html.find("<a href=\"https://web.example/rider?event_id=77\">"), std::string::npos);
    EXPECT_NE(mail.html.find("<body><div style="), std::string::npos);
}

// One payload is made per selected address, not per rider: 1 + 2 + 1 = 4.
TEST_F(RiderEmailDialogTest, ThreeRecipientsWithFourAddressesGiveFourPayloads)
{
    // Dropping the selection makes both addresses of this rider count, as happens with riders who
    // never had one.
    for (auto& recipient : recipients)
        if (recipient["rider"] == "Kovács Éva")
            recipient.erase("selected_emails");
    auto dialog = open();
    // Ticked in another order than the tree's, so the payload order checked below cannot come from
    // the order of ticking.
    for (const char* rider : {"Kovács Éva", "Balogh Ádám", "Tóth Cili"})
        tick(rider_row(*dialog, QString::fromUtf8(rider)));
    prompter.answer_question(true);
    dialog->send();
    const auto questions = prompter.calls_of(look::PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("E-mailek küldése"));
    EXPECT_EQ(questions[0].text,
              QStringLiteral("Biztosan elküldöd a(z) Fizetési felszólítás levelet 3 lovas 4 "
                             "e-mail-címére?\n\nMinden címzett csak a saját kijelölt tételeit "
                             "kapja meg."));
    ASSERT_EQ(payloads.size(), 4u);
    // Tree order (sorted riders), then address order.
    EXPECT_EQ(payloads[0].recipient, "adam@example.hu");
    EXPECT_EQ(payloads[1].recipient, "eva@example.hu");
    EXPECT_EQ(payloads[2].recipient, "eva.kovacs@example.hu");
    EXPECT_EQ(payloads[3].recipient, "cili@example.hu");
    EXPECT_EQ(payloads[1].rider_name, "Kovács Éva");
    // Two addresses of one rider get the same items, yet each copy has its own id, so their
    // results can be told apart.
    EXPECT_EQ(payloads[1].item_ids, payloads[2].item_ids);
    EXPECT_NE(payloads[1].id, payloads[2].id);
    for (const auto& payload : payloads) {
        EXPECT_EQ(payload.id.size(), 36u);
        EXPECT_EQ(payload.event_id, "77");
        EXPECT_EQ(payload.message_type, "payment_reminder");
    }
    // Confirming alone does not end the sending state; it lasts until apply_send_results() is
    // called, which this test never does.
    EXPECT_TRUE(dialog->is_busy());
}

// Calls send() directly, past the disabled button, so send() itself has to handle an empty
// selection. It gives a notice in that case, and after a refused question it neither emits nor
// turns busy.
TEST_F(RiderEmailDialogTest, NoIsNoAndNothingSelectedIsSaid)
{
    auto dialog = open();
    dialog->send();
    const auto notices = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, QStringLiteral("E-mail-küldés"));
    EXPECT_EQ(notices[0].text, QStringLiteral("Nincs kijelölt címzett."));
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    prompter.answer_question(false);
    dialog->send();
    EXPECT_TRUE(payloads.empty());
    EXPECT_FALSE(dialog->is_busy());
}

// The search only hides rows; ticks outlive it and send() also collects from hidden riders. The
// capital search text matches a lower-case address, so it looks at addresses and ignores case.
TEST_F(RiderEmailDialogTest, AHiddenTickedRiderIsStillSent)
{
    auto dialog = open();
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    dialog->search_field()->setText(QStringLiteral("ADAM@"));
    EXPECT_TRUE(rider_row(*dialog, QStringLiteral("Tóth Cili"))->isHidden());
    EXPECT_FALSE(rider_row(*dialog, QStringLiteral("Balogh Ádám"))->isHidden());
    prompter.answer_question(true);
    dialog->send();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].rider_name, "Tóth Cili");
}

TEST_F(RiderEmailDialogTest, SelectingVisibleRidersSkipsThoseWithoutAnAddress)
{
    auto dialog = open();
    // Hides the partly paid rider, leaving three visible; the one without an address must still
    // stay unticked, hence two riders in the summary.
    dialog->status_filter(QStringLiteral("partial"))->setChecked(false);
    EXPECT_TRUE(rider_row(*dialog, QStringLiteral("Kovács Éva"))->isHidden());
    dialog->select_visible_button()->click();
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Balogh Ádám"))->checkState(0), Qt::Checked);
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Tóth Cili"))->checkState(0), Qt::Checked);
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Nagy Dóra"))->checkState(0), Qt::Unchecked);
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Kovács Éva"))->checkState(0), Qt::Unchecked);
    EXPECT_EQ(dialog->summary_label()->text(), QStringLiteral("Kijelölve: 2 lovas · 2 tétel · 2 címzett"));
}

// Choosing a type loads its subject and message over whatever was typed, so edits made before a
// change of type are lost.
TEST_F(RiderEmailDialogTest, ChangingTheTypeReplacesEditedTexts)
{
    auto dialog = open();
    dialog->subject_field()->setText(QStringLiteral("Saját tárgy"));
    dialog->message_field()->setPlainText(QStringLiteral("Saját szöveg"));
    // Looks the entry up by its stored key, so the test does not depend on the order or wording of
    // the list.
    dialog->type_box()->setCurrentIndex(dialog->type_box()->findData(QStringLiteral("settlement")));
    EXPECT_EQ(dialog->subject_field()->text(), QStringLiteral("Tételes elszámolás – {verseny}"));
    EXPECT_TRUE(dialog->message_field()->toPlainText().endsWith(QStringLiteral("válaszolj erre a levélre.")));
    dialog->type_box()->setCurrentIndex(dialog->type_box()->findData(QStringLiteral("general")));
    EXPECT_EQ(dialog->subject_field()->text(), QStringLiteral("Tájékoztatás – {verseny}"));
}

TEST_F(RiderEmailDialogTest, EditedAddressesAreMarkedAndStored)
{
    auto dialog = open();
    // Choosing an item row moves the current row up to its rider, since the address panel works on
    // a rider.
    dialog->tree()->setCurrentItem(rider_row(*dialog, QStringLiteral("Kovács Éva"))->child(1));
    EXPECT_EQ(dialog->tree()->currentItem(), rider_row(*dialog, QStringLiteral("Kovács Éva")));
    QListWidget* list = dialog->address_list();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(dialog->address_status()->text(), QStringLiteral("1 / 2 cím kap értesítést ennél a lovasnál."));

    // One edit of the first list entry: marked is the row whose tooltip and colour are checked,
    // stored the addresses expected in the file afterwards.
    struct Case
    {
        const char* name;
        QString first_entry;
        int marked;
        QString tooltip;
        bool red;
        std::vector<std::string> stored;
    };
    // The cases run in turn on the same list, each overwriting the first entry left by the
    // previous one, so their order matters. The last one shows that a corrected address loses its
    // mark and is still selected. It is trimmed and put in lower case for storing, while the list
    // keeps it as typed.
    const std::vector<Case> cases = {
        {"invalid",
         QStringLiteral("eva@example"),
         0,
         QStringLiteral("Érvénytelen e-mail-cím."),
         true,
         {"eva.kovacs@example.hu"}},
        // The later of two equal entries is the one marked.
        {"duplicate",
         QStringLiteral("EVA.KOVACS@example.hu"),
         1,
         QStringLiteral("Ez az e-mail-cím már szerepel a listában."),
         true,
         {"eva.kovacs@example.hu"}},
        {"fixed",
         QStringLiteral(" Eva@Example.hu "),
         0,
         QStringLiteral("eva@example.hu\n\nDupla kattintással módosítható."),
         false,
         {"eva@example.hu", "eva.kovacs@example.hu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changing the text in code emits itemChanged, as finishing an edit by hand would.
        list->item(0)->setText(c.first_entry);
        QListWidgetItem* marked = list->item(c.marked);
        EXPECT_EQ(marked->toolTip(), c.tooltip);
        EXPECT_EQ(marked->foreground().color() == QColor(0xc6, 0x28, 0x28), c.red);
        EXPECT_EQ(list->item(0)->text(), c.first_entry); // the typed text stays
        EXPECT_EQ(dialog->address_status()->text(),
                  c.red ? QStringLiteral("A piros jelzésű vagy hibás cím nem lesz értesítési címzett.")
                        : QStringLiteral("1 / 2 cím kap értesítést ennél a lovasnál."));
        // Read from disk inside the loop, which proves that each edit is saved at once and not
        // just when the dialog closes.
        const auto prefs = payments::read_email_preferences(log.parent_path() / "email_recipients.json");
        ASSERT_TRUE(prefs.contains("kovács éva"));
        EXPECT_EQ(prefs.at("kovács éva")["emails"], Json(c.stored));
    }
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Kovács Éva"))->toolTip(1),
              QStringLiteral("Értesítést kap:\neva@example.hu"));
}

// Tries three additions: an invalid one gives a warning, a valid one is trimmed, put in lower case
// and added ticked, and the same address in capitals gives a notice. Just the valid one ends up in
// the list.
TEST_F(RiderEmailDialogTest, AddingRefusesInvalidAndKnownAddresses)
{
    auto dialog = open();
    dialog->tree()->setCurrentItem(rider_row(*dialog, QStringLiteral("Nagy Dóra")));
    EXPECT_EQ(dialog->address_status()->text(),
              QStringLiteral("Nincs e-mail-cím. Az alábbi mezőben most hozzáadhatsz egyet."));
    EXPECT_FALSE(dialog->remove_button()->isEnabled());
    dialog->new_address_field()->setText(QStringLiteral("dora@example"));
    dialog->add_button()->click();
    dialog->new_address_field()->setText(QStringLiteral("  Dora@Example.hu "));
    dialog->add_button()->click();
    EXPECT_TRUE(dialog->new_address_field()->text().isEmpty());
    dialog->new_address_field()->setText(QStringLiteral("DORA@example.hu"));
    dialog->add_button()->click();
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("E-mail-cím hozzáadása"));
    EXPECT_EQ(warnings[0].text, QStringLiteral("Adj meg egy érvényes e-mail-címet."));
    const auto notices = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, QStringLiteral("Ez az e-mail-cím már szerepel a listában."));
    ASSERT_EQ(dialog->address_list()->count(), 1);
    EXPECT_EQ(dialog->address_list()->item(0)->text(), QStringLiteral("dora@example.hu"));
    EXPECT_EQ(dialog->address_list()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Nagy Dóra"))->text(1), QStringLiteral("dora@example.hu"));
    const auto prefs = payments::read_email_preferences(log.parent_path() / "email_recipients.json");
    EXPECT_EQ(prefs.at("nagy dóra")["selected_emails"], Json({"dora@example.hu"}));

    // The saved addresses replace the charge rows' ones at the next opening.
    auto again = open();
    EXPECT_EQ(rider_row(*again, QStringLiteral("Nagy Dóra"))->text(1), QStringLiteral("dora@example.hu"));
    // Acts on the first dialog, which is still open beside the second.
    dialog->remove_button()->click();
    EXPECT_EQ(dialog->address_list()->count(), 0);
    // Removing the last address leaves an empty array under the rider's key. The key itself must
    // remain, as at() throws without it.
    EXPECT_EQ(payments::read_email_preferences(log.parent_path() / "email_recipients.json")
                  .at("nagy dóra")["emails"],
              Json::array());
}

// Walks through a whole round: send, locked controls, a mixed result, then a second send that
// succeeds.
TEST_F(RiderEmailDialogTest, BusyBlocksSendingUntilTheResultsComeBack)
{
    auto dialog = open();
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    tick(rider_row(*dialog, QStringLiteral("Balogh Ádám")));
    prompter.answer_question(true);
    dialog->send();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(dialog->send_button()->text(), QStringLiteral("Küldés folyamatban…"));
    // Searching, filtering and selecting also affect the rows, so they are tried here to show that
    // none of them switches the controls back on during sending.
    dialog->search_field()->setText(QStringLiteral("a"));
    dialog->status_filter(QStringLiteral("paid"))->setChecked(true);
    dialog->select_visible_button()->click();
    EXPECT_FALSE(dialog->send_button()->isEnabled());
    EXPECT_FALSE(dialog->preview_button()->isEnabled());
    EXPECT_FALSE(dialog->tree()->isEnabled());
    EXPECT_FALSE(dialog->add_button()->isEnabled());

    // Each result repeats the id, rider and recipient of its payload. The two times use different
    // offsets: 14:02:59.100+02:00 is 12:02:59.100 in UTC, just under a second before the sent
    // time.
    payments::RiderEmailLogRecord sent;
    sent.id = payloads[0].id;
    sent.rider = payloads[0].rider_name;
    sent.recipient = payloads[0].recipient;
    sent.message_type = "payment_reminder";
    sent.subject = payloads[0].subject;
    sent.status = "sent";
    sent.attempted_at = "2025-05-17T14:02:59.100+02:00";
    sent.sent_at = "2025-05-17T12:03:00Z";
    payments::RiderEmailLogRecord failed = sent;
    failed.id = payloads[1].id;
    failed.rider = payloads[1].rider_name;
    failed.recipient = payloads[1].recipient;
    failed.status = "failed";
    // The record was copied from the successful one, so its sent time has to be cleared by hand.
    failed.sent_at.clear();
    failed.error = "Postafiók megtelt";
    dialog->apply_send_results({sent, failed});

    EXPECT_FALSE(dialog->is_busy());
    EXPECT_EQ(dialog->send_button()->text(), QStringLiteral("Küldés a kijelölteknek"));
    EXPECT_TRUE(dialog->tree()->isEnabled());
    // Ticks are taken away after the results, which is why the second round below ticks the rider
    // again.
    EXPECT_EQ(rider_row(*dialog, QStringLiteral("Tóth Cili"))->checkState(0), Qt::Unchecked);
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("E-mail-küldés eredménye"));
    // Both values go into one arg() call, which fills the placeholders in a single pass, so a
    // percent sign in the first could not be taken for a placeholder.
    EXPECT_EQ(warnings[0].text,
              QStringLiteral("Sikeresen elküldve: 1\nSikertelen: 1\n\n• %1 / %2: Postafiók megtelt")
                  .arg(QString::fromStdString(failed.rider), QString::fromStdString(failed.recipient)));
    // Both records share one attempt time; the failed one was handed over second and is expected
    // in row 0.
    ASSERT_EQ(dialog->history()->rowCount(), 2);
    // Newest first.
    EXPECT_EQ(dialog->history()->item(0, 5)->text(), QStringLiteral("Hiba: Postafiók megtelt"));
    EXPECT_EQ(dialog->history()->item(0, 3)->text(), QStringLiteral("Fizetési felszólítás"));
    EXPECT_EQ(dialog->history()->item(1, 5)->text(), QStringLiteral("Elküldve"));
    // Goes through the dialog's own formatter, so the expected text fits the time zone of the
    // machine running the test.
    const QString local_sent = email_time_text(QStringLiteral("2025-05-17T12:03:00Z"));
    EXPECT_EQ(dialog->history()->item(1, 0)->text(), local_sent);
    EXPECT_EQ(rider_row(*dialog, QString::fromStdString(sent.rider))->text(7), local_sent);
    EXPECT_EQ(payments::read_email_log(log).size(), 2u);

    prompter.answer_question(true);
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    dialog->send();
    // Reuses the first batch's record, which names another rider than the one just ticked. The
    // notice counts the records handed over, here one, and not the payloads.
    dialog->apply_send_results({sent});
    const auto notices = prompter.calls_of(look::PromptKind::Information);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().title, QStringLiteral("E-mail-küldés kész"));
    EXPECT_EQ(notices.back().text,
              QStringLiteral("Mind a(z) 1 e-mail sikeresen elküldve. A visszaigazolás bekerült a "
                             "küldési előzményekbe."));
}

TEST_F(RiderEmailDialogTest, AnUnwritableLogIsReportedAndBusyEnds)
{
    // A plain file where the path needs a directory makes creating the log fail whatever the
    // user's permissions. The unnamed stream closes at the end of the statement, so the file is
    // there before the dialog opens.
    std::ofstream(dir / "blocked") << "x";
    log = dir / "blocked/payments/email_notifications.json";
    auto dialog = open();
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    prompter.answer_question(true);
    dialog->send();
    payments::RiderEmailLogRecord sent;
    sent.rider = "Tóth Cili";
    sent.recipient = "cili@example.hu";
    sent.status = "sent";
    dialog->apply_send_results({sent});
    EXPECT_FALSE(dialog->is_busy());
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral("Az e-mail-előzmények mentése nem sikerült: ")))
        << warnings[0].text.toStdString();
    // The batch itself is still reported.
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Information).back().title,
              QStringLiteral("E-mail-küldés kész"));

    dialog->tree()->setCurrentItem(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    dialog->new_address_field()->setText(QStringLiteral("cili2@example.hu"));
    dialog->add_button()->click();
    const auto later = prompter.calls_of(look::PromptKind::Warning);
    // calls_of() returns the warnings since the test began, so the one about the log is counted
    // again and the new one is at index 1. Saving the address fails for the same reason, as its
    // file belongs in the same blocked folder.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_TRUE(later[1].text.startsWith(QStringLiteral("Az e-mail-címek mentése nem sikerült: ")));
}

TEST_F(RiderEmailDialogTest, TimesAreShownInLocalTime)
{
    struct Case
    {
        QString input;
        QString shown;
    };
    // The expected text is converted with the machine's own zone, so the test holds wherever it
    // runs.
    const QString from_utc = QDateTime(QDate(2025, 5, 17), QTime(12, 3), QTimeZone::utc())
                                 .toLocalTime()
                                 .toString(QStringLiteral("yyyy. MM. dd. HH:mm"));
    // The first two inputs are the same minute, as 14:03 at +02:00 is 12:03 in UTC, and seconds
    // are not shown. A time without an offset is taken as local and keeps its hour. Text that is
    // no valid time is cut after the minutes and its T becomes a space; empty input stays empty.
    const Case cases[] = {
        {QStringLiteral("2025-05-17T12:03:00Z"), from_utc},
        {QStringLiteral("2025-05-17T14:03:00.123+02:00"), from_utc},
        {QStringLiteral("2025-05-17T14:03:00"), QStringLiteral("2025. 05. 17. 14:03")},
        {QStringLiteral("2025-05-17T14:03:xx-tegnap"), QStringLiteral("2025-05-17 14:03")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(email_time_text(c.input), c.shown);
    }
}

TEST_F(RiderEmailDialogTest, TheLayoutIsRestoredOnReopening)
{
    {
        // The inner block destroys the first dialog before the second opens, so the second can
        // only learn the layout from the settings.
        auto dialog = open();
        // The default leaves 18 pixels free on each side of the available area: 1920 - 36 = 1884
        // and 1040 - 36 = 1004.
        EXPECT_EQ(dialog->geometry(), QRect(18, 18, 1884, 1004));
        EXPECT_EQ(dialog->tree()->columnWidth(1), 250);
        dialog->show();
        dialog->resize(1200, 800);
        dialog->main_splitter()->setSizes({500, 600});
        dialog->tree()->setColumnWidth(1, 333);
        dialog->history()->setColumnWidth(4, 111);
        // Leaves through reject(), the way Escape closes a dialog, so the layout must be kept on
        // that path too.
        dialog->reject();
    }
    for (const char* key :
         {"geometry_v3", "main_splitter_v3", "content_splitter_v3", "tree_header_v3", "history_header_v3"})
        EXPECT_TRUE(settings->contains(QStringLiteral("rider_email_dialog/") + QLatin1String(key))) << key;
    auto dialog = open();
    dialog->show();
    EXPECT_EQ(dialog->size(), QSize(1200, 800));
    EXPECT_EQ(dialog->tree()->columnWidth(1), 333);
    EXPECT_EQ(dialog->history()->columnWidth(4), 111);
    // The default split gives the tree the larger part; the saved one the editor.
    EXPECT_LT(dialog->main_splitter()->sizes().value(0), dialog->main_splitter()->sizes().value(1));
}

TEST_F(RiderEmailDialogTest, PreviewShowsTheFirstSelectedRecipient)
{
    auto dialog = open();
    tick(rider_row(*dialog, QStringLiteral("Balogh Ádám")));
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    QString title;
    QString html;
    // Stands in for running the preview modally, which would otherwise wait for a user, and has to
    // be set before the click. The cast is unchecked and relies on the preview being the dialog
    // that this click opens. Despite its name, html receives the rendered plain text without tags.
    dialog->set_dialog_runner([&](QDialog& shown) {
        title = shown.windowTitle();
        html = static_cast<EmailPreviewDialog&>(shown).browser()->toPlainText();
        EXPECT_EQ(shown.size(), QSize(900, 720));
        return int(QDialog::Rejected);
    });
    dialog->preview_button()->click();
    EXPECT_EQ(title, QStringLiteral("E-mail előnézet – Fizetési felszólítás – Tavaszi Kupa"));
    // Two riders are ticked but the preview holds one message, for the first in tree order, so the
    // second rider's item must not appear.
    EXPECT_TRUE(html.contains(QStringLiteral("Kedves Balogh Ádám!")));
    EXPECT_TRUE(html.contains(QStringLiteral("Nevezés 2")));
    EXPECT_FALSE(html.contains(QStringLiteral("Áram")));
}

TEST_F(RiderEmailDialogTest, EnterInTheAddressFieldAddsWithoutSending)
{
    auto dialog = open();
    // With a rider ticked the message could be sent, so a Return key that reached the send button
    // would show up as a question.
    tick(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    dialog->tree()->setCurrentItem(rider_row(*dialog, QStringLiteral("Tóth Cili")));
    // Shown and activated first, because a hidden widget cannot take the keyboard focus.
    dialog->show();
    dialog->activateWindow();
    dialog->new_address_field()->setFocus();
    dialog->new_address_field()->setText(QStringLiteral("cili.masik@example.hu"));
    QTest::keyClick(dialog->new_address_field(), Qt::Key_Return);
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Question).empty());
    EXPECT_TRUE(payloads.empty());
    ASSERT_EQ(dialog->address_list()->count(), 2);
    EXPECT_EQ(dialog->address_list()->item(1)->text(), QStringLiteral("cili.masik@example.hu"));
}

TEST_F(RiderEmailDialogTest, Screenshots)
{
    payments::RiderEmailLogRecord sent;
    sent.rider = "Balogh Ádám";
    sent.recipient = "adam@example.hu";
    sent.message_type = "general";
    sent.subject = "Tájékoztatás – Tavaszi Kupa";
    sent.status = "sent";
    sent.sent_at = "2025-05-17T12:03:00Z";
    payments::RiderEmailLogRecord failed = sent;
    failed.rider = "Tóth Cili";
    failed.recipient = "cili@example.hu";
    failed.status = "failed";
    failed.sent_at.clear();
    failed.attempted_at = "2025-05-17T14:05:10+02:00";
    failed.error = "A címzett postafiókja megtelt.";
    // Written before open(), so that the history is filled from the file and not by
    // apply_send_results().
    payments::append_email_log(log, {sent, failed});
    vyx::test::ProgramLook look;
    auto dialog = open();
    dialog->resize(1480, 900);
    QTreeWidgetItem* eva = rider_row(*dialog, QStringLiteral("Kovács Éva"));
    // Opens all item rows, so their texts are visible for the contrast check and the picture.
    dialog->tree()->expandAll();
    tick(eva, 0);
    tick(eva, 2);
    tick(rider_row(*dialog, QStringLiteral("Balogh Ádám")));
    dialog->tree()->setCurrentItem(eva);
    dialog->show();
    // Lets pending layout and paint events run before the widgets are examined and drawn.
    QCoreApplication::processEvents();
    const auto faint = vyx::test::low_contrast_texts(*dialog);
    EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
    // The centre inside the payments window, and its preview, have their pictures from the payments
    // window's test; this one shows the history of sent and failed messages.
    look::save_screenshot(*dialog, QStringLiteral("rider-email-centre-history"));
}

} // namespace
} // namespace vyx::gui::checkout
