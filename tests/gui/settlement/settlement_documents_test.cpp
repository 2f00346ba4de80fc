// Invoices and receipts at the desk against the Agent fake: what an issued document leaves in the
// record, its failures, and the parts of the request that depend on the buyer and the selection.
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>

#include "gui/look/screenshot.h"

#include "document_desk.h"

namespace vyx::gui::settlement
{
namespace
{

using namespace vyx::gui::settlement::test;
using Documents = DocumentDesk;

// One issued invoice is follows through the request, the stored record, the PDF file, the labels
// and the closing prompt, and then a second call shows that the stored number blocks another
// request.
TEST_F(Documents, AnInvoiceIsRecordedWithItsNumberPdfAndLabelAndASecondPressSendsNothing)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    // The answer is queued before the press, because the fake hands it out when the invoice
    // request arrives. The number holds both a slash and a backslash, so the text shown and the
    // file name must differ.
    agent.push_answer(Agent::INVOICE,
                      Agent::invoice_pdf_answer("VYX/2026\\7", "10000", Agent::make_pdf("Szamla")));
    issue_invoice();

    const Json records = stored();
    // An ASSERT, since records[0] below is meaningless when nothing was stored.
    ASSERT_EQ(records.size(), 1u);
    const Json& record = records[0];
    const std::string id = record["id"];
    EXPECT_EQ(record["invoice_number"], "VYX/2026\\7");
    EXPECT_EQ(record["document_kind"], "invoice");
    EXPECT_EQ(record["invoice_country"], "HU");
    EXPECT_EQ(record["invoice_language"], "hu");
    // For a domestic buyer the key is left out altogether rather than stored empty.
    EXPECT_FALSE(record.contains("invoice_foreign_vat_rate"));
    EXPECT_EQ(record["tower_status"], "committed") << "the queued acknowledgement";
    // Both separators of the number turn into hyphens for the file name: VYX/2026\7 becomes
    // VYX-2026-7.pdf, while the record and the labels keep the number unchanged.
    const std::filesystem::path pdf = payments_dir() / "invoices/VYX-2026-7.pdf";
    EXPECT_EQ(record["invoice_pdf"], pdf.string());
    EXPECT_TRUE(std::filesystem::exists(pdf));
    ASSERT_EQ(agent.requests(Agent::INVOICE).size(), 1u);
    // The order number sent to the Agent is "kavro-" plus the record id, which ties the invoice on
    // the Agent's side to this settlement.
    EXPECT_NE(
        agent.requests(Agent::INVOICE)[0].document.find("<rendelesSzam>kavro-" + id + "</rendelesSzam>"),
        std::string::npos);
    EXPECT_EQ(dialog.payment_document_status->text(), QStringLiteral("Számlás befizetés · VYX/2026\\7"));
    EXPECT_EQ(dialog.invoice_button->text(), QStringLiteral("Számla kiállítva"));
    EXPECT_FALSE(dialog.invoice_button->isEnabled());
    EXPECT_TRUE(dialog.document_view_action->isEnabled());
    EXPECT_EQ(dialog.document_view_action->text(), QStringLiteral("Számlakép megtekintése"));
    EXPECT_EQ(dialog.delete_button->text(), QStringLiteral("Fizetés visszavonása / sztornó…"));
    // The success notice is itself a question, so it is the last Question recorded, after those
    // asked before the invoice went out.
    const auto done = prompter.calls_of(PromptKind::Question).back();
    EXPECT_EQ(done.title, QStringLiteral("Számla elkészült"));
    EXPECT_NE(done.text.indexOf(QStringLiteral("Számlaszám: VYX/2026\\7")), -1);

    // Called directly because the button is disabled by now, and a click on a disabled Qt button
    // does nothing. The guard inside create_invoice is what is tested here.
    dialog.create_invoice();
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QStringLiteral("Ehhez az elszámoláshoz már készült számla: VYX/2026\\7"));
    EXPECT_EQ(agent.requests(Agent::INVOICE).size(), 1u);
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

// Each case fails once and is then retried on the same record. The payment stays paid in all
// three; what differs is whether an invoice may already exist, which decides if the retry needs an
// extra confirmation.
TEST_F(Documents, AFailedInvoiceEndsInTheStateItsFailureAllows)
{
    struct Case
    {
        const char* name;
        Agent::Answer answer;
        const char* kind;
        bool pdf_kept;
    };
    // Built before the table because the drop flag is set by assignment, and the table then takes
    // a copy.
    Agent::Answer dropped;
    dropped.drop = true;
    // A refusal or a dropped connection leaves the kind at "invoice", with nothing on disk. A PDF
    // that arrives without a number means an invoice was probably made, so the kind becomes
    // "invoice_pending" and the PDF is kept.
    const Case cases[] = {
        {"the Agent refuses the XML", Agent::agent_error(200, "57", "Hibás XML"), "invoice", false},
        {"a PDF without number", Agent::invoice_pdf_answer("", "10000", Agent::make_pdf("Szamla")),
         "invoice_pending", true},
        // A connection closed without an answer is no reset: the client leaves the retry to the operator.
        {"a dropped connection", dropped, "invoice", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The desk of the previous case goes before its folder is deleted, so the next one opens
        // without old settlements and stored()[0] is the record of this case.
        desk.reset();
        std::filesystem::remove_all(payments_dir());
        SettlementManagerDialog& dialog = open();
        tick("Nagy Béla", {"box"});
        buyer();
        agent.push_answer(Agent::INVOICE, c.answer);
        // One Yes is enough here: the press ends in a warning, so the closing question of a
        // successful invoice is not reached.
        prompter.answer_question(true);
        dialog.invoice_button->click();
        settle();

        const Json record = stored()[0];
        const std::string id = record["id"];
        EXPECT_EQ(last_of(PromptKind::Warning)->title, QStringLiteral("Számlázási hiba"));
        EXPECT_EQ(record["document_kind"], c.kind);
        EXPECT_FALSE(record.contains("invoice_number"));
        // The failure concerns the document only. The payment recorded with the press is not taken
        // back.
        EXPECT_EQ(record["paid"], true);
        // With no number to name the file after, the kept PDF takes the order number instead, for
        // example invoices/kavro-<id>.pdf.
        const std::filesystem::path kept = payments_dir() / ("invoices/kavro-" + id + ".pdf");
        EXPECT_EQ(std::filesystem::exists(kept), c.pdf_kept);
        EXPECT_EQ(dialog.payment_document_status->text(),
                  QStringLiteral("Számlás befizetés · a bizonylat még nem készült el"));
        EXPECT_TRUE(dialog.invoice_button->isEnabled());

        // Where the invoice may exist the next press asks first, and No sends nothing.
        const std::size_t sent = agent.requests(Agent::INVOICE).size();
        // Only the pending case gets this extra round. The count taken just before must stay the
        // same after No, which proves that the question comes ahead of the request.
        if (std::string(c.kind) == "invoice_pending") {
            prompter.answer_question(false);
            dialog.create_invoice();
            EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Számla"));
            EXPECT_EQ(agent.requests(Agent::INVOICE).size(), sent);
        }
        // Yes (or a plain retry) issues it.
        if (std::string(c.kind) == "invoice_pending")
            prompter.answer_question(true);
        // The ordinary pair of answers: Yes to issuing, No to the closing question. In the pending
        // case the extra Yes is queued ahead of them, so the order is Yes, Yes, No.
        prompter.answer_question(true);
        prompter.answer_question(false);
        dialog.create_invoice();
        settle();
        // Exactly one more request than before the retry, whichever path the case took. No answer
        // was queued for it, so the fake supplies its own number and only its presence is checked.
        EXPECT_EQ(agent.requests(Agent::INVOICE).size(), sent + 1);
        EXPECT_EQ(stored()[0]["document_kind"], "invoice");
        EXPECT_FALSE(stored()[0]["invoice_number"].get<std::string>().empty());
        EXPECT_TRUE(prompter.failures().isEmpty())
            << prompter.failures().join(QStringLiteral("; ")).toStdString();
    }
}

// Storing the number must not depend on storing the PDF: an invoice that exists at the Agent has
// to be known here even when its file cannot be written.
TEST_F(Documents, AnInvoicePdfThatCannotBeWrittenKeepsTheNumberAndNothingIsIssuedTwice)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    // Where the invoices folder should be there is a file, so the PDF has nowhere to go.
    vyx::test::write_text_file(payments_dir() / "invoices", "not a folder");
    issue_invoice();

    const Json record = stored()[0];
    // An ASSERT, because the number read on the next line is needed for the message checked
    // further down.
    ASSERT_TRUE(record.contains("invoice_number"));
    const std::string number = record["invoice_number"];
    EXPECT_FALSE(record.contains("invoice_pdf"));
    const auto warnings = prompter.calls_of(PromptKind::Warning);
    // A single warning, about the file and not about invoicing. Only its beginning is compared, so
    // the reason after the colon is left open.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Bizonylat"));
    EXPECT_TRUE(warnings[0].text.startsWith(QStringLiteral("A bizonylat PDF-je nem menthető: ")));

    // The number alone blocks a second invoice; the missing invoice_pdf does not make the
    // settlement look unissued.
    dialog.create_invoice();
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QString::fromStdString("Ehhez az elszámoláshoz már készült számla: " + number));
    EXPECT_EQ(agent.requests(Agent::INVOICE).size(), 1u);
    // Without a PDF, viewing shows the draft preview, and printing says there is nothing to print.
    dialog.view_invoice();
    // dialogs collects the titles of the dialogs shown. Calling back() on an empty list is
    // undefined, hence the ASSERT.
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back(), QStringLiteral("Számlakép előnézet – még nincs kiállítva"));
    dialog.print_invoice();
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("Ehhez az elszámoláshoz még nincs letölthető bizonylatkép."));
}

// The buyer's tax number decides the country and the VAT code, and the operator's choice decides
// the language. The set-off note comes from ticking a prize together with a fee.
TEST_F(Documents, TheRequestCarriesTheBuyersLanguageVatCodeAndTheSetOffNote)
{
    struct Case
    {
        const char* name;
        QString tax;
        // Empty means that no language question is expected. Otherwise it is the option the
        // operator picks.
        std::optional<QString> language;
        std::string country;
        std::string vat;
        std::string language_code;
    };
    // From the tax number DE123456789 come the country DE and the code EUT; from CHE-123.456.789
    // come CH and EUKT. The Swiss case picks English, which shows that the language follows the
    // choice and not the country.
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
        // The prize is ticked along with the box so that there is an amount to set off, and the
        // counter document number set below completes the note.
        tick("Kiss Anna", {"box", "prize"});
        buyer(c.tax);
        dialog.counter_document_number->setText(QStringLiteral("NY-1"));
        if (c.language)
            prompter.answer_item(*c.language);
        issue_invoice();

        const auto items = prompter.calls_of(PromptKind::ItemInput);
        // Checks both directions: a foreign buyer is asked once, a domestic one not at all.
        EXPECT_EQ(items.size(), c.language ? 1u : 0u);
        // The count above is only an EXPECT and lets the test go on, so the empty list is ruled
        // out again before items[0] is read.
        if (c.language && !items.empty()) {
            EXPECT_EQ(items[0].title, QStringLiteral("Külföldi számla nyelve"));
            EXPECT_EQ(items[0].options, (QStringList{QStringLiteral("Magyar"), QStringLiteral("Angol"),
                                                     QStringLiteral("Német")}));
        }
        // A fresh prompter drops the recorded calls. Without it the language question of one case
        // would still be counted in the next, and the expected 1 would read 2.
        prompter = look::ScriptedPrompter();
        const Json record = stored()[0];
        EXPECT_EQ(record["invoice_country"], c.country);
        EXPECT_EQ(record["invoice_language"], c.language_code);
        // The default of an empty string lets the domestic case, where the key is missing, be
        // compared in the same way as the others.
        EXPECT_EQ(record.value("invoice_foreign_vat_rate", ""), c.vat);
        const std::string xml = agent.requests(Agent::INVOICE).back().document;
        EXPECT_NE(xml.find("<szamlaNyelve>" + c.language_code + "</szamlaNyelve>"), std::string::npos);
        EXPECT_NE(xml.find("Beszámítással rendezve: 12346 Ft | Kapcsolódó nyereménybizonylat: NY-1"),
                  std::string::npos);
        // The "<" pins the match to the end of an element's content. Comparing two booleans also
        // covers absence: the domestic request must hold neither code, and each foreign one only
        // its own.
        EXPECT_EQ(xml.find("EUT<") != std::string::npos, c.vat == "EUT");
        EXPECT_EQ(xml.find("EUKT<") != std::string::npos, c.vat == "EUKT");
    }
}

// Follows a receipt from the ticked starts to the request, the record, the PDF path and the
// labels.
TEST_F(Documents, AReceiptSendsOneLinePerGroupAndItsNumberReachesTheFileFirst)
{
    SettlementManagerDialog& dialog = open();
    tick("Kiss Anna", {"start"});
    buyer();
    prompter.answer_question(true);  // Nyugta véglegesítése
    prompter.answer_question(false); // no print
    agent.push_answer(Agent::RECEIPT,
                      Agent::receipt_answer("NYGTA/2026 1", "10000", Agent::make_pdf("Nyugta")));
    // Returning true means that the saves went through and the request was handed on. The Agent's
    // answer is looked at only after settle().
    ASSERT_TRUE(dialog.save_receipt());
    settle();

    const auto sent = agent.requests(Agent::RECEIPT);
    ASSERT_EQ(sent.size(), 1u);
    const std::string xml = sent[0].document;
    const auto first = xml.find("<tetel>");
    // Must stop the test when nothing is found: npos + 1 wraps to 0, and the search for a second
    // line would start from the beginning again.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(xml.find("<tetel>", first + 1), std::string::npos) << "two starts make one line";
    EXPECT_NE(xml.find("<megnevezes>Startdíj</megnevezes>"), std::string::npos);
    // The group goes out as a quantity of 1 with the whole 10000 as its gross amount, not as a
    // count of starts.
    EXPECT_NE(xml.find("<mennyiseg>1</mennyiseg>"), std::string::npos);
    EXPECT_NE(xml.find("<brutto>10000</brutto>"), std::string::npos) << xml;
    const Json record = stored()[0];
    // The call id is "kavro-receipt-" plus the record id, a different prefix from the order number
    // of an invoice.
    EXPECT_NE(
        xml.find("<hivasAzonosito>kavro-receipt-" + record["id"].get<std::string>() + "</hivasAzonosito>"),
        std::string::npos);
    EXPECT_EQ(record["receipt_number"], "NYGTA/2026 1");
    EXPECT_EQ(record["document_kind"], "receipt");
    EXPECT_EQ(record["paid"], true);
    // Only the slash is replaced in the file name; the space stays, so NYGTA/2026 1 is stored as
    // NYGTA-2026 1.pdf.
    EXPECT_EQ(record["receipt_pdf"], (payments_dir() / "receipts/NYGTA-2026 1.pdf").string());
    EXPECT_EQ(dialog.payment_document_status->text(), QStringLiteral("Nyugtás befizetés · NYGTA/2026 1"));
    EXPECT_EQ(dialog.receipt_button->text(), QStringLiteral("Nyugta kiállítva"));
    EXPECT_EQ(dialog.document_storno_action->text(), QStringLiteral("Nyugta sztornózása…"));
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

// A receipt takes two confirmed saves, first unpaid and then paid, before the Agent is asked. Here
// the second one is refused.
TEST_F(Documents, AReceiptWhosePaidCommitIsRefusedWaitsUnpaidAndTheRetrySendsTheSameCallId)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    host.answers = {true, false}; // the unpaid save is confirmed, the paid record is not
    // Only the finalising question is answered, since without a receipt there is nothing to offer
    // for printing.
    prompter.answer_question(true);
    EXPECT_FALSE(dialog.save_receipt());
    settle();
    // The point of the order: no receipt may exist at the Agent for a payment that the host has
    // not confirmed.
    EXPECT_TRUE(agent.requests(Agent::RECEIPT).empty());
    Json record = stored()[0];
    const std::string id = record["id"];
    // The kind records that the receipt waits for the confirmation and the payment reads unpaid,
    // so the button stays usable for another try.
    EXPECT_EQ(record["document_kind"], "receipt_pending_tower");
    EXPECT_EQ(record["paid"], false);
    EXPECT_EQ(last_of(PromptKind::Warning)->title, QStringLiteral("A torony nem igazolta vissza"));
    EXPECT_TRUE(dialog.receipt_button->isEnabled());

    prompter.answer_question(true);
    prompter.answer_question(false);
    // Both scripted host answers belong to the first press. The retry goes through on the host's
    // unscripted behaviour.
    ASSERT_TRUE(dialog.save_receipt());
    settle();
    ASSERT_EQ(agent.requests(Agent::RECEIPT).size(), 1u);
    // The retry continues the stored record instead of creating a new one, so the call id is the
    // same. The closing "<" makes sure that nothing is appended to the id.
    EXPECT_NE(agent.requests(Agent::RECEIPT)[0].document.find("<hivasAzonosito>kavro-receipt-" + id + "<"),
              std::string::npos);
    // Read again, because the earlier value is a copy from before the retry.
    record = stored()[0];
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["document_kind"], "receipt");
    EXPECT_EQ(record["paid"], true);
}

// Both refusals come from checks that run ahead of the first save, so they leave neither a file
// nor a confirmation request to the host.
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
    // A prize is no cost item, so a selection of prizes leaves the receipt without lines. The
    // prefix "nyg" fails because only capitals and digits are accepted.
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
        // Written in each case, the empty prefix included, and before the dialog opens, so the
        // desk starts with the value of its own row.
        billing->set_value("szamlazz_hu/receipt_prefix", c.prefix.toStdString());
        SettlementManagerDialog& dialog = open();
        tick("Kiss Anna", c.kinds);
        buyer();
        EXPECT_FALSE(dialog.save_receipt());
        EXPECT_EQ(prompter.calls().back().title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompter.calls().back().text, QString::fromUtf8(c.text));
        // The payments folder is not cleared between these cases, so the file must not have been
        // created by any earlier case either.
        EXPECT_FALSE(std::filesystem::exists(payments_dir() / "settlements.json"));
        EXPECT_TRUE(host.confirmed.empty());
    }
}

// The history is worked out from the fields of a record alone, so plain Json is enough and no desk
// is opened.
TEST_F(Documents, TheEmailHistoryShowsWhatTheWebOrTheAgentWasAskedToSend)
{
    struct Case
    {
        const char* name;
        Json record;
        std::vector<std::string> row; // status, recipient, sender, time, document, error
    };
    // The rows cover the fallbacks. Without a document_email_recipient the billing address is
    // shown, and without a sender the provider, here "smtp". An unknown status such as "queued"
    // appears as it is. For mail asked of the Agent, an empty invoice_email falls back to
    // billing_email and the time is invoiced_at.
    const Case cases[] = {
        {"sent by the web",
         {{"invoice_number", "E-1"},
          {"billing_email", "vevo@example.hu"},
          {"document_email_status", "sent"},
          {"document_email_provider", "smtp"},
          {"document_email_sent_at", "2026-05-01T10:00:00"}},
         {"Elküldve", "vevo@example.hu", "smtp", "2026-05-01T10:00:00", "E-1", ""}},
        {"failed on the web",
         {{"receipt_number", "N-1"},
          {"document_email_status", "error"},
          {"document_email_recipient", "a@example.hu"},
          {"document_email_sender", "iroda@example.hu"},
          {"document_email_error", "550"}},
         {"Sikertelen", "a@example.hu", "iroda@example.hu", "", "N-1", "550"}},
        {"an unknown status", {{"document_email_status", "queued"}}, {"queued", "", "", "", "", ""}},
        {"asked of the Agent",
         {{"invoice_number", "E-2"},
          {"invoice_emailed", true},
          {"invoice_email", ""},
          {"billing_email", "b@example.hu"},
          {"invoiced_at", "2026-05-02T09:00:00"}},
         {"Küldés kérve", "b@example.hu", "Számlázz.hu", "2026-05-02T09:00:00", "E-2", ""}},
        {"nothing sent", {{"invoice_number", "E-3"}, {"invoice_emailed", false}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = SettlementManagerDialog::email_notification_records(c.record);
        // An empty row stands for no history at all. The loop moves on, as there is no first
        // record to compare.
        if (c.row.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        const auto& got = records[0];
        // Compared as one vector, so a failure prints the whole row rather than a single field.
        EXPECT_EQ((std::vector<std::string>{got.status.toStdString(), got.recipient.toStdString(),
                                            got.sender.toStdString(), got.sent_at.toStdString(),
                                            got.document.toStdString(), got.error.toStdString()}),
                  c.row);
    }
}

TEST_F(Documents, Screenshots)
{
    // Writes pictures for people to look at, so an ordinary run without the target folder skips
    // it.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    SettlementManagerDialog& dialog = open();
    tick("Kiss Anna", {"box", "start"});
    buyer();
    // Runs for each dialog the desk shows. Events are processed first so that the dialog is laid
    // out and painted before it is captured. Any dialog other than the invoice preview is saved
    // under the name of the email history.
    on_dialog = [](QDialog& shown) {
        shown.show();
        QApplication::processEvents();
        look::save_screenshot(shown, shown.objectName() == QStringLiteral("InvoicePreviewDialog")
                                         ? QStringLiteral("settlement-invoice-preview")
                                         : QStringLiteral("settlement-email-history"));
    };
    // Has to come before the invoice is issued, while there is no PDF and viewing still opens the
    // draft preview.
    dialog.view_invoice();
    ASSERT_EQ(dialogs.size(), 1u);

    dialog.billing_email->setText(QStringLiteral("iroda@lovasklub.hu"));
    // Address and tick box are set before issuing, because the email is requested together with
    // the invoice. The history then has an entry to show.
    dialog.send_invoice_email->setChecked(true);
    issue_invoice();
    dialog.show_email_notifications();
    // Two in total, the preview and the history; issuing the invoice adds none.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs.back(), QStringLiteral("E-mail értesítők"));
}

// When the Agent refuses the receipt, the payment that was confirmed beforehand stays, unlike a
// refused confirmation, which leaves it unpaid.
TEST_F(Documents, AFailedReceiptKeepsThePaymentAndAsksToCheckTheAgentsList)
{
    SettlementManagerDialog& dialog = open();
    tick("Nagy Béla", {"box"});
    buyer();
    agent.push_answer(Agent::RECEIPT, Agent::receipt_failure("57", "Hibás adat"));
    prompter.answer_question(true);
    // Still true although the Agent refuses: the result covers the saves, and the refusal shows
    // only in the record and the warning after settle().
    ASSERT_TRUE(dialog.save_receipt());
    settle();
    const Json record = stored()[0];
    // The name serves twice: as the document kind, and as the field that keeps the error text.
    EXPECT_EQ(record["document_kind"], "receipt_error");
    EXPECT_EQ(record["paid"], true);
    EXPECT_FALSE(record.value("receipt_error", "").empty());
    const auto warning = last_of(PromptKind::Warning);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->title, QStringLiteral("Nyugtakészítési hiba"));
    // Only the ending is compared. The part before it, which depends on the failure, is left open.
    EXPECT_TRUE(
        warning->text.endsWith(QStringLiteral("\n\nHa a kapcsolat a küldés közben szakadt meg, újrapróbálás "
                                              "előtt ellenőrizd a Számlázz.hu nyugták listáját.")));
    EXPECT_EQ(dialog.receipt_button->text(), QStringLiteral("Nyugta"));
    EXPECT_TRUE(dialog.receipt_button->isEnabled()) << "a retry stays possible";
}

// The two refusals are reached in turn: first with an issued invoice selected, then on a new
// settlement without an address.
TEST_F(Documents, EmailSendingIsOnlyAskedOfAnInvoiceNotYetIssued)
{
    // The invoice also has a reversing number, so the check covers an issued invoice that was
    // later reversed: it still counts as issued.
    Json issued = {{"id", "i"},
                   {"paid", true},
                   {"item_ids", Json::array()},
                   {"billing_name", "Lovas Klub Kft."},
                   {"invoice_number", "E-1"},
                   {"storno_invoice_number", "S-1"},
                   {"document_kind", "invoice"}};
    open({issued});
    // Selecting the row loads the stored settlement into the desk, which email_invoice then works
    // on.
    desk->settlement_list->setCurrentRow(0);
    desk->email_invoice();
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("A Számla Agent számlát a kiállításkor tud e-mailben "
                             "kiküldeni. Ez a számla már elkészült."));
    // Leaves the issued invoice behind; otherwise the first message would come again and the
    // missing address would not be reached.
    desk->new_settlement();
    desk->billing_email->clear();
    desk->email_invoice();
    EXPECT_EQ(prompter.calls().back().text, QStringLiteral("Add meg a vevő számlázási e-mail-címét."));
    // Counts requests of every kind, so neither refusal may have contacted the Agent at all.
    EXPECT_TRUE(agent.requests().empty());
}

} // namespace
} // namespace vyx::gui::settlement
