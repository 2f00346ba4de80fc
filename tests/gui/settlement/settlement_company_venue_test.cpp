// Both companies' invoices from one action on the billing page of a payments window whose venue server
// is the real one, against the Agent fake that knows both companies' keys.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "billing/billing_settings.h"
#include "excel/xlsx_cell.h"
#include "excel_fixtures.h"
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

const QString BATCH_QUESTION = QStringLiteral("Két számla véglegesítése");

// SetUp prepares the Agent fake, the workbook and the venue server, but opens no window. That is
// left to open_desk(), because the number of companies has to be in the settings before the window
// reads them.
class CompanyBatchVenue : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        agent.start();
        // The two company keys serve the batch; the third is the plain key used when there is only
        // one company. All three are accepted, so the tests tell them apart by the key that
        // arrived.
        agent.set_accepted_keys({"kulcs-mentes", "kulcs-afas", "kulcs-1"});
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // Kovács Anna owes an entry fee (exempt) and a box fee (27 %, taxable).
        excel::test::FixtureBook book(harness->write_cache(vyx::test::two_riders()));
        // Seven headings for the seven columns of the fee sheet. The row below has to keep the
        // same order, as a value is tied to its heading by the column alone.
        const char* headings[] = {"Igszám", "Lovas neve",   "Startszám", "Ló neve",
                                  "Boxdíj", "Nevezési díj", "Összesen"};
        // cell_ref counts from 1, so column 0 of the array lands in the first column of row 1.
        for (int column = 0; column < 7; ++column)
            book.set("Fizetés", excel::cell_ref(1, column + 1), std::string(headings[column]));
        // A box fee of 10,000 and an entry fee of 3,000 make the total of 13,000 in the last
        // column. That gives one item for each company.
        const std::vector<excel::test::FixtureValue> anna = {std::string("101"),
                                                             std::string("Kovács Anna"),
                                                             std::string("H1"),
                                                             std::string("Villám"),
                                                             10000.0,
                                                             3000.0,
                                                             13000.0};
        for (int column = 0; column < 7; ++column)
            book.set("Fizetés", excel::cell_ref(2, column + 1), anna[static_cast<std::size_t>(column)]);
        // Closed before the server starts and before any window opens, so that both meet the
        // finished workbook.
        book.close();
        harness->start_venue_server();
    }
    void TearDown() override
    {
        // Each link is checked in turn, because a test may end before the window or its desk
        // exists. Running tasks have to finish while the desk they report to is still alive.
        if (window && window->accounting_workspace() && window->accounting_workspace()->billing_manager)
            window->accounting_workspace()->billing_manager->background_tasks->wait_for_all(30.0);
        window.reset();
        harness.reset();
        // The fake stops last, when no window is left that could still send it a request.
        agent.stop();
        TempDataDirTest::TearDown();
    }

    SettlementManagerDialog& open_desk(bool two_companies)
    {
        harness->settings.set_value(QStringLiteral("network/client_id"), QStringLiteral("desk-1"));
        // Written before the window opens; the profiles below are stored in either case, so this
        // switch alone decides whether they are used.
        harness->settings.set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), two_companies);
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        window->resize(1500, 950);
        window->show();
        PaymentsWindowHarness::settle(*window);
        window->accounting_workspace()->buttons[QStringLiteral("billing")]->click();
        SettlementManagerDialog& desk = *window->accounting_workspace()->billing_manager;
        // The desk is pointed at the fake and its certificate file before anything can be issued,
        // so no request leaves for the real service.
        desk.agent_endpoints().api_url = agent.url();
        desk.agent_endpoints().ca_file = agent.ca_file();
        desk.deps().billing->set_value("szamlazz_hu/agent_key", "kulcs-1");
        desk.deps().billing->set_value(
            "szamlazz_hu/company_profiles",
            Json{{"exempt",
                  {{"name", "Mentes Egyesület"},
                   {"tax_number", "11111111-1-11"},
                   {"agent_key", "kulcs-mentes"}}},
                 {"taxable",
                  {{"name", "Áfás Kft."}, {"tax_number", "22222222-2-22"}, {"agent_key", "kulcs-afas"}}}}
                .dump());
        // A table line and an item are matched by the id in the first cell, not by position, since
        // the two lists need not have the same order. Only the entry and box fee of the one rider
        // are ticked.
        for (int line = 0; line < desk.item_table->rowCount(); ++line) {
            QTableWidgetItem* box = desk.item_table->item(line, 0);
            for (const vyx::billing::PaymentItem& item : desk.items) {
                if (item.id == box->data(Qt::UserRole).toString().toStdString() &&
                    item.rider == "Kovács Anna" && (item.kind == "entry" || item.kind == "box"))
                    box->setCheckState(Qt::Checked);
            }
        }
        desk.billing_name->setText(QStringLiteral("Kovács Anna"));
        desk.billing_address->setText(QStringLiteral("1051 Budapest, Fő utca 1."));
        desk.payment_method->setCurrentText(QStringLiteral("Készpénz"));
        return desk;
    }

    // Presses the invoice button and runs the event loop until every company's document is done.
    void press_invoice(SettlementManagerDialog& desk)
    {
        desk.invoice_button->click();
        // Waiting for the tasks is not enough: their results are handled in the event loop, where
        // the second company's document is started. The two therefore alternate until neither a
        // batch nor a thread is left, for at most 50 turns.
        for (int turn = 0; turn < 50 && (desk._company_document_batch || !desk.invoice_thread.empty());
             ++turn) {
            // A failed ASSERT leaves only this helper; the calling test goes on and its own checks
            // then fail too.
            ASSERT_TRUE(desk.background_tasks->wait_for_all(60));
            PaymentsWindowHarness::settle(*window);
        }
        ASSERT_TRUE(desk.background_tasks->wait_for_all(60));
        PaymentsWindowHarness::settle(*window);
    }

    // What the venue server holds, in contrast to stored(), which reads the state on the window's
    // side. Comparing them shows that a number has reached both.
    Json venue_settlement(const std::string& id) { return harness->venue_settlement(id); }

    Json stored() const { return PaymentsWindowHarness::stored_settlements(*window); }

    // The keys in the order in which the invoice requests arrived. A request answered with an
    // error counts too, so the list shows what was tried and not what succeeded.
    std::vector<std::string> keys_sent() const
    {
        std::vector<std::string> keys;
        for (const Agent::Received& received : agent.requests(Agent::INVOICE))
            keys.push_back(received.agent_key);
        return keys;
    }

    Agent agent;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(CompanyBatchVenue, BothInvoicesAreIssuedExemptFirstEachOnItsOwnSettlement)
{
    SettlementManagerDialog& desk = open_desk(true);
    EXPECT_EQ(desk.invoice_button->text(), QStringLiteral("2 számla kiállítása"));
    EXPECT_EQ(desk.receipt_button->text(), QStringLiteral("2 nyugta kiállítása"));
    auto& prompter = harness->prompter;
    // One answer for the whole batch; the count below would show any further question.
    prompter.answer_question(true);
    press_invoice(desk);

    const auto asked = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(asked.size(), 1u) << "no confirmation or print question per company";
    EXPECT_EQ(asked[0].title, BATCH_QUESTION);
    // Both the order and the keys are fixed here: the exempt company first, each under its own
    // key.
    EXPECT_EQ(keys_sent(), (std::vector<std::string>{"kulcs-mentes", "kulcs-afas"}));
    const Json records = stored();
    ASSERT_EQ(records.size(), 2u) << prompter.calls().back().text.toStdString();
    // The role, the folder and the kind of the single item belong together, so a swapped pair of
    // items or issuers fails even when both invoices exist.
    const struct
    {
        const char* role;
        const char* identity;
        const char* kind;
    } expected[] = {{"exempt", "11111111", "entry"}, {"taxable", "22222222", "box"}};
    // Built up in the loop from the stored names and numbers, because the fake gives the numbers
    // out during the run. The leading line break leaves an empty line before the first company.
    std::string final_text = "Mindkét számla elkészült.\n";
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(expected[index].role);
        const Json& record = records[index];
        ASSERT_TRUE(record.contains("invoice_number"));
        EXPECT_EQ(record["issuer_company"]["role"], expected[index].role);
        EXPECT_EQ(record["issuer_company"]["id"], expected[index].identity);
        ASSERT_EQ(record["issuer_items"].size(), 1u);
        EXPECT_EQ(record["issuer_items"][0]["kind"], expected[index].kind);
        EXPECT_EQ(std::filesystem::path(record["invoice_pdf"].get<std::string>()).parent_path(),
                  window->settlements_state_file().parent_path() / "invoices" / expected[index].identity);
        EXPECT_TRUE(std::filesystem::exists(record["invoice_pdf"].get<std::string>()));
        // The number must have arrived at the venue server as well, under the same settlement id.
        EXPECT_EQ(venue_settlement(record["id"]).value("invoice_number", ""), record["invoice_number"]);
        final_text += "\n" + record["issuer_company"]["name"].get<std::string>() + ": " +
                      record["invoice_number"].get<std::string>();
    }
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Kétcéges bizonylatkiállítás elkészült"));
    EXPECT_EQ(prompter.calls().back().text.toStdString(), final_text);
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

TEST_F(CompanyBatchVenue, AFailingFirstInvoiceEndsTheBatchWithTheTaxableItemsPending)
{
    SettlementManagerDialog& desk = open_desk(true);
    // Queued for the next invoice request, which is the exempt company's, as that one goes first.
    agent.push_answer(Agent::INVOICE, Agent::agent_error(200, "57", "Hibás számlaadat"));
    harness->prompter.answer_question(true);
    press_invoice(desk);

    EXPECT_EQ(harness->prompter.calls_of(PromptKind::Warning).back().title,
              QStringLiteral("Számlázási hiba"));
    // A single key means that the taxable company's invoice was not even tried after the error.
    EXPECT_EQ(keys_sent(), std::vector<std::string>{"kulcs-mentes"});
    const Json records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["issuer_company"]["role"], "exempt");
    // The settlement is saved as paid before the invoice is requested. The failure takes nothing
    // back; the record merely lacks an invoice number.
    EXPECT_EQ(records[0]["paid"], true);
    EXPECT_FALSE(records[0].contains("invoice_number"));
    // The mark has to be cleared after a failure too, or the desk would go on treating a batch as
    // running.
    EXPECT_FALSE(desk._company_document_batch);
    EXPECT_TRUE(desk.company_buttons.at(QStringLiteral("taxable"))->isEnabled())
        << "the box fee is still pending";
}

TEST_F(CompanyBatchVenue, WithOneCompanyTheSelectionIsOneInvoiceOfTheDefaultIssuer)
{
    SettlementManagerDialog& desk = open_desk(false);
    EXPECT_EQ(desk.invoice_button->text(), QStringLiteral("Számlázás"));
    harness->prompter.answer_question(true);
    // Issuing a single invoice brings a further question after the confirmation, which the batch
    // leaves out; it is answered with No.
    harness->prompter.answer_question(false);
    press_invoice(desk);

    EXPECT_EQ(harness->prompter.calls_of(PromptKind::Question).front().title,
              QStringLiteral("Számla véglegesítése"));
    // The company profiles hold keys of their own, but with the switch off the plain key is used.
    EXPECT_EQ(keys_sent(), std::vector<std::string>{"kulcs-1"});
    const Json records = stored();
    ASSERT_EQ(records.size(), 1u);
    // The entry fee and the box fee, which two companies would split, share one settlement here,
    // and the record names no issuer.
    EXPECT_EQ(records[0]["item_ids"].size(), 2u);
    EXPECT_FALSE(records[0].contains("issuer_company"));
    EXPECT_TRUE(records[0].contains("invoice_number"));
    EXPECT_FALSE(desk.company_panel->isVisibleTo(&desk));
}

} // namespace
} // namespace vyx::gui::settlement
