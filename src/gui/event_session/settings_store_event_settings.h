#pragma once

#include <string>

#include "app/settings_store.h"
#include "net/client/event_factory_reset.h"

namespace vyx::gui::event_session
{

// The desktop's settings store as the event factory reset removes an event's settings from it.
class SettingsStoreEventSettings final : public net::client::EventSettingsStore
{
public:
    explicit SettingsStoreEventSettings(app::SettingsStore& store) : m_store(store) {}
    void remove_group(const std::string& group) override;
    bool sync() override;

private:
    app::SettingsStore& m_store;
};

} // namespace vyx::gui::event_session
