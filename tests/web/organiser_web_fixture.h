#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "../support/web/real_public_web.h"
#include "http/client.h"
#include "web_database_fixture.h"

namespace vyx::web::test
{

// The real program in --public-web mode on the parameter's backend (SQLite, or the run's PostgreSQL
// cluster) with two organisers, org-1 and org-2, each with one desktop credential in desktops.
class OrganiserWebTest : public testing::TestWithParam<std::string>
{
protected:
    // Starts the program with the suite's own settings; skips the test on PostgreSQL without a cluster.
    void start_web(const vyx::test::EnvChanges& env)
    {
        if (GetParam() == "postgresql" && !postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        web = std::make_unique<vyx::test::RealPublicWeb>(dir.path(), GetParam(), env);
        child = web->child.get();
        ASSERT_TRUE(child->running()) << child->output();
        database_url = web->database_url;
        port = web->port;
        base = web->base;
        for (const char* license : {"org-1", "org-2"})
            desktops.push_back(web->organiser_desktop(license));
    }

    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = {}, http::Headers headers = {})
    {
        return web->call(method, path, body, std::move(headers));
    }

    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::string database_url;
    vyx::test::ChildProcess* child = nullptr;
    std::uint16_t port = 0;
    std::string base;
    std::vector<http::Headers> desktops;
};

} // namespace vyx::web::test
