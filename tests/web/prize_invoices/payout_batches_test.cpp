/*
 * Tests the export of prize invoices as a bank transfer document in a ZIP archive, and the later
 * marking of the batch as paid. Ready invoices are built from a prize, optional costs and a stored
 * PDF, then sent to the export route by id. The tests compare the archive, the XML, the batch row
 * and the invoice statuses with each other, so they have to agree on reference, sums and hash.
 * Refused exports must leave all of that untouched. A last test calls the batch function directly
 * for account formats and length limits.
 */
#include "web/prize_invoices/payout_batches.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/crypto.h"
#include "common/files.h"
#include "prize_fixture.h"
#include "web/prize_invoices/prize_payouts.h"

namespace vyx::web::prize_invoices
{
namespace
{

using nlohmann::json;

// Collects the command's standard output up to its end. Bytes are appended by count, so zero bytes
// in a binary entry survive. A command that cannot be started gives an empty string, and the exit
// status is not looked at, so callers judge by the text.
std::string run_command(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class PayoutBatches : public test::PrizeTest
{
protected:
    // Adds the payout routes to the fixture's app, which the requests in the tests are sent to.
    void extra_routes(App& app) override { register_payout_routes(app); }

    void SetUp() override
    {
        PrizeTest::SetUp();
        if (IsSkipped())
            return;
        office = add_account("iroda@vyx.test", "", "", "operator");
        auto session = db->session();
        // The blanks and the hyphen are deliberate: the batch must hold the trimmed name and the
        // account as 1177301622222222.
        set_setting_text(session, "mbh_debtor_name", std::string(" Rendező Lovasklub Kft. "));
        set_setting_text(session, "mbh_debtor_account", std::string("11773016-22222222"));
        session.commit();
    }

    // A ready invoice of a rider with a prize at an event, its costs and its PDF.
    std::int64_t ready_invoice(const std::string& number, const std::string& licence, std::int64_t prize,
                               std::int64_t costs, const std::string& supplier = "Lovas Kft.",
                               const std::string& filename = "számla 1.pdf")
    {
        // Account and event are both named after the licence, "A1" giving the event "EA1". Using
        // another licence per call keeps the invoices of one test apart.
        const auto account = add_account(licence + "@lovas.test", licence, "11223344-2-13");
        const auto event_id = "E" + licence;
        add_event(event_id, {{licence, prize}});
        // With zero costs no rider invoice is added, so the whole prize is transferred.
        if (costs > 0)
            add_rider_invoice(event_id, licence, static_cast<double>(costs));
        auto session = db->session();
        auto invoice = invoice_record(number, prize, account, event_id);
        invoice.set("supplier_name", supplier).set("original_filename", filename);
        // The PDF has to be on disk and its path on the record, because the export packs the file
        // and refuses when it is gone.
        const auto stored = save_document(settings, clock, "%PDF-1.4 " + number, filename);
        invoice.set("document_path", stored.path.string());
        // Prize and costs are in place by now, since the check works out the status and the amount
        // from them: 30000 less 12000 leaves 18000 to transfer.
        verify_invoice(session, invoice);
        session.commit();
        return invoice.integer("id");
    }

    // Passes the list on as it is, so tests can also send empty or malformed ids to the route.
    http::Response export_ids(const json& ids)
    {
        auto headers = std::vector<std::pair<std::string, std::string>>{cookie_for(office)};
        headers.emplace_back("Content-Type", "application/json");
        return send({"POST", "/api/app/operator/prize-payouts/mbh-export", headers,
                     json{{"invoice_ids", ids}}.dump()});
    }

    // Opens a new session for every read to see what the route has committed. The result is
    // dereferenced at once, so the id must exist.
    Record invoice(std::int64_t id)
    {
        auto session = db->session();
        return *find(session, "prize_invoices", Value{id});
    }

    // Counts over the whole table, so the tests compare it with zero or with an earlier count.
    std::int64_t unpaid_rider_invoices()
    {
        auto session = db->session();
        return count(session, "rider_invoices", {{"paid", Value{false}}});
    }

    std::int64_t office = 0;
};

TEST_P(PayoutBatches, ExportWalksTheDocumentAndTheArchive)
{
    // Longer than the 70 characters a name may have in the document, to show the cut further down.
    const std::string long_name(100, 'L');
    const auto first = ready_invoice("E-1", "A1", 30000, 12000, "Első Lovas Kft.");
    const auto second = ready_invoice("NYEREMENY-2026-HOSSZU-SZAMLASZAM-0002", "B2", 7500, 0, long_name, "");
    ASSERT_EQ(invoice(first).text("status"), "ready");
    // The ids come out of order and one comes twice. The batch must list each invoice once, lowest
    // id first, or the second one would be paid double.
    const auto response = export_ids({second, first, second});
    ASSERT_EQ(response.status(), 200) << response.body();
    EXPECT_EQ(response.headers().value("Content-Type"), "application/zip");

    auto session = db->session();
    const auto batches = select(session, "prize_payout_batches");
    ASSERT_EQ(batches.size(), 1u);
    const auto reference = batches[0].text("reference");
    // The prefix with the date takes 13 characters and six more make the reference unique, 19
    // together.
    EXPECT_EQ(reference.substr(0, 13), "VYX-20260501-");
    EXPECT_EQ(reference.size(), 19u);
    EXPECT_EQ(response.headers().value("Content-Disposition"),
              "attachment; filename=\"" + reference + ".zip\"");
    // 18000 for the first invoice and 7500 for the second.
    EXPECT_EQ(batches[0].integer("total_huf"), 25500);
    EXPECT_EQ(batches[0].text("debtor_name"), "Rendező Lovasklub Kft.");
    EXPECT_EQ(batches[0].text("debtor_account"), "1177301622222222");
    EXPECT_EQ(batches[0].json("invoice_ids_json"), json::array({first, second}));
    // The export also settles the rider's costs, as they were deducted from the prize.
    EXPECT_EQ(unpaid_rider_invoices(), 0);
    EXPECT_EQ(invoice(first).text("status"), "exported");
    EXPECT_EQ(invoice(first).text("payout_batch_reference"), reference);

    // The archive opens with ziptool, entries in order, deflated.
    const auto zip = dir.path() / "batch.zip";
    // ziptool works on a path, so the response body is written to a file first.
    common::write_file_atomic(zip, response.body());
    std::vector<std::string> names;
    for (int index = 0; index < 3; ++index) {
        const auto stat =
            run_command("ziptool -r '" + zip.string() + "' stat " + std::to_string(index) + " 2>&1");
        // Cuts the name out of the tool's output: the marker is seven characters long, and the
        // name runs to the next quote.
        const auto at = stat.find("name: '");
        ASSERT_NE(at, std::string::npos) << stat;
        names.push_back(stat.substr(at + 7, stat.find('\'', at + 7) - at - 7));
        EXPECT_NE(stat.find("compression method: '8'"), std::string::npos) << stat;
    }
    // The invoice id in front keeps equal file names apart. Characters outside plain ASCII and
    // blanks turn into hyphens, so "számla 1.pdf" ends as "sz-mla-1.pdf". The second invoice has
    // no name of its own and gets one from its id.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  reference + ".xml", "szamlak/" + std::to_string(first) + "-sz-mla-1.pdf",
                  "szamlak/" + std::to_string(second) + "-szamla-" + std::to_string(second) + ".pdf"}));
    // The loop looked at three entries; this makes sure that there is no fourth.
    EXPECT_EQ(run_command("ziptool '" + zip.string() + "' get_num_entries 0 2>&1"), "3 entries in archive\n");
    const auto document = run_command("ziptool -r '" + zip.string() + "' cat 0 2>&1");
    // The stored hash has to fit the very bytes in the archive, so that a document can later be
    // matched to its batch.
    EXPECT_EQ(common::sha256_hex(document), batches[0].text("xml_sha256"));
    EXPECT_EQ(run_command("ziptool -r '" + zip.string() + "' cat 1"), "%PDF-1.4 E-1");

    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(document.c_str()));
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    const auto root = xml.document_element();
    EXPECT_STREQ(root.name(), "Document");
    EXPECT_STREQ(root.attribute("xmlns").value(), PAIN_NS);
    const auto initiation = root.child("CstmrCdtTrfInitn");
    const auto header = initiation.child("GrpHdr");
    names.clear();
    for (auto node = header.first_child(); node; node = node.next_sibling())
        names.push_back(node.name());
    // The order is compared as well as the names, because the schema of this message defines its
    // elements as a sequence and a bank may reject another order.
    EXPECT_EQ(names, (std::vector<std::string>{"MsgId", "CreDtTm", "NbOfTxs", "CtrlSum", "InitgPty"}));
    EXPECT_EQ(header.child_value("MsgId"), reference);
    EXPECT_STREQ(header.child_value("CreDtTm"), "2026-05-01T10:00:00+00:00");
    EXPECT_STREQ(header.child_value("NbOfTxs"), "2");
    EXPECT_STREQ(header.child_value("CtrlSum"), "25500");
    EXPECT_STREQ(header.child("InitgPty").child_value("Nm"), "Rendező Lovasklub Kft.");
    const auto payment = initiation.child("PmtInf");
    names.clear();
    for (auto node = payment.first_child(); node; node = node.next_sibling())
        names.push_back(node.name());
    // One transfer block per invoice, and all of them after the debtor's data.
    EXPECT_EQ(names, (std::vector<std::string>{"PmtInfId", "PmtMtd", "BtchBookg", "NbOfTxs", "CtrlSum",
                                               "ReqdExctnDt", "Dbtr", "DbtrAcct", "DbtrAgt", "CdtTrfTxInf",
                                               "CdtTrfTxInf"}));
    EXPECT_EQ(payment.child_value("PmtInfId"), reference);
    EXPECT_STREQ(payment.child_value("PmtMtd"), "TRF");
    EXPECT_STREQ(payment.child_value("BtchBookg"), "true");
    EXPECT_STREQ(payment.child_value("CtrlSum"), "25500");
    EXPECT_STREQ(payment.child_value("ReqdExctnDt"), "2026-05-01");
    // A domestic number goes under Othr. The last test shows the IBAN element for international
    // ones.
    EXPECT_STREQ(payment.child("DbtrAcct").child("Id").child("Othr").child_value("Id"), "1177301622222222");
    EXPECT_STREQ(payment.child("DbtrAgt").child("FinInstnId").child("Othr").child_value("Id"), "NOTPROVIDED");
    auto transaction = payment.child("CdtTrfTxInf");
    EXPECT_EQ(transaction.child("PmtId").child_value("EndToEndId"), "VYX-" + std::to_string(first) + "-E-1");
    EXPECT_STREQ(transaction.child("Amt").child_value("InstdAmt"), "18000");
    EXPECT_STREQ(transaction.child("Amt").child("InstdAmt").attribute("Ccy").value(), "HUF");
    EXPECT_STREQ(transaction.child("Cdtr").child_value("Nm"), "Első Lovas Kft.");
    EXPECT_STREQ(transaction.child("CdtrAcct").child("Id").child("Othr").child_value("Id"),
                 "1177301611111018");
    EXPECT_STREQ(transaction.child("RmtInf").child_value("Ustrd"), "Nyeremény különbözet E-1");
    transaction = transaction.next_sibling("CdtTrfTxInf");
    // The end-to-end id may have 35 characters. This invoice number alone has 37, so its tail is
    // cut while the part with the invoice id stays whole.
    EXPECT_EQ(transaction.child("PmtId").child_value("EndToEndId"),
              ("VYX-" + std::to_string(second) + "-NYEREMENY-2026-HOSSZU-SZAMLASZAM-0002").substr(0, 35));
    EXPECT_EQ(transaction.child("Cdtr").child_value("Nm"), long_name.substr(0, 70));
    EXPECT_STREQ(transaction.child("Amt").child_value("InstdAmt"), "7500");

    // Marking paid marks exactly the batch's invoices.
    const auto bystander = ready_invoice("E-3", "C3", 5000, 0);
    auto headers = std::vector<std::pair<std::string, std::string>>{cookie_for(office)};
    const auto paid = send({"POST", "/api/app/operator/prize-payouts/" + reference + "/mark-paid", headers});
    ASSERT_EQ(paid.status(), 200) << paid.body();
    EXPECT_EQ(
        json::parse(paid.body()),
        json({{"reference", reference}, {"status", "paid"}, {"paid_at", "2026-05-01T10:00:00.000+00:00"}}));
    EXPECT_EQ(invoice(first).text("status"), "paid");
    EXPECT_EQ(invoice(second).text("status"), "paid");
    EXPECT_EQ(invoice(bystander).text("status"), "ready");
    EXPECT_EQ(send({"POST", "/api/app/operator/prize-payouts/VYX-NINCS/mark-paid", headers}).status(), 404);
}

TEST_P(PayoutBatches, AnyRefusalRollsTheWholeExportBack)
{
    const auto good = ready_invoice("G-1", "G1", 30000, 12000);
    const auto zero = ready_invoice("Z-1", "Z1", 5000, 9000); // costs above the prize: nothing to transfer
    const auto review = ready_invoice("R-1", "R1", 20000, 1000);
    {
        // Puts the status in place directly and commits, so that the route finds an invoice still
        // waiting for review.
        auto session = db->session();
        Record change("prize_invoices");
        change.set("id", review).set("status", "needs_review");
        update(session, change);
        session.commit();
    }
    const auto unpaid = unpaid_rider_invoices();
    // The good invoice is in both lists, so a partial export would show as a changed status or as
    // fewer unpaid costs.
    for (const auto& ids : {json::array({good, review}), json::array({good, zero})}) {
        SCOPED_TRACE(ids.dump());
        const auto response = export_ids(ids);
        EXPECT_EQ(response.status(), 409);
        EXPECT_EQ(json::parse(response.body())["detail"],
                  "Csak automatikusan ellenőrzött, kifizetésre kész számlák exportálhatók.");
        EXPECT_EQ(unpaid_rider_invoices(), unpaid);
        EXPECT_EQ(invoice(good).text("status"), "ready");
    }
    // An unknown id is told apart from an invoice that is not ready: 404 against 409.
    EXPECT_EQ(export_ids({good, 999999}).status(), 404);
    auto session = db->session();
    set_setting_text(session, "mbh_debtor_name", std::string(""));
    session.commit();
    auto response = export_ids({good});
    EXPECT_EQ(response.status(), 409);
    EXPECT_EQ(json::parse(response.body())["detail"],
              "Az MBH terhelendő számla neve vagy számlaszáma nincs megfelelően beállítva.");
    EXPECT_EQ(unpaid_rider_invoices(), unpaid);
    // The debtor setting refused above is still in place, yet the answer is now about the PDF. The
    // files are therefore looked at before the debtor's data.
    std::filesystem::remove(invoice(good).text("document_path"));
    response = export_ids({good});
    EXPECT_EQ(response.status(), 409);
    EXPECT_EQ(json::parse(response.body())["detail"],
              "Az utalási csomag csak a csatolt PDF-számlákkal készíthető el.");
    // Lists of the wrong shape are turned away as invalid input, before the state of an invoice
    // matters.
    EXPECT_EQ(export_ids(json::array()).status(), 422);
    EXPECT_EQ(export_ids({"x"}).status(), 422);
    // None of the refusals may leave a batch row behind.
    EXPECT_EQ(count(session, "prize_payout_batches"), 0);
}

TEST_P(PayoutBatches, OnlyOfficeAccountsExport)
{
    const auto guest = add_account("vendeg@lovas.test", "V1", "");
    auto headers = std::vector<std::pair<std::string, std::string>>{cookie_for(guest)};
    // No invoice is made in this test: the role has to be refused before the ids are looked up. A
    // signed-in guest gets 403, a request without a cookie 401.
    auto response =
        send({"POST", "/api/app/operator/prize-payouts/mbh-export", headers, R"({"invoice_ids":[1]})"});
    EXPECT_EQ(response.status(), 403);
    EXPECT_EQ(json::parse(response.body())["detail"], "Ehhez versenyirodai jogosultság szükséges.");
    EXPECT_EQ(
        send({"POST", "/api/app/operator/prize-payouts/mbh-export", {}, R"({"invoice_ids":[1]})"}).status(),
        401);
}

// Needs no route or fixture, just an in-memory database for the rows the batch function writes.
TEST(PayoutDocument, IbanAccountsAndCharacterCuts)
{
    vyx::test::TempDir dir;
    common::FakeClock clock;
    auto db = Database::open("sqlite:///:memory:", {&clock});
    db->create_schema();
    auto session = db->session();
    Record invoice("prize_invoices");
    // The name has 71 characters but 73 bytes, as each ő takes two. Cutting by characters keeps 69
    // x and one whole ő, while a cut at 70 bytes would split the letter and break the XML text.
    invoice.set("invoice_number", "Á-1")
        .set("supplier_tax_number", "1")
        .set("supplier_name", std::string(69, 'x') + "őő")
        .set("bank_account", "HU42 1177 3016 1111 1018 0000 0000")
        .set("status", "ready")
        .set("transfer_huf", 100);
    // The inserted record replaces the local one because it carries the id from the database.
    invoice = insert(session, invoice);
    std::vector<Record> invoices{invoice};
    const auto [batch, document] =
        create_mbh_batch(session, invoices, std::string(80, 'D'), "HU42 1177 3016 2222 2222 0000 0000", 7);
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(document.c_str()));
    const auto payment = xml.document_element().child("CstmrCdtTrfInitn").child("PmtInf");
    // The blanks are removed, and the 28 characters go into the IBAN element.
    EXPECT_STREQ(payment.child("DbtrAcct").child("Id").child_value("IBAN"), "HU42117730162222222200000000");
    EXPECT_EQ(payment.child("Dbtr").child_value("Nm"), std::string(70, 'D'));
    const auto transaction = payment.child("CdtTrfTxInf");
    EXPECT_EQ(transaction.child("Cdtr").child_value("Nm"), std::string(69, 'x') + "ő");
    EXPECT_STREQ(transaction.child("CdtrAcct").child("Id").child_value("IBAN"),
                 "HU42117730161111101800000000");
    std::vector<Record> none;
    // A batch without invoices is refused and not written as an empty document.
    EXPECT_THROW(create_mbh_batch(session, none, "D", "11773016-22222222", 7), PrizeInvoiceError);
    // The status is set to ready again, so that the bad account is what the call refuses.
    invoices.front().set("bank_account", "123").set("status", "ready");
    try {
        create_mbh_batch(session, invoices, "D", "11773016-22222222", 7);
        FAIL();
    } catch (const PrizeInvoiceError& error) {
        EXPECT_STREQ(error.what(), "Valamelyik kedvezményezett bankszámlaszáma hibás.");
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PayoutBatches, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::prize_invoices
