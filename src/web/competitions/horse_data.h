#pragma once

#include <map>
#include <string>
#include <string_view>

#include "web/official/official_portal.h"

namespace vyx::web
{

// The official data of a horse as the federation portal's horse page shows it: official_id, chip,
// birth_year, size, color_sex, sire, dam, damsire, breeder and owner; empty when nothing was read.
using OfficialHorseData = std::map<std::string, std::string>;

// The keys above, in the order the profile lists them.
const std::vector<std::string>& official_horse_keys();

// The horse page's data for a horse number, read once per number while it stays among the 2,048
// most recently asked; a number that is not 1 to 24 letters, digits or "-" is never sent.
OfficialHorseData official_horse_contacts(const OfficialPortal& portal, const std::string& horse_number);

// One value of a horse page by its label: the rest of the list item after a span holding only the
// label, or the table cell after a cell holding only the label (optionally with ":"). Letter case
// and accented letters written as numeric character references do not matter; tags become blanks,
// entities are decoded, white space is collapsed; a missing label gives the empty text.
std::string horse_contact_value(std::string_view page, std::string_view label);
std::string horse_pedigree_value(std::string_view page, std::string_view label);

// HTML character references (numeric ones and the common named ones) decoded to UTF-8.
std::string decode_html_entities(std::string_view text);

} // namespace vyx::web
