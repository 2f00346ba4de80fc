#pragma once

#include <QList>
#include <QUrl>

namespace vyx::gui::look
{

// Hands an address or a local path to the desktop's default browser or handler.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when no handler took it.
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices.
class DesktopUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};

// Tests: remembers what it was asked to open.
class RecordingUrlOpener final : public UrlOpener
{
public:
    explicit RecordingUrlOpener(bool result = true) : m_result(result) {}
    bool open(const QUrl& url) override
    {
        m_opened.append(url);
        return m_result;
    }
    const QList<QUrl>& opened() const { return m_opened; }

private:
    bool m_result;
    QList<QUrl> m_opened;
};

} // namespace vyx::gui::look
