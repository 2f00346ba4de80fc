/*
 * Passes the URL to QDesktopServices and returns its answer unchanged.
 */
#include "gui/look/url_opener.h"

#include <QDesktopServices>

namespace vyx::gui::look
{

bool DesktopUrlOpener::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace vyx::gui::look
