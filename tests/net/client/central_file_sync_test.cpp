// Event-file synchronisation: two temporary machines against one real venue server, the accounting merge as
// tables, and a loopback stand-in for a server whose manifest or downloads misbehave.
#include "net/client/central_file_sync.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/crypto.h"
#include "common/files.h"
#include "loopback_server.h"
#include "net/client/kavro_sync_client.h"
#include "http/response.h"

namespace vyx::net::client::test
{
namespace
{

using vyx::test::VENUE_KEY;
using vyx::test::VenueServer;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// One event id for all calls, so the machines, the manifest queries and the direct downloads meet
// in the same event.
constexpr const char* EVENT = "4711";

// A file that can't be read gives a marker text, so a comparison fails with a readable message
// instead of an exception.
std::string read(const fs::path& path)
{
    return common::read_file(path).value_or("<missing>");
}

// Creates the parent folders first, because a machine starts without any of its area folders on
// disk.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    vyx::test::write_text_file(path, text);
}

// One desktop: its four area roots under its own folder, and its network settings.
struct Machine
{
    // The name serves as folder name and client id alike, so two machines under one temporary
    // folder share neither files nor identity.
    Machine(const fs::path& folder, const std::string& url, const std::string& name,
            std::string role = "office")
        : root(folder / name)
    {
        config.server_url = url;
        config.client_id = name;
        config.role = std::move(role);
        config.venue_key = VENUE_KEY;
    }

    fs::path area(const std::string& name) const { return root / name; }
    // Builds a new object per call, so between two passes a machine remembers just what is on its
    // disk, as after a program restart. The callback captures this machine, which must therefore
    // outlive the returned object.
    CentralFileSync sync() const
    {
        return CentralFileSync(config, 12, [this](const std::string&) {
            return std::vector<SyncArea>{{"event-data", area("event-data")},
                                         {"protocols", area("protocols")},
                                         {"results", area("results")},
                                         {"payments", area("payments")}};
        });
    }
    // Without a state file the marker text from read() reaches the parser, which throws and fails
    // the test.
    Json state() const { return Json::parse(read(area("event-data") / STATE_FILE)); }

    fs::path root;
    SyncConfig config;
};

// Asks the server directly instead of trusting a machine's own record. The keys have the form
// "area/path", the same as in the state file, so the two can be compared.
std::map<std::string, long long> manifest_versions(const SyncConfig& config)
{
    KavroSyncClient client(config);
    std::map<std::string, long long> versions;
    const Json manifest = client.file_manifest(EVENT);
    for (const auto& file : manifest["files"])
        versions[file["area"].get<std::string>() + "/" + file["path"].get<std::string>()] =
            file["version"].get<long long>();
    return versions;
}

// Fetches what the server really holds, to prove that an upload arrived or that none took place.
std::string server_content(const SyncConfig& config, const std::string& area, const std::string& path)
{
    KavroSyncClient client(config);
    return client.download_file(EVENT, area, path).content;
}

// The declaration order matters: the server needs the folder, and both machines need the server's
// address. Destruction runs in reverse, so the folder goes last.
class FileSyncMachines : public testing::Test
{
protected:
    vyx::test::TempDir folder;
    VenueServer server{folder / "server"};
    Machine a{folder.path(), server.url(), "machine-a"};
    Machine b{folder.path(), server.url(), "machine-b"};
};

// Machine a fills the server and b starts with nothing, which shows the whole path of a file:
// selection, upload, manifest, download and state entry.
TEST_F(FileSyncMachines, FreshMachineDownloadsEveryFileAndRecordsItsState)
{
    write(a.area("protocols") / "jegyzőkönyv-1.json", "{\"rows\":[1]}");
    write(a.area("results") / "r" / "eredmeny.xlsx", "result workbook");
    write(a.area("payments") / "fizetesek.xlsx", "payments workbook");
    write(a.area("event-data") / "portal" / "startlist.json", "[]");
    // None of these travel.
    for (const auto& [area, path] :
         std::vector<std::pair<std::string, std::string>>{{"payments", "penztar.xlsx"},
                                                          {"payments", "sub/fizetesek.xlsx"},
                                                          {"event-data", "payments/charges.xlsx.json"},
                                                          {"event-data", "x.pre-restore.json"},
                                                          {"protocols", "old.json.bak"},
                                                          {"protocols", "backup-2024/p.json"},
                                                          {"protocols", "half.json.tmp"},
                                                          {"results", "r.xlsx.central-download"},
                                                          {"event-data", "payments/settlements.json.lock"},
                                                          {"results", "r/.eredmeny.xlsx.1f3a.tmp.Ab12Cd"},
                                                          {"protocols", ".hidden.json"}})
        write(a.area(area) / path, "stays here");

    // Fifteen files lie on the disk, four of them shared; the other eleven must not be counted or
    // appear in the manifest.
    const auto sent = a.sync().sync_event(EVENT);
    EXPECT_EQ(sent.uploaded, 4);
    EXPECT_EQ(sent.downloaded, 0);
    const std::map<std::string, long long> expected{{"event-data/portal/startlist.json", 1},
                                                    {"payments/fizetesek.xlsx", 1},
                                                    {"protocols/jegyzőkönyv-1.json", 1},
                                                    {"results/r/eredmeny.xlsx", 1}};
    EXPECT_EQ(manifest_versions(a.config), expected);

    // Kept for both passes, since the count of hashed files belongs to this object.
    auto sync_b = b.sync();
    const auto fetched = sync_b.sync_event(EVENT);
    EXPECT_EQ(fetched.downloaded, 4);
    EXPECT_EQ(fetched.uploaded, 0);
    EXPECT_EQ(read(b.area("protocols") / "jegyzőkönyv-1.json"), "{\"rows\":[1]}");
    EXPECT_EQ(read(b.area("results") / "r" / "eredmeny.xlsx"), "result workbook");
    EXPECT_FALSE(fs::exists(b.area("payments") / "penztar.xlsx"));
    const auto state = b.state();
    ASSERT_EQ(state.size(), 4u);
    for (const auto& [key, version] : expected) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(state.contains(key));
        EXPECT_EQ(state[key]["version"], version);
        // Splits at the first slash, as the path may contain more: "results/r/eredmeny.xlsx" gives
        // the area "results" and the path "r/eredmeny.xlsx".
        const auto slash = key.find('/');
        const auto path = b.area(key.substr(0, slash)) / key.substr(slash + 1);
        // Hash and size are compared with the file on b's own disk, so the state entry has to
        // describe what was really written there.
        EXPECT_EQ(state[key]["sha256"], common::sha256_hex(read(path)));
        EXPECT_EQ(state[key]["size"], fs::file_size(path));
    }
    // Two-space indentation, names as themselves, written through ".tmp".
    const auto text = read(b.area("event-data") / STATE_FILE);
    EXPECT_NE(text.find("\n  \"protocols/jegyzőkönyv-1.json\": {\n    \"version\": 1,\n    \"sha256\": "),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(b.area("event-data") / ".central-file-sync.tmp"));

    // Nothing changed: every file is known by size and modification time, none is hashed again.
    const auto hashed = sync_b.hashed_files();
    const auto again = sync_b.sync_event(EVENT);
    EXPECT_EQ(again.unchanged, 4);
    EXPECT_EQ(again.uploaded + again.downloaded, 0);
    EXPECT_EQ(sync_b.hashed_files(), hashed);
}

// The version in the state file is the one a machine last agreed on with the server. An edit goes
// up if the server still has that version, and gives way if the server has moved on.
TEST_F(FileSyncMachines, LocalEditUploadsOnTheAgreedVersionAndLosesToANewerUpload)
{
    const auto protocol = [](const Machine& m) { return m.area("protocols") / "p.json"; };
    write(protocol(a), "first");
    a.sync().sync_event(EVENT);
    b.sync().sync_event(EVENT);

    // After its first pass b agreed on version 1 and the server still has 1, so this edit becomes
    // version 2.
    write(protocol(b), "edited on b");
    const auto sent = b.sync().sync_event(EVENT);
    EXPECT_EQ(sent.uploaded, 1);
    EXPECT_EQ(manifest_versions(b.config)["protocols/p.json"], 2);
    EXPECT_EQ(server_content(b.config, "protocols", "p.json"), "edited on b");
    EXPECT_EQ(b.state()["protocols/p.json"]["version"], 2);

    // a edited the version it knew (1) while b's upload made version 2: the server's file wins.
    write(protocol(a), "edited on a meanwhile");
    const auto lost = a.sync().sync_event(EVENT);
    EXPECT_EQ(lost.downloaded, 1);
    EXPECT_EQ(lost.uploaded, 0);
    EXPECT_EQ(read(protocol(a)), "edited on b");
    EXPECT_EQ(a.state()["protocols/p.json"]["version"], 2);
    // Still 2: the edit made on a did not reach the server as a third version.
    EXPECT_EQ(manifest_versions(a.config)["protocols/p.json"], 2);
}

// Where an ordinary file loses one side's edit, an accounting file keeps the records of both,
// matched by id.
TEST_F(FileSyncMachines, SettlementsOfBothSidesAreMergedAndUploadedAsANewVersion)
{
    const auto settlements = [](const Machine& m) {
        return m.area("event-data") / "payments" / "settlements.json";
    };
    write(settlements(a), R"({"settlements": [{"id": "A", "paid": true, "item_ids": [7]},
                                              {"id": "B", "paid": false, "item_ids": [1]}]})");
    a.sync().sync_event(EVENT);
    // Written before b's first pass, so b has no agreed version and meets the server's file with
    // different content of its own.
    write(settlements(b), R"({"settlements": [{"id": "B", "paid": true, "item_ids": [2]}, {"id": "C"}]})");

    const auto counts = b.sync().sync_event(EVENT);
    // The merge counts as a download, although its result also goes up as version 2.
    EXPECT_EQ(counts.downloaded, 1);
    const auto merged = Json::parse(read(settlements(b)));
    ASSERT_EQ(merged["settlements"].size(), 3u);
    // The server's records come first in their order, then those known to b alone. For B the paid
    // flag survives from b's side, and the item lists [2] and [1] become [1, 2].
    EXPECT_EQ(merged["settlements"][0]["id"], "A");
    EXPECT_EQ(merged["settlements"][1]["id"], "B");
    EXPECT_EQ(merged["settlements"][2]["id"], "C");
    EXPECT_EQ(merged["settlements"][1]["paid"], true);
    EXPECT_EQ(merged["settlements"][1]["item_ids"], Json::parse("[1, 2]"));
    EXPECT_EQ(manifest_versions(b.config)["event-data/payments/settlements.json"], 2);
    // Server and disk must hold the same bytes after a merge; a difference would give the next
    // pass something to reconcile again.
    EXPECT_EQ(server_content(b.config, "event-data", "payments/settlements.json"), read(settlements(b)));
    EXPECT_EQ(b.state()["event-data/payments/settlements.json"]["version"], 2);

    // a takes the union back without uploading anything new.
    const auto back = a.sync().sync_event(EVENT);
    EXPECT_EQ(back.downloaded, 1);
    EXPECT_EQ(read(settlements(a)), read(settlements(b)));
    // A version 3 here would look new to b in turn, and two equal files could keep travelling
    // between the machines.
    EXPECT_EQ(manifest_versions(a.config)["event-data/payments/settlements.json"], 2);
}

// Records of payments must not be lost to a damaged file, so the file is left alone on both sides
// and reported, while the rest of the pass goes on.
TEST_F(FileSyncMachines, AnUnreadableAccountingFileIsNeitherSentNorTakenNorOverwritten)
{
    const auto settlements = [](const Machine& m) {
        return m.area("event-data") / "payments" / "settlements.json";
    };
    const auto ledger = [](const Machine& m) {
        return m.area("event-data") / "payments" / "cash_drawer.json";
    };
    const std::string key = "event-data/payments/settlements.json";
    const std::string good = R"({"settlements": [{"id": "A", "paid": true}]})";
    write(settlements(a), good);
    write(ledger(a), R"({"entries": [{"id": "e1", "amount": 500}]})");
    a.sync().sync_event(EVENT);
    b.sync().sync_event(EVENT);
    // Makes sure an entry exists first, so that its absence later means the pass removed it.
    ASSERT_TRUE(b.state().contains(key));

    // b's copy breaks on top of the agreed version (an edit there would be uploaded); a's ledger changes.
    const std::string broken = R"({"settlements": [{"id": "A", "paid": tr)";
    write(settlements(b), broken);
    write(ledger(a), R"({"entries": [{"id": "e1", "amount": 500}, {"id": "e2", "amount": 700}]})");
    a.sync().sync_event(EVENT);
    // An ordinary file beside the broken one, to show that a problem does not end the pass.
    write(b.area("protocols") / "p.json", "goes on");
    const auto counts = b.sync().sync_event(EVENT);
    EXPECT_EQ(read(settlements(b)), broken) << "never overwritten by the remote copy or a merge";
    EXPECT_EQ(server_content(b.config, "event-data", "payments/settlements.json"), good) << "never uploaded";
    EXPECT_EQ(manifest_versions(b.config)[key], 1);
    // Without an entry, b no longer claims to have agreed on a version of content it can't read.
    EXPECT_FALSE(b.state().contains(key)) << "no state entry for the file";
    // The pass returns normally and hands the trouble back as text. That text has to name the file
    // and say, in Hungarian, that it can't be read.
    ASSERT_EQ(counts.problems.size(), 1u);
    EXPECT_NE(counts.problems[0].find(key), std::string::npos) << counts.problems[0];
    EXPECT_NE(counts.problems[0].find("nem olvasható"), std::string::npos) << counts.problems[0];
    // The pass went on with the other files.
    EXPECT_EQ(counts.uploaded, 1);
    EXPECT_EQ(counts.downloaded, 1);
    EXPECT_NE(read(ledger(b)).find("e2"), std::string::npos);
    EXPECT_EQ(server_content(b.config, "protocols", "p.json"), "goes on");

    // An unreadable copy on the server (an older program put it there) never replaces a's readable one,
    // and a fresh machine does not take it either.
    KavroSyncClient(a.config).upload_file(EVENT, "event-data", "payments/settlements.json", "{garbage", 1);
    const auto at_a = a.sync().sync_event(EVENT);
    EXPECT_EQ(read(settlements(a)), good);
    ASSERT_EQ(at_a.problems.size(), 1u);
    EXPECT_NE(at_a.problems[0].find("A szerveren lévő " + key), std::string::npos) << at_a.problems[0];
    // A machine with no local copy has nothing to protect, yet the damaged content must not be
    // written there either.
    Machine fresh{folder.path(), server.url(), "machine-c"};
    const auto at_fresh = fresh.sync().sync_event(EVENT);
    EXPECT_FALSE(fs::exists(settlements(fresh)));
    EXPECT_FALSE(fresh.state().contains(key));
    EXPECT_EQ(at_fresh.problems.size(), 1u);
    // The ledger arrives on the same pass, so the refusal concerns one file.
    EXPECT_TRUE(fs::exists(ledger(fresh)));
}

// The role decides the direction: a display machine takes the server's files but sends nothing,
// even where it holds files or records the server doesn't have.
TEST_F(FileSyncMachines, DisplayMachineNeverUploads)
{
    write(a.area("event-data") / "payments" / "settlements.json", R"({"settlements": [{"id": "A"}]})");
    a.sync().sync_event(EVENT);
    // Replaces the default role "office" that the other machines run with.
    Machine display{folder.path(), server.url(), "display-1", "display"};
    write(display.area("event-data") / "payments" / "settlements.json", R"({"settlements": [{"id": "Z"}]})");
    write(display.area("protocols") / "own.json", "never sent");

    const auto counts = display.sync().sync_event(EVENT);
    EXPECT_EQ(counts.uploaded, 0);
    EXPECT_EQ(counts.downloaded, 1);
    // The manifest still lists one file at version 1. An office machine in the same place would
    // have sent its own protocol and a merge of the records A and Z.
    EXPECT_EQ(manifest_versions(a.config),
              (std::map<std::string, long long>{{"event-data/payments/settlements.json", 1}}));
    // The file stays on the disk but gets no state entry, as no version was ever agreed for it.
    EXPECT_FALSE(display.state().contains("protocols/own.json"));
    EXPECT_TRUE(fs::exists(display.area("protocols") / "own.json"));
}

// Runs the merge on plain strings, without server or disk. Each row gives a path, the local and
// the remote text, and the outcome: a merged document, the remote text as it was, or nothing.
TEST(DurableMerge, RecordsOfBothSidesSurvive)
{
    // Two markers that can't be mistaken for a merged document; the loop chooses its check by
    // them.
    const std::string REMOTE = "<the remote content as it was>";
    const std::string NONE = "<nothing>";
    const std::string settlements = "payments/settlements.json";
    const std::string ledger = "payments/cash_drawer.json";
    // Ids are compared without surrounding spaces, so " S " and "S" are one record, with local
    // fields laid over remote ones. Maps merge by key: remote 1 and 3 with local 1 and 2 give 1
    // from local, 3 from remote, then 2 added. A reversal outranks the local preference: a record
    // paid here but reversed remotely ends up unpaid.
    const struct
    {
        const char* what;
        std::string relative;
        std::string local;
        std::string remote;
        std::string expected; // compact form of the merged document; REMOTE or NONE as named
    } cases[] = {
        {"the settlements example", settlements,
         R"({"settlements":[{"id":"B","paid":true,"item_ids":[2]},{"id":"C"}]})",
         R"({"settlements":[{"id":"A"},{"id":"B","paid":false,"item_ids":[1,2,3]}]})",
         R"({"settlements":[{"id":"A"},{"id":"B","paid":true,"item_ids":[1,2,3]},{"id":"C"}]})"},
        {"a reversal beats a payment", settlements, R"({"settlements":[{"id":"S","paid":true}]})",
         R"({"settlements":[{"id":"S","paid":false,"payment_reversed":true}]})",
         R"({"settlements":[{"id":"S","paid":false,"payment_reversed":true}]})"},
        {"local fields win, maps are overlaid", settlements,
         R"({"settlements":[{"id":" S ","note":"local"}],"item_notes":{"1":"l","2":"l"},"extra":1})",
         R"({"settlements":[{"id":"S","note":"remote","other":5}],"item_notes":{"1":"r","3":"r"}})",
         R"({"settlements":[{"id":" S ","note":"local","other":5}],"item_notes":{"1":"l","3":"r","2":"l"},"extra":1})"},
        {"rows without an id are dropped", settlements, R"({"settlements":[{"id":""},7,{"id":"L"}]})",
         R"({"settlements":[{"x":1},{"id":"R"}]})", R"({"settlements":[{"id":"R"},{"id":"L"}]})"},
        {"a reversal link kept only remotely survives", ledger,
         R"({"entries":[{"id":"e1","amount":500,"reversed_by":null}]})",
         R"({"entries":[{"id":"e1","amount":500,"reversed_by":"e2"},{"id":"e2","reversal_of":"e1"}]})",
         R"({"entries":[{"id":"e1","amount":500,"reversed_by":"e2"},{"id":"e2","reversal_of":"e1"}]})"},
        // An unreadable side is neither merged nor taken.
        {"unreadable local JSON", settlements, "{not json", R"({"settlements":[]})", NONE},
        {"a local collection that is no list", settlements, R"({"settlements":{}})", R"({"settlements":[]})",
         NONE},
        {"unreadable remote JSON", ledger, R"({"entries":[{"id":"e1"}]})", "{\"entries\":[", NONE},
        {"a remote document that is no object", settlements, R"({"settlements":[]})", "[]", NONE},
        {"empty local content, unreadable remote", settlements, "", "not json", NONE},
        {"no accounting file", "payments/other.json", R"({"settlements":[{"id":"L"}]})",
         R"({"settlements":[]})", REMOTE},
        {"empty local content", settlements, "", R"({"settlements":[{"id":"R"}]})", REMOTE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path takes part because it decides whether the file is an accounting file at all;
        // for any other name the remote text comes back.
        const auto merged = CentralFileSync::merge_durable_json(c.relative, c.local, c.remote);
        if (c.expected == NONE) {
            // No value means neither side may be written, which differs from an empty document.
            // The row ends here, as there is no text to examine.
            EXPECT_FALSE(merged.has_value());
            continue;
        }
        // An assertion and not an expectation, because the lines below dereference the value.
        ASSERT_TRUE(merged.has_value());
        if (c.expected == REMOTE) {
            // Compared as raw text, not as parsed JSON: a changed space would already count as
            // different content.
            EXPECT_EQ(*merged, c.remote);
            continue;
        }
        // The ordered type keeps keys as they were written, so this compares the field order too;
        // the plain type would sort them.
        EXPECT_EQ(Ordered::parse(*merged).dump(), c.expected);
        // Stored as the state files are: two-space indentation, no final line break.
        EXPECT_EQ(*merged, Ordered::parse(*merged).dump(2));
    }
    // Nothing new on the local side: the remote bytes come back as they were, so nothing is uploaded.
    const std::string stored = Ordered::parse(R"({"settlements":[{"id":"Á","paid":true}]})").dump(2);
    EXPECT_EQ(CentralFileSync::merge_durable_json(settlements, stored, stored), stored);
}

// The choice rests on area and path alone. Letter case is ignored and a backslash counts as a
// slash. A folder whose name begins with "backup" excludes its content at any depth, while a file
// called backup.xlsx still travels. The charges workbook export is left out in event-data but not
// under protocols.
TEST(FileSelection, OnlyTheSharedFilesTakePart)
{
    const struct
    {
        const char* area;
        const char* relative;
        bool synced;
    } cases[] = {{"protocols", "p.json", true},
                 {"protocols", "sub\\p.json", true},
                 {"protocols", "p.json.BAK", false},
                 {"event-data", "x.pre-restore.json", false},
                 {"results", "Backup-2024/r.xlsx", false},
                 {"results", "r/backupx/r.xlsx", false},
                 {"results", "backup.xlsx", true},
                 {"event-data", "payments/charges.xlsx.json", false},
                 {"event-data", "Payments\\Charges.xlsx.json", false},
                 {"protocols", "payments/charges.xlsx.json", true},
                 {"payments", "fizetesek.xlsx", true},
                 {"payments", "FIZETESEK.XLSX", true},
                 {"payments", "other.xlsx", false},
                 {"payments", "a/fizetesek.xlsx", false},
                 {"event-data", "payments/settlements.json.lock", false},
                 {"results", "r/.eredmeny_result.xlsx.5f2c.tmp.Qw3rTy", false},
                 {"results", "r/eredmeny_result.xlsx.tmp.Qw3rTy", false},
                 {"protocols", ".hidden.json", false},
                 {"protocols", "sub/.hidden", false},
                 {"results", "tmp.xlsx", true}};
    // Area and path are printed with a failure, because the rows carry no name of their own.
    for (const auto& c : cases)
        EXPECT_EQ(CentralFileSync::should_sync_file(c.area, c.relative), c.synced)
            << c.area << " " << c.relative;
}

// A venue server stand-in with a fixed manifest; downloads of names in `failing` answer 500.
class StandInServer
{
public:
    // Both handlers capture this object and read its members on each request, so it must stay in
    // place while the server runs.
    StandInServer()
    {
        server.router().get("/api/events/{event}/files", [this](const http::Request&) {
            return http::json_response({{"files", files}});
        });
        // The last pattern takes the rest of the URL path, slashes included, so a file in a
        // subfolder arrives as one name.
        server.router().get(
            "/api/events/{event}/files/{area}/{path...}", [this](const http::Request& request) {
                const std::string key = request.param("area") + "/" + request.param("path");
                {
                    // Held for this one line and released before the answer is built; the lock
                    // protects the list of requests, not the file tables.
                    std::lock_guard lock(mutex);
                    requested.push_back(key);
                }
                // A name without content also answers 500, so the lookups below can rely on
                // finding their key.
                if (failing.count(key) || !contents.count(key))
                    return http::json_response({{"error", "Belso hiba"}}, 500);
                auto response = http::text_response(contents.at(key));
                // Version and hash repeat what add() put in the manifest, so a client that
                // compares the two finds them in agreement.
                response.headers().set("X-Kavro-File-Version", "3");
                response.headers().set("X-Kavro-File-Sha256", common::sha256_hex(contents.at(key)));
                return response;
            });
    }

    // Call this before the server starts, because the handlers read both tables without taking the
    // lock. Manifest entry and content are stored together, so hash and size always fit the text.
    void add(const std::string& area, const std::string& path, const std::string& content)
    {
        files.push_back({{"area", area},
                         {"path", path},
                         {"sha256", common::sha256_hex(content)},
                         {"size", content.size()},
                         {"version", 3}});
        contents[area + "/" + path] = content;
    }

    vyx::test::LoopbackServer server;
    Json files = Json::array();
    std::map<std::string, std::string> contents;
    // Keys of the form "area/path", checked before the content, so a file can be listed with full
    // details and still fail to download.
    std::set<std::string> failing;
    std::mutex mutex;
    // Keeps the order of arrival and includes failed requests, which lets a test prove that a file
    // was never asked for.
    std::vector<std::string> requested;
};

// Paths are made relative, given forward slashes and sorted, since directory iteration has no
// fixed order and a test compares the whole list.
std::vector<std::string> files_under(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(fs::relative(entry.path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// The manifest comes from outside the machine, so its names are checked before they become local
// paths. A refused name is skipped and the one good file still arrives.
TEST(FileSyncStandIn, ManifestNamesLeavingTheRootsWriteNothing)
{
    vyx::test::TempDir folder;
    StandInServer stand_in;
    // Covers parent steps at the start and after a folder, an absolute path, a backslash, a
    // leading dot segment and a drive prefix.
    for (const char* path : {"../x", "/abs/y", "a/../../z", "..\\w", "./dot", "ok/../../v", "C:x"})
        stand_in.add("event-data", path, "outside");
    stand_in.add("protocols", "../../escape.json", "outside");
    stand_in.add("protocols", "inside.json", "fine");
    stand_in.server.start();
    // From the protocols folder, "../../escape.json" would land in deep/er. That is still inside
    // the temporary folder, where the listing at the end would find it.
    Machine m{folder.path() / "deep" / "er", stand_in.server.url(""), "m"};

    const auto counts = m.sync().sync_event(EVENT);
    EXPECT_EQ(counts.downloaded, 1);
    // The refusal comes before the request, not just before the write: none of the other names was
    // even downloaded.
    EXPECT_EQ(stand_in.requested, std::vector<std::string>{"protocols/inside.json"});
    // The complete list of files, so a stray one anywhere below the temporary folder fails the
    // test.
    EXPECT_EQ(files_under(folder.path()),
              (std::vector<std::string>{"deep/er/m/event-data/.central-file-sync.json",
                                        "deep/er/m/protocols/inside.json"}));
}

// A failed download ends the pass with an exception, unlike an unreadable accounting file, which
// is reported while the pass goes on.
TEST(FileSyncStandIn, FailingDownloadLeavesTheStateFileUntouched)
{
    vyx::test::TempDir folder;
    StandInServer stand_in;
    stand_in.add("protocols", "a.json", "first");
    stand_in.add("protocols", "b.json", "second");
    stand_in.add("protocols", "c.json", "third");
    // The middle of three files fails, which leaves one before it to arrive and one after it to be
    // skipped.
    stand_in.failing.insert("protocols/b.json");
    stand_in.server.start();
    Machine m{folder.path(), stand_in.server.url(""), "m"};
    // Names a file the manifest doesn't have, so any rewrite of the state during the failed pass
    // would change this text.
    const std::string previous = "{\n  \"protocols/old.json\": {\n    \"version\": 9\n  }\n}";
    write(m.area("event-data") / STATE_FILE, previous);

    EXPECT_THROW(m.sync().sync_event(EVENT), SyncError);
    // a.json has arrived but is not recorded: the state must not describe a pass that did not
    // finish.
    EXPECT_EQ(read(m.area("event-data") / STATE_FILE), previous);
    // What arrived before the failure stays, whole; the rest was never asked for.
    EXPECT_EQ(read(m.area("protocols") / "a.json"), "first");
    EXPECT_FALSE(fs::exists(m.area("protocols") / "b.json"));
    // The temporary name of a download; nothing half-received may stay behind under it either.
    EXPECT_FALSE(fs::exists(m.area("protocols") / "b.json.central-download"));
    // Files are fetched in manifest order, and c.json is missing from the list because the pass
    // stopped at b.json.
    EXPECT_EQ(stand_in.requested, (std::vector<std::string>{"protocols/a.json", "protocols/b.json"}));
}

} // namespace
} // namespace vyx::net::client::test
