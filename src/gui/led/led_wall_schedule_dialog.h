#pragma once

#include <optional>

#include <QComboBox>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "common/clock.h"

class QTableWidget;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::led
{

// A competition box with a check box on every row; the closed box shows a summary of the ticks.
class CheckableCompetitionComboBox : public QComboBox
{
    Q_OBJECT

public:
    static constexpr const char* ALL_COMPETITIONS = "*";

    explicit CheckableCompetitionComboBox(QWidget* parent = nullptr);
    // The clock of the close guard: after a toggle the list stays open for a moment, so that several
    // items can be ticked in a row. Without one the list closes as asked.
    void set_clock(const common::Clock* clock) { m_clock = clock; }

    void add_check_item(const QString& text, const QString& value, bool checked = false);
    // "*" unticks every other item; any other item unticks "*". A disabled item stays as it is.
    void toggle_item(int index);
    // Ticks exactly the given values; only "*" when it is among them.
    void set_checked_values(const QStringList& values);
    QStringList checked_values() const;
    QStringList checked_labels() const;
    QString summary_text() const;
    void update_summary();
    // An item another rule holds: not tickable, and its tooltip says why.
    void set_item_available(int index, bool available);
    bool item_available(int index) const;
    void hidePopup() override;

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool is_checked(int index) const;
    void set_checked(int index, bool checked);

    const common::Clock* m_clock = nullptr;
    std::optional<common::MonotonicTime> m_toggled_at;
};

// The rule table of the wall's automatic program starts: which program starts when a protocol of which
// competition opens or closes, or at which moment, for how long, with which priority.
class LedWallScheduleDialog : public QDialog
{
    Q_OBJECT

public:
    LedWallScheduleDialog(const nlohmann::json& programs, const nlohmann::json& rules,
                          const nlohmann::json& competitions, look::Prompter& prompter,
                          const common::Clock& clock, QWidget* parent = nullptr);

    // The rules of the table in its order; a datetime rule whose moment stayed keeps its fired mark.
    nlohmann::json rules() const;
    nlohmann::json rule_at(int row) const;
    void add_rule(const QString& trigger, const nlohmann::json& rule = nlohmann::json());
    void remove_selected_rule();
    void sort_rules();
    void validate_and_accept();

    QTableWidget* table = nullptr;

private:
    void apply_enabling(int row);
    // Whether a competition value of this row is already held by another row of the same trigger.
    bool value_conflicts(int row, const QString& value) const;
    void refresh_availability();
    void trigger_changed(int row);
    int row_of(const QWidget* cell, int column) const;

    bool m_refreshing = false;

    nlohmann::json m_programs;
    nlohmann::json m_original_rules;
    nlohmann::json m_competitions;
    look::Prompter& m_prompter;
    const common::Clock& m_clock;
};

} // namespace vyx::gui::led
