/*
 * Builds a dialog that mirrors the visible fields of the course cards in larger editors and copies
 * changed texts back on saving. The constructor pairs each card field with its editor inside a
 * group per card, and save() walks those pairs. The cards are touched only in save(), so rejecting
 * the dialog needs no undo. Groups hold plain pointers to cards and their fields, which must
 * therefore outlive the dialog.
 */
#include "gui/main_window/course_data_editor.h"

#include <algorithm>
#include <vector>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/look/theme.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::main_window
{

CourseDataEditor::CourseDataEditor(QWidget* parent, std::vector<screens::CourseDataWidget*> cards,
                                   std::function<void()> changed)
    : QDialog(parent), m_changed(std::move(changed))
{
    setWindowTitle(QStringLiteral("Pályaadatok"));
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself when it closes, after accept() as well as reject(). It has to be
    // created with new, and a pointer to it must not be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(620);
    resize(680, sizeHint().height());
    auto* layout = new QVBoxLayout(this);
    auto* hint =
        new QLabel(QStringLiteral("Add meg a pálya adatait. Az alapidő, az időhatár és az ideális idő az "
                                  "aktuális elbírálás szerint frissül."),
                   this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    for (std::size_t index = 0; index < cards.size(); ++index) {
        screens::CourseDataWidget* card = cards[index];
        // The first card gets a group even while hidden; later ones are left out when hidden.
        // isHidden() looks at the card's own flag and not at its parents, so a card on a page that
        // is not showing still counts as shown.
        if (!card || (index > 0 && card->isHidden()))
            continue;
        QString title = card->title_label() ? card->title_label()->text().trimmed() : QString();
        // The heading is reused from the card without its closing colons, and a card with no
        // usable heading gets a default chosen by its position in the list.
        while (title.endsWith(u':'))
            title.chop(1);
        if (title.isEmpty())
            title = index == 0 ? QStringLiteral("Alappálya adatai")
                               : QStringLiteral("Összevetés / 2. fázis pályaadatai");
        auto* box = new QGroupBox(title, this);
        auto* form = new QFormLayout(box);
        Group group;
        group.card = card;
        // The third row edits the same card field in both cases; under table C only its label
        // changes, from time allowed to time limit.
        const std::tuple<QLineEdit*, QString, QString> rows[] = {
            {card->speed_input(), QStringLiteral("Iram"), QStringLiteral("m/perc")},
            {card->length_input(), QStringLiteral("Pályahossz"), QStringLiteral("m")},
            {card->time_allowed_input(),
             card->is_table_c() ? QStringLiteral("Időhatár") : QStringLiteral("Alapidő"),
             QStringLiteral("mp")},
            {card->time_limit_input(), QStringLiteral("Időhatár"), QStringLiteral("mp")},
            {card->ideal_time_input(), QStringLiteral("Ideális idő"), QStringLiteral("mp")},
            {card->qualification_percent_input(), QStringLiteral("Továbbjutók"), QStringLiteral("%")},
        };
        // The units share one column width, so the fields above each other end at one edge.
        std::vector<QLabel*> units;
        for (const auto& [field, label, unit] : rows) {
            // A hidden field gets no row and no pair, so save() leaves its text on the card as it
            // is and editor_for() returns null for it.
            if (!field || field->isHidden())
                continue;
            auto* editor = new QLineEdit(field->text(), box);
            editor->setPlaceholderText(field->placeholderText());
            editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Read-only carries over from the card, and save() skips such editors: a calculated
            // value is shown here but not written back.
            editor->setReadOnly(field->isReadOnly());
            if (field->isReadOnly()) {
                editor->setProperty("calculated", true);
                editor->setToolTip(QStringLiteral("Automatikusan számított érték"));
            }
            auto* line = new QHBoxLayout;
            line->addWidget(editor, 1);
            units.push_back(new QLabel(unit, box));
            line->addWidget(units.back());
            form->addRow(label, line);
            group.fields.emplace_back(field, editor);
        }
        int unit_width = 0;
        for (QLabel* unit : units)
            unit_width = std::max(unit_width, unit->sizeHint().width());
        for (QLabel* unit : units)
            unit->setMinimumWidth(unit_width);
        layout->addWidget(box);
        // Appending can relocate the groups already stored. The handlers connected below keep
        // references into m_groups, so nothing may be added to or removed from it after that
        // point.
        m_groups.push_back(std::move(group));
    }
    // Typing records the group's last edited field, once the groups stand still in memory.
    for (auto& group : m_groups)
        for (const auto& [field, editor] : group.fields)
            if (!editor->isReadOnly())
                QObject::connect(editor, &QLineEdit::textEdited, this,
                                 [&group, card_field = field] { group.last_edited = card_field; });
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save_button = buttons->addButton(QStringLiteral("Mentés"), QDialogButtonBox::AcceptRole);
    save_button->setDefault(true);
    look::set_variant(save_button, QStringLiteral("primary"));
    buttons->addButton(QStringLiteral("Mégse"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    look::apply_modern_dialog_style(this, false);
}

// Looks the field up by pointer identity, so it takes the card's own line edit and not the editor
// shown in the dialog.
QLineEdit* CourseDataEditor::editor_for(QLineEdit* card_field) const
{
    for (const auto& group : m_groups)
        for (const auto& [field, editor] : group.fields)
            if (field == card_field)
                return editor;
    return nullptr;
}

void CourseDataEditor::save()
{
    bool any = false;
    for (const auto& group : m_groups) {
        bool changed = false;
        for (const auto& [field, editor] : group.fields) {
            // The trimmed text is compared with what the card holds now, not with what it held
            // when the dialog opened. Typing "350 " over "350" is thus no change.
            const QString text = editor->text().trimmed();
            if (editor->isReadOnly() || text == field->text())
                continue;
            field->setText(text);
            changed = true;
        }
        // Recalculation waits until all of the group's texts are on the card, so it works on the
        // complete new set. The field passed is null if nobody typed in this group, because
        // textEdited does not fire for texts set by code.
        if (changed)
            group.card->recalculate(group.last_edited);
        any |= changed;
    }
    // One call covers all changed cards, and it comes before accept(), after every card has been
    // recalculated. An empty callback is allowed.
    if (any && m_changed)
        m_changed();
    accept();
}

} // namespace vyx::gui::main_window
