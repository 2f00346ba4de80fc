/*
 * Builds a one-row card of linked course figures and keeps them consistent while the operator
 * types. Each keystroke in an editable field restarts a single-shot timer; the timer or the end of
 * editing runs recalculate, which fills in a missing figure, derives the time limit and, where the
 * rule uses one, the ideal time, and then data_changed is emitted. The rule profile decides which
 * fields show and whether the limit equals the time allowed or is twice as long. The getters parse
 * the field texts on each call, so those texts are the only store of the values.
 */
#include "gui/screens/course_data_widget.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>

#include "gui/screens/screen_formats.h"
#include "gui/screens/unit_line_edit.h"
#include "rules/course_arithmetic.h"

namespace vyx::gui::screens
{

namespace
{

constexpr int COMMIT_DELAY_MS = 1200;
constexpr int FIELD_HEIGHT = 18;

// Treats a missing value and 0 alike as "not given", so a field holding 0 is open to being filled
// by recalculate.
bool non_zero(std::optional<double> value)
{
    return value.has_value() && *value != 0.0;
}

QLabel* course_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("courseLabel"));
    return label;
}

const QString READABLE_FIELD_STYLE = QStringLiteral(
    "QLineEdit { background: #ffffff; color: #111827; border: 1px solid #94a3b8; border-radius: 6px;"
    " padding: 5px 7px; font-size: 14px; font-weight: 600; }"
    " QLineEdit:focus { border: 2px solid #0284c7; }"
    " QLineEdit:read-only { background: #f1f5f9; color: #334155; }");

} // namespace

// Creates every field before setTitle and set_rule_profile run, because both write to them. The
// final set_rule_profile call, without a profile, puts the card into its default state: plain time
// allowed, no ideal time and no qualification.
CourseDataWidget::CourseDataWidget(const QString& title, QWidget* parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("CourseDataCard"));
    setFixedHeight(22);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 7, 0);
    row->setSpacing(0);

    m_title_label = new QLabel(this);
    QFont title_font = m_title_label->font();
    title_font.setPixelSize(9);
    m_title_label->setFont(title_font);
    m_title_label->setProperty("role", QStringLiteral("courseTitle"));
    m_title_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    m_speed_input = new UnitLineEdit(QStringLiteral("m/p"), QStringLiteral("Iram:"), this);
    m_speed_input->setPlaceholderText(QStringLiteral("pl. 350"));
    m_speed_input->setAlignment(Qt::AlignCenter);
    m_length_input = new UnitLineEdit(QStringLiteral("m"), QStringLiteral("Hossz:"), this);
    m_length_input->setPlaceholderText(QStringLiteral("pl. 450"));
    m_time_allowed_input = new UnitLineEdit(QStringLiteral("mp"), QStringLiteral("Alapidő:"), this);
    m_time_allowed_input->setPlaceholderText(QStringLiteral("pl. 78"));
    m_time_limit_input = new UnitLineEdit(QStringLiteral("mp"), QStringLiteral("Időhatár:"), this);
    m_time_limit_input->setPlaceholderText(QStringLiteral("automatikus"));
    m_time_limit_input->setReadOnly(true);

    m_ideal_time_label = course_label(QStringLiteral("Ideális idő:"), this);
    m_ideal_time_label->setObjectName(QStringLiteral("ideal_time_label"));
    m_ideal_time_input = new QLineEdit(this);
    m_ideal_time_input->setPlaceholderText(QStringLiteral("pl. 72"));
    m_ideal_time_input->setFixedWidth(44);

    m_qualification_label = course_label(QStringLiteral("Továbbjut:"), this);
    m_qualification_percent_input = new QLineEdit(QStringLiteral("25"), this);
    m_qualification_percent_input->setFixedWidth(34);
    m_percent_label = course_label(QStringLiteral("%"), this);

    for (UnitLineEdit* field : {m_speed_input, m_length_input, m_time_allowed_input, m_time_limit_input}) {
        field->fit_numeric_characters(3);
        field->setFixedWidth(field->width() + 24);
    }
    // The casts give the braced list one element type; a mix of UnitLineEdit* and QLineEdit* would
    // not compile in this loop.
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(m_speed_input), static_cast<QLineEdit*>(m_length_input),
          static_cast<QLineEdit*>(m_time_allowed_input), static_cast<QLineEdit*>(m_time_limit_input),
          m_ideal_time_input, m_qualification_percent_input}) {
        field->setFixedHeight(FIELD_HEIGHT);
        field->setProperty("role", QStringLiteral("courseField"));
    }

    row->addWidget(m_title_label);
    row->addSpacing(5);
    row->addWidget(m_speed_input);
    row->addSpacing(5);
    row->addWidget(m_length_input);
    row->addSpacing(5);
    row->addWidget(m_time_allowed_input);
    row->addSpacing(5);
    row->addWidget(m_time_limit_input);
    row->addSpacing(7);
    row->addWidget(m_ideal_time_label);
    row->addWidget(m_ideal_time_input);
    row->addSpacing(7);
    row->addWidget(m_qualification_label);
    row->addWidget(m_qualification_percent_input);
    row->addWidget(m_percent_label);
    row->addStretch(1);

    m_change_timer = new QTimer(this);
    m_change_timer->setObjectName(QStringLiteral("change_timer"));
    m_change_timer->setSingleShot(true);
    m_change_timer->setInterval(COMMIT_DELAY_MS);
    connect(m_change_timer, &QTimer::timeout, this, [this] { commit_pending(); });

    setTitle(title);
    // The time limit is left out because it is derived and read-only. textEdited fires for the
    // operator's typing but not for setText, so the values recalculate writes do not restart the
    // commit timer.
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(m_speed_input), static_cast<QLineEdit*>(m_length_input),
          static_cast<QLineEdit*>(m_time_allowed_input), m_ideal_time_input, m_qualification_percent_input}) {
        connect(field, &QLineEdit::textEdited, this, [this, field] { field_typed(field); });
        connect(field, &QLineEdit::editingFinished, this, [this, field] { field_finished(field); });
    }
    set_rule_profile(std::nullopt);
}

// Hides the base class's non-virtual setTitle; a call through a QGroupBox pointer bypasses it. The
// frame's own title stays blank and the text goes to the label with exactly one colon: " Pálya
// adatok:: " becomes "Pálya adatok:", and a title of colons alone leaves the label empty.
void CourseDataWidget::setTitle(const QString& title)
{
    QGroupBox::setTitle(QString());
    QString text = title.trimmed();
    while (text.endsWith(QLatin1Char(':'))) {
        text.chop(1);
    }
    text = text.trimmed();
    m_title_label->setText(text.isEmpty() ? QString() : text + QLatin1Char(':'));
}

// No profile switches every special mode off. In Table C the time allowed is itself the limit, so
// that field takes the limit's caption and the separate limit field is hidden. The closing
// recalculate needs the new flags, and it does not emit data_changed.
void CourseDataWidget::set_rule_profile(const std::optional<models::RuleProfile>& profile)
{
    m_is_table_c = profile.has_value() && profile->mode == models::MODE_TABLE_C;
    m_uses_ideal_time = profile.has_value() && profile->uses_ideal_time;
    m_shows_qualification = profile.has_value() && profile->mode == models::MODE_STYLE_JUMP_OFF;

    m_time_allowed_input->set_prefix(m_is_table_c ? QStringLiteral("Időhatár:") : QStringLiteral("Alapidő:"));
    m_time_limit_input->setVisible(!m_is_table_c);
    m_time_limit_input->setReadOnly(true);
    m_ideal_time_input->setReadOnly(m_uses_ideal_time);
    m_ideal_time_label->setVisible(m_uses_ideal_time);
    m_ideal_time_input->setVisible(m_uses_ideal_time);
    m_qualification_label->setVisible(m_shows_qualification);
    m_qualification_percent_input->setVisible(m_shows_qualification);
    m_percent_label->setVisible(m_shows_qualification);
    recalculate(nullptr);
}

std::optional<double> CourseDataWidget::get_float(const QLineEdit* field)
{
    if (field == nullptr) {
        return std::nullopt;
    }
    QString text = field->text();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    text = text.trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A missing value leaves the old text in place; it does not clear the field.
void CourseDataWidget::set_value(QLineEdit* field, std::optional<double> value)
{
    if (field != nullptr && value.has_value()) {
        field->setText(general_number(*value));
    }
}

std::optional<double> CourseDataWidget::get_time_allowed() const
{
    return get_float(m_time_allowed_input);
}

// Computed from the time allowed, not read from the limit field: 78 gives 156, or 78 in Table C.
std::optional<double> CourseDataWidget::get_time_limit() const
{
    const std::optional<double> time_allowed = get_time_allowed();
    if (!time_allowed.has_value()) {
        return std::nullopt;
    }
    return m_is_table_c ? *time_allowed : *time_allowed * 2.0;
}

std::optional<double> CourseDataWidget::get_ideal_time() const
{
    return get_float(m_ideal_time_input);
}

// Unreadable or empty text counts as 25; other values are held within 0 to 100, so 150 gives 100.
double CourseDataWidget::get_qualification_percent() const
{
    return std::clamp(get_float(m_qualification_percent_input).value_or(25.0), 0.0, 100.0);
}

// After an edit of speed or length the time allowed is replaced, provided both are given.
// Otherwise only a single missing figure is filled in, so editing the time allowed while all three
// are present leaves speed and length as they are. With two figures missing, none of the three is
// changed. The flag makes a nested call, for example from a slot reacting to a text change, return
// at once.
void CourseDataWidget::recalculate(QLineEdit* edited_field)
{
    if (m_recalculating) {
        return;
    }
    m_recalculating = true;
    const std::optional<double> speed = get_float(m_speed_input);
    const std::optional<double> length = get_float(m_length_input);
    const std::optional<double> time_allowed = get_float(m_time_allowed_input);
    const bool speed_or_length_edited = edited_field == m_speed_input || edited_field == m_length_input;
    if (speed_or_length_edited && non_zero(speed) && non_zero(length)) {
        set_value(m_time_allowed_input, rules::calculate_time_allowed(length, speed));
    } else if (non_zero(speed) && non_zero(length) && !non_zero(time_allowed)) {
        set_value(m_time_allowed_input, rules::calculate_time_allowed(length, speed));
    } else if (non_zero(speed) && non_zero(time_allowed) && !non_zero(length)) {
        set_value(m_length_input, rules::calculate_course_length(time_allowed, speed));
    } else if (non_zero(length) && non_zero(time_allowed) && !non_zero(speed)) {
        set_value(m_speed_input, rules::calculate_speed(length, time_allowed));
    }

    // Read again, because a branch above may just have filled these fields; the limit and ideal
    // time then follow from the figures on display.
    const std::optional<double> final_time_allowed = get_float(m_time_allowed_input);
    const std::optional<double> final_length = get_float(m_length_input);
    if (final_time_allowed.has_value()) {
        m_time_limit_input->setText(
            general_number(m_is_table_c ? *final_time_allowed : *final_time_allowed * 2.0));
    } else {
        m_time_limit_input->clear();
    }
    // A derived ideal time overwrites the field and is cleared when it cannot be calculated, so no
    // figure from earlier inputs stays behind.
    if (m_uses_ideal_time) {
        const std::optional<double> ideal = rules::calculate_ideal_time(final_length, final_time_allowed);
        if (ideal.has_value()) {
            m_ideal_time_input->setText(general_number(*ideal));
        } else {
            m_ideal_time_input->clear();
        }
    }
    m_recalculating = false;
}

// start() restarts a running timer, so a half-typed "4" on the way to "450" is not used unless the
// operator pauses for the full delay.
void CourseDataWidget::field_typed(QLineEdit* field)
{
    m_pending_edited_field = field;
    m_change_timer->start();
}

void CourseDataWidget::field_finished(QLineEdit* field)
{
    // Stopped first, so the timer cannot commit the same edit a second time.
    m_change_timer->stop();
    m_pending_edited_field = nullptr;
    recalculate(field);
    emit data_changed();
}

void CourseDataWidget::commit_pending()
{
    // The pending field is cleared before the signal, so listeners already see the edit as
    // settled.
    QLineEdit* field = m_pending_edited_field;
    recalculate(field);
    m_pending_edited_field = nullptr;
    emit data_changed();
}

// Drops the scheduled commit but keeps the typed text; nothing is recalculated and no signal is
// sent.
void CourseDataWidget::clear_pending_edit()
{
    m_change_timer->stop();
    m_pending_edited_field = nullptr;
}

// Enlarges the title and the four unit fields, while the ideal time and qualification fields keep
// their compact size. The card grows to 54 px to hold 36 px fields and the 5 px margins. No method
// here switches back.
void CourseDataWidget::set_readable_dialog_mode()
{
    setFixedHeight(54);
    layout()->setContentsMargins(0, 5, 7, 5);
    QFont title_font = m_title_label->font();
    title_font.setPixelSize(14);
    title_font.setWeight(QFont::DemiBold);
    m_title_label->setFont(title_font);
    m_title_label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600; color: #164e63;"));
    const std::pair<UnitLineEdit*, int> sizes[] = {
        {m_speed_input, 190}, {m_length_input, 190}, {m_time_allowed_input, 220}, {m_time_limit_input, 240}};
    for (const auto& [field, width] : sizes) {
        field->setFixedSize(width, 36);
        field->set_grows_for_placeholder(false);
        QFont font = field->font();
        font.setPixelSize(14);
        field->setFont(font);
        field->setAlignment(Qt::AlignCenter);
        field->setProperty("unitColor", QColor(QStringLiteral("#334155")));
        field->setProperty("textGap", 12);
        field->setStyleSheet(READABLE_FIELD_STYLE);
        // Style sheets do not reach the placeholder colour; the palette does.
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(QStringLiteral("#64748b")));
        field->setPalette(palette);
        // The style sheet sets the font again; measure the margins with the final one.
        field->ensurePolished();
        field->update_text_margins();
    }
}

} // namespace vyx::gui::screens
