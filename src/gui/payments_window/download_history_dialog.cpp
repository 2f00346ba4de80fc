/*
 * Shows the recorded download changes as HTML in a modal dialog, or a plain message when there is
 * nothing to show. The free function reads the history file and has it turned into HTML; the
 * dialog just displays the finished text it is given.
 */
#include "gui/payments_window/download_history_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "competition/snapshot_history.h"
#include "gui/look/prompter.h"
#include "payments/payment_history.h"

namespace vyx::gui::payments_window
{

DownloadHistoryDialog::DownloadHistoryDialog(const std::string& sections_html, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(payments::HISTORY_TITLE));
    resize(960, 650);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QString::fromUtf8(payments::HISTORY_HEADING), this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    layout->addWidget(heading);

    auto* note = new QLabel(QString::fromUtf8(payments::HISTORY_NOTE), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    m_browser = new QTextBrowser(this);
    m_browser->setHtml(QString::fromStdString(sections_html));
    // The stretch factor gives the browser the extra height when the dialog is enlarged.
    layout->addWidget(m_browser, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Bezárás"));
    // The Close button has the reject role, so it emits rejected and not accepted; without this
    // connection clicking it would leave the dialog open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void show_download_change_history(QWidget* parent, look::Prompter& prompter, const look::DialogRunner& runner,
                                  const std::filesystem::path& history_file)
{
    const competition::SnapshotHistory history(history_file);
    const auto sections = payments::download_history_html(history.entries());
    // No value means no sections to display, so the function returns before a dialog is built.
    if (!sections) {
        prompter.information(parent, QString::fromUtf8(payments::HISTORY_TITLE),
                             QString::fromUtf8(payments::HISTORY_EMPTY));
        return;
    }
    // The dialog lives on the stack and is destroyed when this function returns, so the runner
    // must not keep a reference to it.
    DownloadHistoryDialog dialog(*sections, parent);
    dialog.setModal(true);
    look::run_dialog(runner, dialog);
}

} // namespace vyx::gui::payments_window
