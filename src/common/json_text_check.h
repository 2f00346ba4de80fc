#pragma once

#include <string_view>

namespace vyx::common
{

// Whether text is already what dumps (default options) writes for the document it parses to, so it
// may be passed on as it is; false where that cannot be told without parsing.
bool is_compact_json_text(std::string_view text);

} // namespace vyx::common
