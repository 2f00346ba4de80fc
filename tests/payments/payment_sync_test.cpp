/*
 * Runs the payment synchronisation against recorded peers and a temporary data directory. The
 * engine first turns to the venue server; if that fails, its changes go out as commands through
 * the web, and accounting data is exchanged with the central store. Around this the tests cover
 * document downloads, the merging of online settlements into the local file, and the write-back of
 * web payments to venue rows. Two rules run through them: a payment or reversal recorded here is
 * not undone by older remote data, and an accounting file that cannot be read is neither
 * overwritten nor sent as if it were empty.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "app/paths.h"
#include "billing/finance_cloud_sync.h"
#include "common/files.h"
#include "payments/payment_state.h"
#include "payments/payment_sync.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using Json = common::Json;

// Reads in binary mode so that a comparison sees the exact bytes; a missing file gives an empty
// string.
std::string text_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, because opening a stream does not. The temporary stream is
// closed at the end of the statement, so the content is on hand for the code under test.
void write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Peers that answer what a test sets and record what the engine asked; an unset venue or web fails
// as an unreachable peer would.
class RecordingPeers final : public PaymentSyncPeers
{
public:
    // Left empty, it makes the three calls that depend on it throw, which is how a test takes the
    // venue server away.
    std::function<Json(const Json&)> venue_sync;
    std::function<Json()> invoices_answer;
    std::map<std::string, std::string> documents; // site path -> body
    std::vector<std::string> downloads;
    // One element per synchronisation call, each being the whole list of changes sent in that
    // call; plain reads are not recorded.
    std::vector<Json> venue_changes;
    std::vector<Json> commands;
    // The blanks around the name are deliberate: commands are expected to carry "src-1", so the
    // name must be trimmed before use.
    Json registry = Json{{"available", true}, {"server_name", " src-1 "}};
    Json replica = Json{{"source_id", "src-1"}, {"replica", Json::array()}};
    // By default a command is accepted but not yet carried out. A test can answer by kind, for
    // example "applied" for the extras alone.
    std::function<Json(const std::string&)> command_status = [](const std::string&) {
        return Json{{"status", "pending"}};
    };

    Json venue_health() override { return Json{{"server_id", "srv"}}; }
    Json sync_payment_rows(const std::string&, const Json& changes) override
    {
        if (!venue_sync)
            throw std::runtime_error("A torony nem érhető el.");
        venue_changes.push_back(changes);
        return venue_sync(changes);
    }
    // Answers through the same function as a synchronisation, with an empty change list, so a test
    // sets the venue's rows in one place.
    Json payment_rows(const std::string&) override
    {
        if (!venue_sync)
            throw std::runtime_error("A torony nem érhető el.");
        return venue_sync(Json::array());
    }
    Json apply_extra_operations(const std::string&, const Json&) override
    {
        if (!venue_sync)
            throw std::runtime_error("A torony nem érhető el.");
        return Json::object();
    }
    Json audit_entries(const std::string&, const std::string&, int) override { return Json::object(); }
    Json sync_event_files(const std::string&) override { return Json::object(); }
    Json publish_invoices(const std::string&, const Json&, const Json&, const Json&, std::optional<bool>,
                          std::optional<bool>, const std::string&) override
    {
        if (!invoices_answer)
            throw std::runtime_error("A web nem érhető el.");
        return invoices_answer();
    }
    Json pending_extra_operations(const std::string&) override { return Json{{"operations", Json::array()}}; }
    // Collects ids across calls, so a test sees everything the engine reported as done to the web.
    Json acknowledge_extra_operations(const std::string&, const std::vector<std::string>& ids) override
    {
        acknowledged.insert(acknowledged.end(), ids.begin(), ids.end());
        return Json::object();
    }
    // The path is recorded before the lookup, so failed downloads show up in the list too.
    std::string download_document(const std::string& path) override
    {
        downloads.push_back(path);
        const auto found = documents.find(path);
        if (found == documents.end())
            throw std::runtime_error("A letöltött fájl nem PDF.");
        return found->second;
    }
    Json server_rendezvous() override { return registry; }
    Json local_first_replica(const std::string&, const std::string&, bool) override { return replica; }
    // Keeps every argument, so a test can recompute the request id from the recorded payload and
    // compare the two.
    Json queue_local_first_command(const std::string& source, const std::string& event,
                                   const std::string& kind, const Json& payload,
                                   const std::string& request_id) override
    {
        commands.push_back(Json{{"source", source},
                                {"event", event},
                                {"kind", kind},
                                {"payload", payload},
                                {"request_id", request_id}});
        return command_status(kind);
    }
    // Accepts none of the sent records and returns the prepared ones with the cursor at zero,
    // whatever was passed in.
    Json sync_finance(const std::string&, const std::string&, const Json&, const Json&) override
    {
        return Json{{"accepted", Json::array()}, {"records", finance_records}, {"cursor", 0}};
    }

    std::vector<std::string> acknowledged;
    Json finance_records = Json::array();
};

const std::string PDF = "%PDF-1.4 test document";

class PaymentSyncFiles : public test::TempDataDirTest
{
protected:
    // The folder for outgoing documents lies below the accounting directory of the event, and the
    // tests in this fixture use event 42 throughout.
    fs::path outgoing(const std::string& name) const { return app::accounting_dir("42") / "kimeno" / name; }
    fs::path settlements() const { return settlements_file_path("42"); }
};

TEST_F(PaymentSyncFiles, DocumentsAreStoredUnderTheirSafeNames)
{
    RecordingPeers peers;
    peers.documents = {{"/d/1", PDF}, {"/d/2", PDF}, {"/d/3", PDF}, {"/d/4", PDF}};
    write(outgoing("SZ-2025-0009.pdf"), "%PDF"); // 4 bytes: not a stored document
    write(app::accounting_dir("42") / "bejovo" / "BE-7.pdf", PDF);
    // The list mixes a number with characters unfit for a file name, one with nothing usable in
    // it, an entry that is no object, one whose file is too short, and one whose download fails.
    // None of them may stop the entries after it.
    Json documents{
        {"outgoing",
         Json::array({Json{{"number", "SZ 2025/0017"}, {"reference", "r1"}, {"download_url", "/d/1"}},
                      Json{{"number", " /// "}, {"download_url", "/d/2"}}, "not a document",
                      Json{{"number", "SZ 2025/0009"}, {"download_url", "/d/3"}},
                      Json{{"number", "SZ-404"}, {"download_url", "/missing"}}})},
        {"incoming", Json::array({Json{{"id", "BE-7"}, {"download_url", "/d/4"}}})}};

    // The documents are passed as a changeable object: the call writes the local path into each
    // entry it could store.
    const auto stored = save_accounting_documents(peers, "42", documents);

    EXPECT_EQ(text_of(outgoing("SZ-2025-0017.pdf")), PDF);
    EXPECT_EQ(text_of(outgoing("bizonylat.pdf")), PDF);
    EXPECT_EQ(text_of(outgoing("SZ-2025-0009.pdf")), PDF);
    EXPECT_FALSE(fs::exists(outgoing("SZ-404.pdf")));
    // The stored incoming one is not fetched again; the failing one is left for the next time.
    EXPECT_EQ(peers.downloads, (std::vector<std::string>{"/d/1", "/d/2", "/d/3", "/missing"}));
    // Three outgoing documents and the incoming one that was already there make four. The failed
    // download and the entry that is no object are not counted.
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_EQ(documents["outgoing"][0]["local_path"], outgoing("SZ-2025-0017.pdf").string());
    // Index 4 is the failed download, as the string at index 2 keeps its place in the list.
    // Without a local path the entry does not point to a file that does not exist.
    EXPECT_FALSE(documents["outgoing"][4].contains("local_path"));
    EXPECT_EQ(documents["incoming"][0]["local_path"],
              (app::accounting_dir("42") / "bejovo" / "BE-7.pdf").string());
}

TEST_F(PaymentSyncFiles, DocumentsOfTheFormerFolderAreCopiedNotFetched)
{
    RecordingPeers peers;
    // A copy in the older folder is enough: it is taken over under the new path, and the empty
    // download list below proves that the network was not used.
    write(payments_base_dir("42") / "konyveles" / "kimeno" / "SZ-1.pdf", PDF);
    Json documents{{"outgoing", Json::array({Json{{"number", "SZ-1"}, {"download_url", "/d/1"}}})}};
    save_accounting_documents(peers, "42", documents);
    EXPECT_EQ(text_of(outgoing("SZ-1.pdf")), PDF);
    EXPECT_TRUE(peers.downloads.empty());
}

TEST(PaymentSyncNames, SafeDocumentNames)
{
    // Runs of other characters become one hyphen, and hyphens and dots at the ends are cut, so
    // "Á-12." turns into "12". Underscores and inner dots stay. If nothing is left, a fixed name
    // is used so that the file name is never empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SZ 2025/0017", "SZ-2025-0017"}, {"-.-/ /", "bizonylat"}, {"", "bizonylat"}, {"Á-12.", "12"},
        {"a__b..c", "a__b..c"},           {"  x  y ", "x-y"}};
    for (const auto& [number, expected] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(safe_document_name(number), expected);
    }
}

TEST(PaymentSyncNames, RemoteCommandIdsAreUuid5OfTheCanonicalContent)
{
    const Json payload{
        {"changes", Json::array({Json{{"row_key", "L1|7"},
                                      {"base_version", 0},
                                      {"payload", Json{{"rider_name", "Kovács Anna"}, {"paid", true}}}}})}};
    // The literal pins the exact serialization. If member order, spacing or escaping changed, the
    // same content would get another id and a repeated command would no longer be recognized as
    // the same one.
    EXPECT_EQ(remote_command_id("src-1", "123", "payments.sync", payload),
              "cc967338c911545fb0050602b7a0de2a");
    // The kind is part of the hashed content, so equal payloads sent for different purposes do not
    // share an id.
    EXPECT_NE(remote_command_id("src-1", "123", "payments.extras", payload),
              remote_command_id("src-1", "123", "payments.sync", payload));
}

TEST(PaymentSyncNames, OnlyOfficeAndServerMachinesPollPaymentRows)
{
    EXPECT_TRUE(payment_rows_role("office"));
    EXPECT_TRUE(payment_rows_role("server"));
    EXPECT_FALSE(payment_rows_role("tower"));
    EXPECT_FALSE(payment_rows_role("display"));
}

// Builds a settlement as the web reports it, with its reference still under the web's own member
// name.
Json online_entry(const std::string& reference, bool paid = true)
{
    return Json{{"reference", reference},
                {"document_kind", "receipt"},
                {"item_ids", Json::array({"L1|7|box|box"})},
                {"paid", paid},
                {"saved_at", "2026-05-01T10:00:00+02:00"}};
}

TEST_F(PaymentSyncFiles, OnlineSettlementsMergedTwiceWriteOnce)
{
    const Json documents{
        {"outgoing", Json::array({Json{{"reference", "pay-1"}, {"local_path", "/tmp/NY-1.pdf"}}, "bad"})}};
    // The string and the entry without a reference are skipped, which leaves two settlements to
    // merge.
    const Json entries =
        Json::array({online_entry("pay-1"), "not an entry", Json{{"paid", true}}, online_entry("pay-2")});

    EXPECT_EQ(merge_online_settlements("42", entries, documents), 2);
    const Json first = common::read_json_or_empty(settlements());
    ASSERT_EQ(first["settlements"].size(), 2u);
    // The id is derived from the reference. This makes a second merge find the same settlement
    // instead of adding it again.
    EXPECT_EQ(first["settlements"][0]["id"], "online-pay-1");
    EXPECT_EQ(first["settlements"][0]["online_payment_reference"], "pay-1");
    EXPECT_FALSE(first["settlements"][0].contains("reference"));
    // The path comes from the document with the same reference, so the documents have to be stored
    // before the settlements are merged.
    EXPECT_EQ(first["settlements"][0]["receipt_pdf"], "/tmp/NY-1.pdf");
    EXPECT_EQ(first["item_transfers"], Json::object());

    const auto written = fs::last_write_time(settlements());
    // Setting the time back by an hour makes a rewrite visible even where the file system's clock
    // is coarse; without it, two quick writes could carry the same time.
    fs::last_write_time(settlements(), written - std::chrono::hours(1));
    EXPECT_EQ(merge_online_settlements("42", entries, documents), 0);
    EXPECT_EQ(fs::last_write_time(settlements()), written - std::chrono::hours(1));
}

TEST_F(PaymentSyncFiles, WithoutReferencesNothingIsRead)
{
    // The content would fail to parse. A result of 0 without an error therefore shows that the
    // file is not opened when no entry has a reference.
    write(settlements(), "not json");
    EXPECT_EQ(merge_online_settlements("42", Json::array({Json{{"paid", true}}, 7}), Json::object()), 0);
    EXPECT_EQ(text_of(settlements()), "not json");
}

TEST_F(PaymentSyncFiles, ASettlementReversedHereStaysUnpaidWithItsReversal)
{
    // Recreates the stored form of a settlement: the web's reference member is replaced by the
    // local id and the payment reference, which is what the merge looks for.
    Json reversed = online_entry("pay-1");
    reversed.erase("reference");
    reversed["id"] = "online-pay-1";
    reversed["online_payment_reference"] = "pay-1";
    reversed["paid"] = false;
    reversed["payment_reversed"] = true;
    reversed["payment_reversed_at"] = "2026-05-02T09:00:00+02:00";
    reversed["storno_invoice_number"] = "SZ-S-1";
    reversed["payment_cycle"] = 2;
    fs::create_directories(settlements().parent_path());
    common::write_json_atomic(settlements(), Json{{"version", 1}, {"settlements", Json::array({reversed})}});

    // The web still reports the state before the reversal: paid, not reversed, no reversal
    // invoice, and cycle 1 against the local 2.
    Json again = online_entry("pay-1");
    again["payment_reversed"] = false;
    again["storno_invoice_number"] = "";
    again["payment_cycle"] = 1;
    again["note"] = "újra jelentve";
    // One settlement changed, because the note is new. The merge works member by member: the
    // reversal data stays local while harmless news is still taken over.
    EXPECT_EQ(merge_online_settlements("42", Json::array({again}), Json::object()), 1);

    const Json merged = common::read_json_or_empty(settlements())["settlements"][0];
    EXPECT_EQ(merged["paid"], false);
    EXPECT_EQ(merged["payment_reversed"], true);
    EXPECT_EQ(merged["payment_reversed_at"], "2026-05-02T09:00:00+02:00");
    EXPECT_EQ(merged["storno_invoice_number"], "SZ-S-1");
    EXPECT_EQ(merged["payment_cycle"], 2);
    EXPECT_EQ(merged["note"], "újra jelentve");
}

// The smallest complete venue answer with a single row; the version can be chosen, since a later
// write has to name it as its base.
Json venue_rows(const Json& payload, long long version = 3)
{
    return Json{
        {"accepted", Json::object()},
        {"conflicts", Json::object()},
        {"rows", Json{{"L1|7", Json{{"payload", payload}, {"version", version}, {"updated_by", "A"}}}}},
        {"settlements", Json::array()}};
}

TEST_F(PaymentSyncFiles, TheWebWriteBackNeverUnpaysAPaidVenueRow)
{
    const Json paid{{"rider_name", "Kovács Anna"},   {"paid", true},
                    {"payment_method", "Készpénz"},  {"payment_note", "Elszámolás: pult"},
                    {"paid_at", "2026-05-01 10:00"}, {"billing_document_number", ""}};
    RecordingPeers peers;
    // The answer contains no rows, so what the test can judge is the recorded change itself.
    peers.venue_sync = [](const Json& changes) {
        return Json{{"accepted", Json::object()}, {"rows", Json::object()}, {"changes", changes}};
    };
    // Carries a real piece of news, the document number, together with empty payment fields that
    // would erase the cash payment if they were copied as they are.
    const Json update{{"row_key", "L1|7"},  {"paid", false}, {"payment_method", ""},
                      {"payment_note", ""}, {"paid_at", ""}, {"billing_document_number", "NY-5"}};
    const Json answer = apply_public_payment_updates(peers, "42", venue_rows(paid),
                                                     Json{{"payment_updates", Json::array({"x", update})}});

    // The first index is the call and the second the change within it. The string among the
    // updates is skipped, so a single change goes out.
    ASSERT_EQ(peers.venue_changes.size(), 1u);
    const Json change = peers.venue_changes[0][0];
    // Taken from the version in the venue's row, which lets the server notice if someone else
    // wrote to it in the meantime.
    EXPECT_EQ(change["base_version"], 3);
    EXPECT_EQ(change["payload"]["paid"], true);
    EXPECT_EQ(change["payload"]["payment_method"], "Készpénz");
    EXPECT_EQ(change["payload"]["payment_note"], "Elszámolás: pult");
    EXPECT_EQ(change["payload"]["billing_document_number"], "NY-5");
    EXPECT_EQ(answer["web_payment_updates"], 1);

    // An update that changes nothing writes nothing.
    Json same = update;
    // With the document number empty and the payment protected, the merged payload equals the
    // stored one. The count stays at 1 from the first call.
    same["billing_document_number"] = "";
    apply_public_payment_updates(peers, "42", venue_rows(paid),
                                 Json{{"payment_updates", Json::array({same})}});
    EXPECT_EQ(peers.venue_changes.size(), 1u);
}

TEST_F(PaymentSyncFiles, AnAppliedExtrasCommandThroughTheWebReleasesTheQueue)
{
    // No venue function is set, so the synchronisation has to go through the web commands.
    RecordingPeers peers;
    peers.invoices_answer = [] {
        return Json{
            {"payment_updates", Json::array()},
            {"pending_extra_operations", Json::array({Json{{"operation_id", "web-1"}, {"label", "Széna"}}})}};
    };
    // The extras command is already carried out while the row changes still wait, which lets the
    // test tell the two outcomes apart.
    peers.command_status = [](const std::string& kind) {
        return Json{{"status", kind == "payments.extras" ? "applied" : "pending"}};
    };
    PaymentSyncInputs inputs;
    inputs.client_id = "A";
    inputs.event_id = "42";
    inputs.extra_operations =
        Json::array({Json{{"operation_id", "op-1"}, {"row_key", "L1|7"}, {"label", "Széna"}}});
    inputs.changes =
        Json::array({Json{{"row_key", "L1|7"}, {"base_version", 2}, {"payload", Json{{"paid", false}}}}});

    const Json result = perform_payment_state_sync(peers, inputs);

    EXPECT_EQ(result["lan_error"], "A torony nem érhető el.");
    // The local operation is released because its command was applied, and the one from the web
    // because it was included in that command. Releasing them earlier could lose an extra.
    EXPECT_EQ(result["extra_operation_ids"], Json::array({"op-1", "web-1"}));
    // The web is told about its own operation alone; "op-1" never waited there.
    EXPECT_EQ(peers.acknowledged, std::vector<std::string>{"web-1"});
    ASSERT_GE(peers.commands.size(), 2u);
    EXPECT_EQ(peers.commands[0]["kind"], "payments.sync");
    EXPECT_EQ(peers.commands[0]["source"], "src-1");
    EXPECT_EQ(peers.commands[0]["request_id"],
              remote_command_id("src-1", "42", "payments.sync", peers.commands[0]["payload"]));
    // The row command is still pending, so its key is reported as not yet settled.
    EXPECT_EQ(result["cloud_finance"]["pending_row_keys"], Json::array({"L1|7"}));

    // The same content finds the same command again.
    const auto first_id = peers.commands[0]["request_id"];
    peers.commands.clear();
    // The repeat uses unchanged inputs. An equal id means that a retry asks about the earlier
    // command instead of queueing a second one.
    perform_payment_state_sync(peers, inputs);
    EXPECT_EQ(peers.commands[0]["request_id"], first_id);
}

TEST_F(PaymentSyncFiles, WithoutTheVenueServerAnUnknownSourceFailsTheSynchronisation)
{
    RecordingPeers peers;
    peers.invoices_answer = [] { return Json::object(); };
    // The name is given but the registry is marked as not available, and that alone makes the
    // source unknown.
    peers.registry = Json{{"available", false}, {"server_name", "src-1"}};
    PaymentSyncInputs inputs;
    inputs.event_id = "42";
    try {
        // Without a venue server and without a known source there is nowhere to send the changes,
        // so the call throws. The catch compares the message, which a plain check for a throw
        // would not.
        perform_payment_state_sync(peers, inputs);
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), CLOUD_SOURCE_UNKNOWN);
    }
}

TEST_F(PaymentSyncFiles, WhileTheVenueServerAnswersItsRowsAndVersionsStay)
{
    RecordingPeers peers;
    // The venue's row has version 7, clearly apart from the central revision 99 below, so the
    // final check shows which of the two was kept.
    peers.venue_sync = [](const Json&) { return venue_rows(Json{{"rider_name", "Kovács Anna"}}, 7); };
    peers.invoices_answer = [] { return Json::object(); };
    PaymentSyncInputs inputs;
    inputs.client_id = "A";
    inputs.event_id = "42";
    inputs.payment_rows =
        Json::array({Json{{"row_key", "L1|7"}, {"payload", Json{{"rider_name", "Kovács Anna"}}}}});
    // The central store counts its own revisions; a base version taken from them would be refused.
    peers.finance_records = Json::array({Json{{"collection", "payment_rows"},
                                              {"record_id", "L1|7"},
                                              {"revision", 99},
                                              {"deleted", false},
                                              {"payload", Json{{"rider_name", "Régi"}}}}});

    const Json result = perform_payment_state_sync(peers, inputs);
    EXPECT_TRUE(result.contains("cloud_finance"));
    EXPECT_EQ(result["rows"]["L1|7"]["version"], 7);
    EXPECT_FALSE(result.contains("central_files")); // no changes: the event files stay
}

TEST_F(PaymentSyncFiles, AnUnreadableSettlementsFileStaysAsItIs)
{
    // JSON that breaks off in the middle of a value, as after an interrupted write.
    const std::string garbage = "{\"settlements\": [{\"id\": \"s1\", \"paid\": tr";
    write(settlements(), garbage);
    const Json online =
        Json::array({Json{{"reference", "R1"}, {"paid", true}, {"item_ids", {"L1|7|box|box"}}}});
    // Reading it as empty would let the merge write a new file over the remaining data. It throws
    // instead, and the bytes stay as they were.
    EXPECT_THROW(merge_online_settlements("42", online, Json::object()), billing::UnreadableStateFile);
    EXPECT_EQ(text_of(settlements()), garbage);

    // The full synchronisation reports it, publishes the rows and sends the central store nothing that
    // an empty file would mean.
    RecordingPeers peers;
    // Counts the answers given by the web, to show that the unreadable file does not stop the rows
    // from being published.
    int publications = 0;
    peers.venue_sync = [](const Json&) { return venue_rows(Json{{"rider_name", "Kovács Anna"}}); };
    peers.invoices_answer = [&] {
        ++publications;
        return Json{{"online_settlements", online}};
    };
    PaymentSyncInputs inputs;
    inputs.event_id = "42";
    const Json result = perform_payment_state_sync(peers, inputs);
    EXPECT_EQ(publications, 1);
    // The same cause is reported twice because it blocks two steps, the merging of settlements and
    // the exchange with the central store. The web step succeeded, so it has no error of its own.
    EXPECT_EQ(result.value("settlements_error", ""), billing::SETTLEMENTS_UNREADABLE);
    EXPECT_EQ(result.value("cloud_finance_error", ""), billing::SETTLEMENTS_UNREADABLE);
    EXPECT_FALSE(result.contains("cloud_finance"));
    EXPECT_FALSE(result.contains("public_web_error")) << result.dump();
    EXPECT_EQ(text_of(settlements()), garbage);
    EXPECT_FALSE(fs::exists(payments_base_dir(std::string("42")) / "payments" / ".finance-cloud-sync.json"))
        << "nothing was queued for the central store";
}

TEST_F(PaymentSyncFiles, AnUnreadableAccountingFileIsSentNowhereWithOrWithoutTheVenueServer)
{
    struct Case
    {
        const char* name;
        bool ledger; // the cash ledger, else the settlements file
        bool venue;
    };
    const Case cases[] = {{"settlements, venue server away", false, false},
                          {"cash ledger, venue server away", true, false},
                          {"cash ledger, venue server answering", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ledger = payments_base_dir(std::string("42")) / "payments" / "cash_drawer.json";
        // The cases share one data directory, so the files of the previous case are cleared before
        // the next one writes its own.
        fs::remove_all(settlements().parent_path());
        const std::string garbage = "{\"entries\": [{\"id\": \"e1\", \"amount\": 5";
        write(c.ledger ? ledger : settlements(), garbage);
        RecordingPeers peers;
        if (c.venue)
            peers.venue_sync = [](const Json&) { return venue_rows(Json{{"rider_name", "Kovács Anna"}}); };
        peers.invoices_answer = [] { return Json::object(); };
        PaymentSyncInputs inputs;
        inputs.client_id = "A";
        inputs.event_id = "42";
        const Json result = perform_payment_state_sync(peers, inputs);
        // The message names the file that failed, also under the member for settlements errors, so
        // a damaged cash ledger is not reported as a damaged settlements file.
        const char* expected = c.ledger ? billing::CASH_LEDGER_UNREADABLE : billing::SETTLEMENTS_UNREADABLE;
        EXPECT_EQ(result.value("cloud_finance_error", ""), expected) << result.dump();
        EXPECT_EQ(result.value("settlements_error", ""), expected);
        EXPECT_FALSE(result.contains("cloud_finance"));
        // The way round the venue server must not carry the file either: among the commands sent
        // there may be none that stores an event file.
        for (const auto& command : peers.commands)
            EXPECT_NE(command["kind"], "event-file.put") << command.dump();
        EXPECT_EQ(text_of(c.ledger ? ledger : settlements()), garbage);
    }
}

TEST_F(PaymentSyncFiles, ARowWithLocalDataTheWindowLacksHoldsThePublicationBack)
{
    // The public web drops every invoice row a publication does not name: the window must hold the
    // other desk's rows before it publishes.
    struct Case
    {
        const char* name;
        Json payload; // of the row the window lacks
        std::optional<std::set<std::string>> known;
        bool published;
    };
    // The publication waits when three things meet: the row holds local data, the caller names its
    // keys, and this key is not among them. Changing one of the three is enough to let it through.
    const std::vector<Case> cases = {
        {"rider-only row with extras", Json{{"extras", {{"Széna", 1500}}}}, std::set<std::string>{"L1|7"},
         false},
        {"row without local data", Json{{"rider_name", "Csak szerver"}}, std::set<std::string>{"L1|7"}, true},
        {"row the window knows", Json{{"extras", {{"Széna", 1500}}}}, std::set<std::string>{"L1|7", "L1|"},
         true},
        {"caller that names no keys", Json{{"extras", {{"Széna", 1500}}}}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPeers peers;
        int publications = 0;
        // The row "L1|" is added to the usual answer, so the window learns of it during the very
        // synchronisation that would publish.
        peers.venue_sync = [&](const Json&) {
            Json answer = venue_rows(Json{{"rider_name", "Kovács Anna"}});
            answer["rows"]["L1|"] = Json{{"payload", c.payload}, {"version", 2}};
            return answer;
        };
        peers.invoices_answer = [&] {
            ++publications;
            return Json::object();
        };
        PaymentSyncInputs inputs;
        inputs.event_id = "42";
        // Unset and empty differ here: a caller that leaves the keys out gets no check, whereas a
        // set is compared with the venue's rows.
        inputs.known_row_keys = c.known;
        const Json result = perform_payment_state_sync(peers, inputs);
        EXPECT_EQ(publications, c.published ? 1 : 0);
        EXPECT_EQ(result.contains("public_web"), c.published);
        // The deferral is marked in the result, so the caller can tell a publication put off from
        // one that failed.
        EXPECT_EQ(result.value("public_web_deferred", false), !c.published);
        // The row is handed over in every case. When the publication was held back, this is what
        // lets the window take the row in and publish on a later run.
        EXPECT_TRUE(result["rows"].contains("L1|"));
    }
}

} // namespace
} // namespace vyx::payments
