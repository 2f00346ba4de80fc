/*
 * Turns invoice, receipt, reversal and lookup requests into XML texts and wraps such a text in a
 * multipart form body for sending. Builders that check their input do the basic checks first, then
 * create a Writer that owns the XML tree and fill it through Scope handles; a refused value throws
 * SzamlazzError and the half-built tree is dropped. Amounts start from the gross of a line,
 * rounded first and then split into net and VAT. Nothing is kept between calls. The only step that
 * may reach the network is the exchange rate of a document that is not in forints.
 */
#include "billing/szamlazz_documents.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <pugixml.hpp>

#include "billing/document_money.h"
#include "billing/szamlazz_client.h"
#include "common/crypto.h"
#include "common/text.h"

namespace vyx::billing
{

using common::Decimal;
using common::Json;

namespace
{

// Operator texts raised from more than one place; BAD_AMOUNT covers unreadable quantities and
// gross values as well as results too large to represent.
constexpr const char* NO_AGENT_KEY = "Nincs beállítva Számla Agent kulcs.";
constexpr const char* BAD_ADDRESS = "A számlázási cím formátuma legyen: irányítószám Település, Utca 1.";
constexpr const char* BAD_AMOUNT = "A bizonylat egyik összege vagy mennyisége nem értelmezhető.";

// Compares bytes directly, so the result does not depend on the locale and bytes of accented UTF-8
// letters never count as blanks.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ASCII only by intent of the comparisons: an accented letter is several UTF-8 bytes, none of
// which match, so it ends a postal code and disqualifies a foreign tax number.
bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A value of a line as the text the document writes ("27", "TAM", "1").
std::string value_text(const Json& value)
{
    // Booleans get their own capitalised words here, before document_text sees the value.
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    return document_text(value);
}

// The quantity of a line (1 when absent); throws when it is no number.
Decimal line_quantity(const Json& line)
{
    // An absent quantity means one piece, but a given value that cannot be read is refused rather
    // than replaced by 1. Zero and negative values pass here; the builders reject them with their
    // own texts.
    const Json& value = document_field(line, "quantity");
    if (!document_value_given(value))
        return Decimal::from_units(1, 0);
    const auto quantity = decimal_from_json(value);
    if (!quantity)
        throw SzamlazzError(BAD_AMOUNT);
    return *quantity;
}

// The fallback stands in only for a value that document_value_given does not accept; with no
// fallback passed, the result is an empty text and the element is written empty.
std::string line_text(const Json& line, const char* key, const std::string& fallback = {})
{
    const Json& value = document_field(line, key);
    return document_value_given(value) ? value_text(value) : fallback;
}

// Sums the line grosses after rounding each to 0.01, the same rounding the lines get later. Three
// lines of 0.004 therefore total 0.00 and not 0.012, and the builders refuse the document. The
// gross is the price of the whole line, so quantity is not multiplied in.
Decimal lines_total(const Json& items)
{
    Decimal total;
    for (const auto& line : items)
        total = total + agent_money(document_field(line, "gross"));
    return total;
}

// Calendar arithmetic through a day count, so month ends and leap years come out right: 2024-01-31
// plus 30 days gives 2024-03-01. Zero days returns the same date, zero-padded.
std::string add_days(const std::string& iso_date, int days)
{
    using namespace std::chrono;
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (std::sscanf(iso_date.c_str(), "%d-%u-%u", &y, &m, &d) != 3)
        throw SzamlazzError("A teljesítés dátuma hibás: " + iso_date);
    const year_month_day start{year{y}, month{m}, day{d}};
    // Catches dates that scan as numbers but do not exist, such as 2023-02-29; they must not reach
    // the sys_days conversion.
    if (!start.ok())
        throw SzamlazzError("A teljesítés dátuma hibás: " + iso_date);
    const year_month_day result{sys_days{start} + std::chrono::days{days}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(result.year()),
                  static_cast<unsigned>(result.month()), static_cast<unsigned>(result.day()));
    return text;
}

// An empty fetch function is replaced by the bank client with its default time-out, so a caller
// that sets none may block on the network here. Passing the function on, instead of calling it
// first, leaves it to valid_exchange_rate whether a fetch is needed. The default stored rate of 1
// is not above 1 and so leads to a fetch.
std::string rate_text(const Json& given, const RateFetcher& fetch)
{
    return valid_exchange_rate(given, fetch ? fetch : RateFetcher([] { return fetch_current_eur_rate(); }))
        .to_string();
}

// Owns the tree. The nodes held by Scope are only handles into m_doc, so the Writer must outlive
// every Scope made from it.
class Writer
{
public:
    Writer()
    {
        // The declaration has to be the first node, hence its place in the constructor before any
        // root can be added. With it present, pugixml does not add a default one when saving.
        auto declaration = m_doc.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "utf-8";
    }

    pugi::xml_node root(const std::string& name) { return m_doc.append_child(name.c_str()); }

    // Serialises the tree as it stands at the call, so it belongs after the last element has been
    // added.
    std::string bytes() const
    {
        std::ostringstream out;
        m_doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
        return out.str();
    }

private:
    pugi::xml_document m_doc;
};

// Element helpers for one prefix ("" or "ns0:").
struct Scope
{
    // Mutable because append_child is not a const member, while the helpers below are const so
    // that a const Scope can add elements. Copying a Scope copies the handle, not the element.
    mutable pugi::xml_node node;
    std::string prefix;

    // The new Scope inherits the prefix, so a whole document stays in the namespace form chosen at
    // its root.
    Scope child(const char* name) const { return {node.append_child((prefix + name).c_str()), prefix}; }
    // An empty value still creates the element, without content, so the document keeps the same
    // set and order of elements whatever the input. Markup characters such as & are escaped by
    // pugixml on saving, so callers pass plain text.
    void text(const char* name, const std::string& value) const
    {
        auto element = node.append_child((prefix + name).c_str());
        if (!value.empty())
            element.text().set(value.c_str());
    }
};

const char* boolean(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// The result is a temporary at the call sites; that works because pugixml copies the attribute
// value within the same statement.
std::string agent_namespace(std::string_view schema)
{
    return std::string(AGENT_NAMESPACE_BASE) + std::string(schema);
}

// Searched linearly by foreign_company_tax_region, which handles HU before looking here. The
// extern declaration in the header gives this const object external linkage.
const std::vector<std::string> EU_COUNTRY_CODES = {"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "EL",
                                                   "ES", "FI", "FR", "GR", "HR", "IE", "IT", "LT", "LU",
                                                   "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};

// Reads the value exactly, then rounds half-up to two places: 1234.565 becomes 1234.57. Both an
// unreadable value and a failing rounding end in the same operator text, so callers have one error
// type to handle.
Decimal agent_money(const Json& value)
{
    const auto decimal = decimal_from_json(value);
    if (!decimal)
        throw SzamlazzError(BAD_AMOUNT);
    try {
        return decimal->round_half_up(2);
    } catch (const std::exception&) {
        throw SzamlazzError(BAD_AMOUNT);
    }
}

// Splits in one pass: "1011 Budapest, Fő utca 1." gives "1011", "Budapest" and "Fő utca 1.". Only
// the first comma separates, so later commas stay in the street. Letters and hyphens are allowed
// in the code, which lets "A-1010" through.
PostalAddress parse_hungarian_address(std::string_view value)
{
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (i < n && is_blank(value[i]))
        ++i;
    const std::size_t code_start = i;
    while (i < n && (is_ascii_alnum(value[i]) || value[i] == '-'))
        ++i;
    const std::size_t code_length = i - code_start;
    // The code needs 2 to 12 characters and a blank right after it. "1011, Budapest" fails here
    // because the comma ends the code; the i >= n test must come before value[i] is read.
    if (code_length < 2 || code_length > 12 || i >= n || !is_blank(value[i]))
        throw SzamlazzError(BAD_ADDRESS);
    const std::string_view code = value.substr(code_start, code_length);
    // The city is everything after the first blank up to the first comma, at least one character.
    const std::size_t city_start = i + 1;
    const std::size_t comma = value.find(',', city_start);
    if (comma == std::string_view::npos || comma == city_start)
        throw SzamlazzError(BAD_ADDRESS);
    const std::string street = common::trim(value.substr(comma + 1));
    if (street.empty())
        throw SzamlazzError(BAD_ADDRESS);
    return {common::trim(code), common::trim(value.substr(city_start, comma - city_start)), street};
}

// Drops blanks, dots, hyphens and slashes, uppercases, then judges the first two letters. "de
// 123-456.789" becomes "DE123456789" and gives DE and "eu"; "CHE-123.456.789" gives CH and
// "non_eu"; "12345678-1-42" starts with digits and gives two empty texts.
std::pair<std::string, std::string> foreign_company_tax_region(std::string_view tax_number)
{
    std::string cleaned;
    for (const char c : tax_number)
        if (!is_blank(c) && c != '.' && c != '-' && c != '/')
            cleaned.push_back(c);
    cleaned = common::ascii_upper(cleaned);
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    // The size test comes first so that the two index reads are in range; it also demands at least
    // one character after the country letters.
    if (cleaned.size() < 3 || !letter(cleaned[0]) || !letter(cleaned[1]))
        return {};
    if (!std::all_of(cleaned.begin() + 2, cleaned.end(), [](char c) { return is_ascii_alnum(c); }))
        return {};
    std::string country = cleaned.substr(0, 2);
    // A Hungarian number with its country prefix counts as domestic, so it gets the same empty
    // answer as one without a prefix.
    if (country == "HU")
        return {};
    const bool eu =
        std::find(EU_COUNTRY_CODES.begin(), EU_COUNTRY_CODES.end(), country) != EU_COUNTRY_CODES.end();
    return {country, eu ? "eu" : "non_eu"};
}

// Uses the machine's time zone, so around midnight the date can differ from the UTC one.
// localtime_r fills a local struct instead of a shared buffer, which lets several threads call
// this at once.
std::string local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Checks key, buyer, address, items, total, currency and language before the exchange rate is
// looked up, so a document refused by those checks never waits for the network. Quantities and VAT
// are checked later, line by line, while the tree is being filled.
std::string build_invoice_xml(const InvoiceDocument& document)
{
    const std::string agent_key = common::trim(document.agent_key);
    if (agent_key.empty())
        throw SzamlazzError(NO_AGENT_KEY);
    const std::string buyer_name = common::trim(document.buyer_name);
    if (buyer_name.empty())
        throw SzamlazzError("A számlázási név kötelező.");
    const PostalAddress address = parse_hungarian_address(document.buyer_address);
    if (!document.items.is_array() || document.items.empty())
        throw SzamlazzError("A számlához legalább egy tétel szükséges.");
    // Looks at the sum only: a line of -200 beside one of 1000 passes with 800, while a lone zero
    // line is refused.
    if (lines_total(document.items) <= Decimal{})
        throw SzamlazzError("Nulla vagy negatív végösszegű normál számla nem állítható ki.");

    std::string currency = common::ascii_upper(common::trim(document.currency));
    if (currency.empty())
        currency = "HUF";
    if (currency != "HUF" && currency != "EUR")
        throw SzamlazzError("A számla pénzneme csak HUF vagy EUR lehet.");
    const std::string language = common::trim(document.invoice_language);
    if (language != "hu" && language != "en" && language != "de")
        throw SzamlazzError("A számla nyelve csak magyar, angol vagy német lehet.");
    // A forint invoice carries the fixed rate "1" and ignores the stored one, so nothing is
    // fetched for it.
    const std::string rate = currency == "EUR" ? rate_text(document.exchange_rate, document.fetch_rate) : "1";

    // Only a missing date becomes today. An empty text counts as given and is refused by add_days
    // with the date error.
    const std::string completion = document.completion_date.value_or(local_today());
    const std::string tax_number = common::trim(document.buyer_tax_number);
    // Only the region is needed; the country written for the buyer comes from buyer_country and
    // not from the tax number.
    const auto region = foreign_company_tax_region(tax_number).second;
    std::string country = common::ascii_upper(common::trim(document.buyer_country));
    if (country.empty())
        country = "HU";
    const std::string email = common::trim(document.buyer_email);
    // Used for lines without a VAT rate of their own.
    const std::string default_vat = value_text(document.vat_rate);

    Writer writer;
    auto root = writer.root("xmlszamla");
    root.append_attribute("xmlns") = agent_namespace("xmlszamla").c_str();
    const Scope doc{root, ""};

    const Scope settings = doc.child("beallitasok");
    settings.text("szamlaagentkulcs", agent_key);
    settings.text("eszamla", boolean(document.e_invoice));
    settings.text("szamlaLetoltes", "true");
    settings.text("valaszVerzio", "2");
    // The external id travels twice, here and as rendelesSzam in the header block below.
    settings.text("szamlaKulsoAzon", document.external_id);

    const Scope head = doc.child("fejlec");
    head.text("teljesitesDatum", completion);
    // The due date counts from the completion date, not from today: completion 2024-03-01 with 8
    // due days gives 2024-03-09.
    head.text("fizetesiHataridoDatum", add_days(completion, document.due_days));
    head.text("fizmod", document.payment_method);
    head.text("penznem", currency);
    head.text("szamlaNyelve", language);
    head.text("megjegyzes", document.note);
    head.text("arfolyamBank", "MNB");
    head.text("arfolyam", rate);
    head.text("rendelesSzam", document.external_id);
    head.text("dijbekeroSzamlaszam", "");
    head.text("elolegszamla", "false");
    head.text("vegszamla", "false");
    head.text("helyesbitoszamla", "false");
    head.text("helyesbitettSzamlaszam", "");
    head.text("dijbekero", "false");
    head.text("szamlaszamElotag", common::trim(document.invoice_prefix));

    const Scope seller = doc.child("elado");
    seller.text("bank", common::trim(document.bank_name));
    seller.text("bankszamlaszam", common::trim(document.bank_account));
    seller.text("emailReplyto", "");
    seller.text("emailTargy", "");
    seller.text("emailSzoveg", "");

    const Scope buyer = doc.child("vevo");
    buyer.text("nev", buyer_name);
    buyer.text("orszag", country);
    buyer.text("irsz", address.postal_code);
    buyer.text("telepules", address.city);
    buyer.text("cim", address.street);
    buyer.text("email", email);
    // Sending is requested only when there is an address left after trimming, whatever send_email
    // says.
    buyer.text("sendEmail", boolean(document.send_email && !email.empty()));
    // The region decides both the taxpayer code and which element holds the number. "DE123456789"
    // gives code 6 and goes into adoszamEU with adoszam empty; a non-EU number gives 7 and stays
    // in adoszam; a domestic one leaves the code empty and also stays in adoszam. The number is
    // written as typed, only trimmed, since the cleaned form exists just inside the region check.
    buyer.text("adoalany", region == "eu" ? "6" : region == "non_eu" ? "7" : "");
    buyer.text("adoszam", region == "eu" ? "" : tax_number);
    buyer.text("csoportazonosito", "");
    buyer.text("adoszamEU", region == "eu" ? tax_number : "");
    for (const char* name :
         {"postazasiNev", "postazasiIrsz", "postazasiTelepules", "postazasiCim", "azonosito"})
        buyer.text(name, "");
    buyer.text("telefonszam", common::trim(document.buyer_phone));
    buyer.text("megjegyzes", "");

    const Scope waybill = doc.child("fuvarlevel");
    waybill.text("uticel", "");
    waybill.text("futarSzolgalat", "");

    const Scope lines = doc.child("tetelek");
    for (const auto& line : document.items) {
        // The quantity must be proven positive before the unit price below divides by it.
        const Decimal quantity = line_quantity(line);
        if (quantity <= Decimal{})
            throw SzamlazzError("A számlatétel mennyiségének pozitívnak kell lennie.");
        const std::string vat_code = line_text(line, "vat_rate", default_vat);
        // The lambda lets amounts be const while an overflow in the split is turned into the
        // operator's text. A SzamlazzError from agent_money passes through unchanged.
        const GrossAmounts amounts = [&] {
            try {
                return amounts_from_gross(agent_money(document_field(line, "gross")), vat_code);
            } catch (const std::overflow_error&) {
                throw SzamlazzError(BAD_AMOUNT);
            }
        }();
        const Scope item = lines.child("tetel");
        item.text("megnevezes", line_text(line, "name"));
        item.text("mennyiseg", quantity.to_string());
        item.text("mennyisegiEgyseg", line_text(line, "unit", "db"));
        // The unit price is derived from the net and rounded on its own, so multiplying it back
        // may miss the line total: net 100.00 for 3 pieces gives 33.33, that is 99.99. The net,
        // VAT and gross elements come from amounts, never from this price.
        item.text("nettoEgysegar", fixed_text(divide_half_up(amounts.net, quantity, 2), 2));
        item.text("afakulcs", vat_code);
        item.text("nettoErtek", fixed_text(amounts.net, 2));
        item.text("afaErtek", fixed_text(amounts.vat, 2));
        item.text("bruttoErtek", fixed_text(amounts.gross, 2));
        item.text("megjegyzes", line_text(line, "note"));
    }
    return writer.bytes();
}

// Asks for the reversal of an existing invoice by its number alone, dated today; no amounts are
// sent. The elements carry the ns0 prefix, which the root must declare for the names to resolve.
// An empty buyer_email leaves an empty element.
std::string build_storno_xml(std::string_view agent_key, std::string_view invoice_number,
                             std::string_view reason, bool e_invoice, std::string_view buyer_email)
{
    const std::string key = common::trim(agent_key);
    const std::string number = common::trim(invoice_number);
    if (key.empty() || number.empty())
        throw SzamlazzError("A sztornóhoz Számla Agent kulcs és számlaszám szükséges.");
    Writer writer;
    auto root = writer.root("ns0:xmlszamlast");
    root.append_attribute("xmlns:ns0") = agent_namespace("xmlszamlast").c_str();
    const Scope doc{root, "ns0:"};
    const Scope settings = doc.child("beallitasok");
    settings.text("szamlaagentkulcs", key);
    settings.text("eszamla", boolean(e_invoice));
    settings.text("szamlaLetoltes", "true");
    settings.text("valaszVerzio", "2");
    const Scope head = doc.child("fejlec");
    head.text("szamlaszam", number);
    head.text("keltDatum", local_today());
    head.text("megjegyzes", std::string(reason));
    head.text("tipus", "SS");
    doc.child("vevo").text("email", common::trim(buyer_email));
    return writer.bytes();
}

// Follows the invoice builder but has no buyer and needs a call id and a prefix. As there, the
// checks that need neither network nor line amounts split into VAT come before the tree is made.
std::string build_receipt_xml(const ReceiptDocument& document)
{
    const std::string agent_key = common::trim(document.agent_key);
    const std::string call_id = common::trim(document.call_id);
    const std::string prefix = common::trim(document.prefix);
    if (agent_key.empty())
        throw SzamlazzError(NO_AGENT_KEY);
    if (call_id.empty())
        throw SzamlazzError("A nyugta egyedi hívásazonosítója hiányzik.");
    // Lower-case letters are refused, not converted: "NY1" passes, "ny1" does not.
    if (prefix.empty() || !std::all_of(prefix.begin(), prefix.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        throw SzamlazzError("A nyugtaelőtag csak nagybetűt és számot tartalmazhat.");
    const std::string payment_method = common::trim(document.payment_method);
    if (payment_method.empty())
        throw SzamlazzError("A nyugta fizetési módja kötelező.");
    if (!document.items.is_array() || document.items.empty())
        throw SzamlazzError("A nyugtához legalább egy tétel szükséges.");
    if (lines_total(document.items) <= Decimal{})
        throw SzamlazzError("Nulla vagy negatív végösszegű nyugta nem állítható ki.");

    std::string currency = common::ascii_upper(common::trim(document.currency));
    if (currency.empty())
        currency = "HUF";
    // The currency is already upper case here, so "Ft" and "ft" arrive as FT. The flag decides
    // three things below: whether bank and rate are written, whether the gross is rounded to whole
    // forints, and how many decimals it shows.
    const bool forints = currency == "HUF" || currency == "FT";

    Writer writer;
    auto root = writer.root("xmlnyugtacreate");
    root.append_attribute("xmlns") = agent_namespace("xmlnyugtacreate").c_str();
    const Scope doc{root, ""};
    const Scope settings = doc.child("beallitasok");
    settings.text("szamlaagentkulcs", agent_key);
    settings.text("pdfLetoltes", "true");
    const Scope head = doc.child("fejlec");
    head.text("hivasAzonosito", call_id);
    head.text("elotag", prefix);
    head.text("fizmod", payment_method);
    head.text("penznem", currency == "HUF" ? "Ft" : currency);
    // A forint receipt has neither of these two elements, so no rate is looked up for it.
    if (!forints) {
        const std::string bank = common::trim(document.exchange_bank);
        head.text("devizabank", bank.empty() ? "MNB" : bank);
        head.text("devizaarf", rate_text(document.exchange_rate, document.fetch_rate));
    }
    head.text("megjegyzes", common::trim(document.note));
    const std::string pdf_template = common::trim(document.pdf_template);
    head.text("pdfSablon", pdf_template.empty() ? "A" : pdf_template);
    head.text("fokonyvVevo", "");
    // The call id doubles as the order number.
    head.text("rendelesSzam", call_id);

    const Scope lines = doc.child("tetelek");
    for (const auto& line : document.items) {
        const Decimal quantity = line_quantity(line);
        if (quantity <= Decimal{})
            throw SzamlazzError("A nyugtatétel mennyiségének pozitívnak kell lennie.");
        // The receipt has no document-wide VAT rate, so a line without one gets 27 here.
        const std::string vat_code = line_text(line, "vat_rate", "27");
        Decimal gross = agent_money(document_field(line, "gross"));
        // Rounding comes before the VAT split so that net and VAT are worked out from the amount
        // printed as gross. A line of 1234.50 becomes 1235, and that is what gets split; rounding
        // afterwards would leave the parts adding up to a different figure.
        if (forints)
            gross = gross.round_half_up(0);
        const GrossAmounts amounts = [&] {
            try {
                return amounts_from_gross(gross, vat_code);
            } catch (const std::overflow_error&) {
                throw SzamlazzError(BAD_AMOUNT);
            }
        }();
        const Scope item = lines.child("tetel");
        item.text("megnevezes", line_text(line, "name", "Tétel"));
        item.text("azonosito", "");
        item.text("mennyiseg", quantity.to_string());
        item.text("mennyisegiEgyseg", line_text(line, "unit", "db"));
        item.text("nettoEgysegar", fixed_text(divide_half_up(amounts.net, quantity, 2), 2));
        item.text("afakulcs", vat_code);
        item.text("netto", fixed_text(amounts.net, 2));
        item.text("afa", fixed_text(amounts.vat, 2));
        // Whole forints are shown without decimals, while the net and VAT of the same line keep
        // two.
        item.text("brutto", fixed_text(amounts.gross, forints ? 0 : 2));
        item.text("megjegyzes", line_text(line, "note"));
    }
    return writer.bytes();
}

// Refuses nothing itself, unlike the invoice reversal: an empty argument becomes an empty element,
// so the caller has to provide the values.
std::string build_receipt_storno_xml(std::string_view agent_key, std::string_view receipt_number,
                                     std::string_view call_id)
{
    Writer writer;
    auto root = writer.root("ns0:xmlnyugtast");
    root.append_attribute("xmlns:ns0") = agent_namespace("xmlnyugtast").c_str();
    const Scope doc{root, "ns0:"};
    const Scope settings = doc.child("beallitasok");
    settings.text("szamlaagentkulcs", common::trim(agent_key));
    settings.text("pdfLetoltes", "true");
    const Scope head = doc.child("fejlec");
    head.text("nyugtaszam", common::trim(receipt_number));
    head.text("hivasAzonosito", std::string(call_id));
    return writer.bytes();
}

// Keeps only the digits, so hyphens and a country prefix do no harm: "12345678-1-42" gives 11
// digits and is sent as "12345678". A full number and its first eight digits thus produce the same
// query.
std::string build_taxpayer_xml(std::string_view agent_key, std::string_view tax_number)
{
    const std::string key = common::trim(agent_key);
    if (key.empty())
        throw SzamlazzError(NO_AGENT_KEY);
    std::string digits;
    for (const char c : tax_number)
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    // Only these two lengths pass, which also guarantees the eight digits taken by substr below.
    if (digits.size() != 8 && digits.size() != 11)
        throw SzamlazzError("Adj meg egy 8 vagy 11 számjegyű magyar adószámot.");
    Writer writer;
    auto root = writer.root("ns0:xmltaxpayer");
    root.append_attribute("xmlns:ns0") = agent_namespace("xmltaxpayer").c_str();
    const Scope doc{root, "ns0:"};
    doc.child("beallitasok").text("szamlaagentkulcs", key);
    doc.text("torzsszam", digits.substr(0, 8));
    return writer.bytes();
}

// Here the key sits directly under the root, without the settings block the other documents use.
// The PDF is declined, so the request is for the invoice data only.
std::string build_invoice_query_xml(std::string_view agent_key, std::string_view invoice_number)
{
    const std::string key = common::trim(agent_key);
    if (key.empty())
        throw SzamlazzError(NO_AGENT_KEY);
    const std::string number = common::trim(invoice_number);
    if (number.empty())
        throw SzamlazzError("Add meg a csatolandó számla számát.");
    Writer writer;
    auto root = writer.root("ns0:xmlszamlaxml");
    root.append_attribute("xmlns:ns0") = agent_namespace("xmlszamlaxml").c_str();
    const Scope doc{root, "ns0:"};
    doc.text("szamlaagentkulcs", key);
    doc.text("szamlaszam", number);
    doc.text("rendelesSzam", "");
    doc.text("pdf", "false");
    doc.text("szamlaKulsoAzon", "");
    return writer.bytes();
}

// The caller needs the returned boundary as well, for the Content-Type header of the request. The
// names are placed in the part header without escaping, so they must hold no quotes or line
// breaks.
MultipartBody multipart_for(std::string_view xml, std::string_view field_name, std::string_view filename)
{
    MultipartBody out;
    // The body is not searched for the boundary; its random part makes a match inside the XML
    // practically impossible.
    out.boundary = "----KavroManager" + common::random_hex(16);
    // Room for the XML plus the delimiters and part headers, to spare reallocations; a longer body
    // would still grow as usual.
    out.body.reserve(xml.size() + 256);
    out.body += "--" + out.boundary + "\r\n";
    out.body += "Content-Disposition: form-data; name=\"" + std::string(field_name) + "\"; filename=\"" +
                std::string(filename) + "\"\r\n";
    out.body += "Content-Type: application/xml\r\n\r\n";
    out.body += xml;
    // The line break before the closing delimiter belongs to the delimiter, so the receiver gets
    // the XML without an added newline. The two trailing hyphens mark the end of the form.
    out.body += "\r\n--" + out.boundary + "--\r\n";
    return out;
}

MultipartBody multipart_invoice(std::string_view xml)
{
    return multipart_for(xml, FIELD_INVOICE, "invoice.xml");
}

} // namespace vyx::billing
