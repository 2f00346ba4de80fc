/*
 * Edits the wall's automatic start rules in a table whose cell widgets are the only working copy
 * until rules() reads them back into JSON. Each row comes from add_rule, whether it starts from a
 * stored rule, an add button or a re-sort. For the two protocol triggers, a competition ticked in
 * one row is greyed out in the other rows with the same trigger, so every change of ticks, trigger
 * or row count has to end in refresh_availability. The combo box keeps its ticks in its model and
 * reports a user's tick through selectionChanged; ticks set by code are silent. Saving checks the
 * collected rules first and closes the dialog only if nothing is refused.
 */
#include "gui/led/led_wall_schedule_dialog.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/clock.h"
#include "gui/led/wall_layer_fields.h"
#include "gui/look/prompter.h"
#include "gui/look/theme.h"
#include "led/led_wall_update.h"
#include "led/wall_editor.h"

namespace vyx::gui::led
{

using nlohmann::json;

namespace
{

// A cell's box shows its longest entry whole: the column grows past its first width when the entry needs it.
void widen_to_fit(QTableWidget* table, int column, QWidget* cell)
{
    // The size hint depends on the style, which a widget normally receives only when first shown;
    // without this the width would be measured too early.
    cell->ensurePolished();
    // The grid line takes a pixel of the column.
    const int wanted = cell->sizeHint().width() + (table->showGrid() ? 1 : 0);
    // The column only ever grows, so a row with short entries cannot narrow it for an earlier row
    // with longer ones.
    if (table->columnWidth(column) < wanted)
        table->setColumnWidth(column, wanted);
}

// Pairs the trigger key written into a rule with the label shown for it. The keys are also
// compared as literals further down, so a renamed key has to change there too.
struct Trigger
{
    const char* value;
    const char* label;
};
constexpr Trigger TRIGGERS[] = {{"protocol_open", "Jegyzőkönyv megnyitásakor"},
                                {"protocol_close", "Jegyzőkönyv bezárásakor"},
                                {"datetime", "Pontos dátum és idő szerint"}};

// Column numbers of the table. The header labels and the widths in the constructor follow the same
// order, and the column count of 8 is written out there, so a new column has to be added in all of
// these places.
enum Column
{
    ENABLED,
    TRIGGER,
    COMPETITIONS,
    PROGRAM,
    MOMENT,
    DURATION,
    PRIORITY,
    OVERRIDE
};

// Gives a string without the quotes dump() would add, null as empty text, and anything else as its
// JSON form. An id stored as the number 12 therefore becomes "12" and can match a list entry.
QString text_of(const json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// Takes the first non-blank of the listed keys as the title, so the id shows only when no name is
// present. Day and start time go in front when known: day "Szombat", time "10:00" and name "Kadet"
// give "Szombat 10:00 | Kadet".
QString competition_label(const json& competition)
{
    QString title;
    for (const char* key : {"name", "class_name", "competition_name", "title", "id"}) {
        title = field_text(competition, key).trimmed();
        if (!title.isEmpty())
            break;
    }
    if (title.isEmpty())
        title = QStringLiteral("Névtelen kategória");
    QStringList when;
    for (const char* key : {"day", "start_time"}) {
        const QString part = field_text(competition, key).trimmed();
        if (!part.isEmpty())
            when << part;
    }
    return when.isEmpty() ? title : when.join(QLatin1Char(' ')) + QStringLiteral(" | ") + title;
}

// The field's moment; the stored one while the minute shown is still its minute, so a rule that was
// not touched keeps its exact moment and with it its fired mark.
long long moment_ms(const QDateTimeEdit& moment)
{
    const long long shown = moment.dateTime().toMSecsSinceEpoch();
    const long long stored = moment.property("stored_ms").toLongLong();
    // Integer division by 60'000 compares whole minutes. With 125'000 stored, a field showing
    // 120'000 is still in minute 2 and the stored value is returned; a field at 180'000 is in
    // minute 3 and wins.
    return shown / 60'000 == stored / 60'000 ? stored : shown;
}

} // namespace

CheckableCompetitionComboBox::CheckableCompetitionComboBox(QWidget* parent) : QComboBox(parent)
{
    // The methods below cast model() to QStandardItemModel without checking, so no other kind of
    // model may be set on this box.
    setModel(new QStandardItemModel(this));
    // The activated signal also comes when the current entry is picked again, which a change of
    // index would not report, so the same entry can be ticked and then unticked.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { toggle_item(index); });
}

void CheckableCompetitionComboBox::add_check_item(const QString& text, const QString& value, bool checked)
{
    auto* item = new QStandardItem(text);
    item->setData(value, Qt::UserRole);
    item->setToolTip(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setData(checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    static_cast<QStandardItemModel*>(model())->appendRow(item);
    update_summary();
}

// Greys an entry out and adds the reason to its tooltip, or restores both. The tick is left alone,
// and an index outside the list does nothing.
void CheckableCompetitionComboBox::set_item_available(int index, bool available)
{
    auto* item = static_cast<QStandardItemModel*>(model())->item(index);
    if (!item)
        return;
    item->setEnabled(available);
    item->setToolTip(available
                         ? item->text()
                         : item->text() + QStringLiteral("\nMár foglalt ennél az indítási eseménynél."));
}

bool CheckableCompetitionComboBox::item_available(int index) const
{
    const auto* item = static_cast<QStandardItemModel*>(model())->item(index);
    return item && item->isEnabled();
}

bool CheckableCompetitionComboBox::is_checked(int index) const
{
    return itemData(index, Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Changes only the tick. The summary and the signal are left to the caller, so a loop over many
// entries updates them once at the end.
void CheckableCompetitionComboBox::set_checked(int index, bool checked)
{
    setItemData(index, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// Flips one entry and keeps "all competitions" exclusive: ticking it clears every other entry, and
// touching a single competition clears it. Greyed-out entries are ignored.
void CheckableCompetitionComboBox::toggle_item(int index)
{
    auto* item = static_cast<QStandardItemModel*>(model())->item(index);
    if (!item || !item->isEnabled())
        return;
    // The old state has to be read before the loops, because the first one also clears the entry
    // itself. If "all" was ticked, the loop clears it and setting it to not-true leaves nothing
    // ticked.
    const bool was = is_checked(index);
    if (itemData(index, Qt::UserRole).toString() == QLatin1String(ALL_COMPETITIONS)) {
        for (int other = 0; other < count(); ++other)
            set_checked(other, false);
        set_checked(index, !was);
    } else {
        for (int other = 0; other < count(); ++other) {
            if (itemData(other, Qt::UserRole).toString() == QLatin1String(ALL_COMPETITIONS))
                set_checked(other, false);
        }
        set_checked(index, !was);
    }
    if (m_clock)
        m_toggled_at = m_clock->monotonic();
    // The summary is refreshed before the signal goes out, so listeners find the box already up to
    // date.
    update_summary();
    emit selectionChanged();
}

void CheckableCompetitionComboBox::hidePopup()
{
    using namespace std::chrono_literals;
    // A request to close within 350 ms of a tick is ignored: after a tick at 1000 ms, one at 1200
    // is dropped and one at 1350 closes the list. Without a clock, or before the first tick, the
    // list closes as usual.
    if (m_clock && m_toggled_at && m_clock->monotonic() - *m_toggled_at < 350ms)
        return;
    QComboBox::hidePopup();
}

// Replaces all ticks at once. If "all" is among the values, it alone is ticked. Values with no
// entry are silently dropped, so missing entries must be added first, and selectionChanged is not
// emitted, so the caller refreshes the other rows itself.
void CheckableCompetitionComboBox::set_checked_values(const QStringList& values)
{
    const bool all = values.contains(QLatin1String(ALL_COMPETITIONS));
    for (int index = 0; index < count(); ++index) {
        const QString value = itemData(index, Qt::UserRole).toString();
        set_checked(index, all ? value == QLatin1String(ALL_COMPETITIONS) : values.contains(value));
    }
    update_summary();
}

// Values come in list order, not in the order they were ticked. checked_labels walks the list the
// same way, so both results match position by position, and rule_at relies on that.
QStringList CheckableCompetitionComboBox::checked_values() const
{
    QStringList values;
    for (int index = 0; index < count(); ++index) {
        if (is_checked(index))
            values << itemData(index, Qt::UserRole).toString();
    }
    return values;
}

QStringList CheckableCompetitionComboBox::checked_labels() const
{
    QStringList labels;
    for (int index = 0; index < count(); ++index) {
        if (is_checked(index))
            labels << itemText(index);
    }
    return labels;
}

// Counts the ticks to choose the text: "all" has its own wording, one tick shows that entry's
// label, and three ticks show "3 versenyszám kiválasztva".
QString CheckableCompetitionComboBox::summary_text() const
{
    const QStringList values = checked_values();
    if (values.contains(QLatin1String(ALL_COMPETITIONS)))
        return QStringLiteral("Minden versenyszám");
    if (values.size() == 1)
        return checked_labels().front();
    if (values.size() > 1)
        return QStringLiteral("%1 versenyszám kiválasztva").arg(values.size());
    return QStringLiteral("Nincs versenyszám kiválasztva");
}

void CheckableCompetitionComboBox::update_summary()
{
    const QStringList labels = checked_labels();
    // The closed box shows only a count for several ticks, so the tooltip lists each label on its
    // own line.
    setToolTip(labels.isEmpty() ? summary_text() : labels.join(QLatin1Char('\n')));
    update();
}

void CheckableCompetitionComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The stock box would paint the current entry's text, which says nothing about the ticks. Only
    // this text is replaced; the style still draws the frame and arrow.
    option.currentText = summary_text();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

LedWallScheduleDialog::LedWallScheduleDialog(const json& programs, const json& rules,
                                             const json& competitions, look::Prompter& prompter,
                                             const common::Clock& clock, QWidget* parent)
    : QDialog(parent), m_programs(programs.is_array() ? programs : json::array()),
      m_original_rules(rules.is_array() ? rules : json::array()),
      m_competitions(competitions.is_array() ? competitions : json::array()), m_prompter(prompter),
      m_clock(clock)
{
    setWindowTitle(QStringLiteral("Nagy LED-fal – Programozási idő"));
    resize(1220, 620);
    setMinimumSize(900, 480);
    look::apply_modern_dialog_style(this);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Programozási idő és automatikus műsorrend"));
    heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    layout->addWidget(heading);
    auto* explanation = new QLabel(QStringLiteral(
        "Itt kezelhető minden automatikus programindítás. A nagyobb prioritású szabály fut le előbb; a "
        "felülbírálás engedélyezésével egy már futó egyedi program is lecserélhető."));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    table = new QTableWidget(0, 8);
    table->setHorizontalHeaderLabels({QStringLiteral("Aktív"), QStringLiteral("Indítás eseménye"),
                                      QStringLiteral("Versenyszám(ok)"), QStringLiteral("LED-program"),
                                      QStringLiteral("Dátum és idő"), QStringLiteral("Időtartam"),
                                      QStringLiteral("Prioritás"), QStringLiteral("Felülbírál")});
    const int widths[] = {55, 180, 290, 180, 180, 110, 90, 95};
    for (int column = 0; column < 8; ++column)
        table->setColumnWidth(column, widths[column]);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->verticalHeader()->setVisible(false);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout;
    // The click handler runs long after this local lambda is gone, so it copies the trigger
    // pointer. That pointer must refer to a string literal or other text that outlives the dialog.
    const auto adder = [&](const QString& text, const char* trigger) {
        auto* add = new QPushButton(text);
        connect(add, &QPushButton::clicked, this,
                [this, trigger] { add_rule(QString::fromLatin1(trigger)); });
        buttons->addWidget(add);
    };
    adder(QStringLiteral("＋ Jegyzőkönyv megnyitása"), "protocol_open");
    adder(QStringLiteral("＋ Jegyzőkönyv bezárása"), "protocol_close");
    adder(QStringLiteral("＋ Pontos időpont"), "datetime");
    auto* remove = new QPushButton(QStringLiteral("Kijelölt szabály(ok) törlése"));
    look::set_variant(remove, QString::fromLatin1(look::VARIANT_DANGER));
    connect(remove, &QPushButton::clicked, this, [this] { remove_selected_rule(); });
    auto* sort = new QPushButton(QStringLiteral("Időrendi rendezés"));
    connect(sort, &QPushButton::clicked, this, [this] { sort_rules(); });
    buttons->addWidget(remove);
    buttons->addWidget(sort);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* note =
        new QLabel(QStringLiteral("Időtartam: 0 perc = a program kézi vagy másik szabály szerinti váltásig "
                                  "marad. Nagyobb prioritás = erősebb szabály."));
    note->setStyleSheet(QStringLiteral("color: #9fd3ff;"));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Műsorrend mentése"));
    look::set_variant(save, QString::fromLatin1(look::VARIANT_PRIMARY));
    auto* cancel = new QPushButton(QStringLiteral("Mégse"));
    connect(save, &QPushButton::clicked, this, [this] { validate_and_accept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(save);
    actions->addWidget(cancel);
    layout->addLayout(actions);

    // Entries that are not objects get no row and so are absent from the rules read back. An empty
    // schedule opens with one new row to fill in.
    for (const json& rule : m_original_rules) {
        if (rule.is_object())
            add_rule(field_text(rule, "trigger"), rule);
    }
    if (table->rowCount() == 0)
        add_rule(QStringLiteral("protocol_open"));
}

// Appends one row, filled from the rule if it is an object and with defaults otherwise. All cells
// are placed before the signals are connected and the clash checks run, because those read cells
// of every row without a null check.
void LedWallScheduleDialog::add_rule(const QString& requested, const json& rule)
{
    const bool existing = rule.is_object();
    const int row = table->rowCount();
    table->insertRow(row);
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now_utc().time_since_epoch()).count();
    QString id = existing ? field_text(rule, "id") : QString();
    // The row number keeps ids apart when several rules without one are loaded in the same
    // millisecond: row 2 at time 1000 becomes "automation-1000-2".
    if (id.isEmpty())
        id = QStringLiteral("automation-%1-%2").arg(now).arg(row);

    auto* enabled = new QCheckBox;
    const auto enabled_value = existing ? rule.find("enabled") : rule.end();
    // Only an explicit false switches a rule off; a missing or non-boolean value counts as
    // enabled. The override box further down works the other way round and needs an explicit true.
    enabled->setChecked(!(existing && enabled_value != rule.end() && enabled_value->is_boolean() &&
                          !enabled_value->get<bool>()));
    // The id is not shown in the table, so it travels on this checkbox, where rule_at picks it up.
    // It therefore survives editing and sorting.
    enabled->setProperty("rule_id", id);
    table->setCellWidget(row, ENABLED, enabled);

    auto* trigger = new QComboBox;
    for (const Trigger& each : TRIGGERS)
        trigger->addItem(QString::fromUtf8(each.label), QString::fromLatin1(each.value));
    QString wanted = existing ? field_text(rule, "trigger") : requested;
    // An unknown trigger falls back to the requested one, and if that is unknown as well, the
    // first entry is chosen.
    if (trigger->findData(wanted) < 0)
        wanted = requested;
    trigger->setCurrentIndex(std::max(0, trigger->findData(wanted)));
    table->setCellWidget(row, TRIGGER, trigger);
    widen_to_fit(table, TRIGGER, trigger);

    auto* competitions = new CheckableCompetitionComboBox;
    competitions->set_clock(&m_clock);
    competitions->setMinimumWidth(250);
    competitions->add_check_item(QStringLiteral("Minden versenyszám"),
                                 QString::fromLatin1(CheckableCompetitionComboBox::ALL_COMPETITIONS));
    for (const json& competition : m_competitions)
        competitions->add_check_item(competition_label(competition), field_text(competition, "id"));
    QStringList ticked;
    QStringList names;
    // The list form takes precedence over the single id. An empty list stays without ticks, while
    // an empty single id means all competitions. The "*" used here must equal ALL_COMPETITIONS,
    // which set_checked_values looks for.
    if (existing && rule.contains("competition_ids") && rule["competition_ids"].is_array()) {
        for (const json& value : rule["competition_ids"]) {
            if (!text_of(value).isEmpty())
                ticked << text_of(value);
        }
    } else if (existing) {
        const QString single = field_text(rule, "competition_id");
        ticked << (single.isEmpty() ? QStringLiteral("*") : single);
    } else {
        ticked << QStringLiteral("*");
    }
    if (existing && rule.contains("competition_names") && rule["competition_names"].is_array()) {
        for (const json& value : rule["competition_names"])
            names << text_of(value).trimmed();
    } else if (existing) {
        names << field_text(rule, "competition_name").trimmed();
    }
    // A rule may name a competition that is not in the current list. It gets an entry of its own
    // so that saving does not drop it: ids 7 and 9 with names "Kadet" and "Junior", and only 7
    // listed, add "Junior" with value 9.
    for (int position = 0; position < ticked.size(); ++position) {
        const QString& value = ticked[position];
        if (value == QLatin1String("*") || competitions->findData(value, Qt::UserRole) >= 0)
            continue;
        const QString name = position < names.size() ? names[position] : QString();
        competitions->add_check_item(name.isEmpty() ? value : name, value);
    }
    competitions->set_checked_values(ticked);
    table->setCellWidget(row, COMPETITIONS, competitions);

    auto* program = new QComboBox;
    program->setMinimumWidth(180);
    for (const json& each : m_programs) {
        if (!each.is_object())
            continue;
        const QString name = field_text(each, "name");
        program->addItem(name.isEmpty() ? QStringLiteral("Névtelen program") : name, field_text(each, "id"));
    }
    program->setCurrentIndex(std::max(0, program->findData(field_text(rule, "program_id"))));
    table->setCellWidget(row, PROGRAM, program);
    widen_to_fit(table, PROGRAM, program);

    auto* moment = new QDateTimeEdit;
    moment->setCalendarPopup(true);
    moment->setDisplayFormat(QStringLiteral("yyyy.MM.dd. HH:mm"));
    moment->setMinimumWidth(178);
    const auto at = existing ? rule.find("at_epoch_ms") : rule.end();
    // Without a stored time the field starts 300'000 ms, five minutes, after now.
    const long long at_ms = at != rule.end() && at->is_number() ? at->get<long long>() : now + 300'000;
    moment->setDateTime(QDateTime::fromMSecsSinceEpoch(at_ms));
    // moment_ms compares the field with this value to tell whether the minute has been changed.
    moment->setProperty("stored_ms", at_ms);
    moment->setToolTip(moment->dateTime().toString(moment->displayFormat()));
    connect(moment, &QDateTimeEdit::dateTimeChanged, moment,
            [moment] { moment->setToolTip(moment->dateTime().toString(moment->displayFormat())); });
    table->setCellWidget(row, MOMENT, moment);

    auto* duration = new QSpinBox;
    // The limit is one day in minutes, and the spin box cuts a larger stored value down to it, so
    // 2000 becomes 1440. At 0 the special text "váltásig" appears in place of the number.
    duration->setRange(0, 1440);
    duration->setSuffix(QStringLiteral(" perc"));
    duration->setSpecialValueText(QStringLiteral("váltásig"));
    duration->setValue(std::max(0, field_int(rule, "duration_minutes", 0)));
    table->setCellWidget(row, DURATION, duration);

    auto* priority = new QSpinBox;
    priority->setRange(0, 100);
    const auto stored_priority = existing ? rule.find("priority") : rule.end();
    // A stored 150 becomes 100 and a negative value 0; a missing or non-numeric priority starts in
    // the middle at 50.
    priority->setValue(stored_priority != rule.end() && stored_priority->is_number()
                           ? std::clamp(stored_priority->get<int>(), 0, 100)
                           : 50);
    table->setCellWidget(row, PRIORITY, priority);

    auto* override_active = new QCheckBox;
    override_active->setToolTip(QStringLiteral("Másik, már futó egyedi LED-program lecserélése"));
    const auto stored_override = existing ? rule.find("override_active") : rule.end();
    override_active->setChecked(stored_override != rule.end() && stored_override->is_boolean() &&
                                stored_override->get<bool>());
    table->setCellWidget(row, OVERRIDE, override_active);

    // The row is looked up when the signal arrives, because deleting rows above shifts the numbers
    // and a captured index would point at another rule. Connecting only now also keeps the initial
    // setCurrentIndex from running trigger_changed on a half-built row.
    connect(trigger, &QComboBox::currentIndexChanged, this, [this, trigger] {
        const int changed = row_of(trigger, TRIGGER);
        if (changed >= 0)
            trigger_changed(changed);
    });
    connect(competitions, &CheckableCompetitionComboBox::selectionChanged, this,
            [this] { refresh_availability(); });
    apply_enabling(row);
    refresh_availability();
    // A new row starts with "all" ticked, which clashes as soon as another row with its trigger
    // holds anything. It is then cleared and the user has to choose. Stored rules skip this and
    // keep their ticks even if they clash.
    if (!existing) {
        bool clashes = false;
        for (const QString& value : competitions->checked_values())
            clashes = clashes || value_conflicts(row, value);
        if (clashes) {
            competitions->set_checked_values({});
            refresh_availability();
        }
    }
    table->selectRow(row);
}

// Finds the row whose cell in this column is the given widget, or returns -1 if it is no longer in
// the table.
int LedWallScheduleDialog::row_of(const QWidget* cell, int column) const
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->cellWidget(row, column) == cell)
            return row;
    }
    return -1;
}

// Tells whether another row with the same trigger already claims this value. Rows with the
// "datetime" trigger never clash, since their competitions are switched off.
bool LedWallScheduleDialog::value_conflicts(int row, const QString& value) const
{
    const auto trigger_of = [this](int each) {
        return static_cast<QComboBox*>(table->cellWidget(each, TRIGGER))->currentData().toString();
    };
    const QString trigger = trigger_of(row);
    if (value.isEmpty() || trigger == QLatin1String("datetime"))
        return false;
    const QString all = QString::fromLatin1(CheckableCompetitionComboBox::ALL_COMPETITIONS);
    for (int other = 0; other < table->rowCount(); ++other) {
        if (other == row || trigger_of(other) != trigger)
            continue;
        const QStringList held =
            static_cast<CheckableCompetitionComboBox*>(table->cellWidget(other, COMPETITIONS))
                ->checked_values();
        // "All" overlaps with everything: if another row holds it, any value clashes, and asking
        // for it clashes with any tick elsewhere. With only 12 held there, 12 and "all" clash
        // while 15 is free.
        if (held.contains(all) || held.contains(value) || (value == all && !held.isEmpty()))
            return true;
    }
    return false;
}

void LedWallScheduleDialog::refresh_availability()
{
    // Ticking in one box changes what the others may tick; their own signals must not start it again.
    if (m_refreshing)
        return;
    m_refreshing = true;
    for (int row = 0; row < table->rowCount(); ++row) {
        auto* box = static_cast<CheckableCompetitionComboBox*>(table->cellWidget(row, COMPETITIONS));
        const QStringList ticked = box->checked_values();
        for (int index = 0; index < box->count(); ++index) {
            const QString value = box->itemData(index, Qt::UserRole).toString();
            // An entry ticked in its own row stays usable even if it clashes, otherwise the user
            // could not untick it to resolve the clash.
            box->set_item_available(index, ticked.contains(value) || !value_conflicts(row, value));
        }
        box->update_summary();
    }
    m_refreshing = false;
}

// Drops the ticks that are already taken under the row's new trigger. The combo box has changed by
// the time this runs, so value_conflicts compares with the new group: a row holding 12 and 15,
// moved to a trigger where 12 is taken, keeps 15.
void LedWallScheduleDialog::trigger_changed(int row)
{
    auto* box = static_cast<CheckableCompetitionComboBox*>(table->cellWidget(row, COMPETITIONS));
    QStringList kept;
    for (const QString& value : box->checked_values()) {
        if (!value_conflicts(row, value))
            kept << value;
    }
    if (kept != box->checked_values())
        box->set_checked_values(kept);
    for (int each = 0; each < table->rowCount(); ++each)
        apply_enabling(each);
    // Needed even when no tick was dropped: the row has left its old group, so its competitions
    // become free there and taken in the new one.
    refresh_availability();
}

// Exactly one of the two cells is active: the moment for "datetime", the competitions otherwise. A
// disabled box keeps its ticks, so they return when the trigger is switched back.
void LedWallScheduleDialog::apply_enabling(int row)
{
    auto* trigger = static_cast<QComboBox*>(table->cellWidget(row, TRIGGER));
    const bool moment = trigger->currentData().toString() == QLatin1String("datetime");
    table->cellWidget(row, COMPETITIONS)->setEnabled(!moment);
    table->cellWidget(row, MOMENT)->setEnabled(moment);
}

// Reads one row back into a rule. The casts are unchecked and rely on add_rule having put exactly
// these widget types into these columns.
json LedWallScheduleDialog::rule_at(int row) const
{
    const auto* enabled = static_cast<QCheckBox*>(table->cellWidget(row, ENABLED));
    const auto* trigger = static_cast<QComboBox*>(table->cellWidget(row, TRIGGER));
    const auto* competitions =
        static_cast<CheckableCompetitionComboBox*>(table->cellWidget(row, COMPETITIONS));
    const auto* program = static_cast<QComboBox*>(table->cellWidget(row, PROGRAM));
    const auto* moment = static_cast<QDateTimeEdit*>(table->cellWidget(row, MOMENT));
    const auto* duration = static_cast<QSpinBox*>(table->cellWidget(row, DURATION));
    const auto* priority = static_cast<QSpinBox*>(table->cellWidget(row, PRIORITY));
    const auto* override_active = static_cast<QCheckBox*>(table->cellWidget(row, OVERRIDE));
    const QString kind = trigger->currentData().toString();
    json ids = json::array();
    json names = json::array();
    for (const QString& value : competitions->checked_values())
        ids.push_back(value.toStdString());
    for (const QString& label : competitions->checked_labels())
        names.push_back(label.toStdString());
    // The single competition_id and competition_name repeat the first ticked entry, or are empty
    // without one. The time is null unless the trigger is "datetime", so a moment left in a
    // disabled field is not saved.
    return json{{"id", enabled->property("rule_id").toString().toStdString()},
                {"enabled", enabled->isChecked()},
                {"trigger", kind.toStdString()},
                {"competition_ids", ids},
                {"competition_names", names},
                {"competition_id", ids.empty() ? std::string() : ids[0].get<std::string>()},
                {"competition_name", names.empty() ? std::string() : names[0].get<std::string>()},
                {"program_id", program->currentData().toString().toStdString()},
                {"at_epoch_ms", kind == QLatin1String("datetime") ? json(moment_ms(*moment)) : json()},
                {"duration_minutes", duration->value()},
                {"priority", priority->value()},
                {"override_active", override_active->isChecked()}};
}

json LedWallScheduleDialog::rules() const
{
    json result = json::array();
    for (int row = 0; row < table->rowCount(); ++row)
        result.push_back(rule_at(row));
    // The rows carry no fired marks, so these are taken from the rules the dialog was opened with.
    // That list is never altered here, so the marks can still be found after sorting.
    return vyx::led::keep_fired_marks(result, m_original_rules);
}

void LedWallScheduleDialog::remove_selected_rule()
{
    // A selected row yields an index for each of its columns; the set reduces them to one number
    // per row and sorts them for the steps below.
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    // With nothing selected, the current row is taken; the user is asked to click a rule only if
    // there is none either.
    if (rows.empty() && table->currentRow() >= 0)
        rows.insert(table->currentRow());
    if (rows.empty()) {
        m_prompter.information(
            this, QStringLiteral("Szabály törlése"),
            QStringLiteral("Kattints a törölni kívánt programozási szabály valamelyik mezőjére."));
        return;
    }
    // The selection moves to the row that takes the place of the first deleted one, or to the new
    // last row. Of 5 rows, deleting 1 and 3 gives min(1, 2) = 1, and deleting row 4 gives min(4,
    // 3) = 3.
    const int next = std::min(*rows.begin(), table->rowCount() - static_cast<int>(rows.size()) - 1);
    // Deleting from the bottom up keeps the smaller row numbers valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        table->removeRow(*it);
    // The deleted rows may have held competitions that the remaining rows can now tick.
    refresh_availability();
    if (table->rowCount() > 0)
        table->selectRow(std::max(0, next));
}

void LedWallScheduleDialog::sort_rules()
{
    // The rules must be collected before the table is emptied, because emptying it destroys the
    // widgets that hold them. The rows are then rebuilt as existing rules, with their ids and
    // ticks.
    const json sorted = vyx::led::sorted_schedule_rules(rules());
    table->setRowCount(0);
    for (const json& rule : sorted)
        add_rule(field_text(rule, "trigger"), rule);
}

// Closes the dialog only if schedule_refusal has no objection to the collected rules. Otherwise
// its title and text are shown and the dialog stays open with every entry intact.
void LedWallScheduleDialog::validate_and_accept()
{
    if (const auto refusal = vyx::led::schedule_refusal(rules())) {
        m_prompter.warning(this, refusal->title, refusal->text);
        return;
    }
    accept();
}

} // namespace vyx::gui::led
