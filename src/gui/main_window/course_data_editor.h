#pragma once

#include <functional>
#include <vector>

#include <QDialog>

class QLineEdit;

namespace vyx::gui::screens
{
class CourseDataWidget;
}

namespace vyx::gui::main_window
{

// The course cards of the dashboard in one larger dialog: one group per shown card, an editor per visible
// field. "Mentés" writes the changed texts into the cards, lets each changed card recalculate from the
// field typed last and reports one change; "Mégse" leaves the cards alone.
class CourseDataEditor : public QDialog
{
public:
    CourseDataEditor(QWidget* parent, std::vector<screens::CourseDataWidget*> cards,
                     std::function<void()> changed);

    // The editor of a card's field, for tests; null when the card or the field is not shown.
    QLineEdit* editor_for(QLineEdit* card_field) const;
    void save();

private:
    struct Group
    {
        screens::CourseDataWidget* card = nullptr;
        std::vector<std::pair<QLineEdit*, QLineEdit*>> fields; // (card field, editor)
        QLineEdit* last_edited = nullptr;                      // the card's field
    };

    std::vector<Group> m_groups;
    std::function<void()> m_changed;
};

} // namespace vyx::gui::main_window
