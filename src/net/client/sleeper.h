#pragma once

namespace vyx::net::client
{

// Waits between attempts; tests give a recorder, so no test waits or measures real time.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;
};

class SystemSleeper final : public Sleeper
{
public:
    void sleep(double seconds) override;
    static SystemSleeper& instance();
};

} // namespace vyx::net::client
