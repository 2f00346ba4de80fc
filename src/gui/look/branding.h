#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/app_identity.h"

class QEvent;
class QLabel;
class QPixmap;
class QWidget;

namespace vyx::gui::look
{

using app::APP_NAME;
using app::APP_TITLE;
using app::APP_VERSION;

// Absolute paths of the logo pictures under the resource root (read-only data files).
extern const QString WIDE_LOGO_PATH;             // assets/branding/vyx-kavro-manager-wide.png
extern const QString EMBLEM_LOGO_PATH;           // assets/branding/vyx-kavro-manager-emblem.png
extern const QString CUSTOMER_DISPLAY_LOGO_PATH; // assets/branding/vyx-customer-display-logo.png
extern const QString PRINT_LOGO_PATH;            // assets/branding/vyx-logo-transparent-black-red.png
extern const QString WEB_LOGO_PATH;              // web_mvp/vyx_web/static/vyx-web-logo.png
extern const QString WEB_BACKGROUND_PATH;        // web_mvp/vyx_web/static/vyx-web-bg.png

// The picture at path scaled smoothly to fit width x height with its aspect ratio kept. A missing or
// unreadable file gives an empty picture, never a failure.
QPixmap scaled_logo(const QString& path = WIDE_LOGO_PATH, int width = 130, int height = 42);

// Keeps a window's corner logo in place: watches the window and the optional anchor and places the
// label left of the anchor, or in the window's bottom-right corner. A child of the window.
class CornerLogoController : public QObject
{
public:
    CornerLogoController(QWidget* window, QLabel* label, int margin, QWidget* anchor);
    ~CornerLogoController() override;

    void reposition();
    // Stops watching, forgets the window and the anchor, deletes the label.
    void dispose();

    QLabel* label() const { return m_label; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_anchor;
    QPointer<QLabel> m_label;
    int m_margin;
};

// Puts the wide logo on a white plate over the window, outside its layout and transparent to the
// mouse; an overlay already on the window is disposed first. Returns the label.
QLabel* install_corner_logo(QWidget* widget, int width = 104, int height = 34, int margin = 8,
                            QWidget* anchor_widget = nullptr);

// The HTML document with the wide logo block put in as the body's first child (or at the start when
// there is no complete body tag).
QString inject_print_logo(const QString& document_html, int width_px = 105);

} // namespace vyx::gui::look
