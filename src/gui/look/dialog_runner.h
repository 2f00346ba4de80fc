#pragma once

#include <functional>

class QDialog;

namespace vyx::gui::look
{

// Runs a dialog modally and gives its result; windows take one so that tests answer dialogs without a
// nested event loop.
using DialogRunner = std::function<int(QDialog&)>;

// Runs the dialog through the runner, or through QDialog::exec when no runner is set.
int run_dialog(const DialogRunner& runner, QDialog& dialog);

} // namespace vyx::gui::look
