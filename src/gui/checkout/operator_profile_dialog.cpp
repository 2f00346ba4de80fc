/*
 * Fills a modal dialog with the machine's operator profiles and stores the result when the
 * operator saves. The combo box is the working copy: add_profile and remove_profile change nothing
 * else, and activate_and_save writes its names to the settings first and then, when a sync
 * configuration is given, to the server. The server's list arrives later through
 * shared_list_loaded and is merged into the same box, which is searched by folded names.
 */
#include "gui/checkout/operator_profile_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/background_task_dispatcher.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/checkout/operator_profiles.h"
#include "gui/look/prompter.h"
#include "gui/look/theme.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::gui::checkout
{
namespace
{

const QString TITLE = QStringLiteral("Kezelői profil");

// The key by which two spellings of a name count as one; it is compared and sorted by, while the
// box shows the name as written.
std::string folded(const QString& name)
{
    return common::fold_text(name.toStdString());
}

} // namespace

OperatorProfileDialog::OperatorProfileDialog(app::SettingsStore& settings, look::Prompter& prompter,
                                             app::BackgroundTaskDispatcher* dispatcher,
                                             std::optional<net::client::SyncConfig> sync, QWidget* parent,
                                             double timeout)
    : QDialog(parent), m_settings(settings), m_prompter(prompter), m_dispatcher(dispatcher),
      m_sync(std::move(sync)), m_timeout(timeout)
{
    // As a child of the dialog, this dispatcher is destroyed with it.
    if (!m_dispatcher)
        m_dispatcher = new app::BackgroundTaskDispatcher(this);
    setWindowTitle(TITLE);
    setMinimumWidth(520);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Aktív kezelő"), this);
    heading->setObjectName(QStringLiteral("DialogTitle"));
    layout->addWidget(heading);
    auto* hint = new QLabel(QStringLiteral("Az extra tételek és pénztári műveletek ezzel a névvel kerülnek a "
                                           "tevékenységnaplóba. Műszakváltáskor válassz másik profilt."),
                            this);
    hint->setWordWrap(true);
    hint->setObjectName(QStringLiteral("DialogHint"));
    layout->addWidget(hint);

    m_choice = new QComboBox(this);
    m_choice->setEditable(false);
    m_choice->addItems(operator_profiles(m_settings));
    // findText gives -1 when the text is not in the box, and max turns that into the first entry.
    // The match is exact, which works because current_operator answers in the list's own spelling.
    m_choice->setCurrentIndex(std::max(0, m_choice->findText(current_operator(m_settings))));
    layout->addWidget(m_choice);

    auto* add_row = new QHBoxLayout;
    m_name_field = new QLineEdit(this);
    m_name_field->setPlaceholderText(QStringLiteral("Új kezelő teljes neve"));
    m_add_button = new QPushButton(QStringLiteral("Profil hozzáadása"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter in the name field
    // would also press one of them. With this off for every button here, Enter just adds the
    // profile.
    m_add_button->setAutoDefault(false);
    add_row->addWidget(m_name_field, 1);
    add_row->addWidget(m_add_button);
    layout->addLayout(add_row);

    m_remove_button = new QPushButton(QStringLiteral("Kijelölt profil eltávolítása"), this);
    m_remove_button->setAutoDefault(false);
    layout->addWidget(m_remove_button, 0, Qt::AlignLeft);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel_button = new QPushButton(QStringLiteral("Mégse"), this);
    m_cancel_button->setAutoDefault(false);
    m_save_button = new QPushButton(QStringLiteral("Aktiválás és mentés"), this);
    m_save_button->setAutoDefault(false);
    look::set_variant(m_save_button, QString::fromUtf8(look::VARIANT_PRIMARY));
    buttons->addWidget(m_cancel_button);
    buttons->addWidget(m_save_button);
    layout->addLayout(buttons);

    connect(m_name_field, &QLineEdit::returnPressed, this, &OperatorProfileDialog::add_profile);
    connect(m_add_button, &QPushButton::clicked, this, &OperatorProfileDialog::add_profile);
    connect(m_remove_button, &QPushButton::clicked, this, &OperatorProfileDialog::remove_profile);
    connect(m_save_button, &QPushButton::clicked, this, &OperatorProfileDialog::activate_and_save);
    connect(m_cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    look::apply_modern_dialog_style(this);

    // Started last, because the answer is merged into m_choice, which has to exist and hold the
    // local names by then.
    start_loading();
}

void OperatorProfileDialog::start_loading()
{
    if (!m_sync)
        return;
    // The job works on copies of the configuration and the timeout and does not touch the dialog,
    // so it may still be running after the dialog has gone.
    m_dispatcher->submit(
        LOAD_JOB,
        [config = *m_sync, timeout = m_timeout] {
            net::client::KavroSyncClient client(config, timeout);
            return client.operator_profiles();
        },
        true,
        [self = QPointer<OperatorProfileDialog>(this)](nlohmann::json answer) {
            // The pointer turns null when the dialog is destroyed; an answer that comes after that
            // is dropped.
            if (self)
                self->shared_list_loaded(answer);
        },
        // A shared list that cannot be had leaves the local one; nothing to tell the operator.
        [](const std::string&) {}, {}, false);
}

void OperatorProfileDialog::shared_list_loaded(const nlohmann::json& answer)
{
    QStringList shared;
    // An answer of another shape counts as an empty list, and a record without a textual name is
    // passed over, so one bad record does not cost the others.
    if (answer.is_object() && answer.contains("profiles") && answer["profiles"].is_array()) {
        for (const auto& record : answer["profiles"]) {
            if (!record.is_object() || !record.contains("name") || !record["name"].is_string())
                continue;
            const QString name =
                clean_operator_name(QString::fromStdString(record["name"].get<std::string>()));
            if (!name.isEmpty())
                shared.push_back(name);
        }
    }
    // Kept whole, with the names the box already lists, since activate_and_save finds the
    // deletions by looking for shared names that have left the box.
    m_shared_names = shared;
    QStringList missing;
    for (const auto& name : shared) {
        if (!listed(name) && !missing.contains(name))
            missing.push_back(name);
    }
    std::stable_sort(missing.begin(), missing.end(),
                     [](const QString& a, const QString& b) { return folded(a) < folded(b); });
    for (const auto& name : missing) {
        // Asked again because missing is filtered by exact text: "Kiss Anna" and "KISS ANNA" can
        // both be in it, and once the first is added the second counts as listed.
        if (!listed(name))
            m_choice->addItem(name);
    }
}

QStringList OperatorProfileDialog::listed_names() const
{
    QStringList names;
    for (int i = 0; i < m_choice->count(); ++i)
        names.push_back(m_choice->itemText(i));
    return names;
}

bool OperatorProfileDialog::listed(const QString& name) const
{
    const std::string key = folded(name);
    for (int i = 0; i < m_choice->count(); ++i) {
        if (folded(m_choice->itemText(i)) == key)
            return true;
    }
    return false;
}

void OperatorProfileDialog::add_profile()
{
    const QString name = clean_operator_name(m_name_field->text());
    if (name.isEmpty()) {
        m_prompter.information(this, TITLE, QStringLiteral("Add meg a kezelő nevét."));
        return;
    }
    // A name that is already listed in another spelling is selected as it stands instead of being
    // added twice.
    const std::string key = folded(name);
    for (int i = 0; i < m_choice->count(); ++i) {
        if (folded(m_choice->itemText(i)) == key) {
            m_choice->setCurrentIndex(i);
            m_name_field->clear();
            return;
        }
    }
    m_choice->addItem(name);
    m_choice->setCurrentIndex(m_choice->count() - 1);
    m_name_field->clear();
}

void OperatorProfileDialog::remove_profile()
{
    // The last profile stays, so the box keeps a current text to activate. Removal reaches the
    // settings and the server at saving, which is why cancelling undoes it.
    if (m_choice->count() <= 1) {
        m_prompter.information(this, TITLE, QStringLiteral("Legalább egy kezelői profil szükséges."));
        return;
    }
    m_choice->removeItem(m_choice->currentIndex());
}

void OperatorProfileDialog::activate_and_save()
{
    const QStringList names = listed_names();
    try {
        // The local save comes first and decides: when it raises, the dialog stays open and
        // nothing is sent to the server.
        save_operator_profiles(names, m_choice->currentText(), m_settings);
    } catch (const UserError& error) {
        m_prompter.information(this, TITLE, QString::fromUtf8(error.what()));
        return;
    }
    if (!m_sync) {
        accept();
        return;
    }
    std::vector<std::string> to_save;
    for (const auto& name : names)
        to_save.push_back(name.toStdString());
    // With A and B read from the server and B removed from the box, to_delete holds B. If the
    // shared list has not arrived, m_shared_names is empty and nothing is deleted there.
    std::vector<std::string> to_delete;
    for (const auto& shared : m_shared_names) {
        if (!listed(shared))
            to_delete.push_back(shared.toStdString());
    }
    // Both buttons stay off while the job runs, so a second click cannot submit the same save
    // again.
    m_save_button->setEnabled(false);
    m_cancel_button->setEnabled(false);
    const auto handle = m_dispatcher->submit(
        SAVE_JOB,
        [config = *m_sync, timeout = m_timeout, to_save, to_delete] {
            net::client::KavroSyncClient client(config, timeout);
            // An exception from one call ends the job there, and the names after it are not sent.
            for (const auto& name : to_save)
                client.save_operator_profile(name);
            for (const auto& name : to_delete)
                client.delete_operator_profile(name);
        },
        true, {},
        [self = QPointer<OperatorProfileDialog>(this)](const std::string& error) {
            if (!self)
                return;
            self->m_prompter.warning(
                self, QStringLiteral("Online kezelői profil"),
                QStringLiteral("A profil helyben elmentve, de a központi adatbázis most nem "
                               "érhető el:\n") +
                    QString::fromStdString(error));
        },
        [self = QPointer<OperatorProfileDialog>(this)] {
            // The dialog closes from this callback; the error callback before it just warns.
            if (self)
                self->accept();
        },
        false);
    // Without a handle the dialog is accepted at once: the settings are already written, and both
    // buttons have been disabled.
    if (!handle)
        accept();
}

} // namespace vyx::gui::checkout
