#pragma once

#include <filesystem>

class QWidget;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::settlement
{

// Prints a saved PDF through the print dialog, each page scaled to the printable area at no more
// than 300 dpi. False when the operator cancels; vyx::UserError with the operator text on failure.
bool print_pdf_document(look::Prompter& prompter, QWidget* parent, const std::filesystem::path& path);

} // namespace vyx::gui::settlement
