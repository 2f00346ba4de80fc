#pragma once

#include <filesystem>
#include <string>

#include <QDialog>

#include "gui/look/dialog_runner.h"

class QTextBrowser;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::payments_window
{

// The change history of the downloaded charges: the sections built from the history file.
class DownloadHistoryDialog : public QDialog
{
public:
    DownloadHistoryDialog(const std::string& sections_html, QWidget* parent = nullptr);

    QTextBrowser* browser() const { return m_browser; }

private:
    QTextBrowser* m_browser = nullptr;
};

// Opens the viewer over the history file modally through the runner, or tells that there is no history yet.
void show_download_change_history(QWidget* parent, look::Prompter& prompter, const look::DialogRunner& runner,
                                  const std::filesystem::path& history_file);

} // namespace vyx::gui::payments_window
