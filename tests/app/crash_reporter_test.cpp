/*
 * Runs the crash hooks and the crash reporter against a temporary data folder and judges them by
 * the files they leave there. Real faults and uncaught exceptions happen in a helper process,
 * since they would end the test program; the tests then read its log, its session file and its
 * queued reports. The other cases drive a reporter inside the test process, some with a fake clock
 * or a scripted sender. Queue checks count the JSON files in a folder, mostly by their kind field.
 * A report moves from pending to sent when it is uploaded, or lies in developer-local when uploads
 * are off.
 */
#include "app/crash_reporter.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "app/activity_log.h"
#include "app/crash_log.h"
#include "app/diagnostic_log.h"
#include "app/paths.h"
#include "common/clock.h"
#include "common/files.h"
#include "../support/temp_dir.h"

namespace vyx::app
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

// A folder that does not exist gives an empty list, because the error code overload ends the
// iteration instead of throwing. Directory order is unspecified, so callers count or search by
// kind and do not rely on positions.
std::vector<Json> reports_in(const fs::path& folder)
{
    std::vector<Json> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        out.push_back(common::read_json_or_empty(entry.path()));
    return out;
}

int count_kind(const std::vector<Json>& reports, const std::string& kind)
{
    int n = 0;
    for (const Json& report : reports)
        n += report.value("kind", std::string()) == kind ? 1 : 0;
    return n;
}

// Gives each test its own data folder and resets the activity log paths and the minor error
// backlog, which live outside any reporter and would otherwise carry over from test to test.
class CrashReporterTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        set_activity_log_paths(ActivityLogPaths{data_dir() / "logs/activity-log.jsonl",
                                                data_dir() / "logs/activity-fallback.jsonl"});
        // Start_session queues whatever the backlog holds, so entries left by an earlier test
        // would turn up in this test's report counts.
        clear_minor_error_backlog();
    }
    void TearDown() override
    {
        // Drops the override before the base teardown, so that no later log call is directed into
        // this test's folder.
        set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // Returns the raw status from std::system, not an exit code. The command goes through a shell,
    // which may pass on the signal that ended the helper or turn it into a non-zero exit code, so
    // the fault tests accept either. The mode is not quoted and has to be a single plain word.
    int run_helper(const std::string& mode)
    {
        const std::string command = std::string(VYX_CRASH_HELPER) + " " + mode + " 2>/dev/null";
        return std::system(command.c_str());
    }

    fs::path local_queue() const { return data_dir() / "diagnostics/developer-local"; }
};

// Matches whole header lines: a line break, the timestamp, the process id, the kind and another
// line break. The kind appearing inside a stack or a message is therefore not counted. It is
// pasted into the pattern unescaped, so it must hold no regex characters.
int count_entries(const std::string& log, const std::string& kind)
{
    const std::regex entry("\n\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] \\[PID \\d+\\] " + kind + "\n");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), entry), std::sregex_iterator()));
}

// The fault handler writes the log entry, but the report about the crash comes from the next
// start_session, which finds a session that was not closed cleanly.
TEST_F(CrashReporterTest, NativeFaultLeavesOneEntryWithStackAndOneUnexpectedExitReport)
{
    const int status = run_helper("segv");
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
    const std::string log = test::read_text_file(data_dir() / "logs/app-crash.log");
    EXPECT_EQ(count_entries(log, "FATAL_SIGNAL"), 1) << log;
    EXPECT_NE(log.find("SIGSEGV"), std::string::npos);
    EXPECT_NE(log.find("Faulting thread:\n  #0 0x"), std::string::npos) << log;

    // Read before the next reporter starts, because each session writes this same file and the
    // crashed session's id would be gone.
    const Json crashed = common::read_json_or_empty(data_dir() / "diagnostics/active-session.json");
    // The default is the failing value, so a missing file or key cannot pass as a crashed session.
    EXPECT_FALSE(crashed.value("clean_shutdown", true));

    {
        CrashReporter reporter;
        reporter.start_session();
        const auto reports = reports_in(local_queue());
        ASSERT_EQ(count_kind(reports, "unexpected_process_exit"), 1);
        for (const Json& report : reports) {
            if (report["kind"] == "unexpected_process_exit") {
                EXPECT_EQ(report["session"]["session_id"], crashed["session_id"]);
                EXPECT_EQ(report["summary"], UNEXPECTED_EXIT_SUMMARY);
                EXPECT_NE(report["application_log_tail"].get<std::string>().find("FATAL_SIGNAL"),
                          std::string::npos);
            }
        }
        reporter.mark_clean_shutdown("event_loop_ended:0");
    }
    // The session before this one was marked clean, so the count stays at 1: the old crash is not
    // reported again and the clean end adds nothing.
    CrashReporter again;
    again.start_session();
    EXPECT_EQ(count_kind(reports_in(local_queue()), "unexpected_process_exit"), 1);
}

// The helper waits until its second thread has named itself and is about to park before it faults,
// so that thread's stack has to be in the log.
TEST_F(CrashReporterTest, NativeFaultWritesTheStackOfEveryOtherThreadToo)
{
    const int status = run_helper("segv-threads");
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
    const std::string log = test::read_text_file(data_dir() / "logs/app-crash.log");
    EXPECT_EQ(count_entries(log, "FATAL_SIGNAL"), 1) << log;
    const auto faulting = log.find("Faulting thread:\n  #0 0x");
    ASSERT_NE(faulting, std::string::npos) << log;
    // The parked thread wrote its own frames, after the faulting thread's.
    const std::regex parked("\nThread \\d+ helper-parked:\n  #0 0x[0-9a-f]+\n");
    // The match keeps iterators into log, so log must stay a named string that outlives it.
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, parked)) << log;
    EXPECT_GT(static_cast<std::size_t>(found.position(0)), faulting);
}

// An exception that escapes main is fatal and is reported by the failing process itself. One
// caught by the guarded thread body is logged and queued too, but the process lives on and its
// session is not marked as crashed.
TEST_F(CrashReporterTest, MainThreadErrorMarksTheSessionAndWorkerErrorDoesNot)
{
    run_helper("throw-main");
    const std::string log = test::read_text_file(data_dir() / "logs/app-crash.log");
    EXPECT_EQ(count_entries(log, "UNHANDLED_EXCEPTION"), 1) << log;
    EXPECT_EQ(count_entries(log, "FATAL_SIGNAL"), 0) << log;
    const Json session = common::read_json_or_empty(data_dir() / "diagnostics/active-session.json");
    EXPECT_TRUE(session.value("crash_reported", false));
    EXPECT_EQ(count_kind(reports_in(local_queue()), "unhandled_exception"), 1);
    {
        CrashReporter reporter;
        reporter.start_session();
        // The helper has already queued its own report and set crash_reported, so the next start
        // must not add a second report for the same failure.
        EXPECT_EQ(count_kind(reports_in(local_queue()), "unexpected_process_exit"), 0);
        reporter.mark_clean_shutdown();
    }

    // A raw status of 0 means a normal exit with code 0: the guard kept the worker's exception
    // from ending the process.
    EXPECT_EQ(run_helper("throw-thread"), 0);
    const std::string after = test::read_text_file(data_dir() / "logs/app-crash.log");
    EXPECT_EQ(count_entries(after, "THREAD_EXCEPTION: helper-worker"), 1) << after;
    const Json worker_session = common::read_json_or_empty(data_dir() / "diagnostics/active-session.json");
    EXPECT_FALSE(worker_session.value("crash_reported", true));
    EXPECT_EQ(count_kind(reports_in(local_queue()), "thread_exception:helper-worker"), 1);
}

// Each repeat gets a line in minor-errors.jsonl, while the report queue takes the same error once
// until a minute has passed.
TEST_F(CrashReporterTest, RepeatedMinorErrorIsQueuedOncePerQuietMinute)
{
    common::FakeClock clock;
    CrashReporter reporter(APP_VERSION, "", {}, false, clock);
    reporter.start_session();
    for (int i = 0; i < 10; ++i) {
        report_minor_error("qt:QtWarningMsg", "same warning", "file.cpp:1 f");
        clock.advance(std::chrono::seconds(3));
    }
    const std::string lines = test::read_text_file(data_dir() / "diagnostics/minor-errors.jsonl");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 10);
    EXPECT_EQ(count_kind(reports_in(local_queue()), "minor:qt:QtWarningMsg"), 1);
    // The ten calls fall at 0 to 27 seconds and the clock then stands at 30. The next call comes
    // at 91, more than a minute after both the first and the last repeat, so the test does not
    // settle which of them the minute runs from.
    clock.advance(std::chrono::seconds(61));
    const Json again = report_minor_error("qt:QtWarningMsg", "same warning", "");
    EXPECT_FALSE(again.value("report_id", std::string()).empty());
    EXPECT_EQ(count_kind(reports_in(local_queue()), "minor:qt:QtWarningMsg"), 2);
}

// The backlog keeps the newest 100 entries. Of 105, numbers 0 to 4 are dropped and 5 becomes the
// front. Starting the session empties it into the queue, and since the summaries differ, the
// repeat rule merges none of them.
TEST_F(CrashReporterTest, MinorErrorsBeforeTheSessionWaitInTheBacklog)
{
    for (int i = 0; i < 105; ++i)
        report_minor_error("early", "before start " + std::to_string(i), "");
    const auto backlog = minor_error_backlog();
    ASSERT_EQ(backlog.size(), 100u);
    EXPECT_EQ(backlog.front()["summary"], "before start 5");
    CrashReporter reporter(APP_VERSION, "", {}, false);
    reporter.start_session();
    EXPECT_TRUE(minor_error_backlog().empty());
    EXPECT_EQ(count_kind(reports_in(local_queue()), "minor:early"), 100);
}

TEST_F(CrashReporterTest, RedactionHidesSecretValuesInEveryForm)
{
    struct Case
    {
        std::string input;
        std::string expected;
    };
    // The cases fix where a secret ends: at the closing quote, at an ampersand, semicolon or
    // comma, or at a space. The Authorization header is the exception, as its scheme word and
    // token go together. Key names match in any letter case, and the text around the value stays
    // as it was.
    const std::vector<Case> cases = {
        {R"({"technical_password": "x"})", R"({"technical_password": "***"})"},
        {"agent_key=abc123&next=1", "agent_key=***&next=1"},
        {"Authorization: Bearer abc.def", "Authorization: ***"},
        {"PassWord = hunter2; rest stays", "PassWord = ***; rest stays"},
        {"admintoken=abc, sync token: zzz", "admintoken=***, sync token: ***"},
        {"SyncToken:q1 done", "SyncToken:*** done"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_diagnostic(c.input), c.expected);
    }
}

TEST_F(CrashReporterTest, FailedSendStopsThePassAndLeavesTheRestQueued)
{
    int calls = 0;
    // Passing a sender replaces the network, so the URL serves to switch uploads on and is not
    // contacted. The third call since the last reset throws.
    CrashReporter reporter(APP_VERSION, "http://127.0.0.1:9", [&calls](const Json&) {
        if (++calls == 3)
            throw std::runtime_error("down");
    });
    const fs::path pending = data_dir() / "diagnostics/pending";
    for (int i = 0; i < 5; ++i) {
        const Json report = reporter.capture_message("probe", "report " + std::to_string(i), "");
        // Waits for the background pass, so that none is still using the folder or the counter
        // when both are reset below.
        reporter.wait_for_upload();
        ASSERT_FALSE(report["report_id"].get<std::string>().empty());
    }
    // The captures above already ran passes; count from a fresh queue instead.
    fs::remove_all(data_dir() / "diagnostics");
    calls = 0;
    for (int i = 0; i < 5; ++i) {
        fs::create_directories(pending);
        common::write_json_atomic(pending / ("r" + std::to_string(i) + ".json"), Json{{"report_id", i}});
        // Files written in quick succession could share a timestamp. Explicit times from ten
        // minutes ago for r0 to six for r4 make the oldest-first order certain.
        fs::last_write_time(pending / ("r" + std::to_string(i) + ".json"),
                            fs::file_time_type::clock::now() - std::chrono::minutes(10 - i));
    }
    // r0 and r1 are sent, r2 throws and ends the pass, so r2, r3 and r4 stay pending and can be
    // tried again.
    EXPECT_EQ(reporter.upload_pending(), 2);
    EXPECT_EQ(reports_in(data_dir() / "diagnostics/sent").size(), 2u);
    EXPECT_EQ(reports_in(pending).size(), 3u);
    EXPECT_TRUE(fs::exists(data_dir() / "diagnostics/sent/r0.json"));
    EXPECT_TRUE(fs::exists(data_dir() / "diagnostics/sent/r1.json"));
}

// Holds the first send open while a second report is queued, then checks that waiting for the
// upload covers the late report as well.
TEST_F(CrashReporterTest, AReportQueuedWhileAPassSendsGoesOutBeforeTheReporterEnds)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    const fs::path pending = data_dir() / "diagnostics/pending";
    {
        CrashReporter reporter(APP_VERSION, "http://127.0.0.1:9", [&](const Json&) {
            // Setting a promise twice throws, so just the first send signals and blocks. The
            // counter is atomic because sends run on another thread than the test.
            if (calls++ == 0) {
                entered.set_value();
                released.wait();
            }
        });
        reporter.capture_message("probe", "first", "");
        // Without this wait the second report could be queued before the pass began, and the case
        // under test would not occur.
        entered.get_future().wait();
        reporter.capture_message("probe", "second", "");
        release.set_value();
        reporter.wait_for_upload();
        EXPECT_TRUE(reports_in(pending).empty());
    }
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(reports_in(data_dir() / "diagnostics/sent").size(), 2u);
}

// With uploads off, a pending report whose environment says frozen is false moves to the local
// queue. One marked true stays pending, and upload_pending still returns 0 with it there.
TEST_F(CrashReporterTest, DevelopmentRunKeepsReportsLocalAndMovesOldPendingOnes)
{
    const fs::path pending = data_dir() / "diagnostics/pending";
    fs::create_directories(pending);
    common::write_json_atomic(pending / "old.json",
                              Json{{"kind", "x"}, {"environment", {{"frozen", false}}}});
    common::write_json_atomic(pending / "packaged.json",
                              Json{{"kind", "x"}, {"environment", {{"frozen", true}}}});
    CrashReporter reporter(APP_VERSION, "", {}, false);
    EXPECT_FALSE(reporter.uploads_enabled());
    reporter.start_session();
    EXPECT_TRUE(fs::exists(local_queue() / "old.json"));
    EXPECT_TRUE(fs::exists(pending / "packaged.json"));
    const Json report = reporter.capture_message("probe", "s", "d");
    EXPECT_TRUE(fs::exists(local_queue() / (report["report_id"].get<std::string>() + ".json")));
    EXPECT_EQ(reporter.upload_pending(), 0);
}

TEST_F(CrashReporterTest, ReportCarriesContextSnapshotsAndTrimsLargeProtocols)
{
    Json riders = Json::object();
    nlohmann::ordered_json ordered;
    ordered["riders"] = nlohmann::ordered_json::object();
    // Starting at 1000 gives the keys equal length, so their sorted order is also their insertion
    // order. The last 250 of 300 are kept: r1050 to r1299, with 50 counted as truncated.
    for (int i = 0; i < 300; ++i)
        ordered["riders"]["r" + std::to_string(1000 + i)] = {{"n", i}};
    fs::create_directories(data_dir() / "protocols/7");
    common::write_json_atomic(data_dir() / "protocols/7/a.vyx-protocol.json", ordered);
    EXPECT_TRUE(update_diagnostic_context("protocol", Json{{"competition", "12"}, {"admin_token", "s3"}}));
    // An empty component name is filed under application, and a plain string becomes the message
    // field of its details, redacted like any other text.
    EXPECT_TRUE(update_diagnostic_context("", "plain password=abc"));
    CrashReporter reporter(APP_VERSION, "", {}, false);
    const Json report =
        reporter.capture_exception("std::runtime_error", "boom", "trace password=abc", "probe");
    ASSERT_EQ(report["protocol_snapshots"].size(), 1u);
    const Json& payload = report["protocol_snapshots"][0]["payload"];
    EXPECT_EQ(payload["riders"].size(), 250u);
    EXPECT_EQ(payload["riders_truncated"], 50);
    EXPECT_TRUE(payload["riders"].contains("r1050"));
    EXPECT_FALSE(payload["riders"].contains("r1049"));
    EXPECT_EQ(report["context"]["protocol"]["details"]["competition"], "12");
    EXPECT_EQ(report["context"]["application"]["details"]["message"], "plain password=***");
    EXPECT_EQ(report["details"], "trace password=***");
    EXPECT_EQ(report["environment"]["frozen"], false);
    for (const char* key : {"report_id", "occurred_at", "kind", "severity", "app_version", "summary",
                            "session", "activity_tail", "application_log_tail", "supervisor_log_tail"})
        EXPECT_TRUE(report.contains(key)) << key;
    EXPECT_FALSE(report.contains("report_truncated"));
}

// Warnings reach the reporter with the logger's name in their kind, info records do not, and
// log_error uses its first argument as the kind.
TEST_F(CrashReporterTest, DiagnosticWarningsAndLogErrorBecomeMinorErrors)
{
    install_diagnostic_logging();
    CrashReporter reporter(APP_VERSION, "", {}, false);
    reporter.start_session();
    log_diagnostic(DiagnosticRecord{"dispatcher", LogLevel::Warning, "callback failed", "trace"});
    log_diagnostic(DiagnosticRecord{"", LogLevel::Info, "ignored", ""});
    log_error("Szinkron", "Feltöltés sikertelen", "details");
    const auto reports = reports_in(local_queue());
    EXPECT_EQ(count_kind(reports, "minor:logging:dispatcher"), 1);
    EXPECT_EQ(count_kind(reports, "minor:logging:root"), 0);
    EXPECT_EQ(count_kind(reports, "minor:Szinkron"), 1);
}

} // namespace
} // namespace vyx::app
