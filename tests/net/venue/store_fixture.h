#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "common/json.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue::test
{

using Json = nlohmann::json;

// A fresh store in a temporary folder with a fixed source id and a clock the test moves.
class StoreTest : public testing::Test
{
protected:
    StoreTest() : source_env("VYX_CLOUD_SOURCE_ID", "s1") {}

    void SetUp() override
    {
        db = std::make_unique<KavroDatabase>(dir / "server" / "kavro.db", std::nullopt, clock);
    }

    // Runs a fixed query and gives back its first column of every row as text.
    std::vector<std::string> column(const std::string& sql)
    {
        auto statement = db->connection().prepare(sql);
        std::vector<std::string> values;
        while (statement.step())
            values.push_back(statement.text("value"));
        return values;
    }

    long long count(const std::string& sql)
    {
        auto statement = db->connection().prepare(sql);
        return statement.step() ? statement.integer("n") : -1;
    }

    // The stored text of an event's live state, joined with the protocol members stored apart.
    std::string stored_live_text(const std::string& event_id)
    {
        auto statement = db->connection().prepare(
            "SELECT l.payload AS payload, p.members AS members FROM live_state AS l LEFT JOIN "
            "live_state_protocol AS p ON p.event_id = l.event_id WHERE l.event_id = ?");
        statement.bind_all(event_id);
        if (!statement.step())
            return {};
        std::string text = statement.text("payload");
        return statement.is_null("members") ? text : whole_live_text(text, statement.text("members"));
    }

    // Every outbox row as {operation_id, event_id, entity_type, entity_key, entity_version, payload, state}.
    // A live state's row without a payload of its own shows the state of the live row it refers to
    // (null when that row is gone or at another version).
    std::vector<Json> outbox()
    {
        auto statement = db->connection().prepare(
            "SELECT o.*, l.payload AS live_payload, l.updated_at AS live_updated_at, "
            "l.updated_by AS live_updated_by, p.members AS live_members FROM cloud_outbox AS o "
            "LEFT JOIN live_state AS l ON l.event_id = o.event_id AND l.version = o.entity_version "
            "LEFT JOIN live_state_protocol AS p ON p.event_id = l.event_id ORDER BY o.created_at, o.rowid");
        std::vector<Json> rows;
        while (statement.step()) {
            Json payload = common::parse_json(statement.text("payload")).value_or(Json());
            if (statement.text("entity_type") == "live_state" && statement.text("payload").empty() &&
                !statement.is_null("live_payload")) {
                std::string live = statement.text("live_payload");
                if (!statement.is_null("live_members"))
                    live = whole_live_text(live, statement.text("live_members"));
                payload = Json{{"payload", common::parse_json(live).value_or(Json())},
                               {"updated_at", statement.text("live_updated_at")},
                               {"updated_by", statement.text("live_updated_by")}};
            }
            rows.push_back(Json{{"operation_id", statement.text("operation_id")},
                                {"event_id", statement.text("event_id")},
                                {"entity_type", statement.text("entity_type")},
                                {"entity_key", statement.text("entity_key")},
                                {"entity_version", statement.integer("entity_version")},
                                {"payload", std::move(payload)},
                                {"state", statement.text("state")}});
        }
        return rows;
    }

    vyx::test::TempDir dir;
    vyx::test::ScopedEnv source_env;
    common::FakeClock clock;
    std::unique_ptr<KavroDatabase> db;
};

} // namespace vyx::net::venue::test
