/*
 * Lets a caller-supplied function stand in for a dialog's modal loop.
 */
#include "gui/look/dialog_runner.h"

#include <QDialog>

namespace vyx::gui::look
{

int run_dialog(const DialogRunner& runner, QDialog& dialog)
{
    return runner ? runner(dialog) : dialog.exec();
}

} // namespace vyx::gui::look
