/*
 * Feeds snapshots of payment rows into a history file in a temporary folder and checks the
 * Hungarian change log made from them. Charge rows go through payment_snapshot and snapshot_json
 * into SnapshotHistory, and the stored entries come back as HTML in the dialog's text browser. One
 * test builds the dialog itself; the other two call show_download_change_history with a callback
 * in place of running the dialog, so nothing waits for an operator. Prompts land in a scripted
 * prompter, which shows whether the operator was told anything.
 */
#include "gui/payments_window/download_history_dialog.h"

#include <QLabel>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "competition/snapshot_history.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screenshot.h"
#include "payments/payment_history.h"
#include "payments/payment_row.h"

namespace vyx::gui::payments_window
{
namespace
{

// The box argument becomes the stable fee, the log's "Boxdíj". The entry fee is the same for all
// rows, so it never shows up as a change.
excel::ChargeRow row(std::string licence, std::string rider, std::string horse_no, std::string horse,
                     double box)
{
    excel::ChargeRow charge;
    charge.license_no = std::move(licence);
    charge.rider_name = std::move(rider);
    charge.horse_no = std::move(horse_no);
    charge.horse_name = std::move(horse);
    charge.stable_fee = box;
    charge.entry_fees.set("Nevezési díj 2025.05.02", 5000.0);
    return charge;
}

TEST(DownloadHistoryDialog, ThreeDownloadsShowTheStartAndTheChanges)
{
    vyx::test::TempDir dir;
    const auto file = dir / "history/payments-charges.xlsx.json";
    competition::SnapshotHistory history(file);
    std::vector<excel::ChargeRow> rows = {row("101", "Kiss Anna", "H1", "Szellő", 10000.0),
                                          row("102", "Nagy <Béla>", "H2", "Bogár", 0.0)};
    const auto start = competition::make_local_time(2026, 5, 2, 9, 0, 0);
    history.add(payments::snapshot_json(payments::payment_snapshot(rows)), start);
    // A snapshot holds the full list, so the log has to find the changes by comparing. The second
    // one differs by the fee of 101 (10000 to 12000) and by the new row 103.
    rows[0].stable_fee = 12000.0;
    rows.push_back(row("103", "Tóth Cili", "H3", "Csillag", 0.0));
    history.add(payments::snapshot_json(payments::payment_snapshot(rows)), start + std::chrono::minutes(2));
    // Index 1 is still rider 102, because 103 was appended behind it.
    rows.erase(rows.begin() + 1);
    history.add(payments::snapshot_json(payments::payment_snapshot(rows)), start + std::chrono::minutes(4));

    // Opening a second history on the same path proves that the three entries reached the disk.
    const competition::SnapshotHistory stored(file);
    ASSERT_EQ(stored.entries().size(), 3u);
    const auto html = payments::download_history_html(stored.entries());
    ASSERT_TRUE(html);
    DownloadHistoryDialog dialog(*html);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Letöltött adatok változásnaplója"));
    EXPECT_EQ(dialog.size(), QSize(960, 650));
    // Plain text is taken after Qt has parsed the HTML, so an unescaped "<Béla>" would be
    // swallowed as a tag.
    const QString text = dialog.browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Kezdő állapot: 2 letöltött sor.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Boxdíj: 10000.0 → 12000.0")));
    EXPECT_TRUE(text.contains(QStringLiteral("Új sor: Tóth Cili – Csillag")));
    // The rider name is text, not markup.
    EXPECT_TRUE(text.contains(QStringLiteral("Törölt sor: Nagy <Béla> – Bogár")));
    bool note_shown = false;
    for (const auto* label : dialog.findChildren<QLabel*>())
        note_shown =
            note_shown || (label->wordWrap() && label->text().startsWith(QStringLiteral("A napló csak")));
    EXPECT_TRUE(note_shown);
    look::save_screenshot(dialog, QStringLiteral("payments_download_history"));
}

TEST(DownloadHistoryDialog, TheViewerRunsThroughTheWindowsDialogRunner)
{
    vyx::test::TempDir dir;
    const auto file = dir / "history/payments-charges.xlsx.json";
    competition::SnapshotHistory history(file);
    history.add(
        payments::snapshot_json(payments::payment_snapshot({row("101", "Kiss Anna", "H1", "Szellő", 0.0)})),
        competition::make_local_time(2026, 5, 2, 9, 0, 0));
    look::ScriptedPrompter prompter;
    QString shown;
    show_download_change_history(
        nullptr, prompter,
        [&shown](QDialog& dialog) {
            // Copies the text out while the dialog is still alive. A dialog of another type leaves
            // the string empty and fails the check below.
            if (auto* viewer = dynamic_cast<DownloadHistoryDialog*>(&dialog))
                shown = viewer->browser()->toPlainText();
            return int(QDialog::Rejected);
        },
        file);
    EXPECT_TRUE(shown.contains(QStringLiteral("Kezdő állapot: 1 letöltött sor."))) << shown.toStdString();
    EXPECT_TRUE(prompter.calls().empty());
}

TEST(DownloadHistoryDialog, WithoutHistoryTheOperatorIsTold)
{
    vyx::test::TempDir dir;
    look::ScriptedPrompter prompter;
    bool ran = false;
    // No history was written at this path, so the runner must not be called; its comma expression
    // sets the flag and returns 0.
    show_download_change_history(
        nullptr, prompter, [&ran](QDialog&) { return ran = true, 0; },
        dir / "history/payments-charges.xlsx.json");
    EXPECT_FALSE(ran);
    const auto calls = prompter.calls_of(look::PromptKind::Information);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, QStringLiteral("Letöltött adatok változásnaplója"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Még nincs eltárolt letöltési előzmény ehhez a versenyhez."));
}

} // namespace
} // namespace vyx::gui::payments_window
