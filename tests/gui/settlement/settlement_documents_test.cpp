// Invoices, receipts and their reversals at the desk against the Agent fake, on a host whose
// venue-server confirmation answers from a script, and the deletion of drafts.
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "fake_szamlazz_agent.h"
#include "gui/look/desktop_billing_settings.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using Agent = vyx::test::SzamlazzAgentFake;
using common::Json;
using look::PromptKind;

look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// Confirms commits through its task factory, answering from a script (accept once the script is
// used up), and keeps what it was asked to confirm.
class ScriptedTower final : public SettlementHost
{
public:
    std::deque<bool> answers;
    std::vector<Json> confirmed;
    int saved = 0;

    bool has_saved_callback() const override { return true; }
    void apply_settlements_to_payment_rows(const std::vector<Json>&) override { ++saved; }
    bool has_authority_commit() const override { return true; }
    TowerCommitTask prepare_settlement_authority_commit(const Json& settlement) override
    {
        confirmed.push_back(settlement);
        bool committed = true;
        if (!answers.empty()) {
            committed = answers.front();
            answers.pop_front();
        }
        return [committed] { return TowerCommitResult{committed, "venue-7", 3, Json::object()}; };
    }
};

// Kiss Anna: box 20,000, two starts of 5,000 and a prize of 12,345.5; Nagy Béla: box 10,000.
std::vector<payments::PaymentRow> rows()
{
    payments::PaymentRow anna;
    anna.license_no = "1001";
    anna.rider_name = "Kiss Anna";
    anna.horse_no = "10010";
    anna.horse_name = "Csillag";
    anna.stable_fee = 20000;
    anna.starts.set("1.) 100 cm", 5000);
    anna.starts.set("2.) 110 cm", 5000);
    anna.prizes.set("1. hely", 12345.5);
    payments::PaymentRow bela;
    bela.license_no = "1002";
    bela.rider_name = "Nagy Béla";
    bela.horse_no = "10020";
    bela.horse_name = "Villám";
    bela.stable_fee = 10000;
    return {anna, bela};
}

class Documents : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        agent.start();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        billing = std::make_unique<look::DesktopBillingSettings>(*settings, secrets);
        billing->set_value("szamlazz_hu/agent_key", "kulcs-1");
    }
    void TearDown() override
    {
        if (desk)
            desk->background_tasks->wait_for_all(30);
        desk.reset();
        agent.stop();
        TempDataDirTest::TearDown();
    }

    std::filesystem::path payments_dir() const { return data_dir() / "555/payments"; }

    SettlementManagerDialog& open(const std::vector<Json>& records = {})
    {
        if (!records.empty())
            vyx::test::write_text_file(payments_dir() / "settlements.json",
                                       Json{{"settlements", records}}.dump());
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.billing = billing.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        deps.dialog_runner = [this](QDialog& shown) {
            dialogs.push_back(shown.windowTitle());
            return int(QDialog::Accepted);
        };
        deps.endpoints.api_url = agent.url();
        deps.endpoints.ca_file = agent.ca_file();
        SettlementManagerArgs args;
        args.charges = rows();
        args.state_file = payments_dir() / "settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    void tick(const std::string& rider, const std::vector<std::string>& kinds)
    {
        for (int line = 0; line < desk->item_table->rowCount(); ++line) {
            QTableWidgetItem* box = desk->item_table->item(line, 0);
            const std::string id = box->data(Qt::UserRole).toString().toStdString();
            for (const vyx::billing::PaymentItem& item : desk->items) {
                if (item.id == id && item.rider == rider &&
                    std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end())
                    box->setCheckState(Qt::Checked);
            }
        }
    }

    void buyer(const QString& tax = {})
    {
        desk->billing_name->setText(QStringLiteral("Lovas Klub Kft."));
        desk->billing_address->setText(QStringLiteral("1051 Budapest, Fő utca 1."));
        desk->tax_number->setText(tax);
        desk->payment_method->setCurrentText(QStringLiteral("Készpénz"));
    }

    // Presses the invoice button with the confirmation answered yes and no print afterwards.
    void issue_invoice()
    {
        prompter.answer_question(true);
        prompter.answer_question(false);
        desk->invoice_button->click();
        settle();
    }

    void settle()
    {
        ASSERT_TRUE(desk->background_tasks->wait_for_all(60));
        QCoreApplication::processEvents();
    }

    Json stored() const
    {
        return common::parse_json(vyx::test::read_text_file(payments_dir() / "settlements.json"))
            .value_or(Json::object())
            .value("settlements", Json::array());
    }

    std::optional<look::PromptCall> last_of(PromptKind kind) const
    {
        const auto calls = prompter.calls_of(kind);
        if (calls.empty())
            return std::nullopt;
        return calls.back();
    }

    Agent agent;
    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    std::unique_ptr<look::DesktopBillingSettings> billing;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    ScriptedTower host;
    std::vector<QString> dialogs;
    std::unique_ptr<SettlementManagerDialog> desk;
};

TEST_F(Documents, AnInvoiceIsRecordedWithItsNumberPdfAndLabelAndASecondPressSendsNothing)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    agent.push_answer(Agent::INVOICE,
                      Agent::invoice_pdf_answer("VYX/2026\\7", "10000", Agent::make_pdf("Szamla")));
    issue_invoice();

    const Json records = stored();
    ASSERT_EQ(records.size(), 1u);
    const Json& record = records[0];
    const std::string id = record["id"];
    EXPECT_EQ(record["invoice_number"], "VYX/2026\\7");
    EXPECT_EQ(record["document_kind"], "invoice");
    EXPECT_EQ(record["invoice_country"], "HU");
    EXPECT_EQ(record["invoice_language"], "hu");
    EXPECT_FALSE(record.contains("invoice_foreign_vat_rate"));
    EXPECT_EQ(record["tower_status"], "committed") << "the queued acknowledgement";
    const std::filesystem::path pdf = payments_dir() / "invoices/VYX-2026-7.pdf";
    EXPECT_EQ(record["invoice_pdf"], pdf.string());
    EXPECT_TRUE(std::filesystem::exists(pdf));
    ASSERT_EQ(agent.requests(Agent::INVOICE).size(), 1u);
    EXPECT_NE(
        agent.requests(Agent::INVOICE)[0].document.find("<rendelesSzam>kavro-" + id + "</rendelesSzam>"),
        std::string::npos);
    EXPECT_EQ(dialog.payment_document_status->text(), QStringLiteral("Számlás befizetés · VYX/2026\\7"));
    EXPECT_EQ(dialog.invoice_button->text(), QStringLiteral("Számla kiállítva"));
    EXPECT_FALSE(dialog.invoice_button->isEnabled());
    EXPECT_TRUE(dialog.document_view_action->isEnabled());
    EXPECT_EQ(dialog.document_view_action->text(), QStringLiteral("Számlakép megtekintése"));
    EXPECT_EQ(dialog.delete_button->text(), QStringLiteral("Fizetés visszavonása / sztornó…"));
    const auto done = prompter.calls_of(PromptKind::Question).back();
    EXPECT_EQ(done.title, QStringLiteral("Számla elkészült"));
    EXPECT_NE(done.text.indexOf(QStringLiteral("Számlaszám: VYX/2026\\7")), -1);

    dialog.create_invoice();
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QStringLiteral("Ehhez az elszámoláshoz már készült számla: VYX/2026\\7"));
    EXPECT_EQ(agent.requests(Agent::INVOICE).size(), 1u);
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

TEST_F(Documents, AFailedInvoiceEndsInTheStateItsFailureAllows)
{
    struct Case
    {
        const char* name;
        Agent::Answer answer;
        const char* kind;
        bool pdf_kept;
    };
    Agent::Answer dropped;
    dropped.drop = true;
    const Case cases[] = {
        {"the Agent refuses the XML", Agent::agent_error(200, "57", "Hibás XML"), "invoice", false},
        {"a PDF without number", Agent::invoice_pdf_answer("", "10000", Agent::make_pdf("Szamla")),
         "invoice_pending", true},
        // A connection closed without an answer is no reset: the client leaves the retry to the operator.
        {"a dropped connection", dropped, "invoice", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        std::filesystem::remove_all(payments_dir());
        SettlementManagerDialog& dialog = open();
        tick("Nagy Béla", {"box"});
        buyer();
        agent.push_answer(Agent::INVOICE, c.answer);
        prompter.answer_question(true);
        dialog.invoice_button->click();
        settle();

        const Json record = stored()[0];
        const std::string id = record["id"];
        EXPECT_EQ(last_of(PromptKind::Warning)->title, QStringLiteral("Számlázási hiba"));
        EXPECT_EQ(record["document_kind"], c.kind);
        EXPECT_FALSE(record.contains("invoice_number"));
        EXPECT_EQ(record["paid"], true);
        const std::filesystem::path kept = payments_dir() / ("invoices/kavro-" + id + ".pdf");
        EXPECT_EQ(std::filesystem::exists(kept), c.pdf_kept);
        EXPECT_EQ(dialog.payment_document_status->text(),
                  QStringLiteral("Számlás befizetés · a bizonylat még nem készült el"));
        EXPECT_TRUE(dialog.invoice_button->isEnabled());

        // Where the invoice may exist the next press asks first, and No sends nothing.
        const std::size_t sent = agent.requests(Agent::INVOICE).size();
        if (std::string(c.kind) == "invoice_pending") {
            prompter.answer_question(false);
            dialog.create_invoice();
            EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Számla"));
            EXPECT_EQ(agent.requests(Agent::INVOICE).size(), sent);
        }
        // Yes (or a plain retry) issues it.
        if (std::string(c.kind) == "invoice_pending")
            prompter.answer_question(true);
        prompter.answer_question(true);
        prompter.answer_question(false);
        dialog.create_invoice();
        settle();
        EXPECT_EQ(agent.requests(Agent::INVOICE).size(), sent + 1);
        EXPECT_EQ(stored()[0]["document_kind"], "invoice");
        EXPECT_FALSE(stored()[0]["invoice_number"].get<std::string>().empty());
        EXPECT_TRUE(prompter.failures().isEmpty())
            << prompter.failures().join(QStringLiteral("; ")).toStdString();
    }
}

TEST_F(Documents, AnInvoicePdfThatCannotBeWrittenKeepsTheNumberAndNothingIsIssuedTwice)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    // Where the invoices folder should be there is a file, so the PDF has nowhere to go.
    vyx::test::write_text_file(payments_dir() / "invoices", "not a folder");
    issue_invoice();

    const Json record = stored()[0];
    ASSERT_TRUE(record.contains("invoice_number"));
    const std::string number = record["invoice_number"];
    EXPECT_FALSE(record.contains("invoice_pdf"));
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Bizonylat"));
    EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral("A bizonylat PDF-je nem menthető: ")));

    dialog.create_invoice();
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QString::fromStdString("Ehhez az elszámoláshoz már készült számla: " + number));
    EXPECT_EQ(agent.requests(Agent::INVOICE).size(), 1u);
    // Without a PDF, viewing shows the draft preview, and printing says there is nothing to print.
    dialog.view_invoice();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back(), QStringLiteral("Számlakép előnézet – még nincs kiállítva"));
    dialog.print_invoice();
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("Ehhez az elszámoláshoz még nincs letölthető bizonylatkép."));
}

TEST_F(Documents, TheRequestCarriesTheBuyersLanguageVatCodeAndTheSetOffNote)
{
    struct Case
    {
        const char* name;
        QString tax;
        std::optional<QString> language;
        std::string country;
        std::string vat;
        std::string language_code;
    };
    const Case cases[] = {
        {"domestic", QStringLiteral("HU12345678"), std::nullopt, "HU", "", "hu"},
        {"an EU company", QStringLiteral("DE123456789"), QStringLiteral("Német"), "DE", "EUT", "de"},
        {"outside the EU", QStringLiteral("CHE-123.456.789"), QStringLiteral("Angol"), "CH", "EUKT", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        std::filesystem::remove_all(payments_dir());
        SettlementManagerDialog& dialog = open();
        tick("Kiss Anna", {"box", "prize"});
        buyer(c.tax);
        dialog.counter_document_number->setText(QStringLiteral("NY-1"));
        if (c.language)
            prompter.answer_item(*c.language);
        issue_invoice();

        const auto items = prompter.calls_of(PromptKind::ItemInput);
        EXPECT_EQ(items.size(), c.language ? 1u : 0u);
        if (c.language && !items.empty()) {
            EXPECT_EQ(items[0].title, QStringLiteral("Külföldi számla nyelve"));
            EXPECT_EQ(items[0].options, (QStringList{QStringLiteral("Magyar"), QStringLiteral("Angol"),
                                                     QStringLiteral("Német")}));
        }
        prompter = look::ScriptedPrompter();
        const Json record = stored()[0];
        EXPECT_EQ(record["invoice_country"], c.country);
        EXPECT_EQ(record["invoice_language"], c.language_code);
        EXPECT_EQ(record.value("invoice_foreign_vat_rate", ""), c.vat);
        const std::string xml = agent.requests(Agent::INVOICE).back().document;
        EXPECT_NE(xml.find("<szamlaNyelve>" + c.language_code + "</szamlaNyelve>"), std::string::npos);
        EXPECT_NE(xml.find("Beszámítással rendezve: 12346 Ft | Kapcsolódó nyereménybizonylat: NY-1"),
                  std::string::npos);
        EXPECT_EQ(xml.find("EUT<") != std::string::npos, c.vat == "EUT");
        EXPECT_EQ(xml.find("EUKT<") != std::string::npos, c.vat == "EUKT");
    }
}

TEST_F(Documents, AReceiptSendsOneLinePerGroupAndItsNumberReachesTheFileFirst)
{
    SettlementManagerDialog& dialog = open();
    tick("Kiss Anna", {"start"});
    buyer();
    prompter.answer_question(true);  // Nyugta véglegesítése
    prompter.answer_question(false); // no print
    agent.push_answer(Agent::RECEIPT,
                      Agent::receipt_answer("NYGTA/2026 1", "10000", Agent::make_pdf("Nyugta")));
    ASSERT_TRUE(dialog.save_receipt());
    settle();

    const auto sent = agent.requests(Agent::RECEIPT);
    ASSERT_EQ(sent.size(), 1u);
    const std::string xml = sent[0].document;
    const auto first = xml.find("<tetel>");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(xml.find("<tetel>", first + 1), std::string::npos) << "two starts make one line";
    EXPECT_NE(xml.find("<megnevezes>Startdíj</megnevezes>"), std::string::npos);
    EXPECT_NE(xml.find("<mennyiseg>1</mennyiseg>"), std::string::npos);
    EXPECT_NE(xml.find("<brutto>10000</brutto>"), std::string::npos) << xml;
    const Json record = stored()[0];
    EXPECT_NE(
        xml.find("<hivasAzonosito>kavro-receipt-" + record["id"].get<std::string>() + "</hivasAzonosito>"),
        std::string::npos);
    EXPECT_EQ(record["receipt_number"], "NYGTA/2026 1");
    EXPECT_EQ(record["document_kind"], "receipt");
    EXPECT_EQ(record["paid"], true);
    EXPECT_EQ(record["receipt_pdf"], (payments_dir() / "receipts/NYGTA-2026 1.pdf").string());
    EXPECT_EQ(dialog.payment_document_status->text(), QStringLiteral("Nyugtás befizetés · NYGTA/2026 1"));
    EXPECT_EQ(dialog.receipt_button->text(), QStringLiteral("Nyugta kiállítva"));
    EXPECT_EQ(dialog.document_storno_action->text(), QStringLiteral("Nyugta sztornózása…"));
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

TEST_F(Documents, AReceiptWhosePaidCommitIsRefusedWaitsUnpaidAndTheRetrySendsTheSameCallId)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    host.answers = {true, false}; // the unpaid save is confirmed, the paid record is not
    prompter.answer_question(true);
    EXPECT_FALSE(dialog.save_receipt());
    settle();
    EXPECT_TRUE(agent.requests(Agent::RECEIPT).empty());
    Json record = stored()[0];
    const std::string id = record["id"];
    EXPECT_EQ(record["document_kind"], "receipt_pending_tower");
    EXPECT_EQ(record["paid"], false);
    EXPECT_EQ(last_of(PromptKind::Warning)->title, QStringLiteral("A torony nem igazolta vissza"));
    EXPECT_TRUE(dialog.receipt_button->isEnabled());

    prompter.answer_question(true);
    prompter.answer_question(false);
    ASSERT_TRUE(dialog.save_receipt());
    settle();
    ASSERT_EQ(agent.requests(Agent::RECEIPT).size(), 1u);
    EXPECT_NE(agent.requests(Agent::RECEIPT)[0].document.find("<hivasAzonosito>kavro-receipt-" + id + "<"),
              std::string::npos);
    record = stored()[0];
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["document_kind"], "receipt");
    EXPECT_EQ(record["paid"], true);
}

TEST_F(Documents, AReceiptRefusedBeforeAnySaveStoresNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> kinds;
        QString prefix;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"prizes only", {"prize"}, {}, "Nyugta", "A kijelölés nem tartalmaz nyugtázható költségtételt."},
        {"a lower-case prefix",
         {"box"},
         QStringLiteral("nyg"),
         "Nyugta",
         "A nyugtaelőtag csak nagybetűt és számot tartalmazhat."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        billing->set_value("szamlazz_hu/receipt_prefix", c.prefix.toStdString());
        SettlementManagerDialog& dialog = open();
        tick("Kiss Anna", c.kinds);
        buyer();
        EXPECT_FALSE(dialog.save_receipt());
        EXPECT_EQ(prompter.calls().back().title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompter.calls().back().text, QString::fromUtf8(c.text));
        EXPECT_FALSE(std::filesystem::exists(payments_dir() / "settlements.json"));
        EXPECT_TRUE(host.confirmed.empty());
    }
}

} // namespace
} // namespace vyx::gui::settlement
