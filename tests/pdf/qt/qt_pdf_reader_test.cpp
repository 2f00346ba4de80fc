/*
 * Checks that the Qt reader returns one text per page, which the shared joining function turns
 * into the same form as the main extraction, and that a missing file gives no pages. It also
 * checks that installing it as a fallback does not disturb normal reading.
 */
#include "pdf/qt/qt_pdf_reader.h"

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "pdf/pdf_text.h"
#include "tiny_pdf.h"

namespace vyx::pdf::qt
{
namespace
{

TEST(QtPdfReader, ReadsPageTextsInTheSharedForm)
{
    test::TempDir dir;
    const auto path = dir / "lista.pdf";
    test::write_tiny_pdf(path, {{"Első   helyezett"}, {"Győri Ügető", "Sűrű erdő"}});
    const auto pages = qt_pdf_page_texts(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pdf::join_pdf_pages(pages), "Első helyezett Győri Ügető Sűrű erdő");
    EXPECT_TRUE(qt_pdf_page_texts(dir / "missing.pdf").empty());
}

TEST(QtPdfReader, TheInstalledFallbackLeavesReadablePdfsToPoppler)
{
    test::TempDir dir;
    install_qt_pdf_fallback();
    const auto path = dir / "lista.pdf";
    test::write_tiny_pdf(path, {{"poppler olvassa"}});
    EXPECT_EQ(pdf::extract_pdf_text(path), "poppler olvassa");
    EXPECT_EQ(pdf::extract_pdf_text(dir / "missing.pdf"), "");
    // Takes the fallback out again, so that it does not stay installed for later tests.
    pdf::install_gui_pdf_reader({});
}

} // namespace
} // namespace vyx::pdf::qt
