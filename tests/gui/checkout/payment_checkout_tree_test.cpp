/*
 * Drives the checkout tree with synthetic mouse, key, wheel and drag events and checks both the
 * nodes and the signals it sends. Rows and items are built in memory and handed over by rebuild,
 * which groups rows under riders and leaves item nodes to be made when a horse is expanded. The
 * checked items are a set of ids kept apart from the nodes, so they cover collapsed horses too and
 * carry an undo history. A fake owner stands in for the window, and the header tests at the end
 * add a settings file to follow column widths from one tree to the next.
 */
#include "gui/checkout/payment_checkout_tree.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "../../support/gui/fake_checkout_tree_owner.h"
#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "gui/look/screenshot.h"

namespace vyx::gui::checkout
{
namespace
{

using payments::CheckoutItem;
using payments::PaymentRow;
using Tree = PaymentCheckoutTree;

// Sets just the four fields that identify a row. Payment state, billing data and the rest keep
// their defaults until a test changes them.
PaymentRow row(std::string rider, std::string licence, std::string horse, std::string horse_no)
{
    PaymentRow r;
    r.rider_name = std::move(rider);
    r.license_no = std::move(licence);
    r.horse_name = std::move(horse);
    r.horse_no = std::move(horse_no);
    return r;
}

// The key is licence and horse number joined by a bar, the same pair a row carries, and it ties
// the item to its row. Costs are negative amounts and prizes positive.
CheckoutItem item(std::string key, std::string kind, std::string label, double amount)
{
    CheckoutItem i;
    // Must come before the moves below, which empty key and kind. "L1|H1" with "entry" gives the
    // id "L1|H1|entry" that the tests use throughout.
    i.id = key + "|" + kind;
    i.kind = std::move(kind);
    i.label = std::move(label);
    i.amount = amount;
    i.source_key = std::move(key);
    return i;
}

// Three riders over five rows: Kiss Anna with two horses, Nagy Béla with one horse (one item paid)
// and his rider-only row, Tóth Ödön with one paid horse.
struct Event
{
    std::vector<PaymentRow> rows;
    std::vector<CheckoutItem> items;
    std::set<QString> paid;

    Event()
    {
        // Positions here are the row numbers that the drop and action signals report: Villám 0,
        // Csillag 1, Szellő 2, the rider-only row 3, Bogár 4.
        rows = {row("Kiss Anna", "L1", "Villám", "H1"), row("Kiss Anna", "L1", "Csillag", "H2"),
                row("Nagy Béla", "L2", "Szellő", "H3"), row("Nagy Béla", "L2", "", ""),
                row("Tóth Ödön", "L3", "Bogár", "H4")};
        rows[0].age = "2008";
        // The spaces around the address are deliberate: opening the document is expected to pass
        // it on trimmed.
        rows[0].billing_document_url = " https://szamla.example/doc/1 ";
        // Payment state is given twice, as flags on the rows and as item ids in the paid set
        // below. A test that changes one has to think of the other.
        rows[2].partially_paid = true;
        rows[4].paid = true;
        // Costs add up to 35 000 for Kiss Anna and to 9 000 each for the other two. The sorting
        // test relies on that tie. "L2|" has no horse number and so belongs to the rider-only row.
        items = {item("L1|H1", "entry", "Nevezési díj", -5000), item("L1|H1", "start", "1.) 100 cm", -3000),
                 item("L1|H1", "box", "Box", -20000),           item("L1|H1", "prize", "Díjazás", 10000),
                 item("L1|H2", "start", "2.) 110 cm", -3000),   item("L1|H2", "extra", "Áramdíj", -4000),
                 item("L2|H3", "entry", "Nevezési díj", -5000), item("L2|H3", "start", "1.) 100 cm", -3000),
                 item("L2|", "extra", "Áramdíj", -1000),        item("L3|H4", "start", "3.) 120 cm", -9000)};
        // Villám's box is the one item with this flag, and its amount cell is the one the action
        // test clicks to request a box fee change.
        items[2].box_fee_switchable = true;
        paid = {QStringLiteral("L2|H3|entry"), QStringLiteral("L3|H4|start")};
    }
};

QString id(const char* text)
{
    return QString::fromUtf8(text);
}

// The tree is shown at a fixed size because the tests aim at rectangles of visible rows, which are
// empty for nodes under a collapsed parent.
class CheckoutTreeTest : public ::testing::Test
{
protected:
    CheckoutTreeTest() : tree(&owner)
    {
        // The owner and the tree are given the same rows. Tests that add or rename rows pass them
        // to the owner again before they rebuild.
        owner.set_rows(event.rows);
        tree.resize(1100, 600);
        tree.show();
        rebuild();
    }

    // The ids in keep are those to stay checked, subject to the tree's own filtering of paid and
    // unknown ones. Called without arguments it passes an empty set.
    void rebuild(const std::set<QString>& keep = {})
    {
        tree.rebuild(event.rows, event.items, event.paid, keep);
    }

    // The index is the position in the current order, so after sorting or a changed grouping the
    // same number may mean another rider.
    QTreeWidgetItem* rider(int index) { return tree.topLevelItem(index); }
    // The rider is opened first so that the horse becomes visible. Opening the horse then replaces
    // its placeholder with the real item nodes, so callers can use its children at once.
    QTreeWidgetItem* expanded_horse(int rider_index, int horse_index)
    {
        tree.expandItem(rider(rider_index));
        QTreeWidgetItem* horse = rider(rider_index)->child(horse_index);
        tree.expandItem(horse);
        return horse;
    }
    QTreeWidgetItem* by_id(const char* identity) { return tree.item_by_identity(id(identity)); }

    // A move names no button as its cause but reports the left one as held, which is how a drag
    // across the rows looks to Qt. The event goes to the viewport, where item views receive the
    // mouse.
    void send_mouse(QEvent::Type type, QPoint pos)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, tree.viewport()->mapToGlobal(pos), button, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &event);
    }
    // A press on the first node's check box, moves over the rest, a release.
    void sweep(const std::vector<QTreeWidgetItem*>& nodes)
    {
        send_mouse(QEvent::MouseButtonPress, tree.check_indicator_rect(nodes.front()).center());
        // Starts at 1 because the press has already dealt with the first node. With a single node
        // there is a press and a release and no move.
        for (std::size_t i = 1; i < nodes.size(); ++i)
            send_mouse(QEvent::MouseMove, tree.visualItemRect(nodes[i]).center());
        send_mouse(QEvent::MouseButtonRelease, tree.visualItemRect(nodes.back()).center());
    }
    // Goes to the tree itself, not its viewport. The result tells whether the tree consumed the
    // key.
    bool shift_arrow(Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier);
        QApplication::sendEvent(&tree, &press);
        return press.isAccepted();
    }
    // Aims at the middle of one cell, so the node must be visible and the column decides which
    // action is meant.
    void click(QTreeWidgetItem* node, int column)
    {
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                          tree.visualRect(tree.indexFromItem(node, column)).center());
    }

    // Declaration order matters: the tree receives the owner's address, so the owner is built
    // before it and destroyed after it.
    Event event;
    test::FakeCheckoutTreeOwner owner;
    Tree tree;
};

TEST_F(CheckoutTreeTest, RebuildGroupsRowsUnderRidersWithCostTotalsAndStates)
{
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(rider(0)->text(0), QStringLiteral("Kiss Anna · 2008"));
    EXPECT_EQ(rider(0)->childCount(), 2);
    // 5 000 + 3 000 + 20 000 for Villám and 3 000 + 4 000 for Csillag make 35 000; counting the 10
    // 000 prize in would change the sum.
    EXPECT_EQ(rider(0)->text(2), QStringLiteral("35 000 Ft")); // the prize is not a cost
    // The row without a horse gets its own node under the rider, with a fixed title in place of a
    // horse name.
    EXPECT_EQ(rider(1)->child(1)->text(0), QStringLiteral("Lovashoz tartozó tételek"));
    // Szellő's entry fee is already paid and still counts: the summary numbers items, not open
    // debts.
    EXPECT_EQ(rider(1)->child(0)->text(1),
              QStringLiteral("Nev: 1 db · Start: 1 db · Box: 0 db · Nyer: 0 db"));

    struct Case
    {
        QTreeWidgetItem* node;
        const char* state;
        const char* text;
    };
    // The state has a machine-readable form in a role on column 0 and a readable one in column 3.
    // On a horse that cell also offers adding an extra, which a rider's does not.
    const std::vector<Case> cases = {
        {rider(0), "unpaid", "○ NINCS FIZETVE"},
        {rider(2), "paid", "✓ FIZETVE"},
        {rider(2)->child(0), "paid", "✓ FIZETVE  ·  + Extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node->text(0).toStdString());
        EXPECT_EQ(c.node->data(0, Tree::ROLE_PAYMENT_STATE).toString(), id(c.state));
        EXPECT_EQ(c.node->text(3), id(c.text));
    }
    // Unloaded horses carry one disabled placeholder; items exist only after expansion.
    EXPECT_EQ(rider(0)->child(0)->childCount(), 1);
    EXPECT_EQ(rider(0)->child(0)->child(0)->data(0, Tree::ROLE_KIND).toString(),
              QStringLiteral("placeholder"));
    QTreeWidgetItem* villam = expanded_horse(0, 0);
    ASSERT_EQ(villam->childCount(), 4);
    // Items follow the order of the event list, so the children are entry, start, box and prize.
    // Later tests address them by these positions.
    EXPECT_EQ(villam->child(2)->data(0, Tree::ROLE_ITEM_ID).toString(), QStringLiteral("L1|H1|box"));
    EXPECT_EQ(villam->child(2)->text(2), QStringLiteral("20 000 Ft"));
}

TEST_F(CheckoutTreeTest, RowsEmptiedByTransfersVanishAndRemovedPaidRowsAreMarked)
{
    // Both of Csillag's items now belong to Villám but remember where they came from. That leaves
    // Csillag's row empty through a transfer, and it disappears.
    event.items[4].source_key = "L1|H1";
    event.items[4].original_source_key = "L1|H2";
    event.items[5].source_key = "L1|H1";
    event.items[5].original_source_key = "L1|H2";
    // Bogár is paid, so a row deleted at its source has to remain visible with a warning instead
    // of vanishing.
    event.rows[4].source_deleted = true;
    event.rows.push_back(row("Új Lovas", "L9", "Üres", "H9")); // no items, no transfers: shown
    owner.set_rows(event.rows);
    rebuild();
    // Three riders plus the new one. Kiss Anna stays with a single horse.
    ASSERT_EQ(tree.topLevelItemCount(), 4);
    EXPECT_EQ(rider(0)->childCount(), 1);
    EXPECT_EQ(rider(3)->child(0)->text(2), QStringLiteral("0 Ft"));
    // A horse without items gets no placeholder either, so there is nothing to expand.
    EXPECT_EQ(rider(3)->child(0)->childCount(), 0);
    QTreeWidgetItem* removed = rider(2)->child(0);
    EXPECT_TRUE(removed->text(0).startsWith(QStringLiteral("⚠ FIZETETT – FORRÁSBÓL TÖRÖLVE · Bogár")));
    EXPECT_TRUE(removed->toolTip(0).contains(QStringLiteral("később törlésre került")));
    // The warning colour has to cover the full row, all eight columns.
    for (int column = 0; column < 8; ++column)
        EXPECT_EQ(removed->background(column).color(), QColor(QStringLiteral("#fbbf24"))) << column;
}

TEST_F(CheckoutTreeTest, KeptIdsDropPaidAndUnknownItemsUnlessPaidSelectionIsOn)
{
    // One open item, one paid item and one id that matches nothing: only the first survives the
    // rebuild.
    rebuild({id("L1|H1|entry"), id("L2|H3|entry"), id("gone|entry")});
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L1|H1|entry")});
    tree.set_paid_selection_enabled(true);
    rebuild({id("L1|H1|entry"), id("L2|H3|entry"), id("gone|entry")});
    EXPECT_EQ(tree.checked_item_ids(), (QStringList{id("L1|H1|entry"), id("L2|H3|entry")}));
    QTreeWidgetItem* szello = expanded_horse(1, 0);
    // While paid selection is on, a paid item is enabled and its check box follows the kept id.
    EXPECT_FALSE(szello->child(0)->isDisabled());
    EXPECT_EQ(szello->child(0)->checkState(0), Qt::Checked);
    // Switching off works without a rebuild: the paid id leaves the checked set, and the node
    // already on screen is cleared and disabled.
    tree.set_paid_selection_enabled(false);
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L1|H1|entry")});
    EXPECT_TRUE(szello->child(0)->isDisabled());
    EXPECT_EQ(szello->child(0)->checkState(0), Qt::Unchecked);
}

TEST_F(CheckoutTreeTest, SweepIsOneUndoStepAndOneThatChangesNothingAddsNone)
{
    QTreeWidgetItem* villam = expanded_horse(0, 0);
    QSignalSpy changed(&tree, &Tree::checked_items_changed);
    // Passing the first item a second time must not flip it back, since the whole sweep carries
    // the one state chosen at the press.
    sweep({villam->child(0), villam->child(1), villam->child(0), villam->child(2)});
    EXPECT_EQ(changed.count(), 1);
    // The ids come back sorted, box before entry before start, and not in the order in which they
    // were swept.
    EXPECT_EQ(tree.checked_item_ids(), (QStringList{id("L1|H1|box"), id("L1|H1|entry"), id("L1|H1|start")}));
    EXPECT_EQ(villam->checkState(0), Qt::PartiallyChecked); // the prize is still open
    EXPECT_EQ(rider(0)->checkState(0), Qt::PartiallyChecked);

    // Starting on a checked item unchecks what it passes.
    sweep({villam->child(0), villam->child(1)});
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L1|H1|box")});
    // Starting on a partly checked rider checks all of that rider's items.
    sweep({rider(0)});
    // Four items of Villám and two of Csillag, although Csillag was not expanded here and has no
    // item nodes yet.
    EXPECT_EQ(tree.checked_item_ids().size(), 6);
    EXPECT_EQ(rider(0)->checkState(0), Qt::Checked);

    // Three sweeps made three steps: back to the box alone, then to box, entry and start, then to
    // nothing.
    tree.undo_selection();
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L1|H1|box")});
    tree.undo_selection();
    tree.undo_selection();
    EXPECT_TRUE(tree.checked_item_ids().isEmpty());
    EXPECT_FALSE(tree.can_undo_selection());
    // Undo must update the nodes as well as the set of ids.
    EXPECT_EQ(villam->child(2)->checkState(0), Qt::Unchecked);

    // Tóth Ödön's only item is paid: the sweep paints but changes nothing.
    tree.redo_selection();
    QSignalSpy history(&tree, &Tree::history_availability_changed);
    sweep({rider(2)});
    EXPECT_TRUE(tree.can_redo_selection()); // no entry was added, so redo survives
    EXPECT_EQ(rider(2)->checkState(0), Qt::Unchecked);
}

TEST_F(CheckoutTreeTest, ShiftArrowsCarryTheStateAndAreAlwaysConsumed)
{
    // The last rider is collapsed, so there is no row below. The key must still be consumed, with
    // the current row, the selection and the history left alone.
    tree.setCurrentItem(rider(2));
    EXPECT_TRUE(shift_arrow(Qt::Key_Down)); // the last row: nothing below
    EXPECT_EQ(tree.currentItem(), rider(2));
    EXPECT_TRUE(tree.checked_item_ids().isEmpty());
    EXPECT_FALSE(tree.can_undo_selection());

    QTreeWidgetItem* villam = expanded_horse(0, 0);
    // Only the entry fee is checked. Moving up from it carries "checked" onto the horse, which
    // checks all four of its items.
    tree.set_item_checked(id("L1|H1|entry"), true);
    tree.setCurrentItem(villam->child(0));
    EXPECT_TRUE(shift_arrow(Qt::Key_Up));
    EXPECT_EQ(tree.currentItem(), villam);
    EXPECT_EQ(villam->checkState(0), Qt::Checked);
    EXPECT_EQ(tree.checked_item_ids().size(), 4);

    // An unchecked start carries "unchecked" down to the next checkable row, a partly checked rider.
    tree.set_item_checked(id("L2|H3|start"), true);
    ASSERT_EQ(rider(1)->checkState(0), Qt::PartiallyChecked);
    // Csillag is collapsed and unchecked, so the next visible row down is the second rider.
    tree.setCurrentItem(rider(0)->child(1));
    EXPECT_TRUE(shift_arrow(Qt::Key_Down));
    EXPECT_EQ(tree.currentItem(), rider(1));
    EXPECT_EQ(rider(1)->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(tree.checked_item_ids().contains(id("L2|H3|start")));
}

TEST_F(CheckoutTreeTest, HistoryKeepsTheLastHundredSnapshots)
{
    // Even steps check and odd ones uncheck, so each call is a real change. With the empty start
    // that makes 101 snapshots, one more than the history holds.
    for (int i = 0; i < 100; ++i)
        tree.set_item_checked(id("L1|H1|entry"), i % 2 == 0);
    int undone = 0;
    while (tree.can_undo_selection()) {
        tree.undo_selection();
        ++undone;
    }
    // A hundred snapshots allow 99 steps back. The oldest one left is the state after the first
    // change, so undo ends with the entry checked and not with an empty set.
    EXPECT_EQ(undone, 99);
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L1|H1|entry")}); // the empty start is gone

    // A new change after an undo drops the redo step.
    tree.redo_selection();
    tree.undo_selection();
    tree.set_item_checked(id("L1|H1|box"), true);
    EXPECT_FALSE(tree.can_redo_selection());
}

TEST_F(CheckoutTreeTest, WholeListOperationsAreOneStepEach)
{
    QSignalSpy changed(&tree, &Tree::checked_items_changed);
    // The return value counts the known ids, so "nincs" is skipped. A paid id can be checked this
    // way even with paid selection off.
    EXPECT_EQ(tree.set_items_checked({id("nincs"), id("L2|H3|entry")}, true),
              1); // a paid id is still an item
    // No known id means no change and no signal, which is why the spy still shows 1 afterwards.
    EXPECT_EQ(tree.set_items_checked({id("nincs")}, true), 0);
    EXPECT_EQ(changed.count(), 1);

    // The search leaves one horse visible, so only its items are affected: its four plus the paid
    // entry checked before make 5.
    tree.apply_search(QStringLiteral("Villám"));
    tree.set_visible_items_checked(true);
    EXPECT_EQ(tree.checked_item_ids().size(), 5);
    tree.undo_selection();
    tree.redo_selection();
    changed.clear();
    tree.set_visible_items_checked(true); // nothing new: a signal, no history entry
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(tree.can_redo_selection());
    // One undo goes straight to the state before the visible items were checked. A duplicate entry
    // would have left the same five ids here.
    tree.undo_selection();
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L2|H3|entry")});
    tree.redo_selection();
    tree.clear_all_items_checked(); // also clears what the search hides
    EXPECT_TRUE(tree.checked_item_ids().isEmpty());
}

TEST_F(CheckoutTreeTest, DropsTargetHorsesAndRidersAndRefuseEverythingElse)
{
    QTreeWidgetItem* csillag = expanded_horse(0, 1);
    // Keeps the tree short, so that the bottom of the viewport is free space with no row under it.
    tree.collapseItem(rider(2));
    QSignalSpy drops(&tree, &Tree::item_drop_requested);
    QMimeData mime;
    // The last byte is not valid UTF-8. The drop must still work, with an id that has lost just
    // that byte.
    mime.setData(QString::fromLatin1(PAYMENT_ITEM_MIME), QByteArray("L1|H2|extra\xff"));

    // The expected pair is the row number and the kind of target. No value means that the position
    // refuses the drop.
    struct Case
    {
        std::string name;
        QPoint pos;
        std::optional<std::pair<int, QString>> expected;
    };
    // A drop on an item counts as a drop on its horse, row 1 here. A drop on a rider goes to that
    // rider's first horse, which is row 2 for Nagy Béla, and is reported as "rider".
    const std::vector<Case> cases = {
        {"horse", tree.visualItemRect(rider(0)->child(0)).center(), std::make_pair(0, id("horse"))},
        {"item drops on its horse", tree.visualItemRect(csillag->child(1)).center(),
         std::make_pair(1, id("horse"))},
        {"rider takes its first horse", tree.visualItemRect(rider(1)).center(),
         std::make_pair(2, id("rider"))},
        {"empty space", QPoint(5, tree.viewport()->height() - 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drops.clear();
        // Entering is accepted even over empty space, because Qt sends further drag events only to
        // a widget that accepted the enter. Whether the place is suitable is decided at the move
        // and again at the drop.
        QDragEnterEvent enter(c.pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(c.pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
        EXPECT_EQ(move.isAccepted(), c.expected.has_value());
        QDropEvent drop(c.pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.expected.has_value());
        if (c.expected) {
            ASSERT_EQ(drops.count(), 1);
            EXPECT_EQ(drops[0][0].toString(), QStringLiteral("L1|H2|extra")); // the bad byte is left out
            EXPECT_EQ(drops[0][1].toInt(), c.expected->first);
            EXPECT_EQ(drops[0][2].toString(), c.expected->second);
        } else {
            EXPECT_EQ(drops.count(), 0);
        }
    }

    // The text alone is not enough: without the tree's own MIME type the drag is refused on
    // entering.
    QMimeData foreign;
    foreign.setText(QStringLiteral("L1|H2|extra"));
    QDragEnterEvent enter(tree.visualItemRect(rider(0)).center(), Qt::MoveAction, &foreign, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(CheckoutTreeTest, HoverHighlightExpandsAfterItsTimerAndRestoresTheLook)
{
    tree.expandItem(rider(0));
    // A partly checked horse is the state most easily lost, so it is set up here to show that
    // highlighting does not disturb the check boxes.
    tree.set_item_checked(id("L1|H1|start"), true);
    QTreeWidgetItem* villam = rider(0)->child(0);
    ASSERT_EQ(villam->checkState(0), Qt::PartiallyChecked);
    // The highlight overwrites this cell, so the original text is kept for comparison.
    const QString state_text = villam->text(3);
    QMimeData mime;
    mime.setData(QString::fromLatin1(PAYMENT_ITEM_MIME), QByteArray("L1|H1|entry"));
    // A null node stands for the empty space below the rows, that is, for leaving a target without
    // dropping.
    auto move_to = [&](QTreeWidgetItem* node) {
        const QPoint pos =
            node != nullptr ? tree.visualItemRect(node).center() : QPoint(5, tree.viewport()->height() - 3);
        QDragMoveEvent move(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
    };
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &enter);
    // Stops the timer and emits its signal by hand, so the test does not wait. The direct
    // connection runs the handler before this returns, and the callers can check the result at
    // once.
    auto fire = [&] {
        ASSERT_TRUE(tree.hover_timer()->isActive());
        tree.hover_timer()->stop();
        QMetaObject::invokeMethod(tree.hover_timer(), "timeout", Qt::DirectConnection);
    };

    move_to(villam);
    EXPECT_EQ(villam->text(3), QStringLiteral("↳ IDE KERÜL"));
    // Leaving has to restore text, background and check state, and to cancel the pending
    // expansion.
    move_to(nullptr);
    EXPECT_FALSE(tree.hover_timer()->isActive()); // moved on before the timer: nothing expands
    EXPECT_FALSE(villam->isExpanded());
    EXPECT_EQ(villam->text(3), state_text);
    EXPECT_EQ(villam->background(3).color(), QColor(QStringLiteral("#8b2635")));
    EXPECT_EQ(villam->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(tree.checked_item_ids(), QStringList{id("L1|H1|start")});

    // Expansion goes one level for each hover: first the rider, then the horse below it. The
    // second step must also load the items, or the node would still hold its placeholder.
    move_to(rider(2));
    fire();
    EXPECT_TRUE(rider(2)->isExpanded());
    move_to(rider(2)->child(0));
    fire();
    EXPECT_TRUE(rider(2)->child(0)->isExpanded());
    EXPECT_TRUE(rider(2)->child(0)->data(0, Tree::ROLE_LOADED).toBool());
    EXPECT_EQ(rider(2)->child(0)->child(0)->data(0, Tree::ROLE_KIND).toString(),
              QStringLiteral("payment_item"));
}

TEST_F(CheckoutTreeTest, OnlyUnpaidTransferableItemsDrag)
{
    QTreeWidgetItem* szello = expanded_horse(1, 0);
    // The payload is the item's id as bytes, the same form the drop test passes in. Horses and
    // riders have none.
    EXPECT_EQ(tree.drag_payload(szello->child(1)), QByteArray("L2|H3|start"));
    EXPECT_FALSE(tree.drag_payload(szello->child(0)).has_value()); // paid
    EXPECT_FALSE(tree.drag_payload(szello).has_value());
    EXPECT_FALSE(tree.drag_payload(rider(1)).has_value());
    // Paid selection affects checking only. It makes the paid item selectable but must not make it
    // movable.
    tree.set_paid_selection_enabled(true);
    EXPECT_FALSE(tree.drag_payload(szello->child(0)).has_value()); // enabled now, still paid
}

TEST_F(CheckoutTreeTest, RebuildKeepsExpansionAndThePartialTopOffset)
{
    // Low enough that the expanded rows do not fit, so there is something to scroll.
    tree.resize(1100, 140);
    QTreeWidgetItem* villam = expanded_horse(0, 0);
    expanded_horse(1, 0);
    // A visible rectangle is relative to the viewport, so adding the current scroll value gives
    // the row's place in the whole content. The extra 7 leaves the start fee cut off at the top
    // edge.
    tree.verticalScrollBar()->setValue(tree.visualItemRect(villam->child(1)).top() +
                                       tree.verticalScrollBar()->value() + 7);
    QTreeWidgetItem* top = tree.itemAt(1, 1);
    // Kept as an identity string because the rebuild may replace the nodes, so a pointer would not
    // do for the comparison.
    const QString top_identity = tree.item_identity(top);
    const int top_offset = tree.visualItemRect(top).top();
    // These two assertions guard the set-up: if the top row were another one or not cut off, the
    // comparison at the end would prove nothing.
    ASSERT_EQ(top_identity, QStringLiteral("payment|L1|H1|start"));
    ASSERT_LT(top_offset, 0);

    rebuild();
    // Identities combine the node's kind with its key or item id, so they stay the same when the
    // tree is built anew.
    QTreeWidgetItem* again = tree.item_by_identity(QStringLiteral("horse|L1|H1"));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isExpanded());
    EXPECT_TRUE(again->data(0, Tree::ROLE_LOADED).toBool());
    EXPECT_TRUE(tree.item_by_identity(QStringLiteral("horse|L2|H3"))->isExpanded());
    EXPECT_EQ(tree.item_identity(tree.itemAt(1, 1)), top_identity);
    EXPECT_EQ(tree.visualItemRect(tree.itemAt(1, 1)).top(), top_offset);
}

TEST_F(CheckoutTreeTest, AmountHeaderSortsRidersStablyBothWays)
{
    // Cuts the age off, so "Kiss Anna · 2008" is compared as "Kiss Anna".
    auto order = [&] {
        QStringList names;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            names.append(rider(i)->text(0).section(QStringLiteral(" · "), 0, 0));
        return names;
    };
    // Ten pixels inside the column keeps the click off the section's edge, where Qt would take it
    // as the start of a resize.
    auto click_header = [&] {
        QTest::mouseClick(
            tree.header()->viewport(), Qt::LeftButton, {},
            QPoint(tree.header()->sectionViewportPosition(2) + 10, tree.header()->height() / 2));
    };
    click_header();
    EXPECT_EQ(order(),
              (QStringList{id("Nagy Béla"), id("Tóth Ödön"), id("Kiss Anna")})); // 9 000 Ft twice: by name
    click_header();
    // The second click turns the whole order round, including the two riders tied at 9 000.
    EXPECT_EQ(order(), (QStringList{id("Kiss Anna"), id("Tóth Ödön"), id("Nagy Béla")}));
    rebuild(); // the active sort applies again
    EXPECT_EQ(order(), (QStringList{id("Kiss Anna"), id("Tóth Ödön"), id("Nagy Béla")}));
}

TEST_F(CheckoutTreeTest, UnpaidOnlyViewCountsOpenCostsAndHidesSettledItems)
{
    QTreeWidgetItem* szello = expanded_horse(1, 0);
    QTreeWidgetItem* bogar = expanded_horse(2, 0);
    tree.set_unpaid_items_only(true);
    // Tóth Ödön's only cost is paid, so nothing remains of his 9 000.
    EXPECT_EQ(rider(2)->text(2), QStringLiteral("0 Ft"));
    EXPECT_TRUE(bogar->child(0)->isHidden());
    // Of 5 000, 3 000 and 1 000 the paid entry fee drops out, which leaves 4 000 for the rider and
    // 3 000 for the horse.
    EXPECT_EQ(rider(1)->text(2), QStringLiteral("4 000 Ft")); // partly paid: only the open costs
    EXPECT_EQ(szello->text(2), QStringLiteral("3 000 Ft"));
    // A paid item under a partly paid horse stays visible although its amount is no longer
    // counted. Bogár, which is fully paid, has its item hidden.
    EXPECT_FALSE(szello->child(0)->isHidden());
    EXPECT_EQ(rider(0)->text(2), QStringLiteral("35 000 Ft"));
    tree.set_unpaid_items_only(false);
    EXPECT_EQ(rider(2)->text(2), QStringLiteral("9 000 Ft"));
    EXPECT_FALSE(bogar->child(0)->isHidden());
}

TEST_F(CheckoutTreeTest, SearchMatchesHorsesAndShowsTheirRiders)
{
    struct Case
    {
        const char* text;
        int matches;
        std::vector<bool> riders_shown;
    };
    // The number counts rows, not riders: "aramdij" finds Csillag and Nagy Béla's rider-only row.
    // Searching works without accents, and "vilam" with one l still finds Villám.
    const std::vector<Case> cases = {
        {"start", 5, {true, true, true}},    {"vilam", 1, {true, false, false}},
        {"aramdij", 2, {true, true, false}}, {"toth", 1, {false, false, true}},
        {"zzzz", 0, {false, false, false}},  {"", 5, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The searches run one after another on the same tree. Each replaces the last, and the
        // empty text brings all five rows back.
        EXPECT_EQ(tree.apply_search(id(c.text)), c.matches);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(!rider(i)->isHidden(), c.riders_shown[static_cast<std::size_t>(i)]) << i;
    }
}

// A rebuild over changed rows searches and groups by what the rows hold now, not what they held.
TEST_F(CheckoutTreeTest, RebuildOverChangedRowsSearchesAndGroupsByTheirNewNames)
{
    event.rows[0].horse_name = "Zivatar";
    // The other L2 row keeps the old rider name, so riders are separated by name even when the
    // licence is the same.
    event.rows[2].rider_name = "Papp Csaba";
    owner.set_rows(event.rows);
    rebuild();
    EXPECT_EQ(tree.topLevelItemCount(), 4) << "the renamed rider stands apart from the other row of L2";
    // "villam" must now find nothing. A match would mean that search text from before the rename
    // was still in use.
    const std::vector<std::pair<const char*, int>> cases = {
        {"zivatar", 1}, {"villam", 0}, {"papp", 1}, {"szello", 1}, {"", 5}};
    for (const auto& [text, matches] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tree.apply_search(id(text)), matches);
    }
}

TEST_F(CheckoutTreeTest, ActionCellsSignalTheWindow)
{
    QSignalSpy add(&tree, &Tree::add_extra_requested);
    QSignalSpy remove(&tree, &Tree::remove_extra_requested);
    QSignalSpy box(&tree, &Tree::box_fee_requested);
    QTreeWidgetItem* villam = expanded_horse(0, 0);
    QTreeWidgetItem* csillag = expanded_horse(0, 1);
    // Column 3 asks to add an extra on a horse and to remove it on an extra item. Column 2 is the
    // box fee, and column 5 opens the billing document.
    click(csillag, 3);
    click(csillag->child(1), 3);
    click(villam->child(2), 2);
    click(villam->child(1), 2); // a start fee has no action
    click(rider(0), 3);         // riders have none either
    click(villam, 5);
    // Six clicks give one signal of each kind and one opened document, so the clicks on the start
    // fee and on the rider did nothing.
    ASSERT_EQ(add.count(), 1);
    EXPECT_EQ(add[0][0].toInt(), 1);
    ASSERT_EQ(remove.count(), 1);
    // The second argument is the item's label.
    EXPECT_EQ(remove[0][1].toString(), QStringLiteral("Áramdíj"));
    ASSERT_EQ(box.count(), 1);
    EXPECT_EQ(box[0][0].toInt(), 0);
    EXPECT_EQ(owner.opened_documents, QStringList{QStringLiteral("https://szamla.example/doc/1")});

    // A paid extra does nothing.
    event.paid.insert(id("L1|H2|extra"));
    rebuild();
    // With paid selection on, the paid row is enabled, so it is the paid state and not a disabled
    // node that stops the removal.
    tree.set_paid_selection_enabled(true);
    // Fetched again after the rebuild instead of using the earlier pointer.
    csillag = expanded_horse(0, 1);
    remove.clear();
    click(csillag->child(1), 3);
    EXPECT_EQ(remove.count(), 0);
}

TEST_F(CheckoutTreeTest, RiderNotesMarkTheRiderAndTheHorse)
{
    // This is Csillag's extra. Its note has to show up on the horse and also on the rider, who may
    // be collapsed.
    event.items[5].item_note = "két hosszabbító";
    event.items[5].extra_audit_tooltip = "Hozzáadta: pénztár, 2026. 05. 01. 10:00";
    event.rows[4].source_deleted = true;
    // The payer column shows just the address between the angle brackets.
    event.rows[1].payer = "Kiss Anna <anna@kiss.example>";
    event.rows[1].payment_method = "Készpénz";
    // The type selects the word in front of the number: a receipt becomes "Nyugta".
    event.rows[1].billing_document_type = "receipt";
    event.rows[1].billing_document_number = "NY-2026-17";
    rebuild({id("L1|H1|entry"), id("L1|H1|start")});
    EXPECT_TRUE(rider(0)->text(0).endsWith(QStringLiteral("  ✎")));
    // The rider's text names the horse first, because notes from several horses may meet there.
    EXPECT_EQ(rider(0)->toolTip(0), QStringLiteral("Csillag:\nÁramdíj: két hosszabbító"));
    EXPECT_EQ(rider(0)->text(7), QStringLiteral("anna@kiss.example"));
    // The rider shows the document number from his second row, as the first has only an address
    // and no number.
    EXPECT_EQ(rider(0)->text(5), QStringLiteral("Nyugta: NY-2026-17"));
    QTreeWidgetItem* csillag = rider(0)->child(1);
    EXPECT_EQ(csillag->text(0), QStringLiteral("Csillag  ✎"));
    // Only the end is compared, since the horse's tooltip may hold other details before its notes.
    EXPECT_TRUE(csillag->toolTip(0).endsWith(QStringLiteral("Megjegyzések:\nÁramdíj: két hosszabbító")));
    tree.expandItem(rider(0));
    tree.expandItem(rider(0)->child(0));
    tree.expandItem(rider(2));
    tree.resize(1500, 430);
    // Lets the new size and the expanded rows take effect before the picture is taken.
    QApplication::processEvents();
    look::save_screenshot(tree, QStringLiteral("checkout-tree"));
}

TEST_F(CheckoutTreeTest, PressingTheHeaderSuspendsPaintingUntilReleaseOrWheel)
{
    const QPoint on_header(tree.header()->sectionViewportPosition(1) + 10, tree.header()->height() / 2);
    QTest::mousePress(tree.header()->viewport(), Qt::LeftButton, {}, on_header);
    EXPECT_TRUE(tree.painting_suspended());
    QTest::mouseRelease(tree.header()->viewport(), Qt::LeftButton, {}, on_header);
    EXPECT_FALSE(tree.painting_suspended());

    // No release comes before the wheel this time. Turning the wheel must lift the suspension by
    // itself, or the tree would scroll without being repainted.
    QTest::mousePress(tree.header()->viewport(), Qt::LeftButton, {}, on_header);
    ASSERT_TRUE(tree.painting_suspended());
    QWheelEvent wheel(QPointF(20, 20), tree.viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(tree.viewport(), &wheel);
    EXPECT_FALSE(tree.painting_suspended());
    // Ends the simulated press, so no button stays held when the test finishes.
    QTest::mouseRelease(tree.header()->viewport(), Qt::LeftButton, {}, on_header);
}

TEST(CheckoutTreeHeader, WidthsAreSavedAfterTheTimerAndRestored)
{
    test::TempDir dir;
    app::SettingsStore settings(dir.path() / "settings.ini");
    test::FakeCheckoutTreeOwner owner(&settings);
    {
        Tree tree(&owner);
        tree.resize(1000, 400);
        tree.show();
        QApplication::processEvents();
        tree.header()->resizeSection(1, 333);
        // Resizing a section only starts the timer, and the write happens when it fires. It is
        // triggered by hand here to avoid the wait.
        ASSERT_TRUE(tree.header_save_timer()->isActive());
        tree.header_save_timer()->stop();
        QMetaObject::invokeMethod(tree.header_save_timer(), "timeout", Qt::DirectConnection);
        EXPECT_TRUE(settings.contains(QString::fromLatin1(CHECKOUT_TREE_HEADER_KEY)));
    }
    Tree again(&owner);
    again.resize(1000, 400);
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.header()->sectionSize(1), 333);
    // The last column keeps its least width of 210 even in a window as narrow as this one.
    EXPECT_GE(again.header()->sectionSize(7), 210);
}

TEST(CheckoutTreeHeader, DefaultWidthsComeFromTheViewportAsShownUntilTheOperatorSizesAColumn)
{
    test::TempDir dir;
    app::SettingsStore settings(dir.path() / "settings.ini");
    test::FakeCheckoutTreeOwner owner(&settings);
    Tree tree(&owner);
    // The window builds the tree and runs its first turn before it is laid out and shown.
    QApplication::processEvents();
    tree.resize(1600, 600);
    tree.show();
    QApplication::processEvents();

    // Works out the expected widths from the viewport as it is now, so the same check serves for
    // both window sizes.
    const auto expect_ratios = [&tree](const char* when) {
        SCOPED_TRACE(when);
        const int available = tree.viewport()->width();
        // Makes sure that the viewport has really been laid out. Ratios of a tiny width would all
        // fall back to the least widths and prove little.
        ASSERT_GT(available, 1500);
        struct Column
        {
            double ratio;
            int least;
        };
        // The ratios add up to 1. With 1600 available the first column gets 336, while the last
        // would get 208 and is raised to its least width of 210.
        const Column columns[] = {{0.21, 45},  {0.13, 45},  {0.08, 45},  {0.14, 165},
                                  {0.10, 125}, {0.11, 145}, {0.10, 155}, {0.13, 210}};
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const int expected =
                std::max(columns[i].least, static_cast<int>(std::lround(available * columns[i].ratio)));
            EXPECT_EQ(tree.header()->sectionSize(i), expected);
        }
    };
    expect_ratios("shown at 1600 px");
    tree.resize(1900, 600);
    QApplication::processEvents();
    expect_ratios("widened");

    // A column the operator sized stays; the others no longer move either.
    tree.header()->resizeSection(1, 300);
    const int first = tree.header()->sectionSize(0);
    // Narrowing the window would change the first column if the ratios were still applied, so its
    // unchanged width shows that automatic sizing has ended.
    tree.resize(1700, 600);
    QApplication::processEvents();
    EXPECT_EQ(tree.header()->sectionSize(1), 300);
    EXPECT_EQ(tree.header()->sectionSize(0), first);
}

} // namespace
} // namespace vyx::gui::checkout
