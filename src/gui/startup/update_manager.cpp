/*
 * Takes an update from check to installer: check() asks the server, on_check_done() offers the
 * version found, start_download() fetches the package, and on_download_done() launches it and
 * quits the application. Network work goes through the task dispatcher, whose callbacks hold a
 * QPointer and do nothing once the manager is gone. m_busy keeps a new check from starting during
 * a check or download, and m_closing silences results that arrive after close(). An automatic
 * check speaks up only when it has an update to offer; a manual one also reports failure or that
 * nothing newer exists.
 */
#include "gui/startup/update_manager.h"

#include <cstdio>

#include <QAction>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QWidget>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "gui/look/prompter.h"

namespace vyx::gui::startup
{
using Json = nlohmann::json;

namespace
{

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString mebibytes(std::uint64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

} // namespace

UpdateManager::UpdateManager(QWidget* parent, QAction* action, UpdateManagerDeps deps)
    : QObject(parent), m_parent(parent), m_action(action), m_deps(std::move(deps)),
      m_dispatcher(m_deps.dispatcher)
{
    // A dispatcher made here belongs to the manager; one passed in must outlive it, since only the
    // raw pointer is kept. The settings and the prompter have no fallback and are used without a
    // null check, so the caller must supply both.
    if (m_dispatcher == nullptr) {
        m_own_dispatcher = std::make_unique<app::BackgroundTaskDispatcher>();
        m_dispatcher = m_own_dispatcher.get();
    }
    if (m_deps.launcher == nullptr) {
        m_own_launcher = std::make_unique<app::SystemInstallerLauncher>();
        m_deps.launcher = m_own_launcher.get();
    }
    if (!m_deps.quit)
        m_deps.quit = [] { QCoreApplication::quit(); };
    if (m_deps.clock == nullptr)
        m_deps.clock = &common::SystemClock::instance();
}

UpdateManager::~UpdateManager()
{
    close();
}

void UpdateManager::set_busy(bool busy)
{
    m_busy = busy;
    if (m_action)
        m_action->setEnabled(!busy);
}

void UpdateManager::automatic_check()
{
    const QString last = m_deps.settings->value(QStringLiteral("updates/last_check_utc")).toString();
    // After a check at 08:00, one at 13:59 is skipped and one at 14:00 runs. A missing or
    // unreadable time counts as no earlier check.
    if (const auto when = common::parse_iso(last.toStdString())) {
        if (m_deps.clock->now_utc() - *when < std::chrono::hours(6))
            return;
    }
    check(false);
}

void UpdateManager::check(bool manual)
{
    if (m_closing)
        return;
    if (m_busy) {
        if (manual)
            m_deps.prompter->information(m_parent, QStringLiteral("Frissítés"),
                                         QStringLiteral("A frissítés ellenőrzése már folyamatban van."));
        return;
    }
    set_busy(true);
    // The time is stored before the request goes out, so a failed or manual check also starts the
    // six-hour pause for automatic ones.
    m_deps.settings->set_value(QStringLiteral("updates/last_check_utc"),
                               q(common::utc_iso(m_deps.clock->now_utc())));
    QString channel = m_deps.settings->value(QStringLiteral("updates/channel")).toString().trimmed();
    if (channel.isEmpty())
        channel = QStringLiteral("stable");
    // The task works on copies, so it need not reach into the manager or the settings while it
    // runs.
    const std::string base = m_deps.base_url;
    const std::string version = m_deps.current_version;
    const std::string channel_text = channel.toStdString();
    const auto handle = m_dispatcher->submit(
        "update_check",
        [base, version, channel_text] { return app::check_for_update(base, version, channel_text); }, false,
        [self = QPointer<UpdateManager>(this), manual](Json manifest) {
            if (self)
                self->on_check_done(manual, manifest);
        },
        [self = QPointer<UpdateManager>(this), manual](const std::string& message) {
            if (self)
                self->on_check_failed(manual, message);
        });
    // With no task started, the busy state is cleared here, or the action would stay disabled.
    if (!handle)
        set_busy(false);
}

void UpdateManager::on_check_failed(bool manual, const std::string& message)
{
    if (m_closing)
        return;
    set_busy(false);
    if (manual)
        m_deps.prompter->warning(m_parent, QStringLiteral("A frissítés nem ellenőrizhető"),
                                 QStringLiteral("A frissítési szerver most nem érhető el.\n\n") + q(message));
}

void UpdateManager::on_check_done(bool manual, const Json& manifest)
{
    if (m_closing)
        return;
    set_busy(false);
    // A reply that is no object, or has no "available" field, counts as no update.
    if (!manifest.is_object() || manifest.value("available", false) != true) {
        if (manual)
            m_deps.prompter->information(
                m_parent, QStringLiteral("Nincs új frissítés"),
                QStringLiteral("A %1 a legfrissebb elérhető verzió.").arg(q(m_deps.current_version)));
        return;
    }
    // The type is tested before get(), which would throw on anything but a string; the offer then
    // shows a blank version.
    const std::string latest = manifest.contains("latest_version") && manifest["latest_version"].is_string()
                                   ? manifest["latest_version"].get<std::string>()
                                   : std::string();
    QString text =
        QStringLiteral("Jelenlegi verzió: %1\nÚj verzió: %2\n\n").arg(q(m_deps.current_version), q(latest));
    const QString notes = manifest.contains("notes") && manifest["notes"].is_string()
                              ? q(manifest["notes"].get<std::string>())
                              : QString();
    if (!notes.trimmed().isEmpty())
        text += notes.left(1200) + QStringLiteral("\n\n");
    // A mandatory update only adds this sentence; the operator can still decline it.
    if (manifest.value("mandatory", false) == true)
        text += QStringLiteral("Ez a frissítés fontos javításokat tartalmaz.\n\n");
    text += QStringLiteral("Letöltöd és elindítod a frissítést?");
    if (m_deps.prompter->question(m_parent, QStringLiteral("Új VYX Kavro Manager verzió"), text, true))
        start_download(manifest);
}

void UpdateManager::start_download(const Json& manifest)
{
    // on_check_done() cleared the busy state before asking, so the download claims it again.
    set_busy(true);
    m_progress = new QProgressDialog(m_parent);
    m_progress->setWindowTitle(QStringLiteral("VYX Kavro Manager frissítés"));
    m_progress->setLabelText(QStringLiteral("A biztonságos frissítési csomag letöltése…"));
    m_progress->setCancelButton(nullptr);
    m_progress->setRange(0, 0);
    m_progress->setMinimumDuration(0);
    // With the defaults the dialog would reset and hide itself on reaching its maximum; here
    // close_progress() ends it.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->show();
    // The pointer is copied so that progress reports can be posted without reading the manager's
    // members from the download task.
    app::BackgroundTaskDispatcher* dispatcher = m_dispatcher;
    const Json copy = manifest;
    const auto handle = m_dispatcher->submit(
        "update_download",
        [copy, dispatcher, self = QPointer<UpdateManager>(this)] {
            return app::download_update(copy, {}, 60,
                                        [dispatcher, self](std::uint64_t received, std::uint64_t total) {
                                            // Reports reach the GUI thread only through the dispatcher; a
                                            // late one finds no dialog.
                                            dispatcher->post([self, received, total] {
                                                if (self)
                                                    self->on_progress(received, total);
                                            });
                                        });
        },
        false,
        [self = QPointer<UpdateManager>(this)](std::filesystem::path path) {
            if (self)
                self->on_download_done(path.string());
        },
        [self = QPointer<UpdateManager>(this)](const std::string& message) {
            if (self)
                self->on_download_failed(message);
        });
    // A refused task takes the path of a failed download, which removes the dialog shown above and
    // frees the action.
    if (!handle)
        on_download_failed("A frissítés háttérfeladata nem indítható.");
}

void UpdateManager::on_progress(std::uint64_t received, std::uint64_t total)
{
    if (m_closing || m_progress == nullptr)
        return;
    if (total == 0) {
        m_progress->setRange(0, 0);
        return;
    }
    // The bar counts kibibytes so that packages above 2 GiB still fit an int.
    const int maximum = static_cast<int>(total / 1024);
    // The minimum of 1 keeps a package under 1 KiB from giving the range 0 to 0, which Qt shows as
    // a busy indicator. For a total of 10485760 bytes the maximum is 10240, and 2621440 bytes
    // received set the value to 2560 and the label to "2.5 / 10.0 MB".
    m_progress->setRange(0, std::max(1, maximum));
    m_progress->setValue(static_cast<int>(std::min(received, total) / 1024));
    m_progress->setLabelText(
        QStringLiteral("Frissítés letöltése: %1 / %2 MB").arg(mebibytes(received), mebibytes(total)));
}

// Clearing the pointer makes a second call do nothing and lets on_progress() drop late reports.
void UpdateManager::close_progress()
{
    if (m_progress != nullptr) {
        m_progress->close();
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

void UpdateManager::on_download_failed(const std::string& message)
{
    if (m_closing)
        return;
    close_progress();
    set_busy(false);
    m_deps.prompter->warning(m_parent, QStringLiteral("A frissítés letöltése sikertelen"), q(message));
}

void UpdateManager::on_download_done(const std::string& path)
{
    if (m_closing)
        return;
    close_progress();
    set_busy(false);
    const bool yes = m_deps.prompter->question(
        m_parent, QStringLiteral("A frissítés letöltve"),
        QStringLiteral(
            "A csomag ellenőrzése sikerült. A telepítő most elindul, a VYX Kavro Manager pedig bezárul.\n\n"
            "Folytatod?"),
        true);
    if (!yes)
        return;
    // The application quits only after the installer has started; otherwise it stays open and
    // shows where the package lies.
    if (!m_deps.launcher->launch(path)) {
        m_deps.prompter->critical(m_parent, QStringLiteral("A telepítő nem indult el"),
                                  QStringLiteral("A fájl kézzel elindítható innen:\n") + q(path));
        return;
    }
    m_deps.quit();
}

void UpdateManager::close()
{
    if (m_closing)
        return;
    // Set first, so that a callback arriving during the steps below returns at once.
    m_closing = true;
    close_progress();
    // A dispatcher passed in is left running for its owner.
    if (m_own_dispatcher)
        m_own_dispatcher->close();
}

} // namespace vyx::gui::startup
