#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QString>

class QPushButton;

namespace vyx::gui::main_window
{

// One card of the chooser; a card without a launcher shows its button disabled with `unavailable`.
struct DisplayCard
{
    QString heading;
    QString description;
    QString button;
    std::function<void()> launcher;
    QString unavailable;
};

// The "Kijelzők" chooser between the small scoreboard and the LED wall. A card's button remembers its
// launcher and accepts; the caller runs the launcher once the chooser is gone, so it never stays open
// behind the chosen window.
class DisplayChooser : public QDialog
{
public:
    explicit DisplayChooser(std::vector<DisplayCard> cards, QWidget* parent = nullptr);

    // The remembered launcher; null when closed without a choice.
    const std::function<void()>& chosen() const { return m_chosen; }
    const std::vector<QPushButton*>& card_buttons() const { return m_buttons; }
    QPushButton* close_button() const { return m_close; }

private:
    std::function<void()> m_chosen;
    std::vector<QPushButton*> m_buttons;
    QPushButton* m_close = nullptr;
};

} // namespace vyx::gui::main_window
