/*
 * Lets session code read and write the course data fields of the main window without knowing its
 * widgets. Each call names a card and mostly a field; the adapter finds the card's widget, then
 * its line edit, and does nothing or returns empty values where one is missing. It holds no values
 * of its own, so the widgets remain the single source.
 */
#include "gui/main_window/course_cards_view.h"

#include <QLineEdit>

#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::main_window
{

namespace
{

using event_session::CourseCard;
using event_session::CourseField;

QLineEdit* course_field(screens::CourseDataWidget* card, CourseField field)
{
    // Accepts null so that callers can pass the result of widget() unchecked.
    if (!card)
        return nullptr;
    switch (field) {
    case CourseField::speed:
        return card->speed_input();
    case CourseField::length:
        return card->length_input();
    case CourseField::time_allowed:
        return card->time_allowed_input();
    case CourseField::time_limit:
        return card->time_limit_input();
    case CourseField::ideal_time:
        return card->ideal_time_input();
    case CourseField::qualification_percent:
        return card->qualification_percent_input();
    }
    // Reached for a value outside the listed fields; callers treat it like a missing field.
    return nullptr;
}

class MainWindowCourseCardsView final : public event_session::CourseCardsView
{
public:
    // Keeps a reference, so the window must outlive this view.
    explicit MainWindowCourseCardsView(MainWindow& window) : w(window) {}

    bool has_card(CourseCard card) const override { return widget(card) != nullptr; }
    event_session::CourseDataValues card_values(CourseCard card) const override
    {
        event_session::CourseDataValues values;
        const screens::CourseDataWidget* widget_card = widget(card);
        // Without the card the values stay as default-constructed; has_card tells this apart from
        // a card with empty fields.
        if (!widget_card)
            return values;
        // A missing line edit reads as an empty string, the same as an empty field.
        const auto text = [](const QLineEdit* field) {
            return field ? field->text().toStdString() : std::string();
        };
        values.speed = text(widget_card->speed_input());
        values.length = text(widget_card->length_input());
        values.time_allowed = text(widget_card->time_allowed_input());
        values.time_limit = text(widget_card->time_limit_input());
        values.ideal_time = text(widget_card->ideal_time_input());
        values.is_table_c = widget_card->is_table_c();
        values.qualification_percent = text(widget_card->qualification_percent_input());
        return values;
    }
    void set_field_text(CourseCard card, CourseField field, const std::string& text) override
    {
        // In Qt, setText emits textChanged but not textEdited, so a handler for typed input alone
        // does not run.
        if (QLineEdit* line = course_field(widget(card), field))
            line->setText(QString::fromStdString(text));
    }
    void clear_field(CourseCard card, CourseField field) override
    {
        if (QLineEdit* line = course_field(widget(card), field))
            line->clear();
    }
    void recalculate(CourseCard card) override
    {
        if (screens::CourseDataWidget* widget_card = widget(card))
            widget_card->recalculate();
    }

private:
    screens::CourseDataWidget* widget(CourseCard card) const
    {
        // Looked up anew on each call, so a card widget set or replaced later is picked up. Any
        // card other than base means the jump-off card.
        return card == CourseCard::base ? w.course_data_widget : w.jump_off_course_data_widget;
    }

    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::CourseCardsView> make_course_cards_view(MainWindow& window)
{
    // The caller owns the view but not the window behind it.
    return std::make_unique<MainWindowCourseCardsView>(window);
}

} // namespace vyx::gui::main_window
