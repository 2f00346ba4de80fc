#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::settlement
{

// One saved invoice buyer of this desktop's directory; every value is text.
struct InvoicePartner
{
    std::string partner_id;
    std::string billing_name;
    std::string billing_address;
    std::string tax_number;
    std::string billing_email;
    std::string contact_name;
    std::string contact_phone;

    bool operator==(const InvoicePartner&) const = default;
};

common::Json to_json(const InvoicePartner& partner);
// The seven keys of a partner or a settlement record, trimmed; missing keys are empty.
InvoicePartner invoice_partner_from_json(const common::Json& value);

// 32 lower-case hex digits of a random UUID.
std::string new_partner_id();
// Every digit of a tax number, in order: "12345678-1-42" and "12345678142" are one buyer.
std::string normalized_tax_number(std::string_view value);
// Trimmed and case-folded; accents still count.
std::string folded_partner_name(std::string_view name);
// Any of address, tax number, e-mail, contact name or phone given: a name alone is not remembered.
bool has_partner_details(const InvoicePartner& partner);
// normalized_search_text of the six buyer values.
std::string partner_searchable_text(const InvoicePartner& partner);

// The directory of the plain settings key (it is one desktop's, not part of the shared billing
// settings). Missing, malformed or not an array: empty.
std::vector<InvoicePartner> read_partner_directory(const app::SettingsStore& settings);
// Writes the whole array and syncs the store.
void write_partner_directory(app::SettingsStore& settings, const std::vector<InvoicePartner>& partners);

// With tax digits the first partner having them (the name is not consulted), else the first of
// the same folded name; -1 when none.
int matching_partner_index(const std::vector<InvoicePartner>& partners, std::string_view tax_number,
                           std::string_view name);

// Adds or updates one buyer: found by id, tax digits or folded name; non-empty values replace,
// empty ones keep. An id-less candidate takes fallback_id. Answers the stored id, empty when the
// candidate has no name and nothing is stored.
std::string remember_partner(std::vector<InvoicePartner>& partners, InvoicePartner candidate,
                             const std::string& fallback_id);

// Fills the directory from saved settlement records without overwriting: new buyers are
// appended, known ones only get their gaps filled. Answers whether anything changed.
bool backfill_partners(std::vector<InvoicePartner>& partners, const std::vector<common::Json>& records);

// The window's save: with no active id, a record of the same tax digits or folded name takes the
// values; the record of the id is replaced whole, or the values are appended. Answers the id.
std::string save_edited_partner(std::vector<InvoicePartner>& partners, InvoicePartner edited,
                                const std::string& active_id);

// The contact defaults for the next new settlement: non-empty values that differ are written, the
// store synced once. Answers whether anything was written.
bool remember_contact_defaults(app::SettingsStore& settings, std::string_view email, std::string_view name,
                               std::string_view phone);

} // namespace vyx::gui::settlement
