/*
 * Shows a modal question with a live countdown, and returns the user's answer as the dialog's
 * accepted or rejected result. The constructor builds the widgets, the two button connections and
 * a stopped timer; the timer runs only between showEvent and hideEvent. Its ticks, the constructor
 * and showEvent all go through refresh_countdown, which asks the getters afresh, has
 * countdown_text format the time left and hands the same text to the label and the callback.
 */
#include "gui/protocol/competition_start_preview_dialog.h"

#include <cmath>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vyx::gui::protocol
{

// For example, 3725.4 s left is raised to 3726 s and shown as 01:02:06. Hours are not wrapped at a
// day, so 100 hours give 100:00:00.
QString countdown_text(const std::optional<QDateTime>& start, const QDateTime& now)
{
    if (!start.has_value() || !start->isValid()) {
        return QStringLiteral("--:--:--");
    }
    const double left = static_cast<double>(now.msecsTo(*start)) / 1000.0;
    // Rounding up keeps 00:00:01 on display until the start instant itself is reached; a start
    // already past gives a negative value, which is held at 0.
    const long long seconds = std::max(0LL, static_cast<long long>(std::ceil(left)));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

CompetitionStartPreviewDialog::CompetitionStartPreviewDialog(StartGetter start_getter, QWidget* parent,
                                                             NowGetter now_getter,
                                                             CountdownCallback countdown_callback)
    : QDialog(parent), m_start_getter(std::move(start_getter)), m_now_getter(std::move(now_getter)),
      m_countdown_callback(std::move(countdown_callback))
{
    // refresh_countdown calls this getter without testing it, so it must be filled before the
    // first refresh at the end of the constructor.
    if (!m_now_getter) {
        m_now_getter = [] { return QDateTime::currentDateTime(); };
    }
    setWindowTitle(QStringLiteral("Verseny kezdete"));
    setModal(true);
    setMinimumWidth(580);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(18);

    auto* display = new QFrame(this);
    // The style sheet selects the frame by this name. QLabel derives from QFrame, so a plain
    // QFrame rule would draw the border around the labels too.
    display->setObjectName(QStringLiteral("CompetitionStartDisplay"));
    display->setFixedSize(512, 256);
    display->setStyleSheet(
        QStringLiteral("QFrame#CompetitionStartDisplay { background: #05080d; border: 4px solid "
                       "#263241; border-radius: 12px; }"
                       "QLabel { color: white; background: transparent; }"));
    auto* display_layout = new QVBoxLayout(display);
    display_layout->setContentsMargins(22, 24, 22, 24);
    display_layout->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("A VERSENY KEZDÉSÉIG"), display);
    caption->setStyleSheet(
        QStringLiteral("font-size: 22px; font-weight: 800; color: #fbbf24; letter-spacing: 1px;"));
    m_countdown_label = new QLabel(display);
    m_countdown_label->setStyleSheet(
        QStringLiteral("font-family: \"Arial Black\"; font-size: 58px; font-weight: 900;"));
    m_start_label = new QLabel(display);
    m_start_label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: #cbd5e1;"));
    display_layout->addStretch(1);
    for (QLabel* label : {caption, m_countdown_label, m_start_label}) {
        label->setAlignment(Qt::AlignCenter);
        display_layout->addWidget(label);
    }
    display_layout->addStretch(1);
    layout->addWidget(display, 0, Qt::AlignHCenter);

    auto* question = new QLabel(QStringLiteral("Kezdődik a verseny?"), this);
    question->setAlignment(Qt::AlignCenter);
    question->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    layout->addWidget(question);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(14);
    m_yes_button = new QPushButton(QStringLiteral("IGEN"), this);
    m_no_button = new QPushButton(QStringLiteral("NEM"), this);
    const QString button_style = QStringLiteral("QPushButton { background: %1; color: white; font-size: "
                                                "18px; font-weight: 800; border-radius: 6px; }");
    m_yes_button->setStyleSheet(button_style.arg(QStringLiteral("#15803d")));
    m_no_button->setStyleSheet(button_style.arg(QStringLiteral("#475569")));
    for (QPushButton* button : {m_yes_button, m_no_button}) {
        button->setMinimumSize(180, 52);
    }
    // Enter right after the dialog opens must not start the competition.
    m_yes_button->setAutoDefault(false);
    m_no_button->setDefault(true);
    connect(m_yes_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_no_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch(1);
    buttons->addWidget(m_yes_button);
    buttons->addWidget(m_no_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_update_timer = new QTimer(this);
    // Four refreshes a second let a displayed second change at most about a quarter second late.
    // The time left is computed from the clock, not by counting ticks, so delayed ticks add up to
    // no error.
    m_update_timer->setInterval(250);
    connect(m_update_timer, &QTimer::timeout, this, &CompetitionStartPreviewDialog::refresh_countdown);

    // Needs both labels to exist. It also runs the countdown callback, so whatever the callback
    // uses must be ready before the dialog is constructed.
    refresh_countdown();
}

void CompetitionStartPreviewDialog::refresh_countdown()
{
    // Asked on each refresh, so a start time changed meanwhile shows at the next tick. An empty
    // getter counts as no planned start.
    const std::optional<QDateTime> start = m_start_getter ? m_start_getter() : std::nullopt;
    const QString text = countdown_text(start, m_now_getter());
    m_countdown_label->setText(text);
    // The same test as in countdown_text, so the dashes and the "no start time" line appear
    // together.
    const bool planned = start.has_value() && start->isValid();
    m_start_label->setText(
        planned ? QStringLiteral("Tervezett kezdés: %1").arg(start->toString(QStringLiteral("HH:mm")))
                : QStringLiteral("Nincs megadott tervezett kezdési idő"));
    // Called on each refresh, even when the text has not changed since the last one.
    if (m_countdown_callback) {
        m_countdown_callback(text);
    }
}

void CompetitionStartPreviewDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The text may date from construction or an earlier showing, and the timer's first tick comes
    // only after a full interval.
    refresh_countdown();
    m_update_timer->start();
    // Space presses the focused button, so the focus goes back to NEM at each showing.
    m_no_button->setFocus(Qt::OtherFocusReason);
}

void CompetitionStartPreviewDialog::hideEvent(QHideEvent* event)
{
    // Without this the getters and the callback would go on being called for a hidden dialog.
    // Accepting and rejecting hide it as well, so they end here too.
    m_update_timer->stop();
    QDialog::hideEvent(event);
}

} // namespace vyx::gui::protocol
