// Two issuing companies on the desk: the company buttons over a mixed selection, the panel and its
// summary, the captions of externally issued documents, the document buttons, both companies' external
// numbers in one save, a receipt batch through the Agent fake, the issuer folders and the billing guide.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QTextBrowser>

#include "billing/billing_companies.h"
#include "document_desk.h"
#include "gui/look/screenshot.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using look::PromptKind;
using test::Agent;
using test::DocumentDesk;

// The helpers set up the two issuers and work out expected values from the desk's own items. A
// test calls two_companies() before open(); where cases share one desk, it is called again for
// each case and new_settlement() then starts from the changed profiles.
class CompanyDesk : public DocumentDesk
{
protected:
    // Entries and starts go to the exempt company, box fees to the taxable one, prizes to the exempt.
    void two_companies(bool own_keys = true, const std::string& exempt_tax = "11111111-1-11")
    {
        // The switch lives in the window settings and the profiles in the billing settings, so
        // both stores have to be written.
        settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), true);
        Json exempt{{"name", "Mentes Kft."}, {"tax_number", exempt_tax}};
        Json taxable{{"name", "Áfás Kft."}, {"tax_number", "22222222-2-22"}};
        // Without own keys the entry is left out altogether, not stored empty.
        if (own_keys) {
            exempt["agent_key"] = "kulcs-mentes";
            taxable["agent_key"] = "kulcs-afas";
        }
        // The profiles are one JSON string that is written whole, so a later call without keys
        // also drops those of an earlier call.
        billing->set_value("szamlazz_hu/company_profiles",
                           Json{{"exempt", exempt}, {"taxable", taxable}}.dump());
    }

    QPushButton* company(const char* role) const
    {
        // at() throws for an unknown role instead of adding an empty button.
        return desk->company_buttons.at(QString::fromLatin1(role));
    }

    // The items of one rider with one of the given kinds. A set compares with the desk's ticked
    // ids whatever the order of the rows, and is empty when nothing matches.
    std::set<std::string> ids(const std::string& rider, const std::vector<std::string>& kinds) const
    {
        std::set<std::string> found;
        for (const vyx::billing::PaymentItem& item : desk->items) {
            if (item.rider == rider && std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end())
                found.insert(item.id);
        }
        return found;
    }

    // Joins the labels in the order of the desk's items, so two labels A and B give "A, B". The
    // summary is compared with this text and must keep the same order.
    std::string labels(const std::string& rider, const std::vector<std::string>& kinds) const
    {
        std::string joined;
        for (const vyx::billing::PaymentItem& item : desk->items) {
            if (item.rider == rider && std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end())
                joined += (joined.empty() ? "" : ", ") + item.label;
        }
        return joined;
    }

    // Runs the event loop until a running company batch has ended.
    void finish_batch()
    {
        // Both conditions are needed: between two documents the batch is still marked although no
        // thread runs, and a single document has a thread without a batch. The limit of 50 turns
        // lets a stuck batch end in failed expectations instead of an endless loop.
        for (int turn = 0; turn < 50 && (desk->_company_document_batch || !desk->invoice_thread.empty());
             ++turn) {
            settle();
            QCoreApplication::processEvents();
        }
        // One more round for whatever the last turn left in the queue.
        settle();
    }
};

TEST_F(CompanyDesk, CaptionsAndPlaceholdersFollowThePaymentMethod)
{
    two_companies();
    open();
    QComboBox* type = desk->manual_company_document_type;
    // The method decides two things separately: the caption of the receipt entry and whether that
    // entry gets selected. Cash and cash register share the till caption, but only the register
    // selects the receipt; the card and receipt methods differ in the same way.
    const struct
    {
        const char* method;
        const char* receipt;
        bool selects_receipt;
    } cases[] = {
        {"Készpénz", "Pénztárgépi nyugta", false},
        {"Pénztárgép", "Pénztárgépi nyugta", true},
        {"Bankkártya", "Külső nyugta", false},
        {"Nyugta", "Külső nyugta", true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.method);
        // The last case left the type on receipt. Without this reset the card case would start
        // there and could not show that the method leaves an invoice choice alone.
        type->setCurrentIndex(type->findData(QStringLiteral("invoice")));
        desk->payment_method->setCurrentText(QString::fromUtf8(entry.method));
        EXPECT_EQ(type->currentData().toString(),
                  entry.selects_receipt ? QStringLiteral("receipt") : QStringLiteral("invoice"));
        EXPECT_EQ(type->itemText(type->findData(QStringLiteral("invoice"))), QStringLiteral("Külső számla"));
        EXPECT_EQ(type->itemText(type->findData(QStringLiteral("receipt"))),
                  QString::fromUtf8(entry.receipt));
        EXPECT_EQ(type->itemText(type->findData(QStringLiteral("other"))),
                  QStringLiteral("Egyéb külső bizonylat"));

        // Chosen by hand for all four methods, so that the placeholders are checked for the
        // receipt caption even where the method does not select it.
        type->setCurrentIndex(type->findData(QStringLiteral("receipt")));
        // The caption follows the company's name inside the placeholder and is therefore
        // lower-case there, as in "Mentes Kft. – külső nyugta száma".
        const QString lower = QString::fromUtf8(entry.receipt).toLower();
        EXPECT_EQ(desk->manual_company_documents.at(QStringLiteral("exempt"))->placeholderText(),
                  QStringLiteral("Mentes Kft. – ") + lower + QStringLiteral(" száma"));
        EXPECT_EQ(desk->manual_company_documents.at(QStringLiteral("taxable"))->placeholderText(),
                  QStringLiteral("Áfás Kft. – ") + lower + QStringLiteral(" száma"));
        // The single-company field starts with the caption itself, so its first letter stays a
        // capital: "Külső nyugta száma".
        EXPECT_EQ(desk->manual_company_invoice->placeholderText(),
                  QString::fromUtf8(entry.receipt).left(1) + lower.mid(1) + QStringLiteral(" száma"));
    }
}

TEST_F(CompanyDesk, CompanyButtonsNarrowAMixedSelectionAndKeepTheOtherCompanyPending)
{
    two_companies();
    open();
    // The tax number is given so that the end of the test can tell whether the buyer reaches the
    // second settlement.
    buyer(QStringLiteral("12345678-1-42"));
    tick("Kiss Anna", {"box", "start", "prize"});
    // The expected sets are taken before the first click and stay fixed while the clicks change
    // the selection.
    const std::set<std::string> all = ids("Kiss Anna", {"box", "start", "prize"});
    const std::set<std::string> box = ids("Kiss Anna", {"box"});
    const std::set<std::string> exempt = ids("Kiss Anna", {"start", "prize"});
    // The exempt company's starts of 10,000 less the prize of 12,345.5.
    EXPECT_EQ(company("exempt")->text(), QStringLiteral("✓ Mentes Kft.: 2 346 Ft · kijelölve"));
    EXPECT_EQ(company("taxable")->text(), QStringLiteral("✓ Áfás Kft.: 20 000 Ft · kijelölve"));
    // With both companies ticked no single sum is offered for a separate settlement; the label
    // asks for a choice instead.
    EXPECT_EQ(desk->payable_label->text(), QStringLiteral("Válassz céget a külön rendezéshez"));
    desk->resize(1500, 850);
    desk->show();
    QCoreApplication::processEvents();
    look::save_screenshot(*desk, QStringLiteral("settlement-company-panel"));

    company("exempt")->click();
    EXPECT_EQ(desk->_checked_item_ids, box) << "the prize of the exempt company goes with it";
    EXPECT_FALSE(company("exempt")->isChecked());
    EXPECT_TRUE(company("exempt")->isEnabled()) << "its items stay pending";
    // The amount is that of the pending items and does not depend on the tick: 10,000 less
    // 12,345.5 is -2,345.5, shown without its sign and rounded to 2 346.
    EXPECT_EQ(company("exempt")->text(), QStringLiteral("Mentes Kft.: 2 346 Ft · kijelölés"));
    company("exempt")->click();
    // The second click brings back the starts and the prize together, so the selection is whole
    // again.
    EXPECT_EQ(desk->_checked_item_ids, all);

    // Refused while a background task of the desk runs.
    std::atomic<bool> release{false};
    // The task refers to the local flag, so it has to end before the test does. The flag is atomic
    // because two threads use it.
    ASSERT_TRUE(desk->background_tasks->submit("hold", [&release] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }));
    company("exempt")->click();
    EXPECT_EQ(desk->_checked_item_ids, all);
    // A checkable button flips by itself on a click, before the desk can refuse. The desk has to
    // set it back to match the unchanged selection.
    EXPECT_TRUE(company("exempt")->isChecked()) << "the button shows the selection again";
    release = true;
    // Waits out the released task; until it has ended the desk would refuse the next click too.
    settle();

    // The taxable company settled on its own; the exempt items open a settlement of their own.
    company("exempt")->click();
    ASSERT_TRUE(desk->save_without_invoice());
    // Copied, because the clicks below may change or clear the desk's current id.
    const std::string saved = *desk->current_id;
    EXPECT_EQ(desk->company_summary->text(),
              QStringLiteral("Rögzített cég: Áfás Kft. · Számlázandó: 20 000 Ft"));
    // The box fee now belongs to a saved settlement, so this click may neither untick it nor leave
    // the settlement.
    company("taxable")->click();
    EXPECT_EQ(desk->current_id, saved) << "unticking the saved company changes nothing";
    EXPECT_EQ(desk->_checked_item_ids, box);
    ASSERT_TRUE(company("exempt")->isEnabled());
    company("exempt")->click();
    // No current id means a new settlement that has not been saved. Only the exempt items are
    // ticked in it, and the saved one keeps its box fee.
    EXPECT_FALSE(desk->current_id);
    EXPECT_EQ(desk->_checked_item_ids, exempt);
    EXPECT_EQ(desk->tax_number->text(), QStringLiteral("12345678-1-42")) << "the buyer carries over";
    EXPECT_FALSE(company("taxable")->isEnabled()) << "nothing of the taxable company is pending";
}

TEST_F(CompanyDesk, PanelSummaryAndBreakdownHeightFollowTheSelection)
{
    two_companies();
    open();
    // The company panel and the payment document status take each other's place: in this test
    // exactly one of them is shown before and after the switch is turned off.
    EXPECT_TRUE(desk->company_panel->isVisibleTo(desk.get()));
    EXPECT_FALSE(desk->payment_document_status->isVisibleTo(desk.get()));
    // The height limit is 30 with nothing ticked, 100 for the box alone or the box with starts,
    // and 130 once a prize is among the items. The prize is listed in the summary but does not
    // lower the amount to invoice, which stays 10 000; the company button, in contrast, nets it.
    const struct
    {
        const char* name;
        std::vector<std::string> kinds;
        int height;
        std::string summary;
    } cases[] = {
        {"nothing", {}, 30, "Jelölj ki tételeket a cégenkénti bontáshoz."},
        {"the box", {"box"}, 100, "Áfás Kft.: számlázandó 20 000 Ft (" + labels("Kiss Anna", {"box"}) + ")"},
        {"starts and a prize",
         {"start", "prize"},
         130,
         "Mentes Kft.: számlázandó 10 000 Ft (" + labels("Kiss Anna", {"start", "prize"}) + ")"},
        {"both companies",
         {"box", "start"},
         100,
         "Mentes Kft.: számlázandó 10 000 Ft (" + labels("Kiss Anna", {"start"}) +
             ")\nÁfás Kft.: számlázandó 20 000 Ft (" + labels("Kiss Anna", {"box"}) + ")"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Clears the ticks of the previous case, so that each row of the table stands for the
        // whole selection.
        desk->new_settlement();
        tick("Kiss Anna", entry.kinds);
        EXPECT_EQ(desk->company_breakdown_scroll->maximumHeight(), entry.height);
        EXPECT_EQ(desk->company_summary->text().toStdString(), entry.summary);
    }

    // One company: the panel shows only for a settlement with a frozen issuer.
    settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), false);
    // Put straight into the desk's list, so index 0 is the settlement with an issuer and index 1
    // the one without.
    desk->settlements.push_back(
        Json{{"id", "frozen"},
             {"billing_name", "Kiss Anna"},
             {"item_ids", Json::array()},
             {"organizer_claim", 5000},
             {"invoice_number", "E-1"},
             {"issuer_company", vyx::billing::to_json(vyx::billing::snapshot(*billing, "exempt"))}});
    desk->settlements.push_back(
        Json{{"id", "plain"}, {"billing_name", "Nagy Béla"}, {"item_ids", Json::array()}});
    // Starts afresh with one company, which makes the desk decide again about the panel.
    desk->new_settlement();
    EXPECT_FALSE(desk->company_panel->isVisibleTo(desk.get()));
    EXPECT_TRUE(desk->payment_document_status->isVisibleTo(desk.get()));
    // The plain settlement is loaded first, so that the panel is seen to appear for the other one
    // and not merely to stay.
    desk->load_selected_settlement(1);
    EXPECT_FALSE(desk->company_panel->isVisibleTo(desk.get()));
    desk->load_selected_settlement(0);
    EXPECT_TRUE(desk->company_panel->isVisibleTo(desk.get()));
    // The name comes from the issuer stored in the record and the amount from its claim of 5000,
    // since the record has no items to add up.
    EXPECT_EQ(desk->company_summary->text(),
              QStringLiteral("Rögzített cég: Mentes Kft. · Számlázandó: 5 000 Ft"));
    // The record already has an invoice number, which locks the fields for external numbers.
    EXPECT_FALSE(desk->manual_company_documents.at(QStringLiteral("exempt"))->isEnabled())
        << "a documented settlement's numbers are not edited";
}

TEST_F(CompanyDesk, DocumentButtonsOfferBothCompaniesOnlyWithBothCompaniesKeys)
{
    // One hint serves the disabled cases alike, whether a key is missing or the selection does not
    // suit a batch.
    const QString tip =
        QStringLiteral("Jelöld ki a számlázandó céget vagy cégeket. Mindkét cég egyidejű kezeléséhez "
                       "mindkét cégnél szükségesek a cégadatok és a saját API-kulcs.");
    // The caption depends on how many companies have something to invoice, the enabled state on
    // the keys and the selection. A box with the other company's prize therefore keeps the single
    // captions but is disabled, and two companies without own keys keep the captions of a pair.
    const struct
    {
        const char* name;
        bool own_keys;
        std::vector<std::string> kinds;
        const char* invoice;
        const char* receipt;
        bool enabled;
    } cases[] = {
        {"both companies with their keys",
         true,
         {"box", "start"},
         "2 számla kiállítása",
         "2 nyugta kiállítása",
         true},
        {"one company with its key", true, {"box"}, "Számlázz.hu számla", "Számlázz.hu nyugta", true},
        {"a box and a prize of the other company",
         true,
         {"box", "prize"},
         "Számlázz.hu számla",
         "Számlázz.hu nyugta",
         false},
        {"both companies, only the plain key",
         false,
         {"box", "start"},
         "2 számla kiállítása",
         "2 nyugta kiállítása",
         false},
        {"one company, only the plain key",
         false,
         {"box"},
         "Számlázz.hu számla",
         "Számlázz.hu nyugta",
         false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        two_companies(entry.own_keys);
        // Opened once. The later cases change the profiles under the open desk, so missing keys
        // must take effect without reopening it.
        if (!desk)
            open();
        desk->new_settlement();
        tick("Kiss Anna", entry.kinds);
        EXPECT_EQ(desk->invoice_button->text(), QString::fromUtf8(entry.invoice));
        EXPECT_EQ(desk->receipt_button->text(), QString::fromUtf8(entry.receipt));
        EXPECT_EQ(desk->invoice_button->isEnabled(), entry.enabled);
        EXPECT_EQ(desk->receipt_button->isEnabled(), entry.enabled);
        // An enabled button carries no hint, so a leftover from a disabled case would show up
        // here.
        EXPECT_EQ(desk->invoice_button->toolTip(), entry.enabled ? QString() : tip);
    }
}

TEST_F(CompanyDesk, ExternalNumbersOfBothCompaniesSaveTwoPaidSettlements)
{
    // No own keys are set: numbers of documents issued elsewhere are only recorded, and nothing is
    // sent to the Agent.
    two_companies(false);
    open();
    buyer();
    tick("Kiss Anna", {"box", "start"});
    QLineEdit* exempt = desk->manual_company_documents.at(QStringLiteral("exempt"));
    QLineEdit* taxable = desk->manual_company_documents.at(QStringLiteral("taxable"));
    // Only one of the two numbers is filled in, so the save has to stop and name the other
    // company.
    exempt->setText(QStringLiteral("PG-11"));
    desk->save_button->click();
    ASSERT_TRUE(last_of(PromptKind::Information));
    EXPECT_EQ(last_of(PromptKind::Information)->title, QStringLiteral("Hiányzó bizonylatszám"));
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QStringLiteral("Mindkét kijelölt céghez add meg a saját bizonylatszámát. Hiányzik: Áfás Kft."));

    taxable->setText(QStringLiteral("PG-22"));
    // Both numbers are present now, but the chosen external type is invoice, so saving them as
    // receipts is turned down.
    EXPECT_FALSE(desk->save_receipt());
    EXPECT_EQ(last_of(PromptKind::Information)->title, QStringLiteral("Eltérő bizonylattípus"));
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QStringLiteral("A felső mezőkben megadott sorszámok a kiválasztott külső bizonylattípushoz "
                             "tartoznak: Külső számla."));
    // Neither refusal may leave half a pair behind, such as a settlement for the exempt company
    // alone.
    EXPECT_TRUE(desk->settlements.empty());

    desk->save_button->click();
    EXPECT_EQ(last_of(PromptKind::Information)->title,
              QStringLiteral("Kétcéges bizonylatrögzítés elkészült"));
    EXPECT_EQ(last_of(PromptKind::Information)->text,
              QStringLiteral("Mindkét külső számla rögzítve.\n\nMentes Kft.: PG-11\nÁfás Kft.: PG-22"));
    const Json records = stored();
    ASSERT_EQ(records.size(), 2u);
    // The records are expected in this order, the exempt company first, each with its own number
    // and only its own items.
    const struct
    {
        const char* role;
        const char* number;
        std::set<std::string> items;
    } expected[] = {{"exempt", "PG-11", ids("Kiss Anna", {"start"})},
                    {"taxable", "PG-22", ids("Kiss Anna", {"box"})}};
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(expected[index].role);
        const Json& record = records[index];
        EXPECT_EQ(record["paid"], true);
        EXPECT_EQ(record["invoice_number"], expected[index].number);
        EXPECT_EQ(record["external_document_type"], "invoice");
        EXPECT_EQ(record["issuer_company"]["role"], expected[index].role);
        // Read as a set, because the order of the ids within a record does not matter.
        EXPECT_EQ(record["item_ids"].get<std::set<std::string>>(), expected[index].items);
    }
    EXPECT_TRUE(agent.requests().empty());
}

TEST_F(CompanyDesk, AReceiptBatchIssuesTheExemptCompanyFirstUnderItsOwnKey)
{
    two_companies();
    // Only the two company keys are accepted, so a receipt sent under any other key would be
    // refused and missing from the count below.
    agent.set_accepted_keys({"kulcs-mentes", "kulcs-afas"});
    open();
    buyer();
    tick("Kiss Anna", {"box", "start"});
    ASSERT_TRUE(desk->receipt_button->isEnabled());
    // A single Yes has to do for both receipts.
    prompter.answer_question(true);
    desk->receipt_button->click();
    // The click only starts the batch; the second receipt follows once the event loop has handled
    // the end of the first.
    finish_batch();

    const auto asked = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(asked.size(), 1u) << "nothing is asked inside the batch";
    EXPECT_EQ(asked[0].title, QStringLiteral("Két nyugta véglegesítése"));
    EXPECT_EQ(asked[0].text,
              QStringLiteral("A Számlázz.hu rendszerében két külön, végleges nyugta készül:\n\n"
                             "Mentes Kft.: 10 000 Ft\nÁfás Kft.: 20 000 Ft\n\n"
                             "Mindkét bizonylatot kiállítod?"));
    const auto sent = agent.requests(Agent::RECEIPT);
    ASSERT_EQ(sent.size(), 2u) << agent.refusals().size();
    // The order matters as well as the keys: the exempt company's request arrives first.
    EXPECT_EQ(sent[0].agent_key, "kulcs-mentes");
    EXPECT_EQ(sent[1].agent_key, "kulcs-afas");
    const Json records = stored();
    ASSERT_EQ(records.size(), 2u);
    // The folder is the part of the tax number before its first hyphen: 11111111-1-11 files under
    // 11111111.
    const char* folders[] = {"11111111", "22222222"};
    for (std::size_t index = 0; index < 2; ++index) {
        const Json& record = records[index];
        EXPECT_EQ(record["document_kind"], "receipt");
        EXPECT_EQ(std::filesystem::path(record["receipt_pdf"].get<std::string>()).parent_path(),
                  payments_dir() / "receipts" / folders[index]);
    }
    EXPECT_EQ(last_of(PromptKind::Information)->title,
              QStringLiteral("Kétcéges bizonylatkiállítás elkészült"));
    // The fake hands out the receipt numbers, so the expected text is put together from the stored
    // records.
    EXPECT_EQ(last_of(PromptKind::Information)->text.toStdString(),
              "Mindkét nyugta elkészült.\n\nMentes Kft.: " + records[0]["receipt_number"].get<std::string>() +
                  "\nÁfás Kft.: " + records[1]["receipt_number"].get<std::string>());
    EXPECT_TRUE(prompter.calls_of(PromptKind::Warning).empty());
}

TEST_F(CompanyDesk, ABatchNeedsBothCompaniesNamedWithTaxNumbersAndOwnKeys)
{
    // The message names a company by the kind of items it issues, not by the name in its profile.
    // With no keys both are listed, the exempt one first; with an empty tax number only the
    // company concerned.
    const struct
    {
        const char* name;
        bool own_keys;
        const char* exempt_tax;
        const char* missing;
    } cases[] = {
        {"no own keys", false, "11111111-1-11", "Áfamentes tételek cége, Áfás tételek cége"},
        {"the exempt company without tax number", true, "", "Áfamentes tételek cége"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        two_companies(entry.own_keys, entry.exempt_tax);
        if (!desk)
            open();
        desk->new_settlement();
        buyer();
        tick("Kiss Anna", {"box", "start"});
        // The check comes before the question and before saving, so a refused batch leaves neither
        // a prompt to answer nor a settlement to clean up.
        EXPECT_FALSE(desk->save_and_create_invoice());
        ASSERT_TRUE(last_of(PromptKind::Warning));
        EXPECT_EQ(last_of(PromptKind::Warning)->title, QStringLiteral("Hiányos kétcéges számlázás"));
        EXPECT_EQ(last_of(PromptKind::Warning)->text,
                  QStringLiteral("Az egyidejű bizonylatkiállításhoz add meg a cég nevét, adószámát és saját "
                                 "API-kulcsát: ") +
                      QString::fromUtf8(entry.missing));
        EXPECT_TRUE(prompter.calls_of(PromptKind::Question).empty());
        EXPECT_TRUE(desk->settlements.empty());
    }
    // Checked after both cases, so it covers them together.
    EXPECT_TRUE(agent.requests().empty());
}

TEST_F(CompanyDesk, AnIssuerWithoutTaxNumberFilesUnderItsOwnId)
{
    // With a tax number the folder is its first eight digits. Without one the issuer still needs a
    // folder of its own, which is named after its role.
    const struct
    {
        const char* tax_number;
        const char* folder;
    } cases[] = {{"11111111-1-11", "11111111"}, {"", "role-exempt"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.folder);
        two_companies(true, entry.tax_number);
        if (!desk)
            open();
        // The snapshot is taken anew for each case and so carries that case's tax number.
        const Json record{
            {"issuer_company", vyx::billing::to_json(vyx::billing::snapshot(*billing, "exempt"))}};
        EXPECT_EQ(desk->company_document_dir("invoices", record), payments_dir() / "invoices" / entry.folder);
        // A record without an issuer goes into the plain folder of its document kind.
        EXPECT_EQ(desk->company_document_dir("receipts", Json::object()), payments_dir() / "receipts");
    }
}

TEST_F(CompanyDesk, TheBillingGuideCopiesItsTextToTheClipboard)
{
    two_companies();
    open();
    tick("Kiss Anna", {"box", "start"});
    QString shown;
    QSize size;
    // Set before the click, because the dialog is opened and handled while click() runs. An ASSERT
    // in here leaves only this callback, not the test.
    on_dialog = [&](QDialog& guide) {
        // Read before the dialog is shown, so it is the size the desk gave it.
        size = guide.size();
        const auto* browser = guide.findChild<QTextBrowser*>();
        ASSERT_NE(browser, nullptr);
        shown = browser->toPlainText();
        guide.show();
        QCoreApplication::processEvents();
        look::save_screenshot(guide, QStringLiteral("settlement-billing-guide"));
        guide.hide();
        for (QPushButton* button : guide.findChildren<QPushButton*>()) {
            // Found by its caption, so renaming the button would make the clipboard check below
            // fail.
            if (button->text() == QStringLiteral("Másolás a vágólapra"))
                button->click();
        }
        // Compared inside EXPECT_TRUE, so a failure does not print two long texts.
        EXPECT_TRUE(QApplication::clipboard()->text() == shown);
    };
    // Emptied first, so that text left from an earlier copy cannot pass for the guide.
    QApplication::clipboard()->clear();
    desk->company_guide_button->click();
    // One click opens one dialog. This also shows that the callback ran, without which the checks
    // on size and text would mean nothing.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], QStringLiteral("Külső számlázás / pénztárgép – cégenkénti útmutató"));
    EXPECT_EQ(size, QSize(1000, 700));
    EXPECT_TRUE(shown.contains(QStringLiteral("Mentes Kft."))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Áfás Kft."))) << shown.toStdString();
}

} // namespace
} // namespace vyx::gui::settlement
