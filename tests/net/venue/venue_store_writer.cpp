// Writes live states, payment rows and extra items in a loop and prints one line for every change the
// store has acknowledged, until it is killed. The durability test kills it at random moments.
// With "concurrent" after the run, several threads write protocol rows of one event at once instead;
// with "events", each thread writes protocol rows of an event of its own.
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "net/venue/kavro_database.h"

namespace
{

void acknowledge(const std::string& line)
{
    // One write per line, straight to the descriptor: nothing waits in a buffer when the kill comes.
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(1, text.data() + written, text.size() - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

// Each thread raises the protocol of event 813 on the version it last saw and prints
// "proto <thread> <n> <protocol version>" for every change the store accepted.
int write_concurrently(vyx::net::venue::KavroDatabase& db)
{
    using vyx::net::venue::Json;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&db, t] {
            const std::string name = "t" + std::to_string(t);
            long long base = db.get_live("813").payload.value("protocol_snapshot_version", 0LL);
            for (long long n = 1; n < 1000000;) {
                auto result = db.put_live("813",
                                          Json{{"competition_id", "c1"},
                                               {"protocol_rows", Json::array({{{"by", name}, {"n", n}}})},
                                               {"protocol_base_version", base}},
                                          name);
                if (result.conflict) {
                    base = result.protocol_snapshot_version;
                    continue;
                }
                base = result.state.payload["protocol_snapshot_version"].get<long long>();
                acknowledge("proto " + name + " " + std::to_string(n) + " " + std::to_string(base));
                ++n;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return 0;
}

// Thread t raises the protocol of event "82<t>" and prints "event <event> <n> <row version> <protocol
// version>" for every change the store accepted.
int write_events(vyx::net::venue::KavroDatabase& db)
{
    using vyx::net::venue::Json;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&db, t] {
            const std::string event = "82" + std::to_string(t);
            long long base = db.get_live(event).payload.value("protocol_snapshot_version", 0LL);
            for (long long n = base + 1; n < 1000000; ++n) {
                auto result = db.put_live(event,
                                          Json{{"competition_id", "c1"},
                                               {"protocol_rows", Json::array({{{"by", event}, {"n", n}}})},
                                               {"protocol_base_version", base}},
                                          "t" + std::to_string(t));
                if (result.conflict)
                    return;
                base = result.state.payload["protocol_snapshot_version"].get<long long>();
                acknowledge("event " + event + " " + std::to_string(n) + " " +
                            std::to_string(result.state.version) + " " + std::to_string(base));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <database> <run>\n", argv[0]);
        return 2;
    }
    using vyx::net::venue::Json;
    vyx::net::venue::KavroDatabase db(argv[1]);
    const std::string run = argv[2];
    if (argc > 3 && std::string(argv[3]) == "concurrent")
        return write_concurrently(db);
    if (argc > 3 && std::string(argv[3]) == "events")
        return write_events(db);
    std::map<std::string, long long> versions;
    for (const auto& [key, record] : db.payment_rows("812"))
        versions[key] = record.version;

    for (long long i = 1; i < 1000000; ++i) {
        const long long seq = std::stoll(run) * 1000000 + i;
        Json rows = Json::array();
        for (int r = 0; r < 20; ++r)
            rows.push_back({{"row", r}, {"values", {{"rider", "Kovács Anna"}, {"faults", (i + r) % 12}}}});
        auto live = db.put_live(
            "812",
            Json{{"competition_id", "c1"},
                 {"seq", seq},
                 {"protocol_rows", rows},
                 {"protocol_base_version", db.get_live("812").payload.value("protocol_snapshot_version", 0)}},
            "tower");
        acknowledge("live " + std::to_string(live.state.version) + " " + std::to_string(seq));

        const std::string row_key = "r" + std::to_string(i % 4);
        auto synced = db.sync_payments(
            "812",
            Json::array({{{"row_key", row_key},
                          {"payload", {{"seq", seq}, {"paid", i % 2 == 0}, {"payment_note", "Készpénz"}}},
                          {"base_version", versions[row_key]}}}),
            "office");
        if (auto found = synced.accepted.find(row_key); found != synced.accepted.end()) {
            versions[row_key] = found->second.version;
            acknowledge("pay " + row_key + " " + std::to_string(found->second.version) + " " +
                        std::to_string(seq));
        }

        const std::string operation_id = "run" + run + "-" + std::to_string(i);
        auto applied = db.apply_extra_operations(
            "812",
            Json::array(
                {{{"operation_id", operation_id}, {"row_key", row_key}, {"label", "Box"}, {"delta", 1}}}),
            "office");
        if (auto found = applied.rows.find(row_key); found != applied.rows.end()) {
            versions[row_key] = found->second.version;
            acknowledge("extra " + operation_id + " " + row_key);
        }
    }
    return 0;
}
