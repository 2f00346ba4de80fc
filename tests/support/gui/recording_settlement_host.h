#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "gui/settlement/settlement_host.h"

namespace vyx::test
{

// A settlement desk's host that records what the desk asks of it ("activate payment",
// "show_settings invoicing", "refresh_customer_display", "start_network_sync") and answers with the
// rows, revision and transfers a test sets.
class RecordingSettlementHost final : public gui::settlement::SettlementHost
{
public:
    std::vector<std::string> calls;
    std::optional<std::vector<payments::PaymentRow>> rows;
    long long revision = 0;
    bool network_sync = false;
    std::vector<std::map<std::string, std::string>> imported_transfers;
    gui::settlement::SettlementHostSignals signals_source;

    gui::settlement::SettlementHostSignals* host_signals() override { return &signals_source; }
    std::optional<std::vector<payments::PaymentRow>> current_rows() const override { return rows; }
    long long accounting_items_revision() const override { return revision; }
    bool offers_item_transfers() const override { return true; }
    void import_item_transfers(const std::map<std::string, std::string>& transfers) override
    {
        imported_transfers.push_back(transfers);
    }
    void refresh_customer_display() override { calls.push_back("refresh_customer_display"); }
    bool offers_network_sync() const override { return network_sync; }
    void start_network_sync() override { calls.push_back("start_network_sync"); }
    void activate(const QString& key) override { calls.push_back("activate " + key.toStdString()); }
    void show_settings(const QString& key) override { calls.push_back("show_settings " + key.toStdString()); }
};

} // namespace vyx::test
