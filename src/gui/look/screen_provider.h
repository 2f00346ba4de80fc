#pragma once

#include <optional>

#include <QList>
#include <QRect>
#include <QString>

namespace vyx::gui::look
{

// One monitor as windows need it for placing themselves (the customer display's second screen).
struct ScreenInfo
{
    QString name;
    QRect geometry;
    QRect available_geometry;
    double device_pixel_ratio = 1.0;
    bool primary = false;
};

class ScreenProvider
{
public:
    virtual ~ScreenProvider() = default;
    // The primary screen first.
    virtual QList<ScreenInfo> screens() const = 0;
    std::optional<ScreenInfo> primary() const;
    // The first screen that is not the primary one.
    std::optional<ScreenInfo> secondary() const;
};

// The screens of the running application.
class ApplicationScreenProvider final : public ScreenProvider
{
public:
    QList<ScreenInfo> screens() const override;
};

// Tests: a fixed set of screens.
class FixedScreenProvider final : public ScreenProvider
{
public:
    explicit FixedScreenProvider(QList<ScreenInfo> screens) : m_screens(std::move(screens)) {}
    QList<ScreenInfo> screens() const override { return m_screens; }
    void set_screens(QList<ScreenInfo> screens) { m_screens = std::move(screens); }

private:
    QList<ScreenInfo> m_screens;
};

} // namespace vyx::gui::look
