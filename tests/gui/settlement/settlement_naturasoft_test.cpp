// The customer order export: what the paid settlement and the order file hold, read back as XML.
#include <QAction>
#include <QUrl>

#include <pugixml.hpp>

#include "common/clock.h"
#include "document_desk.h"
#include "gui/look/url_opener.h"

namespace vyx::gui::settlement::test
{
namespace
{

// A test opens a desk, ticks items, fills in the buyer and exports, then compares the stored
// record with the XML file on disk. The export is enabled in the settings before a desk exists.
class NaturasoftExport : public DocumentDesk
{
protected:
    void SetUp() override
    {
        DocumentDesk::SetUp();
        settings->set_value(QStringLiteral("naturasoft/enabled"), true);
    }

    // The desk with a fixed day (2026-05-01) and the recording opener.
    SettlementManagerDialog& open_desk(const std::vector<Json>& records = {})
    {
        // With no records nothing is written, and a file already in the directory is kept; tests
        // that run several cases therefore clear the directory themselves.
        if (!records.empty())
            vyx::test::write_text_file(payments_dir() / "settlements.json",
                                       Json{{"settlements", records}}.dump());
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.billing = billing.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        deps.clock = &clock;
        deps.url_opener = &urls;
        // Answers dialogs with acceptance without showing them, so no modal window can block the
        // test.
        deps.dialog_runner = [](QDialog&) { return int(QDialog::Accepted); };
        SettlementManagerArgs args;
        args.charges = rows();
        args.state_file = payments_dir() / "settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    // Call it before open_desk(), as the tests here do. The profiles are stored as one JSON text;
    // the first eight digits of a company's tax number reappear as the name of its export folder,
    // "22222222" for the taxable one.
    void two_companies()
    {
        settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), true);
        settings->set_value(QStringLiteral("szamlazz_hu/company_profiles"),
                            QString::fromStdString(
                                Json{{"exempt", {{"name", "Mentes Kft."}, {"tax_number", "11111111-1-11"}}},
                                     {"taxable", {{"name", "Áfás Kft."}, {"tax_number", "22222222-2-22"}}}}
                                    .dump()));
    }

    // Presses the menu entry; the final information box is the prompter's last call.
    void export_order()
    {
        // Goes through the menu action and discards the result; tests that need the return value
        // call save_and_export_naturasoft() themselves. settle() runs before a test reads the
        // record or the file.
        desk->naturasoft_action->trigger();
        settle();
    }

    // The caller supplies the document because the returned node is merely a handle into it. A
    // file that fails to parse is reported but does not stop the test: the node is then empty and
    // its values read as "".
    static pugi::xml_node order_of(pugi::xml_document& document, const std::filesystem::path& file)
    {
        const pugi::xml_parse_result parsed = document.load_file(file.c_str());
        EXPECT_TRUE(parsed) << file;
        return document.child("VYXOrders").child("Order");
    }

    common::FakeClock clock;
    look::RecordingUrlOpener urls;
};

// A transfer falls due eight days after the order, 2026-05-01 to 2026-05-09; the other methods
// here are due the same day, and a method without a rule keeps its own name. The buyer's tax
// number picks the VAT code: domestic or absent gives 27, the German one EUT and the Swiss one
// EUKT.
TEST_F(NaturasoftExport, OrderCarriesThePaymentRuleDatesAndTheBuyersVatCodes)
{
    struct Case
    {
        const char* name;
        QString method;
        QString tax;
        const char* payment;
        const char* due;
        const char* vat;
        bool net_is_gross;
    };
    const Case cases[] = {
        {"transfer, domestic", QStringLiteral("Átutalás"), QStringLiteral("12345678-2-41"), "Átutalás",
         "2026-05-09", "27", false},
        {"online, no rule", QStringLiteral("SimplePay online"), QString(), "SimplePay online", "2026-05-01",
         "27", false},
        {"an EU company", QStringLiteral("Átutalás"), QStringLiteral("DE123456789"), "Átutalás", "2026-05-09",
         "EUT", true},
        {"outside the EU", QStringLiteral("Készpénz"), QStringLiteral("CHE-123.456.789"), "Készpénz",
         "2026-05-01", "EUKT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old desk goes before its files are deleted. Emptying the directory then lets the
        // case expect exactly one stored record, and a new prompter keeps last_of() from finding a
        // message of the previous case.
        desk.reset();
        std::filesystem::remove_all(payments_dir());
        prompter = look::ScriptedPrompter();
        open_desk();
        tick("Nagy Béla", {"box"});
        buyer(c.tax);
        desk->payment_method->setCurrentText(c.method);
        export_order();

        const Json records = stored();
        ASSERT_EQ(records.size(), 1u);
        const Json& record = records[0];
        EXPECT_EQ(record["paid"], true);
        EXPECT_EQ(record["document_kind"], "naturasoft_order");
        EXPECT_EQ(record["naturasoft_status"], "exported");
        const std::string id = record["id"].get<std::string>();
        // Order number, XML file name and the number inside the file are the same text, built from
        // the record's id.
        EXPECT_EQ(record["naturasoft_order_number"], "VYX-" + id);
        const std::filesystem::path file = payments_dir() / "naturasoft" / ("VYX-" + id + ".xml");
        EXPECT_EQ(record["naturasoft_export_path"], file.string());

        pugi::xml_document document;
        const pugi::xml_node order = order_of(document, file);
        EXPECT_STREQ(order.child_value("OrderNumber"), ("VYX-" + id).c_str());
        EXPECT_STREQ(order.child_value("OrderDate"), "2026-05-01");
        EXPECT_STREQ(order.child_value("CompletionDate"), "2026-05-01");
        EXPECT_STREQ(order.child_value("DueDate"), c.due);
        EXPECT_STREQ(order.child_value("PaymentMethod"), c.payment);
        EXPECT_STREQ(order.child("Customer").child_value("Name"), "Lovas Klub Kft.");
        EXPECT_STREQ(order.child("Seller").child_value("Name"), "") << "no issuer in single-company use";
        const pugi::xml_node line = order.child("Items").child("Item");
        EXPECT_STREQ(line.child_value("VatCode"), c.vat);
        EXPECT_STREQ(line.child_value("Gross"), "10000.00");
        // The gross stays 10000.00 in each case. At 27 percent the net is 10000 / 1.27 = 7874.02;
        // with the codes EUT and EUKT no tax is taken out, so net equals gross.
        EXPECT_STREQ(line.child_value("Net"), c.net_is_gross ? "10000.00" : "7874.02");
        EXPECT_STREQ(order.child_value("Comment"),
                     "NATURASOFT vevői rendelés – a végleges számla még nincs kiállítva");

        const auto message = last_of(PromptKind::Information);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->title, QStringLiteral("NATURASOFT rendelés elkészült"));
        EXPECT_TRUE(message->text.contains(QString::fromStdString("Rendelésazonosító: VYX-" + id)));
    }
}

TEST_F(NaturasoftExport, SecondPaymentCycleGetsItsOwnOrderNumber)
{
    open_desk();
    // The first desk serves to learn the id of the box item, which the stored record below must
    // refer to. Items come from the same rows, so the id holds for the second desk.
    std::string box_id;
    for (const vyx::billing::PaymentItem& item : desk->items)
        if (item.rider == "Nagy Béla" && item.kind == "box")
            box_id = item.id;
    ASSERT_FALSE(box_id.empty());
    desk.reset();
    // Paid once and then reversed, so saving it again is a new payment: the cycle goes from 1 to 2
    // and the order number gains the suffix "-2".
    const Json reversed = {{"id", "r1"},
                           {"billing_name", "Lovas Klub Kft."},
                           {"billing_address", "1051 Budapest, Fő utca 1."},
                           {"payment_method", "Készpénz"},
                           {"item_ids", {box_id}},
                           {"paid", true},
                           {"payment_reversed", true},
                           {"payment_cycle", 1}};
    open_desk({reversed});
    desk->load_selected_settlement(0);
    ASSERT_TRUE(desk->save_and_export_naturasoft());
    settle();

    const Json record = stored()[0];
    EXPECT_EQ(record["payment_cycle"], 2);
    EXPECT_EQ(record["naturasoft_order_number"], "VYX-r1-2");
    pugi::xml_document document;
    const pugi::xml_node order = order_of(document, payments_dir() / "naturasoft" / "VYX-r1-2.xml");
    EXPECT_STREQ(order.child_value("OrderNumber"), "VYX-r1-2");
    // The name of the first cycle stays unused, so a second payment cannot overwrite an order
    // exported for the first.
    EXPECT_FALSE(std::filesystem::exists(payments_dir() / "naturasoft" / "VYX-r1.xml"));
}

TEST_F(NaturasoftExport, OneCompanysOrderNamesItsIssuerAndOpensItsFolder)
{
    // Must precede the desk. The box item belongs to the taxable company, so the order goes to
    // that company's folder and names it as seller.
    two_companies();
    open_desk();
    tick("Nagy Béla", {"box"});
    buyer();
    export_order();

    const Json record = stored()[0];
    const std::filesystem::path folder = payments_dir() / "naturasoft" / "22222222";
    const std::filesystem::path file = folder / ("VYX-" + record["id"].get<std::string>() + ".xml");
    pugi::xml_document document;
    const pugi::xml_node seller = order_of(document, file).child("Seller");
    EXPECT_STREQ(seller.child_value("Name"), "Áfás Kft.");
    EXPECT_STREQ(seller.child_value("TaxNumber"), "22222222-2-22");
    // The folder is opened, not the XML file inside it.
    ASSERT_EQ(urls.opened().size(), 1);
    EXPECT_EQ(urls.opened()[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    // The order is acknowledged to the venue server after the save's own confirmation.
    EXPECT_EQ(host.confirmed.size(), 2u);
    EXPECT_EQ(record["tower_status"], "committed");
}

// Two reasons for refusal: box and start items belong to different companies, and a prize is no
// cost that could be ordered. In both cases the refusal comes before anything is saved, confirmed
// with the host or written to the export folder.
TEST_F(NaturasoftExport, RefusedSelectionsSaveNothing)
{
    struct Case
    {
        const char* name;
        bool two_companies;
        std::vector<std::string> kinds;
        QString title;
        QString text_start;
    };
    const Case cases[] = {
        {"both companies",
         true,
         {"box", "start"},
         QStringLiteral("NATURASOFT – cégenkénti export"),
         QStringLiteral("A két rendező cég rendeléseit külön XML-be kell exportálni.")},
        {"prizes alone",
         false,
         {"prize"},
         QStringLiteral("NATURASOFT XML"),
         QStringLiteral("A rendező rendeléséhez nincs exportálható költségtétel.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        std::filesystem::remove_all(payments_dir());
        prompter = look::ScriptedPrompter();
        // The host is shared by the cases, so its confirmations are cleared for the check at the
        // end of the loop.
        host.confirmed.clear();
        // The switch is set in both branches because the settings outlive a case: the first one
        // turns two companies on, and the second needs them off again.
        if (c.two_companies)
            two_companies();
        else
            settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), false);
        open_desk();
        tick("Kiss Anna", c.kinds);
        buyer();
        EXPECT_FALSE(desk->save_and_export_naturasoft());
        const auto message = last_of(PromptKind::Information);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->title, c.title);
        EXPECT_TRUE(message->text.startsWith(c.text_start)) << message->text.toStdString();
        EXPECT_TRUE(stored().empty());
        EXPECT_TRUE(host.confirmed.empty());
        EXPECT_FALSE(std::filesystem::exists(payments_dir() / "naturasoft"));
    }
}

TEST_F(NaturasoftExport, AnUnwritableFolderLeavesThePaidSettlementWithItsError)
{
    // A plain file where the folder should be: no folder can be made there, not even as root.
    const std::filesystem::path blocked = data_dir() / "orders";
    vyx::test::write_text_file(blocked, "not a folder");
    settings->set_value(QStringLiteral("naturasoft/export_directory"),
                        QString::fromStdString(blocked.string()));
    open_desk();
    tick("Nagy Béla", {"box"});
    buyer();
    // False reports the failed export, not a failed payment: the settlement was saved as paid
    // first and stays so.
    EXPECT_FALSE(desk->save_and_export_naturasoft());
    settle();

    const Json record = stored()[0];
    EXPECT_EQ(record["paid"], true);
    EXPECT_EQ(record["document_kind"], "naturasoft_error");
    EXPECT_EQ(record["naturasoft_status"], "error");
    EXPECT_TRUE(record.value("naturasoft_error", "").starts_with("A NATURASOFT XML nem menthető: "));
    // No path is recorded, so the record does not point to a file that was not written.
    EXPECT_FALSE(record.contains("naturasoft_export_path"));
    const auto warning = last_of(PromptKind::Warning);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->title, QStringLiteral("NATURASOFT exporthiba"));
    // The operator sees the very text that is stored with the settlement.
    EXPECT_EQ(warning->text.toStdString(), record["naturasoft_error"].get<std::string>());
    EXPECT_TRUE(urls.opened().isEmpty());
    // The label comes from the record in the desk's memory, which shows that the error reached it
    // as well as the file.
    EXPECT_EQ(SettlementManagerDialog::payment_document_label(&desk->settlements[0]),
              QStringLiteral("NATURASOFT rendelés exportja sikertelen · számla még nincs"));
}

} // namespace
} // namespace vyx::gui::settlement::test
