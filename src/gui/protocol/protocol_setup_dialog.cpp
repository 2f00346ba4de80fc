/*
 * Asks for the course of a competition and turns the entries into the jump labels of its first and
 * second course. The mode given at construction decides which rows exist or show, and it stays
 * fixed for the dialog's life. Initial values are filled in once the fields exist, and OK passes
 * through a check that can keep the dialog open. The label and setup getters read the fields at
 * each call, so they follow the present entries, even before OK.
 */
#include "gui/protocol/protocol_setup_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/look/prompter.h"
#include "gui/protocol/jump_labels.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"

namespace vyx::gui::protocol
{
namespace
{

bool is_progressive(std::string_view mode)
{
    return mode == models::MODE_PROGRESSIVE_SCORE;
}

bool is_two_phase(std::string_view mode)
{
    return mode == models::MODE_TWO_PHASE || mode == models::MODE_TWO_PHASE_CONTINUOUS;
}

// In these modes the second course is typed as text; the two-phase modes cut it from the one
// course instead.
bool has_jump_off_text(std::string_view mode)
{
    return mode == models::MODE_FAULTS_TIME_JUMP_OFF || mode == models::MODE_STYLE_JUMP_OFF ||
           mode == models::MODE_TWO_ROUND;
}

// A missing key or a value that is not a string gives an empty text, so the typed read cannot
// throw.
QString json_text(const nlohmann::json& initial, const char* key)
{
    const auto found = initial.find(key);
    return found != initial.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                        : QString();
}

// A missing or non-numeric value gives 0, which the caller takes as "keep the default".
int json_int(const nlohmann::json& initial, const char* key)
{
    const auto found = initial.find(key);
    if (found == initial.end() || !found->is_number()) {
        return 0;
    }
    const double value = found->get<double>();
    // The bounds are applied before the cast, since converting a double beyond the range of int is
    // undefined. 5e9 becomes 1000000, and 7.9 becomes 7.
    return value > 1e6 ? 1000000 : (value < -1e6 ? -1000000 : static_cast<int>(value));
}

QLineEdit* line_edit(const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    return edit;
}

} // namespace

nlohmann::ordered_json setup_to_json(const ProtocolSetup& setup)
{
    // The ordered type keeps the keys in the order written here, where plain nlohmann::json would
    // sort them.
    nlohmann::ordered_json json;
    json["mode"] = setup.mode;
    json["jump_count"] = setup.jump_count;
    json["combinations"] = setup.combinations;
    json["triple"] = setup.triple;
    json["quadruple"] = setup.quadruple;
    json["jump_off_jumps"] = setup.jump_off_jumps;
    json["jump_off_extra"] = setup.jump_off_extra;
    json["second_phase_first_jump"] = setup.second_phase_first_jump;
    json["jump_labels"] = setup.jump_labels;
    json["jump_off_labels"] = setup.jump_off_labels;
    return json;
}

ProtocolSetupDialog::ProtocolSetupDialog(look::Prompter& prompter, const QString& mode, QWidget* parent,
                                         const std::optional<nlohmann::json>& initial)
    : QDialog(parent), m_prompter(prompter), m_mode(mode.toStdString())
{
    // This call replaces the whole set of flags, so the close button has to be named along with
    // the others.
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("Jegyzőkönyv készítése"));

    auto* layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    layout->addLayout(m_form);

    m_jump_count = new QSpinBox(this);
    if (is_progressive(m_mode)) {
        m_jump_count->setRange(8, 10);
        // The step makes the arrows move between 8 and 10, but a 9 can still be typed; the check
        // on OK catches it.
        m_jump_count->setSingleStep(2);
        m_jump_count->setToolTip(
            QStringLiteral("Fokozatos nehézségű versenyszámban 8 vagy 10 akadály lehet, kombináció nélkül."));
    } else {
        m_jump_count->setRange(1, 30);
    }
    m_jump_count->setValue(10);
    m_form->addRow(QStringLiteral("Ugrások száma:"), m_jump_count);

    m_combinations = line_edit(QStringLiteral("pl. 5, 9"), this);
    m_triple = line_edit(QStringLiteral("pl. 7"), this);
    m_quadruple = line_edit(QStringLiteral("pl. 8"), this);
    m_form->addRow(QStringLiteral("Kombinációk:"), m_combinations);
    m_form->addRow(QStringLiteral("Hármasugrás:"), m_triple);
    m_form->addRow(QStringLiteral("Négyesugrás:"), m_quadruple);
    // The combination rows are hidden, not left out, because the rest of the dialog uses these
    // three fields without a null check.
    if (is_progressive(m_mode)) {
        for (QLineEdit* edit : {m_combinations, m_triple, m_quadruple}) {
            m_form->setRowVisible(edit, false);
        }
    }

    // The field is created only in these modes, so its other users test the pointer first.
    if (has_jump_off_text(m_mode)) {
        m_jump_off = line_edit(QStringLiteral("pl. 1-3-5-6-7a-b-9 vagy 1,3,5,6,7ab-9"), this);
        if (m_mode == models::MODE_TWO_ROUND) {
            m_jump_off->setToolTip(
                QStringLiteral("A második forduló teljes pályája, például: 1-2-3-4-5a-b-6-7-8-9-10"));
            m_form->addRow(QStringLiteral("2. forduló ugrásai:"), m_jump_off);
        } else {
            m_form->addRow(QStringLiteral("Összevetés ugrásai:"), m_jump_off);
        }
    }
    if (is_two_phase(m_mode)) {
        m_second_phase = new QSpinBox(this);
        m_second_phase->setRange(1, 30);
        m_second_phase->setValue(5);
        m_form->addRow(QStringLiteral("Második fázis első ugrása:"), m_second_phase);
    }

    // This runs after the optional fields are created, as it fills just those that exist. Anything
    // but a JSON object is ignored, and the defaults above stand.
    if (initial.has_value() && initial->is_object()) {
        apply_initial_values(*initial);
    }

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttons);
    // OK leads to the check instead of straight to accept(), so a refused entry leaves the dialog
    // open.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ProtocolSetupDialog::validate_and_accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The title bar holds the title beside the icon and three buttons; the form alone is narrower, and the
    // window manager would cut the title.
    setMinimumWidth(
        std::max(minimumSizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + 180));
}

void ProtocolSetupDialog::apply_initial_values(const nlohmann::json& initial)
{
    // Zero means no stored count, and the box keeps its default of 10.
    if (const int count = json_int(initial, "jump_count"); count != 0) {
        m_jump_count->setValue(count); // the spin box clamps it
    }
    m_combinations->setText(json_text(initial, "combinations"));
    m_triple->setText(json_text(initial, "triple"));
    m_quadruple->setText(json_text(initial, "quadruple"));
    if (m_jump_off != nullptr) {
        m_jump_off->setText(json_text(initial, "jump_off_jumps"));
    }
    // The value is used only where the mode has this box; its range turns a stored 40 into 30.
    if (const int first = json_int(initial, "second_phase_first_jump");
        first != 0 && m_second_phase != nullptr) {
        m_second_phase->setValue(first);
    }
}

// Modes without the box report 5, the same value the box starts with.
int ProtocolSetupDialog::second_phase_first_jump() const
{
    return m_second_phase != nullptr ? m_second_phase->value() : 5;
}

// The whole course in one list, before any split into phases.
std::vector<std::string> ProtocolSetupDialog::course_labels() const
{
    return build_jump_labels(m_jump_count->value(), m_combinations->text().toStdString(),
                             m_triple->text().toStdString(), m_quadruple->text().toStdString());
}

std::vector<std::string> ProtocolSetupDialog::jump_labels() const
{
    if (is_progressive(m_mode)) {
        const int count = m_jump_count->value();
        // A typed 9 is refused on OK; until then it shows no labels rather than a wrong course.
        return count == 8 || count == 10 ? rules::progressive_jump_labels(count) : std::vector<std::string>{};
    }
    // Both phases are cut from the same course at the same jump, here the part before it and in
    // jump_off_labels() the part from it on. A change to one cut has to be made in the other too,
    // or jumps would be lost or doubled.
    if (is_two_phase(m_mode)) {
        return labels_before(course_labels(), second_phase_first_jump());
    }
    return course_labels();
}

// A mode without a second course gives an empty list.
std::vector<std::string> ProtocolSetupDialog::jump_off_labels() const
{
    if (is_two_phase(m_mode)) {
        return labels_from(course_labels(), second_phase_first_jump());
    }
    if (has_jump_off_text(m_mode) && m_jump_off != nullptr) {
        return parse_jump_off_labels(m_jump_off->text().toStdString());
    }
    return {};
}

// The labels are stored beside the raw texts they come from, all read in one call, so they match
// each other.
ProtocolSetup ProtocolSetupDialog::setup_values() const
{
    ProtocolSetup setup;
    setup.mode = m_mode;
    setup.jump_count = m_jump_count->value();
    setup.combinations = m_combinations->text().toStdString();
    setup.triple = m_triple->text().toStdString();
    setup.quadruple = m_quadruple->text().toStdString();
    // An empty text stands for a mode that has no such field.
    setup.jump_off_jumps = m_jump_off != nullptr ? m_jump_off->text().toStdString() : std::string();
    setup.second_phase_first_jump = second_phase_first_jump();
    setup.jump_labels = jump_labels();
    setup.jump_off_labels = jump_off_labels();
    return setup;
}

void ProtocolSetupDialog::validate_and_accept()
{
    if (is_progressive(m_mode) && m_jump_count->value() != 8 && m_jump_count->value() != 10) {
        m_prompter.warning(this, QStringLiteral("Hibás akadályszám"),
                           QStringLiteral("A fokozatos nehézségű versenyszámban 8 vagy 10 akadály lehet."));
        return;
    }
    // The parsed labels are tested, not the raw text, so an entry that yields no label is refused
    // like an empty one. The other modes with a jump-off field accept it empty.
    if (m_mode == models::MODE_TWO_ROUND && jump_off_labels().empty()) {
        m_prompter.warning(this, QStringLiteral("Hiányzó 2. fordulós pálya"),
                           QStringLiteral("A kétfordulós versenyszámhoz add meg a 2. forduló ugrásait."));
        if (m_jump_off != nullptr) {
            m_jump_off->setFocus();
        }
        return;
    }
    accept();
}

} // namespace vyx::gui::protocol
