// How the desk and what it opens read on screen: every prompt and window it raises, and the item table's
// payment state under a tick and under the highlight.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "document_desk.h"
#include "gui/look/screenshot.h"
#include "gui/settlement/invoice_partners.h"
#include "hooked_prompter.h"
#include "program_look.h"

namespace vyx::gui::settlement
{
namespace
{

using namespace vyx::gui::settlement::test;

// Normal text needs 4.5 to read (WCAG AA); the light text of the desk on a light ground gets about 1.1.
constexpr double READABLE = 4.5;

// Adds a prompter that measures each dialog as it appears. Every reading is stored under the
// window's title, so a test can tell both that a window came up and how well its worst label
// reads.
class DeskLook : public DocumentDesk
{
protected:
    void SetUp() override
    {
        DocumentDesk::SetUp();
        // Must be set before a test calls open(), as the desk receives its prompter when it is
        // built.
        prompter_in_use = &hooked;
        hooked.read_dialogs = true;
        on_dialog = [this](QDialog& shown) {
            hooked.readings.emplace_back(shown.windowTitle(), worst_label(shown));
        };
    }

    // Goes through the item id, because the table can be in another order than desk->items. It
    // gives -1 when the rider has no item of that kind in the table.
    int row_of(const std::string& rider, const std::string& kind) const
    {
        for (int row = 0; row < desk->item_table->rowCount(); ++row) {
            const std::string id =
                desk->item_table->item(row, 0)->data(Qt::UserRole).toString().toStdString();
            for (const vyx::billing::PaymentItem& item : desk->items)
                if (item.id == id && item.rider == rider && item.kind == kind)
                    return row;
        }
        return -1;
    }

    // How the payment state cell of the row reads as the table paints it now.
    TextReading state_cell(int row) const
    {
        // Lets pending changes of tick, focus and selection take effect before the picture is
        // taken.
        QApplication::processEvents();
        QTableWidget& table = *desk->item_table;
        const QImage image = table.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The viewport is grabbed without the headers, so the cell's rectangle fits the picture as
        // it is. Two pixels are taken off each side to keep the cell's edge lines out of the
        // reading.
        return read_text(image, table.visualItemRect(table.item(row, 1)).adjusted(2, 2, -2, -2),
                         table.item(row, 1)->text());
    }

    HookedPrompter hooked{prompter};
};

// A paid record with an invoice number gives the reversal cases something to reverse; the item id
// comes from the caller because it has to exist on the desk.
Json invoiced_record(const std::string& item)
{
    return Json{{"id", "szamlas"},
                {"paid", true},
                {"document_kind", "invoice"},
                {"invoice_number", "E-2026-7"},
                {"item_ids", Json::array({item})},
                {"billing_name", "Lovas Klub Kft."},
                {"billing_address", "1051 Budapest, Fő utca 1."},
                {"payment_method", "Átutalás"}};
}

TEST_F(DeskLook, EveryPromptAndWindowTheDeskRaisesReadsOnItsGround)
{
    // Both names contain Lovas, so the later lookup for that word has two matches and must ask
    // which one is meant.
    write_partner_directory(*settings,
                            {InvoicePartner{"p1", "Lovas Klub Kft.", "1051 Budapest", "", "", "", ""},
                             InvoicePartner{"p2", "Lovas Bt.", "2000 Szentendre", "", "", "", ""}});
    // Opened once only to learn an item id, then closed and opened again with a record that holds
    // this item.
    open();
    const std::string box = desk->items.front().id;
    desk.reset();
    SettlementManagerDialog& dialog = open({invoiced_record(box)});
    dialog.resize(1300, 800);
    dialog.show();

    struct Case
    {
        const char* prompt;
        std::function<void()> raise;
    };
    // The cases run in this order on one desk, and nothing resets it between them. The second
    // reversal case relies on the invoice loaded by the first, so keep their order.
    const Case cases[] = {
        {"Tétel megjegyzése", [&] { dialog.edit_item_note(dialog.items.front()); }},
        {"Boxdíj cseréje",
         [&] {
             dialog.box_fee_options = {{"Kőbox", 45000, 57150}, {"Mobil box", 30000, 38100}};
             dialog.populate_items({});
             // The row is looked up after the refill, when the cells are those of the new table
             // contents.
             dialog.item_clicked(dialog.item_table->item(row_of("Nagy Béla", "box"), 5));
         }},
        {"Mentett cég kiválasztása",
         [&] {
             dialog.billing_name->setText(QStringLiteral("lovas"));
             dialog.company_lookup_button->click();
         }},
        {"Elszámolás",
         [&] {
             // With no settlement chosen, the delete call has nothing to remove and shows a
             // message instead.
             dialog.settlement_list->clearSelection();
             dialog.delete_selected_settlements();
         }},
        {"Vevők", [&] { dialog.partner_directory_button->click(); }},
        {"Sztornó oka",
         [&] {
             dialog.load_selected_settlement(0);
             dialog.storno_invoice();
         }},
        {"Sztornó számla véglegesítése",
         [&] {
             // The prepared reason carries the call past the first prompt to the final question,
             // which the previous case does not reach.
             prompter.answer_text(QStringLiteral("Hibás vevő"));
             dialog.storno_invoice();
         }},
        {"E-mail értesítők", [&] { dialog.show_email_notifications(); }},
        {"Számlakép előnézet – még nincs kiállítva",
         [&] {
             // Leaves the loaded invoice first, so that the preview is of a settlement not yet
             // issued.
             dialog.new_settlement();
             tick("Nagy Béla", {"box"});
             dialog.view_invoice();
         }},
        {"Külföldi számla nyelve",
         [&] {
             // A DE number marks a buyer from abroad, which brings up the choice of invoice
             // language.
             buyer(QStringLiteral("DE123456789"));
             dialog.invoice_button->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        // Without this, a window from an earlier case could pass for the one expected now.
        hooked.readings.clear();
        c.raise();
        const auto shown =
            std::find_if(hooked.readings.begin(), hooked.readings.end(),
                         [&](const auto& reading) { return reading.first == QString::fromUtf8(c.prompt); });
        // A case that raised nothing would otherwise pass, since the loop below would have no
        // readings to check.
        ASSERT_NE(shown, hooked.readings.end()) << "the desk did not raise it";
        // Checks every window the case raised, not just the named one: the final reversal
        // question, for example, comes after the reason prompt.
        for (const auto& [title, reading] : hooked.readings) {
            SCOPED_TRACE(title.toStdString() + ": \"" + reading.text.toStdString() + "\" " +
                         reading.ink.name().toStdString() + " on " + reading.ground.name().toStdString());
            EXPECT_GE(reading.contrast, READABLE);
        }
    }
}

TEST_F(DeskLook, TheUnpaidStateReadsUnderATickAndUnderTheHighlight)
{
    SettlementManagerDialog& dialog = open();
    dialog.resize(1300, 800);
    dialog.show();
    const int row = row_of("Nagy Béla", "box");
    ASSERT_GE(row, 0);
    // Makes sure the cell really shows the unpaid text before its contrast is measured.
    ASSERT_EQ(dialog.item_table->item(row, 1)->text(), QStringLiteral("Nincs"));

    struct Case
    {
        const char* name;
        bool ticked;
        bool highlighted;
    };
    // A tick and the highlight can each change the colours of the cell, so all four combinations
    // are measured.
    const Case cases[] = {
        {"plain", false, false},
        {"ticked", true, false},
        {"highlighted", false, true},
        {"ticked and highlighted", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one table, so both the highlight and the tick are set afresh each time.
        dialog.item_table->clearSelection();
        dialog.item_table->item(row, 0)->setCheckState(c.ticked ? Qt::Checked : Qt::Unchecked);
        if (c.highlighted) {
            // Qt can paint a selection differently in a table without focus, so the highlight is
            // measured with focus.
            dialog.item_table->setFocus();
            dialog.item_table->selectRow(row);
        }
        const TextReading reading = state_cell(row);
        SCOPED_TRACE(reading.ink.name().toStdString() + " on " + reading.ground.name().toStdString());
        EXPECT_GE(reading.contrast, READABLE);
    }
}

TEST_F(DeskLook, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    // Created before the desk and in scope until the last picture is saved.
    vyx::test::ProgramLook program_look;
    open();
    const std::string box = desk->items.front().id;
    desk.reset();
    SettlementManagerDialog& dialog = open({invoiced_record(box)});
    dialog.resize(1400, 820);
    dialog.show();
    tick("Kiss Anna", {"box", "start"});
    dialog.item_table->setFocus();
    const int highlighted = row_of("Nagy Béla", "box");
    dialog.item_table->selectRow(highlighted);
    QApplication::processEvents();
    // The picture shows the row highlighted as on screen: its cells stand on the selection colour.
    ASSERT_TRUE(dialog.item_table->selectionModel()->isRowSelected(highlighted, QModelIndex()));
    const QImage picture = dialog.item_table->viewport()->grab().toImage();
    const QRect lovas = dialog.item_table->visualRect(dialog.item_table->model()->index(highlighted, 2));
    // Only the ground is compared, to prove that the saved picture has the selection colour and
    // not just a selected row in the model. The one-pixel inset keeps the grid lines out.
    EXPECT_EQ(read_text(picture, lovas.adjusted(1, 1, -1, -1), QString()).ground.name(),
              QStringLiteral("#0b5276"));
    look::save_screenshot(dialog, QStringLiteral("settlement-items-selected-row"));

    // The reversal's reason prompt over the desk, as the real prompter builds it.
    QInputDialog reason(&dialog);
    reason.setWindowTitle(QStringLiteral("Sztornó oka"));
    reason.setLabelText(QStringLiteral("A sztornó oka:"));
    reason.setTextValue(QStringLiteral("Hibás vevőnév"));
    // Opened with show() and not exec(), so the test goes on to the picture without waiting for an
    // answer.
    reason.show();
    QApplication::processEvents();
    look::save_screenshot(reason, QStringLiteral("settlement-storno-reason"));
    QMessageBox final_question(
        QMessageBox::Question, QStringLiteral("Sztornó számla véglegesítése"),
        QStringLiteral("Biztosan sztornózod a(z) E-2026-7 számlát?\nEz végleges művelet."),
        QMessageBox::Yes | QMessageBox::No, &dialog);
    final_question.show();
    QApplication::processEvents();
    look::save_screenshot(final_question, QStringLiteral("settlement-storno-question"));
}

} // namespace
} // namespace vyx::gui::settlement
