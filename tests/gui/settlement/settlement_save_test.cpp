// Saving a settlement at the desk on a host whose venue-server confirmation is a fake that records
// what it was asked to confirm.
#include <functional>
#include <memory>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_record.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using look::PromptKind;

look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// A host that confirms every commit through its task factory and keeps what it confirmed.
class ConfirmingHost final : public SettlementHost
{
public:
    std::vector<Json> confirmed;
    std::vector<std::vector<Json>> saved;
    std::vector<std::string> calls;
    bool accept = true;

    bool has_saved_callback() const override { return true; }
    void apply_settlements_to_payment_rows(const std::vector<Json>& settlements) override
    {
        saved.push_back(settlements);
    }
    bool has_authority_commit() const override { return true; }
    TowerCommitTask prepare_settlement_authority_commit(const Json& settlement) override
    {
        confirmed.push_back(settlement);
        const bool committed = accept;
        return [committed] { return TowerCommitResult{committed, "venue-1", 4, Json::object()}; };
    }
    void show_settings(const QString& key) override { calls.push_back("show_settings " + key.toStdString()); }
};

payments::PaymentRow row(const std::string& licence, const std::string& rider, double box, double entry,
                         double prize)
{
    payments::PaymentRow charge;
    charge.license_no = licence;
    charge.rider_name = rider;
    charge.horse_no = licence + "0";
    charge.horse_name = "Csillag";
    charge.stable_fee = box;
    if (entry > 0)
        charge.entry_fees.set("Nevezés", entry);
    if (prize > 0)
        charge.prizes.set("1. hely", prize);
    return charge;
}

// Kiss Anna: box 12,000 and a prize of 15,000; Nagy Béla: box 10,000 and an entry of 3,000.
class SaveSettlement : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        billing = std::make_unique<billing::DesktopBillingSettings>(*settings, secrets);
    }
    void TearDown() override
    {
        desk.reset();
        TempDataDirTest::TearDown();
    }

    std::filesystem::path file() const { return data_dir() / "555/payments/settlements.json"; }

    SettlementManagerDialog& open(const std::vector<Json>& records = {}, bool embedded = false)
    {
        if (!records.empty())
            vyx::test::write_text_file(file(), Json{{"settlements", records}}.dump());
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.billing = billing.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        SettlementManagerArgs args;
        args.charges = {row("1001", "Kiss Anna", 12000, 0, 15000), row("1002", "Nagy Béla", 10000, 3000, 0)};
        args.state_file = file();
        args.embedded = embedded;
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    std::string id_of(const std::string& rider, const std::string& kind) const
    {
        for (const vyx::billing::PaymentItem& item : desk->items) {
            if (item.rider == rider && item.kind == kind)
                return item.id;
        }
        ADD_FAILURE() << rider << " " << kind;
        return {};
    }

    void tick(const std::vector<std::string>& ids)
    {
        for (int line = 0; line < desk->item_table->rowCount(); ++line) {
            QTableWidgetItem* box = desk->item_table->item(line, 0);
            const std::string id = box->data(Qt::UserRole).toString().toStdString();
            if (std::find(ids.begin(), ids.end(), id) != ids.end())
                box->setCheckState(Qt::Checked);
        }
    }

    void two_companies()
    {
        settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), true);
        settings->set_value(QStringLiteral("szamlazz_hu/company_profiles"),
                            QString::fromStdString(
                                Json{{"exempt", {{"name", "Mentes Kft."}, {"tax_number", "11111111-1-11"}}},
                                     {"taxable", {{"name", "Áfás Kft."}, {"tax_number", "22222222-2-22"}}}}
                                    .dump()));
    }

    std::optional<look::PromptCall> last_message() const
    {
        if (prompter.calls().empty())
            return std::nullopt;
        return prompter.calls().back();
    }

    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    std::unique_ptr<billing::DesktopBillingSettings> billing;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    ConfirmingHost host;
    std::unique_ptr<SettlementManagerDialog> desk;
};

TEST_F(SaveSettlement, RefusalsComeInOrderAndStoreNothing)
{
    // Every later check would refuse too; each step mends only the refusal just met.
    two_companies();
    settings->set_value(QStringLiteral("szamlazz_hu/desktop_compensation_enabled"), false);
    settings->set_value(QStringLiteral("szamlazz_hu/last_billing_name"), QString());
    SettlementManagerDialog& dialog = open();
    const std::string held = id_of("Nagy Béla", "entry");
    dialog.settlements.push_back(
        Json{{"id", "draft"}, {"billing_name", "Nagy Béla"}, {"item_ids", {held}}, {"paid", false}});
    tick({id_of("Kiss Anna", "box"), id_of("Kiss Anna", "prize")});
    dialog._checked_item_ids.insert(held);
    dialog.billing_name->clear();
    dialog.payment_method->setCurrentText(QStringLiteral("Bankkártya"));

    const std::vector<Json> before = dialog.settlements;
    const struct
    {
        const char* title;
        const char* text;
        std::function<void()> mend;
    } steps[] = {
        {"Már elszámolt tétel",
         "Ez a tétel már szerepel egy másik elszámolásban: Másik elszámolásban: Nagy Béla",
         [&] { dialog._checked_item_ids.erase(held); }},
        {"Cégenkénti elszámolás",
         "A kijelölés két cég tételeit tartalmazza. A cégenkénti bontásnál válaszd ki az egyik céget, majd a "
         "másikat külön rendezd.",
         [&] { settings->set_value(QStringLiteral("szamlazz_hu/two_companies_enabled"), false); }},
        {"Külön rendezendő tételek",
         "A programbeli költség–nyeremény kompenzáció ki van kapcsolva.\n\nJelölj ki csak költségtételeket "
         "vagy "
         "csak nyereményt, és készíts két külön elszámolást.",
         [&] { settings->set_value(QStringLiteral("szamlazz_hu/desktop_compensation_enabled"), true); }},
        {"Elszámolás", "Add meg a számlázási nevet.",
         [&] { dialog.billing_name->setText(QStringLiteral("Kiss Anna")); }},
        {"Hiányzó nyereménybizonylat",
         "Fizetett elszámoláshoz add meg a versenyző számlájának vagy a kifizetői bizonylatnak a számát.",
         [&] { dialog.counter_document_number->setText(QStringLiteral("VSZ-1")); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        EXPECT_FALSE(dialog.save_settlement(true, "none", true));
        ASSERT_TRUE(last_message());
        EXPECT_EQ(last_message()->title, QString::fromUtf8(step.title));
        EXPECT_EQ(last_message()->text, QString::fromUtf8(step.text));
        EXPECT_EQ(dialog.settlements, before);
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_TRUE(host.confirmed.empty());
        step.mend();
    }
    // The prizes cover the costs: nothing is payable by card, so the card check lets it through.
    EXPECT_TRUE(dialog.save_settlement(true, "none", false));
    EXPECT_EQ(host.confirmed.size(), 1u);
}

TEST_F(SaveSettlement, AReleasedRecordAndAnEmptySelectionAreRefusedFirst)
{
    SettlementManagerDialog& dialog = open({Json{{"id", "old"},
                                                 {"billing_name", ""},
                                                 {"item_ids", Json::array()},
                                                 {"paid", true},
                                                 {"payment_reversed", true},
                                                 {"assignment_released", true}}});
    const std::string bytes = vyx::test::read_text_file(file());
    dialog.load_selected_settlement(0);
    EXPECT_FALSE(dialog.save_settlement(true, "none", true));
    EXPECT_EQ(last_message()->title, QStringLiteral("Visszavont elszámolás"));
    EXPECT_EQ(last_message()->text,
              QStringLiteral("A visszavont előzmény nem írható felül. Válaszd az Új elszámolás műveletet."));

    dialog.new_settlement();
    dialog.billing_name->clear();
    EXPECT_FALSE(dialog.save_settlement(true, "none", true));
    EXPECT_EQ(last_message()->text, QStringLiteral("Válassz legalább egy tételt."))
        << "before the blank name";
    EXPECT_EQ(vyx::test::read_text_file(file()), bytes);
}

TEST_F(SaveSettlement, APrizeWithoutItsDocumentIsRefusedPaidAndAcceptedUnpaid)
{
    SettlementManagerDialog& dialog = open();
    tick({id_of("Kiss Anna", "prize")});
    dialog.billing_name->setText(QStringLiteral("Kiss Anna"));
    EXPECT_FALSE(dialog.save_settlement(true, "none", true));
    EXPECT_EQ(last_message()->title, QStringLiteral("Hiányzó nyereménybizonylat"));
    EXPECT_TRUE(dialog.advanced_panel->isVisibleTo(&dialog)) << "the field is shown to fill in";
    EXPECT_TRUE(dialog.save_settlement(false, "receipt_pending", false));
    ASSERT_EQ(dialog.settlements.size(), 1u);
    EXPECT_EQ(dialog.settlements[0]["paid"], false);
}

TEST_F(SaveSettlement, CostsAndPrizesAreSetOffAndThePrizeSurplusIsPaidOut)
{
    SettlementManagerDialog& dialog = open();
    tick({id_of("Kiss Anna", "box"), id_of("Kiss Anna", "prize")});
    EXPECT_EQ(dialog.setoff_label->text(), QStringLiteral("Beszámítás: 12 000 Ft"));
    EXPECT_EQ(dialog.payable_label->text(), QStringLiteral("Fizetendő: 3 000 Ft visszajár"));
    EXPECT_EQ(dialog.prize_label->text(), QStringLiteral("Nyeremények: − 15 000 Ft"));

    dialog.billing_name->setText(QStringLiteral("Kiss Anna"));
    dialog.counter_document_number->setText(QStringLiteral("VSZ-7"));
    dialog.payment_method->setCurrentText(QStringLiteral("Készpénz"));
    ASSERT_TRUE(dialog.save_settlement(true, "none", true));
    const Json& record = dialog.settlements.at(0);
    EXPECT_DOUBLE_EQ(record["organizer_claim"].get<double>(), 12000);
    EXPECT_DOUBLE_EQ(record["competitor_claim"].get<double>(), 15000);
    EXPECT_DOUBLE_EQ(record["setoff_amount"].get<double>(), 12000);
    EXPECT_DOUBLE_EQ(record["competitor_pays"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(record["organizer_pays"].get<double>(), 3000);
    EXPECT_EQ(record["tower_status"], "committed");
    EXPECT_EQ(record["tower_server_id"], "venue-1");
    EXPECT_EQ(record["tower_version"], 4);
    EXPECT_EQ(record["id"].get<std::string>().size(), 32u);
    ASSERT_EQ(host.saved.size(), 1u) << "the rows learn of the save";
    EXPECT_EQ(last_message()->title, QStringLiteral("Fizetés rögzítve"));
    EXPECT_EQ(last_message()->text,
              QStringLiteral("A fizetés rendben.\nAz összeg bekerült a házipénztárba.\n\nA fizetés számlázás "
                             "nélkül rögzítve."));

    EXPECT_EQ(dialog.cost_label->text(), QStringLiteral("Költségek: 12 000 Ft bruttó (9 449 Ft nettó)"));
    EXPECT_EQ(
        dialog.item_count_label->text(),
        QStringLiteral("Tételek: Box 1 db · 12 000 Ft | Nevezési díj 0 db · 0 Ft | Startdíj 0 db · 0 Ft | "
                       "Extra 0 db · 0 Ft"));

    settings->set_value(QStringLiteral("szamlazz_hu/desktop_compensation_enabled"), false);
    dialog.update_totals();
    EXPECT_EQ(dialog.setoff_label->text(), QStringLiteral("Beszámítás: letiltva · rendezd külön"));
    EXPECT_EQ(dialog.payable_label->text(),
              QStringLiteral("Külön rendezendő: 12 000 Ft költség / 15 000 Ft nyeremény"));
}

TEST_F(SaveSettlement, ARefusedCommitStoresNothing)
{
    const Json earlier = {
        {"id", "kept"}, {"billing_name", "Valaki"}, {"item_ids", Json::array()}, {"paid", true}};
    SettlementManagerDialog& dialog = open({earlier});
    const std::string bytes = vyx::test::read_text_file(file());
    host.accept = false;
    tick({id_of("Nagy Béla", "box")});
    dialog.billing_name->setText(QStringLiteral("Nagy Béla"));
    EXPECT_FALSE(dialog.save_settlement(true, "none", true));
    EXPECT_EQ(last_message()->title, QStringLiteral("A torony nem igazolta vissza"));
    EXPECT_EQ(last_message()->text, QStringLiteral("A torony nem fogadta el az elszámolást.\n\nA végleges "
                                                   "bizonylat kiállítása nem indult el."));
    EXPECT_EQ(dialog.settlements.size(), 1u);
    EXPECT_EQ(vyx::test::read_text_file(file()), bytes);
    EXPECT_TRUE(host.saved.empty());
}

TEST_F(SaveSettlement, AnExternalNumberIsUniquePerCompanyAndKind)
{
    two_companies();
    const Json recorded = {
        {"id", "earlier"},
        {"billing_name", "Valaki"},
        {"item_ids", Json::array()},
        {"paid", true},
        {"issuer_company", {{"id", "11111111"}, {"role", "exempt"}, {"name", "Mentes Kft."}}},
        {"external_document_type", "invoice"},
        {"external_document_number", "K-1"}};
    const struct
    {
        const char* role;
        const char* kind;
        bool accepted;
    } cases[] = {{"exempt", "invoice", false}, {"exempt", "receipt", true}, {"taxable", "invoice", true}};
    for (const auto& sample : cases) {
        SCOPED_TRACE(std::string(sample.role) + " " + sample.kind);
        SettlementManagerDialog& dialog = open({recorded});
        // The entry fee is exempt, the box fee taxable.
        tick({id_of("Nagy Béla", std::string(sample.role) == "exempt" ? "entry" : "box")});
        dialog.billing_name->setText(QStringLiteral("Nagy Béla"));
        dialog.payment_method->setCurrentText(QStringLiteral("Átutalás"));
        dialog.manual_company_document_type->setCurrentIndex(
            dialog.manual_company_document_type->findData(QString::fromUtf8(sample.kind)));
        dialog.manual_company_documents.at(QString::fromUtf8(sample.role))->setText(QStringLiteral(" K-1 "));
        EXPECT_EQ(dialog.save_settlement(true, "none", false), sample.accepted);
        if (!sample.accepted) {
            EXPECT_EQ(last_message()->title, QStringLiteral("Már rögzített bizonylat"));
            EXPECT_EQ(last_message()->text,
                      QStringLiteral("Ez a bizonylatszám ennél a cégnél már szerepel egy elszámolásban."));
            continue;
        }
        const Json& record = dialog.settlements.back();
        EXPECT_EQ(record["external_document_number"], "K-1");
        EXPECT_EQ(record["external_document_type"], sample.kind);
        EXPECT_EQ(record["document_kind"], sample.kind);
        EXPECT_EQ(record["issuer_company"]["role"], sample.role);
        EXPECT_EQ(record["issuer_items"].size(), 1u);
        EXPECT_EQ(record.contains("invoice_number"), std::string(sample.kind) == "invoice");
        EXPECT_EQ(record.contains("receipt_number"), std::string(sample.kind) == "receipt");
    }
}

TEST_F(SaveSettlement, TheInvoiceButtonWithAnExternalNumberRecordsItWithoutTheInvoicingService)
{
    two_companies();
    SettlementManagerDialog& dialog = open({}, true);
    tick({id_of("Nagy Béla", "entry")});
    dialog.billing_name->setText(QStringLiteral("Nagy Béla"));
    dialog.billing_address->clear();
    dialog.payment_method->setCurrentText(QStringLiteral("Átutalás"));
    dialog.manual_company_documents.at(QStringLiteral("exempt"))->setText(QStringLiteral("KSZ-2026/14"));
    ASSERT_TRUE(dialog.save_and_create_invoice());
    const Json& record = dialog.settlements.at(0);
    EXPECT_EQ(record["external_document"], true);
    EXPECT_EQ(record["invoice_number"], "KSZ-2026/14");
    EXPECT_EQ(record["manual_invoice_attached"], true);
    EXPECT_EQ(record["document_kind"], "invoice");
    EXPECT_TRUE(host.calls.empty()) << "no agent key was looked for";
    EXPECT_EQ(last_message()->text,
              QStringLiteral("A fizetés rendben.\nAz összeg bekerült az átutalások közé.\n\n"
                             "Cég: Mentes Kft.\nBizonylat: KSZ-2026/14"));
}

TEST_F(SaveSettlement, AReSaveKeepsWhatOthersWroteAndStartsTheNextPaymentCycle)
{
    open();
    const std::string box = id_of("Nagy Béla", "box");
    const Json reversed = {{"id", "r1"},
                           {"billing_name", "Nagy Béla"},
                           {"payment_method", "Készpénz"},
                           {"item_ids", {box}},
                           {"paid", true},
                           {"payment_reversed", true},
                           {"payment_reversed_at", "2026-05-01T11:00"},
                           {"invoice_pdf", "payments/invoices/E-1.pdf"},
                           {"naturasoft_status", "exported"},
                           {"online_payment_reference", "SP-77"},
                           {"desk_marker", "kept"},
                           {"tower_error", "régi hiba"}};
    SettlementManagerDialog& dialog = open({reversed});
    dialog.load_selected_settlement(0);
    ASSERT_TRUE(dialog.save_settlement(true, "none", false));
    ASSERT_EQ(dialog.settlements.size(), 1u);
    const Json stored = common::parse_json(vyx::test::read_text_file(file())).value()["settlements"][0];
    for (const Json* record : std::vector<const Json*>{&dialog.settlements[0], &stored}) {
        EXPECT_EQ((*record)["payment_cycle"], 2);
        EXPECT_EQ((*record)["payment_reversed"], false);
        EXPECT_FALSE(record->contains("payment_reversed_at"));
        EXPECT_EQ((*record)["invoice_pdf"], "payments/invoices/E-1.pdf");
        EXPECT_EQ((*record)["naturasoft_status"], "exported");
        EXPECT_EQ((*record)["online_payment_reference"], "SP-77");
        EXPECT_EQ((*record)["desk_marker"], "kept");
        EXPECT_FALSE(record->contains("tower_error"));
    }
    // The venue server is asked to confirm the record as the file now holds it.
    ASSERT_EQ(host.confirmed.size(), 1u);
    EXPECT_EQ(host.confirmed[0], commit_payload(stored));
}

TEST_F(SaveSettlement, ANewSelectionOfBothCompaniesHasNoSetOff)
{
    two_companies();
    SettlementManagerDialog& dialog = open();
    tick({id_of("Nagy Béla", "box"), id_of("Nagy Béla", "entry")});
    EXPECT_EQ(dialog.setoff_label->text(), QStringLiteral("Cégek között nincs beszámítás"));
    EXPECT_EQ(dialog.payable_label->text(), QStringLiteral("Válassz céget a külön rendezéshez"));
    EXPECT_EQ(dialog.company_cost_roles(), (std::vector<std::string>{"exempt", "taxable"}));
}

TEST_F(SaveSettlement, ANewRecordTakesTheCheckoutsAttachedInvoice)
{
    SettlementManagerDialog& dialog = open();
    dialog.apply_draft(SettlementDraft{{"billing_name", "Nagy Béla"},
                                       {"payment_method", "Átutalás"},
                                       {"item_ids", {id_of("Nagy Béla", "box")}},
                                       {"invoice_number", "KULSO-5"},
                                       {"invoice_currency", "HUF"},
                                       {"invoice_gross_total", 10000},
                                       {"invoice_net_total", 7874.02},
                                       {"invoice_issued_at", "2026-05-01T09:30"},
                                       {"manual_invoice_attached", true},
                                       {"document_kind", "invoice"}});
    ASSERT_TRUE(dialog.save_settlement(true, "none", false));
    const Json& record = dialog.settlements.at(0);
    EXPECT_EQ(record["document_kind"], "invoice");
    EXPECT_EQ(record["invoice_number"], "KULSO-5");
    EXPECT_EQ(record["invoiced_at"], "2026-05-01T09:30");
    EXPECT_EQ(record["invoice_currency"], "HUF");
    EXPECT_EQ(record["manual_invoice_attached"], true);
    EXPECT_DOUBLE_EQ(record["invoice_net_total"].get<double>(), 7874.02);
}

TEST(SettlementRecord, TheDeskNamesEachItemsVatCode)
{
    const vyx::billing::VatDefaults defaults = {{"extra|Széna", "5"}, {"extra|*", "18"}, {"box|*", "AAM"}};
    const struct
    {
        const char* kind;
        const char* label;
        const char* frozen;
        const char* code;
    } cases[] = {
        {"prize", "1. hely", "", "0"},   {"prize", "1. hely", "TAM", "TAM"}, {"extra", "Széna", "", "5"},
        {"extra", "Forgács", "", "18"},  {"box", "Boxdíj", "", "AAM"},       {"facility", "Nap", "", "27"},
        {"entry", "Nevezés", "", "TAM"}, {"start", "Start", " ", "TAM"},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(std::string(sample.kind) + " " + sample.label);
        vyx::billing::PaymentItem item;
        item.kind = sample.kind;
        item.label = sample.label;
        item.issuer_vat_rate = sample.frozen;
        EXPECT_EQ(desk_item_vat_rate(item, defaults, "27"), sample.code);
    }
}

TEST(SettlementRecord, APaidSaveOfAReversedPaymentStartsTheNextCycle)
{
    const struct
    {
        Json previous;
        bool paid;
        Json cycle; // null: no key
        bool reversed;
    } cases[] = {
        {{{"payment_reversed", true}, {"payment_reversed_at", "t"}}, true, 2, false},
        {{{"payment_reversed", true}, {"payment_cycle", 3}}, true, 4, false},
        {{{"payment_reversed", true}, {"payment_cycle", 0}}, true, 2, false},
        {{{"payment_reversed", true}, {"payment_cycle", 2}}, false, 2, true},
        {{{"payment_cycle", 2}}, true, 2, false},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.previous.dump() + (sample.paid ? " paid" : " unpaid"));
        const Json merged = merge_with_previous(Json{{"paid", sample.paid}}, sample.previous);
        EXPECT_EQ(merged.value("payment_cycle", Json()), sample.cycle);
        EXPECT_EQ(merged.value("payment_reversed", false), sample.reversed);
        EXPECT_EQ(merged.contains("payment_reversed_at"),
                  sample.reversed && sample.previous.contains("payment_reversed_at"));
    }
}

TEST(SettlementRecord, TheFirstHeldIdNamesItsLaterHolder)
{
    const std::vector<Json> records = {
        Json{{"id", "a"}, {"item_ids", {"x", "y"}}, {"paid", true}},
        Json{{"id", "b"}, {"item_ids", {"y"}}, {"paid", false}},
        Json{{"id", "c"},
             {"item_ids", {"z"}},
             {"paid", true},
             {"payment_reversed", true},
             {"assignment_released", true}},
    };
    const struct
    {
        std::optional<std::string> current;
        std::vector<std::string> ids;
        std::optional<std::size_t> holder;
    } cases[] = {
        {std::nullopt, {"z", "y", "x"}, 1}, // the released record holds nothing; y is held twice
        {std::nullopt, {"x"}, 0},
        {"a", {"x"}, std::nullopt},
        {std::nullopt, {"z", "w"}, std::nullopt},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.ids.front());
        EXPECT_EQ(first_conflicting_holder(records, sample.current, sample.ids), sample.holder);
    }
}

} // namespace
} // namespace vyx::gui::settlement
