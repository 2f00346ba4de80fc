/*
 * Exercises crash report intake, the admin audit log and support messaging over HTTP. Requests act
 * either as an organiser's desktop, through headers from organiser_desktop, or as an
 * administrator, and the tests check that data sent by one side appears correctly to the other.
 * Direct database sessions seed more rows than the list limits allow and inspect the stored JSON.
 * The fixture clock is moved by hand where a timestamp or the order of messages must differ. The
 * whole suite runs once for each database backend.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations_fixture.h"
#include "web/platform/audit_log.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;

class SupportAndCrashReports : public test::OperationsTest
{
protected:
    // Builds a small report that the intake accepts. The environment defaults to an empty object,
    // which has no "frozen" key and therefore counts as a packaged run. The id must not be too
    // short: "short" is refused with 422.
    static json report(const std::string& id, const json& environment = json::object())
    {
        return {{"report_id", id},
                {"occurred_at", "2026-05-01T09:30:00Z"},
                {"kind", "unhandled_exception"},
                {"summary", "Összeomlás a jegyzőkönyvben"},
                {"environment", environment}};
    }
    // The headers decide which organiser owns the report. The raw response is returned because
    // callers expect different statuses.
    http::Response upload(const test::OperationsTest::Headers& desktop, const json& body)
    {
        return send({"POST", "/api/admin/sync/crash-reports", desktop, body.dump()});
    }
};

TEST_P(SupportAndCrashReports, IntakeStoresPackagedReportsOnceByTheirId)
{
    const auto desktop = organiser_desktop("org-1", "PC-1", "Lovas Klub");
    struct Case
    {
        const char* name;
        json environment;
        bool stored;
    };
    // Only an explicit false marks a developer run. A missing key or the number 0 does not, so
    // those reports are stored.
    const std::vector<Case> cases = {
        {"development run", {{"frozen", false}, {"machine_name", "DEV"}}, false},
        {"packaged", {{"frozen", true}, {"machine_name", "IRODA-PC"}}, true},
        {"no frozen key", {{"machine_name", "X"}}, true},
        {"frozen zero", {{"frozen", 0}}, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index grows for ignored cases too, so the ids run from report-0000 to report-0003
        // and report-0001 is the packaged case reused below.
        const auto id = "report-000" + std::to_string(index++);
        const auto answer = upload(desktop, report(id, c.environment));
        ASSERT_EQ(answer.status(), 200) << answer.body();
        if (c.stored) {
            EXPECT_EQ(body_of(answer), json({{"accepted", true}, {"created", true}, {"report_id", id}}));
        } else {
            EXPECT_EQ(body_of(answer), json({{"accepted", false},
                                             {"created", false},
                                             {"ignored", "developer_run"},
                                             {"report_id", id}}));
        }
        // An ignored upload is also answered with 200, so the lookup is what proves whether a row
        // was written.
        EXPECT_EQ(admin("GET", "/api/admin/crash-reports/" + id).status(), c.stored ? 200 : 404);
    }

    // A repeat replaces the data and keeps the first arrival.
    const auto first_received = body_of(admin("GET", "/api/admin/crash-reports/report-0001"))["received_at"];
    // Moves time on so that a received_at rewritten by the repeat would differ from the first one.
    clock.advance(std::chrono::minutes(5));
    auto again = report("report-0001", {{"frozen", true}, {"machine_name", "IRODA-PC"}});
    again["summary"] = "Második feltöltés";
    again["severity"] = "warning";
    EXPECT_EQ(body_of(upload(desktop, again))["created"], false);
    const auto listed = body_of(admin("GET", "/api/admin/crash-reports"));
    // Four uploads minus the ignored developer run; the repeat adds no row.
    ASSERT_EQ(listed.size(), 3u);
    json summary;
    // Finds the row by its id, so the check does not depend on list order.
    for (const auto& row : listed) {
        if (row["report_id"] == "report-0001")
            summary = row;
    }
    EXPECT_EQ(summary["summary"], "Második feltöltés");
    EXPECT_EQ(summary["received_at"], first_received);
    // The customer, license and machine code were not in the report body; they come from the
    // identity of the uploading desktop. The machine name comes from the report's environment.
    EXPECT_EQ(summary["customer"], "Lovas Klub");
    EXPECT_EQ(summary["license_id"], "org-1");
    EXPECT_EQ(summary["machine_code"], "PC-1");
    EXPECT_EQ(summary["machine_name"], "IRODA-PC");
    EXPECT_EQ(summary["severity"], "warning");
    const auto detail = body_of(admin("GET", "/api/admin/crash-reports/report-0001"));
    EXPECT_EQ(detail["payload"]["summary"], "Második feltöltés");
    // The report never sent this field, so its presence shows that the stored payload is filled
    // with defaults.
    EXPECT_EQ(detail["payload"]["report_truncated"], false);

    // Another organiser may not overwrite it.
    const auto other = organiser_desktop("org-2", "PC-9");
    const auto refused = upload(other, again);
    EXPECT_EQ(refused.status(), 403);
    // The owner must be unchanged after the refusal.
    EXPECT_EQ(body_of(admin("GET", "/api/admin/crash-reports/report-0001"))["license_id"], "org-1");

    // Without an organiser's headers the upload is refused as unauthenticated, although the report
    // itself is well formed.
    EXPECT_EQ(upload({{"Content-Type", "application/json"}}, report("report-0009")).status(), 401);
    auto short_id = report("short");
    EXPECT_EQ(upload(desktop, short_id).status(), 422);
}

TEST_P(SupportAndCrashReports, ReportSizeLimitIsCountedOnTheSerialisedReport)
{
    const auto desktop = organiser_desktop("org-1", "PC-1");
    auto body = report("report-size-1");
    body["details"] = "";
    // The stored form holds every field with its default; fill details up to exactly the limit.
    const auto probe = upload(desktop, body);
    ASSERT_EQ(probe.status(), 200);
    std::string stored;
    {
        Session s = db->session();
        stored = find(s, tables::CRASH_REPORTS, std::string("report-size-1"))->text("payload_json");
    }
    (void)stored;
    // The bulk sits in the log tails and the activity list; "details" (up to 200,000) then tops the
    // serialised report up to the byte.
    auto big = report("report-size-2");
    // The two tails and seventeen activity lines of 100,000 characters give 1,900,000 bytes. Field
    // names and the small fields add a little more, leaving just under 100,000 bytes to fill.
    big["application_log_tail"] = std::string(100000, 'a');
    big["supervisor_log_tail"] = std::string(100000, 's');
    big["activity_tail"] = json::array();
    for (int i = 0; i < 17; ++i)
        big["activity_tail"].push_back({{"line", std::string(100000, 'y')}});
    ASSERT_EQ(upload(desktop, big).status(), 200);
    std::size_t probe_size = 0;
    {
        Session s = db->session();
        // Measures the stored text and not the request, because defaults added on intake count
        // towards the limit.
        probe_size =
            find(s, tables::CRASH_REPORTS, std::string("report-size-2"))->text("payload_json").size();
    }
    // Must hold before the subtraction: the sizes are unsigned, so a larger probe would wrap round
    // to a huge number.
    ASSERT_LT(probe_size, 2000000u);
    const auto room = 2000000 - probe_size;
    // Keeps details within its own limit, so that a refusal below can only come from the size of
    // the whole report.
    ASSERT_LE(room, 200000u);
    struct Case
    {
        const char* name;
        std::size_t details;
        int status;
    };
    // The accepted size goes first, so that the refused upload has a full-sized row to leave
    // intact.
    for (const auto& c :
         std::vector<Case>{{"exactly the limit", room, 200}, {"one byte more", room + 1, 413}}) {
        SCOPED_TRACE(c.name);
        // Each plain ASCII "x" needs no escaping and adds exactly one byte to the serialised
        // report. The id stays the same, so every accepted upload replaces the previous one.
        big["details"] = std::string(c.details, 'x');
        const auto answer = upload(desktop, big);
        // Cuts the failure message to 200 characters, since an answer might be long.
        EXPECT_EQ(answer.status(), c.status) << answer.body().substr(0, 200);
        if (c.status == 413) {
            EXPECT_EQ(body_of(answer)["detail"], "Az összeomlás-jelentés túl nagy.");
        }
    }
    Session s = db->session();
    // The stored report still has the accepted size, so the one refused for a single extra byte
    // did not replace it.
    EXPECT_EQ(find(s, tables::CRASH_REPORTS, std::string("report-size-2"))->text("payload_json").size(),
              2000000u);
}

TEST_P(SupportAndCrashReports, DeletionIsAuditedAndListsAreClamped)
{
    const auto desktop = organiser_desktop("org-1", "PC-1");
    // Deleting from an empty table succeeds with a count of 0 and still leaves an audit entry,
    // checked as audit[2] below.
    EXPECT_EQ(body_of(admin("DELETE", "/api/admin/crash-reports")), json({{"deleted", 0}}));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(upload(desktop, report("report-del-" + std::to_string(i))).status(), 200);
    const auto missing = admin("DELETE", "/api/admin/crash-reports/nincs-ilyen");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(body_of(missing)["detail"], "Az összeomlás-jelentés nem található.");
    EXPECT_EQ(body_of(admin("DELETE", "/api/admin/crash-reports/report-del-0")),
              json({{"deleted", true}, {"report_id", "report-del-0"}}));
    // Three reports were uploaded and one was deleted singly, so two remain. This call answers
    // with a count, while the single deletion answers with true.
    EXPECT_EQ(body_of(admin("DELETE", "/api/admin/crash-reports")), json({{"deleted", 2}}));

    // Entries come newest first. The three deletions are adjacent, which shows that neither the
    // uploads nor the failed deletion was audited.
    const auto audit = body_of(admin("GET", "/api/admin/audit-log?limit=3"));
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0]["action"], "crash_report.all_deleted");
    EXPECT_EQ(audit[0]["detail"], json({{"deleted", 2}}));
    EXPECT_EQ(audit[1]["action"], "crash_report.deleted");
    EXPECT_EQ(audit[1]["entity_id"], "report-del-0");
    EXPECT_EQ(audit[1]["detail"], json::object());
    EXPECT_EQ(audit[2]["action"], "crash_report.all_deleted");
    EXPECT_EQ(audit[2]["detail"], json({{"deleted", 0}}));

    {
        Session s = db->session();
        // More rows than the largest page of 500, so that the upper clamp becomes visible.
        for (int i = 0; i < 600; ++i)
            audit_event(s, "test.bulk", "event", std::to_string(i));
        audit_event(s, "test.note", "event", "e-1", json{{"név", "Öttusa – Győr"}});
        s.commit();
    }
    struct Case
    {
        const char* query;
        std::size_t size;
    };
    // Out-of-range limits are moved to the nearest bound: 0 and -5 give 1, and 10000 gives 500.
    // Without a limit the page holds 100.
    for (const auto& c :
         std::vector<Case>{{"?limit=0", 1}, {"?limit=10000", 500}, {"", 100}, {"?limit=-5", 1}}) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(body_of(admin("GET", std::string("/api/admin/audit-log") + c.query)).size(), c.size);
    }
    // A limit that is not a number is refused, not clamped.
    EXPECT_EQ(admin("GET", "/api/admin/audit-log?limit=sok").status(), 422);
    // The note was written after the 600 bulk events, so it falls within the newest 500.
    const auto all = body_of(admin("GET", "/api/admin/audit-log?limit=500"));
    bool found = false;
    for (const auto& row : all) {
        if (row["action"] == "test.note") {
            found = true;
            EXPECT_EQ(row["detail"], json({{"név", "Öttusa – Győr"}}));
        }
    }
    EXPECT_TRUE(found);
    Session s = db->session();
    const auto rows = select(s, tables::ADMIN_AUDIT_LOG, {{"action", std::string("test.note")}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].text("detail_json").find("Öttusa – Győr"), std::string::npos);
}

TEST_P(SupportAndCrashReports, ThreadsShowTheNewestMessagesOldestFirst)
{
    const auto desktop = organiser_desktop("org-1", "PC-1", "Lovas Klub");
    {
        Session s = db->session();
        // Rows are dated one second apart to give a definite order. The last lies 599 seconds
        // ahead of the fixture clock.
        for (int i = 0; i < 600; ++i) {
            Record row(tables::DEVELOPER_MESSAGES);
            row.set("license_id", "org-1")
                .set("machine_code", "PC-1")
                .set("sender", i % 2 ? "admin" : "client")
                .set("message", "üzenet " + std::to_string(i))
                .set("created_at", Value{clock.now_utc() + std::chrono::seconds(i)});
            insert(s, std::move(row));
        }
        s.commit();
    }
    const auto thread = body_of(send({"GET", "/api/support/messages", desktop}));
    EXPECT_EQ(thread["license_id"], "org-1");
    EXPECT_EQ(thread["customer"], "Lovas Klub");
    // Of 600 messages the oldest 100 drop out, so the page starts at number 100 and ends at 599.
    ASSERT_EQ(thread["messages"].size(), 500u);
    EXPECT_EQ(thread["messages"][0]["message"], "üzenet 100");
    EXPECT_EQ(thread["messages"][499]["message"], "üzenet 599");
    EXPECT_EQ(thread["messages"][0]["customer"], "");

    // Two different refusals: spaces pass the request validation and fail the later blank check
    // with 400, while an empty string already fails validation with 422.
    const auto spaces = send({"POST", "/api/support/messages", desktop, R"({"message":"   "})"});
    EXPECT_EQ(spaces.status(), 400);
    EXPECT_EQ(body_of(spaces)["detail"], "Az üzenet nem lehet üres.");
    EXPECT_EQ(send({"POST", "/api/support/messages", desktop, R"({"message":""})"}).status(), 422);
    // Passes the future dates of the seeded rows; otherwise the new message would sort among them.
    clock.advance(std::chrono::hours(1));
    const auto sent = send({"POST", "/api/support/messages", desktop, R"({"message":"Segítség kell"})"});
    ASSERT_EQ(sent.status(), 200) << sent.body();
    EXPECT_EQ(body_of(sent)["sender"], "client");
    EXPECT_EQ(body_of(sent)["machine_code"], "PC-1");

    // Callers without an organiser identity have no thread.
    const auto admin_thread = admin("GET", "/api/support/messages");
    EXPECT_EQ(admin_thread.status(), 403);
    EXPECT_EQ(body_of(admin_thread)["detail"], "A levelezéshez szervezői azonosító szükséges.");

    // Gives the reply a later time than the client's message, so the order of the two is certain.
    clock.advance(std::chrono::minutes(1));
    // The padded license id must be trimmed to match the organiser. No machine is named, so the
    // reply carries an empty machine code.
    const auto reply =
        admin("POST", "/api/admin/support/messages", R"({"message":"Máris","license_id":" org-1 "})");
    ASSERT_EQ(reply.status(), 200) << reply.body();
    EXPECT_EQ(body_of(reply)["sender"], "admin");
    EXPECT_EQ(body_of(reply)["license_id"], "org-1");
    EXPECT_EQ(body_of(reply)["machine_code"], "");
    const auto audit = body_of(admin("GET", "/api/admin/audit-log?limit=1"))[0];
    EXPECT_EQ(audit["action"], "support.message_sent");
    EXPECT_EQ(audit["entity_type"], "organiser");
    // The audit entry refers to the message by id and does not copy its text.
    EXPECT_EQ(audit["detail"], json({{"message_id", body_of(reply)["id"]}}));

    const auto overview = body_of(admin("GET", "/api/admin/support/messages?limit=2"));
    // The limit selects the newest two, which are then listed oldest first, as in a thread.
    ASSERT_EQ(overview.size(), 2u);
    EXPECT_EQ(overview[0]["message"], "Segítség kell");
    EXPECT_EQ(overview[1]["message"], "Máris");
    EXPECT_EQ(overview[1]["customer"], "Lovas Klub");
    // 600 seeded rows plus one client message and one reply. The refused messages left no rows,
    // and this list is not cut at 500 as the thread is.
    EXPECT_EQ(body_of(admin("GET", "/api/admin/support/messages?limit=10000")).size(), 602u);
}

// Runs each test above once per backend, with the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(Backends, SupportAndCrashReports, testing::ValuesIn(test::backends()),
                         test::backend_name);

} // namespace
} // namespace vyx::web
