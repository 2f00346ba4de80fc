/*
 * Checks how invoice buyers are matched, remembered, backfilled and edited, first on plain vectors
 * and then through the settlement desk. The desk tests store a known directory in a temporary
 * settings file, open the desk on it, act on its fields and read the directory back from the
 * settings. Where the directory window opens, a dialog runner passed to the desk plays the
 * operator. Answers must be queued in the scripted prompter before the action that asks for them.
 */
#include "gui/settlement/invoice_partners.h"

#include <memory>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../../support/gui/recording_settlement_host.h"
#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/screenshot.h"
#include "gui/settlement/invoice_partner_directory_dialog.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;

// All arguments are strings, so only their order tells them apart: id, name, tax number, address,
// email. Fields not listed here keep their defaults.
InvoicePartner partner(std::string id, std::string name, std::string tax, std::string address = {},
                       std::string email = {})
{
    InvoicePartner out;
    out.partner_id = std::move(id);
    out.billing_name = std::move(name);
    out.tax_number = std::move(tax);
    out.billing_address = std::move(address);
    out.billing_email = std::move(email);
    return out;
}

// The tests rely on these positions and gaps: index 0 has no tax number, index 1 is the only one
// with a tax number, and index 2 lacks an address. Tests that change the list work on a copy.
const std::vector<InvoicePartner> DIRECTORY = {
    partner("p1", "Kovács Kft.", "", "1111 Budapest"),
    partner("p2", "Lovas Bt.", "12345678-1-42", "2000 Szentendre"),
    partner("p3", "Nagy Béla", "", "", "bela@example.hu"),
};

// The tax number decides as soon as the field holds something. In the second case its digits
// 12345678142 belong to index 1, which beats the name of index 0. Names are compared without
// regard to case or extra spaces.
TEST(InvoicePartners, TheFormMatchesByTaxDigitsElseByFoldedName)
{
    const struct
    {
        const char* tax;
        const char* name;
        // Index into DIRECTORY, or -1 when no buyer matches.
        int expected;
    } cases[] = {
        {"12345678142", "", 1},
        {"12345678-1-42", "Kovács Kft.", 1},
        {" kovács kft. ", "", -1}, // a tax field of no digits and no name
        {"", " kovács kft. ", 0},
        {"", "KOVÁCS  KFT.", 0},
        {"", "Kovacs Kft.", -1},              // accents count
        {"99999999-1-42", "Kovács Kft.", -1}, // an unmatched tax number ignores the name
        {"", "   ", -1},
    };
    // The inputs are added to the message because a failure inside the loop would otherwise not
    // tell which case it was.
    for (const auto& sample : cases)
        EXPECT_EQ(matching_partner_index(DIRECTORY, sample.tax, sample.name), sample.expected)
            << sample.tax << " / " << sample.name;
}

TEST(InvoicePartners, RememberingUpdatesTheKnownBuyerAndAppendsANewOne)
{
    std::vector<InvoicePartner> partners = DIRECTORY;
    // Same tax digits, another spelling: the entry keeps its id and its values the record lacks.
    EXPECT_EQ(
        remember_partner(
            partners,
            invoice_partner_from_json(Json{{"billing_name", "Lovas Bt"}, {"tax_number", "12345678142"}}), ""),
        "p2");
    // The record's spelling replaces the stored one, while the address, which the record doesn't
    // mention, stays.
    EXPECT_EQ(partners[1].billing_name, "Lovas Bt");
    EXPECT_EQ(partners[1].billing_address, "2000 Szentendre");
    // A name only is kept by a save.
    const std::string id =
        remember_partner(partners, invoice_partner_from_json(Json{{"billing_name", " Tóth Ede "}}), "");
    // Stops the test here if nothing was appended, as the next lines read index 3.
    ASSERT_EQ(partners.size(), 4u);
    // The spaces around the name in the record are trimmed before it is stored.
    EXPECT_EQ(partners[3].billing_name, "Tóth Ede");
    EXPECT_EQ(partners[3].partner_id, id);
    // The record carried no id, so the new entry receives a generated one of 32 characters.
    EXPECT_EQ(id.size(), 32u);
    // A tax number without a name is not enough for a new entry: the returned id is empty and the
    // list stays at four.
    EXPECT_TRUE(remember_partner(partners, invoice_partner_from_json(Json{{"tax_number", "1"}}), "").empty());
    EXPECT_EQ(partners.size(), 4u);
}

TEST(InvoicePartners, BackfillAddsOnlyBuyersWithDetailsFillsGapsAndRunsOnce)
{
    std::vector<InvoicePartner> partners = DIRECTORY;
    // Of the four records the first adds nothing, the second matches index 0 in spite of its lower
    // case, the third fills the address of index 2, and the fourth is new and has an email. That
    // gives 3 + 1 = 4 entries.
    const std::vector<Json> records = {
        Json{{"billing_name", "Tóth Ede"}}, // a name alone
        Json{{"billing_name", "kovács kft."}, {"billing_address", "9999 Máshol"}, {"tax_number", ""}},
        Json{{"billing_name", "Nagy Béla"}, {"billing_address", "3000 Hatvan"}},
        Json{{"billing_name", "Új Vevő"}, {"billing_email", "uj@example.hu"}},
    };
    // True reports that the list was changed.
    EXPECT_TRUE(backfill_partners(partners, records));
    ASSERT_EQ(partners.size(), 4u);
    EXPECT_EQ(partners[0].billing_address, "1111 Budapest") << "a known value is not overwritten";
    EXPECT_EQ(partners[2].billing_address, "3000 Hatvan") << "a gap is filled";
    EXPECT_EQ(partners[3].billing_name, "Új Vevő");
    // A snapshot to compare with, so the second run is checked on every entry and not just by its
    // return value.
    const std::vector<InvoicePartner> once = partners;
    EXPECT_FALSE(backfill_partners(partners, records));
    EXPECT_EQ(partners, once);
}

TEST(InvoicePartners, TheWindowsSaveOfAKnownNameOverwritesItWhole)
{
    std::vector<InvoicePartner> partners = DIRECTORY;
    // The edited buyer has no id, so it is found by name and takes over the id p2.
    EXPECT_EQ(save_edited_partner(partners, partner("", "Lovas Bt.", "", "", "iroda@lovas.hu"), ""), "p2");
    ASSERT_EQ(partners.size(), 3u);
    // Unlike remember_partner, which keeps what a record lacks, this save also clears the tax
    // number and address that were left empty.
    EXPECT_EQ(partners[1], partner("p2", "Lovas Bt.", "", "", "iroda@lovas.hu"));
}

// A made-up screen, so the desk's geometry doesn't depend on the display of the machine running
// the tests.
look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// Every test gets a new fixture, and with it its own data folder, settings file and prompter; the
// directory starts out as DIRECTORY.
class PartnerDesk : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base goes first because data_dir() is used on the next line.
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        write_partner_directory(*settings, DIRECTORY);
    }
    void TearDown() override
    {
        // The desk holds plain pointers to the settings and the other members, so it is destroyed
        // while they and the data folder still exist.
        desk.reset();
        TempDataDirTest::TearDown();
    }

    // The reference is valid until the next open(), which replaces the desk. Anything the desk
    // should find at its start, in the settings or in the state file, must be written before this
    // call.
    SettlementManagerDialog& open(look::DialogRunner runner = {})
    {
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.host = &host;
        deps.dialog_runner = std::move(runner);
        SettlementManagerArgs args;
        // The same path is used by the test that writes a state file of its own; the two must stay
        // equal.
        args.state_file = data_dir() / "555/payments/settlements.json";
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    static InvoicePartnerDirectoryDialog& directory_of(QDialog& dialog)
    {
        // A cast to a reference throws std::bad_cast when another dialog was opened, which fails
        // the test.
        return dynamic_cast<InvoicePartnerDirectoryDialog&>(dialog);
    }

    std::unique_ptr<app::SettingsStore> settings;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    vyx::test::RecordingSettlementHost host;
    // Declared last, so it is destroyed before the members it points to even without TearDown.
    std::unique_ptr<SettlementManagerDialog> desk;
};

TEST_F(PartnerDesk, ADeletionInTheWindowIsKeptAfterClosing)
{
    // Queued beforehand, because the deletion asks for confirmation while the runner is still at
    // work.
    prompter.answer_question(true);
    // The lambda runs inside open_partner_directory() below and not here; its return value stands
    // for the result of the dialog.
    SettlementManagerDialog& dialog = open([](QDialog& window) {
        InvoicePartnerDirectoryDialog& directory = directory_of(window);
        // Listed by name: Kovács, Lovas, Nagy.
        directory.list->setCurrentRow(1);
        EXPECT_EQ(directory.tax_field->text(), QStringLiteral("12345678-1-42"));
        EXPECT_TRUE(directory.delete_button->isEnabled());
        EXPECT_TRUE(directory.delete_partner());
        EXPECT_FALSE(directory.delete_button->isEnabled());
        directory.close_button->click();
        return window.result();
    });
    dialog.open_partner_directory();
    const std::vector<InvoicePartner> stored = read_partner_directory(*settings);
    // p1 and p3 are left, so p3 has moved up to index 1.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].partner_id, "p3");
    EXPECT_TRUE(dialog.billing_name->text().isEmpty()) << "nothing was handed back";
    ASSERT_EQ(prompter.calls().size(), 1u);
    EXPECT_EQ(prompter.calls()[0].text, QStringLiteral("Biztosan törlöd ezt a vevőt?\n\nLovas Bt."));
}

TEST_F(PartnerDesk, UsingAnUnsavedNewBuyerStoresItAndFillsTheForm)
{
    SettlementManagerDialog& dialog = open([](QDialog& window) {
        InvoicePartnerDirectoryDialog& directory = directory_of(window);
        directory.new_partner();
        // The first click finds an empty name: it raises the one information prompt counted below
        // and leaves the window without a chosen partner. The second click, after the name is
        // typed, succeeds.
        directory.use_button->click();
        EXPECT_FALSE(directory.chosen_partner) << "a buyer without a name is refused";
        directory.name_field->setText(QStringLiteral(" Szabó Péter "));
        directory.address_field->setText(QStringLiteral("4000 Debrecen"));
        directory.use_button->click();
        return window.result();
    });
    dialog.open_partner_directory();
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Information).size(), 1u);
    // The typed name had spaces around it; the form receives it trimmed.
    EXPECT_EQ(dialog.billing_name->text(), QStringLiteral("Szabó Péter"));
    EXPECT_EQ(dialog.billing_address->text(), QStringLiteral("4000 Debrecen"));
    EXPECT_TRUE(dialog.advanced_toggle->isChecked());
    const std::vector<InvoicePartner> stored = read_partner_directory(*settings);
    ASSERT_EQ(stored.size(), 4u);
    // The form remembers the id of the entry just stored, so later edits go to that entry.
    EXPECT_EQ(dialog._active_partner_id.toStdString(), stored[3].partner_id);
}

TEST_F(PartnerDesk, LeavingTheNameFieldFillsANewSettlementWholeAndASavedOneOnlyInItsGaps)
{
    SettlementManagerDialog& dialog = open();
    dialog.billing_name->setText(QStringLiteral("lovas bt."));
    // setText() doesn't emit editingFinished, so leaving the field is imitated by emitting the
    // signal.
    emit dialog.billing_name->editingFinished();
    EXPECT_EQ(dialog.tax_number->text(), QStringLiteral("12345678-1-42"));
    EXPECT_EQ(dialog.billing_address->text(), QStringLiteral("2000 Szentendre"));
    EXPECT_EQ(dialog.company_lookup_status->text(),
              QStringLiteral("Mentett partner elérhetőségei betöltve."));

    // A current id turns the form into a saved settlement, for which only empty fields may be
    // filled.
    dialog.current_id = "saved";
    // One gap and one value of its own: the tax number should come back from the directory, the
    // address should stay as typed.
    dialog.tax_number->clear();
    dialog.billing_address->setText(QStringLiteral("Saját cím"));
    emit dialog.billing_name->editingFinished();
    EXPECT_EQ(dialog.billing_address->text(), QStringLiteral("Saját cím"));
    EXPECT_EQ(dialog.tax_number->text(), QStringLiteral("12345678-1-42"));
    // Index 1 is p2, whose address was 2000 Szentendre until this edit.
    EXPECT_EQ(read_partner_directory(*settings)[1].billing_address, "Saját cím")
        << "the edited buyer is remembered under its id";
}

TEST_F(PartnerDesk, AFoundBuyerFillsTheGapsButNeverRespellsTheTypedName)
{
    // Replaces the fixture's directory with one buyer, spelled with a small ö so that it differs
    // from every typed form below.
    write_partner_directory(*settings, {partner("p9", "Szűcs ödön 2", "", "6720 Szeged", "odon@example.hu")});
    struct Case
    {
        const char* typed;
        bool saved_settlement;
    };
    for (const Case& c :
         {Case{"Szűcs Ödön 2", false}, Case{"SZŰCS ÖDÖN 2", false}, Case{"Szűcs Ödön 2", true}}) {
        SCOPED_TRACE(std::string(c.typed) + (c.saved_settlement ? " (saved)" : " (new)"));
        // Each case starts with a new desk and empty fields, while the settings are shared by all
        // three.
        SettlementManagerDialog& dialog = open();
        // Set before the signal is emitted, since the fill depends on whether the settlement is
        // saved.
        if (c.saved_settlement)
            dialog.current_id = "saved";
        dialog.billing_name->setText(QString::fromUtf8(c.typed));
        emit dialog.billing_name->editingFinished();
        EXPECT_EQ(dialog.billing_name->text(), QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog.billing_address->text(), QStringLiteral("6720 Szeged"));
        EXPECT_EQ(dialog.billing_email->text(), QStringLiteral("odon@example.hu"));
        // What a save stores is what the field shows.
        EXPECT_EQ(dialog.draft_state()["billing_name"], std::string(c.typed));
    }
}

TEST_F(PartnerDesk, TheNameCompletionPopupIsDark)
{
    SettlementManagerDialog& dialog = open();
    // The popup belongs to the name field, which has to be on screen for it to open.
    dialog.show();
    QCompleter* completer = dialog.billing_name->completer();
    ASSERT_NE(completer, nullptr);
    // None of the three names begins with o, but Kovács and Lovas contain it.
    completer->setCompletionPrefix(QStringLiteral("o"));
    completer->complete();
    QAbstractItemView* popup = completer->popup();
    // Checked before the grab, as the picture of a popup that didn't open would prove nothing.
    ASSERT_TRUE(popup->isVisible());
    const QImage picture = popup->grab().toImage();
    // The right end of the first and of the last row: the list's own background, past the names.
    for (const int y : {6, picture.height() - 6}) {
        const QColor background = picture.pixelColor(picture.width() - 6, y);
        // Lightness runs from 0 for black to 1 for white.
        EXPECT_LT(background.lightnessF(), 0.3) << y << " " << background.name().toStdString();
    }
    popup->hide();
}

TEST_F(PartnerDesk, ANameAloneIsNotRememberedByEditingAndOnlyTheTypedContactDefaultChanges)
{
    SettlementManagerDialog& dialog = open();
    // Written after the desk is open, so the form's own contact field is empty. An edit that saved
    // every default would overwrite this value with nothing.
    settings->set_value(QStringLiteral("szamlazz_hu/last_contact_name"), QStringLiteral("Régi Kapcsolat"));
    dialog.billing_name->setText(QStringLiteral("Tóth Ede"));
    emit dialog.billing_name->editingFinished();
    // Still the three buyers of DIRECTORY: a name without details isn't stored by editing.
    EXPECT_EQ(read_partner_directory(*settings).size(), 3u);
    dialog.billing_email->setText(QStringLiteral("ede@example.hu"));
    emit dialog.billing_email->editingFinished();
    // The email is the first detail, so now the buyer is added.
    EXPECT_EQ(read_partner_directory(*settings).size(), 4u);
    EXPECT_EQ(settings->text(QStringLiteral("szamlazz_hu/last_billing_email")),
              QStringLiteral("ede@example.hu"));
    EXPECT_EQ(settings->text(QStringLiteral("szamlazz_hu/last_contact_name")),
              QStringLiteral("Régi Kapcsolat"));
    // The phone was not typed, so its key must not even be created.
    EXPECT_FALSE(settings->contains(QStringLiteral("szamlazz_hu/last_contact_phone")));
}

TEST_F(PartnerDesk, AMalformedDirectoryReadsEmptyAndTheBackfillReplacesIt)
{
    // A valid JSON object where a list is expected; it takes the place of the directory written by
    // SetUp.
    settings->set_value(QStringLiteral("szamlazz_hu/partner_directory"),
                        QStringLiteral("{\"nem\": \"tömb\"}"));
    // Has to exist before open(), because the backfill takes its buyers from this file when the
    // desk is built. The address makes the buyer worth adding.
    vyx::test::write_text_file(data_dir() / "555/payments/settlements.json",
                               R"({"settlements": [{"id": "a", "billing_name": "Kiss Anna",
                                   "billing_address": "1111 Budapest", "item_ids": []}]})");
    open();
    const std::vector<InvoicePartner> stored = read_partner_directory(*settings);
    // One entry and not four: nothing of the earlier directory survives.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].billing_name, "Kiss Anna");
}

TEST_F(PartnerDesk, DirectoryScreenshot)
{
    std::vector<InvoicePartner> partners = DIRECTORY;
    partners[2].contact_phone = "+36 30 123 4567";
    // The markup in the name shows whether the list treats it as plain text; the check on item 0
    // expects the tags unchanged.
    partners.push_back(partner("p4", "<b>Csillag</b> Lovarda", "87654321-2-13", "8000 Székesfehérvár"));
    // Opened from the desk, as the operator sees it: the desk's sheet reaches it.
    InvoicePartnerDirectoryDialog directory(partners, prompter, &open());
    // By name the order is Csillag, Kovács, Lovas, Nagy, so row 2 is Lovas.
    directory.list->setCurrentRow(2);
    directory.show();
    QApplication::processEvents();
    EXPECT_EQ(directory.list->item(0)->text(), QStringLiteral("<b>Csillag</b> Lovarda"));
    directory.search->setText(QStringLiteral("kovacs"));
    EXPECT_EQ(directory.list->count(), 1) << "the search ignores accents";
    // Brings back all rows, so the picture shows the full list.
    directory.search->clear();
    look::save_screenshot(directory, QStringLiteral("settlement-partner-directory"));
}

} // namespace
} // namespace vyx::gui::settlement
