#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDialog>

class QDialogButtonBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::protocol
{

// The course layout of one competition's protocol, as the setup dialog returns it.
struct ProtocolSetup
{
    std::string mode;
    int jump_count = 10;
    std::string combinations;
    std::string triple;
    std::string quadruple;
    std::string jump_off_jumps;
    std::string jump_off_extra;
    int second_phase_first_jump = 5;
    std::vector<std::string> jump_labels;
    std::vector<std::string> jump_off_labels;
};

// The record under its keys, in the order above.
nlohmann::ordered_json setup_to_json(const ProtocolSetup& setup);

// "Jegyzőkönyv készítése": the judge describes the course (obstacle count, combinations, the
// secondary course) before a protocol window opens.
class ProtocolSetupDialog : public QDialog
{
    Q_OBJECT

public:
    // `initial` is the owner's cached setup (it may hold keys of its own, which are not read).
    explicit ProtocolSetupDialog(look::Prompter& prompter,
                                 const QString& mode = QStringLiteral("faults_time"),
                                 QWidget* parent = nullptr,
                                 const std::optional<nlohmann::json>& initial = std::nullopt);

    ProtocolSetup setup_values() const;
    std::vector<std::string> jump_labels() const;
    std::vector<std::string> jump_off_labels() const;

    // OK: the two refusals, else accept.
    void validate_and_accept();

    QSpinBox* jump_count_spin() const { return m_jump_count; }
    QLineEdit* combinations_edit() const { return m_combinations; }
    QLineEdit* triple_edit() const { return m_triple; }
    QLineEdit* quadruple_edit() const { return m_quadruple; }
    // Only in modes with a jump-off or second round.
    QLineEdit* jump_off_edit() const { return m_jump_off; }
    // Only in the two-phase modes.
    QSpinBox* second_phase_spin() const { return m_second_phase; }
    QFormLayout* form() const { return m_form; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private:
    void apply_initial_values(const nlohmann::json& initial);
    std::vector<std::string> course_labels() const;
    int second_phase_first_jump() const;

    look::Prompter& m_prompter;
    std::string m_mode;
    QFormLayout* m_form = nullptr;
    QSpinBox* m_jump_count = nullptr;
    QLineEdit* m_combinations = nullptr;
    QLineEdit* m_triple = nullptr;
    QLineEdit* m_quadruple = nullptr;
    QLineEdit* m_jump_off = nullptr;
    QSpinBox* m_second_phase = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

} // namespace vyx::gui::protocol
