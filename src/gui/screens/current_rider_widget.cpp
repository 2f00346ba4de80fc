/*
 * Shows one rider's identity and result figures, the figures in a separate panel that the owner of
 * the card places. show_rider merges live metrics with the rider's stored results, writes every
 * cell, pulses the visible ones that changed, and then lets the mode and the rider's state decide
 * which cells appear. apply_mode sets the captions, emphasis and permitted cells and does its work
 * only when the mode changes; update_metric_visibility runs each time and narrows that set.
 * set_rider_counts supplies the start counts and the category switch that later show_rider calls
 * use, so it belongs before them.
 */
#include "gui/screens/current_rider_widget.h"

#include <set>

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/look/theme.h"
#include "gui/screens/screen_formats.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"

namespace vyx::gui::screens
{

namespace
{

const std::string MEASURED_TIME = "measured_time";
const std::string IDEAL_DELTA = "ideal_delta";
const std::string JUMPING_FAULTS = "jumping_faults";
const std::string TOTAL_FAULTS = "total_faults";
const std::string STYLE_SCORE = "style_score";
const std::string STYLE_DEDUCTION = "style_deduction";
const std::string STYLE_TOTAL_SCORE = "style_total_score";
const std::string ADJUSTED_TIME = "adjusted_time";
const std::string ROUND1_FAULTS = "round1_faults";
const std::string ROUND2_FAULTS = "round2_faults";
const std::string COMBINED_FAULTS = "combined_faults";
const std::string PLACE = "place";

struct CellSpec
{
    const std::string* key;
    const char* caption;
    const char* start;
};

// The array order is the left-to-right order of the cells in the panel. The two round captions
// start as "-" because apply_mode names them by mode. Two cells share the caption "Hibapont", but
// no mode permits both at once.
const CellSpec CELL_SPECS[] = {
    {&MEASURED_TIME, "Idő", "-"},
    {&IDEAL_DELTA, "Eltérés", "-"},
    {&JUMPING_FAULTS, "Hibapont", "0"},
    {&TOTAL_FAULTS, "Hibapont", "0"},
    {&STYLE_SCORE, "Stíluspont", "-"},
    {&STYLE_DEDUCTION, "Levonás", "-"},
    {&STYLE_TOTAL_SCORE, "Összesen", "-"},
    {&ADJUSTED_TIME, "Össz. idő", "-"},
    {&ROUND1_FAULTS, "-", "-"},
    {&ROUND2_FAULTS, "-", "-"},
    {&COMBINED_FAULTS, "Összes HP", "-"},
    {&PLACE, "Hely", "-"},
};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Modes whose result has two parts, shown as separate faults for each part and their sum.
bool is_two_part_mode(std::string_view mode)
{
    return mode == models::MODE_TWO_PHASE || mode == models::MODE_TWO_PHASE_CONTINUOUS ||
           mode == models::MODE_FAULTS_TIME_JUMP_OFF;
}

bool is_style_mode(std::string_view mode)
{
    return mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF;
}

// Tests for a present value other than zero, so a negative total passes too.
bool positive(std::optional<double> value)
{
    return value.has_value() && *value != 0.0;
}

// An elimination reason takes the place of the general "kizárva", which remains for eliminations
// without one. An unknown status is shown as its raw text.
QString state_text(const models::Rider& rider)
{
    const std::string& status = rider.status;
    if (status == models::STATUS_EL && !rider.elimination_reason.empty())
        return qs(rider.elimination_reason);
    if (status == models::STATUS_NOT_STARTED)
        return QStringLiteral("következik");
    if (status == models::STATUS_RUNNING)
        return QStringLiteral("pályán");
    if (status == models::STATUS_FINISHED)
        return QStringLiteral("teljesített");
    if (status == models::STATUS_EL)
        return QStringLiteral("kizárva");
    if (status == models::STATUS_RET)
        return QStringLiteral("feladta");
    if (status == models::STATUS_WD)
        return QStringLiteral("visszalépett");
    if (status == models::STATUS_VK)
        return QStringLiteral("versenyen kívül / 2. start");
    return qs(status);
}

// A fresh opacity effect on the widget (replacing the one before), removed when the animation ends.
QPropertyAnimation* opacity_animation(QWidget* widget, int duration_ms)
{
    // setGraphicsEffect deletes the effect the widget had before. The animation drives the new
    // effect but is a child of the widget, so it goes away with the widget at the latest. The
    // caller adds the key values and starts it.
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(duration_ms);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> target(widget);
    QPointer<QGraphicsOpacityEffect> own(effect);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [target, own] {
        // The effect is removed only if it is still the one this animation was made for; otherwise
        // a late finish would strip the effect of a newer animation.
        if (target && own && target->graphicsEffect() == own) {
            target->setGraphicsEffect(nullptr);
        }
    });
    return animation;
}

// Stops and releases the previous animation before storing the new one; otherwise finished
// animations would pile up as children of the cell. The slot is a QPointer, so it reads as null if
// the widget has already deleted its animation.
void replace_animation(QPointer<QPropertyAnimation>& slot, QPropertyAnimation* animation)
{
    if (slot) {
        slot->stop();
        slot->deleteLater();
    }
    slot = animation;
}

QLabel* make_label(const QString& object_name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(object_name);
    return label;
}

} // namespace

// Builds the identity row inside the card and the figure cells inside the free-standing panel.
// apply_mode comes last because it looks up cells by key and at() throws while they are missing.
CurrentRiderWidget::CurrentRiderWidget(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CurrentRiderCard"));
    setFixedHeight(84);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(10);

    m_avatar = make_label(QStringLiteral("RiderAvatar"), QStringLiteral("·"), this);
    m_avatar->setFixedSize(64, 64);
    m_avatar->setAlignment(Qt::AlignCenter);
    row->addWidget(m_avatar);

    auto* identity = new QVBoxLayout();
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(2);
    row->addLayout(identity, 1);

    m_status_row = new QHBoxLayout();
    m_status_row->setContentsMargins(0, 0, 0, 0);
    m_status_row->setSpacing(8);
    m_meta = make_label(QStringLiteral("RiderMeta"), QStringLiteral("VÁRAKOZIK"), this);
    m_status_row->addWidget(m_meta, 0, Qt::AlignTop);
    m_status_row->addStretch(1);
    identity->addLayout(m_status_row);

    m_name = make_label(QStringLiteral("RiderName"), QStringLiteral("-"), this);
    identity->addWidget(m_name);

    auto* details = new QHBoxLayout();
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(7);
    m_horse = make_label(QStringLiteral("RiderHorse"), QStringLiteral("-"), this);
    m_club_separator = make_label(QStringLiteral("RiderSeparator"), QStringLiteral("•"), this);
    m_club = make_label(QStringLiteral("RiderClub"), QStringLiteral("-"), this);
    m_category_separator = make_label(QStringLiteral("RiderSeparator"), QStringLiteral("•"), this);
    m_category = make_label(QStringLiteral("RiderCategory"), QString(), this);
    for (QLabel* label : {m_horse, m_club_separator, m_club, m_category_separator, m_category}) {
        details->addWidget(label);
    }
    details->addStretch(1);
    identity->addLayout(details);

    // Not a child of the card: the owner places the panel elsewhere.
    m_metrics_panel = new QFrame();
    m_metrics_panel->setObjectName(QStringLiteral("ResultSummary"));
    m_metrics_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* cells = new QHBoxLayout(m_metrics_panel);
    cells->setSpacing(0);
    cells->setContentsMargins(0, 2, 0, 2);
    for (const CellSpec& spec : CELL_SPECS) {
        Cell cell;
        cell.frame = new QFrame(m_metrics_panel);
        cell.frame->setObjectName(QStringLiteral("ScoreCell"));
        cell.frame->setProperty("emphasis", QStringLiteral("secondary"));
        cell.frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* column = new QVBoxLayout(cell.frame);
        column->setSpacing(0);
        column->setContentsMargins(4, 0, 4, 0);
        cell.caption = new QLabel(QString::fromUtf8(spec.caption), cell.frame);
        cell.caption->setProperty("role", QStringLiteral("scoreLabel"));
        cell.caption->setAlignment(Qt::AlignCenter);
        cell.value = new QLabel(QString::fromUtf8(spec.start), cell.frame);
        cell.value->setProperty("role", QStringLiteral("scoreValue"));
        cell.value->setAlignment(Qt::AlignCenter);
        column->addWidget(cell.caption);
        column->addWidget(cell.value);
        cells->addWidget(cell.frame);
        // Hidden explicitly, so showing the panel does not show the cell; reveal_metric brings it
        // up when there is something to display.
        cell.frame->hide();
        m_cells.emplace(*spec.key, std::move(cell));
    }
    apply_mode(std::string(models::MODE_FAULTS_TIME));
}

// A panel that was never placed has no parent to delete it, so the card does. Once it has a
// parent, that parent owns it, and the QPointer is null if the panel was destroyed earlier.
CurrentRiderWidget::~CurrentRiderWidget()
{
    if (m_metrics_panel && m_metrics_panel->parent() == nullptr) {
        delete m_metrics_panel.data();
    }
}

// The lookups by key return null for an unknown key, whereas the internal writers use at(), which
// throws.
QFrame* CurrentRiderWidget::metric_cell(const std::string& key) const
{
    const auto found = m_cells.find(key);
    return found == m_cells.end() ? nullptr : found->second.frame;
}

QLabel* CurrentRiderWidget::metric_caption(const std::string& key) const
{
    const auto found = m_cells.find(key);
    return found == m_cells.end() ? nullptr : found->second.caption;
}

QLabel* CurrentRiderWidget::metric_value(const std::string& key) const
{
    const auto found = m_cells.find(key);
    return found == m_cells.end() ? nullptr : found->second.value;
}

// Also null for a known cell that has not faded in yet; the same goes for the pulse below.
QPropertyAnimation* CurrentRiderWidget::fade_animation(const std::string& key) const
{
    const auto found = m_cells.find(key);
    return found == m_cells.end() ? nullptr : found->second.fade.data();
}

QPropertyAnimation* CurrentRiderWidget::pulse_animation(const std::string& key) const
{
    const auto found = m_cells.find(key);
    return found == m_cells.end() ? nullptr : found->second.pulse.data();
}

// The screens:: qualifier is needed in these three forwarders: without it the name would find the
// member itself and the call would recurse without end.
QString CurrentRiderWidget::format_seconds(std::optional<double> value, int decimal_digits)
{
    return screens::format_seconds(value, decimal_digits);
}

QString CurrentRiderWidget::format_style_score(std::optional<double> value)
{
    return screens::format_style_score(value);
}

QString CurrentRiderWidget::format_number(std::optional<double> value)
{
    return screens::format_number(value);
}

void CurrentRiderWidget::set_label_text(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

// isHidden reports the widget's own state, not that of its ancestors, so the comparison also holds
// while the card or the panel is off screen.
void CurrentRiderWidget::set_widget_visible(QWidget* widget, bool visible)
{
    if (widget->isHidden() == visible) {
        widget->setVisible(visible);
    }
}

// The category is worth showing only when it tells riders apart, so it needs at least two
// different non-empty names. "A", " A " and an empty one count as one category and keep it hidden.
// The list must not hold null pointers. The card itself changes at the next show_rider.
void CurrentRiderWidget::set_rider_counts(const models::RiderList& riders)
{
    m_rider_counts = rider_start_counts(riders);
    std::set<QString> categories;
    for (const models::RiderPtr& rider : riders) {
        const QString category = qs(rider->category).trimmed();
        if (!category.isEmpty()) {
            categories.insert(category);
        }
    }
    m_show_category = categories.size() > 1;
}

// Unchanged text is neither rewritten nor pulsed, so repeated refreshes with the same figures stay
// still. A change from "0" to "4" is queued for a pulse, but one back to "0" or "-" is not. The
// key must be one of the cells, or at() throws.
void CurrentRiderWidget::write_value(const std::string& key, const QString& text, bool may_pulse)
{
    Cell& cell = m_cells.at(key);
    if (cell.value->text() == text) {
        return;
    }
    cell.value->setText(text);
    if (may_pulse && text != QLatin1String("-") && text != QLatin1String("0") &&
        text != QLatin1String("0.0")) {
        m_pulse_pending.insert(key);
    }
}

// Without metrics the rider's stored results are shown; without a rule engine the card falls back
// to the faults-and-time mode.
void CurrentRiderWidget::show_rider(const models::Rider& rider,
                                    const std::optional<rules::LiveMetrics>& metrics,
                                    const rules::RuleEngine* rule_engine)
{
    const std::string mode =
        rule_engine != nullptr ? std::string(rule_engine->mode()) : std::string(models::MODE_FAULTS_TIME);
    CardFigures figures;
    figures.elapsed = metrics.has_value() ? std::optional(metrics->elapsed) : rider.time;
    // Live metrics may lack an ideal time difference; the stored one is used then as well.
    figures.ideal_delta = metrics.has_value() && metrics->ideal_delta.has_value() ? metrics->ideal_delta
                                                                                  : rider.ideal_time_delta;
    figures.jumping_faults = metrics.has_value() ? metrics->jumping_faults : rider.jumping_faults;
    figures.total = metrics.has_value() ? metrics->total_faults : rider.total_faults;
    // The progressive score is taken from the rider even when live metrics are given.
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        figures.total = rider.progressive_score;
    }
    figures.adjusted_time = metrics.has_value() ? std::optional(metrics->adjusted_time) : rider.adjusted_time;
    // Either part running counts as live, which shows the times with one decimal instead of two.
    const bool running = rider.status == models::STATUS_RUNNING;
    const bool second_running = rider.jump_off_status == models::STATUS_RUNNING;
    const bool live = running || second_running;

    // The order text wins over the number, and a dash stands in when neither is set. Order 7 on
    // course reads "7. induló · pályán"; the avatar shows just the "7".
    const QString order = !rider.order_text.empty() ? qs(rider.order_text)
                          : rider.order > 0         ? QString::number(rider.order)
                                                    : QStringLiteral("–");
    set_label_text(m_meta, order + QStringLiteral(". induló · ") + state_text(rider));
    // A changed dynamic property does not restyle a widget by itself. The repolish applies the new
    // state, and remembering the last status avoids repeating it at every refresh.
    if (m_styled_status != rider.status) {
        m_styled_status = rider.status;
        m_meta->setProperty("state", qs(rider.status));
        look::repolish(m_meta);
    }
    set_label_text(m_name, qs(rider.rider_name));
    set_label_text(m_horse, qs(rider.horse_name));
    const bool has_club = !rider.club.empty();
    set_label_text(m_club, qs(rider.club));
    set_widget_visible(m_club, has_club);
    set_widget_visible(m_club_separator, has_club);
    const QString category = qs(rider.category).trimmed();
    const bool show_category = m_show_category && !category.isEmpty();
    set_label_text(m_category, category);
    set_widget_visible(m_category, show_category);
    set_widget_visible(m_category_separator, show_category);
    set_label_text(m_avatar, order);

    // Emptied first, so that only the changes of this call are pulsed.
    m_pulse_pending.clear();
    // Only a finished rider gets a place, so a rank still stored under another status is not
    // shown. Rank 3 reads "3.".
    const bool placed = rider.status == models::STATUS_FINISHED && rider.rank.has_value();
    write_value(PLACE, placed ? QString::number(*rider.rank) + QLatin1Char('.') : QStringLiteral("-"), true);
    write_value(MEASURED_TIME, format_seconds(figures.elapsed, live ? 1 : 2), true);
    write_value(ADJUSTED_TIME, format_seconds(figures.adjusted_time, live ? 1 : 2), true);
    write_value(IDEAL_DELTA, format_seconds(figures.ideal_delta, 2), true);
    write_value(JUMPING_FAULTS, plain_number(figures.jumping_faults), true);
    write_value(TOTAL_FAULTS, figures.total.has_value() ? plain_number(*figures.total) : QStringLiteral("-"),
                true);
    write_value(STYLE_SCORE, format_style_score(rider.style_score), true);
    write_value(STYLE_DEDUCTION, format_style_score(rider.style_deduction), true);
    write_value(STYLE_TOTAL_SCORE, format_style_score(rider.style_total_score), true);

    // The second part counts as started while it runs or once it has a time. During that run its
    // faults come from the live metrics, afterwards from the rider. With 4 faults in the first
    // part and 8 in the second, the three cells read 4, 8 and 12; before the start the last two
    // read "-".
    const bool secondary_started = second_running || rider.jump_off_time.has_value();
    const double second_faults =
        second_running && metrics.has_value() ? metrics->total_faults : rider.jump_off_total_faults;
    write_value(ROUND1_FAULTS, format_number(rider.total_faults), false);
    write_value(ROUND2_FAULTS, secondary_started ? format_number(second_faults) : QStringLiteral("-"), false);
    write_value(COMBINED_FAULTS,
                secondary_started ? format_number(rider.total_faults + second_faults) : QStringLiteral("-"),
                false);
    // Pulse only the cells that show now; a cell that appears below fades in instead.
    for (const std::string& key : m_pulse_pending) {
        pulse_metric(key);
    }
    m_pulse_pending.clear();

    apply_rider_color(rider);
    // Must come before the visibility update: it refreshes the permitted cells and, on a mode
    // change, hides all of them, so the ones that apply fade in anew.
    apply_mode(mode);
    update_metric_visibility(mode, rider, figures, secondary_started);
}

// Does nothing while the mode stays the same, which keeps shown cells from being hidden and faded
// in again at every refresh. The permitted set is an upper limit; whether a cell really appears
// depends on the rider's figures.
void CurrentRiderWidget::apply_mode(const std::string& mode)
{
    if (m_applied_mode == mode) {
        return;
    }
    m_applied_mode = mode;
    const std::string main_time = mode == models::MODE_TABLE_C ? ADJUSTED_TIME : MEASURED_TIME;
    if (is_two_part_mode(mode)) {
        const bool phases = mode != models::MODE_FAULTS_TIME_JUMP_OFF;
        const QString first = phases ? QStringLiteral("1. fázis") : QStringLiteral("Alappálya");
        const QString second = phases ? QStringLiteral("2. fázis") : QStringLiteral("Összevetés");
        m_cells.at(ROUND1_FAULTS).caption->setText(first + QStringLiteral(" HP"));
        m_cells.at(ROUND2_FAULTS).caption->setText(second + QStringLiteral(" HP"));
        m_cells.at(COMBINED_FAULTS).caption->setText(QStringLiteral("Összes HP"));
        m_allowed = {PLACE, MEASURED_TIME, ROUND1_FAULTS, ROUND2_FAULTS, COMBINED_FAULTS};
    } else if (mode == models::MODE_IDEAL_TIME) {
        m_allowed = {PLACE, IDEAL_DELTA, TOTAL_FAULTS, MEASURED_TIME};
    } else if (is_style_mode(mode)) {
        m_allowed = {PLACE, STYLE_SCORE, MEASURED_TIME, STYLE_DEDUCTION, STYLE_TOTAL_SCORE};
    } else if (mode == models::MODE_TABLE_C) {
        m_allowed = {PLACE, JUMPING_FAULTS, ADJUSTED_TIME};
    } else {
        m_allowed = {PLACE, TOTAL_FAULTS, MEASURED_TIME};
    }
    // Set on every mode change, so leaving the progressive mode restores the usual caption.
    m_cells.at(TOTAL_FAULTS)
        .caption->setText(mode == models::MODE_PROGRESSIVE_SCORE ? QStringLiteral("Össz. pont")
                                                                 : QStringLiteral("Hibapont"));
    for (auto& [key, cell] : m_cells) {
        QString emphasis = QStringLiteral("score");
        if (key == main_time) {
            emphasis = QStringLiteral("primary");
        } else if (key == PLACE) {
            emphasis = QStringLiteral("place");
        } else if (key == JUMPING_FAULTS || key == TOTAL_FAULTS || key == ROUND1_FAULTS ||
                   key == ROUND2_FAULTS || key == COMBINED_FAULTS || key == STYLE_DEDUCTION) {
            emphasis = QStringLiteral("alert");
        }
        // Restyled only if the emphasis differs, since the repolish is needed just to apply a
        // changed property.
        if (cell.frame->property("emphasis").toString() != emphasis) {
            cell.frame->setProperty("emphasis", emphasis);
            look::repolish(cell.frame);
        }
        set_widget_visible(cell.frame, false);
    }
}

// Collects the cells that have something to say. The main time is always among them, while fault
// cells stay away for a clean round: in the faults-and-time mode a finished rider with 0 faults
// and rank 1 shows only the time and the place.
void CurrentRiderWidget::update_metric_visibility(const std::string& mode, const models::Rider& rider,
                                                  const CardFigures& values, bool secondary_started)
{
    std::set<std::string> visible;
    visible.insert(mode == models::MODE_TABLE_C ? ADJUSTED_TIME : MEASURED_TIME);
    if (mode == models::MODE_FAULTS_TIME || mode == models::MODE_IDEAL_TIME ||
        mode == models::MODE_PROGRESSIVE_SCORE) {
        if (positive(values.total)) {
            visible.insert(TOTAL_FAULTS);
        }
    }
    if (is_style_mode(mode)) {
        if (rider.style_score.has_value()) {
            visible.insert(STYLE_SCORE);
        }
        // The style total appears only together with a deduction; without one it is left out
        // beside the style score.
        if (rider.style_deduction > 0.0) {
            visible.insert(STYLE_DEDUCTION);
            visible.insert(STYLE_TOTAL_SCORE);
        }
    }
    if (mode == models::MODE_TABLE_C && values.jumping_faults > 0.0) {
        visible.insert(JUMPING_FAULTS);
    }
    if (is_two_part_mode(mode)) {
        if (rider.total_faults != 0.0) {
            visible.insert(ROUND1_FAULTS);
        }
        if (secondary_started && rider.jump_off_total_faults != 0.0) {
            visible.insert(ROUND2_FAULTS);
        }
        const double second = rider.jump_off_total_faults;
        if (secondary_started && rider.total_faults + second != 0.0) {
            visible.insert(COMBINED_FAULTS);
        }
    }
    // The difference from the ideal time waits for the finish, although its cell is already being
    // written during the run.
    if (mode == models::MODE_IDEAL_TIME && rider.status == models::STATUS_FINISHED &&
        rider.ideal_time_delta.has_value()) {
        visible.insert(IDEAL_DELTA);
    }
    if (rider.status == models::STATUS_FINISHED && rider.rank.has_value()) {
        visible.insert(PLACE);
    }
    // A cell must be both wanted here and permitted by the mode. Every cell is visited, so those
    // that no longer qualify are hidden.
    for (const auto& [key, cell] : m_cells) {
        reveal_metric(key, visible.count(key) != 0 && m_allowed.count(key) != 0);
    }
}

// Hiding is immediate, and only the step from hidden to shown is animated. A cell already on
// screen returns early, so refreshes do not restart its fade.
void CurrentRiderWidget::reveal_metric(const std::string& key, bool visible)
{
    Cell& cell = m_cells.at(key);
    if (!visible) {
        set_widget_visible(cell.frame, false);
        return;
    }
    if (!cell.frame->isHidden()) {
        return;
    }
    set_widget_visible(cell.frame, true);
    replace_animation(cell.fade, look::animate_fade_in(cell.frame, METRIC_FADE_MS));
}

void CurrentRiderWidget::pulse_metric(const std::string& key)
{
    // The times keep changing during a run, and a pulse at each change would make them flicker.
    if (key == MEASURED_TIME || key == ADJUSTED_TIME) {
        return;
    }
    Cell& cell = m_cells.at(key);
    // A hidden cell is skipped here; if it appears later in the same refresh, it gets the fade
    // instead.
    if (cell.frame->isHidden()) {
        return;
    }
    QPropertyAnimation* pulse = opacity_animation(cell.frame, METRIC_PULSE_MS);
    // Dips from full opacity to 0.48 and back. The easing curve bends the progress before the key
    // values apply, so with OutCubic the low point at 0.35 is reached after about 13% of the
    // duration, since 1 - 0.87³ is roughly 0.35; the return takes up the rest.
    pulse->setKeyValueAt(0.0, 1.0);
    pulse->setKeyValueAt(0.35, 0.48);
    pulse->setKeyValueAt(1.0, 1.0);
    replace_animation(cell.pulse, pulse);
    pulse->start();
}

// A rider without a colour gets an empty style sheet, which clears the one left by the rider shown
// before. The comparison avoids restyling the name at every refresh.
void CurrentRiderWidget::apply_rider_color(const models::Rider& rider)
{
    const std::optional<QColor> color = rider_color(rider, m_rider_counts);
    const QString style =
        color.has_value() ? QStringLiteral("color: ") + color->name() + QLatin1Char(';') : QString();
    if (m_name->styleSheet() != style) {
        m_name->setStyleSheet(style);
    }
}

} // namespace vyx::gui::screens
