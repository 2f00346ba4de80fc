/*
 * Supplies the logo pictures and places them on windows and in printed HTML. install_corner_logo
 * creates the label and a controller, both children of the window, and records the controller in a
 * window property so that a repeated install can dispose of the earlier pair. From then on the
 * controller's event filter moves the label whenever the window or the anchor changes.
 * inject_print_logo works on text alone and refers to the picture by a file address.
 */
#include "gui/look/branding.h"

#include <cmath>

#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include "app/paths.h"

namespace vyx::gui::look
{
namespace
{

// The window's controller, kept as a property so a second install finds the first.
constexpr const char* CONTROLLER_PROPERTY = "_vyx_corner_logo_controller";

QString resource_file(const char* relative)
{
    return QString::fromStdString((app::resource_root() / relative).generic_string());
}

} // namespace

// Filled during static initialisation, so a global object in another source file cannot rely on
// these paths being ready.
const QString WIDE_LOGO_PATH = resource_file("assets/branding/vyx-kavro-manager-wide.png");
const QString EMBLEM_LOGO_PATH = resource_file("assets/branding/vyx-kavro-manager-emblem.png");
const QString CUSTOMER_DISPLAY_LOGO_PATH = resource_file("assets/branding/vyx-customer-display-logo.png");
const QString PRINT_LOGO_PATH = resource_file("assets/branding/vyx-logo-transparent-black-red.png");
const QString WEB_LOGO_PATH = resource_file("web_mvp/vyx_web/static/vyx-web-logo.png");
const QString WEB_BACKGROUND_PATH = resource_file("web_mvp/vyx_web/static/vyx-web-bg.png");

QPixmap scaled_logo(const QString& path, int width, int height)
{
    QPixmap picture(path);
    if (picture.isNull())
        return QPixmap();
    // The tighter side decides: a 400 x 80 picture asked to fit 130 x 42 becomes 130 x 26.
    return picture.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

CornerLogoController::CornerLogoController(QWidget* window, QLabel* label, int margin, QWidget* anchor)
    : QObject(window), m_window(window), m_anchor(anchor), m_label(label), m_margin(margin)
{
    window->installEventFilter(this);
    if (anchor)
        anchor->installEventFilter(this);
}

CornerLogoController::~CornerLogoController()
{
    // The guarded pointers turn null when their widget is destroyed, so a controller deleted along
    // with its window skips this.
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_anchor)
        m_anchor->removeEventFilter(this);
}

void CornerLogoController::reposition()
{
    if (!m_window || !m_label)
        return;
    const int width = m_label->width();
    const int height = m_label->height();
    int left = 0;
    int top = 0;
    // The anchor counts only while it sits in the same top-level window; otherwise the label goes
    // to the bottom-right corner. The detour over global coordinates works at any nesting depth.
    if (m_anchor && m_anchor->window() == m_window->window()) {
        const QPoint corner = m_window->mapFromGlobal(m_anchor->mapToGlobal(QPoint(0, 0)));
        // With an anchor at (500, 10) and 40 high, a 104 x 34 label and margin 8, left is 500 -
        // 104 - 8 = 388 and top is 10 + 3 = 13. The lower bound keeps the label from leaving a
        // small window at the left or top.
        left = std::max(m_margin, corner.x() - width - m_margin);
        top = std::max(m_margin,
                       corner.y() + static_cast<int>(std::floor((m_anchor->height() - height) / 2.0)));
    } else {
        left = std::max(m_margin, m_window->width() - width - m_margin);
        top = std::max(m_margin, m_window->height() - height - m_margin);
    }
    m_label->move(left, top);
}

void CornerLogoController::dispose()
{
    if (m_window) {
        m_window->removeEventFilter(this);
        // The property is cleared only if it still names this controller, so a later one stays
        // registered.
        if (m_window->property(CONTROLLER_PROPERTY).value<QObject*>() == this)
            m_window->setProperty(CONTROLLER_PROPERTY, QVariant());
    }
    if (m_anchor)
        m_anchor->removeEventFilter(this);
    m_window.clear();
    m_anchor.clear();
    delete m_label.data();
    m_label.clear();
}

bool CornerLogoController::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
    case QEvent::WindowStateChange:
    case QEvent::ParentChange:
        reposition();
        // Raised again because a sibling widget added since could cover it.
        if (m_label)
            m_label->raise();
        break;
    default:
        break;
    }
    // The watched widget always gets the event as well.
    return QObject::eventFilter(watched, event);
}

QLabel* install_corner_logo(QWidget* widget, int width, int height, int margin, QWidget* anchor_widget)
{
    if (!widget)
        return nullptr;
    if (auto* earlier = widget->property(CONTROLLER_PROPERTY).value<QObject*>()) {
        // The cast relies on this property holding nothing but controllers. Disposing comes first,
        // since the label belongs to the window and would outlive a controller that was merely
        // deleted.
        static_cast<CornerLogoController*>(earlier)->dispose();
        delete earlier;
    }
    auto* label = new QLabel(widget);
    label->setObjectName(QStringLiteral("CornerLogo"));
    label->setFixedSize(width, height);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("QLabel#CornerLogo { background-color: rgba(255, 255, 255, 225); "
                                        "border-radius: 4px; padding: 2px; }"));
    label->setPixmap(scaled_logo(WIDE_LOGO_PATH, width, height));

    auto* controller = new CornerLogoController(widget, label, margin, anchor_widget);
    widget->setProperty(CONTROLLER_PROPERTY, QVariant::fromValue<QObject*>(controller));
    // Placed before it is shown, so it does not appear at the top-left corner first.
    controller->reposition();
    label->show();
    label->raise();
    return label;
}

QString inject_print_logo(const QString& document_html, int width_px)
{
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(WIDE_LOGO_PATH).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // Both values go into one arg call, so percent codes in the address, such as %20, are not
    // taken for place markers.
    const QString block =
        QStringLiteral(
            "<div class=\"vyx-print-logo\" style=\"position:absolute; top:2mm; right:2mm; z-index:9999; "
            "margin:0; padding:0; border:0; background:transparent;\"><img src=\"%1\" width=\"%2\" "
            "style=\"margin:0; padding:0; border:0;\"></div>")
            .arg(uri.toHtmlEscaped(), QString::number(width_px));
    // The block goes after the closing bracket of the tag, so attributes of the body stay intact.
    const qsizetype body = document_html.indexOf(QStringLiteral("<body"), 0, Qt::CaseInsensitive);
    if (body >= 0) {
        const qsizetype close = document_html.indexOf(QLatin1Char('>'), body);
        if (close >= 0)
            return document_html.left(close + 1) + block + document_html.mid(close + 1);
    }
    return block + document_html;
}

} // namespace vyx::gui::look
