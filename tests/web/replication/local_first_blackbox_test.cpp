/*
 * Runs the real web program over HTTP on each storage backend and checks what it accepts, refuses,
 * stores and hands back when venue servers replicate, offices sync money and invoices, and
 * payments are reset. Requests go out through call() or push(), identified by an organiser token
 * paired with a machine code. Results are read back from the JSON answers, through replica(), or
 * from the same database opened directly, which the tests also use to seed rows and past times.
 * Order matters within a test: a source is registered by its first push, and table-driven cases
 * build on the state left by the cases before them.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "raw_client.h"
#include "http/client.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// Both texts are compared whole with a conflict's detail, so the server's exact wording is part of
// what is pinned here.
constexpr const char* NEWER_REMOTE = "A VPS-en már újabb toronyverzió található.";
constexpr const char* SAME_VERSION_OTHER_CONTENT = "Azonos verzióhoz eltérő tartalom érkezett.";

// Derives the id under which a machine replicates: the SHA-256 hex of a fixed prefix and the
// machine code. The prefix has to agree with the server's own derivation, because a push is
// refused when its source_id does not belong to the machine named in the headers.
std::string source_of(const std::string& machine)
{
    return common::sha256_hex("vyx-local-first:" + machine);
}

// An operation id as the venue server makes them: 64 hex characters.
std::string op_id(const std::string& seed)
{
    return common::sha256_hex(seed);
}

// Builds one replication operation. The id is a short seed that goes through op_id(), so a test
// writes "a" here and looks for op_id("a") in the answer; reusing a seed means sending the same
// operation again.
json operation(const std::string& id, const std::string& event, const std::string& type,
               const std::string& key, long long version, json payload,
               const std::string& content_base64 = {})
{
    json op{{"operation_id", op_id(id)}, {"event_id", event},
            {"entity_type", type},       {"entity_key", key},
            {"entity_version", version}, {"payload", std::move(payload)},
            {"state", "pending"},        {"attempts", 0}};
    // Without a file the key is absent rather than empty. An empty file can't be expressed through
    // this helper, since its Base64 is the empty string too.
    if (!content_base64.empty())
        op["content_base64"] = content_base64;
    return op;
}

// The real program in --public-web mode on SQLite or PostgreSQL, with two organisers whose desktops
// (machine codes GEP-ORG-1 and GEP-ORG-2) act as venue servers.
class LocalFirstBlackBox : public testing::TestWithParam<std::string>
{
protected:
    // The steps depend on each other: the program has to run before it can issue tokens, and the
    // tokens have to be there before desktop() looks them up. A skip or a failed ASSERT in here
    // keeps the test body from running on half-filled fields.
    void SetUp() override
    {
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        // The admin token handed to the program is the same text that admin() sends; change the
        // two together.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "lf-admin-token-of-thirty-two-characters"}});
        child = web->child.get();
        ASSERT_TRUE(child->running()) << child->output();
        database_url = web->database_url;
        base = web->base;
        // The order fixes the meaning of the index: tokens[0] belongs to org-1 and tokens[1] to
        // org-2.
        for (const std::string& id : {std::string("org-1"), std::string("org-2")})
            tokens.push_back(web->token_of(web->organiser_desktop(id)));
        tower = desktop(0, "GEP-ORG-1");
        other = desktop(1, "GEP-ORG-2");
        source = source_of("GEP-ORG-1");
        other_source = source_of("GEP-ORG-2");
    }

    // Token and machine are chosen separately, so a test can also combine one organiser's token
    // with the other's machine, as the takeover check does with desktop(1, "GEP-ORG-1"). An index
    // without a token throws from at().
    http::Headers desktop(std::size_t index, const std::string& machine) const
    {
        http::Headers headers;
        headers.set("X-Sync-Token", tokens.at(index));
        headers.set("X-Kavro-Machine", machine);
        return headers;
    }

    // Carries no machine header, which is why the rendezvous test names server_id in the body when
    // it registers a server with these headers.
    static http::Headers admin()
    {
        http::Headers headers;
        headers.set("X-Admin-Token", "lf-admin-token-of-thirty-two-characters");
        return headers;
    }

    // Headers come by value and are moved on, so the shared tower and other sets stay unchanged.
    // Leaving them out sends a request without credentials, as the public lookup does.
    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = {}, http::Headers headers = {})
    {
        return web->call(method, path, body, std::move(headers));
    }

    // Expects 200 even when operations are refused, because a refusal is reported per operation
    // under "conflicts" in the body. Tests that want another status use call() instead. The source
    // defaults to the tower's, so a push with the other desktop's headers has to pass its own
    // source in from.
    json push(const json& operations, const http::Headers& headers, const std::string& from = {})
    {
        const auto answer = call(
            "POST", "/api/admin/sync/local-first/operations",
            json{{"source_id", from.empty() ? source : from}, {"operations", operations}}.dump(), headers);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // Reads one event's rows as replicated by the tower's source, with the tower's credentials;
    // rows pushed by another source are not looked for here. File contents come back only with
    // content set.
    json replica(const std::string& event, bool content = false)
    {
        const auto answer = call("GET",
                                 "/api/admin/local-first/replica/" + source + "/events/" + event +
                                     (content ? "?include_content=true" : ""),
                                 {}, tower);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // An event made by an organiser's desktop, which owns it from then on (the tower's by default).
    void create_event(const std::string& id, const http::Headers* owner = nullptr)
    {
        // A null owner stands for the tower.
        const auto answer = call("PUT", "/api/admin/events/" + id,
                                 json{{"id", id}, {"name", "Tavaszi Kupa"}}.dump(), owner ? *owner : tower);
        // Any 2xx passes. A failed ASSERT returns from this helper only, so the calling test
        // carries on and its later checks may fail as a consequence.
        ASSERT_EQ(answer.status / 100, 2) << answer.body;
    }

    // Writes the reset time straight into the settings, so a test can place it at a chosen past
    // instant, which the reset route does not offer. The key is the one that route fills, with the
    // event id at its end; the event itself need not exist. Without the commit the running program
    // would not see the value.
    void set_reset_at(const std::string& event, const std::string& at)
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        set_setting_text(session, "payment_factory_reset_at:" + event, at);
        session.commit();
    }

    // Declared before web, so it is destroyed after it: members go in reverse order, and the
    // directory has to outlive the program that works in it.
    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::string database_url;
    std::string base;
    // Points into web, which owns it; it is valid only as long as web is.
    vyx::test::ChildProcess* child = nullptr;
    std::vector<std::string> tokens;
    http::Headers tower;
    http::Headers other;
    std::string source;
    std::string other_source;
};

// Covers the two rules of a push: sending the same batch twice changes nothing and answers the
// same, and for one entity the version decides who wins, with the content deciding between equal
// versions.
TEST_P(LocalFirstBlackBox, PushRepeatsAnswerAlikeAndVersionsDecideConflicts)
{
    const json row{{"payload", {{"amount", 5000}, {"paid", false}}},
                   {"updated_at", "2026-05-01T10:00:00+00:00"}};
    const json batch = json::array({operation("a", "77", "payment_row", "r1", 2, row)});
    const auto first = push(batch, tower);
    EXPECT_EQ(first["accepted"], json::array({op_id("a")}));
    // Whole answers are compared, so the repeat has to list the operation as accepted again
    // instead of returning an empty list.
    EXPECT_EQ(push(batch, tower), first);
    auto view = replica("77");
    ASSERT_EQ(view["replica"].size(), 1u);
    EXPECT_EQ(view["authority"], "tower-local");
    EXPECT_EQ(view["replica"][0]["payload"], row);

    struct Case
    {
        const char* name;
        json op;
        std::optional<json> conflict; // nothing: accepted
    };
    const json reordered =
        json::parse(R"({"updated_at":"2026-05-01T10:00:00+00:00","payload":{"paid":false,"amount":5000}})");
    // The cases run in this order against r1 stored at version 2: version 1 is refused, version 2
    // passes only with equal content, and version 3 replaces the row. Operation b is sent twice on
    // purpose: its first refusal names the stored version 2, while the repeat names the
    // operation's own version 1.
    const std::vector<Case> cases = {
        {"lower version", operation("b", "77", "payment_row", "r1", 1, row),
         json{{"remote_version", 2}, {"detail", NEWER_REMOTE}}},
        {"lower version again: its own version", operation("b", "77", "payment_row", "r1", 1, row),
         json{{"remote_version", 1}, {"detail", NEWER_REMOTE}}},
        {"same version, keys reordered", operation("c", "77", "payment_row", "r1", 2, reordered),
         std::nullopt},
        {"same version, other payload",
         operation("d", "77", "payment_row", "r1", 2, json{{"payload", {{"amount", 6000}}}}),
         json{{"remote_version", 2}, {"detail", SAME_VERSION_OTHER_CONTENT}}},
        {"higher version",
         operation("e", "77", "payment_row", "r1", 3, json{{"payload", {{"amount", 6000}}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = push(json::array({c.op}), tower);
        const std::string id = c.op["operation_id"];
        // An operation ends up on one side only: accepted with no conflicts, or a conflict filed
        // under its operation id with an empty accepted list.
        if (c.conflict) {
            EXPECT_EQ(answer["accepted"], json::array());
            EXPECT_EQ(answer["conflicts"][id], *c.conflict);
        } else {
            EXPECT_EQ(answer["accepted"], json::array({id}));
            EXPECT_EQ(answer["conflicts"], json::object());
        }
    }
    // Version 3 comes from the last case; the refused operations have left no trace in the
    // version.
    EXPECT_EQ(replica("77")["replica"][0]["entity_version"], 3);
}

// Uses a raw socket because the request announces a body that is never sent. The credentials are
// valid, so the 413 has to come from the Content-Length alone, before the server waits for a body.
TEST_P(LocalFirstBlackBox, APushLargerThanOneLargestFileAndAPassIsRefusedBeforeItIsRead)
{
    // One 64 MiB file as Base64 is 89,478,488 bytes; with the room of a pass the limit stays far below
    // the 300 MB announced here, and the answer comes without a byte of the body sent.
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    // The port is whatever follows the last colon of base: a base ending in ":18080" gives 18080.
    vyx::test::RawConnection connection(port);
    ASSERT_TRUE(connection.send("POST /api/admin/sync/local-first/operations HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nX-Sync-Token: " +
                                tokens.at(0) +
                                "\r\nX-Kavro-Machine: GEP-ORG-1\r\nContent-Length: 300000000\r\n\r\n"));
    // The header block is already closed by its empty line, so the server has everything it needs
    // to answer. Were it to wait for the body first, no response would arrive here.
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 413);
}

// Sends good and bad operations in a single batch and expects a verdict for each one, so that a
// damaged file or a foreign event does not hold up the rest.
TEST_P(LocalFirstBlackBox, OneBadOperationIsAConflictAndTheRestOfThePushGoesOn)
{
    create_event("10");
    create_event("11", &other);
    // Event 11 belongs to the other organiser and its venue server once it pushed for it.
    push(json::array({operation("x", "11", "live_state", "live", 1, json::object())}), other, other_source);
    // Holds a character of more than one byte in UTF-8, so the content and hash checks below also
    // show that the bytes come back unaltered.
    const std::string file = "első sor\n";
    // One byte over 64 MiB, that is 67,108,865 bytes. Its Base64 has 89,478,488 characters,
    // exactly as many as that of a full 64 MiB file, with only the padding differing, so the
    // encoded length alone can't tell the two apart. The batch still fits into the request limit,
    // which is why the refusal is expected per file and not as a 413.
    const std::string too_large(64 * 1024 * 1024 + 1, 'x');
    // f1 and f5 are good and stand at both ends, so f5 shows that work goes on after three
    // refusals. Between them are broken Base64, an event owned by the other organiser, and a file
    // that is too large.
    const json batch = json::array({
        operation("f1", "10", "event_file", "event-data/a.json", 1,
                  json{{"area", "event-data"}, {"path", "a.json"}}, common::base64_encode(file)),
        operation("f2", "10", "event_file", "event-data/b.json", 1, json::object(), "nem base64!"),
        operation("f3", "11", "payment_row", "r1", 1, json::object()),
        operation("f4", "10", "event_file", "event-data/c.bin", 1, json::object(),
                  common::base64_encode(too_large)),
        operation("f5", "10", "payment_row", "r2", 1, json{{"payload", {{"paid", false}}}}),
    });
    const auto answer = push(batch, tower);
    // The accepted ids are expected in the order of the batch.
    EXPECT_EQ(answer["accepted"], json::array({op_id("f1"), op_id("f5")}));
    EXPECT_EQ(answer["conflicts"][op_id("f2")]["detail"], "A replikált fájl Base64 tartalma sérült.");
    EXPECT_EQ(answer["conflicts"][op_id("f3")]["detail"],
              "A verseny nem ehhez a szervezőhöz tartozik, ezért a művelet nem alkalmazható.");
    EXPECT_EQ(answer["conflicts"][op_id("f4")]["detail"], "A replikált fájl túl nagy.");
    // Two rows for five operations: refused ones must not leave a row behind, not even one without
    // content.
    const auto view = replica("10", true);
    ASSERT_EQ(view["replica"].size(), 2u);
    EXPECT_EQ(view["replica"][0]["entity_type"], "event_file");
    EXPECT_EQ(view["replica"][0]["content_base64"], common::base64_encode(file));
    EXPECT_EQ(view["replica"][0]["content_sha256"], common::sha256_hex(file));
    // Without include_content the key stays in the answer but is empty, so a reader can't take an
    // empty value as proof of an empty file.
    EXPECT_EQ(replica("10")["replica"][0]["content_base64"], "");
}

// A reset travels as an ordinary operation, but applying it clears what the source had replicated
// for that event, whatever the entity type, and leaves the reset as the single row.
TEST_P(LocalFirstBlackBox, EventResetEmptiesTheSourcesReplicaOfTheEvent)
{
    push(json::array({operation("r1", "5", "payment_row", "r1", 1, json::object()),
                      operation("r2", "5", "live_state", "live", 4, json::object()),
                      operation("r3", "5", "event_file", "event-data/x", 1, json::object(),
                                common::base64_encode("x")),
                      operation("r4", "6", "payment_row", "r1", 1, json::object())}),
         tower);
    // Version 0 is enough although the event holds a live state at version 4: the reset is an
    // entity of its own type and key and is not measured against the rows it removes.
    push(json::array({operation("r5", "5", "event_reset", "payments", 0, json{{"scope", "payments"}})}),
         tower);
    const auto view = replica("5");
    ASSERT_EQ(view["replica"].size(), 1u);
    EXPECT_EQ(view["replica"][0]["entity_type"], "event_reset");
    EXPECT_EQ(view["replica"][0]["entity_key"], "payments");
    // Event 6 comes from the same source and even uses the same entity key r1, so its survival
    // shows that the clearing is limited to the named event.
    EXPECT_EQ(replica("6")["replica"].size(), 1u);
}

// After a payment reset, older money records must not flow back from a venue server that still
// holds them. They are acknowledged as accepted but not stored, so each case has to look into the
// replica to learn what happened.
TEST_P(LocalFirstBlackBox, FinancialFactsOlderThanThePaymentResetStayOut)
{
    set_reset_at("9", "2026-05-01T12:00:00Z");
    struct Case
    {
        const char* name;
        json op;
        // Whether the row must show up in the replica; the operation is reported as accepted in
        // both cases.
        bool stored;
    };
    // With the reset at 12:00 UTC, a payment row is held back only if it is paid and its
    // updated_at is earlier. A settlement is judged by its own saved_at, even when the envelope
    // around it is older: 13:00 is stored although updated_at says 10:00. The reset instant itself
    // counts as before, so 14:00+02:00, which is 12:00 UTC, stays out, and so does a settlement
    // without a time. Live state is not a financial fact and passes whatever its time.
    const std::vector<Case> cases = {
        {"paid row before the reset",
         operation("p1", "9", "payment_row", "old-paid", 1,
                   json{{"payload", {{"paid", true}}}, {"updated_at", "2026-05-01T11:59:59Z"}}),
         false},
        {"unpaid row before the reset",
         operation("p2", "9", "payment_row", "old-unpaid", 1,
                   json{{"payload", {{"paid", false}}}, {"updated_at", "2026-05-01T11:00:00Z"}}),
         true},
        {"paid row after the reset (no offset counts as UTC)",
         operation("p3", "9", "payment_row", "new-paid", 1,
                   json{{"payload", {{"paid", true}}}, {"updated_at", "2026-05-01T12:00:01"}}),
         true},
        {"settlement saved after the reset in an older envelope",
         operation("p4", "9", "accounting_settlement", "s-new", 1,
                   json{{"settlement", {{"saved_at", "2026-05-01T13:00:00+00:00"}}},
                        {"updated_at", "2026-05-01T10:00:00+00:00"}}),
         true},
        {"settlement at the reset instant",
         operation("p5", "9", "accounting_settlement", "s-at", 1,
                   json{{"settlement", {{"saved_at", "2026-05-01T14:00:00+02:00"}}}}),
         false},
        {"settlement without any time",
         operation("p6", "9", "accounting_settlement", "s-none", 1, json{{"settlement", {{"id", "s-none"}}}}),
         false},
        {"live state before the reset",
         operation("p7", "9", "live_state", "live", 1, json{{"updated_at", "2026-05-01T10:00:00Z"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = push(json::array({c.op}), tower);
        EXPECT_EQ(answer["accepted"], json::array({c.op["operation_id"]}));
        // Each case uses an entity key of its own, so a row left by an earlier case can't be
        // mistaken for this one.
        bool found = false;
        const auto view = replica("9");
        for (const auto& row : view["replica"])
            found = found || row["entity_key"] == c.op["entity_key"];
        EXPECT_EQ(found, c.stored);
    }
}

// Follows a remote command through its life: queued under a request id chosen by the sender,
// pulled by the venue server, closed by an acknowledgement, and then looked up by its request id.
TEST_P(LocalFirstBlackBox, CommandsAreQueuedOncePulledAndClosedByOneOutcome)
{
    // The venue server registers its source with its first push.
    push(json::array(), tower);
    // Matters for the settlement command further down; the extras command carries no settlement
    // and is queued as pending regardless.
    set_reset_at("3", "2026-05-01T12:00:00+00:00");
    const json extras{{"request_id", "req-extras-1"},
                      {"source_id", source},
                      {"event_id", "3"},
                      {"kind", "payments.extras"},
                      {"payload", {{"operations", json::array({{{"op", "add"}}})}}}};
    const auto queued = call("POST", "/api/admin/local-first/commands", extras.dump(), tower);
    ASSERT_EQ(queued.status, 202) << queued.body;
    EXPECT_EQ(json::parse(queued.body)["status"], "pending");
    EXPECT_EQ(json::parse(queued.body)["authority"], "tower-local");
    // The same request sent again returns the very same body, so a sender that lost the answer can
    // repeat it without queueing a second command.
    EXPECT_EQ(call("POST", "/api/admin/local-first/commands", extras.dump(), tower).body, queued.body);
    // Only the kind differs while request_id stays, which must be refused instead of being taken
    // for a repeat.
    json other_kind = extras;
    other_kind["kind"] = "payments.sync";
    const auto taken = call("POST", "/api/admin/local-first/commands", other_kind.dump(), tower);
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(json::parse(taken.body)["detail"], "A távoli kérésazonosító már más művelethez tartozik.");

    // Gets a fresh request id, so the 403 is about this kind of command being closed to the
    // organiser's desktop and can't be confused with the 409 for a reused id.
    json billing = extras;
    billing["request_id"] = "req-billing";
    billing["kind"] = "settings.billing";
    EXPECT_EQ(call("POST", "/api/admin/local-first/commands", billing.dump(), tower).status, 403);

    // Saved at 11:00, an hour before the event's reset at 12:00. It is taken with 202 but closed
    // as rejected at once, so the venue server never gets to pull it.
    const json old_commit{
        {"request_id", "req-old-commit"},
        {"source_id", source},
        {"event_id", "3"},
        {"kind", "payments.settlement.commit"},
        {"payload", {{"settlement", {{"id", "s1"}, {"saved_at", "2026-05-01T11:00:00Z"}}}}}};
    const auto skipped = call("POST", "/api/admin/local-first/commands", old_commit.dump(), tower);
    ASSERT_EQ(skipped.status, 202);
    EXPECT_EQ(json::parse(skipped.body)["status"], "rejected");
    // The answer to the POST leaves the result empty; the reason is found by asking for the
    // command's status, as the next request does.
    EXPECT_EQ(json::parse(skipped.body)["result"], json::object());
    const auto status =
        json::parse(call("GET", "/api/admin/local-first/commands/req-old-commit", {}, tower).body);
    EXPECT_EQ(status["status"], "rejected");
    EXPECT_EQ(status["result"]["reason"], "A gyári visszaállítás előtti elszámolás kihagyva.");
    // A rejected command has this time as well, so a filled applied_at means that the command is
    // closed, not that it succeeded.
    EXPECT_NE(status["applied_at"], "");

    // An after_id below every real id is no error and reads from the start.
    const auto pulled =
        call("GET", "/api/admin/sync/local-first/commands?source_id=" + source + "&after_id=-5", {}, tower);
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    const auto commands = json::parse(pulled.body)["commands"];
    // One command, not two: the rejected settlement is left out of the pull.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["command_id"], "req-extras-1");
    EXPECT_EQ(commands[0]["payload"], extras["payload"]);
    // after_id is exclusive. Passing the id of the last command seen yields an empty list, which
    // lets a venue server move on by remembering one number.
    const auto id = std::to_string(commands[0]["id"].get<long long>());
    EXPECT_EQ(json::parse(call("GET",
                               "/api/admin/sync/local-first/commands?source_id=" + source + "&after_id=" + id,
                               {}, tower)
                              .body)["commands"],
              json::array());

    // Acknowledges by the numeric id from the pull, not by the request id used for queueing and
    // for the status route.
    auto ack = [&](const std::string& command, const std::string& outcome, const std::string& from) {
        return call("POST", "/api/admin/sync/local-first/commands/" + command + "/ack",
                    json{{"source_id", from}, {"status", outcome}, {"result", {{"rows", 2}}}}.dump(), tower);
    };
    // Repeating the same outcome is fine, so a lost answer to an acknowledgement can be retried. A
    // different outcome after that gets 409, and an id that was never handed out gets 404.
    EXPECT_EQ(ack(id, "applied", source).status, 200);
    EXPECT_EQ(ack(id, "applied", source).status, 200);
    const auto closed = ack(id, "conflict", source);
    EXPECT_EQ(closed.status, 409);
    EXPECT_EQ(json::parse(closed.body)["detail"], "A távoli parancsot már más eredménnyel lezárták.");
    EXPECT_EQ(ack("999999", "applied", source).status, 404);
    const auto done =
        json::parse(call("GET", "/api/admin/local-first/commands/req-extras-1", {}, tower).body);
    EXPECT_EQ(done["status"], "applied");
    // The result sent with the acknowledgement is what the office reads back; the refused
    // "conflict" outcome has not replaced it.
    EXPECT_EQ(done["result"], json({{"rows", 2}}));
    // No after_id this time: the command is missing because it is closed, not because the reader
    // has moved past it.
    EXPECT_EQ(call("GET", "/api/admin/sync/local-first/commands?source_id=" + source, {}, tower).body,
              R"({"commands":[]})");
}

// Two bindings are checked: a source id has to match the machine in the headers, and a source
// stays with the organiser whose desktop registered it.
TEST_P(LocalFirstBlackBox, ASourceIsBoundToItsMachineAndItsOrganiser)
{
    // The headers are the tower's own and valid; the only mismatch is the source id, which belongs
    // to the other machine.
    const auto foreign = call("POST", "/api/admin/sync/local-first/operations",
                              json{{"source_id", other_source}, {"operations", json::array()}}.dump(), tower);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(json::parse(foreign.body)["detail"],
              "A toronyszerver csak a saját gépazonosítójára replikálhat.");
    // An empty push is enough to register the source for the first organiser. The checks that
    // follow need this, because they ask what a different organiser can do with a source that is
    // already taken.
    push(json::array(), tower);
    // The other organiser's credential on the same machine may not take the source over.
    const auto taken =
        call("POST", "/api/admin/sync/local-first/operations",
             json{{"source_id", source}, {"operations", json::array()}}.dump(), desktop(1, "GEP-ORG-1"));
    EXPECT_EQ(taken.status, 403);
    // Reading is bound as well: the other organiser is turned away, while the admin may read any
    // source. Event 1 has no rows, yet that is still a 200 for the admin.
    EXPECT_EQ(call("GET", "/api/admin/local-first/replica/" + source + "/events/1", {}, other).status, 403);
    EXPECT_EQ(call("GET", "/api/admin/local-first/replica/" + source + "/events/1", {}, admin()).status, 200);
}

// Billing settings arrive with readable credentials and have to be sealed before they are stored,
// whether they are plain entries or buried inside a JSON text, while ordinary settings stay
// readable.
TEST_P(LocalFirstBlackBox, BillingSecretsRestSealedByTheWeb)
{
    // The company profiles are dumped to a string, so two of the four secrets sit in JSON within
    // JSON, one of them a level deeper under "nav". Sealing by top-level key alone would miss
    // both. The receipt prefix is the counterexample that must stay in clear text.
    const json settings{
        {"settings",
         {{"szamlazz_hu/agent_key", "agent-titok-123"},
          {"nav_online/technical_password", "nav-jelszo-456"},
          {"szamlazz_hu/company_profiles",
           json{{"main", {{"agent_key", "profil-titok-789"}, {"nav", {{"signing_key", "alairo-0"}}}}}}
               .dump()},
          {"szamlazz_hu/receipt_prefix", "NYGTA"}}}};
    auto answer =
        push(json::array({operation("b1", "_settings", "billing_settings", "billing", 3, settings)}), tower);
    EXPECT_EQ(answer["accepted"].size(), 1u);
    // The same package again under another id is no conflict though its stored seal differs.
    answer =
        push(json::array({operation("b2", "_settings", "billing_settings", "billing", 3, settings)}), tower);
    EXPECT_EQ(answer["accepted"].size(), 1u) << answer.dump();
    // A value that already looks sealed must not be taken from a sender. The version is 4 against
    // the stored 3, so the refusal can't be explained by the version rule.
    json sealed = settings;
    sealed["settings"]["nav_online/signing_key"] = "vyx-sealed:v1:AAAA";
    answer =
        push(json::array({operation("b3", "_settings", "billing_settings", "billing", 4, sealed)}), tower);
    EXPECT_EQ(answer["accepted"], json::array());
    EXPECT_TRUE(answer["conflicts"].contains(op_id("b3")));

    // Searches the whole answer as text, so a secret would be found under whatever key it ended
    // up.
    const auto text = replica("_settings").dump();
    for (const char* secret : {"agent-titok-123", "nav-jelszo-456", "profil-titok-789", "alairo-0"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Guards the searches above: they would also pass on an empty answer, whereas this one proves
    // that the settings are really in it.
    EXPECT_NE(text.find("NYGTA"), std::string::npos);
    auto database = Database::open(database_url);
    auto session = database->session();
    // Looks at the stored column too, because a clean answer could also come from masking on the
    // way out.
    for (const auto& row : select(session, "local_first_replicas"))
        EXPECT_EQ(row.text("payload_json").find("agent-titok-123"), std::string::npos);
}

// The address a venue server announces is later handed to clients, so only a plain http address on
// a private IPv4 network with port 8765 and no path is taken.
TEST_P(LocalFirstBlackBox, RendezvousTakesOnlyPrivateVenueAddresses)
{
    const std::string wrong_form = "Csak privát IPv4-es http://...:8765 szervercím adható meg.";
    struct Case
    {
        std::vector<std::string> urls;
        int status;
        // For a 200 this is the one address expected back, for a 400 the error text.
        std::string detail_or_first;
    };
    // The first case sends the same address with a trailing slash and with blanks around it and
    // gets a single cleaned entry back. The next refusals each break one rule: scheme, port, path,
    // then loopback, link-local and public addresses. A host name and a port that is not a number
    // fail earlier, when the address is taken apart, and bring a different text.
    const std::vector<Case> cases = {
        {{"http://192.168.1.10:8765/", " http://192.168.1.10:8765 "}, 200, "http://192.168.1.10:8765"},
        {{"http://10.1.2.3:8765"}, 200, "http://10.1.2.3:8765"},
        {{"https://192.168.1.10:8765"}, 400, wrong_form},
        {{"http://192.168.1.10:8080"}, 400, wrong_form},
        {{"http://192.168.1.10:8765/api"}, 400, wrong_form},
        {{"http://127.0.0.1:8765"}, 400, wrong_form},
        {{"http://169.254.1.1:8765"}, 400, wrong_form},
        {{"http://8.8.8.8:8765"}, 400, wrong_form},
        {{"http://torony.local:8765"}, 400, "A központi szerver LAN-címe hibás."},
        {{"http://192.168.1.10:87x5"}, 400, "A központi szerver LAN-címe hibás."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urls.front());
        const auto answer = call(
            "PUT", "/api/admin/sync/server-rendezvous",
            json{{"server_name", "x"}, {"display_name", "torony-gep"}, {"lan_urls", c.urls}}.dump(), tower);
        ASSERT_EQ(answer.status, c.status) << answer.body;
        const auto body = json::parse(answer.body);
        if (c.status == 200) {
            EXPECT_EQ(body["lan_urls"], json::array({c.detail_or_first}));
            // Stored under the id of the desktop's own machine, whatever server_name said.
            EXPECT_EQ(body["server_id"], source);
            // Seconds until the entry counts as stale unless it is renewed; the freshness test
            // probes both sides of this limit.
            EXPECT_EQ(body["expires_in"], 180);
        } else {
            EXPECT_EQ(body["detail"], c.detail_or_first);
        }
    }
    // An empty list is a malformed request and gets 422, distinct from the 400 for an address that
    // breaks the rules.
    EXPECT_EQ(
        call("PUT", "/api/admin/sync/server-rendezvous", json{{"lan_urls", json::array()}}.dump(), tower)
            .status,
        422);
}

// The public lookup may reveal an address only when exactly one fresh server is there, and
// otherwise says no more than that a choice is needed. Signed-in callers get the list of servers
// they are entitled to.
TEST_P(LocalFirstBlackBox, RendezvousOffersOnlyFreshServersAndHidesThemFromTheUnknown)
{
    create_event("40");
    // Ties the event to the tower's server, which is later expected to list "40" among its
    // event_ids.
    push(json::array({operation("ev", "40", "live_state", "live", 1, json::object())}), tower);
    ASSERT_EQ(call("PUT", "/api/admin/sync/server-rendezvous",
                   json{{"display_name", "torony"},
                        {"app_version", "1.2.3"},
                        {"lan_urls", {"http://192.168.1.10:8765"}}}
                       .dump(),
                   tower)
                  .status,
              200);
    // Has the 64-character form of a source id but belongs to no machine here. The admin registers
    // it, giving the id in the body.
    const std::string second(64, 'b');
    ASSERT_EQ(call("PUT", "/api/admin/sync/server-rendezvous",
                   json{{"server_id", second}, {"lan_urls", {"http://10.0.0.2:8765"}}}.dump(), admin())
                  .status,
              200);
    // Sends no credentials, and checks on each call that the answer forbids caching: an answer
    // kept somewhere could offer a server that is long gone.
    auto lookup = [&] {
        const auto answer = call("GET", "/api/public/server-rendezvous");
        EXPECT_EQ(answer.headers.get("Cache-Control").value_or(""), "no-store");
        return json::parse(answer.body);
    };
    // Both servers have just reported, so the lookup can't choose between them: available is true,
    // but the address list stays empty.
    auto body = lookup();
    EXPECT_EQ(body["available"], true);
    EXPECT_EQ(body["selection_required"], true);
    EXPECT_EQ(body["lan_urls"], json::array());
    // The answer is searched as text, so ids, version, display name or event list would be noticed
    // wherever they appeared in it.
    const auto text = body.dump();
    for (const std::string& hidden :
         {source, second, std::string("1.2.3"), std::string("torony"), std::string("event_ids")})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;

    // Moves a server's last sign of life into the past instead of waiting three minutes for it to
    // go stale.
    auto seen_ago = [&](const std::string& id, int seconds) {
        auto database = Database::open(database_url);
        auto session = database->session();
        // Holds nothing but the key and the new time. The addresses and the display name are
        // expected unchanged afterwards, so update() has to touch only the columns set here.
        Record node("kavro_server_nodes");
        node.set("id", id).set(
            "last_seen_at", Value{common::SystemClock::instance().now_utc() - std::chrono::seconds(seconds)});
        update(session, node);
        session.commit();
    };
    // One second on either side of the 180 announced as expires_in: the tower's server is still
    // fresh, the second is stale, and so a single address is left to offer.
    seen_ago(source, 179);
    seen_ago(second, 181);
    body = lookup();
    EXPECT_EQ(body["selection_required"], false);
    EXPECT_EQ(body["lan_urls"], json::array({"http://192.168.1.10:8765"}));

    // The organiser's desktop sees its own server and learns from server_id which one it is.
    const auto mine = json::parse(call("GET", "/api/admin/servers", {}, tower).body);
    ASSERT_EQ(mine["servers"].size(), 1u);
    EXPECT_EQ(mine["server_id"], source);
    EXPECT_EQ(mine["servers"][0]["event_ids"], json::array({"40"}));
    EXPECT_EQ(mine["servers"][0]["display_name"], "torony");
    // The admin sees both. A stale server stays in the list but is marked unavailable and has lost
    // its addresses, so nobody is sent to a dead address.
    const auto all = json::parse(call("GET", "/api/admin/servers", {}, admin()).body);
    ASSERT_EQ(all["servers"].size(), 2u);
    for (const auto& server : all["servers"]) {
        SCOPED_TRACE(server.dump());
        EXPECT_EQ(server["available"], server["server_id"] == source);
        EXPECT_EQ(server["lan_urls"].empty(), server["server_id"] != source);
    }
}

// Sets up each kind of data a payment reset could touch, runs it, and checks both halves:
// payments, extras and live results are cleared, while live state, files, extras commands and
// closed commands survive.
TEST_P(LocalFirstBlackBox, PaymentResetClearsPaymentsAndResultsAndKeepsTheRest)
{
    create_event("50");
    // One row of each sort for the same event; the payment row is the one that must be gone
    // afterwards.
    push(json::array({operation("z1", "50", "payment_row", "row-1", 1, json{{"payload", {{"paid", false}}}}),
                      operation("z2", "50", "live_state", "live", 1, json::object()),
                      operation("z3", "50", "event_file", "event-data/a", 1, json::object(),
                                common::base64_encode("a"))}),
         tower);
    // Returns the numeric id as text, in the form the acknowledgement route takes in its path.
    // Status lookups further down use the request id instead.
    auto queue = [&](const std::string& request_id, const std::string& kind) {
        const auto answer = call("POST", "/api/admin/local-first/commands",
                                 json{{"request_id", request_id},
                                      {"source_id", source},
                                      {"event_id", "50"},
                                      {"kind", kind},
                                      {"payload", json::object()}}
                                     .dump(),
                                 tower);
        EXPECT_EQ(answer.status, 202) << answer.body;
        return std::to_string(json::parse(answer.body)["id"].get<long long>());
    };
    // Three commands with different fates: the open online payment is to be rejected by the reset,
    // the open extras command stays pending, and the payment command acknowledged next stays
    // applied because it was closed before the reset.
    queue("pending-online", "payments.online.commit");
    queue("pending-extras", "payments.extras");
    const auto applied = queue("applied-online", "payments.online.commit");
    ASSERT_EQ(call("POST", "/api/admin/sync/local-first/commands/" + applied + "/ack",
                   json{{"source_id", source}, {"status", "applied"}}.dump(), tower)
                  .status,
              200);
    {
        // Seeded directly in the database. The inner scope closes the session before the reset is
        // requested, and the commit at its end makes the rows visible to the program.
        auto database = Database::open(database_url);
        auto session = database->session();
        Record competition("competitions");
        competition.set("event_id", "50").set("external_id", "c1").set("name", "120 cm");
        const auto competition_id = insert(session, std::move(competition)).integer("id");
        struct Start
        {
            int order;
            const char* status;
            std::optional<double> time;
        };
        // The reset reports two live results for these three starts: the withdrawn and the
        // finished one. The start that is not_started and has no time has nothing to clear.
        for (const Start& start : {Start{1, "WD", std::nullopt}, Start{2, "not_started", std::nullopt},
                                   Start{3, "finished", 61.5}}) {
            Record entry("entries");
            entry.set("competition_id", competition_id)
                .set("start_order", start.order)
                .set("rider_name", "Kiss Anna")
                .set("horse_name", "Csillag")
                .set("status", start.status);
            // Without a time the column is left unset, which is different from a time of zero.
            if (start.time)
                entry.set("time_seconds", Value{*start.time});
            insert(session, std::move(entry));
        }
        // A paid row of 6500: a start fee of 5000 with a billing document, and an extra of 1500.
        // Its kind is written in capitals, so the reset has to recognise extras regardless of
        // case.
        Record row("rider_invoices");
        row.set("event_id", "50")
            .set("row_key", "row-1")
            .set("license_no", "L1")
            .set("rider_name", "Kiss Anna")
            .set("paid", Value{true})
            .set("payment_method", "Készpénz")
            .set("total_huf", Value{6500.0})
            .set_json("items_json",
                      json::array({{{"kind", "start"}, {"amount", 5000}, {"billing_document", "NYGTA-1"}},
                                   {{"kind", "EXTRA"}, {"amount", 1500}}}));
        insert(session, std::move(row));
        // Marked as already applied by the desktop and still expected to go: the reset counts it,
        // and the table is empty afterwards.
        Record extra("operator_extra_operations");
        extra.set("operation_id", "x1")
            .set("event_id", "50")
            .set("row_key", "row-1")
            .set("label", "Boxbérlés")
            .set("delta_huf", Value{1500.0})
            .set("operator_name", "Pénztár")
            .set("desktop_applied", Value{true});
        insert(session, std::move(extra));
        // An empty catalogue is enough for removed_extra_catalog to be true; what counts is that
        // the setting exists.
        set_setting_text(session, "extra_catalog:50", "[]");
        session.commit();
    }

    // An unknown event is refused with 404, so a mistyped id is not answered as a reset that found
    // nothing.
    EXPECT_EQ(call("POST", "/api/admin/events/nincs/factory-reset-payments", "{}", tower).status, 404);
    const auto answer = call("POST", "/api/admin/events/50/factory-reset-payments", "{}", tower);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto result = json::parse(answer.body);
    EXPECT_EQ(result["reset_rows"], 1);
    EXPECT_EQ(result["invoice_rows"], 1);
    EXPECT_EQ(result["pending_extra_operations"], 1);
    EXPECT_EQ(result["removed_extra_items"], 1);
    EXPECT_EQ(result["removed_extra_catalog"], true);
    EXPECT_EQ(result["live_results_reset"], 2);
    EXPECT_EQ(result["financial_history_retained"], true);

    {
        auto database = Database::open(database_url);
        auto session = database->session();
        // The row itself remains. It loses the payment, the extra item and the billing document of
        // the start fee, and its total is worked out again: 6500 less the extra of 1500 leaves
        // 5000.
        const auto row = select(session, "rider_invoices", {{"event_id", Value{std::string("50")}}}).at(0);
        EXPECT_FALSE(row.boolean("paid"));
        EXPECT_EQ(row.text("payment_method"), "");
        EXPECT_EQ(row.json("items_json"), json::array({{{"kind", "start"}, {"amount", 5000}}}));
        EXPECT_EQ(row.real("total_huf"), 5000.0);
        EXPECT_EQ(count(session, "operator_extra_operations"), 0);
        // The stored time and the one in the answer must be the same text, since later filtering
        // of old payments relies on the stored one.
        EXPECT_EQ(setting_text(session, "payment_factory_reset_at:50"),
                  result["reset_at"].get<std::string>());
    }
    // Collects types in a set, so the order of the rows does not matter.
    std::set<std::string> kept;
    const auto after = replica("50");
    for (const auto& row : after["replica"])
        kept.insert(row["entity_type"].get<std::string>());
    EXPECT_EQ(kept, (std::set<std::string>{"live_state", "event_file"}));
    // Asks by request id, which the sender chose, so nothing from the queueing answer is needed.
    auto state_of = [&](const std::string& command_id) {
        return json::parse(call("GET", "/api/admin/local-first/commands/" + command_id, {}, tower).body);
    };
    EXPECT_EQ(state_of("pending-online")["status"], "rejected");
    EXPECT_EQ(state_of("pending-online")["result"]["reason"],
              "A gyári visszaállítás törölte a korábbi fizetési parancsot.");
    EXPECT_EQ(state_of("pending-extras")["status"], "pending");
    EXPECT_EQ(state_of("applied-online")["status"], "applied");

    // A second reset is allowed and moves the time forward. Both stamps come from the same route,
    // and ISO times in one form sort as text in the order of time. The live results count drops to
    // 0 because the starts are already cleared.
    const auto again =
        json::parse(call("POST", "/api/admin/events/50/factory-reset-payments", "{}", tower).body);
    EXPECT_GE(again["reset_at"].get<std::string>(), result["reset_at"].get<std::string>());
    EXPECT_EQ(again["live_results_reset"], 0);
    auto database = Database::open(database_url);
    auto session = database->session();
    EXPECT_EQ(setting_text(session, "payment_factory_reset_at:50"), again["reset_at"].get<std::string>());
}

// Builds one finance operation. base is the revision the writer believes to be current; 0 is sent
// by a writer that names none. With deleted set, the payload still travels along.
json fin_op(const std::string& id, const std::string& collection, const std::string& record, json payload,
            long long base = 0, bool deleted = false)
{
    // Finance operations use ids of 32 hex characters, half the length of those in replication.
    return json{{"operation_id", op_id(id).substr(0, 32)}, {"collection", collection}, {"record_id", record},
                {"payload", std::move(payload)},           {"base_revision", base},    {"deleted", deleted}};
}

// Records of one event are merged from several office clients. A stored payment can't be undone by
// an unpaid copy: for a settlement, a reversal counts only if it names the cycle that was paid. A
// reversal of cycle 0 against a payment in cycle 1 leaves it paid, though its item ids are added;
// one for cycle 1 makes it unpaid and reversed. A payment in cycle 2 then clears the reversal.
TEST_P(LocalFirstBlackBox, FinanceRecordsMergeOnceAndKeepBookedMoney)
{
    create_event("60");
    auto sync = [&](const std::string& client, const json& ops, const http::Headers& headers) {
        return call("POST", "/api/admin/sync/events/60/finance",
                    json{{"client_id", client}, {"operations", ops}}.dump(), headers);
    };
    // Returns a null value for a record not in the answer, so the state before a record's first
    // write can be compared like any other.
    auto record = [](const json& answer, const std::string& collection, const std::string& id) {
        for (const auto& r : answer["records"])
            if (r["collection"] == collection && r["record_id"] == id)
                return r;
        return json();
    };
    // The event's own organiser's desktop syncs it; the other one is refused.
    auto first = sync(
        "iroda-1",
        json::array(
            {fin_op("row1", "payment_rows", "R1",
                    {{"paid", true}, {"payment_method", "Készpénz"}, {"amount", 5000}, {"note", "régi"}})}),
        tower);
    ASSERT_EQ(first.status, 200) << first.body;
    // Checked in the raw text because the JSON library treats 5000 and 5000.0 as equal once
    // parsed. The comma after the digits rules out a decimal part, so an amount must come back as
    // the integer it was sent as.
    EXPECT_NE(first.body.find("\"amount\":5000,"), std::string::npos);
    EXPECT_EQ(sync("iroda-2", json::array(), other).status, 403);
    // The revision after the first write. Three later steps are all based on it, though it is
    // superseded after the first of them.
    const auto row_revision =
        record(json::parse(first.body), "payment_rows", "R1")["revision"].get<long long>();

    struct Step
    {
        const char* name;
        std::string client;
        json op;
        std::string collection;
        std::string record_id;
        json expected_payload;                      // null: the record is left as it was
        std::optional<std::string> conflict_reason; // "" : a revision conflict without reason
        bool deleted = false;
    };
    // The steps run in order, each on the record the last one left. row2 takes the new note but
    // not the loss of payment. row3 still names the old base and is applied, since the revision in
    // between came from the same client; row4 names the same base from another client and is a
    // conflict. In the cash steps a stored entry keeps its 100 against a sent 999 and takes only
    // the link to its reversal. Booked records refuse deletion, whereas the unpaid settlement is
    // marked deleted.
    const std::vector<Step> steps = {
        {"same operation id again", "iroda-1", fin_op("row1", "payment_rows", "R1", {{"paid", false}}),
         "payment_rows", "R1", nullptr, std::nullopt},
        {"unpaid version of a paid row keeps the payment", "iroda-1",
         fin_op("row2", "payment_rows", "R1", {{"paid", false}, {"payment_method", ""}, {"note", "új"}},
                row_revision),
         "payment_rows", "R1",
         json{{"paid", true}, {"payment_method", "Készpénz"}, {"amount", 5000}, {"note", "új"}},
         std::nullopt},
        {"the same client's next write on its old base applies in order", "iroda-1",
         fin_op("row3", "payment_rows", "R1", {{"paid", true}, {"payment_method", "Kártya"}}, row_revision),
         "payment_rows", "R1",
         json{{"paid", true}, {"payment_method", "Kártya"}, {"amount", 5000}, {"note", "új"}}, std::nullopt},
        {"another client's write on a superseded revision is a conflict and not applied", "iroda-2",
         fin_op("row4", "payment_rows", "R1", {{"paid", true}, {"payment_method", "Átutalás"}}, row_revision),
         "payment_rows", "R1", nullptr, std::string()},
        {"paid settlement stored", "iroda-1",
         fin_op("s1", "settlements", "S1",
                {{"paid", true}, {"payment_cycle", 1}, {"item_ids", {"a"}}, {"name", "Kiss"}}),
         "settlements", "S1",
         json{{"paid", true},
              {"payment_cycle", 1},
              {"item_ids", {"a"}},
              {"name", "Kiss"},
              {"payment_reversed", false}},
         std::nullopt},
        {"reversal of an earlier cycle does not undo the payment", "iroda-1",
         fin_op("s2", "settlements", "S1",
                {{"paid", false},
                 {"payment_reversed", true},
                 {"payment_cycle", 0},
                 {"name", "Nagy"},
                 {"item_ids", {"b"}}}),
         "settlements", "S1",
         json{{"paid", true},
              {"payment_cycle", 1},
              {"item_ids", {"a", "b"}},
              {"name", "Kiss"},
              {"payment_reversed", false}},
         std::nullopt},
        {"reversal of the paid cycle is kept: reversed and unpaid, stored keys kept", "iroda-1",
         fin_op("s3", "settlements", "S1",
                {{"paid", false},
                 {"payment_reversed", true},
                 {"payment_cycle", 1},
                 {"payment_reversed_at", "2026-05-01T12:00:00+00:00"},
                 {"name", "Nagy"}}),
         "settlements", "S1",
         json{{"paid", false},
              {"payment_cycle", 1},
              {"item_ids", {"a", "b"}},
              {"name", "Kiss"},
              {"payment_reversed", true},
              {"payment_reversed_at", "2026-05-01T12:00:00+00:00"}},
         std::nullopt},
        {"paid again in a later cycle", "iroda-1",
         fin_op("s4", "settlements", "S1", {{"paid", true}, {"payment_cycle", 2}}), "settlements", "S1",
         json{{"paid", true},
              {"payment_cycle", 2},
              {"item_ids", {"a", "b"}},
              {"name", "Kiss"},
              {"payment_reversed", false},
              {"payment_reversed_at", "2026-05-01T12:00:00+00:00"}},
         std::nullopt},
        {"paid settlement cannot be deleted", "iroda-1",
         fin_op("s5", "settlements", "S1", json::object(), 0, true), "settlements", "S1", nullptr,
         std::string("A könyvelt pénzügyi előzmény nem törölhető.")},
        {"cash entry stored", "iroda-1", fin_op("c1", "cash_entries", "C1", {{"amount", 100}}),
         "cash_entries", "C1", json{{"amount", 100}}, std::nullopt},
        {"stored cash entry takes only the reversal link", "iroda-1",
         fin_op("c2", "cash_entries", "C1", {{"amount", 999}, {"reversed_by", "C2"}}), "cash_entries", "C1",
         json{{"amount", 100}, {"reversed_by", "C2"}}, std::nullopt},
        {"cash entry cannot be deleted", "iroda-1",
         fin_op("c3", "cash_entries", "C1", json::object(), 0, true), "cash_entries", "C1", nullptr,
         std::string("A könyvelt pénzügyi előzmény nem törölhető.")},
        {"unpaid settlement is flagged deleted and keeps its payload", "iroda-1",
         fin_op("u1", "settlements", "S2", {{"paid", false}, {"name", "Tóth"}}, 0, true), "settlements", "S2",
         json{{"paid", false}, {"name", "Tóth"}}, std::nullopt, true},
    };
    // Holds the latest answer, so each step can compare its record with the state just before it
    // without an extra request.
    json last = json::parse(first.body);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = record(last, step.collection, step.record_id);
        const auto answer = sync(step.client, json::array({step.op}), tower);
        ASSERT_EQ(answer.status, 200) << answer.body;
        last = json::parse(answer.body);
        // Accepted means that the server has dealt with the operation, not that it was applied:
        // repeats and conflicts are listed here too, so the client can stop sending them.
        EXPECT_EQ(last["accepted_operation_ids"], json::array({step.op["operation_id"]}));
        const auto after = record(last, step.collection, step.record_id);
        if (step.expected_payload.is_null()) {
            // The whole record is compared, revision included, so an ignored write must not even
            // count as a change.
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(after["payload"], step.expected_payload);
            EXPECT_EQ(after["deleted"], step.deleted);
        }
        if (step.conflict_reason) {
            ASSERT_EQ(last["conflicts"].size(), 1u) << last["conflicts"].dump();
            // The conflict names the revision that stands on the server, which the client needs as
            // the base for another try.
            EXPECT_EQ(last["conflicts"][0]["server_revision"], before["revision"]);
            // A missing reason reads as "", so a plain revision conflict and the refusals with a
            // text go through the same check.
            EXPECT_EQ(last["conflicts"][0].value("reason", ""), *step.conflict_reason);
        } else {
            EXPECT_EQ(last["conflicts"], json::array());
        }
    }
    // The cursor is the revision of the last record listed, so a client that continues from it has
    // seen everything in the answer.
    EXPECT_EQ(last["cursor"], last["records"].back()["revision"]);
}

// The size limit applies to a single record, but passing it refuses the request as a whole, so no
// client is left with half a batch stored.
TEST_P(LocalFirstBlackBox, AnOversizedFinancePayloadRefusesTheWholeRequest)
{
    create_event("61");
    // The payload is serialised as {"x":"..."}, which adds 8 characters around the text. With
    // 512000 - 7 letters that makes 512001, one above the limit. The small record in front is
    // valid and must not be kept either.
    const json ops =
        json::array({fin_op("ok", "payment_rows", "R1", {{"paid", false}}),
                     fin_op("big", "cash_entries", "C1", {{"x", std::string(512000 - 7, 'a')}})});
    const auto refused = call("POST", "/api/admin/sync/events/61/finance",
                              json{{"client_id", "iroda"}, {"operations", ops}}.dump(), tower);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(json::parse(refused.body)["detail"], "Egy pénzügyi rekord legfeljebb 512 kB lehet.");
    // Nothing was kept: the next sync holds only its own record.
    const auto taken =
        call("POST", "/api/admin/sync/events/61/finance",
             json{{"client_id", "iroda"}, {"operations", json::array({ops[0]})}}.dump(), tower);
    ASSERT_EQ(taken.status, 200) << taken.body;
    EXPECT_EQ(json::parse(taken.body)["records"].size(), 1u);
    // One letter less gives 512000 - 8 + 8 = 512000 characters, exactly the limit, which still
    // passes. Together the two sizes pin the boundary to the byte.
    json fits = ops;
    fits[1]["payload"]["x"] = std::string(512000 - 8, 'a');
    EXPECT_EQ(call("POST", "/api/admin/sync/events/61/finance",
                   json{{"client_id", "iroda"}, {"operations", fits}}.dump(), tower)
                  .status,
              200);
}

// Extras entered by an operator are handed to the desktop on each request until it confirms them,
// so an answer lost on the way does not lose a charge.
TEST_P(LocalFirstBlackBox, OperatorExtrasWaitUntilTheDesktopAcknowledgesThem)
{
    create_event("70");
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        // The two differ only in the horse, which is empty for e2; that decides below whether the
        // extra is aimed at the horse or at the rider.
        for (const auto& [id, horse] : {std::pair{"e1", "Csillag"}, std::pair{"e2", ""}}) {
            Record extra("operator_extra_operations");
            extra.set("operation_id", id)
                .set("event_id", "70")
                .set("row_key", "row-1")
                .set("label", "Szalma")
                .set("delta_huf", Value{2000.0})
                .set("operator_name", "Pénztár")
                .set("rider_name", "Kiss Anna")
                .set("horse_name", horse);
            insert(session, std::move(extra));
        }
        // Writes the owner explicitly. Access to the list depends on it: the tower belongs to
        // org-1 and may read, the other organiser gets 403.
        Record owner("events");
        owner.set("id", "70").set("owner_license_id", "org-1");
        update(session, owner);
        session.commit();
    }
    const auto listed = json::parse(call("GET", "/api/admin/events/70/extra-operations", {}, tower).body);
    ASSERT_EQ(listed["operations"].size(), 2u);
    // A horse name wins when there is one; without it the extra falls back to the rider.
    EXPECT_EQ(listed["operations"][0]["target_type"], "horse");
    EXPECT_EQ(listed["operations"][0]["target_name"], "Csillag");
    EXPECT_EQ(listed["operations"][1]["target_type"], "rider");
    EXPECT_EQ(listed["operations"][1]["target_name"], "Kiss Anna");
    EXPECT_EQ(listed["operations"][1]["delta"], 2000.0);
    EXPECT_EQ(call("GET", "/api/admin/events/70/extra-operations", {}, other).status, 403);
    // An event that does not exist gives an empty list to anyone signed in as an organiser's
    // desktop, not an error, unlike an existing event of somebody else.
    EXPECT_EQ(call("GET", "/api/admin/events/nincs/extra-operations", {}, other).body,
              R"({"operations":[]})");

    // The answer counts distinct non-empty ids: e1 is sent twice, the empty one is dropped, and
    // the unknown one still counts, which makes 2. The number therefore does not tell how many
    // extras were changed.
    const auto acked = call("POST", "/api/admin/events/70/extra-operations/ack",
                            json{{"operation_ids", {"e1", "e1", "nincs-ilyen", ""}}}.dump(), tower);
    ASSERT_EQ(acked.status, 200) << acked.body;
    EXPECT_EQ(json::parse(acked.body)["acknowledged"], 2);
    // Only e1 has left the list, so the unknown id in the acknowledgement had no side effect on
    // e2.
    const auto left = json::parse(call("GET", "/api/admin/events/70/extra-operations", {}, tower).body);
    ASSERT_EQ(left["operations"].size(), 1u);
    EXPECT_EQ(left["operations"][0]["operation_id"], "e2");
}

// The desktop publishes its own view of the invoices, which knows nothing of payments made on the
// web or of extras it has not yet picked up. The merge has to keep both, and do so again on each
// later publication.
TEST_P(LocalFirstBlackBox, InvoicePublicationKeepsWebPaymentsAndAddsPendingExtras)
{
    create_event("80");
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        struct Stored
        {
            const char* key;
            bool paid;
            const char* method;
            const char* paid_at;
            json items;
        };
        // A was paid online and has a billing document on its start fee, B was paid in cash, and C
        // is absent from the publication and so is expected to disappear.
        for (const auto& stored : {Stored{"A", true, "SimplePay online", "2026-05-01T10:00:00+00:00",
                                          json::array({{{"label", "Startdíj: 120 cm"},
                                                        {"kind", "start"},
                                                        {"amount", 5000},
                                                        {"billing_document", {{"reference", "REF1"}}}}})},
                                   Stored{"B", true, "Készpénz", "2026-05-01T09:00:00+00:00", json::array()},
                                   Stored{"C", false, "", "", json::array()}}) {
            Record row("rider_invoices");
            row.set("event_id", "80")
                .set("row_key", stored.key)
                .set("license_no", "L")
                .set("rider_name", "Kiss Anna")
                .set("paid", Value{stored.paid})
                .set("payment_method", stored.method)
                .set("paid_at", stored.paid_at)
                .set_json("items_json", stored.items);
            insert(session, std::move(row));
        }
        // One pending extra of 2000 for each published row: A's publication already has an item of
        // that label, B's has none.
        for (const auto& [id, row_key] : {std::pair{"x1", "A"}, std::pair{"x2", "B"}}) {
            Record extra("operator_extra_operations");
            extra.set("operation_id", id)
                .set("event_id", "80")
                .set("row_key", row_key)
                .set("label", "Szalma")
                .set("delta_huf", Value{2000.0})
                .set("operator_name", "Pénztár");
            insert(session, std::move(extra));
        }
        // The price of 45000 equals the box item in the first publication and not the one in the
        // second, which is what decides about this entry below.
        set_setting_text(session, "extra_catalog:80", R"([{"label":"Box hétvége","unit_price_huf":45000}])");
        session.commit();
    }
    // Publishes rows A and B as unpaid, with the two amounts under test left open. Of the four
    // catalogue entries one is to survive: blanks are trimmed and collapsed, the second spelling
    // in lower case is a duplicate and the first price stays, and the prices 0 and 100000001 fall
    // outside the accepted range.
    auto publish = [&](double start_amount, double box_amount) {
        const json body{
            {"invoices",
             json::array(
                 {{{"row_key", "A"},
                   {"rider_name", "Kiss Anna"},
                   {"paid", false},
                   {"items",
                    json::array({{{"label", "Startdíj: 120 cm"}, {"kind", "start"}, {"amount", start_amount}},
                                 {{"label", "szalma"}, {"kind", "extra"}, {"amount", 1000}}})}},
                  {{"row_key", "B"},
                   {"rider_name", "Nagy Béla"},
                   {"paid", false},
                   {"payment_method", ""},
                   {"items", json::array({{{"label", "Box"}, {"kind", "box"}, {"amount", box_amount}}})}}})},
            {"extra_catalog", json::array({{{"label", " Széna  bála "}, {"unit_price_huf", 1500}},
                                           {{"label", "széna bála"}, {"unit_price_huf", 2000}},
                                           {{"label", "Ingyen"}, {"unit_price_huf", 0}},
                                           {{"label", "Drága"}, {"unit_price_huf", 100000001}}})}};
        const auto answer = call("PUT", "/api/admin/events/80/invoices", body.dump(), tower);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    };
    auto row_of = [&](Session& session, const std::string& key) {
        return select(session, "rider_invoices",
                      {{"event_id", Value{std::string("80")}}, {"row_key", Value{key}}})
            .at(0);
    };
    const auto answer = publish(5000, 45000);
    EXPECT_EQ(answer["updated"], 2);
    EXPECT_EQ(answer["pending_extra_operations"].size(), 2u);
    // Only the online payment is reported back, since that is the one the office can't know of;
    // B's cash payment is kept but not announced.
    ASSERT_EQ(answer["payment_updates"].size(), 1u);
    EXPECT_EQ(answer["payment_updates"][0]["row_key"], "A");
    EXPECT_EQ(answer["payment_updates"][0]["payment_method"], "SimplePay online");
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        const auto a = row_of(session, "A");
        EXPECT_TRUE(a.boolean("paid"));
        EXPECT_EQ(a.text("payment_method"), "SimplePay online");
        const auto items = a.json("items_json");
        ASSERT_EQ(items.size(), 2u);
        // The billing document is carried over from the stored item, although the publication does
        // not mention it, because the item's label, kind and amount are unchanged.
        EXPECT_EQ(items[0]["billing_document"]["reference"], "REF1");
        // The pending 2000 is added to the published 1000. The labels differ in case only and
        // count as the same item, so no second line appears, and the total becomes 5000 + 3000 =
        // 8000.
        EXPECT_EQ(items[1]["amount"], 3000);
        EXPECT_EQ(a.real("total_huf"), 8000.0);
        const auto b = row_of(session, "B");
        EXPECT_TRUE(b.boolean("paid"));
        // B stays paid although it was published as unpaid, but its payment method is the
        // published one, here empty.
        EXPECT_EQ(b.text("payment_method"), "");
        // With no item to add to, the extra becomes a line of its own, with the label as the
        // operator entered it.
        EXPECT_EQ(b.json("items_json")[1],
                  json({{"label", "Szalma"}, {"kind", "extra"}, {"amount", 2000}, {"vat_rate", ""}}));
        // A and B remain; C was not in the publication and is gone.
        EXPECT_EQ(count(session, "rider_invoices", {{"event_id", Value{std::string("80")}}}), 2);
        // The stored box entry stays although the published catalogue leaves it out, as long as a
        // box item of its price is published.
        EXPECT_EQ(json::parse(setting_text(session, "extra_catalog:80")),
                  json::parse(R"([{"label":"Box hétvége","unit_price_huf":45000},)"
                              R"({"label":"Széna bála","unit_price_huf":1500}])"));
    }
    // Changes both amounts: the start fee no longer matches the one that was billed, and no box
    // item costs 45000 any more.
    publish(5500, 40000);
    auto database = Database::open(database_url);
    auto session = database->session();
    // A document belongs to the amount it was issued for, so it is not carried over to a fee that
    // has changed from 5000 to 5500.
    EXPECT_FALSE(row_of(session, "A").json("items_json")[0].contains("billing_document"));
    EXPECT_EQ(json::parse(setting_text(session, "extra_catalog:80")),
              json::parse(R"([{"label":"Széna bála","unit_price_huf":1500}])"));
}

// The reset also has to hold against an office that publishes its old state again: a payment older
// than the reset is stripped on arrival, while the row itself is stored.
TEST_P(LocalFirstBlackBox, InvoiceRowsPaidBeforeThePaymentResetArriveUnpaid)
{
    create_event("81");
    set_reset_at("81", "2026-05-01T12:00:00+00:00");
    // The two payments lie one hour on either side of the reset at 12:00.
    const json body{{"invoices", json::array({{{"row_key", "old"},
                                               {"paid", true},
                                               {"payment_method", "Készpénz"},
                                               {"paid_at", "2026-05-01T11:00:00+00:00"}},
                                              {{"row_key", "new"},
                                               {"paid", true},
                                               {"payment_method", "Kártya"},
                                               {"paid_at", "2026-05-01T13:00:00+00:00"}}})}};
    ASSERT_EQ(call("PUT", "/api/admin/events/81/invoices", body.dump(), tower).status, 200);
    EXPECT_EQ(call("PUT", "/api/admin/events/nincs/invoices", body.dump(), tower).status, 404);
    auto database = Database::open(database_url);
    auto session = database->session();
    for (const auto& row : select(session, "rider_invoices", {{"event_id", Value{std::string("81")}}})) {
        SCOPED_TRACE(row.text("row_key"));
        // The old row must lose the method and the time together with the flag, so that no half of
        // a payment is left behind.
        const bool fresh = row.text("row_key") == "new";
        EXPECT_EQ(row.boolean("paid"), fresh);
        EXPECT_EQ(row.text("payment_method"), fresh ? "Kártya" : "");
        EXPECT_EQ(row.text("paid_at"), fresh ? "2026-05-01T13:00:00+00:00" : "");
    }
}

// The office takes over a finished online payment and a prize invoice as settlements, and the documents.
TEST_P(LocalFirstBlackBox, InvoiceSyncAnswersOnlineSettlementsAndDocuments)
{
    create_event("82");
    // The tax number is written with hyphens here and as bare digits in the stored invoice; the
    // two still have to be recognised as the same company.
    const json party = {{"name", "Kiss Kft"}, {"tax_number", "12345678-2-13"}};
    // Row A has fees of 5000 and 3000 and a prize of -1000; the online payment below covers the
    // 8000 of fees. Row P is a prize alone, and its -20000 matches the invoice the company sends
    // for it.
    const json body{
        {"invoices",
         json::array(
             {{{"row_key", "A"},
               {"rider_name", "Kiss Anna"},
               {"items", json::array({{{"label", "Startdíj"},
                                       {"kind", "start"},
                                       {"competition", "3.) 120 cm (2026.05.02)"},
                                       {"amount", 5000}},
                                      {{"label", "Box"}, {"kind", "box"}, {"amount", 3000}},
                                      {{"label", "Pénzdíj"}, {"kind", "prize"}, {"amount", -1000}}})}},
              {{"row_key", "P"},
               {"license_no", "L-7"},
               {"rider_name", "Kiss Péter"},
               {"items", json::array({{{"label", "Pénzdíj"},
                                       {"kind", "prize"},
                                       {"amount", -20000},
                                       {"desktop_item_id", "d-prize"},
                                       {"cost_billing_party", party}}})}}})}};
    // This first publication only creates the rows. The payment seeded next refers to row A by its
    // database id, which does not exist before.
    ASSERT_EQ(call("PUT", "/api/admin/events/82/invoices", body.dump(), tower).status, 200);
    std::int64_t invoice_id = 0;
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        const auto row_a =
            select(session, "rider_invoices",
                   {{"event_id", Value{std::string("82")}}, {"row_key", Value{std::string("A")}}})
                .at(0);
        Record payment("simplepay_transactions");
        payment.set("reference", "REF9")
            .set("provider_transaction_id", "T9")
            .set("event_id", "82")
            .set("amount_huf", Value{std::int64_t{8000}})
            .set("customer_email", "anna@lovas.test")
            .set("status", "FINISHED")
            .set("document_type", "receipt")
            .set("billing_document_status", "issued")
            .set("billing_document_number", "NY-1")
            .set("billing_document_issued_at", Value{*common::parse_iso("2026-05-02T10:05:00+00:00")})
            .set("paid_at", Value{*common::parse_iso("2026-05-02T10:00:00+00:00")})
            .set_json("invoice_ids_json", json::array({row_a.integer("id")}))
            .set_json("billing_data_json",
                      {{"billing_name", "Kiss Anna"}, {"postal_code", "1111"}, {"city", "Budapest"}});
        insert(session, std::move(payment));
        // Stored without an event or a licence number; both are to be worked out from the
        // company's rows during the next publication.
        Record invoice("prize_invoices");
        invoice.set("invoice_number", "SZ-1")
            .set("source", "nav")
            .set("status", "ready")
            .set("supplier_name", "Kiss Kft")
            .set("supplier_tax_number", "12345678213")
            .set("gross_huf", Value{std::int64_t{20000}})
            .set("transfer_huf", Value{std::int64_t{20000}})
            .set("document_path", "kiss/SZ-1.pdf");
        invoice_id = insert(session, std::move(invoice)).integer("id");
        session.commit();
    }
    // The same body again: what changes the answer is the payment and the invoice that have
    // appeared in the meantime.
    const auto answer = json::parse(call("PUT", "/api/admin/events/82/invoices", body.dump(), tower).body);
    ASSERT_EQ(answer["online_settlements"].size(), 2u) << answer.dump();
    const auto& online = answer["online_settlements"][0];
    EXPECT_EQ(online["reference"], "REF9");
    EXPECT_EQ(online["billing_name"], "Kiss Anna");
    // Put together from the postal code and the city, the only address parts stored with the
    // payment.
    EXPECT_EQ(online["billing_address"], "1111 Budapest");
    EXPECT_EQ(online["card_transaction_id"], "T9");
    EXPECT_EQ(online["card_payment_amount"], 8000);
    EXPECT_EQ(online["organizer_claim"], 8000);
    EXPECT_EQ(online["competitor_pays"], 8000);
    // Item ids without a desktop id: the row key, the kind and the competition without its date.
    EXPECT_EQ(online["item_ids"], json::array({"A|start|3.) 120 cm", "A|box|box"}));
    EXPECT_EQ(online["document_kind"], "receipt");
    EXPECT_EQ(online["receipt_number"], "NY-1");
    // Times come back in one form with milliseconds and offset, whatever form they were given in.
    EXPECT_EQ(online["receipt_at"], "2026-05-02T10:05:00.000+00:00");
    EXPECT_EQ(online["document_email_status"], "not_sent");
    EXPECT_EQ(online["note"], "Online fizetés; rendelés: REF9");

    // The money runs the other way here: the organiser pays, and the claim is the competitor's.
    // The reference is built from the invoice's own id, so it stays the same from one publication
    // to the next.
    const auto& prize = answer["online_settlements"][1];
    EXPECT_EQ(prize["reference"], "prize-invoice-" + std::to_string(invoice_id));
    // The item came with a desktop id, which is used as it is instead of a composed one.
    EXPECT_EQ(prize["item_ids"], json::array({"d-prize"}));
    EXPECT_EQ(prize["competitor_claim"], 20000);
    EXPECT_EQ(prize["organizer_pays"], 20000);
    EXPECT_EQ(prize["nav_verified"], true);
    EXPECT_EQ(prize["document_kind"], "incoming_invoice");

    EXPECT_EQ(answer["billing_documents"]["outgoing"],
              json::array({{{"type", "receipt"},
                            {"number", "NY-1"},
                            {"reference", "REF9"},
                            {"download_url", "/api/admin/billing-documents/outgoing/REF9"}}}));
    // The company's rows bound the invoice to the event, so the next publication lists its document.
    {
        auto database = Database::open(database_url);
        auto session = database->session();
        // The licence number is that of row P, the row whose billing party has the same tax number
        // as the supplier.
        const auto stored = *find(session, "prize_invoices", Value{invoice_id});
        EXPECT_EQ(stored.text("event_id"), "82");
        EXPECT_EQ(stored.text("rider_license_no"), "L-7");
    }
    const auto again = json::parse(call("PUT", "/api/admin/events/82/invoices", body.dump(), tower).body);
    EXPECT_EQ(again["billing_documents"]["incoming"],
              json::array({{{"id", invoice_id},
                            {"number", "SZ-1"},
                            {"supplier", "Kiss Kft"},
                            {"download_url",
                             "/api/admin/billing-documents/incoming/" + std::to_string(invoice_id)}}}));
}

// Sets or clears a file's immutable flag, which holds even for root; false where the file system has none.
bool set_immutable(const std::string& file, bool on)
{
    // Reading access is enough, since the flags are changed through ioctl and not by writing to
    // the file. This also lets the function open a file that is already immutable, in order to
    // clear the flag.
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    // The current flags are read first and a single bit is changed, so other attributes of the
    // file survive. The call also fails, and false is returned, when the process lacks the
    // privilege to set this flag.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Takes the database away for a while, then gives it back and requires that the very next writes
// succeed. Connections that failed in the meantime must not be handed out again as they are.
// SQLite gets unwritable files, PostgreSQL loses its connections.
TEST_P(LocalFirstBlackBox, TheFirstWritesAfterTheDatabaseIsBackSucceed)
{
    int version = 0;
    // Each push writes the next version of one live state.
    const auto push_next = [&] {
        // Counts up for refused pushes too, so there may be gaps in what is stored. Each push is
        // still newer than the last stored version and can't be refused as a conflict.
        ++version;
        return call(
            "POST", "/api/admin/sync/local-first/operations",
            json{{"source_id", source},
                 {"operations", json::array({operation("spell-" + std::to_string(version), "78", "live_state",
                                                       "c1", version, json{{"payload", {{"n", version}}}})})}}
                .dump(),
            tower);
    };
    // One good write first: it puts the database and its log on disk and gives the program a
    // connection that the outage can hit.
    ASSERT_EQ(push_next().status, 200);
    if (GetParam() == "sqlite") {
        // Unwritable for a while: the file and its log.
        const std::string file = (dir.path() / "web" / "vyx_web.db").string();
        if (!set_immutable(file, true))
            GTEST_SKIP() << "this file system cannot make a file immutable for root";
        // In write-ahead mode a commit goes to the log and not to the main file, so locking the
        // main file alone would not stop writes.
        ASSERT_TRUE(set_immutable(file + "-wal", true));
        const std::string STORE_FAILED =
            "A webes adatbázis nem tudta tárolni a műveletet, a helyszín megtartja: ";
        const std::set<std::string> spell_texts = {"az adatbázis fájlja csak olvasható.",
                                                   "az adatbázis lemeze írási hibát jelzett."};
        // More writes than the pool holds connections, and reads between them on connections opened now.
        for (std::size_t i = 0; i < DatabaseOptions::SQLITE_POOL_SIZE + 8; ++i) {
            const auto refused = push_next();
            EXPECT_EQ(refused.status, 503) << "the spell did not hold";
            // Said in the web's words (a write meets the file read-only or failing); the driver's go to
            // the log.
            const std::string detail = json::parse(refused.body)["detail"];
            // The first part looks at what follows the fixed prefix, with std::min keeping
            // substr() in range if the text is shorter than expected; the rfind at position 0 then
            // checks that the prefix itself is there.
            EXPECT_TRUE(spell_texts.count(detail.substr(std::min(detail.size(), STORE_FAILED.size()))) &&
                        detail.rfind(STORE_FAILED, 0) == 0)
                << detail;
            // The answer does not matter; the read is there to put connections to use while the
            // database is unwritable.
            call("GET", "/api/admin/local-first/replica/" + source + "/events/78", {}, tower);
        }
        // The health route has to report the outage too, naming the last failed commit with one of
        // the same two texts.
        const auto health = call("GET", "/api/health");
        EXPECT_EQ(health.status, 503);
        EXPECT_TRUE(spell_texts.count(json::parse(health.body).value("last_commit_error", "")))
            << health.body;
        // Both flags have to be off before the writes below, and before the directory can be
        // cleaned up.
        set_immutable(file + "-wal", false);
        set_immutable(file, false);
    } else {
        // Every connection of the web lost, and the server back at once. Only this web's: the tests beside
        // it share the server.
        auto database = Database::open(database_url);
        auto session = database->session();
        // Its own connection is left out, as the query would otherwise end itself. The name filter
        // relies on this connection carrying the same application name as those of the web.
        const auto ended =
            session.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                          "current_database() AND application_name = current_setting('application_name') AND "
                          "pid <> pg_backend_pid()",
                          {}, {ColumnKind::boolean});
        session.commit();
        // Without this the test would pass without having tested anything, if the filter matched
        // no connection.
        ASSERT_FALSE(ended.empty()) << "no connection of the web was found to end";
    }
    // Twice the pool size, so that a broken connection left in the pool would turn up. No failure
    // is tolerated, not even on the first write: a dead connection has to be noticed and replaced
    // within the request that meets it.
    for (std::size_t i = 0; i < 2 * DatabaseOptions::SQLITE_POOL_SIZE; ++i) {
        const auto answer = push_next();
        ASSERT_EQ(answer.status, 200) << "write " << i << " after the spell: " << answer.body;
    }
    // The last version sent is the one stored, so the writes answered with 200 have really reached
    // the database.
    EXPECT_EQ(replica("78")["replica"][0]["entity_version"], version);
}

// The parameter doubles as the test's suffix, which has to consist of letters, digits and
// underscores; a backend name with a hyphen would be rejected by GoogleTest.
INSTANTIATE_TEST_SUITE_P(Backends, LocalFirstBlackBox, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
