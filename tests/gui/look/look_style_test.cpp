#include "gui/look/look_style.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace vyx::gui::look
{
namespace
{

// A tall page in a short scroll area with a combo box and two spin boxes on it.
struct Page
{
    QScrollArea area;
    QWidget* content = new QWidget;
    QComboBox* combo = new QComboBox;
    QSpinBox* spin = new QSpinBox;
    QDoubleSpinBox* money = new QDoubleSpinBox;
    QLineEdit* other = new QLineEdit;

    explicit Page(LookStyle& style)
    {
        combo->addItems({QStringLiteral("CÉL"), QStringLiteral("START"), QStringLiteral("KÖZTES")});
        spin->setRange(0, 100);
        spin->setValue(50);
        money->setRange(0, 100);
        money->setValue(50);
        auto* layout = new QVBoxLayout(content);
        for (QWidget* widget : std::initializer_list<QWidget*>{other, combo, spin, money}) {
            widget->setStyle(&style);
            layout->addWidget(widget);
        }
        content->setMinimumHeight(2000);
        area.setWidget(content);
        area.resize(300, 200);
        area.show();
        area.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&area));
    }

    // Whether a wheel turn over the widget changed it; passed_on: whether the widget left the turn
    // unaccepted, which is what makes the application hand it to the parents (the page's scroll area).
    bool wheel_changes(QWidget* widget, bool& passed_on)
    {
        const QString before = text_of(widget);
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
        passed_on = !wheel.isAccepted();
        return text_of(widget) != before;
    }

    static QString text_of(QWidget* widget)
    {
        if (auto* box = qobject_cast<QComboBox*>(widget))
            return box->currentText();
        return qobject_cast<QAbstractSpinBox*>(widget)->text();
    }
};

TEST(WheelGuard, AnUnfocusedBoxLeavesTheWheelToThePage)
{
    LookStyle style;
    Page page(style);
    for (QWidget* box : std::initializer_list<QWidget*>{page.combo, page.spin, page.money}) {
        SCOPED_TRACE(box->metaObject()->className());
        EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);

        page.other->setFocus();
        bool passed_on = false;
        EXPECT_FALSE(page.wheel_changes(box, passed_on));
        EXPECT_TRUE(passed_on);

        // Clicked or tabbed into, the box takes the wheel as always.
        box->setFocus();
        ASSERT_TRUE(box->hasFocus());
        EXPECT_TRUE(page.wheel_changes(box, passed_on));
        EXPECT_FALSE(passed_on);
    }
}

TEST(WheelGuard, OtherWidgetsAreLeftAlone)
{
    QLineEdit edit;
    edit.setFocusPolicy(Qt::ClickFocus);
    guard_wheel(&edit);
    EXPECT_EQ(edit.focusPolicy(), Qt::ClickFocus);
}

} // namespace
} // namespace vyx::gui::look
