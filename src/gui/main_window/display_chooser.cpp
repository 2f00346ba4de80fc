/*
 * Shows one panel per display card and records which one the user picks. The dialog does not start
 * anything itself: a click stores the card's launcher in m_chosen and accepts, and running it is
 * left to whoever opened the dialog. Closing it rejects without touching m_chosen.
 */
#include "gui/main_window/display_chooser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/look/theme.h"

namespace vyx::gui::main_window
{

DisplayChooser::DisplayChooser(std::vector<DisplayCard> cards, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Kijelzők"));
    resize(760, 350);
    setMinimumSize(640, 320);
    look::apply_modern_dialog_style(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Kijelzők vezérlése"), this);
    title->setObjectName(QStringLiteral("DialogTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    layout->addWidget(title);
    auto* subtitle = new QLabel(
        QStringLiteral("Válaszd ki, hogy a kis eredményjelzőt vagy a nagy LED-falat szeretnéd beállítani."),
        this);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: #9ec5d8;"));
    layout->addWidget(subtitle);

    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    // The cards were passed by value, so the loop may take them by non-const reference and move
    // each launcher out.
    for (DisplayCard& card : cards) {
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("ListPanel"));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(8);
        auto* heading = new QLabel(card.heading, panel);
        heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
        column->addWidget(heading);
        auto* description = new QLabel(card.description, panel);
        description->setWordWrap(true);
        column->addWidget(description);
        column->addStretch(1);
        auto* button = new QPushButton(card.button, panel);
        look::set_variant(button, QString::fromLatin1(look::VARIANT_PRIMARY));
        // A card without a launcher still gets its panel, with a disabled button whose tooltip
        // gives the reason. The test has to stay ahead of the move below, which takes the launcher
        // out of the card.
        if (card.launcher) {
            QObject::connect(button, &QPushButton::clicked, this,
                             [this, launcher = std::move(card.launcher)] {
                                 // The choice is stored before accept(), so code reacting to the
                                 // accepted signal already finds it. The handler keeps its own
                                 // copy of the launcher.
                                 m_chosen = launcher;
                                 accept();
                             });
        } else {
            button->setEnabled(false);
            button->setToolTip(card.unavailable);
        }
        column->addWidget(button);
        // Disabled buttons are recorded too, so a button's index equals the index of its card.
        m_buttons.push_back(button);
        // Equal stretch gives the panels the same share of the spare width, whatever the length of
        // their texts.
        row->addWidget(panel, 1);
    }
    layout->addLayout(row, 1);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Bezárás"), this);
    look::set_variant(m_close, QString::fromLatin1(look::VARIANT_GHOST));
    QObject::connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_close);
    layout->addLayout(footer);
}

} // namespace vyx::gui::main_window
