#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../venue_server.h"
#include "common/crypto.h"
#include "http/client.h"
#include "http/sync_credentials.h"
#include "real_public_web.h"
#include "web/payments/tower_accounting.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::test
{

// A real public web beside a real venue server whose replication worker pulls the web's reservation and
// commit commands, applies them in its own database and acknowledges them. The office's first payment row
// registers the venue server at the web; it then owns event 812, whose rider rows are r1 (a start of
// 1,500), r2 (a box of 800) and r3 (a box of 600).
class VenueRoad
{
public:
    static constexpr const char* VENUE_KEY = "venue-key-for-the-venue-road-tests-01";

    // Fatal failures end the caller's SetUp: call it inside ASSERT_NO_FATAL_FAILURE.
    void start(const std::filesystem::path& folder, EnvChanges web_env)
    {
        web = std::make_unique<RealPublicWeb>(folder, "sqlite", std::move(web_env));
        ASSERT_TRUE(web->child->running()) << web->child->output();
        token = web->token_of(web->organiser_desktop("org-1"));
        source = common::sha256_hex("vyx-local-first:" + http::own_machine_code());
        venue_folder = folder / "venue";
        db = web::Database::open(web->database_url);
        {
            auto session = db->session();
            web::insert(session, web::Record("events")
                                     .set("id", "812")
                                     .set("name", "Tavaszi Kupa")
                                     .set("owner_license_id", "org-1"));
            session.commit();
        }

        ASSERT_NO_FATAL_FAILURE(start_venue_server());
        http::ClientRequest first;
        first.method = "POST";
        first.url = venue + "/api/events/812/payments/sync";
        first.body = nlohmann::json{{"changes",
                                     nlohmann::json::array({{{"row_key", "r1"},
                                                             {"payload", {{"paid", false}, {"amount", 1500}}},
                                                             {"base_version", 0}}})}}
                         .dump();
        first.headers.set("Content-Type", "application/json");
        first.headers.set("X-Kavro-Key", VENUE_KEY);
        first.headers.set("X-Kavro-Client", "office-1");
        first.headers.set("X-Kavro-Role", "office");
        first.throw_on_error_status = false;
        const auto written = web->client.send(first);
        ASSERT_EQ(written.status, 200) << written.body;
        while (true) {
            ASSERT_TRUE(venue_child->running()) << venue_child->output();
            auto session = db->session();
            if (web::find(session, "kavro_server_nodes", web::Value{source}))
                break;
            session.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto session = db->session();
        web::Record bound("events");
        bound.set("id", "812").set("server_id", source);
        web::update(session, bound);
        for (const auto& [key, items] : std::vector<std::pair<std::string, std::string>>{
                 {"r1", R"([{"kind":"start","amount":1500,"desktop_item_id":"r1|start|1"}])"},
                 {"r2", R"([{"kind":"box","amount":800,"desktop_item_id":"r2|box|1"}])"},
                 {"r3", R"([{"kind":"box","amount":600,"desktop_item_id":"r3|box|1"}])"}}) {
            web::Record row("rider_invoices");
            row.set("event_id", "812")
                .set("row_key", key)
                .set("license_no", "L-1")
                .set("rider_name", "Kovács Éva")
                .set("horse_name", "Csillag")
                .set("total_huf", web::Value{1000.0})
                .set("items_json", items);
            rows.insert_or_assign(key, web::insert(session, row));
        }
        session.commit();
    }

    ~VenueRoad()
    {
        db.reset();
        venue_server.reset();
        web.reset();
    }

    // The venue server on its database of the road, replicating to the web; again after stop_venue_server.
    void start_venue_server()
    {
        venue_server = std::make_unique<VenueServer>(venue_folder, "127.0.0.1", 0, "127.0.0.1:0",
                                                     EnvChanges{{"VYX_VENUE_KEY", VENUE_KEY},
                                                                {"VYX_CLOUD_SYNC_URL", web->base},
                                                                {"VYX_CLOUD_SYNC_TOKEN", token}});
        venue_child = &venue_server->child();
        ASSERT_TRUE(venue_child->running()) << venue_child->output();
        venue = venue_server->url();
    }

    // Ends the venue server's process: the web's commands then wait.
    void stop_venue_server()
    {
        venue_child = nullptr;
        venue_server.reset();
    }

    web::Record event()
    {
        auto session = db->session();
        return *web::find(session, "events", web::Value{std::string("812")});
    }

    web::Record invoice(const std::string& key)
    {
        auto session = db->session();
        return *web::find(session, "rider_invoices", rows.at(key).value("id"));
    }

    // Asks for the reservation until the venue server has answered it.
    web::payments::ItemReservationState reserved(const std::vector<web::Record>& invoices,
                                                 const std::string& actor)
    {
        while (true) {
            auto session = db->session();
            auto state = web::payments::ensure_item_reservation(session, event(), invoices, actor);
            if (state.status != "pending" || !venue_child->running())
                return state;
            session.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::unique_ptr<RealPublicWeb> web;
    std::unique_ptr<VenueServer> venue_server;
    ChildProcess* venue_child = nullptr; // the venue server's process
    std::unique_ptr<web::Database> db;
    std::string venue;
    std::string source;
    std::string token; // the organiser desktop's sync token
    std::filesystem::path venue_folder;
    std::map<std::string, web::Record> rows;
};

} // namespace vyx::test
