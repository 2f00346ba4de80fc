/*
 * Drives PaymentBook through loading, saving, item transfers and downloading, using real workbook
 * and state files in a temporary data folder. One fixture feeds rows read from a generated
 * workbook straight into the book and records the hook calls in order; the other fetches the
 * workbook from a local fake portal. Expected values come from three riders written by
 * write_charges, merged with state, prize and settlement files that a test places beforehand. The
 * hooks only record, so a test calls save_payment_state itself when it needs a file after a plain
 * load.
 */
#include "payments/payment_book.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/excel_fixtures.h"
#include "../support/temp_dir.h"
#include "app/activity_log.h"
#include "common/files.h"
#include "competition/snapshot_history.h"
#include "excel/xlsx_cell.h"
#include "fake_portal.h"
#include "payments/extra_items.h"
#include "payments/payment_download.h"
#include "payments/payment_history.h"
#include "payments/payment_prizes.h"
#include "portal/event_sources.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;
using common::Json;
using excel::test::FixtureBook;
using excel::test::FixtureValue;

// The address built in the download fixture and the workbook registered with the fake portal use
// this same key, so the two have to stay in step.
const std::string KEY = "0123456789ABCDEF0123456789ABCDEF";

// Filled by position in THREE_RIDERS, so a new field belongs at the end or every row there must be
// changed.
struct WorkbookRow
{
    std::string licence;
    std::string rider;
    std::string age;
    std::string horse_no;
    std::string horse_name;
    double box = 0.0;
    double entry = 0.0;
    double start = 0.0;
};

void write_charges(const fs::path& file, const std::vector<WorkbookRow>& rows)
{
    FixtureBook book(file);
    const std::vector<std::string> headings = {
        "Igszám",     "Lovas neve", "Kor",       "Nevező", "Sportorvosi",
        "Startszám",  "Ló neve",    "Egyesület", "Boxdíj", "Nevezési díj 2025.05.02",
        "1.) 100 cm", "Összesen"};
    // Cell references count from 1 while the vector counts from 0, hence the + 1.
    for (std::size_t c = 0; c < headings.size(); ++c)
        book.set("Fizetés", excel::cell_ref(1, static_cast<int>(c) + 1), headings[c]);
    int line = 2;
    for (const auto& row : rows) {
        // The order must match the twelve headings above, since the column is taken from the
        // index. The last value is the row's total: for Kiss Anna 10000 + 5000 + 4000 = 19000.
        const std::vector<FixtureValue> values = {
            row.licence,     row.rider,    row.age,        std::string("Nevező Kft."),
            std::string(""), row.horse_no, row.horse_name, std::string("Győri LK"),
            row.box,         row.entry,    row.start,      row.box + row.entry + row.start};
        for (std::size_t c = 0; c < values.size(); ++c) {
            // Empty texts get no cell at all, so a missing horse number is an absent cell for the
            // reader. Amounts are written even when they are 0.
            if (const auto* text = std::get_if<std::string>(&values[c]); text && text->empty())
                continue;
            book.set("Fizetés", excel::cell_ref(line, static_cast<int>(c) + 1), values[c]);
        }
        ++line;
    }
    book.close();
}

// The tests rely on the order and on the keys these rows get: "101|H1", "102|bogár" and "103|H3".
// The second has no horse number, so its key uses the lower-cased horse name instead.
const std::vector<WorkbookRow> THREE_RIDERS = {
    {"101", "Kiss Anna", "14", "H1", "Szellő", 10000.0, 5000.0, 4000.0},
    {"102", "Nagy Béla", "1990", "", "Bogár", 0.0, 5000.0, 4000.0},
    {"103", "Tóth Cili", "", "H3", "Csillag", 0.0, 5000.0, 0.0},
};

// Gives each test a book for event 555 with a controllable clock, a workbook already in the
// payment cache and recorders for the hooks. Nothing is loaded yet: a test first places the files
// it needs, then calls the load.
class PaymentLoad : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base class has to run first, because the paths below are built from data_dir().
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(app::ActivityLogPaths{data_dir() / "logs/activity-log.jsonl",
                                                          data_dir() / "fallback/activity-log.jsonl"});
        book = std::make_unique<PaymentBook>(std::string("555"), hooks());
        // Reads the member on each call, so a test moves the book's time by changing clock.
        book->now = [this] { return clock; };
        workbook = data_dir() / "events/555/payments_cache/charges.xlsx";
        fs::create_directories(workbook.parent_path());
        write_charges(workbook, THREE_RIDERS);
    }
    void TearDown() override
    {
        // The log paths are reset before the base class's tear-down, so the log no longer points
        // into this test's folder.
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // All recorded hooks except status push into the one calls vector, which lets a test compare
    // the order across different hooks as well as the number of calls. Status texts are kept
    // apart, as tests mostly look at the latest one.
    PaymentBookHooks hooks()
    {
        PaymentBookHooks h;
        h.status = [this](const std::string& text) { statuses.push_back(text); };
        h.rows_refreshed = [this](const std::vector<PaymentRow>& rows) {
            calls.push_back("refreshed " + std::to_string(rows.size()));
        };
        h.schedule_sync = [this] { calls.push_back("sync"); };
        h.schedule_export = [this] { calls.push_back("export"); };
        h.refresh_info = [this](const std::string& time, std::size_t count) {
            calls.push_back("info " + time + " " + std::to_string(count));
        };
        // Records only the size of the settlement list and leaves the rows as they are, so no row
        // value seen in these tests comes from a settlement.
        h.apply_settlements = [this](std::vector<PaymentRow>&, const Json& list) {
            calls.push_back("settlements " + std::to_string(list.size()));
        };
        return h;
    }

    fs::path event_file(const std::string& name) const { return data_dir() / "events/555" / name; }

    // The pointer goes into book->rows, so it must not be used after a reload or anything else
    // that changes that vector. Gives nullptr when no row has the key.
    const PaymentRow* find(const std::string& key) const
    {
        for (const auto& row : book->rows)
            if (row_key(row) == key)
                return &row;
        return nullptr;
    }

    // Gives each entry as "category: action" in the order it is read; tests use back() for the
    // newest one.
    std::vector<std::string> journal_actions() const
    {
        std::vector<std::string> actions;
        for (const auto& entry : app::read_activities())
            actions.push_back(entry.category + ": " + entry.action);
        return actions;
    }

    std::unique_ptr<PaymentBook> book;
    fs::path workbook;
    competition::LocalDateTime clock = competition::make_local_time(2026, 5, 2, 10, 0, 0);
    std::vector<std::string> statuses;
    std::vector<std::string> calls;
};

// Merges all the saved sources at once: the workbook, the state file, the settlements and the
// cached prizes. The three files must exist before apply_loaded_rows, which is what reads them.
TEST_F(PaymentLoad, AWorkbookAndAStateFileGiveTheSavedRows)
{
    // The rows cover three cases: a current key, an older key with an empty middle part
    // ("102||bogár"), and 109|H9, which the workbook does not contain. The three audit records
    // differ only in the letter case of their label.
    vyx::test::write_text_file(event_file("payments/charges.xlsx.json"), R"json({
        "source_file_name": "charges.xlsx",
        "pending_extra_operations": [{"operation_id": "0f", "row_key": "101|H1", "label": "Széna", "delta": 1500}],
        "extra_item_audit": [{"row_key": "101|H1", "label": "Széna", "delta": 1500, "timestamp": "2026-05-01T10:00:00"},
                             {"row_key": "101|H1", "label": "SZÉNA", "delta": 500, "timestamp": "2026-05-01T11:00:00"},
                             {"row_key": "101|H1", "label": "széna", "delta": -500, "timestamp": "2026-05-01T12:00:00"}],
        "settings": {"box_vat_enabled": false, "facility_fee_net": 2500},
        "rows": {
            "101|H1": {"rider_name": "Kiss Anna Mária", "paid": true, "payment_method": "Készpénz",
                       "extras": {"Széna": 1500}, "stable_fee": 12000},
            "102||bogár": {"payment_note": "régi kulcs", "extras": {}, "horse_no": "H2"},
            "109|H9": {"rider_name": "Eltűnt Ede", "horse_no": "H9", "horse_name": "Villám",
                       "extras": {"Áram": 3000}, "stable_fee": 9000}
        }
    })json");
    vyx::test::write_text_file(event_file("payments/settlements.json"),
                               R"json({"version": 1, "settlements": [{"id": "s1"}]})json");
    // Amounts come in three forms: a number, a text with a space ("30 000") and a bare number
    // without a name (7000). The key 900|X belongs to no row and creates none, but it shares a
    // class with the others.
    vyx::test::write_text_file(event_file("prizes.json"), R"json({
        "101|H1": {"total": 50000, "details": {"11": {"name": "Nagydíj (120 cm)", "amount": 50000}}},
        "103|H3": {"total": 30000, "details": {"11": {"name": "Nagydíj", "amount": "30 000"}, "12": 7000}},
        "900|X": {"total": 30000, "details": {"11": {"name": "Nagydíj", "amount": 30000}}}
    })json");

    const std::string status = book->apply_loaded_rows(workbook.string(), excel::read_charges_file(workbook));
    // Four rows are the three in the workbook plus 109|H9, restored from the state file.
    EXPECT_EQ(status, "Betöltve: " + workbook.string() + " | 4 sor | 4 mentett módosítás visszatöltve");
    EXPECT_EQ(statuses.back(), status);
    // Settlements are applied before the rows are announced, so listeners see the rows with them
    // included. No "info" call belongs to a plain load.
    EXPECT_EQ(calls, (std::vector<std::string>{"settlements 1", "export", "refreshed 4", "sync"}));

    ASSERT_EQ(book->rows.size(), 4u);
    const PaymentRow* anna = find("101|H1");
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->rider_name, "Kiss Anna Mária");
    EXPECT_TRUE(anna->paid);
    EXPECT_EQ(anna->stable_fee, 12000.0);
    EXPECT_EQ(*anna->extras.find("Széna"), 1500.0);
    EXPECT_TRUE(anna->payment_modified);
    ASSERT_EQ(anna->prizes.size(), 1u);
    // The height in brackets is dropped from the class name and a place is added: 50000 is first
    // in class 11, 30000 second.
    EXPECT_EQ(anna->prizes.entries()[0], (std::pair<std::string, double>{"Nagydíj (1. hely)", 50000.0}));

    const PaymentRow* bela = find("102|bogár");
    ASSERT_NE(bela, nullptr);
    EXPECT_EQ(bela->payment_note, "régi kulcs") << "found under the older three-part key";
    EXPECT_EQ(bela->horse_no, "H2") << "a new horse number does not change the key";

    const PaymentRow* cili = find("103|H3");
    ASSERT_NE(cili, nullptr);
    EXPECT_FALSE(cili->payment_modified);
    ASSERT_EQ(cili->prizes.size(), 2u);
    EXPECT_EQ(*cili->prizes.find("Nagydíj (2. hely)"), 30000.0);
    // The bare amount has no class name, so its label is made from the class number, 12.
    EXPECT_EQ(*cili->prizes.find("12.)"), 7000.0);

    const PaymentRow* ede = find("109|H9");
    ASSERT_NE(ede, nullptr);
    EXPECT_TRUE(ede->local_only);
    // The state file holds 9000 for this row and does not mark it as paid; its extras are still
    // kept.
    EXPECT_EQ(ede->stable_fee, 0.0) << "an unpaid vanished row comes back without its fees";
    EXPECT_EQ(*ede->extras.find("Áram"), 3000.0);

    // The file says box_vat_enabled is false, yet box_vat_on() is expected to be true, while the
    // facility fee is taken from the file.
    EXPECT_TRUE(book->settings.box_vat_on());
    EXPECT_EQ(book->settings.facility_fee_net, 2500.0);
    ASSERT_EQ(book->pending_extra_operations.size(), 1u);
    // Labels are matched without regard to case, so the three records become one. Its delta is
    // 500, which is neither the sum of the three (1500) nor the latest delta (-500).
    ASSERT_EQ(book->extra_item_audit.size(), 1u);
    EXPECT_EQ(book->extra_item_audit.begin()->second["delta"], 500);

    // The closed-window publisher labels the prizes the same way, so the item ids agree.
    std::vector<PaymentRow> plain = keyed_rows(excel::read_charges_file(workbook));
    apply_cached_prizes(plain, std::string("555"));
    // Workbook order is kept, so index 2 is 103|H3. These rows were read without the state file,
    // which shows that the labels depend on the prize cache and the row keys.
    EXPECT_EQ(plain[2].prizes.entries(), cili->prizes.entries());

    // The load wrote nothing; the next save writes every row that got an entry, the restored one too.
    ASSERT_EQ(book->save_payment_state(), true);
    const std::string text = *common::read_file(event_file("payments/charges.xlsx.json"));
    // Parsing into an ordered document keeps the member order of the file, so writing it again can
    // be compared character by character.
    EXPECT_EQ(text, common::dumps(nlohmann::ordered_json::parse(text), {.spaced = true, .indent = 2}) + "\n")
        << "the file is its document's indented text, rows and all";
    const auto saved = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved["rows"].items())
        keys.push_back(key);
    // 103|H3 has prizes but no saved entry, so it is not written. The older key "102||bogár" is
    // replaced by the current "102|bogár".
    EXPECT_EQ(keys, (std::vector<std::string>{"101|H1", "102|bogár", "109|H9"}));
    // The loaded file had no extra_prices; the save writes five of them all the same.
    EXPECT_EQ(saved["settings"]["extra_prices"].size(), 5u);
}

TEST_F(PaymentLoad, ReconciliationKeepsThePaymentFieldsAndAddsPublishedPairs)
{
    vyx::test::write_text_file(
        event_file("payments/charges.xlsx.json"),
        R"json({"rows": {"101|H1": {"paid": true, "payment_method": "Átutalás"}}})json");
    // The first entry matches a workbook row, the second (104) does not. The start fee equals the
    // one in the workbook, so Kiss Anna's row is the same start seen from both sides.
    billing::ResultClass published;
    published.title = "1.) 100 cm";
    published.day = "2025.05.02";
    published.entries = {{"101", "Kiss Anna", "H1", "Szellő", "Győri LK", "", "FINISHED", 4000.0},
                         {"104", "Új Ubul", "H4", "Dongó", "Pécsi LK", "", "FINISHED", 4000.0}};
    // Must be set before the load, because the rows are reconciled with the published classes
    // inside apply_loaded_rows.
    book->result_classes = {published};
    book->apply_loaded_rows(workbook.string(), excel::read_charges_file(workbook));

    ASSERT_EQ(book->rows.size(), 4u);
    const PaymentRow* anna = find("101|H1");
    ASSERT_NE(anna, nullptr);
    EXPECT_TRUE(anna->paid);
    EXPECT_EQ(anna->payment_method, "Átutalás");
    EXPECT_EQ(anna->payment_key, "101|H1");
    EXPECT_FALSE(anna->start_dates.empty());
    // Added rows go to the end, after the three from the workbook. With no payment_key stored,
    // row_key falls back to licence and horse number and gives "104|H4".
    const PaymentRow& added = book->rows.back();
    EXPECT_EQ(added.payment_key, std::nullopt) << "rows the reconciliation adds are keyed by their fields";
    EXPECT_EQ(row_key(added), "104|H4");
    EXPECT_EQ(added.rider_name, "Új Ubul");
}

TEST_F(PaymentLoad, AnUnchangedDownloadTouchesNeitherRowsNorHistory)
{
    // The first download has nothing to compare with, so it loads the rows and creates the history
    // file whose content is held below.
    EXPECT_EQ(book->download_succeeded(workbook.string(), excel::read_charges_file(workbook),
                                       "2026-05-02 10:00:00"),
              std::nullopt);
    const fs::path history = event_file("history/payments-charges.xlsx.json");
    const auto stored = common::read_file(history);
    ASSERT_TRUE(stored);
    book->rows[0].paid = true; // an edit in memory that a reload would lose
    calls.clear();

    // Moves the time without touching the workbook, so the second download differs from the first
    // in its time alone.
    clock += std::chrono::minutes(2);
    book->download_succeeded(workbook.string(), excel::read_charges_file(workbook), "2026-05-02 10:02:00");
    EXPECT_EQ(statuses.back(), "Frissítve: nincs változás | 3 sor | automatikus frissítés: 120 mp");
    // The lone "info" call with 0 changes shows that the rows were not reloaded: a load would also
    // have recorded "settlements", "export", "refreshed" and "sync".
    EXPECT_EQ(calls, (std::vector<std::string>{"info 2026-05-02 10:02:00 0"}));
    EXPECT_TRUE(book->rows[0].paid);
    EXPECT_EQ(common::read_file(history), stored);

    // A changed download is stored and reloads the rows.
    auto changed = THREE_RIDERS;
    // One changed rider name is enough to make the next download count as different; the licence
    // and horse number, and so the key, stay the same.
    changed[2].rider = "Tóth Cecília";
    write_charges(workbook, changed);
    clock += std::chrono::minutes(2);
    book->download_succeeded(workbook.string(), excel::read_charges_file(workbook), "2026-05-02 10:04:00");
    EXPECT_EQ(statuses.back(), "Betöltve: " + workbook.string() + " | 3 sor | automatikus frissítés: 120 mp");
    // The edit was never saved, so the reload builds the row from the workbook without it.
    EXPECT_FALSE(book->rows[0].paid);
    // Two entries for three downloads: the unchanged one at 10:02 stored nothing. At 10:04 the
    // nearest entry to 09:34 is the one from 10:00, from which one row differs.
    EXPECT_EQ(competition::SnapshotHistory(history).entries().size(), 2u);
    EXPECT_EQ(book->payment_recent_change_count, 1u) << "against the entry nearest to 30 minutes ago";
}

TEST_F(PaymentLoad, AFailedStateWriteKeepsThePreviousFile)
{
    book->apply_loaded_rows(workbook.string(), excel::read_charges_file(workbook));
    book->rows[0].paid = true;
    book->rows[0].payment_modified = true;
    const payments::StateJson operation = {{"operation_id", "0f"}, {"label", "Széna"}, {"delta", 1500}};
    const payments::StateJson record = {{"row_key", "101|H1"}, {"label", "Széna"}, {"delta", 1500}};
    // Both are set by hand so that the save has a queue and an audit to write. The audit map is
    // keyed by row key and lower-cased label.
    book->pending_extra_operations = payments::OperationQueue(std::vector<payments::StateJson>{operation});
    book->extra_item_audit = {{"101|H1|széna", record}};
    // The queue and the audit go into the file and stay held, whether the write lands or not.
    const auto still_held = [&] {
        EXPECT_EQ(book->pending_extra_operations, std::vector<payments::StateJson>{operation});
        EXPECT_EQ(book->extra_item_audit,
                  (std::map<std::string, payments::StateJson>{{"101|H1|széna", record}}));
    };
    // A successful save comes first, to have a known file that the failed save must leave alone.
    ASSERT_EQ(book->save_payment_state(), true);
    still_held();
    const fs::path state = event_file("payments/charges.xlsx.json");
    const auto written = payments::StateJson::parse(*common::read_file(state));
    EXPECT_EQ(written["pending_extra_operations"], payments::StateJson::array({operation}));
    EXPECT_EQ(written["extra_item_audit"], payments::StateJson::array({record}));
    const auto before = common::read_file(state);
    ASSERT_TRUE(before);

    const fs::path folder = state.parent_path();
    // Without write permission on the folder no file can be created or renamed in it, while the
    // existing state file stays readable.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores permission bits: make the folder immutable instead.
    int immutable_fd = -1;
    if (::geteuid() == 0) {
        immutable_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // Reads the current flags first and adds the immutable bit to them, so the other flags are
        // kept. If any of the calls fails, the permissions are given back before skipping so the
        // folder can still be removed.
        if (immutable_fd < 0 || ::ioctl(immutable_fd, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_IMMUTABLE_FL, ::ioctl(immutable_fd, FS_IOC_SETFLAGS, &flags)) != 0) {
            fs::permissions(folder, fs::perms::owner_all);
            GTEST_SKIP() << "this file system cannot make the folder read-only for root";
        }
    }
    // Makes the state in memory differ from the file, so an accidental write would show up in the
    // comparison below.
    book->rows[0].payment_note = "új megjegyzés";
    const auto result = book->save_payment_state();
    // The immutable flag has to go before the permissions are restored, as permissions cannot be
    // changed on an immutable folder. All of this comes ahead of the checks, so the folder is
    // writable again whatever they find.
    if (immutable_fd >= 0) {
        int flags = 0;
        ::ioctl(immutable_fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(immutable_fd, FS_IOC_SETFLAGS, &flags);
        ::close(immutable_fd);
    }
    fs::permissions(folder, fs::perms::owner_all);

    // The save reports the failure through its result, a status text and the activity log, not by
    // throwing.
    EXPECT_EQ(result, false);
    still_held();
    EXPECT_EQ(statuses.back(),
              "A fizetési adatok helyi mentése nem sikerült; a korábbi mentés változatlan maradt.");
    EXPECT_EQ(common::read_file(state), before);
    EXPECT_EQ(journal_actions().back(), "Fizetés: Helyi fizetési mentési hiba");
    // One entry means just the state file itself is in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary left";
}

// The queue's texts are kept beside its operations: whatever is queued, read back or taken off, the
// file holds the queue's documents as the document writer writes them.
TEST_F(PaymentLoad, TheSavedQueueIsItsOperationsTextWhateverIsTakenOff)
{
    book->apply_loaded_rows(workbook.string(), excel::read_charges_file(workbook));
    ASSERT_GE(book->rows.size(), 2u);
    // Gives the second row an amount of 500 beforehand, which matches the "before" value of the
    // -500 operation queued below.
    book->rows[1].extras.set("Széna", 500.0);
    // Queues one operation together with its ready-made text, after checking that this text equals
    // what the document writer gives for the same operation at the queue's depth in the file. A
    // difference in indentation or number format would already show here.
    const auto queue = [&](const PaymentRow& row, double delta, double before, std::optional<int> quantity,
                           const std::string& note) {
        const payments::ExtraItemOperation operation =
            payments::extra_item_operation(row, "Széna", delta, before, "Kovács Éva", quantity, note);
        std::string text = operation.state_text();
        std::string document_text;
        common::append_dumps(document_text, operation.to_json(), payments::STATE_FILE_LAYOUT,
                             payments::OperationQueue::STATE_TEXT_DEPTH);
        EXPECT_EQ(text, document_text) << "an operation's text is its document's, number kinds and all";
        book->pending_extra_operations.push_back(operation.to_json(), std::move(text));
    };
    // The steps build on each other: every one works on the queue left by the one before, so they
    // cannot be reordered or run alone. The queue holds 2, 4, 2, 2 and 0 operations after them.
    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"queued with their texts",
         [&] {
             // Quotes and a line break in the note make sure that escaping is the same in both
             // ways of writing. The quantity is given here and left out in the next line.
             queue(book->rows[0], 1500.0, 0.0, 2, "két bála \"friss\"\n");
             queue(book->rows[1], -500.0, 500.0, std::nullopt, "");
         }},
        {"one as read from a file, without its text",
         [&] {
             // Pushed without a text, as happens with operations read back from a file, so the
             // queue holds both kinds at once.
             book->pending_extra_operations.push_back(
                 {{"operation_id", "0f"}, {"row_key", "101|H1"}, {"label", "Áram"}, {"delta", 1500}});
             queue(book->rows[0], 0.25, 1500.0, 1, "");
         }},
        {"the first and the third taken off",
         [&] {
             std::size_t seen = 0;
             // The predicate counts its own calls, so it relies on being asked once per operation,
             // in queue order. The second and fourth remain: the -500 and the 0.25 operation.
             book->pending_extra_operations.erase_if([&](const payments::StateJson&) {
                 ++seen;
                 return seen == 1 || seen == 3;
             });
         }},
        {"cut back to one, then one more queued",
         [&] {
             // Keeps the first operation in the queue (-500) and drops the other; the new one must
             // then get its own text and not that of the dropped one.
             book->pending_extra_operations.truncate(1);
             queue(book->rows[1], 100.0, 0.0, std::nullopt, "");
         }},
        {"all taken off", [&] { book->pending_extra_operations.clear(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        ASSERT_EQ(book->save_payment_state(), true);
        const std::string text = *common::read_file(event_file("payments/charges.xlsx.json"));
        const auto saved = nlohmann::ordered_json::parse(text);
        // The first check finds wrong layout or a text left behind in the wrong form, the second
        // finds operations that are missing, extra or out of order.
        EXPECT_EQ(text, common::dumps(saved, {.spaced = true, .indent = 2}) + "\n");
        EXPECT_EQ(saved["pending_extra_operations"],
                  nlohmann::ordered_json(book->pending_extra_operations.operations()));
    }
}

TEST_F(PaymentLoad, AHistoryThatCannotBeWrittenIsJournalledAndTheLoadGoesOn)
{
    // A folder where the history file should be: it can be neither read nor replaced.
    fs::create_directories(event_file("history/payments-charges.xlsx.json"));
    book->download_succeeded(workbook.string(), excel::read_charges_file(workbook), "2026-05-02 10:00:00");
    // With no readable history there is nothing to compare with, so all three rows count as recent
    // changes. The user sees the usual status and the failure goes to the journal.
    EXPECT_EQ(book->rows.size(), 3u);
    EXPECT_EQ(book->payment_recent_change_count, 3u);
    EXPECT_EQ(statuses.back(), "Betöltve: " + workbook.string() + " | 3 sor | automatikus frissítés: 120 mp");
    EXPECT_EQ(journal_actions().back(), "Fizetés: Letöltési előzmény mentési hiba");
}

TEST_F(PaymentLoad, TransfersThroughTheBookAreSavedAndSynchronised)
{
    book->apply_loaded_rows(workbook.string(), excel::read_charges_file(workbook));
    calls.clear();
    // An item id is the key of the row it comes from, then the kind of item, then its heading in
    // the workbook. The second argument is the key of the row that takes it over.
    EXPECT_TRUE(book->apply_item_transfer("101|H1|start|1.) 100 cm", "103|H3"));
    EXPECT_EQ(calls, (std::vector<std::string>{"export", "refreshed 3", "sync"}));
    const auto saved = Json::parse(*common::read_file(event_file("payments/charges.xlsx.json")));
    // The transfer is stored with the row the item came from, not with the row that receives it.
    EXPECT_EQ(saved["rows"]["101|H1"]["item_transfers"], (Json{{"101|H1|start|1.) 100 cm", "103|H3"}}));

    // Moving a selection: no save and no refresh per item.
    calls.clear();
    // The two flags turn off saving and refreshing, so a caller moving many items has to do both
    // itself once at the end.
    EXPECT_TRUE(book->apply_item_transfer("102|bogár|entry|Nevezési díj 2025.05.02", "103|H3", false, false));
    EXPECT_TRUE(calls.empty());
    const auto items = book->transfer_items();
    const auto moved = std::find_if(items.begin(), items.end(), [](const auto& item) {
        return item.id == "102|bogár|entry|Nevezési díj 2025.05.02";
    });
    ASSERT_NE(moved, items.end());
    // The item keeps its original id after the move, so it can still be found by it; source_key
    // now names the row that received it.
    EXPECT_EQ(moved->source_key, "103|H3");

    calls.clear();
    book->import_item_transfers({{"101|H1|box|box", "102|bogár"}});
    EXPECT_TRUE(calls.empty()) << "a box item is not taken over from the settlements file";
}

// Runs the download against a fake portal serving a known workbook over a local address. The book
// starts without an event id and without rows, and the cache folder starts empty.
class PaymentDownload : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        portal.start();
        // The portal is started before its address is read, and the endpoints are set before the
        // payment address is built from them.
        portal::configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        transport.ca_file = portal.ca_file();
        url = portal::payment_url_for_event("555", std::nullopt, KEY);
        // Kept outside the event's cache folder, so a workbook found in the cache can only have
        // come from a download or from the test itself.
        const fs::path source = root() / "source.xlsx";
        write_charges(source, THREE_RIDERS);
        workbook_bytes = *common::read_file(source);
        book.hooks().status = [this](const std::string& text) { statuses.push_back(text); };
    }
    void TearDown() override
    {
        // The endpoints outlive the fixture, so they are set back here and later tests do not call
        // a portal that is gone.
        portal::configure_portal_endpoints({});
        TempDataDirTest::TearDown();
    }

    vyx::test::FakePortal portal;
    portal::PortalTransport transport;
    std::string url;
    std::string workbook_bytes;
    PaymentBook book;
    std::vector<std::string> statuses;
};

TEST_F(PaymentDownload, TheJobDownloadsIntoTheCacheAndReadsTheRows)
{
    // Goes through the answers to a request in turn. A postponed request is remembered once: the
    // second replaces the first, and taking it empties the place.
    EXPECT_EQ(book.request_download("", false, false, false), DownloadStart::no_address);
    EXPECT_EQ(book.request_download(url, true, true, false), DownloadStart::dropped);
    EXPECT_EQ(book.request_download(url, false, false, true), DownloadStart::pending);
    EXPECT_EQ(book.request_download(url, true, false, true), DownloadStart::pending);
    EXPECT_EQ(statuses.back(), "A fizetési frissítés a nyereményadatok beolvasása után indul…");
    EXPECT_EQ(book.take_pending_download(), true) << "the last request's silent flag";
    EXPECT_EQ(book.take_pending_download(), std::nullopt);
    EXPECT_EQ(book.request_download(url, false, false, false), DownloadStart::start);
    EXPECT_EQ(book.event_id(), "555") << "taken from the address";
    EXPECT_EQ(statuses.back(), "Frissítés a háttérben… A táblázat közben használható.");
    // The download started above has not been finished yet, so a silent request in the meantime is
    // dropped. download_finished further down is what allows the next one.
    EXPECT_EQ(book.request_download(url, true, false, false), DownloadStart::dropped);

    portal.set_charges(KEY, workbook_bytes);
    // The job is called directly and runs to its end here, so the result can be checked without
    // waiting for a background thread.
    const auto result = perform_payment_download(url, payment_download_dir(book.event_id()), transport);
    EXPECT_EQ(result.file_name, (data_dir() / "events/555/payments_cache/charges.xlsx").string());
    EXPECT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(cached_payment_file(book.event_id()), fs::path(result.file_name));
    EXPECT_EQ(book.download_succeeded(result.file_name, result.rows, "2026-05-02 10:00:00"), std::nullopt);
    book.download_finished();
    EXPECT_TRUE(book.payments_online);

    // A refused download keeps the cached workbook whole and leaves no temporary beside it.
    portal.set_mode("event/EventChargesXls", vyx::test::FakePortal::Mode::html_instead);
    std::string error;
    // The message is kept because it is used again for download_failed at the end. If nothing is
    // thrown it stays empty and the search below fails the test.
    try {
        perform_payment_download(url, payment_download_dir(book.event_id()), transport);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("nem Excel-fájlt adott vissza"), std::string::npos) << error;
    EXPECT_EQ(common::read_file(result.file_name), workbook_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(result.file_name).parent_path()),
                            fs::directory_iterator()),
              1);

    // A body that looks like a workbook but cannot be read never replaces the cache either.
    portal.set_mode("event/EventChargesXls", vyx::test::FakePortal::Mode::normal);
    // The first four bytes are the usual start of a zip file, so the body passes for a workbook
    // until it is really read. The space ends the \x04 escape; the letter c directly after it
    // would be taken as another hex digit.
    portal.set_charges(KEY, "PK\x03\x04 csonka");
    EXPECT_THROW(perform_payment_download(url, payment_download_dir(book.event_id()), transport),
                 std::exception);
    EXPECT_EQ(common::read_file(result.file_name), workbook_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(result.file_name).parent_path()),
                            fs::directory_iterator()),
              1);

    // With rows loaded a failure only changes the status and the online flag.
    ASSERT_EQ(book.request_download(url, false, false, false), DownloadStart::start);
    // This request was not silent, yet no message is returned, since the rows already loaded can
    // still be used.
    EXPECT_EQ(book.download_failed(error), std::nullopt);
    EXPECT_FALSE(book.payments_online);
    EXPECT_EQ(book.rows.size(), 3u);
    EXPECT_NE(statuses.back().find("már betöltött"), std::string::npos) << statuses.back();
}

TEST_F(PaymentDownload, AFailureWithoutRowsFallsBackToTheCache)
{
    book.set_event_id(std::string("555"));
    ASSERT_EQ(book.request_download(url, false, false, false), DownloadStart::start);
    // No rows, no cached file and a request that was not silent: this is the case where a message
    // for the user is returned.
    EXPECT_EQ(book.download_failed("nincs hálózat"), "Nem sikerült letölteni a fájlt:\nnincs hálózat");
    book.download_finished();

    const fs::path cache = payment_download_dir(book.event_id()) / "charges.xlsx";
    // No download has succeeded in this test, so the cache folder has to be made by hand.
    fs::create_directories(cache.parent_path());
    write_charges(cache, THREE_RIDERS);
    ASSERT_EQ(book.request_download(url, true, false, false), DownloadStart::start);
    EXPECT_EQ(book.download_failed("nincs hálózat"), std::nullopt);
    // The rows come from the cached workbook, loaded by download_failed itself.
    EXPECT_EQ(book.rows.size(), 3u);
    EXPECT_NE(statuses.back().find("3 sor"), std::string::npos) << statuses.back();
    book.download_finished();

    // An unreadable cache joins the report; a silent request reports on the status line only.
    PaymentBook other(std::string("555"));
    other.hooks().status = [this](const std::string& text) { statuses.push_back(text); };
    vyx::test::write_text_file(cache, "PK nem munkafüzet");
    ASSERT_EQ(other.request_download(url, true, false, false), DownloadStart::start);
    EXPECT_EQ(other.download_failed("nincs hálózat"), std::nullopt);
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the text and leaves the reader's own error message after it open.
    EXPECT_EQ(statuses.back().rfind(
                  "Automatikus frissítési hiba: nincs hálózat; a helyi mentés sem tölthető be: ", 0),
              0u)
        << statuses.back();
}

TEST(PaymentRefreshSignature, SortedCompactAndStable)
{
    const Json first = Json::parse(
        R"json([{"title": "1.) Kezdő", "day": "2025.05.02", "entries": [{"b": 1, "a": "Ő"}]}])json");
    // Keys are sorted at every level ("title" moves from first to last, "b" behind "a"), spaces
    // are left out and accented letters are not escaped. The same data therefore gives the same
    // text whatever its key order.
    EXPECT_EQ(result_classes_refresh_signature(first),
              R"json([{"day":"2025.05.02","entries":[{"a":"Ő","b":1}],"title":"1.) Kezdő"}])json");
    Json second = first;
    // A change deep inside an entry, here 1 to 2, must alter the signature as well.
    second[0]["entries"][0]["b"] = 2;
    EXPECT_NE(result_classes_refresh_signature(first), result_classes_refresh_signature(second));
}

TEST(PaymentBadge, StartListsAndPaymentsTogether)
{
    EXPECT_EQ(online_badge(true, true).text, "●  ONLINE");
    // With just one of the two online the badge is neither online nor offline; its text and its
    // state are checked on one mixed case each.
    EXPECT_EQ(online_badge(true, false).state, "pending");
    EXPECT_EQ(online_badge(false, true).text, "●  RÉSZLEGES");
    EXPECT_EQ(online_badge(false, false).state, "offline");
    EXPECT_EQ(online_badge(false, false).text, "●  OFFLINE");
}

} // namespace
} // namespace vyx::payments
