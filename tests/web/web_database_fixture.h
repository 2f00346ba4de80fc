/*
 * Gives a parameterised GoogleTest fixture a fresh database for each test, on the backend named by
 * the test parameter. Setup turns that name into a connection URL, opens the database on a fake
 * clock and creates the tables. Teardown closes it and, for PostgreSQL, drops the schema made for
 * the test; a non-empty schema name is what tells it to do so.
 */
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "../support/temp_dir.h"
#include "web/platform/database.h"

namespace vyx::web::test
{

inline const char* postgres_url()
{
    const char* url = std::getenv("VYX_TEST_POSTGRES_URL");
    return url != nullptr && *url != '\0' ? url : nullptr;
}

// Every backend the public web runs on: SQLite always, PostgreSQL when the CI cluster is there.
inline std::vector<std::string> backends()
{
    return {"sqlite_memory", "sqlite_file", "postgresql"};
}

inline std::string backend_name(const testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

// A fresh, migrated database of the backend under test, on a clock the test drives.
class WebDatabaseTest : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        DatabaseOptions options;
        options.clock = &clock;
        const std::string& backend = GetParam();
        if (backend == "postgresql") {
            const char* url = postgres_url();
            if (url == nullptr) {
                // GTEST_SKIP returns from SetUp here, so db stays null and m_schema empty;
                // TearDown still runs and copes with both.
                GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
            }
            // CTest runs tests in parallel processes: each gets a schema of its own.
            m_schema = "vyx_test_" + std::to_string(::getpid());
            {
                auto admin = Database::open(url, options);
                Session session = admin->session();
                // Process ids get reused, so a schema left by a run that died before TearDown may
                // already have this name, and CREATE SCHEMA would then fail.
                session.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
                session.execute("CREATE SCHEMA " + m_schema);
                session.commit();
            }
            const std::string base = url;
            // With process id 4711 and a URL without a query, this appends
            // ?options=-csearch_path%3Dvyx_test_4711, where %3D is the escaped equals sign.
            const std::string scoped = base + (base.find('?') == std::string::npos ? "?" : "&") +
                                       "options=-csearch_path%3D" + m_schema;
            db = Database::open(scoped, options);
        } else if (backend == "sqlite_file") {
            db = Database::open("sqlite:///" + (dir.path() / "web" / "vyx_web.db").string(), options);
        } else {
            db = Database::open("sqlite:///:memory:", options);
        }
        db->create_schema();
    }

    void TearDown() override
    {
        db.reset();
        if (!m_schema.empty()) {
            auto admin = Database::open(postgres_url());
            Session session = admin->session();
            session.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            session.commit();
        }
    }

    // options.clock points here; being declared before db, the clock is destroyed after it.
    common::FakeClock clock;
    vyx::test::TempDir dir;
    std::unique_ptr<Database> db;

private:
    std::string m_schema;
};

} // namespace vyx::web::test
