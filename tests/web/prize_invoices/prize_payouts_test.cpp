/*
 * Checks the prize invoice rules from the text up: number, amount and date parsing, reading of the
 * callback XML, storing of PDF files, and then verification, event matching and settlement against
 * a database. The first tests need no database. The PrizeRules tests run once for each backend;
 * they build accounts, events and rider invoices with the fixture's helpers, pass a Record through
 * the function under test, and compare both the changed Record and the stored rows.
 */
#include "web/prize_invoices/prize_payouts.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/files.h"
#include "prize_fixture.h"

namespace vyx::web::prize_invoices
{
namespace
{

using nlohmann::json;

// Eight digits are enough to match a longer tax number that begins with them. Seven digits do not
// match even themselves, and a difference in the eighth digit is a mismatch.
TEST(PrizeNumbers, TaxAndAccountNumberRules)
{
    EXPECT_EQ(normalize_tax_number("12345678-2-13"), "12345678213");
    EXPECT_TRUE(tax_numbers_match("12345678-2-13", "12345678"));
    EXPECT_FALSE(tax_numbers_match("1234567", "1234567"));
    EXPECT_FALSE(tax_numbers_match("12345678", "12345679-2-13"));

    // Valid forms are 16 or 24 digits, or HU followed by 26 digits. Spaces, hyphens and the case
    // of HU do not count. The second row is one digit short, and the fifth has a letter in place
    // of a digit.
    const struct
    {
        std::string number;
        bool valid;
    } accounts[] = {
        {"HU42 1177 3016 1111 1018 0000 0000", true},
        {"HU42 1177 3016 1111 1018 0000 000", false},
        {"11773016-11111018", true},
        {"11773016", false},
        {"11773016-1111101A", false},
        {"11773016-11111018-00000000", true},
        {"hu42117730161111101800000000", true},
    };
    for (const auto& c : accounts) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(valid_account_number(c.number), c.valid);
    }
    // Normalizing only strips and upper-cases. It does not judge the length, so this fragment
    // passes through although it is no valid account number.
    EXPECT_EQ(normalize_account_number("hu42 1177-3016"), "HU4211773016");
}

// A half goes to the even neighbour: 12500.50 gives 12500 and 12501.50 gives 12502. A space may
// group the thousands and a comma may mark the decimals. Text that is not a plain amount, exponent
// form included, gives 0 and no exception.
TEST(PrizeNumbers, AmountsRoundHalvesToEven)
{
    EXPECT_EQ(amount_from_text("12500.50"), 12500);
    EXPECT_EQ(amount_from_text("12501.50"), 12502);
    EXPECT_EQ(amount_from_text("30 000,00"), 30000);
    EXPECT_EQ(amount_from_text("1e5"), 0);
    EXPECT_EQ(amount_from_text("abc"), 0);
    // A time after the date is dropped. A date in day-first order gives no value.
    EXPECT_EQ(date_from_text("2026-04-20T10:00:00"), "2026-04-20");
    EXPECT_EQ(date_from_text("20.04.2026"), std::nullopt);
}

TEST(SzamlazzCallback, ReadsTheFieldsAndRefusesAnIncompleteIdentity)
{
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<szamla xmlns="http://www.szamlazz.hu/szamla"><alap><id>SZ-1</id><szamlaszam>E-2026-7</szamlaszam>
<kelt>2026-04-20</kelt><telj>2026-04-19</telj><fizh>2026-05-05</fizh><devizanem>huf</devizanem>
<sztornozott>igen</sztornozott><rendelesszam>R-1</rendelesszam><megjegyzes>Verseny 42</megjegyzes></alap>
<szallito><nev>Lovas Kft.</nev><adoszam>11223344-2-13</adoszam><bank><bankszamla>11773016-11111018</bankszamla></bank></szallito>
<vevo><nev>Rendező Kft.</nev><adoszam>99887766-2-41</adoszam></vevo>
<osszegek><totalossz><brutto>30000,50</brutto></totalossz></osszegek></szamla>)";
    // Values are normalized while they are read: "huf" becomes "HUF", "igen" becomes true, tax
    // numbers keep only their digits, and "30000,50" is rounded to the even 30000. The fulfilment
    // date comes from telj, not from kelt, which is a day later here.
    const auto data = parse_szamlazz_incoming_xml(xml);
    EXPECT_EQ(data["external_id"], "SZ-1");
    EXPECT_EQ(data["invoice_number"], "E-2026-7");
    EXPECT_EQ(data["currency"], "HUF");
    EXPECT_EQ(data["is_cancelled"], true);
    EXPECT_EQ(data["supplier_tax_number"], "11223344213");
    EXPECT_EQ(data["buyer_tax_number"], "99887766241");
    EXPECT_EQ(data["gross_huf"], 30000);
    EXPECT_EQ(data["fulfilled_on"], "2026-04-19");
    EXPECT_EQ(data["comment"], "Verseny 42");

    auto incomplete = xml;
    // Cuts out the 13 characters of the id element. The XML stays well formed, so the refusal can
    // come only from the absent identity.
    incomplete.replace(incomplete.find("<id>SZ-1</id>"), 13, "");
    try {
        parse_szamlazz_incoming_xml(incomplete);
        // Reached only if the call returned normally. FAIL records the failure and leaves the
        // test.
        FAIL();
    } catch (const PrizeInvoiceError& error) {
        EXPECT_STREQ(error.what(), "A Számlázz.hu üzenetből hiányzik az azonosító, számlaszám vagy adószám.");
    }
    // XML that breaks off in the middle is reported as std::invalid_argument.
    EXPECT_THROW(parse_szamlazz_incoming_xml("<szamla><alap>"), std::invalid_argument);
}

TEST(SaveDocument, StaysUnderTheFolderWhateverTheSubFolderText)
{
    vyx::test::TempDir dir;
    Settings settings;
    settings.prize_invoices_dir = (dir.path() / "store").string();
    // The limit is small so that both sides are cheap to test: the good file has 13 bytes, the
    // oversized one below 104.
    settings.max_prize_invoice_bytes = 64;
    common::FakeClock clock;
    const std::string pdf = "%PDF-1.4 tiny";
    // Parts made of dots are dropped, a space becomes a hyphen, a leading slash is ignored and a
    // backslash separates folders like a slash. If nothing usable is left, the folder is
    // "ismeretlen". Only an empty text stores straight into the base folder.
    const struct
    {
        std::string folder;
        std::string stored_under;
    } cases[] = {
        {"a/../b c", "a/b-c"}, {"../../etc", "etc"},   {"/abs/olute", "abs/olute"},
        {"...", "ismeretlen"}, {"..\\..\\win", "win"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The original name tries to climb out of the folder and the extension is in capitals.
        // Neither may show up in the stored path.
        const auto stored = save_document(settings, clock, pdf, "../../szamla.pdf", ".PDF", c.folder);
        const std::filesystem::path base = settings.prize_invoices_dir;
        EXPECT_EQ(stored.path.parent_path(), c.stored_under.empty() ? base : base / c.stored_under);
        EXPECT_EQ(stored.path.filename().string().substr(0, 9), "20260501-");
        EXPECT_EQ(stored.path.extension(), ".pdf");
        // The name is the day with its hyphen (9 characters), 24 generated characters and ".pdf"
        // (4). The day comes from the fake clock, which stands at 2026-05-01.
        EXPECT_EQ(stored.path.filename().string().size(), 9u + 24u + 4u);
        EXPECT_EQ(stored.sha256, common::sha256_hex(pdf));
        EXPECT_EQ(common::read_file(stored.path), pdf);
    }
    // Nine bytes are within the limit, so this refusal is about the content and not the size.
    try {
        save_document(settings, clock, "not a pdf", "x.pdf");
        FAIL();
    } catch (const PrizeInvoiceError& error) {
        EXPECT_STREQ(error.what(), "A feltöltött dokumentum nem érvényes PDF-fájl.");
    }
    // The long content starts with %PDF, so its size is the only reason to refuse it. Both ends of
    // the range give the same message.
    for (const std::string& content : {std::string(), "%PDF" + std::string(100, 'x')}) {
        try {
            save_document(settings, clock, content, "x.pdf");
            FAIL();
        } catch (const PrizeInvoiceError& error) {
            EXPECT_STREQ(error.what(), "A számlafájl üres vagy nagyobb a megengedett méretnél.");
        }
    }
}

// Gives the fixture a suite name of its own, which the instantiation at the end binds to the
// backends.
class PrizeRules : public test::PrizeTest
{};

TEST_P(PrizeRules, VerificationSplitsThePrizeAgainstTheCosts)
{
    // The licence is written "LIC 1" on the account, "lic1" on the entry and "LIC1" on the rider
    // invoice. The amounts come out right only if spaces and case are ignored in the comparison.
    const auto account = add_account("anna@lovas.test", "LIC 1", "11223344-2-13");
    add_event("42", {{"lic1", 30000}, {"OTHER", 5000}});
    // With a total of 0 the costs come from the items: 8000.5 and 4000 make 12000 after rounding.
    // The prize item, the negative amount and the amount that is not a number are left out.
    add_rider_invoice(
        "42", "LIC1", 0,
        R"([{"kind":"entry","amount":8000.5},{"kind":"Prize","amount":99},)"
        R"({"kind":"box","amount":4000},{"kind":"x","amount":-5},{"kind":"y","amount":"n/a"}])");
    // This belongs to another licence at the same event and must not raise the costs above 12000.
    add_rider_invoice("42", "OTHER", 7000);
    // The compensated part is the smaller of costs and gross, and the transfer is the rest of the
    // gross. For 30000 that is 12000 and 18000. For 10000 the whole gross is set off and nothing
    // is transferred.
    const struct
    {
        std::int64_t gross;
        std::int64_t compensated;
        std::int64_t transfer;
        std::string status;
    } cases[] = {
        {30000, 12000, 18000, "ready"}, {10000, 10000, 0, "needs_review"}, // amount does not match the prize
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gross);
        auto session = db->session();
        auto invoice = invoice_record("E-" + std::to_string(c.gross), c.gross, account, "42");
        const auto result = verify_invoice(session, invoice);
        session.commit();
        EXPECT_EQ(invoice.integer("expected_prize_huf"), 30000);
        EXPECT_EQ(invoice.integer("cost_total_huf"), 12000);
        EXPECT_EQ(invoice.integer("compensated_huf"), c.compensated);
        EXPECT_EQ(invoice.integer("transfer_huf"), c.transfer);
        EXPECT_EQ(invoice.text("status"), c.status);
        EXPECT_EQ(result.checks.size(), 10u);
        const auto payload = invoice_payload(invoice);
        // What the rider still owes after the set-off, never below zero: 0 for a gross of 30000,
        // and 12000 - 10000 = 2000 for the smaller invoice.
        EXPECT_EQ(payload["rider_payable_huf"], std::max<std::int64_t>(0, 12000 - c.gross));
        EXPECT_EQ(payload["verification"]["checks"]["amount_matches"], c.status == "ready");
    }
}

TEST_P(PrizeRules, StatusFollowsTheFirstFailedCheckAndFinalStatusesStay)
{
    const auto account = add_account("bela@lovas.test", "B1", "11223344");
    add_event("7", {{"B1", 20000}});
    // One session serves all five invoices and commits only at the end, so each verification sees
    // what the ones before it wrote.
    auto session = db->session();

    // Everything matches except the official identifier, so the invoice waits and is not sent to
    // review.
    auto unofficial = invoice_record("U-1", 20000, account, "7");
    unofficial.set("external_id", "");
    verify_invoice(session, unofficial);
    EXPECT_EQ(unofficial.text("status"), "waiting_external");

    // With neither account nor event there is nothing to compare with, which is a status of its
    // own.
    auto orphan = invoice_record("U-2", 20000, std::nullopt, "");
    verify_invoice(session, orphan);
    EXPECT_EQ(orphan.text("status"), "unmatched");

    // A final status survives verification, but the amounts are still worked out. The event has no
    // costs, so the whole 20000 is the transfer.
    auto exported = invoice_record("U-3", 20000, account, "7");
    exported.set("status", "exported");
    verify_invoice(session, exported);
    EXPECT_EQ(exported.text("status"), "exported");
    EXPECT_EQ(exported.integer("transfer_huf"), 20000);

    // Another invoice of the same account and event is already in a batch.
    auto second = invoice_record("U-4", 20000, account, "7");
    const auto result = verify_invoice(session, second);
    EXPECT_EQ(second.text("status"), "needs_review");
    EXPECT_EQ(result.errors, std::vector<std::string>{"not_already_paid"});

    // U-3 still stands for the same account and event, so other errors may be listed too. The test
    // therefore looks for its own entry and does not compare the whole list.
    auto cancelled = invoice_record("U-5", 20000, account, "7");
    cancelled.set("is_cancelled", Value{true});
    verify_invoice(session, cancelled);
    const auto errors = invoice_payload(cancelled)["verification"]["errors"];
    EXPECT_NE(std::find(errors.begin(), errors.end(), "not_cancelled"), errors.end());
    session.commit();
}

TEST_P(PrizeRules, EventMatchNeedsOneEventOrAHint)
{
    const auto account = add_account("cili@lovas.test", "C1", "");
    const auto unlinked = add_account("dora@lovas.test", "", "");
    add_event("100", {{"C1", 15000}});
    add_event("200", {{"C1", 15000}});
    add_event("300", {{"C1", 9000}});
    auto session = db->session();
    // Events 100 and 200 both have a prize of 15000, so the amount alone decides nothing and no
    // event is returned. A hint text that contains "200" settles it. The prize of 9000 occurs once
    // and needs no hint.
    EXPECT_EQ(match_prize_event(session, account, 15000), std::nullopt);
    EXPECT_EQ(match_prize_event(session, account, 15000, "rendelés 200"), "200");
    EXPECT_EQ(match_prize_event(session, account, 9000), "300");
    // A zero amount never picks an event.
    EXPECT_EQ(match_prize_event(session, account, 0), std::nullopt);
    // The account's licence is empty, so the prize at this event is not credited to it.
    EXPECT_EQ(expected_prize_huf(session, unlinked, "300"), 0);
}

TEST_P(PrizeRules, SettlementMarksOnlyLinkedUnpaidRiderInvoices)
{
    const auto account = add_account("eva@lovas.test", "E1", "");
    const auto no_licence = add_account("feri@lovas.test", "", "");
    // The event has a competition but no entries. Settling works on rider invoices and does not
    // need a prize.
    add_event("9", {});
    const auto mine = add_rider_invoice("9", "e 1", 5000);
    const auto other = add_rider_invoice("9", "X9", 5000);
    auto session = db->session();
    // The account is set but the event is not. Settling needs both and refuses before it marks
    // anything.
    auto unlinked = invoice_record("S-0", 1, account, "");
    try {
        settle_event_costs(session, unlinked, "x");
        FAIL();
    } catch (const PrizeInvoiceError& error) {
        EXPECT_STREQ(error.what(), "A számla nincs lovashoz és versenyhez kapcsolva.");
    }
    // An account without a licence is no error, but it must not match any rider invoice either.
    settle_event_costs(session, invoice_record("S-1", 1, no_licence, "9"), "semmi");
    EXPECT_FALSE(find(session, "rider_invoices", Value{mine})->boolean("paid"));
    settle_event_costs(session, invoice_record("S-2", 1, account, "9"), "Kompenzáció");
    session.commit();
    const auto paid = *find(session, "rider_invoices", Value{mine});
    EXPECT_TRUE(paid.boolean("paid"));
    EXPECT_EQ(paid.text("payment_method"), "Számlás kompenzáció");
    EXPECT_EQ(paid.text("payment_note"), "Kompenzáció");
    // The time is that of the fake clock, written in UTC with milliseconds.
    EXPECT_EQ(paid.text("paid_at"), "2026-05-01T10:00:00.000+00:00");
    EXPECT_FALSE(find(session, "rider_invoices", Value{other})->boolean("paid"));
}

// The binding supplies the event, rider, expected prize and costs itself, since the invoice has no
// account and the event has no entries to look them up from.
TEST_P(PrizeRules, RiderBindingChecksIdentityAndUse)
{
    add_event("5", {});
    auto session = db->session();
    auto invoice = invoice_record("R-1", 25000, std::nullopt, "");
    // The double space and the capitals differ from the binding's "kiss anna" on purpose: names
    // are compared without regard to either.
    invoice.set("rider_name", "Kiss  Anna");
    invoice = insert(session, invoice);
    RiderBinding rider;
    rider.event_id = "5";
    rider.rider_name = "kiss anna";
    rider.rider_license_no = " L 7 ";
    rider.rider_birth_year = 2004;
    // Unordered and with a duplicate, to show that the stored list is sorted and holds each id
    // once: [3,9].
    rider.rider_invoice_ids = {9, 3, 9};
    rider.expected_prize_huf = 25000;
    rider.cost_total_huf = 4000;

    auto wrong = rider;
    wrong.rider_name = "Nagy Anna";
    // Verification changes the Record it is given, so the refused attempt works on a copy and the
    // original stays fresh for the second one.
    auto copy = invoice;
    EXPECT_EQ(verify_public_rider_invoice(session, copy, wrong).errors,
              std::vector<std::string>{"identity_available"});
    EXPECT_EQ(find(session, "prize_invoices", invoice.value("id"))->text("status"), "waiting_external");

    // The same row passes after the earlier refusal. The licence is stored trimmed, and 25000 less
    // the costs of 4000 leaves 21000 to transfer.
    const auto result = verify_public_rider_invoice(session, invoice, rider);
    session.commit();
    EXPECT_TRUE(result.passed());
    const auto stored = *find(session, "prize_invoices", invoice.value("id"));
    EXPECT_EQ(stored.text("status"), "ready");
    EXPECT_EQ(stored.text("rider_license_no"), "L 7");
    EXPECT_EQ(stored.text("rider_invoice_ids_json"), "[3,9]");
    EXPECT_EQ(stored.integer("transfer_huf"), 21000);
    EXPECT_EQ(stored.integer("compensated_huf"), 4000);
}

TEST_P(PrizeRules, SzamlazzUpsertMatchesAllDigitsAndKeepsABadPdfOut)
{
    const auto account = add_account("gabi@lovas.test", "G1", "11223344-2-13");
    add_account("hedi@lovas.test", "H1", "11223344-1-13"); // same core, other digits
    add_event("55", {{"G1", 30000}});
    // Only the embedded PDF varies between calls. The id and invoice number stay the same, so a
    // second call must find the first invoice again. The buyer's number has just eight digits,
    // enough to match the configured tax number.
    const auto callback = [](const std::string& pdf) {
        return "<szamla><alap><id>SZ-9</id><szamlaszam>E-9</szamlaszam><devizanem>HUF</devizanem></alap>"
               "<szallito><nev>Lovas Kft.</nev><adoszam>11223344-2-13</adoszam><bank><bankszamla>11773016-"
               "11111018</bankszamla></bank></szallito><vevo><adoszam>99887766</adoszam></vevo><osszegek>"
               "<totalossz><brutto>30000</brutto></totalossz></osszegek><pdf>" +
               pdf + "</pdf></szamla>";
    };
    auto session = db->session();
    // A document that is no PDF does not lose the invoice: it is saved, linked and ready, only
    // without a file. The event is found through the prize of 30000.
    auto invoice = upsert_szamlazz_invoice(session, settings, callback(common::base64_encode("not a pdf")));
    EXPECT_EQ(invoice.optional_integer("account_id"), account);
    EXPECT_EQ(invoice.optional_text("event_id"), "55");
    EXPECT_EQ(invoice.text("document_path"), "");
    EXPECT_EQ(invoice.text("status"), "ready");
    // The repeated message adds the document to the existing row. The count of 1 below shows that
    // no second invoice was made.
    invoice = upsert_szamlazz_invoice(session, settings, callback(common::base64_encode("%PDF-1.7 ok")));
    session.commit();
    EXPECT_EQ(count(session, "prize_invoices"), 1);
    EXPECT_EQ(invoice.text("original_filename"), "E-9.pdf");
    EXPECT_EQ(std::filesystem::path(invoice.text("document_path")).parent_path(),
              std::filesystem::path(settings.prize_invoices_dir));
    EXPECT_EQ(verified_compensation_huf(session, account, "55"), 0); // no costs to set off
}

// Every PrizeRules test runs once per backend, and the name function puts the backend into the
// test's name.
INSTANTIATE_TEST_SUITE_P(Backends, PrizeRules, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::prize_invoices
