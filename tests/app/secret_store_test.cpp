/*
 * Checks the memory, file and keychain-backed secret stores inside a temporary data folder. The
 * shared routine exercise puts the memory and file stores through the same steps, so both must
 * behave alike. The remaining tests look at what the file store leaves on disk and at which store
 * open_secret_store returns for a keychain that does or does not answer. Journal entries are read
 * back to tell a silent choice from a fallback.
 */
#include "app/secret_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "app/activity_log.h"

namespace vyx::app
{
namespace
{

namespace fs = std::filesystem;

// Availability is fixed at construction, while reads and writes go to a memory store whatever that
// answer is.
class FakeKeychain final : public SecretStore
{
public:
    explicit FakeKeychain(bool answers) : m_answers(answers) {}
    bool available() override { return m_answers; }
    std::optional<std::string> read(const std::string& key) override { return m_memory.read(key); }
    void write(const std::string& key, const std::string& value) override { m_memory.write(key, value); }
    void remove(const std::string& key) override { m_memory.remove(key); }

private:
    bool m_answers;
    MemorySecretStore m_memory;
};

class Secrets : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        set_activity_log_paths(std::nullopt);
    }
    void TearDown() override
    {
        set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }
};

// Masks the file type away: a regular file with st_mode 0100600 gives 0600.
mode_t mode_of(const fs::path& path)
{
    struct stat info
    {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The store must start without these keys, as the first check expects no value.
void exercise(SecretStore& store)
{
    EXPECT_FALSE(store.read("network/venue_key"));
    store.write("network/venue_key", "k3y-Ő");
    store.write("szamlazz_hu/agent_key", "agent");
    EXPECT_EQ(store.read("network/venue_key"), "k3y-Ő");
    store.write("network/venue_key", "rotated");
    EXPECT_EQ(store.read("network/venue_key"), "rotated");
    store.remove("network/venue_key");
    // Removing a key that was never written must pass quietly and leave the other entries alone.
    store.remove("never/there");
    EXPECT_FALSE(store.read("network/venue_key"));
    EXPECT_EQ(store.read("szamlazz_hu/agent_key"), "agent");
}

TEST_F(Secrets, MemoryAndFileStoresKeepReplaceAndRemove)
{
    MemorySecretStore memory;
    exercise(memory);
    FileSecretStore file(secret_file_path());
    exercise(file);
}

TEST_F(Secrets, FileStoreIsTheOwnersAloneAndSurvivesARestart)
{
    const fs::path file = secret_file_path();
    EXPECT_EQ(file, data_dir() / "secrets" / "secrets.json");
    {
        // The inner scope destroys this store before the file is opened again, so the later read
        // can find the token on disk only.
        FileSecretStore store(file);
        store.write("network/public_admin_token", "t0ken");
    }
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    FileSecretStore reopened(file);
    EXPECT_EQ(reopened.read("network/public_admin_token"), "t0ken");
}

TEST_F(Secrets, NoKeychainFallsBackToTheFileWithAJournalWarning)
{
    auto store = open_secret_store(std::make_unique<FakeKeychain>(false), secret_file_path());
    auto* file = dynamic_cast<FileSecretStore*>(store.get());
    // The assertion ends the test here on a null cast, before file is dereferenced.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file(), secret_file_path());
    store->write("nav_online/password", "titok-123");

    const auto entries = read_activities();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "Program");
    EXPECT_EQ(entries[0].severity, "error");
    // The warning may report the fallback but must not carry the secret's value into the journal.
    EXPECT_EQ(vyx::test::read_text_file(activity_log_paths().main).find("titok-123"), std::string::npos);
}

TEST_F(Secrets, AnsweringKeychainIsUsedWithoutWarning)
{
    auto keychain = std::make_unique<FakeKeychain>(true);
    // The raw pointer is taken before the move empties keychain, and serves for comparing
    // identity.
    SecretStore* expected = keychain.get();
    auto store = open_secret_store(std::move(keychain), secret_file_path());
    EXPECT_EQ(store.get(), expected);
    EXPECT_TRUE(read_activities().empty());
    EXPECT_FALSE(fs::exists(secret_file_path()));
}

} // namespace
} // namespace vyx::app
