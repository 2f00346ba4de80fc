#pragma once

#include <QString>

namespace vyx::gui::look
{

// Where a file dialog opens: the folder or file asked for, with the output folder standing in for a
// missing folder (an empty one, or a bare file name), never the program's working folder.
QString file_dialog_start(const QString& asked);

} // namespace vyx::gui::look
