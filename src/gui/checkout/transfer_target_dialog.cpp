/*
 * Shows a modal list of labels, narrowed by a search box, and hands back the label and target the
 * user settled on. The rows are added once in the order of m_targets, and filtering hides rows
 * without removing them, so a row number is also the index of its target. Typing runs filter,
 * which moves the current row to the first match. choice reads that row, and accept keeps the
 * dialog open while choice is empty.
 */
#include "gui/checkout/transfer_target_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "payments/checkout_rules.h"

namespace vyx::gui::checkout
{
namespace
{

// The search text and the labels both pass through here, so they are compared in the same
// normalized form.
QString folded(const QString& text)
{
    return QString::fromStdString(payments::normalized_name(text.toStdString()));
}

} // namespace

TransferTargetDialog::TransferTargetDialog(TransferTargets targets, const QString& prompt, QWidget* parent)
    : QDialog(parent), m_targets(std::move(targets))
{
    setWindowTitle(QStringLiteral("Tételek áthelyezése"));
    setMinimumSize(560, 440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    auto* prompt_label = new QLabel(prompt.isEmpty() ? QStringLiteral("Válassz célt:") : prompt, this);
    prompt_label->setWordWrap(true);
    layout->addWidget(prompt_label);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Keresés lovas vagy ló nevére…"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setAlternatingRowColors(true);
    for (const auto& [label, target] : m_targets)
        m_list->addItem(label);
    layout->addWidget(m_list, 1);
    m_empty = new QLabel(QStringLiteral("Nincs találat."), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->hide();
    layout->addWidget(m_empty);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Áthelyezés"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Mégse"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    // With no targets the current row stays at -1, which choice turns into an empty answer.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    connect(m_search, &QLineEdit::textChanged, this, &TransferTargetDialog::filter);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &TransferTargetDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TransferTargetDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus is set once control is back in the event loop, after the show event is done. m_search
    // is the context object, so the call is dropped if the field is gone by then.
    QTimer::singleShot(0, m_search, [search = m_search] { search->setFocus(); });
}

void TransferTargetDialog::set_search_text(const QString& text)
{
    m_search->setText(text);
}

void TransferTargetDialog::filter(const QString& text)
{
    const QString needle = folded(text);
    QListWidgetItem* first_visible = nullptr;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* entry = m_list->item(i);
        const bool shown = needle.isEmpty() || folded(entry->text()).contains(needle);
        entry->setHidden(!shown);
        if (shown && first_visible == nullptr)
            first_visible = entry;
    }
    m_empty->setVisible(first_visible == nullptr);
    // With no match the current row stays where it was, now hidden; choice checks for that.
    if (first_visible != nullptr)
        m_list->setCurrentItem(first_visible);
}

TransferChoice TransferTargetDialog::choice() const
{
    const int row = m_list->currentRow();
    // A hidden row counts as no choice, so a search without results can't return the label that
    // was current before it.
    if (row < 0 || row >= static_cast<int>(m_targets.size()) || m_list->item(row)->isHidden())
        return {};
    const auto& [label, target] = m_targets[static_cast<std::size_t>(row)];
    return {label, target};
}

void TransferTargetDialog::accept()
{
    if (!choice().label)
        return;
    QDialog::accept();
}

TransferChoice choose_transfer_target(QWidget* parent, const TransferTargets& targets, const QString& prompt,
                                      const look::DialogRunner& runner)
{
    TransferTargetDialog dialog(targets, prompt, parent);
    if (look::run_dialog(runner, dialog) != QDialog::Accepted)
        return {};
    return dialog.choice();
}

} // namespace vyx::gui::checkout
