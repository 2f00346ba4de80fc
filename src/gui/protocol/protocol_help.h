#pragma once

#include <string_view>

#include <QString>

namespace vyx::gui::protocol
{

// The fill-in help of the protocol window as rich text: the entry block of the mode, the style
// block in style modes, then the common block.
QString protocol_help_html(std::string_view mode);

} // namespace vyx::gui::protocol
