/*
 * Checks the application's title and pictures, the scaling of a logo, the logo label pinned to a
 * window and the logo block put into printed HTML. The label is tested on real, shown widgets,
 * because its place depends on resize, move and reparent events reaching it. The print block is
 * plain text in and text out, so those tests compare strings. Expected positions follow from
 * window size, label size and margin, and must be recalculated if a default changes.
 */
#include "gui/look/branding.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/screenshot.h"

namespace vyx::gui::look
{
namespace
{

TEST(Branding, TitleIsTheNameAndTheVersionAroundAnEnDash)
{
    EXPECT_STREQ(APP_NAME, "VYX Kavro Manager");
    // The version is spelled out, so raising it means changing this line too.
    EXPECT_STREQ(APP_VERSION, "Lumeryx 1.1.50");
    EXPECT_EQ(QString::fromUtf8(APP_TITLE),
              QString::fromUtf8(APP_NAME) + QStringLiteral(" \u2013 ") + QString::fromUtf8(APP_VERSION));
}

TEST(Branding, EveryDeliveredPictureLoads)
{
    for (const QString& path : {WIDE_LOGO_PATH, EMBLEM_LOGO_PATH, CUSTOMER_DISPLAY_LOGO_PATH, PRINT_LOGO_PATH,
                                WEB_LOGO_PATH, WEB_BACKGROUND_PATH}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QPixmap(path).isNull());
    }
    const QImage emblem(EMBLEM_LOGO_PATH);
    EXPECT_EQ(emblem.width(), emblem.height());
    const QImage wide(WIDE_LOGO_PATH);
    EXPECT_GT(wide.width(), 2 * wide.height());
    // Printed on white paper and laid over a white plate: the wide and print logos keep a clear ground.
    EXPECT_TRUE(wide.hasAlphaChannel());
    // One corner pixel stands for the ground: an alpha channel alone would not prove that it is
    // clear.
    EXPECT_EQ(wide.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(QImage(PRINT_LOGO_PATH).pixelColor(0, 0).alpha(), 0);
}

class ScaledLogo : public vyx::test::TempDataDirTest
{};

TEST_F(ScaledLogo, FitsTheBoxKeepingProportionsAndAMissingFileGivesAnEmptyPicture)
{
    const QString file = QString::fromStdString((data_dir() / "logo.png").string());
    QImage source(300, 100, QImage::Format_ARGB32);
    source.fill(Qt::red);
    ASSERT_TRUE(source.save(file));

    EXPECT_EQ(scaled_logo(file).size(), QSize(126, 42));
    // The source is 3:1, so the width limits a square box: 60 / 300 = 0.2 turns 300 x 100 into 60
    // x 20. The default box gives 126 x 42, again 3:1.
    EXPECT_EQ(scaled_logo(file, 60, 60).size(), QSize(60, 20));
    EXPECT_TRUE(scaled_logo(file + QStringLiteral(".missing")).isNull());
    QLabel label;
    label.setPixmap(scaled_logo(file + QStringLiteral(".missing")));
    EXPECT_TRUE(label.pixmap().isNull());
}

// Counts the resizes it receives, so a swallowed event shows.
class Window : public QWidget
{
public:
    int resizes = 0;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        ++resizes;
        QWidget::resizeEvent(event);
    }
};

TEST(CornerLogo, SitsInTheBottomRightCornerAndNeverOffTheWindow)
{
    // The label is 104 x 34 with a margin of 8, so the roomy window gives 400 - 104 - 8 = 288 and
    // 300 - 34 - 8 = 258. In the narrow one 60 - 104 - 8 = -52 would lie off the window, so the
    // margin, 8, is used; the low one does the same for its height.
    const struct
    {
        const char* name;
        QSize window;
        QPoint label;
    } cases[] = {
        {"roomy window", {400, 300}, {288, 258}},
        {"narrow window", {60, 300}, {8, 258}},
        {"low window", {400, 30}, {288, 8}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Window window;
        window.resize(item.window);
        window.show();
        QLabel* label = install_corner_logo(&window);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->size(), QSize(104, 34));
        EXPECT_EQ(label->pos(), item.label);
        // The label lies over the window's content, so clicks have to reach whatever is beneath
        // it.
        EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        // A child created under a window already shown stays hidden until it is shown itself, so
        // installing must do that.
        EXPECT_TRUE(label->isVisible());
        if (item.window.width() == 400 && item.window.height() == 300)
            save_screenshot(window, QStringLiteral("corner-logo"));
    }
}

TEST(CornerLogo, FollowsTheWindowAndPassesItsEventsOn)
{
    Window window;
    window.resize(400, 300);
    window.show();
    QLabel* label = install_corner_logo(&window, 80, 20, 10);
    // Counted after installing, so only the resize below adds to it. The window's own handler must
    // run exactly once, and the label lands at 500 - 80 - 10 = 410 and 200 - 20 - 10 = 170.
    const int before = window.resizes;
    window.resize(500, 200);
    EXPECT_EQ(window.resizes, before + 1);
    EXPECT_EQ(label->pos(), QPoint(410, 170));
}

TEST(CornerLogo, StandsLeftOfItsAnchorUntilTheAnchorLeavesTheWindow)
{
    QWidget window;
    window.resize(400, 300);
    auto* anchor = new QPushButton(QStringLiteral("Nyomtatás"), &window);
    anchor->setGeometry(300, 20, 80, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QLabel* label = install_corner_logo(&window, 104, 34, 8, anchor);
    // left = 300 - 104 - 8; top = 20 + (40 - 34) / 2
    EXPECT_EQ(label->pos(), QPoint(188, 23));
    // Only the anchor moves here, so the label cannot rely on window resizes: 250 - 104 - 8 = 138
    // and 100 + 3 = 103.
    anchor->move(250, 100);
    EXPECT_EQ(label->pos(), QPoint(138, 103));

    QWidget other;
    other.show();
    // Once the anchor belongs to another window its position means nothing here, and the label
    // returns to the corner.
    anchor->setParent(&other);
    EXPECT_EQ(label->pos(), QPoint(288, 258));
    anchor->setParent(&window);
    // The label must outlive its anchor: the next resize has to place it from the window alone, at
    // 300 - 104 - 8 = 188 and 200 - 34 - 8 = 158.
    delete anchor;
    window.resize(300, 200);
    EXPECT_EQ(label->pos(), QPoint(188, 158));
}

TEST(CornerLogo, SecondInstallReplacesTheFirst)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    // QPointer becomes null when its object is destroyed. No event loop runs before the check, so
    // the old label must be deleted at once, not later.
    QPointer<QLabel> first = install_corner_logo(&window);
    QLabel* second = install_corner_logo(&window, 90, 30);
    EXPECT_TRUE(first.isNull());
    const auto labels = window.findChildren<QLabel*>(QStringLiteral("CornerLogo"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front(), second);
    window.resize(300, 300);
    EXPECT_EQ(second->pos(), QPoint(202, 262));
}

TEST(PrintLogo, BlockBecomesTheBodysFirstChildOrLeadsTheDocument)
{
    const QString block_start = QStringLiteral("<div class=\"vyx-print-logo\"");
    const struct
    {
        const char* name;
        const char* html;
        const char* before_block;
    } cases[] = {
        {"capital body tag with attributes", "<HTML><HEAD></HEAD><BODY class=\"x\"><p>A</p></BODY></HTML>",
         "<HTML><HEAD></HEAD><BODY class=\"x\">"},
        {"fragment without body", "<table><tr><td>1</td></tr></table>", ""},
        {"body tag never closed", "<html><body", ""},
        {"empty document", "", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QString html = QString::fromUtf8(item.html);
        const QString result = inject_print_logo(html);
        const QString before = QString::fromUtf8(item.before_block);
        EXPECT_EQ(result.indexOf(block_start), before.size());
        EXPECT_TRUE(result.startsWith(before));
        // None of the inputs has a div, so the first closing tag, 6 characters long, ends the
        // block. Cutting the block out must give back the input unchanged.
        const qsizetype block_end = result.indexOf(QStringLiteral("</div>")) + 6;
        EXPECT_EQ(result.left(before.size()) + result.mid(block_end), html);
    }
}

TEST(PrintLogo, BlockHoldsTheWideLogoAsAFileUriAtTheGivenWidth)
{
    const QString result = inject_print_logo(QStringLiteral("<body>"), 88);
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(WIDE_LOGO_PATH).absoluteFilePath()).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(uri.startsWith(QStringLiteral("file:///")));
    // The whole text is compared, so any change to the block's style must be repeated here.
    EXPECT_EQ(
        result,
        QStringLiteral("<body><div class=\"vyx-print-logo\" style=\"position:absolute; top:2mm; right:2mm; "
                       "z-index:9999; margin:0; padding:0; border:0; background:transparent;\"><img src=\"") +
            uri + QStringLiteral("\" width=\"88\" style=\"margin:0; padding:0; border:0;\"></div>"));
}

} // namespace
} // namespace vyx::gui::look
