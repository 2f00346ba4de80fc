/*
 * Builds a modal form for the obstacles and course data of a championship tie-break and hands the
 * input back as JSON. The constructor fills the widgets from earlier values, OK goes through a
 * check, and the caller reads the result from the widgets afterwards. No second copy of the input
 * is kept, so the getters reflect what the fields hold at that moment.
 */
#include "gui/protocol/championship_tie_break_setup_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/look/prompter.h"
#include "gui/protocol/course_card_values.h"
#include "gui/protocol/jump_labels.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/course_data_widget.h"

namespace vyx::gui::protocol
{

ChampionshipTieBreakSetupDialog::ChampionshipTieBreakSetupDialog(look::Prompter& prompter, QWidget* parent,
                                                                 const nlohmann::json& initial_setup,
                                                                 const nlohmann::json& initial_course)
    : QDialog(parent), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Bajnoki összevetés pályaadatai"));
    setMinimumSize(1180, 300);
    // The layout and widgets are parented to the dialog, so Qt deletes them with it and the member
    // pointers own nothing.
    auto* layout = new QVBoxLayout(this);

    auto* explanation =
        new QLabel(QStringLiteral("Add meg az összevetés ugrásait és pályaadatait. Ezek az adatok "
                                  "csak a bajnoki összevetéshez kerülnek a jegyzőkönyvbe."),
                   this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto* form = new QFormLayout();
    m_jumps_input = new QLineEdit(this);
    m_jumps_input->setPlaceholderText(QStringLiteral("pl. 1-3-5-6-7a-b-9 vagy 1,3,5,6,7ab-9"));
    // Anything but an object leaves the field empty with its placeholder showing.
    if (initial_setup.is_object()) {
        m_jumps_input->setText(json_text(initial_setup, "jump_off_jumps"));
    }
    form->addRow(QStringLiteral("Összevetés ugrásai:"), m_jumps_input);
    layout->addLayout(form);

    m_course_card = new screens::CourseDataWidget(QStringLiteral("Összevetés pálya adatai"), this);
    m_course_card->set_readable_dialog_mode();
    // An empty course is skipped, so the card keeps its own initial state.
    if (initial_course.is_object() && !initial_course.empty()) {
        set_course_widget_values(*m_course_card, initial_course);
    }
    layout->addWidget(m_course_card);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK leads to the check and not straight to accept, otherwise the dialog could close without
    // obstacles.
    connect(buttons, &QDialogButtonBox::accepted, this,
            &ChampionshipTieBreakSetupDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::vector<std::string> ChampionshipTieBreakSetupDialog::jump_off_labels() const
{
    // Parsed anew on each call, so the labels follow the current text.
    return parse_jump_off_labels(m_jumps_input->text().toStdString());
}

nlohmann::json ChampionshipTieBreakSetupDialog::values() const
{
    // The typed text is stored beside the parsed labels, which lets a later dialog show the
    // obstacles as they were entered.
    return {
        {"jump_off_jumps", m_jumps_input->text().trimmed().toStdString()},
        {"jump_off_labels", jump_off_labels()},
        {"course", course_widget_values(*m_course_card)},
    };
}

void ChampionshipTieBreakSetupDialog::validate_and_accept()
{
    // Tests the parsed labels, so text that yields no label is refused just like an empty field.
    if (jump_off_labels().empty()) {
        m_prompter.warning(this, QStringLiteral("Hiányzó összevetési pálya"),
                           QStringLiteral("Add meg az összevetés ugrásait."));
        // Puts the cursor back where the input is needed once the warning has been shown.
        m_jumps_input->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}

} // namespace vyx::gui::protocol
