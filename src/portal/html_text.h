#pragma once

#include <string>
#include <string_view>

namespace vyx::portal
{

// Decodes HTML character references (&amp; &#337; &#x151; and the named ones portal pages use).
std::string decode_character_references(std::string_view text);

// Every tag replaced by one blank.
std::string tags_to_blanks(std::string_view html);

// The comparison form of a page fragment: references decoded, tags as blanks, accents removed
// (NFKD without combining marks), white space collapsed and case folded ("Díjazás" -> "dijazas").
std::string folded_text(std::string_view html);

} // namespace vyx::portal
