/*
 * Checks that text extraction turns a PDF into one line with single blanks, gives empty text for
 * unreadable files, uses the installed fallback reader on the installing thread alone, and runs
 * one extraction at a time. The tests write tiny PDFs or broken files into a temporary folder and
 * repeat calls on a second thread where the thread matters.
 */
#include "pdf/pdf_text.h"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "tiny_pdf.h"

namespace vyx::pdf
{
namespace
{

class PdfText : public testing::Test
{
protected:
    // Removes the reader after each test. The one installed below refers to a local counter, which
    // no longer exists once its test has ended.
    void TearDown() override { install_gui_pdf_reader({}); }
    test::TempDir dir;
};

TEST_F(PdfText, PagesBecomeOneLineWithSingleBlanksAndHungarianLetters)
{
    const auto path = dir / "two-pages.pdf";
    test::write_tiny_pdf(path, {{"Első      díjazott"}, {"Győri Ügető", "Sűrű   erdő", "3."}});
    EXPECT_EQ(extract_pdf_text(path), "Első díjazott Győri Ügető Sűrű erdő 3.");
}

// Blanks inside a page are collapsed and trimmed, but pages are still joined with one blank each,
// so an empty page between two others leaves two.
TEST_F(PdfText, AnEmptyPageStillTakesItsPlace)
{
    EXPECT_EQ(join_pdf_pages({" a \t b\n", "", "c"}), "a b  c");
}

TEST_F(PdfText, MissingAndDamagedFilesGiveEmptyTextOnEveryThread)
{
    const auto damaged = dir / "damaged.pdf";
    std::ofstream(damaged) << "%PDF-1.4\nthis is no pdf at all\n";
    for (const auto& path : {dir / "missing.pdf", damaged}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(extract_pdf_text(path), "");
        EXPECT_EQ(std::async(std::launch::async, [&] { return extract_pdf_text(path); }).get(), "");
    }
}

TEST_F(PdfText, OnlyTheInstallingThreadFallsBackToItsReader)
{
    const auto damaged = dir / "damaged.pdf";
    std::ofstream(damaged) << "%PDF-1.7 broken";
    int calls = 0;
    install_gui_pdf_reader([&](const std::filesystem::path&) {
        ++calls;
        return std::vector<std::string>{"Qt  olvasta", "ezt"};
    });
    // The file is damaged, yet the other thread gets empty text and the counter stays at 0. The
    // same call on this thread then uses the reader, whose pages are joined and cleaned like any
    // others.
    EXPECT_EQ(std::async(std::launch::async, [&] { return extract_pdf_text(damaged); }).get(), "");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(extract_pdf_text(damaged), "Qt olvasta ezt");
    EXPECT_EQ(calls, 1);

    // A PDF poppler reads never reaches the fallback.
    const auto good = dir / "good.pdf";
    test::write_tiny_pdf(good, {{"poppler"}});
    EXPECT_EQ(extract_pdf_text(good), "poppler");
    EXPECT_EQ(calls, 1);
}

TEST_F(PdfText, ExtractionsTakeTurnsAndTheLockIsReentrant)
{
    const auto path = dir / "list.pdf";
    test::write_tiny_pdf(path, {{"1 12 Kovács Ödön"}});
    std::unique_lock held(pdf_text_lock());
    // The holder may extract again; another thread waits until the lock is released.
    EXPECT_EQ(extract_pdf_text(path), "1 12 Kovács Ödön");
    auto other = std::async(std::launch::async, [&] { return extract_pdf_text(path); });
    // The timeout shows that the other thread is really waiting. The async policy is needed for
    // this, since a deferred task would not start and would report another status.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The lock has to be released before get(), or both threads would wait for each other.
    held.unlock();
    EXPECT_EQ(other.get(), "1 12 Kovács Ödön");
}

} // namespace
} // namespace vyx::pdf
