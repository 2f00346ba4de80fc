// The two course cards of the window: data from the owner shown without echo, the judge's edits
// carried to every result and back to the owner.
#include "gui/protocol/protocol_widget.h"

#include <QLineEdit>
#include <QStringList>
#include <QTimer>

#include "gui/protocol/course_card_values.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{

// A two-phase class counts here as well as the jump-off modes, so callers that fill or show the
// second card need no separate test for it.
bool ProtocolWidget::has_secondary_course() const
{
    return m_championship_jump_off || mode() == models::MODE_FAULTS_TIME_JUMP_OFF ||
           mode() == models::MODE_STYLE_JUMP_OFF || is_two_phase();
}

// Copies the first card's speed into the second card, but only into a blank field, so a speed
// already typed there is never replaced. Returns true only when something was copied.
bool ProtocolWidget::default_secondary_course_speed()
{
    if (!has_secondary_course() || m_course_card == nullptr || m_jump_off_course_card == nullptr) {
        return false;
    }
    const QString base = m_course_card->speed_input()->text().trimmed();
    if (base.isEmpty() || !m_jump_off_course_card->speed_input()->text().trimmed().isEmpty()) {
        return false;
    }
    m_jump_off_course_card->speed_input()->setText(base);
    m_jump_off_course_card->recalculate(nullptr);
    return true;
}

// Pending typing is committed first, then only cards without a pending edit take the incoming
// values, and finally both members are read back from the cards. An object is put in place of
// anything that isn't one, so null clears a course.
void ProtocolWidget::update_course_data(const nlohmann::json& course_data,
                                        const nlohmann::json& jump_off_course_data)
{
    nlohmann::json base = course_data.is_object() ? course_data : nlohmann::json::object();
    nlohmann::json second =
        jump_off_course_data.is_object() ? jump_off_course_data : nlohmann::json::object();
    // The default speed is filled in the JSON itself, so it also holds when the cards don't exist
    // yet. With base speed "350" and an empty second course, the second course gets "350" too.
    if (has_secondary_course() && json_text(second, "speed").trimmed().isEmpty() &&
        !json_text(base, "speed").trimmed().isEmpty()) {
        second["speed"] = base["speed"];
    }
    if (m_course_card == nullptr || m_jump_off_course_card == nullptr) {
        m_course_data = std::move(base);
        m_jump_off_course_data = std::move(second);
        return;
    }
    // A typed edit still waiting in a card's delay is committed first; the update must not write
    // the older values over it.
    const bool base_pending = m_course_card->change_timer()->isActive();
    // Both flags must be read before the loop below, which clears the pending edits; they later
    // decide which card keeps its own values.
    const bool second_pending = m_jump_off_course_card->change_timer()->isActive();
    for (screens::CourseDataWidget* card : {m_course_card, m_jump_off_course_card}) {
        if (card->change_timer()->isActive()) {
            // Fetched before the pending edit is cleared, so that recalculate still learns which
            // field the judge typed in.
            QLineEdit* field = card->pending_edited_field();
            card->clear_pending_edit();
            card->recalculate(field);
        }
    }
    if (base_pending || second_pending) {
        protocol_course_data_changed();
    }
    if (!base_pending) {
        set_course_widget_values(*m_course_card, base);
    }
    if (!second_pending) {
        set_course_widget_values(*m_jump_off_course_card, second);
    }
    // Read back from the cards rather than taken from the arguments, because a card with a pending
    // edit kept its own values.
    m_course_data = course_widget_values(*m_course_card);
    m_jump_off_course_data = course_widget_values(*m_jump_off_course_card);
}

// Runs for an edit in either card, and both cards must exist by then. Typed totals are dropped
// first, then the results are applied again, then the owner is told.
void ProtocolWidget::protocol_course_data_changed()
{
    // Comes before the cards are read, so that a copied speed is part of the stored second course.
    default_secondary_course_speed();
    m_course_data = course_widget_values(*m_course_card);
    m_jump_off_course_data = course_widget_values(*m_jump_off_course_card);
    const bool style_points = jump_off_style_points();
    for (const models::RiderPtr& rider : *m_riders) {
        rider->protocol_time_faults_override.reset();
        rider->protocol_total_faults_override.reset();
        // Style points of a championship tie-break are typed, not derived from the course.
        if (!style_points) {
            rider->protocol_jump_off_total_faults_override.reset();
        }
    }
    for (int row = 0; row < static_cast<int>(m_riders->size()); ++row) {
        const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
        // A time of 0 also passes, since the test is for a value and not for a nonzero one.
        if (rider->time.has_value() || rider->jump_off_time.has_value()) {
            apply_protocol_result(rider, row, true, true, false, false);
        }
    }
    touch();
    if (m_course_data_changed_callback) {
        // Local copies keep the arguments stable even if the callback leads back to
        // update_course_data, which replaces both members.
        const nlohmann::json base = m_course_data;
        const nlohmann::json second = m_jump_off_course_data;
        m_course_data_changed_callback(base, second);
    } else {
        notify_result_changed(true);
    }
}

QString ProtocolWidget::relevant_course_values(const nlohmann::json& data, bool secondary) const
{
    if (!data.is_object() || data.empty()) {
        return {};
    }
    // A missing or blank value becomes "-", so the labels stay in place on a partly filled course.
    const auto value = [&data](const char* key) {
        const QString text = json_text(data, key).trimmed();
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    QStringList parts;
    parts << QStringLiteral("Iram: %1 m/perc").arg(value("speed"));
    // Two-phase courses stop here: speed 350 and time allowed 60 give "Iram: 350 m/perc | Alapidő:
    // 60 mp", with no length or limit.
    if (is_two_phase()) {
        parts << QStringLiteral("Alapidő: %1 mp").arg(value("time_allowed"));
        return parts.join(QStringLiteral(" | "));
    }
    parts << QStringLiteral("Pálya: %1 m").arg(value("length"));
    // The base course of this mode shows a single time: the limit if filled, otherwise the time
    // allowed. With a blank limit and 120 allowed it reads "Időhatár: 120 mp".
    if (!secondary && mode() == models::MODE_TABLE_C) {
        const QString limit = json_text(data, "time_limit").trimmed();
        parts << QStringLiteral("Időhatár: %1 mp").arg(limit.isEmpty() ? value("time_allowed") : limit);
    } else {
        parts << QStringLiteral("Alapidő: %1 mp").arg(value("time_allowed"));
        parts << QStringLiteral("Időhatár: %1 mp").arg(value("time_limit"));
    }
    if (!secondary && mode() == models::MODE_IDEAL_TIME &&
        !json_text(data, "ideal_time").trimmed().isEmpty()) {
        parts << QStringLiteral("Ideális idő: %1 mp").arg(value("ideal_time"));
    }
    if (!secondary && mode() == models::MODE_STYLE_JUMP_OFF &&
        !json_text(data, "qualification_percent").trimmed().isEmpty()) {
        // Only "%1" is replaced; the last percent sign is literal, so 25 gives "Továbbjut: 25%".
        parts << QStringLiteral("Továbbjut: %1%").arg(value("qualification_percent"));
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace vyx::gui::protocol
