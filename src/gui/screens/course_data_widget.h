#pragma once

#include <optional>

#include <QGroupBox>

#include "models/rule_profile.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace vyx::gui::screens
{

class UnitLineEdit;

// The one-line card of one course's data: speed, length, time allowed, the derived time limit,
// the ideal time where the rule uses one and the jump-off qualification percent. A missing value
// is completed from the other two; a typed value is committed 1200 ms after the last keystroke or
// when editing finishes.
class CourseDataWidget : public QGroupBox
{
    Q_OBJECT

public:
    explicit CourseDataWidget(const QString& title = QStringLiteral("Pálya adatok"),
                              QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void set_rule_profile(const std::optional<models::RuleProfile>& profile);
    // Completes and derives the values; the edited field is the one the operator changed.
    void recalculate(QLineEdit* edited_field = nullptr);
    static std::optional<double> get_float(const QLineEdit* field);
    static void set_value(QLineEdit* field, std::optional<double> value);
    std::optional<double> get_time_allowed() const;
    std::optional<double> get_time_limit() const;
    std::optional<double> get_ideal_time() const;
    double get_qualification_percent() const;
    void set_readable_dialog_mode();

    bool is_table_c() const { return m_is_table_c; }
    bool uses_ideal_time() const { return m_uses_ideal_time; }
    bool shows_qualification() const { return m_shows_qualification; }

    QLabel* title_label() const { return m_title_label; }
    UnitLineEdit* speed_input() const { return m_speed_input; }
    UnitLineEdit* length_input() const { return m_length_input; }
    UnitLineEdit* time_allowed_input() const { return m_time_allowed_input; }
    UnitLineEdit* time_limit_input() const { return m_time_limit_input; }
    QLabel* ideal_time_label() const { return m_ideal_time_label; }
    QLineEdit* ideal_time_input() const { return m_ideal_time_input; }
    QLineEdit* qualification_percent_input() const { return m_qualification_percent_input; }
    QTimer* change_timer() const { return m_change_timer; }
    QLineEdit* pending_edited_field() const { return m_pending_edited_field; }
    // The protocol window forgets a pending edit before it writes values into the card.
    void clear_pending_edit();

signals:
    void data_changed();

private:
    void field_typed(QLineEdit* field);
    void field_finished(QLineEdit* field);
    void commit_pending();

    QLabel* m_title_label = nullptr;
    UnitLineEdit* m_speed_input = nullptr;
    UnitLineEdit* m_length_input = nullptr;
    UnitLineEdit* m_time_allowed_input = nullptr;
    UnitLineEdit* m_time_limit_input = nullptr;
    QLabel* m_ideal_time_label = nullptr;
    QLineEdit* m_ideal_time_input = nullptr;
    QLabel* m_qualification_label = nullptr;
    QLineEdit* m_qualification_percent_input = nullptr;
    QLabel* m_percent_label = nullptr;
    QTimer* m_change_timer = nullptr;
    QLineEdit* m_pending_edited_field = nullptr;
    bool m_is_table_c = false;
    bool m_uses_ideal_time = false;
    bool m_shows_qualification = false;
    bool m_recalculating = false;
};

} // namespace vyx::gui::screens
