/*
 * Keeps secrets in the system keychain through QtKeychain, turning each asynchronous job into a
 * blocking call. When built without QtKeychain, the same class reports itself unavailable and its
 * read, write and remove throw UserError.
 */
#include "app/secret_store.h"

#include "common/errors.h"

#if VYX_HAVE_QTKEYCHAIN
#include <QEventLoop>
#include <QString>

#include <qt6keychain/keychain.h>
#endif

namespace vyx::app
{

#if VYX_HAVE_QTKEYCHAIN
namespace
{

const QString SERVICE = QStringLiteral("VYX KavroManagerLumeryx");
const QString PROBE_KEY = QStringLiteral("vyx-keychain-probe");

// QtKeychain works asynchronously; the callers of a secret store want the answer now.
void run(QKeychain::Job& job)
{
    // The jobs live on their callers' stacks, so a job must not delete itself when it finishes.
    // The quit connection is made before the start so that the finished signal can't be missed.
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // This local loop goes on handling the thread's other events, so unrelated handlers can run
    // before the call returns.
    loop.exec();
}

} // namespace

KeychainSecretStore::KeychainSecretStore() = default;

bool KeychainSecretStore::available()
{
    // Probes once and keeps the answer, false included, for later calls. A missing probe entry
    // counts as available, because the keychain did answer.
    if (!m_available) {
        QKeychain::ReadPasswordJob job(SERVICE);
        job.setKey(PROBE_KEY);
        run(job);
        m_available = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    }
    return *m_available;
}

std::optional<std::string> KeychainSecretStore::read(const std::string& key)
{
    QKeychain::ReadPasswordJob job(SERVICE);
    job.setKey(QString::fromStdString(key));
    run(job);
    // A missing entry is a normal result and must be tested before the general error check, which
    // would turn it into an exception.
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw UserError("A rendszer kulcstartója nem olvasható.");
    return job.textData().toStdString();
}

void KeychainSecretStore::write(const std::string& key, const std::string& value)
{
    QKeychain::WritePasswordJob job(SERVICE);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(value));
    run(job);
    if (job.error() != QKeychain::NoError)
        throw UserError("A titkos adat nem menthető a rendszer kulcstartójába.");
}

void KeychainSecretStore::remove(const std::string& key)
{
    QKeychain::DeletePasswordJob job(SERVICE);
    job.setKey(QString::fromStdString(key));
    run(job);
    // Removing a key that isn't there succeeds, so a repeated removal does no harm.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw UserError("A titkos adat nem törölhető a rendszer kulcstartójából.");
}

#else

KeychainSecretStore::KeychainSecretStore() = default;

bool KeychainSecretStore::available()
{
    return false;
}

std::optional<std::string> KeychainSecretStore::read(const std::string&)
{
    throw UserError("A rendszer kulcstartója nem olvasható.");
}

void KeychainSecretStore::write(const std::string&, const std::string&)
{
    throw UserError("A titkos adat nem menthető a rendszer kulcstartójába.");
}

void KeychainSecretStore::remove(const std::string&)
{
    throw UserError("A titkos adat nem törölhető a rendszer kulcstartójából.");
}

#endif

} // namespace vyx::app
