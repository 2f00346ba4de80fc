// Reversing invoices, receipts and payments at the desk, and deleting drafts.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include "document_desk.h"
#include "hooked_prompter.h"

namespace vyx::gui::settlement
{
namespace
{

using namespace vyx::gui::settlement::test;

// Adds ready-made records and row selection to the document desk. The records refer to items by
// the ids the desk itself computes, which SetUp collects once before any test opens its own desk.
class Reversals : public DocumentDesk
{
protected:
    // A saved record as another desk left it in the file.
    static Json record(const std::string& id, bool paid, const std::string& kind, const std::string& item)
    {
        // The defaults describe a cash settlement of 10,000 owed by the competitor; tests
        // overwrite single fields to get the state they need.
        return Json{{"id", id},
                    {"paid", paid},
                    {"document_kind", kind},
                    {"item_ids", Json::array({item})},
                    {"billing_name", "Lovas Klub Kft."},
                    {"payment_method", "Készpénz"},
                    {"competitor_pays", 10000},
                    {"organizer_pays", 0}};
    }

    // Finds the id of a rider's first item of this kind. Without a match it returns an empty
    // string, which would end up in a record as an id that fits no item, so the names must be
    // those of the fixture rows.
    std::string item_of(const std::string& rider, const std::string& kind) const
    {
        for (const vyx::billing::PaymentItem& item : rows_items) {
            if (item.rider == rider && item.kind == kind)
                return item.id;
        }
        return {};
    }

    // The old selection is cleared first, since setSelected() adds to it. The rows must exist:
    // item() returns null beyond the end of the list and the result is used unchecked.
    void select_rows(const std::vector<int>& rows)
    {
        desk->settlement_list->clearSelection();
        for (const int row : rows)
            desk->settlement_list->item(row)->setSelected(true);
    }

    // A desk is opened just to let it turn the fixture rows into items. The items are copied out
    // and the desk is closed again, so that each test starts from a desk opened with its own
    // records.
    void SetUp() override
    {
        DocumentDesk::SetUp();
        // The item ids the desk makes of the fixture rows.
        open();
        rows_items = desk->items;
        desk.reset();
    }

    std::vector<vyx::billing::PaymentItem> rows_items;
};

// The first half goes through the refusals, which must leave the file untouched and the venue
// server unasked. The second half makes one reversal and checks what it records.
TEST_F(Reversals, APaymentReversalIsRefusedWhereThePartsSayAndRecordsItsHistoryOtherwise)
{
    const std::string box = item_of("Nagy Béla", "box");
    // This is the state a finished payment reversal leaves: no longer paid, its items released and
    // the reversal marked.
    Json released = record("r", false, "none", box);
    released["assignment_released"] = true;
    released["payment_reversed"] = true;
    struct Case
    {
        // A null title means that no particular message is expected, just that nothing changes.
        // The reason is given only where the desk gets as far as asking for one.
        const char* name;
        Json stored;
        std::optional<QString> reason;
        const char* title;
        const char* text;
    };
    // Two spaces count as no reason. The other two cases are turned down before the reason is
    // asked, so no answer is queued for them.
    const Case cases[] = {
        {"a blank reason", record("a", true, "none", box), QStringLiteral("  "), nullptr, nullptr},
        {"a second reversal", released, std::nullopt, "Fizetés visszavonása",
         "Ez az elszámolás már vissza lett vonva."},
        {"a failed receipt", record("e", true, "receipt_error", box), std::nullopt,
         "Folyamatban lévő bizonylat",
         "Előbb ellenőrizd és fejezd be a folyamatban lévő számla vagy nyugta kezelését."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old desk is closed before the prompter is emptied, so it cannot use it in between.
        // Assigning a new value keeps the same object, so references to it stay valid.
        desk.reset();
        prompter = look::ScriptedPrompter();
        open({c.stored});
        // Read after open(), so anything the desk may do while loading is not counted as a change
        // made by the reversal.
        const std::string before = vyx::test::read_text_file(payments_dir() / "settlements.json");
        select_rows({0});
        if (c.reason)
            prompter.answer_text(*c.reason);
        EXPECT_FALSE(desk->reverse_selected_payment());
        if (c.title) {
            ASSERT_FALSE(prompter.calls().empty());
            EXPECT_EQ(prompter.calls().back().title, QString::fromUtf8(c.title));
            EXPECT_EQ(prompter.calls().back().text, QString::fromUtf8(c.text));
        }
        EXPECT_EQ(vyx::test::read_text_file(payments_dir() / "settlements.json"), before);
        EXPECT_TRUE(host.confirmed.empty());
    }

    desk.reset();
    // A record that already has one entry in its history, with amounts that differ both from that
    // entry and from each other, so a mixed-up field would show.
    Json earlier = record("h", true, "none", box);
    earlier["payment_reversal_history"] = Json::array(
        {Json{{"at", "2026-05-01T10:00:00"}, {"reason", "első"}, {"received", 5000}, {"paid_out", 0}}});
    earlier["competitor_pays"] = 12000;
    earlier["organizer_pays"] = 2500;
    open({earlier});
    select_rows({0});
    // The spaces around the reason are there to be trimmed; both the record and its history must
    // hold "Téves rögzítés".
    prompter.answer_text(QStringLiteral(" Téves rögzítés "));
    prompter.answer_question(true);
    ASSERT_TRUE(desk->reverse_selected_payment());
    const Json kept = stored()[0];
    EXPECT_EQ(kept["paid"], false);
    EXPECT_EQ(kept["assignment_released"], true);
    EXPECT_EQ(kept["payment_reversal_reason"], "Téves rögzítés");
    // The new entry is appended, so the earlier one keeps index 0 and nothing of the history is
    // lost.
    ASSERT_EQ(kept["payment_reversal_history"].size(), 2u);
    const Json& entry = kept["payment_reversal_history"][1];
    EXPECT_EQ(entry["reason"], "Téves rögzítés");
    EXPECT_EQ(entry["payment_method"], "Készpénz");
    // The history takes its amounts from the record: received is competitor_pays, 12,000, and
    // paid_out is organizer_pays, 2,500.
    EXPECT_EQ(entry["received"], 12000);
    EXPECT_EQ(entry["paid_out"], 2500);
    // One time is used for both places, so the entry can be matched with the record's latest
    // reversal.
    EXPECT_EQ(entry["at"], kept["payment_reversed_at"]);
    ASSERT_EQ(host.confirmed.size(), 1u) << "committed as required before it is stored";
    EXPECT_EQ(host.confirmed[0]["payment_reversed"], true);
}

// Deletion works on the whole selection or not at all. One paid record stops it before the
// question, and one draft the venue server will not release keeps the other draft too.
TEST_F(Reversals, DeletingRemovesOnlyDraftsAndADraftTheVenueServerRefusesToReleaseStays)
{
    const std::string anna = item_of("Kiss Anna", "box");
    const std::string bela = item_of("Nagy Béla", "box");
    struct Case
    {
        // tower holds the venue server's answers in order; left is the number of records that must
        // remain; a null message means the deletion goes through.
        const char* name;
        std::vector<Json> records;
        std::deque<bool> tower;
        std::size_t left;
        const char* message;
    };
    Json held = record("held", false, "none", bela);
    // This status is what makes the draft a held one: the venue server knows of it and has to
    // accept its release before it may be deleted here.
    held["tower_status"] = "committed";
    // The held case has to stay last, because host.confirmed is emptied at the start of each round
    // and is checked once more after the loop.
    const Case cases[] = {
        {"two drafts",
         {record("d1", false, "none", anna), record("d2", false, "none", bela)},
         {},
         0,
         nullptr},
        {"paid plus draft",
         {record("p", true, "none", anna), record("d", false, "none", bela)},
         {},
         2,
         "A fizetett vagy bizonylatos elszámolásokat egyenként válaszd ki a visszavonáshoz / sztornózáshoz."},
        {"a held draft refused",
         {record("d", false, "none", anna), held},
         {false},
         2,
         "A torony nem fogadta el az elszámolást.\n\nA végleges bizonylat kiállítása nem indult el."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        prompter = look::ScriptedPrompter();
        host.confirmed.clear();
        host.answers = c.tower;
        open(c.records);
        select_rows({0, 1});
        // The confirmation is queued only where it is reached. With a paid record in the selection
        // the desk refuses first, and a queued answer would be left over.
        if (!c.message || std::string(c.name) == "a held draft refused")
            prompter.answer_question(true);
        desk->delete_selected_settlements();
        // The file and the desk's own list are compared separately, so that a deletion carried out
        // in just one of them is noticed.
        EXPECT_EQ(stored().size(), c.left);
        EXPECT_EQ(desk->settlements.size(), c.left);
        // After a successful deletion the question is still the latest prompt, so no further
        // message follows it.
        if (c.message)
            EXPECT_EQ(prompter.calls().back().text, QString::fromUtf8(c.message));
        else
            EXPECT_EQ(prompter.calls().back().text, QStringLiteral("Törlöd a kijelölt 2 elszámolást?"));
    }
    // The held draft was offered to the venue server as released.
    ASSERT_EQ(host.confirmed.size(), 1u);
    EXPECT_EQ(host.confirmed[0]["id"], "held");
    EXPECT_EQ(host.confirmed[0]["assignment_released"], true);
}

// Follows one settlement through an invoice, its reversal with the payment kept, a refused second
// reversal and a new invoice that moves the old one into the history.
TEST_F(Reversals, AReversedInvoiceKeepsThePaymentOnNoAndTheNextInvoiceArchivesIt)
{
    open();
    tick("Nagy Béla", {"box"});
    buyer();
    issue_invoice();
    // Kept for the end of the test, where the same number has to turn up in the history and no
    // longer on the record itself.
    const std::string first = stored()[0]["invoice_number"];

    // The Agent holds its answer: the desk keeps running meanwhile.
    Agent::Answer slow = Agent::invoice_pdf_answer("STORNO/1", "-10000", Agent::make_pdf("Sztorno"));
    // 800 ms against a timer of 20 ms leaves room for many ticks before the answer arrives.
    slow.delay = std::chrono::milliseconds(800);
    agent.push_answer(Agent::INVOICE_REVERSAL, slow);
    // The answers are queued in the order the desk asks: the reason, the warning that the step is
    // final, then whether the payment is to be released as well.
    prompter.answer_text(QStringLiteral("Hibás vevő"));
    prompter.answer_question(true);  // final
    prompter.answer_question(false); // keep the payment
    bool ticked_while_waiting = false;
    QTimer timer;
    timer.setInterval(20);
    // Counts only ticks at which the reversal number is not yet stored. One such tick is enough to
    // show that the event loop ran while the request was still open.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (stored()[0].value("storno_invoice_number", "").empty())
            ticked_while_waiting = true;
    });
    timer.start();
    desk->storno_invoice();
    // The reversal runs in the background, so its results may be read only after this wait.
    settle();
    timer.stop();
    EXPECT_TRUE(ticked_while_waiting);

    Json kept = stored()[0];
    EXPECT_EQ(kept["storno_invoice_number"], "STORNO/1");
    // The number is stored as received, but the slash in "STORNO/1" cannot stand in a file name
    // and becomes a hyphen: "STORNO-1-storno.pdf".
    EXPECT_EQ(kept["storno_invoice_pdf"], (payments_dir() / "invoices/STORNO-1-storno.pdf").string());
    EXPECT_TRUE(std::filesystem::exists(payments_dir() / "invoices/STORNO-1-storno.pdf"));
    EXPECT_EQ(kept["paid"], true);
    // The No to the third question means the items stay assigned to this settlement, so the
    // release mark must not even be present.
    EXPECT_FALSE(kept.contains("assignment_released"));
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Sztornó számla elkészült"));
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral(
                  "Sztornó számlaszám: STORNO/1\n\nA kapcsolódó fizetés nem lett visszavonva, továbbra is "
                  "rendezett maradt."));
    EXPECT_EQ(desk->payment_document_status->text(),
              QStringLiteral("Számlás befizetés · sztornózva: STORNO/1"));
    const auto reversal = agent.requests(Agent::INVOICE_REVERSAL);
    ASSERT_EQ(reversal.size(), 1u);
    EXPECT_NE(reversal[0].document.find("Hibás vevő"), std::string::npos);

    // A second reversal is refused, a new invoice is issued and the reversed one is archived.
    desk->storno_invoice();
    EXPECT_EQ(prompter.calls().back().text, QStringLiteral("A számla már sztornózva lett: STORNO/1"));
    // The two answers belong to create_invoice(); the refused reversal before it shows its message
    // without asking anything.
    prompter.answer_question(true);
    prompter.answer_question(false);
    desk->create_invoice();
    settle();
    kept = stored()[0];
    // The record now describes the new invoice. Its storno fields are gone from the top level and
    // stand in the history entry next to the first invoice's number, so the new invoice does not
    // look reversed.
    EXPECT_NE(kept["invoice_number"], first);
    EXPECT_FALSE(kept.contains("storno_invoice_number"));
    ASSERT_EQ(kept["invoice_history"].size(), 1u);
    EXPECT_EQ(kept["invoice_history"][0]["invoice_number"], first);
    EXPECT_EQ(kept["invoice_history"][0]["storno_invoice_number"], "STORNO/1");
    EXPECT_TRUE(kept["invoice_history"][0].contains("storno_invoice_pdf"));
    EXPECT_TRUE(prompter.failures().isEmpty())
        << prompter.failures().join(QStringLiteral("; ")).toStdString();
}

// Two separate matters: what a receipt reversal stores and sends, and what the operator hears when
// its background task does not start.
TEST_F(Reversals, AReversedReceiptIsStoredUnderASafeNameAndARefusedTaskIsTold)
{
    open();
    tick("Nagy Béla", {"box"});
    buyer();
    // Both answers are used up by save_receipt(), so the queue is empty again before the reversal
    // is prepared.
    prompter.answer_question(true);
    prompter.answer_question(false);
    ASSERT_TRUE(desk->save_receipt());
    settle();
    const std::string id = stored()[0]["id"];

    // A number with a slash and a space, both of which have to be replaced in the file name.
    agent.push_answer(Agent::RECEIPT_REVERSAL,
                      Agent::receipt_answer("NYGTA/2026 9", "-10000", Agent::make_pdf("Sztorno nyugta")));
    prompter.answer_question(true);
    ASSERT_TRUE(desk->storno_receipt());
    settle();
    const auto sent = agent.requests(Agent::RECEIPT_REVERSAL);
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the settlement's own id behind a fixed prefix, so it can be traced back
    // to the record it belongs to.
    EXPECT_NE(sent[0].document.find("kavro-storno-" + id), std::string::npos);
    const Json kept = stored()[0];
    EXPECT_EQ(kept["storno_receipt_number"], "NYGTA/2026 9");
    // "NYGTA/2026 9" turns into "NYGTA-2026-9" here, while the number on the record keeps its
    // original spelling.
    EXPECT_EQ(kept["storno_receipt_pdf"], (payments_dir() / "receipts/NYGTA-2026-9-storno.pdf").string());
    EXPECT_EQ(kept["paid"], true) << "the payment stays recorded";
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Nyugta sztornózva"));

    // A receipt whose task cannot start is told, not claimed started.
    desk.reset();
    Json other = record("x", true, "receipt", item_of("Kiss Anna", "box"));
    other["receipt_number"] = "NYGTA-2026-5";
    open({other});
    select_rows({0});
    // Set by hand so that the reversal works on this record, whatever selecting the row has
    // loaded.
    desk->current_id = "x";
    // With the task runner closed no new task is accepted, which is the failure this part needs.
    desk->background_tasks->close();
    prompter.answer_question(true);
    EXPECT_FALSE(desk->storno_receipt());
    EXPECT_EQ(prompter.calls().back().title, QStringLiteral("Nyugta sztornó"));
    EXPECT_EQ(prompter.calls().back().text,
              QStringLiteral("A nyugtasztornó háttérfeladata nem indítható el."));
}

// The desk on the billing page reloads its list whenever the rows are refreshed, also while one of its
// prompts is open. What the operator answered about is found again by its id afterwards.
class ReloadUnderPrompt : public Reversals
{
protected:
    // The base SetUp comes first because it opens a desk of its own, which should still be the
    // ordinary one. Desks opened later are embedded and ask through the hooked prompter.
    void SetUp() override
    {
        Reversals::SetUp();
        embedded = true;
        prompter_in_use = &hooked;
    }

    // While the prompt of this title is open, the file is replaced and the rows refreshed once.
    void reload_during(const QString& title, std::vector<Json> records)
    {
        // Runs each time a prompt opens and acts once, on the first one with the wanted title. The
        // records are moved into the hook, so they live as long as it does.
        hooked.while_open = [this, title, records = std::move(records)](const QString& open_title) {
            if (open_title != title || reloaded)
                return;
            // Set before the refresh, so that a prompt opened as a result of it cannot start a
            // second reload. Tests also use it to make sure the reload took place.
            reloaded = true;
            // The file is rewritten first, because the refresh below is what makes the desk read
            // it.
            vyx::test::write_text_file(payments_dir() / "settlements.json",
                                       Json{{"settlements", records}}.dump());
            desk->refresh_charges_in_place(rows());
        };
    }

    // Wraps the scripted prompter: answers are still queued on prompter and calls are read back
    // from it, while while_open gets its turn during each prompt.
    HookedPrompter hooked{prompter};
    bool reloaded = false;
};

// The one message for all actions that lose their record during a question, kept in one place so
// that the tests compare the same wording.
QString gone_text()
{
    return QStringLiteral("A kiválasztott elszámolás a kérdés közben kikerült a listából (az adatok "
                          "frissültek), ezért a művelet leállt; semmi sem változott. Válaszd ki újra az "
                          "elszámolást, ha még szükséges.");
}

// The desk must find the settlement by id after the prompt. Working by row would reverse b when it
// has moved into a's place, and going on with the old copy would reverse a record that is no
// longer there.
TEST_F(ReloadUnderPrompt, AStornoGoesOnlyToTheRecordAskedAbout)
{
    const std::string box = item_of("Nagy Béla", "box");
    // Both variants have the id "a" and the same item; they differ in the kind of document, and
    // each case uses the one that fits its action.
    Json invoiced = record("a", true, "invoice", box);
    invoiced["invoice_number"] = "E-2026-1";
    Json receipted = record("a", true, "receipt", box);
    receipted["receipt_number"] = "NYGTA-2026-1";
    // Another settlement that took the first place of the list.
    Json other = record("b", true, "invoice", item_of("Kiss Anna", "box"));
    other["invoice_number"] = "E-2026-9";
    struct Case
    {
        const char* name;
        bool invoice;
        std::vector<Json> reloaded;
        bool reversed; // else told that the record is gone
    };
    // For invoices and receipts alike: an empty list, a list with only b, and a list where a has
    // moved from row 0 to row 1.
    const Case cases[] = {
        {"invoice: the record gone", true, {}, false},
        {"invoice: another in its place", true, {other}, false},
        {"invoice: the same record again", true, {other, invoiced}, true},
        {"receipt: the record gone", false, {}, false},
        {"receipt: another in its place", false, {other}, false},
        {"receipt: the same record again", false, {other, receipted}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        prompter = look::ScriptedPrompter();
        // The hook fires only while this is false, so it has to be put back for each round.
        reloaded = false;
        const std::string action = c.invoice ? Agent::INVOICE_REVERSAL : Agent::RECEIPT_REVERSAL;
        // The agent goes on collecting requests across the rounds, so the number sent in this one
        // is a difference.
        const std::size_t sent_before = agent.requests(action).size();
        open({c.invoice ? invoiced : receipted});
        desk->load_selected_settlement(0);
        if (c.invoice) {
            agent.push_answer(Agent::INVOICE_REVERSAL,
                              Agent::invoice_pdf_answer("STORNO/1", "-10000", Agent::make_pdf("Sztorno")));
            prompter.answer_text(QStringLiteral("Hibás vevő"));
            prompter.answer_question(true);  // final
            prompter.answer_question(false); // keep the payment
            // The reload happens at the first prompt, the one for the reason, so the questions
            // after it already meet the changed list.
            reload_during(QStringLiteral("Sztornó oka"), c.reloaded);
            desk->storno_invoice();
        } else {
            agent.push_answer(Agent::RECEIPT_REVERSAL,
                              Agent::receipt_answer("NYGTA-2026-2", "-10000", Agent::make_pdf("Sztorno")));
            prompter.answer_question(true);
            // A receipt reversal has a single question, so the reload is tied to that one.
            reload_during(QStringLiteral("Nyugta sztornó"), c.reloaded);
            desk->storno_receipt();
        }
        settle();
        // Without this check a changed prompt title would let the cases pass with no reload at
        // all.
        ASSERT_TRUE(reloaded);
        const std::size_t sent = agent.requests(action).size() - sent_before;
        const Json kept = stored();
        if (!c.reversed) {
            EXPECT_EQ(sent, 0u);
            // The prepared answer was not used and would otherwise be waiting for the next round.
            agent.clear_answer(action);
            // The file must still be exactly what the reload wrote; for the case with no records
            // that is an empty array.
            EXPECT_EQ(kept, Json(c.reloaded)) << "nothing is written";
            EXPECT_EQ(prompter.calls().back().text, gone_text());
            continue;
        }
        ASSERT_EQ(sent, 1u);
        ASSERT_EQ(kept.size(), 2u);
        // b keeps the first place unchanged and the reversal lands on a in the second, although a
        // was in the first when the question was asked.
        EXPECT_EQ(kept[0], other);
        EXPECT_EQ(kept[1]["id"], "a");
        EXPECT_EQ(kept[1].value(c.invoice ? "storno_invoice_number" : "storno_receipt_number", ""),
                  c.invoice ? "STORNO/1" : "NYGTA-2026-2");
    }
}

// The stored record is released in either case. The form is a separate matter: it may be reset
// only if it still shows that record, or b would lose its card payment on screen.
TEST_F(ReloadUnderPrompt, AReleasedCardPaymentResetsTheFormOnlyWhileItsRecordIsLoaded)
{
    // A successful card payment of the record's own item, so that loading it keeps the card state.
    const auto card_paid = [this](const std::string& id, const std::string& rider, const char* transaction) {
        const std::string item = item_of(rider, "box");
        // Item amounts of costs are negative, while the card payment and competitor_pays are
        // positive, hence the absolute value. The amount has to fit the item for the card state to
        // survive loading.
        double amount = 0.0;
        for (const vyx::billing::PaymentItem& candidate : rows_items)
            if (candidate.id == item)
                amount = std::abs(candidate.amount);
        Json paid = record(id, true, "none", item);
        paid["payment_method"] = "Bankkártya";
        paid["card_payment_status"] = "successful";
        paid["card_transaction_id"] = transaction;
        paid["card_payment_at"] = "2026-05-01T10:00:00";
        paid["card_payment_amount"] = amount;
        paid["competitor_pays"] = amount;
        return paid;
    };
    Json invoiced = card_paid("a", "Nagy Béla", "AUTH-A");
    invoiced["document_kind"] = "invoice";
    invoiced["invoice_number"] = "E-2026-1";
    const Json other = card_paid("b", "Kiss Anna", "AUTH-B");
    struct Case
    {
        const char* name;
        bool other_loaded; // the operator loaded b while the question was open
    };
    for (const Case& c :
         {Case{"the reversed record still loaded", false}, Case{"another record loaded", true}}) {
        SCOPED_TRACE(c.name);
        desk.reset();
        prompter = look::ScriptedPrompter();
        open({invoiced, other});
        // b is loaded first to prove that it shows a successful card payment on its own; then a is
        // loaded, which is the one to be reversed.
        desk->load_selected_settlement(1);
        ASSERT_EQ(desk->current_id, std::optional<std::string>("b"));
        ASSERT_EQ(desk->card_payment_status, QStringLiteral("successful")) << "b loads with its card state";
        desk->load_selected_settlement(0);
        ASSERT_EQ(desk->current_id, std::optional<std::string>("a"));
        agent.push_answer(Agent::INVOICE_REVERSAL,
                          Agent::invoice_pdf_answer("STORNO/1", "-10000", Agent::make_pdf("Sztorno")));
        prompter.answer_text(QStringLiteral("Hibás vevő"));
        prompter.answer_question(true); // final
        prompter.answer_question(true); // release the payment
        // Loads b at the last question, after the operator has already agreed to the reversal of
        // a.
        hooked.while_open = [this, &c](const QString& title) {
            if (c.other_loaded && title == QStringLiteral("Kapcsolódó fizetés visszavonása"))
                desk->load_selected_settlement(1);
        };
        desk->storno_invoice();
        settle();
        // The hook refers to the loop's case and to nothing that outlives it, so it is removed
        // before the round ends.
        hooked.while_open = nullptr;
        const Json kept = stored();
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].value("card_payment_status", ""), "pending") << "the reversed record is released";
        // The default "-" tells a missing field from an emptied one: the id must be there and be
        // blank.
        EXPECT_EQ(kept[0].value("card_transaction_id", "-"), "");
        if (c.other_loaded) {
            ASSERT_EQ(desk->current_id, std::optional<std::string>("b"));
            EXPECT_EQ(desk->card_payment_status, QStringLiteral("successful")) << "b's card state stays";
            EXPECT_EQ(desk->card_transaction_id->text(), QStringLiteral("AUTH-B"));
        } else {
            EXPECT_EQ(desk->card_payment_status, QStringLiteral("pending"));
            EXPECT_TRUE(desk->card_transaction_id->text().isEmpty());
        }
    }
}

// The reversal has to start from the record as it stands after the prompt, not from the copy taken
// before it, or a change made on another machine would be overwritten.
TEST_F(ReloadUnderPrompt, APaymentReversalIsBuiltOnTheRecordFoundAgain)
{
    const std::string box = item_of("Nagy Béla", "box");
    const Json paid = record("a", true, "none", box);
    Json changed = paid;
    changed["note"] = "a másik gépen írt megjegyzés";
    Json released = paid;
    released["assignment_released"] = true;
    released["payment_reversed"] = true;
    struct Case
    {
        const char* name;
        std::vector<Json> reloaded;
        // Null also covers the case where the record is gone; that one is told apart by its name
        // further down and expects the common message.
        const char* told; // null: reversed
    };
    const Case cases[] = {
        {"the record gone", {record("b", true, "none", item_of("Kiss Anna", "box"))}, nullptr},
        {"released meanwhile", {released}, "Ez az elszámolás már vissza lett vonva."},
        {"changed meanwhile", {changed}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        prompter = look::ScriptedPrompter();
        host.confirmed.clear();
        reloaded = false;
        open({paid});
        select_rows({0});
        prompter.answer_text(QStringLiteral("Téves rögzítés"));
        prompter.answer_question(true);
        // The same title appears on the desk's payment reversal prompts, and the reload is made at
        // the first of them.
        reload_during(QStringLiteral("Fizetés visszavonása"), c.reloaded);
        const bool reversed = desk->reverse_selected_payment();
        ASSERT_TRUE(reloaded);
        const bool gone = std::string(c.name) == "the record gone";
        // True for "changed meanwhile" alone: there gone is false and told is null.
        EXPECT_EQ(reversed, !gone && !c.told);
        if (gone || c.told) {
            // The venue server must not hear of a reversal that is then given up.
            EXPECT_TRUE(host.confirmed.empty());
            EXPECT_EQ(stored(), Json(c.reloaded));
            EXPECT_EQ(prompter.calls().back().text, c.told ? QString::fromUtf8(c.told) : gone_text());
            continue;
        }
        ASSERT_EQ(stored().size(), 1u);
        const Json kept = stored()[0];
        EXPECT_EQ(kept["assignment_released"], true);
        EXPECT_EQ(kept["payment_reversal_reason"], "Téves rögzítés");
        EXPECT_EQ(kept["note"], "a másik gépen írt megjegyzés") << "built on the newer copy";
    }
}

// The chosen drafts are remembered by id, so a new order does no harm, but if one is missing or no
// longer a draft, nothing is deleted.
TEST_F(ReloadUnderPrompt, ADeletionAfterAReloadDeletesTheChosenDraftsOrNothing)
{
    const Json d1 = record("d1", false, "none", item_of("Kiss Anna", "box"));
    const Json d2 = record("d2", false, "none", item_of("Nagy Béla", "box"));
    const Json x = record("x", false, "none", item_of("Kiss Anna", "start"));
    Json d1_paid = d1;
    d1_paid["paid"] = true;
    struct Case
    {
        const char* name;
        std::vector<Json> before;
        std::vector<int> chosen;
        std::vector<Json> reloaded;
        std::vector<Json> after;
        bool told;
    };
    // In the first case rows 0 and 1 hold d1 and d2 before the reload and x and d2 after it.
    // Deleting by row would leave d1; deleting by id leaves x. In the other two cases the list
    // after the attempt equals the reloaded one.
    const Case cases[] = {
        {"reordered", {d1, d2, x}, {0, 1}, {x, d2, d1}, {x}, false},
        {"one gone and another in its row", {d1, d2}, {0}, {x, d2}, {x, d2}, true},
        {"paid meanwhile", {d1, d2}, {0}, {d1_paid, d2}, {d1_paid, d2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.reset();
        prompter = look::ScriptedPrompter();
        reloaded = false;
        open(c.before);
        select_rows(c.chosen);
        // The operator agrees in all three cases, so where nothing is deleted it is the desk that
        // stops.
        prompter.answer_question(true);
        reload_during(QStringLiteral("Elszámolások törlése"), c.reloaded);
        desk->delete_selected_settlements();
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(stored(), Json(c.after));
        // The list in memory must agree with the file after the reload, also when the deletion was
        // given up.
        EXPECT_EQ(desk->settlements.size(), c.after.size());
        if (c.told) {
            EXPECT_EQ(prompter.calls().back().text, gone_text());
        }
    }
}

// The menu is opened over the second row while the first is selected, and must act on the row
// under the pointer.
TEST_F(Reversals, TheListsMenuSelectsTheRowUnderThePointerAndOffersReversalAndDeletion)
{
    open({record("a", false, "none", item_of("Kiss Anna", "box")),
          record("b", false, "none", item_of("Nagy Béla", "box"))});
    // The list has to be shown and laid out before visualItemRect() can give a usable position.
    desk->show();
    QApplication::processEvents();
    select_rows({0});
    QStringList offered;
    // The menu keeps control until it is closed, so the reading and closing are queued beforehand
    // and run from the menu's own event loop.
    QTimer::singleShot(0, [&offered] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* action : menu->actions())
                offered << (action->isSeparator() ? QStringLiteral("-") : action->text());
            menu->close();
        }
    });
    // The point is taken from the item's rectangle in the list's own coordinates, so it hits the
    // row whatever the font or row height.
    const QRect second = desk->settlement_list->visualItemRect(desk->settlement_list->item(1));
    desk->show_settlement_context_menu(second.center());
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Új elszámolás"), QStringLiteral("-"),
                                    QStringLiteral("Fizetés visszavonása / bizonylat sztornózása…"),
                                    QStringLiteral("Kijelölt elszámolások törlése")}));
    // The first row has lost its selection, so a deletion from the menu would concern b alone.
    ASSERT_EQ(desk->settlement_list->selectedItems().size(), 1);
    EXPECT_EQ(desk->settlement_list->row(desk->settlement_list->selectedItems()[0]), 1);
    // The row is loaded as well as marked, because the reversal entry works on the settlement that
    // is open.
    EXPECT_EQ(desk->current_id, std::optional<std::string>("b"));
}

} // namespace
} // namespace vyx::gui::settlement
