/*
 * Tests e-mailing riders from a payments window: gathering addresses from the rows, sending a
 * batch through the public web, and keeping the log that the e-mail centre shows. The base fixture
 * replaces the dialog's modal loop with a function, `drive`, in which a test acts as the operator
 * while the centre is open. The derived fixture adds a real public web that mails through an SMTP
 * fake, so payloads, arriving mails and log entries can be compared one by one. Two tests without
 * a window check the time text and the sending function on its own.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/http/loopback_server.h"
#include "../../support/web/real_public_web.h"
#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "excel/charges_workbook.h"
#include "gui/startup/network_config.h"
#include "http/response.h"
#include "http/sync_credentials.h"
#include "gui/checkout/rider_email_dialog.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "gui/payments_window/rider_email_sender.h"
#include "payments/rider_email.h"
#include "payments_window_harness.h"
#include "program_look.h"
#include "smtp/smtp_fake.h"

namespace vyx::gui::payments_window
{
namespace
{

using checkout::RiderEmailDialog;
using nlohmann::json;
using payments::RiderEmailPayload;
using vyx::test::PaymentsWindowHarness;

// The order matters: THREE_PAYERS is assigned to the rows by position.
const std::vector<vyx::test::ChargesFixtureRow> THREE_RIDERS = {{"101", "Kovács Anna", "H1", "Villám"},
                                                                {"102", "Szabó Péter", "H2", "Szellő"},
                                                                {"103", "Tóth Gergely", "H3", "Csillag"}};
// Each field holds two addresses, in different notations: a name with angle brackets, a bare
// address, a name followed by a bare address, and both comma and semicolon as separators. Three
// riders with two addresses each make the six messages expected below.
const std::vector<std::string> THREE_PAYERS = {"Kovács Anna <anna@example.hu>, anna.kovacs@example.hu",
                                               "szabo.peter@example.hu; Szabó Kft. <iroda@szabo.example.hu>",
                                               "Tóth Gergely gergely@example.hu, t.gergely@example.hu"};

// The stream is a temporary and closes at the end of the statement, so the file can be read as
// soon as this returns.
void write_file(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A payments window over cached charges whose e-mail centre runs through `drive` instead of exec.
class RiderEmailCentre : public vyx::test::TempDataDirTest
{
protected:
    // No window is opened here, because a test first writes the cached charges that the window is
    // to load.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
    }
    void TearDown() override
    {
        // The window goes first: it was built from the harness's dependencies and owner.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Passing nullopt opens a window without an event. A test that passes a parent has to drop the
    // window before that parent goes.
    void open(std::optional<std::string> event_id = std::string(PaymentsWindowHarness::EVENT_ID),
              QWidget* parent = nullptr)
    {
        PaymentsWindowDeps deps = harness->deps();
        // Called in place of running a dialog modally. The lambda reads `window`, which is
        // assigned only after the constructor returns, so the centre cannot be opened during
        // construction.
        deps.dialog_runner = [this](QDialog& dialog) {
            auto* centre = dynamic_cast<RiderEmailDialog*>(&dialog);
            // Any other dialog is turned down at once and not counted in `opened`.
            if (centre == nullptr)
                return static_cast<int>(QDialog::Rejected);
            ++opened;
            // The window must already point to the centre while it is shown.
            EXPECT_EQ(window->rider_email_dialog.data(), centre);
            // With no `drive` set, the centre closes at once as accepted, which is enough for
            // tests that only count openings.
            if (drive)
                drive(*centre);
            return static_cast<int>(QDialog::Accepted);
        };
        window = std::make_unique<PaymentsWindow>(deps, &harness->owner, parent, event_id, std::nullopt,
                                                  json::array(), json::array(), false, false);
        PaymentsWindowHarness::settle(*window);
    }
    // The rows' payer fields, in row order.
    void set_payers(const std::vector<std::string>& payers)
    {
        auto& rows = window->payment_rows();
        // Stops a test's payer list from silently missing rows or running past them.
        ASSERT_EQ(rows.size(), payers.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].payer = payers[i];
    }
    // Returns a pointer into the given list, or null when the rider is not there. It is valid only
    // as long as that list lives.
    const json* recipient(const std::vector<json>& recipients, const std::string& rider)
    {
        for (const auto& entry : recipients)
            if (entry["rider"] == rider)
                return &entry;
        return nullptr;
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
    // Runs while the centre is open. A test sets it before opening and may replace it before the
    // next opening.
    std::function<void(RiderEmailDialog&)> drive;
    int opened = 0;
};

// Without cached charges the window has no rows, so an information box takes the place of the
// centre.
TEST_F(RiderEmailCentre, AWindowWithoutItemsOpensNothing)
{
    open();
    ASSERT_TRUE(window->payment_rows().empty());
    window->open_rider_email_dialog();
    EXPECT_EQ(opened, 0);
    const auto shown = harness->prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("E-mail-küldési központ"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Nincs elküldhető elszámolási tétel."));
}

TEST_F(RiderEmailCentre, OneRiderPoolsAddressesOfAllRowsOnceInLowerCase)
{
    // The second row repeats the rider in capitals with a trailing space, and must still be
    // counted as the same person.
    harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                          {"101", "KOVÁCS ANNA ", "H2", "Szellő"},
                          {"102", "Szabó Péter", "H3", "Csillag"}});
    open();
    // Four addresses stand in the first two rows. In lower case two of them are the same, so three
    // remain, in the order they first appear.
    set_payers({"Anna@Example.HU, kovacs.anna@example.hu", "anna@example.hu; Iroda <IRODA@example.hu>", ""});

    const auto recipients = rider_email_recipient_rows(*window);
    ASSERT_EQ(recipients.size(), 2u) << "the name in another case is the same rider";
    const json* anna = recipient(recipients, "Kovács Anna");
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->at("emails"), json({"anna@example.hu", "kovacs.anna@example.hu", "iroda@example.hu"}));
    // One item per row, so both horses of the pooled rider are kept.
    EXPECT_EQ(anna->at("items").size(), 2u);
    const json* peter = recipient(recipients, "Szabó Péter");
    ASSERT_NE(peter, nullptr);
    EXPECT_EQ(peter->at("emails"), json::array()) << "a rider without an address is still listed";
}

TEST_F(RiderEmailCentre, ItemsCarryTheirLastActivePaidSettlement)
{
    harness->write_cache(THREE_RIDERS);
    open();
    // Two paid records cover the first rider's item, and the later one in the list has to win. The
    // second rider's payment was reversed and the third's was not paid, so neither counts.
    const json settlements = {
        {"version", 1},
        {"settlements",
         {{{"id", "early"}, {"paid", true}, {"item_ids", {"101|H1|box|box"}}},
          {{"id", "late"}, {"paid", true}, {"item_ids", {"101|H1|box|box"}}},
          {{"id", "reversed"}, {"paid", true}, {"payment_reversed", true}, {"item_ids", {"102|H2|box|box"}}},
          {{"id", "unpaid"}, {"paid", false}, {"item_ids", {"103|H3|box|box"}}}}}};
    // Written after the window has opened and settled, so the recipient rows have to take the
    // settlements from the file as it is now.
    write_file(window->settlements_state_file(), settlements.dump());

    const auto recipients = rider_email_recipient_rows(*window);
    struct Case
    {
        std::string rider;
        std::string settlement; // empty: none
        std::string status;
    };
    // The expected status follows from the settlement found: "late" makes the first rider paid,
    // and having none leaves the other two unpaid.
    for (const Case& expected : {Case{"Kovács Anna", "late", "paid"}, Case{"Szabó Péter", "", "unpaid"},
                                 Case{"Tóth Gergely", "", "unpaid"}}) {
        SCOPED_TRACE(expected.rider);
        const json* entry = recipient(recipients, expected.rider);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->at("status"), expected.status);
        ASSERT_EQ(entry->at("items").size(), 1u);
        const json& item = entry->at("items")[0];
        EXPECT_EQ(item["paid"], !expected.settlement.empty());
        // An item without a settlement still carries the key, with an empty object as its value.
        if (expected.settlement.empty())
            EXPECT_EQ(item["_email_settlement"], json::object());
        else
            EXPECT_EQ(item["_email_settlement"].value("id", ""), expected.settlement);
    }
}

TEST_F(RiderEmailCentre, TheWorkspaceButtonOpensTheCentre)
{
    harness->write_cache(THREE_RIDERS);
    open();
    ASSERT_NE(window->accounting_workspace(), nullptr);
    // at() throws when there is no such button, so a renamed key fails the test at once. The click
    // runs its handler before it returns, so nothing has to settle before the next check.
    window->accounting_workspace()->buttons.at(QStringLiteral("notifications"))->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(window->rider_email_dialog.data(), nullptr) << "the window lets the closed dialog go";
}

TEST_F(RiderEmailCentre, ABatchTheWindowCannotStartIsReported)
{
    harness->write_cache(THREE_RIDERS);
    open();
    drive = [this](RiderEmailDialog& dialog) {
        // The batch is started directly here, not through the dialog's own send, so the test sets
        // the busy state itself.
        dialog.set_busy(true);
        // A closed dispatcher takes no new task, which is how the start is made to fail.
        window->dispatcher().close();
        RiderEmailPayload payload;
        payload.recipient = "anna@example.hu";
        send_rider_email_batch(*window, {payload}, dialog);
        // The failed start has to clear the busy state, or the centre would stay locked with no
        // result ever coming.
        EXPECT_FALSE(dialog.is_busy());
    };
    window->open_rider_email_dialog();
    ASSERT_EQ(opened, 1);
    const auto warned = harness->prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].title, QStringLiteral("E-mail-küldés"));
    EXPECT_EQ(warned[0].text, QStringLiteral("A küldési feladat most nem indítható el. Próbáld újra."));
    // Nothing was attempted, so no log file may appear.
    EXPECT_FALSE(
        std::filesystem::exists(rider_email_history_path(std::string(PaymentsWindowHarness::EVENT_ID))));
}

// The centre as the program shows it: the desktop's look, the payments window under the main window.
// Every text reads on its background; the pictures for a reviewer come from here.
TEST_F(RiderEmailCentre, EveryTextOfTheCentreReadsOnTheProgramsLook)
{
    // Its main window becomes the parent of the payments window. Qt parents delete their children,
    // while the fixture's unique_ptr owns this window too, so it must be reset before `look` goes
    // out of scope.
    vyx::test::ProgramLook look;
    harness->write_cache(THREE_RIDERS);
    open(std::string(PaymentsWindowHarness::EVENT_ID), &look.main_window());
    set_payers(THREE_PAYERS);
    drive = [](RiderEmailDialog& dialog) {
        dialog.resize(1440, 900);
        dialog.show();
        dialog.tree()->expandAll();
        // In this lambda a failed ASSERT returns from the lambda only, and the test goes on after
        // the dialog.
        ASSERT_GT(dialog.tree()->topLevelItemCount(), 0);
        dialog.tree()->setCurrentItem(dialog.tree()->topLevelItem(0));
        dialog.select_visible();
        // Pending events are handled first, so that the expanded tree and the new selection are
        // drawn before the contrast is measured.
        QCoreApplication::processEvents();
        const auto faint = vyx::test::low_contrast_texts(dialog);
        EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
        look::save_screenshot(dialog, QStringLiteral("rider-email-centre"));
        // The preview is a second dialog opened from the centre. Its runner shows it without a
        // modal loop, checks and pictures it, and returns, so preview() does not block.
        dialog.set_dialog_runner([](QDialog& shown) {
            shown.show();
            QCoreApplication::processEvents();
            const auto faint_preview = vyx::test::low_contrast_texts(shown);
            EXPECT_TRUE(faint_preview.empty()) << vyx::test::describe(faint_preview);
            look::save_screenshot(shown, QStringLiteral("rider-email-preview"));
            return int(QDialog::Rejected);
        });
        dialog.preview();
    };
    window->open_rider_email_dialog();
    // Also proves that the function above ran: if the centre had not opened, none of its checks
    // would have been made.
    EXPECT_EQ(opened, 1);
    // Before its parent, the look's main window, goes.
    window.reset();
}

TEST(RiderEmailTime, LocalTimeWithOffsetToTheMicrosecond)
{
    const common::UtcTime time =
        common::UtcTime{std::chrono::seconds(1777629600)} + std::chrono::microseconds(123456);
    const std::string text = local_iso_microseconds(time);
    // 19 characters for date and time, 7 for the point and six digits, and 6 for an offset such as
    // +02:00 make 32.
    ASSERT_EQ(text.size(), 32u) << text;
    EXPECT_EQ(text.substr(19, 7), ".123456");
    const auto parsed = common::parse_iso(text);
    ASSERT_TRUE(parsed) << text;
    // Parsing applies the offset, so the instant comes back the same in whatever time zone the
    // test runs. Both sides are cut to milliseconds, so 123456 microseconds are compared as 123.
    EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(*parsed),
              std::chrono::floor<std::chrono::milliseconds>(time));
}

// An answer without sender and time takes the fallbacks; the request carries only the message's fields.
TEST(RiderEmailRecords, BareAnswersAndBarePayloadsTakeTheFallbacks)
{
    // The handler runs on the server's thread while the test reads from its own, so both lists are
    // guarded. They are declared before the server, which is therefore destroyed first and cannot
    // call a handler whose lists are gone.
    std::mutex mutex;
    std::vector<json> bodies;
    std::vector<std::string> tokens;
    vyx::test::LoopbackServer server;
    server.router().post("/api/admin/rider-emails/send", [&](const http::Request& request) {
        std::lock_guard lock(mutex);
        bodies.push_back(json::parse(request.body()));
        tokens.push_back(request.header(http::SYNC_TOKEN_HEADER).value_or(""));
        // The answer holds nothing but "sent", so sender and time have to come from the fallbacks.
        return http::json_response(json{{"sent", true}});
    });
    server.start();

    RiderEmailPayload full;
    full.id = "given-id";
    full.recipient = "anna@example.hu";
    full.subject = "Elszámolás";
    full.text = "Szöveg";
    full.html = "<p>Szöveg</p>";
    full.event_id = "555";
    full.rider_name = "Kovács Anna";
    full.message_type = "settlement";
    full.item_ids = {"101|H1|box|box"};
    RiderEmailPayload bare;
    // Only the recipient is set: id, event, type and items stay at their defaults.
    bare.recipient = "peter@example.hu";

    // The fake clock gives the batch and the test the same time, so the time texts can be compared
    // exactly.
    common::FakeClock clock;
    RiderEmailBatch batch;
    batch.payloads = {full, bare};
    // Only the base address is passed, and the sending function adds the route registered above.
    batch.public_url = server.url("");
    batch.token = "desk-token";
    batch.event_id = "555";
    batch.clock = &clock;
    // Called directly, without a window or dispatcher, so the records are complete when it
    // returns.
    const auto records = send_rider_email_payloads(batch);

    ASSERT_EQ(records.size(), 2u);
    const std::string attempted = local_iso_microseconds(clock.now_utc());
    for (const auto& record : records) {
        EXPECT_EQ(record.status, "sent");
        EXPECT_EQ(record.sender, "VYX SMTP");
        EXPECT_EQ(record.attempted_at, attempted);
        EXPECT_EQ(record.sent_at, attempted);
        // The second payload names no event and takes the batch's.
        EXPECT_EQ(record.event_id, "555");
    }
    EXPECT_EQ(records[0].id, "given-id");
    EXPECT_EQ(records[0].message_type, "settlement");
    EXPECT_EQ(records[0].item_ids, full.item_ids);
    // The id is made during the call, so just its length can be checked.
    EXPECT_EQ(records[1].id.size(), 36u) << "a payload without an id gets a fresh one";
    EXPECT_EQ(records[1].message_type, "general");
    EXPECT_TRUE(records[1].item_ids.empty());

    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 2u);
    // The whole object is compared, so an extra field fails too. The payload's id and item ids
    // stay on the desk and are not sent to the web.
    EXPECT_EQ(bodies[0], json({{"recipient", "anna@example.hu"},
                               {"subject", "Elszámolás"},
                               {"text", "Szöveg"},
                               {"html", "<p>Szöveg</p>"},
                               {"event_id", "555"},
                               {"rider_name", "Kovács Anna"},
                               {"message_type", "settlement"}}));
    EXPECT_EQ(tokens, (std::vector<std::string>{"desk-token", "desk-token"}));
}

// The same window against the real public web, which mails through the SMTP fake.
class RiderEmailSending : public RiderEmailCentre
{
protected:
    // The SMTP fake starts first, because the web needs its port and certificate file when it is
    // launched. The web's address and credential are stored before a test opens the window.
    void SetUp() override
    {
        RiderEmailCentre::SetUp();
        smtp = std::make_unique<vyx::test::SmtpFake>(root().path() / "smtp");
        web = std::make_unique<vyx::test::RealPublicWeb>(
            root().path() / "web", "sqlite",
            vyx::test::EnvChanges{{"VYX_SMTP_HOST", "127.0.0.1"},
                                  {"VYX_SMTP_PORT", std::to_string(smtp->port())},
                                  {"VYX_SMTP_USERNAME", "mailer"},
                                  {"VYX_SMTP_PASSWORD", "mail-secret"},
                                  {"VYX_MAIL_FROM", "kavro@vyx.test"},
                                  {"VYX_TLS_CA_FILE", smtp->ca_file().string()}});
        // A fatal failure in SetUp keeps the test body from running, and the web's own output
        // tells why it did not start.
        ASSERT_TRUE(web->child->running()) << web->child->output();
        harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                    QString::fromStdString(web->base));
        harness->secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
    }
    // Taken down from the top: the window that talks to the web, then the web that mails to the
    // fake, then the fake.
    void TearDown() override
    {
        RiderEmailCentre::TearDown();
        web.reset();
        smtp.reset();
    }

    // Every rider and address chosen, the question answered and the results delivered to the dialog.
    void send_everything(RiderEmailDialog& dialog)
    {
        // Keeps a copy of the list the dialog hands over, so that mails and log can be compared
        // with what was really requested.
        QObject::connect(&dialog, &RiderEmailDialog::send_requested,
                         [this](const std::vector<RiderEmailPayload>& list) { payloads = list; });
        dialog.select_visible();
        // The answer must be ready before send() asks its question. The batch then runs and its
        // results are delivered while the window settles, and only then may the dialog stop being
        // busy.
        harness->prompter.answer_question(true);
        dialog.send();
        PaymentsWindowHarness::settle(*window);
        EXPECT_FALSE(dialog.is_busy());
    }
    // One payload per rider and address of the three riders, as the dialog would hand them over.
    static std::vector<RiderEmailPayload> crafted_payloads()
    {
        // "nem-cim" is no e-mail address and stands fourth of six, so two good payloads follow the
        // one that the web must refuse.
        std::vector<RiderEmailPayload> list;
        const std::vector<std::pair<std::string, std::string>> addresses = {
            {"Kovács Anna", "anna@example.hu"},        {"Kovács Anna", "anna.kovacs@example.hu"},
            {"Szabó Péter", "szabo.peter@example.hu"}, {"Szabó Péter", "nem-cim"},
            {"Tóth Gergely", "gergely@example.hu"},    {"Tóth Gergely", "t.gergely@example.hu"}};
        for (const auto& [rider, address] : addresses) {
            RiderEmailPayload payload;
            // Ids are built from the addresses, so each payload can be recognised in the log.
            payload.id = "id-" + address;
            payload.recipient = address;
            payload.subject = "Fizetési emlékeztető";
            payload.text = "Kedves " + rider + "!";
            payload.html = "<p>Kedves " + rider + "!</p>";
            payload.event_id = PaymentsWindowHarness::EVENT_ID;
            payload.rider_name = rider;
            payload.message_type = "payment_reminder";
            payload.item_ids = {"item-of-" + rider};
            list.push_back(std::move(payload));
        }
        return list;
    }

    std::unique_ptr<vyx::test::SmtpFake> smtp;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::vector<RiderEmailPayload> payloads;
};

// Follows six payloads from the dialog to the mail server and into the log.
TEST_F(RiderEmailSending, ThreeRidersWithTwoAddressesGetSixMessagesLoggedInOrder)
{
    harness->write_cache(THREE_RIDERS);
    open();
    set_payers(THREE_PAYERS);
    drive = [this](RiderEmailDialog& dialog) { send_everything(dialog); };
    window->open_rider_email_dialog();
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(payloads.size(), 6u);

    // Waits for the mails to arrive. The exact count afterwards would also show a seventh from a
    // retry.
    ASSERT_TRUE(smtp->wait_for(6));
    const auto mails = smtp->messages();
    ASSERT_EQ(mails.size(), 6u) << "one request per address, none retried";
    const auto history = payments::read_email_log(rider_email_history_path(std::string("555")));
    ASSERT_EQ(history.size(), 6u);
    // One index serves payloads, mails and log alike, which works only because the batch is sent
    // and logged in the order of its list.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(payloads[i].recipient);
        EXPECT_EQ(mails[i].recipients, std::vector<std::string>{payloads[i].recipient});
        const auto record = payments::log_record_from_json(history[i]);
        EXPECT_EQ(record.id, payloads[i].id);
        EXPECT_EQ(record.recipient, payloads[i].recipient);
        EXPECT_EQ(record.rider, payloads[i].rider_name);
        EXPECT_EQ(record.event_id, "555");
        EXPECT_EQ(record.message_type, payloads[i].message_type);
        EXPECT_EQ(record.subject, payloads[i].subject);
        EXPECT_EQ(record.item_ids, payloads[i].item_ids);
        EXPECT_EQ(record.status, "sent");
        // This sender comes from the web's answer and is the address the web was started with, not
        // the fallback text.
        EXPECT_EQ(record.sender, "kavro@vyx.test");
        EXPECT_TRUE(common::parse_iso(record.sent_at)) << record.sent_at;
        EXPECT_TRUE(common::parse_iso(record.attempted_at)) << record.attempted_at;
        EXPECT_EQ(record.error, "");
    }
}

TEST_F(RiderEmailSending, AnAddressTheWebRefusesFailsAloneWithItsDetail)
{
    harness->write_cache(THREE_RIDERS);
    open();
    set_payers(THREE_PAYERS);
    drive = [this](RiderEmailDialog& dialog) {
        // The crafted list goes past the dialog's own send, so the busy state is set by hand. It
        // has to be cleared even though one message fails.
        dialog.set_busy(true);
        send_rider_email_batch(*window, crafted_payloads(), dialog);
        PaymentsWindowHarness::settle(*window);
        EXPECT_FALSE(dialog.is_busy());
        // The history lists the failed message too, so all six have a row.
        EXPECT_EQ(dialog.history()->rowCount(), 6);
    };
    window->open_rider_email_dialog();
    ASSERT_EQ(opened, 1);

    const auto history = payments::read_email_log(rider_email_history_path(std::string("555")));
    ASSERT_EQ(history.size(), 6u);
    const auto sent = crafted_payloads();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].recipient);
        const auto record = payments::log_record_from_json(history[i]);
        EXPECT_EQ(record.id, sent[i].id);
        // The failed record keeps the web's explanation and has neither a sending time nor a
        // sender. The payloads before and after it are still sent.
        if (sent[i].recipient == "nem-cim") {
            EXPECT_EQ(record.status, "failed");
            EXPECT_NE(record.error.find("Érvénytelen e-mail-cím."), std::string::npos) << record.error;
            EXPECT_EQ(record.sent_at, "");
            EXPECT_EQ(record.sender, "");
        } else {
            EXPECT_EQ(record.status, "sent");
            EXPECT_EQ(record.error, "");
        }
    }
    // Six payloads less the refused one make five mails.
    ASSERT_TRUE(smtp->wait_for(5));
    EXPECT_EQ(smtp->messages().size(), 5u);
}

TEST_F(RiderEmailSending, WithoutAnEventTheHistoryGoesToTheApplicationDataFolder)
{
    // Without an event the test writes no cache, so the charges are read from a workbook and
    // handed to the window.
    const auto workbook = root().path() / "charges.xlsx";
    vyx::test::write_charges_workbook(workbook, THREE_RIDERS);
    open(std::nullopt);
    window->accept_prefetched_data("charges.xlsx", excel::read_charges_file(workbook));
    PaymentsWindowHarness::settle(*window);
    // Done after the window has settled, since the rows exist only once the handed data has been
    // taken in.
    set_payers(THREE_PAYERS);
    drive = [this](RiderEmailDialog& dialog) { send_everything(dialog); };
    window->open_rider_email_dialog();
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(payloads.size(), 6u);

    const auto file = data_dir() / "payments" / "email_notifications.json";
    EXPECT_EQ(rider_email_history_path(std::nullopt), file);
    const auto history = payments::read_email_log(file);
    ASSERT_EQ(history.size(), 6u);
    for (const auto& entry : history)
        EXPECT_EQ(entry.value("event_id", "?"), "");
    // An empty event id must not lead to an event folder either.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "events"));
}

TEST_F(RiderEmailSending, ABatchStillSendingWhenTheCentreClosesIsLoggedAndReported)
{
    harness->write_cache(THREE_RIDERS);
    open();
    set_payers(THREE_PAYERS);
    // The operator sends and closes the centre before the results are back.
    drive = [this](RiderEmailDialog& dialog) {
        // Starts the batch and returns without settling, so the centre closes while the results
        // are still outstanding.
        dialog.set_busy(true);
        send_rider_email_batch(*window, crafted_payloads(), dialog);
    };
    window->open_rider_email_dialog();
    ASSERT_EQ(opened, 1);
    // Counted before the window settles, so that the one new box can be told from earlier ones.
    const std::size_t warnings = harness->prompter.calls_of(look::PromptKind::Warning).size();
    // The results arrive only now, with the centre already closed. The window has to write the log
    // and report in a box of its own, without using the dialog.
    PaymentsWindowHarness::settle(*window);

    const auto history = payments::read_email_log(rider_email_history_path(std::string("555")));
    ASSERT_EQ(history.size(), 6u) << "the next opening knows whom it mailed";
    const auto shown = harness->prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(shown.size(), warnings + 1);
    EXPECT_EQ(shown.back().title, QStringLiteral("E-mail-küldés eredménye"));
    // Five sent and one failed, as in the crafted list. The failed address is named with its
    // rider, and the reason follows the colon.
    EXPECT_TRUE(shown.back().text.startsWith(QStringLiteral("Sikeresen elküldve: 5\nSikertelen: 1\n\n• Szabó "
                                                            "Péter / nem-cim: ")))
        << shown.back().text.toStdString();

    // Reopened, the centre shows each rider's last e-mail from the log.
    drive = [](RiderEmailDialog& dialog) { EXPECT_EQ(dialog.history()->rowCount(), 6); };
    window->open_rider_email_dialog();
    // Shows that the second `drive` ran, so its check of the six history rows really took place.
    EXPECT_EQ(opened, 2);
}

// For a reviewer: the centre as the window opens it, after one batch (the dialog alone has its own picture).
TEST_F(RiderEmailSending, ScreenshotOfTheCentre)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    vyx::test::ProgramLook look;
    harness->write_cache(THREE_RIDERS);
    open(std::string(PaymentsWindowHarness::EVENT_ID), &look.main_window());
    set_payers(THREE_PAYERS);
    drive = [this](RiderEmailDialog& dialog) {
        dialog.resize(1440, 900);
        dialog.show();
        // The batch is finished when this returns, so the picture shows the centre with its
        // results.
        send_everything(dialog);
        dialog.tree()->expandAll();
        // Selects the first rider if there is one, and the events handled next bring the tree up
        // to date before the picture is taken.
        if (dialog.tree()->topLevelItemCount() > 0)
            dialog.tree()->setCurrentItem(dialog.tree()->topLevelItem(0));
        QCoreApplication::processEvents();
        EXPECT_TRUE(look::save_screenshot(dialog, QStringLiteral("rider-email-centre-sent")));
    };
    window->open_rider_email_dialog();
    EXPECT_EQ(opened, 1);
    // `look` is a local and would go before TearDown, so the window is dropped here while its
    // parent still exists.
    window.reset();
}

} // namespace
} // namespace vyx::gui::payments_window
