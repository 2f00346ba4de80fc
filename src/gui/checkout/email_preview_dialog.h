#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace vyx::gui::checkout
{

// One rendered e-mail as its recipient will see the HTML body.
class EmailPreviewDialog : public QDialog
{
public:
    EmailPreviewDialog(const QString& subject, const QString& html, QWidget* parent = nullptr);

    QTextBrowser* browser() const { return m_browser; }

private:
    QTextBrowser* m_browser = nullptr;
};

} // namespace vyx::gui::checkout
