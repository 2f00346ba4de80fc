// Documents on the billing page of a payments window whose venue server is the real one, against the
// Agent fake: what the server holds after documents, reversals and deletions, and two desks.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "fake_szamlazz_agent.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/startup/network_config.h"
#include "net/client/kavro_sync_client.h"
#include "payments_window_harness.h"

namespace vyx::gui::settlement
{
namespace
{

using Agent = vyx::test::SzamlazzAgentFake;
using common::Json;
using look::PromptKind;
using payments_window::PaymentsWindow;
using vyx::test::PaymentsWindowHarness;

// Joins a real venue server, a payments window and the Agent fake in a temporary folder. A test
// opens a desk under a client id, acts on its billing page, and compares the window's own records
// with those the server holds.
class VenueDocuments : public vyx::test::TempDataDirTest
{
protected:
    // The base class comes first because the harness needs the temporary folder. The riders are
    // cached and the server is started before any window opens.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        agent.start();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        harness->start_venue_server();
    }
    // Runs against the order of SetUp: the window closes while the server and the Agent it may
    // still be talking to are running, and the folder goes last.
    void TearDown() override
    {
        close_window();
        harness.reset();
        agent.stop();
        TempDataDirTest::TearDown();
    }

    // Waits up to 30 seconds for background work before destroying the window. The checks allow
    // for a window that was not opened and a billing page that was not created, so it can also be
    // called when there is nothing to close.
    void close_window()
    {
        if (window && window->accounting_workspace() && window->accounting_workspace()->billing_manager)
            window->accounting_workspace()->billing_manager->background_tasks->wait_for_all(30.0);
        window.reset();
    }

    // Closes the previous window, so a reference returned earlier is no longer valid after this
    // call.
    SettlementManagerDialog& open_desk(const char* client_id)
    {
        close_window();
        // Set before the window opens, so that it starts as the desk with this id.
        harness->settings.set_value(QStringLiteral("network/client_id"), QString::fromUtf8(client_id));
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        window->resize(1500, 950);
        window->show();
        PaymentsWindowHarness::settle(*window);
        // The billing page is opened through its button before billing_manager is dereferenced
        // below.
        window->accounting_workspace()->buttons[QStringLiteral("billing")]->click();
        SettlementManagerDialog& desk = *window->accounting_workspace()->billing_manager;
        // Points the desk at the fake, with the fake's own certificate file, before a test can
        // issue anything.
        desk.agent_endpoints().api_url = agent.url();
        desk.agent_endpoints().ca_file = agent.ca_file();
        desk.deps().billing->set_value("szamlazz_hu/agent_key", "kulcs-1");
        return desk;
    }

    // Without a box it records a failure and returns an empty id, so the test goes on but is
    // reported as failed.
    std::string first_box(SettlementManagerDialog& desk) const
    {
        for (const vyx::billing::PaymentItem& item : desk.items) {
            if (item.kind == "box")
                return item.id;
        }
        ADD_FAILURE() << "no box item";
        return {};
    }

    void fill(SettlementManagerDialog& desk, const std::string& item_id)
    {
        // Rows are matched by the item id kept in the first column, not by position, so the order
        // of the table does not matter. Boxes that are already ticked stay ticked.
        for (int line = 0; line < desk.item_table->rowCount(); ++line) {
            QTableWidgetItem* box = desk.item_table->item(line, 0);
            if (box->data(Qt::UserRole).toString().toStdString() == item_id)
                box->setCheckState(Qt::Checked);
        }
        desk.billing_name->setText(QStringLiteral("Kovács Anna"));
        desk.billing_address->setText(QStringLiteral("1051 Budapest, Fő utca 1."));
    }

    // Waits for the background work first and then lets the window take in the results. The ASSERT
    // leaves only this helper; the calling test continues after a timeout.
    void settle(SettlementManagerDialog& desk)
    {
        ASSERT_TRUE(desk.background_tasks->wait_for_all(60));
        PaymentsWindowHarness::settle(*window);
    }

    // The server's copy of a settlement, as opposed to stored(), which reads the window's own.
    Json venue_settlement(const std::string& id) { return harness->venue_settlement(id); }

    Json stored() const { return PaymentsWindowHarness::stored_settlements(*window); }

    Agent agent;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(VenueDocuments, AnInvoiceAndAReceiptWithTheirReversalsReachTheVenueServer)
{
    SettlementManagerDialog& desk = open_desk("desk-1");
    auto& prompter = harness->prompter;
    fill(desk, first_box(desk));
    // Yes to issuing, No to the question that follows a finished invoice.
    prompter.answer_question(true);
    prompter.answer_question(false);
    desk.invoice_button->click();
    settle(desk);
    Json record = stored().at(0);
    const std::string invoice_id = record["id"];
    ASSERT_TRUE(record.contains("invoice_number")) << prompter.calls().back().text.toStdString();
    EXPECT_EQ(record["tower_status"], "committed");
    EXPECT_TRUE(std::filesystem::exists(record["invoice_pdf"].get<std::string>()));
    // The empty default turns a number missing on the server into a failed comparison.
    EXPECT_EQ(venue_settlement(invoice_id).value("invoice_number", ""), record["invoice_number"]);

    // The reversing invoice with the payment released: the venue server frees the item.
    agent.push_answer(Agent::INVOICE_REVERSAL,
                      Agent::invoice_pdf_answer("STORNO-2026-1", "-12700", Agent::make_pdf("Sztorno")));
    // The reversal asks for a reason and then two questions. With Yes to both, the payment is
    // released as well.
    prompter.answer_text(QStringLiteral("Téves tétel"));
    prompter.answer_question(true);
    prompter.answer_question(true);
    desk.storno_invoice();
    settle(desk);
    record = stored().at(0);
    ASSERT_TRUE(record.contains("storno_invoice_number")) << prompter.calls().back().text.toStdString();
    const std::string storno_pdf = record["storno_invoice_pdf"];
    EXPECT_TRUE(storno_pdf.ends_with("-storno.pdf"));
    EXPECT_TRUE(std::filesystem::exists(storno_pdf));
    // The release shows in two fields: the payment is no longer paid, and the item is free for
    // another settlement.
    EXPECT_EQ(record["paid"], false);
    EXPECT_EQ(record["assignment_released"], true);
    EXPECT_EQ(record["tower_status"], "committed");
    EXPECT_EQ(
        prompter.calls().back().text.toStdString(),
        "Sztornó számlaszám: " + record["storno_invoice_number"].get<std::string>() +
            "\n\nA kapcsolódó fizetés visszavonva az átutalások között. A tétel ismét rendezetlen; az új "
            "számla fizetése újból rögzíthető.");
    // Asked again from the server, as the copy used for the earlier check was taken before the
    // reversal.
    Json held = venue_settlement(invoice_id);
    EXPECT_EQ(held.value("assignment_released", false), true);
    EXPECT_EQ(held.value("storno_invoice_number", ""), record["storno_invoice_number"]);

    // The freed item takes a receipt, then its reversing receipt.
    desk.new_settlement();
    fill(desk, first_box(desk));
    prompter.answer_question(true);
    prompter.answer_question(false);
    ASSERT_TRUE(desk.save_receipt()) << prompter.calls().back().text.toStdString();
    settle(desk);
    // The receipt's record is the last one, because the reversed invoice stays in the list before
    // it. Index 0 would read the old record.
    record = stored().back();
    const std::string receipt_id = record["id"];
    // Proves that the freed item got a settlement of its own instead of reusing the reversed one.
    ASSERT_NE(receipt_id, invoice_id);
    EXPECT_EQ(record["document_kind"], "receipt");
    EXPECT_EQ(record["tower_status"], "committed");
    EXPECT_TRUE(std::filesystem::exists(record["receipt_pdf"].get<std::string>()));
    EXPECT_EQ(desk.payment_document_status->text(),
              QString::fromStdString("Nyugtás befizetés · " + record["receipt_number"].get<std::string>()));
    EXPECT_EQ(venue_settlement(receipt_id).value("receipt_number", ""), record["receipt_number"]);

    agent.push_answer(Agent::RECEIPT_REVERSAL,
                      Agent::receipt_answer("NYGTA-2026-S1", "-12700", Agent::make_pdf("Sztorno nyugta")));
    // A single question here, without a reason to type in.
    prompter.answer_question(true);
    ASSERT_TRUE(desk.storno_receipt());
    settle(desk);
    record = stored().back();
    ASSERT_TRUE(record.contains("storno_receipt_number")) << prompter.calls().back().text.toStdString();
    EXPECT_TRUE(record["storno_receipt_pdf"].get<std::string>().ends_with("-storno.pdf"));
    // Unlike the invoice reversal above, reversing the receipt leaves the payment in place.
    EXPECT_EQ(record["paid"], true);
    EXPECT_EQ(record["tower_status"], "committed");
    EXPECT_EQ(venue_settlement(receipt_id).value("storno_receipt_number", ""),
              record["storno_receipt_number"]);
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

// Two desks claim the same item. The second does not know about the first, so only the venue
// server can notice the conflict, and it must do so before a receipt exists.
TEST_F(VenueDocuments, AReceiptForAnItemAnotherDeskSettledIsRefusedBeforeTheAgentIsAsked)
{
    SettlementManagerDialog& first = open_desk("desk-1");
    const std::string box = first_box(first);
    fill(first, box);
    ASSERT_TRUE(first.save_without_invoice());
    // Taken while the window exists, since close_window destroys it.
    const auto file = window->settlements_state_file();
    close_window();
    // The second desk's file does not know the first desk's settlement.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"settlements": []})";
    // The second desk opens against a closed address, so it cannot learn of the first settlement
    // from the server while starting. The real address is put back before the receipt is tried.
    harness->settings.set_value(QStringLiteral("network/server_url"),
                                QString::fromUtf8(PaymentsWindowHarness::CLOSED_URL));
    SettlementManagerDialog& second = open_desk("desk-2");
    harness->settings.set_value(QStringLiteral("network/server_url"),
                                QString::fromStdString(harness->venue->url()));
    fill(second, box);
    harness->prompter.answer_question(true);
    // The item still looks free at this desk, so the refusal comes from the server's answer to the
    // paid claim.
    EXPECT_FALSE(second.save_receipt());
    EXPECT_EQ(harness->prompter.calls_of(PromptKind::Warning).back().title,
              QStringLiteral("A torony nem igazolta vissza"));
    EXPECT_TRUE(agent.requests().empty());
    // The unpaid claim was taken, the paid one refused: the receipt waits for the venue server.
    const Json* own = nullptr;
    // Found by its kind rather than its position, so other records in the list do not disturb the
    // check.
    for (const Json& record : second.settlements) {
        if (record.value("document_kind", "") == "receipt_pending_tower")
            own = &record;
    }
    // Must stop the test here, as the pointer is dereferenced next.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ((*own)["paid"], false);
}

// Deleting removes the settlement from the desk, while the server keeps its record and marks the
// item as released.
TEST_F(VenueDocuments, ADeletedDraftReadsReleasedOnTheVenueServer)
{
    SettlementManagerDialog& desk = open_desk("desk-1");
    fill(desk, first_box(desk));
    ASSERT_TRUE(desk.save_settlement(false, "none", false));
    const std::string id = stored().at(0)["id"];
    // The starting point: not released yet, so the change seen at the end comes from the deletion.
    ASSERT_EQ(venue_settlement(id).value("assignment_released", false), false);

    // The deletion works on the rows selected in the list and asks for confirmation, hence the
    // selection and the queued Yes.
    desk.settlement_list->item(0)->setSelected(true);
    harness->prompter.answer_question(true);
    desk.delete_selected_settlements();
    EXPECT_TRUE(stored().empty());
    const Json held = venue_settlement(id);
    // Calling value() on Json that is not an object throws, so a record missing on the server is
    // caught here first.
    ASSERT_TRUE(held.is_object());
    EXPECT_EQ(held.value("assignment_released", false), true);
}

} // namespace
} // namespace vyx::gui::settlement
