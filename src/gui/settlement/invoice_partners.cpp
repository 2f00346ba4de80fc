/*
 * Keeps the invoice buyers as a vector that is read from and written to one settings value as a
 * JSON array, and decides when two buyers are the same. The functions that change the vector work
 * in memory; the caller must follow them with write_partner_directory to make the result last.
 * They share existing_index for matching but differ in what wins: remember_partner lets fresh
 * non-empty values win, backfill_partners lets stored ones win, and save_edited_partner replaces
 * the whole record, blanks included.
 */
#include "gui/settlement/invoice_partners.h"

#include <array>
#include <cctype>
#include <utility>

#include <QUuid>

#include "app/settings_store.h"
#include "billing/settlement_items.h"
#include "common/text.h"

namespace vyx::gui::settlement
{
namespace
{

// Holds the array as JSON text in a single string, so one write replaces the whole directory.
const QString DIRECTORY_KEY = QStringLiteral("szamlazz_hu/partner_directory");

// The six buyer values, in the order of the form.
std::array<std::string*, 6> buyer_values(InvoicePartner& partner)
{
    return {&partner.billing_name,  &partner.billing_address, &partner.tax_number,
            &partner.billing_email, &partner.contact_name,    &partner.contact_phone};
}

// Same order as the overload above; the merge loops pair the two arrays by index, so a change to
// one must be made in both.
std::array<const std::string*, 6> buyer_values(const InvoicePartner& partner)
{
    return {&partner.billing_name,  &partner.billing_address, &partner.tax_number,
            &partner.billing_email, &partner.contact_name,    &partner.contact_phone};
}

// Turns whatever stands under the key into trimmed text. A number such as 12345678 becomes
// "12345678" through dump, while null, a missing key or a value that is no object gives an empty
// string.
std::string text_at(const common::Json& value, const char* key)
{
    if (!value.is_object())
        return {};
    const auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return {};
    return common::trim(it->is_string() ? it->get<std::string>() : it->dump());
}

// The first partner of the same id, tax digits or folded name; -1 when none.
int existing_index(const std::vector<InvoicePartner>& partners, const std::string& id,
                   const std::string& digits, const std::string& folded)
{
    for (std::size_t index = 0; index < partners.size(); ++index) {
        const InvoicePartner& entry = partners[index];
        // Empty ids and digits are skipped, or records lacking them would match each other. The
        // name has no such guard, so callers refuse blank names first. Position decides, not the
        // kind of match: if record 0 has the name and record 1 has the id, the answer is 0.
        if ((!id.empty() && entry.partner_id == id) ||
            (!digits.empty() && normalized_tax_number(entry.tax_number) == digits) ||
            folded_partner_name(entry.billing_name) == folded)
            return static_cast<int>(index);
    }
    return -1;
}

} // namespace

common::Json to_json(const InvoicePartner& partner)
{
    return common::Json{{"partner_id", partner.partner_id},           {"billing_name", partner.billing_name},
                        {"billing_address", partner.billing_address}, {"tax_number", partner.tax_number},
                        {"billing_email", partner.billing_email},     {"contact_name", partner.contact_name},
                        {"contact_phone", partner.contact_phone}};
}

InvoicePartner invoice_partner_from_json(const common::Json& value)
{
    InvoicePartner partner;
    partner.partner_id = text_at(value, "partner_id");
    partner.billing_name = text_at(value, "billing_name");
    partner.billing_address = text_at(value, "billing_address");
    partner.tax_number = text_at(value, "tax_number");
    partner.billing_email = text_at(value, "billing_email");
    partner.contact_name = text_at(value, "contact_name");
    partner.contact_phone = text_at(value, "contact_phone");
    return partner;
}

std::string new_partner_id()
{
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

std::string normalized_tax_number(std::string_view value)
{
    std::string digits;
    for (const char c : value) {
        // The cast matters because bytes of accented UTF-8 letters can be negative as char, which
        // isdigit must not be given.
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    return digits;
}

std::string folded_partner_name(std::string_view name)
{
    return common::fold_text(common::trim(name));
}

bool has_partner_details(const InvoicePartner& partner)
{
    // The name is left out on purpose of this test, and values of spaces count as not given.
    for (const std::string* value : {&partner.billing_address, &partner.tax_number, &partner.billing_email,
                                     &partner.contact_name, &partner.contact_phone}) {
        if (!common::trim(*value).empty())
            return true;
    }
    return false;
}

std::string partner_searchable_text(const InvoicePartner& partner)
{
    std::string joined;
    // The space after each value keeps the end of one from running into the start of the next, so
    // a search does not find text that spans two fields unnoticed.
    for (const std::string* value : buyer_values(partner))
        joined += *value + " ";
    return vyx::billing::normalized_search_text(joined);
}

std::vector<InvoicePartner> read_partner_directory(const app::SettingsStore& settings)
{
    std::vector<InvoicePartner> partners;
    const std::optional<common::Json> stored =
        common::try_parse_plain_json(settings.text(DIRECTORY_KEY).toStdString());
    if (!stored || !stored->is_array())
        return partners;
    for (const common::Json& entry : *stored) {
        // Elements that are no objects are dropped, while objects with missing keys are kept with
        // empty values, even without an id. The functions that change the directory give such a
        // record an id when they match it.
        if (entry.is_object())
            partners.push_back(invoice_partner_from_json(entry));
    }
    return partners;
}

void write_partner_directory(app::SettingsStore& settings, const std::vector<InvoicePartner>& partners)
{
    common::Json array = common::Json::array();
    for (const InvoicePartner& partner : partners)
        array.push_back(to_json(partner));
    settings.set_value(DIRECTORY_KEY, QString::fromStdString(array.dump()));
    settings.sync();
}

int matching_partner_index(const std::vector<InvoicePartner>& partners, std::string_view tax_number,
                           std::string_view name)
{
    const std::string digits = normalized_tax_number(tax_number);
    if (!digits.empty()) {
        for (std::size_t index = 0; index < partners.size(); ++index) {
            if (normalized_tax_number(partners[index].tax_number) == digits)
                return static_cast<int>(index);
        }
        // Tax digits settle the answer alone. Looking for "12345678" does not find a stored
        // "12345678142", and a record of the same name is not tried either.
        return -1;
    }
    if (common::trim(name).empty())
        return -1;
    const std::string folded = folded_partner_name(name);
    for (std::size_t index = 0; index < partners.size(); ++index) {
        if (folded_partner_name(partners[index].billing_name) == folded)
            return static_cast<int>(index);
    }
    return -1;
}

std::string remember_partner(std::vector<InvoicePartner>& partners, InvoicePartner candidate,
                             const std::string& fallback_id)
{
    // The round trip through JSON trims all seven values, so the empty checks below also catch
    // values of spaces.
    candidate = invoice_partner_from_json(to_json(candidate));
    if (candidate.billing_name.empty())
        return {};
    // Done before the search, so a record that already has the fallback id is found and updated,
    // even if its name and tax number differ.
    if (candidate.partner_id.empty())
        candidate.partner_id = fallback_id;
    const int found =
        existing_index(partners, candidate.partner_id, normalized_tax_number(candidate.tax_number),
                       folded_partner_name(candidate.billing_name));
    if (found < 0) {
        if (candidate.partner_id.empty())
            candidate.partner_id = new_partner_id();
        partners.push_back(candidate);
        return candidate.partner_id;
    }
    InvoicePartner& entry = partners[static_cast<std::size_t>(found)];
    // An id already stored stays, even when the match came by name or tax number and the candidate
    // brought another. The answer may therefore differ from the candidate's id.
    if (entry.partner_id.empty())
        entry.partner_id = candidate.partner_id.empty() ? new_partner_id() : candidate.partner_id;
    // These point into the stored record, so writing through them changes the directory itself;
    // the vector must not grow while they are in use.
    const auto values = buyer_values(entry);
    const auto fresh = buyer_values(std::as_const(candidate));
    for (std::size_t index = 0; index < values.size(); ++index) {
        // With a stored e-mail "a" and phone "1", a candidate with e-mail "b" and no phone leaves
        // "b" and "1".
        if (!fresh[index]->empty())
            *values[index] = *fresh[index];
    }
    return entry.partner_id;
}

bool backfill_partners(std::vector<InvoicePartner>& partners, const std::vector<common::Json>& records)
{
    bool changed = false;
    for (const common::Json& record : records) {
        InvoicePartner buyer = invoice_partner_from_json(record);
        // Matching here goes by tax digits or name alone, and an appended buyer gets an id of its
        // own instead of one carried by the record.
        buyer.partner_id.clear();
        if (buyer.billing_name.empty() || !has_partner_details(buyer))
            continue;
        const int found = existing_index(partners, {}, normalized_tax_number(buyer.tax_number),
                                         folded_partner_name(buyer.billing_name));
        // Appended buyers take part in the search for later records, so two records of one new
        // buyer give one entry: the first supplies its values and the second can just fill gaps.
        if (found < 0) {
            buyer.partner_id = new_partner_id();
            partners.push_back(buyer);
            changed = true;
            continue;
        }
        InvoicePartner& entry = partners[static_cast<std::size_t>(found)];
        // Giving an old record its missing id counts as a change, so the caller knows there is
        // something to write even when no gap was filled.
        if (entry.partner_id.empty()) {
            entry.partner_id = new_partner_id();
            changed = true;
        }
        const auto values = buyer_values(entry);
        const auto fresh = buyer_values(std::as_const(buyer));
        for (std::size_t index = 0; index < values.size(); ++index) {
            // A stored value of spaces counts as a gap, and an empty fresh value does not set
            // changed.
            if (common::trim(*values[index]).empty() && !fresh[index]->empty()) {
                *values[index] = *fresh[index];
                changed = true;
            }
        }
    }
    return changed;
}

std::string save_edited_partner(std::vector<InvoicePartner>& partners, InvoicePartner edited,
                                const std::string& active_id)
{
    edited = invoice_partner_from_json(to_json(edited));
    // Drops the id that came with the edited values; active_id or the branch below decides which
    // record is meant.
    edited.partner_id = active_id;
    if (active_id.empty()) {
        const int found = existing_index(partners, {}, normalized_tax_number(edited.tax_number),
                                         folded_partner_name(edited.billing_name));
        if (found >= 0) {
            InvoicePartner& entry = partners[static_cast<std::size_t>(found)];
            // The matched record needs an id before the loop below, which finds the record to
            // replace by id alone.
            if (entry.partner_id.empty())
                entry.partner_id = new_partner_id();
            edited.partner_id = entry.partner_id;
        } else {
            // A fresh random id matches no record, so the loop falls through and the buyer is
            // appended.
            edited.partner_id = new_partner_id();
        }
    }
    for (InvoicePartner& entry : partners) {
        if (entry.partner_id == edited.partner_id) {
            // Replaces the whole record, so a field the operator cleared is stored empty, where
            // remember_partner would keep the old value.
            entry = edited;
            return edited.partner_id;
        }
    }
    // Also reached when active_id is no longer among the records; the buyer is then added back
    // under that same id.
    partners.push_back(edited);
    return edited.partner_id;
}

bool remember_contact_defaults(app::SettingsStore& settings, std::string_view email, std::string_view name,
                               std::string_view phone)
{
    const std::pair<const char*, std::string_view> defaults[] = {{"szamlazz_hu/last_billing_email", email},
                                                                 {"szamlazz_hu/last_contact_name", name},
                                                                 {"szamlazz_hu/last_contact_phone", phone}};
    bool written = false;
    for (const auto& [key, value] : defaults) {
        const QString text = QString::fromStdString(common::trim(value));
        // A blank value keeps the earlier default. If just the e-mail differs from what is stored,
        // one key is written and the store is synced once; if nothing differs, the store is not
        // touched.
        if (text.isEmpty() || settings.text(QString::fromLatin1(key)) == text)
            continue;
        settings.set_value(QString::fromLatin1(key), text);
        written = true;
    }
    if (written)
        settings.sync();
    return written;
}

} // namespace vyx::gui::settlement
