#include "gui/checkout/email_preview_dialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vyx::gui::checkout
{

EmailPreviewDialog::EmailPreviewDialog(const QString& subject, const QString& html, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("E-mail előnézet – %1").arg(subject));
    resize(900, 720);
    auto* column = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_browser->setReadOnly(true);
    m_browser->setOpenLinks(false);
    // The message as a mail reader shows it: its own dark text on a white page, whatever the look.
    m_browser->setStyleSheet(QStringLiteral("QTextBrowser { background: #ffffff; color: #172536; }"));
    m_browser->setHtml(html);
    column->addWidget(m_browser, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Bezárás"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

} // namespace vyx::gui::checkout
