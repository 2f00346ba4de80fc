// A desk that was given no opener (the program's own payments window gives none) opens issued documents
// and export folders with the desktop's default handler.
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "document_desk.h"

namespace vyx::gui::settlement
{
namespace
{

using namespace vyx::gui::settlement::test;

// Stands in for the desktop's handler of local files: QDesktopServices hands every file address to it.
class FileHandler : public QObject
{
    Q_OBJECT

public:
    // The slot is registered by name, so open() has to remain a slot with exactly that name and a
    // QUrl parameter. The registration holds for the whole process.
    FileHandler() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Unregistered on destruction, so that later file addresses are not sent to an object that is
    // gone.
    ~FileHandler() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// The handler is a member and thus registered before SetUp() runs and before a desk can open
// something.
class Opening : public DocumentDesk
{
protected:
    FileHandler handler;
};

TEST_F(Opening, AnIssuedDocumentOpensItsPdfAndADraftShowsThePreview)
{
    // Opened first without records, just to learn the box item's id for the records below.
    open();
    std::string box;
    for (const vyx::billing::PaymentItem& item : desk->items)
        if (item.rider == "Nagy Béla" && item.kind == "box")
            box = item.id;
    ASSERT_FALSE(box.empty());
    const std::filesystem::path invoice = payments_dir() / "invoices" / "E-2026-1.pdf";
    const std::filesystem::path receipt = payments_dir() / "receipts" / "NYGTA-2026-3.pdf";
    // The files have to exist: a record whose PDF is missing falls back to the preview, as the
    // third case shows.
    vyx::test::write_text_file(invoice, Agent::make_pdf("Szamla"));
    vyx::test::write_text_file(receipt, Agent::make_pdf("Nyugta"));
    struct Case
    {
        const char* name;
        Json record;
        std::optional<std::filesystem::path> opened; // nothing: the draft preview
    };
    const Case cases[] = {
        {"an invoice",
         {{"id", "a"}, {"paid", true}, {"invoice_number", "E-2026-1"}, {"invoice_pdf", invoice.string()}},
         invoice},
        {"a receipt",
         {{"id", "b"}, {"paid", true}, {"receipt_number", "NYGTA-2026-3"}, {"receipt_pdf", receipt.string()}},
         receipt},
        {"a PDF gone from the disk",
         {{"id", "c"},
          {"paid", true},
          {"invoice_number", "E-2026-2"},
          {"invoice_pdf", (payments_dir() / "invoices" / "E-2026-2.pdf").string()}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Desk, dialog titles and opened addresses are reset so that the counts below belong to
        // this case alone.
        desk.reset();
        dialogs.clear();
        handler.opened.clear();
        Json record = c.record;
        record["item_ids"] = Json::array({box});
        record["billing_name"] = "Lovas Klub Kft.";
        open({record});
        desk->load_selected_settlement(0);
        desk->view_invoice();
        // The two ways exclude each other: an opened PDF brings up no dialog, and the preview
        // sends nothing to the handler.
        if (c.opened) {
            ASSERT_EQ(handler.opened.size(), 1);
            EXPECT_EQ(handler.opened[0], QUrl::fromLocalFile(QString::fromStdString(c.opened->string())));
            EXPECT_TRUE(dialogs.empty());
        } else {
            EXPECT_TRUE(handler.opened.isEmpty());
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0], QStringLiteral("Számlakép előnézet – még nincs kiállítva"));
        }
    }
}

TEST_F(Opening, ANaturasoftExportOpensItsFolder)
{
    settings->set_value(QStringLiteral("naturasoft/enabled"), true);
    open();
    tick("Nagy Béla", {"box"});
    buyer();
    ASSERT_TRUE(desk->save_and_export_naturasoft());
    settle();
    ASSERT_EQ(handler.opened.size(), 1);
    // The address is the export folder itself, without a company's subfolder.
    EXPECT_EQ(handler.opened[0],
              QUrl::fromLocalFile(QString::fromStdString((payments_dir() / "naturasoft").string())));
}

} // namespace
} // namespace vyx::gui::settlement

#include "settlement_opening_test.moc"
