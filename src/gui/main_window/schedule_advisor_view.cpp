// The schedule advice on the dashboard: the lifecycle badge, the advice button and the details dialog.
#include "gui/main_window/schedule_advisor_view.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/look/theme.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

namespace
{

// The advice button in its warning colours while it shows.
void flash_schedule_advisor(QPushButton* button)
{
    // isVisible() is also false while a parent is hidden, so a button that is not on screen keeps
    // its present style.
    if (!button || !button->isVisible())
        return;
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(112,72,14,190); color: #fde68a; border: 1px solid "
                       "rgba(245,188,64,180);"
                       " border-radius: 7px; padding: 7px 12px; font-weight: 700; text-align: left; }"
                       "QPushButton:hover { background: rgba(145,91,16,225); border-color: #f6c85f; }"));
}

// Like a window onto the session, it stores nothing itself: the queries read the current state,
// and the show and hide methods use the widgets' own text, property and visibility to tell whether
// something has changed. It must not outlive the window.
class MainWindowScheduleAdvisorView final : public event_session::ScheduleAdvisorView
{
public:
    explicit MainWindowScheduleAdvisorView(MainWindow& window) : w(window) {}

    std::optional<QString> event_id() const override { return w.session().current_event_id; }
    // This is a reference to the session's own list, so a caller that needs it beyond a change of
    // the session has to copy it.
    const portal::PortalCompetitionList& online_competitions() const override
    {
        return w.session().online_competitions;
    }
    QString selected_competition_id() const override
    {
        return w.event_competition_combo ? w.event_competition_combo->currentData().toString() : QString();
    }
    // Without a selection toInt() would give 0, which could not be told from a real state of 0, so
    // that case is reported as no value.
    std::optional<int> selected_competition_state() const override
    {
        if (!w.event_competition_combo || w.event_competition_combo->currentIndex() < 0)
            return std::nullopt;
        return w.event_competition_combo->currentData(COMPETITION_STATE_ROLE).toInt();
    }
    std::optional<QString> loaded_online_competition_id() const override
    {
        return w.session().loaded_online_competition_id;
    }
    // Published results that were fetched but contain no riders count as not loaded.
    bool published_results_loaded() const override
    {
        return w.session().published_result_riders && !w.session().published_result_riders->empty();
    }
    QString protocol_competition_id() const override { return w.session().current_protocol_competition_id(); }
    bool server_connection_ok() const override { return w.venue_link_state.server_connection_ok; }
    std::optional<nlohmann::json> live_state_payload() const override
    {
        return w.services.live->live_state_payload();
    }

    // Empty arguments mean the normal state: two empty strings give the state on_time with the
    // text TERV SZERINT. A repeat of the same pair returns early, so the label is not restyled and
    // laid out again for nothing.
    void show_schedule_status(const QString& state, const QString& text) override
    {
        QLabel* label = w.schedule_status_label;
        if (!label)
            return;
        const QString shown_state = state.isEmpty() ? QStringLiteral("on_time") : state;
        const QString shown_text = text.isEmpty() ? QStringLiteral("TERV SZERINT") : text;
        if (label->property("scheduleState").toString() == shown_state && label->text() == shown_text)
            return;
        label->setText(shown_text);
        if (!look::set_style_property(label, "scheduleState", shown_state))
            look::repolish(label);
        // The new text may be longer or shorter than the old one, so the badge is resized and its
        // layout told about it.
        label->adjustSize();
        label->updateGeometry();
    }
    // The test is isHidden() and not !isVisible(): it is true when the button itself was hidden,
    // not when merely its window is, so a hidden window does not restart the fade at each call. A
    // new label on a button already showing takes effect only with changed set.
    void show_advice_button(const QString& label, bool changed) override
    {
        QPushButton* button = w.schedule_advisor_button;
        // The button is dressed and faded in when the advice appears or changes, not at every look.
        if (button && (changed || button->isHidden())) {
            button->setText(QStringLiteral("⚠ Napirend-frissítés javasolt: ") + label.toLower() +
                            QStringLiteral(" – részletek"));
            button->setToolTip(QStringLiteral(
                "Kattintson a számítás indoklásához és a javasolt következő kezdési időkhöz."));
            // The button has to be shown before it is coloured, because flash_schedule_advisor
            // skips a button that is not visible.
            button->show();
            flash_schedule_advisor(button);
            look::animate_fade_in(button, 180);
        }
    }
    void hide_advice_button() override
    {
        // Hiding makes isHidden() true, so the next advice is dressed and faded in again even if
        // it is unchanged. The warning colours go with the emptied style sheet.
        if (QPushButton* button = w.schedule_advisor_button) {
            button->hide();
            button->setStyleSheet(QString());
        }
    }
    // The dialog is a local object and owns its widgets, so all of them are destroyed on return;
    // run_window_dialog has to last as long as the dialog is open.
    void show_advice_details(const QString& lines) override
    {
        QDialog dialog(&w);
        dialog.setObjectName(QStringLiteral("ScheduleAdviceDialog"));
        dialog.setWindowTitle(QStringLiteral("Napirend és kezdési idők ellenőrzése"));
        dialog.setModal(true);
        dialog.resize(680, 480);
        auto* layout = new QVBoxLayout(&dialog);
        auto* heading =
            new QLabel(QStringLiteral("⚠ A napirend kezdési időpontjai pontosításra szorulhatnak"), &dialog);
        heading->setWordWrap(true);
        heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800; color: #b45309;"));
        layout->addWidget(heading);
        // A plain text widget shows the lines as they are, without reading any part of them as
        // markup.
        auto* text = new QPlainTextEdit(lines, &dialog);
        text->setObjectName(QStringLiteral("ScheduleAdviceText"));
        text->setReadOnly(true);
        // The stretch of 1 gives the text all the extra height when the dialog is enlarged, while
        // the heading and the button keep theirs.
        layout->addWidget(text, 1);
        auto* close = new QPushButton(QStringLiteral("Bezárás"), &dialog);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(close, 0, Qt::AlignRight);
        look::apply_modern_dialog_style(&dialog);
        w.run_window_dialog(dialog);
    }

private:
    MainWindow& w;
};

} // namespace

std::unique_ptr<event_session::ScheduleAdvisorView> make_schedule_advisor_view(MainWindow& window)
{
    return std::make_unique<MainWindowScheduleAdvisorView>(window);
}

} // namespace vyx::gui::main_window
