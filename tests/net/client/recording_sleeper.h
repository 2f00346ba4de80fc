#pragma once

#include <vector>

#include "net/client/sleeper.h"

namespace vyx::net::client::test
{

// Records the waits it is asked for instead of waiting.
class RecordingSleeper final : public Sleeper
{
public:
    void sleep(double seconds) override { waits.push_back(seconds); }
    std::vector<double> waits;
};

} // namespace vyx::net::client::test
