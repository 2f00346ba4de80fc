/*
 * Checks how the transfer target dialog narrows its list by search text and which target it hands
 * back. Both tests use the same three targets. One drives the dialog directly through
 * set_search_text and reads the visible rows; the other also goes through choose_transfer_target,
 * whose last argument is a callback that plays the user and returns the dialog's result. The
 * search works on labels, while the QVariant beside a label is what the caller receives.
 */
#include "gui/checkout/transfer_target_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"

namespace vyx::gui::checkout
{
namespace
{

TransferTargets targets()
{
    return {{QStringLiteral("Kiss Anna · Villám"), QVariant(QStringLiteral("L1|H1"))},
            {QStringLiteral("Kovács Ödön · Bogár"), QVariant(QStringLiteral("L2|H2"))},
            {QStringLiteral("Nagy Béla"), QVariant(7)}};
}

// Skips hidden rows and keeps list order, so a filter that hides items without removing them is
// seen as the user sees it.
QStringList visible_labels(const TransferTargetDialog& dialog)
{
    QStringList labels;
    for (int i = 0; i < dialog.list()->count(); ++i) {
        if (!dialog.list()->item(i)->isHidden())
            labels.append(dialog.list()->item(i)->text());
    }
    return labels;
}

TEST(TransferTargetDialog, SearchFiltersFoldedLabelsWithoutTypoTolerance)
{
    TransferTargetDialog dialog(targets(), {});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tételek áthelyezése"));
    EXPECT_NE(dialog.findChild<QLabel*>(), nullptr);
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->placeholderText(),
              QStringLiteral("Keresés lovas vagy ló nevére…"));
    // "ODON" finds "Ödön", so case and accents are both folded. "k" finds Kiss and Kovács but not
    // Nagy Béla, and the first visible row becomes the choice.
    struct Case
    {
        QString search;
        QStringList visible;
        std::optional<QString> chosen;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("ODON"),
         {QStringLiteral("Kovács Ödön · Bogár")},
         QStringLiteral("Kovács Ödön · Bogár")},
        {QStringLiteral("k"),
         {QStringLiteral("Kiss Anna · Villám"), QStringLiteral("Kovács Ödön · Bogár")},
         QStringLiteral("Kiss Anna · Villám")},
        {QStringLiteral("vilam"), {}, std::nullopt}, // no typo tolerance here
        {QString(),
         {QStringLiteral("Kiss Anna · Villám"), QStringLiteral("Kovács Ödön · Bogár"),
          QStringLiteral("Nagy Béla")},
         QStringLiteral("Kiss Anna · Villám")},
    };
    // One dialog serves all cases, so a search must undo the one before it: the last case brings
    // back the rows that "vilam" hid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        dialog.set_search_text(c.search);
        EXPECT_EQ(visible_labels(dialog), c.visible);
        // isHidden() also works before the dialog is shown, when isVisible() would still be false.
        EXPECT_EQ(dialog.empty_label()->isHidden(), !c.visible.isEmpty());
        EXPECT_EQ(dialog.choice().label, c.chosen);
    }
    dialog.set_search_text(QStringLiteral("k"));
    dialog.show();
    QApplication::processEvents();
    look::save_screenshot(dialog, QStringLiteral("checkout-transfer-picker"));
}

TEST(TransferTargetDialog, AcceptsOnlyAVisibleCurrentLabel)
{
    TransferTargetDialog empty({}, QStringLiteral("Hová kerüljenek?"));
    EXPECT_EQ(empty.list()->count(), 0);
    empty.accept();
    EXPECT_NE(empty.result(), QDialog::Accepted);

    TransferTargetDialog dialog(targets(), {});
    // No label matches, so there is no visible current row and accept() must leave the dialog open
    // without a target.
    dialog.set_search_text(QStringLiteral("nincs ilyen"));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.choice().target.has_value());

    // The cast back relies on the helper passing a TransferTargetDialog to the callback. Without
    // accept() the result stays at QDialog's initial Rejected.
    auto pick = [](const QString& search, bool accept) {
        return choose_transfer_target(nullptr, targets(), {}, [&](QDialog& shown) {
            static_cast<TransferTargetDialog&>(shown).set_search_text(search);
            if (accept)
                shown.accept();
            return shown.result();
        });
    };
    const TransferChoice chosen = pick(QStringLiteral("nagy"), true);
    EXPECT_EQ(chosen.label, QStringLiteral("Nagy Béla"));
    EXPECT_EQ(chosen.target, QVariant(7));
    // The search is the same as above, so the empty choice comes from the dialog's result and not
    // from the list.
    const TransferChoice cancelled = pick(QStringLiteral("nagy"), false);
    EXPECT_FALSE(cancelled.label.has_value());
    EXPECT_FALSE(cancelled.target.has_value());
}

} // namespace
} // namespace vyx::gui::checkout
