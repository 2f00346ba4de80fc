/*
 * Checks the search for a controller in its stages: which local addresses count, which hosts they
 * make worth trying, and which of those hosts is confirmed. The first two are tested on plain
 * data. The search itself runs against real listeners on loopback addresses, with the candidates,
 * the probes and the cancel test passed in through DiscoveryOptions. A host has to pass the port
 * probe before the controller check sees it.
 */
#include "led/huidu_discovery.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

namespace vyx::led
{
namespace
{

using Addresses = std::vector<std::string>;

TEST(HuiduDiscovery, OnlyUsableIpv4AddressesOfLiveInterfacesCount)
{
    const std::vector<InterfaceAddresses> interfaces = {
        {true,
         false,
         {{"192.168.1.20", "255.255.255.0"},
          {"fe80::1", "ffff:ffff:ffff:ffff::"},
          {"169.254.3.4", "255.255.0.0"},
          {"0.0.0.0", "0.0.0.0"},
          {"127.0.0.5", "255.0.0.0"},
          {"10.0.0.7", "not a mask"}}},
        {false, false, {{"10.1.1.1", "255.255.255.0"}}},
        {true, true, {{"127.0.0.1", "255.0.0.0"}}},
        {true, false, {{"172.16.4.2", "255.255.0.0"}}},
    };
    EXPECT_EQ(usable_ipv4_addresses(interfaces),
              (std::vector<LocalAddress>{{"192.168.1.20", "255.255.255.0"}, {"172.16.4.2", "255.255.0.0"}}));
}

TEST(HuiduDiscovery, CandidatesPutThePreferredHostFirstAndSkipOwnAddresses)
{
    struct Case
    {
        const char* name;
        std::vector<LocalAddress> local;
        std::string preferred;
        std::size_t count;
        // Only the head of the list is compared, so a case can check the order without spelling
        // out 253 addresses.
        Addresses first;
    };
    const Case cases[] = {
        {"nothing", {}, "", 0, {}},
        {"a name is no candidate", {}, "scoreboard.local", 0, {}},
        {"loopback is no candidate", {}, " 127.0.0.3 ", 0, {}},
        {"preferred inside the network, once",
         {{"192.168.1.20", "255.255.255.0"}},
         " 192.168.1.3 ",
         253,
         {"192.168.1.3", "192.168.1.1", "192.168.1.2", "192.168.1.4"}},
        {"a /16 is searched as its /24",
         {{"172.16.4.2", "255.255.0.0"}},
         "",
         253,
         {"172.16.4.1", "172.16.4.3"}},
        {"a /22 is searched whole", {{"10.0.1.9", "255.255.252.0"}}, "", 1021, {"10.0.0.1", "10.0.0.2"}},
        {"/30 without network and broadcast, own address skipped",
         {{"10.9.9.1", "255.255.255.252"}},
         "",
         1,
         {"10.9.9.2"}},
        {"a network listed twice and a second own address",
         {{"10.9.9.1", "255.255.255.252"}, {"10.9.9.2", "255.255.255.252"}},
         "",
         0,
         {}},
        {"a non-contiguous mask is skipped", {{"10.9.9.1", "255.0.255.0"}}, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto candidates = candidate_ipv4_addresses(c.local, c.preferred);
        EXPECT_EQ(candidates.size(), c.count);
        // Stops the test before the range below could run past the end of a list that is too
        // short.
        ASSERT_GE(candidates.size(), c.first.size());
        EXPECT_EQ(Addresses(candidates.begin(), candidates.begin() + c.first.size()), c.first);
        for (const auto& own : c.local)
            EXPECT_EQ(std::count(candidates.begin(), candidates.end(), own.address), 0);
        // A set drops duplicates, so equal sizes mean that no address is tried twice, not even a
        // preferred host that also lies in the network.
        EXPECT_EQ(std::set<std::string>(candidates.begin(), candidates.end()).size(), candidates.size());
    }
}

class HuiduDiscoveryListeners : public ::testing::Test
{
protected:
    // Listeners on 127.0.0.2 to 127.0.0.9, all on one free port.
    void SetUp() override
    {
        // The port the first listener got may be taken on another of the addresses by a parallel test:
        // then all of them start again on a new port.
        QString refused;
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            port = 0;
            refused.clear();
            for (int last = 2; last <= 9 && refused.isEmpty(); ++last) {
                auto server = std::make_unique<QTcpServer>();
                const QHostAddress address(QStringLiteral("127.0.0.%1").arg(last));
                if (!server->listen(address, port)) {
                    refused = server->errorString();
                    break;
                }
                port = server->serverPort();
                servers.push_back(std::move(server));
            }
            if (refused.isEmpty())
                return;
        }
        FAIL() << refused.toStdString();
    }
    // Eleven addresses, of which SetUp gives .10 to .12 no listener, so the search also meets
    // hosts that must not reach the controller check.
    Addresses candidates() const
    {
        Addresses out;
        for (int last = 2; last <= 12; ++last)
            out.push_back("127.0.0." + std::to_string(last));
        return out;
    }
    quint16 port = 0;
    std::vector<std::unique_ptr<QTcpServer>> servers;
};

TEST_F(HuiduDiscoveryListeners, TheAddressTheControllerCheckConfirmsIsFound)
{
    std::mutex mutex;
    Addresses checked;
    DiscoveryOptions options;
    options.candidates = candidates();
    options.controller_probe = [&](const std::string& host, int probe_port) {
        EXPECT_EQ(probe_port, port);
        // The lock lets the check be called from several threads at once.
        std::lock_guard guard(mutex);
        checked.push_back(host);
        return host == "127.0.0.6";
    };
    EXPECT_EQ(discover_huidu_controller(port, "", options), "127.0.0.6");
    for (const auto& host : checked)
        EXPECT_LE(std::stoi(host.substr(8)), 9) << "only open ports are checked: " << host;

    // Without the vendor library no address is ever confirmed.
    options.controller_probe = nullptr;
    EXPECT_EQ(discover_huidu_controller(port, "", options), std::nullopt);
}

TEST_F(HuiduDiscoveryListeners, ACancelledSearchReturnsNothing)
{
    DiscoveryOptions options;
    options.candidates = candidates();
    // Accepts every host, so only the cancel can leave the first search without a result.
    options.controller_probe = [](const std::string&, int) { return true; };
    std::atomic<int> probes{0};
    options.port_probe = [&](const std::string& host, int p) {
        ++probes;
        return tcp_port_open(host, p);
    };
    options.cancelled = [] { return true; };
    EXPECT_EQ(discover_huidu_controller(port, "", options), std::nullopt);
    EXPECT_EQ(probes, 0) << "cancelled before the first candidate";

    // Cancelled once the first candidate has been passed over: the scan ends at the next finished probe.
    std::atomic<bool> cancel{false};
    options.cancelled = [&] { return cancel.load(); };
    options.controller_probe = [&](const std::string& host, int) {
        cancel = true;
        return host != "127.0.0.2";
    };
    EXPECT_EQ(discover_huidu_controller(port, "", options), std::nullopt);
}

TEST(HuiduDiscovery, NoCandidatesEndsAtOnce)
{
    DiscoveryOptions options;
    // A list that is set but empty is taken as it stands and not filled from the local networks;
    // the probe below would throw.
    options.candidates = Addresses{};
    options.port_probe = [](const std::string&, int) -> bool { throw std::logic_error("probed"); };
    EXPECT_EQ(discover_huidu_controller(6101, "", options), std::nullopt);
}

} // namespace
} // namespace vyx::led
