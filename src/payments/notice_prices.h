#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel/charges_workbook.h"

namespace vyx::payments
{

// Prices the office types into the event notice. Every reader is a pure function of the text: a notice
// without recognisable prices gives empty results, nothing ever fails.

// Extra item label -> net price, in the order the labels first appear.
excel::OrderedMap<double> extra_prices_from_event_information(std::string_view information);
// Named box variant -> net price, in notice order.
excel::OrderedMap<double> box_extra_prices_from_event_information(std::string_view information);

struct BasePrices
{
    std::optional<double> box_fee;
    std::optional<double> facility_fee;

    bool operator==(const BasePrices&) const = default;
};
BasePrices base_prices_from_event_information(std::string_view information);

// The net price one notice line gives: 0 for "nincs"/"díjmentes"/"ingyenes", a gross ("bruttó")
// amount divided by 1.27 unrounded, nothing when the line holds no price.
std::optional<double> price_from_line(std::string_view line);

// The label of an extra price line without bullets, a trailing net/gross word and edge punctuation.
std::string clean_extra_label(std::string_view label);

// An extra item the public web offers its staff users.
struct ExtraCatalogItem
{
    std::string label;
    long long unit_price_huf = 0; // gross, whole forints
    std::string vat_rate;

    bool operator==(const ExtraCatalogItem&) const = default;
};

// The configured extras first, then the notice's box variants; a label already present (case-folded)
// is skipped, so a configured extra wins over a box variant of the same name.
std::vector<ExtraCatalogItem> operator_extra_catalog(
    const excel::OrderedMap<double>& extra_prices, const excel::OrderedMap<bool>& extra_vat,
    std::string_view event_information, bool box_vat_enabled = true,
    const std::map<std::string, std::string>& invoice_vat_rates = {}, std::string_view box_vat_rate = "27");

} // namespace vyx::payments
