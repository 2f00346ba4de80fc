/*
 * Builds the receipt and invoice XML for the Számlázz.hu Agent, posts it and reads the answer.
 * Amounts are held as integer hundredths and split so that net and VAT add up to the gross again.
 * A caller first gets the XML from a build function, which checks the input, and then passes it to
 * issue_receipt or issue_invoice, which run agent_form, post and the matching answer reader.
 * Rejected input, transport errors and refusals by the Agent are thrown as SzamlazzReceiptError.
 */
#include "web/receipts/szamlazz_receipt.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <stdexcept>

#include <pugixml.hpp>

#include "common/crypto.h"
#include "common/decimal.h"
#include "common/ids.h"
#include "common/text.h"
#include "http/client.h"

namespace vyx::web::receipts
{

namespace
{

// An exponent of 0 or less gives 1. 18 is the largest exponent whose result fits in 64 bits.
std::int64_t power_of_ten(int exponent)
{
    std::int64_t value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

Money money_of_decimal(const common::Decimal& value)
{
    const auto rounded = value.round_half_up(2);
    // A rounded value with fewer than two decimals is scaled up to hundredths: 125 units at scale
    // 1 (12.5) become 1250.
    return Money{rounded.units() * power_of_ten(2 - rounded.scale())};
}

// a / b rounded half away from zero (b > 0).
std::int64_t divide_half_up(__int128 a, __int128 b)
{
    // The sign is set aside so that halves move away from zero on both sides: -5 / 2 is worked out
    // as 5 / 2, quotient 2 with remainder 1, rounded to 3 and returned as -3.
    const bool negative = a < 0;
    if (negative)
        a = -a;
    __int128 quotient = a / b;
    if ((a % b) * 2 >= b)
        ++quotient;
    return static_cast<std::int64_t>(negative ? -quotient : quotient);
}

// VAT codes that carry no percentage, so net_and_vat books the whole gross as net. It looks them
// up trimmed and in upper case, so entries have to be upper case; a code that is absent here is
// read as a percentage instead.
const std::set<std::string>& codes_without_percentage()
{
    static const std::set<std::string> codes = {
        "AM",  "EU",  "HO",   "AAM",  "ATK",   "EAM",   "EUE",    "EUK",     "EUT",   "MAA",
        "NAM", "TAM", "EUKT", "TAHK", "KBAET", "KBAUK", "EUFADE", "EUFAD37", "F.AFA", "K.AFA",
    };
    return codes;
}

// Greece is listed under both "EL" and "GR", so either prefix counts. "HU" is left out because
// foreign_company_tax_region returns for it before looking here.
const std::set<std::string>& eu_country_codes()
{
    static const std::set<std::string> codes = {"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "EL",
                                                "ES", "FI", "FR", "GR", "HR", "IE", "IT", "LT", "LU",
                                                "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};
    return codes;
}

// An indented element-only document; leaves carry escaped text.
class XmlWriter
{
public:
    XmlWriter(const std::string& root, const std::string& ns)
        : m_out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
    {
        m_out += "<" + root + " xmlns=\"" + common::xml_escape(ns) + "\">\n";
        // The root stays on the stack until finish, so everything written in between is indented
        // below it.
        m_stack.push_back(root);
    }
    void open(const std::string& name)
    {
        indent();
        m_out += "<" + name + ">\n";
        m_stack.push_back(name);
    }
    void close()
    {
        // The name is copied before the pop, which would destroy the string a reference pointed
        // to. Popping before the indent lines the closing tag up with its opening one.
        const std::string name = m_stack.back();
        m_stack.pop_back();
        indent();
        m_out += "</" + name + ">\n";
    }
    void leaf(const std::string& name, const std::string& text)
    {
        indent();
        // An empty text still writes the element. A caller that wants an element left out has to
        // skip the call. Names go out unescaped, so they have to be valid XML names.
        if (text.empty())
            m_out += "<" + name + "/>\n";
        else
            m_out += "<" + name + ">" + common::xml_escape(text) + "</" + name + ">\n";
    }
    std::string finish()
    {
        // Closes whatever is still open, the root last, so callers need to close just the sections
        // that are followed by a sibling.
        while (!m_stack.empty())
            close();
        return m_out;
    }

private:
    void indent() { m_out.append(2 * m_stack.size(), ' '); }

    std::string m_out;
    std::vector<std::string> m_stack;
};

// An absent or zero quantity is printed as 1. quantity_of applies the same rule, so the printed
// quantity matches the one the unit price is divided by.
std::string quantity_text(const std::optional<double>& quantity)
{
    if (!quantity || *quantity == 0)
        return "1";
    return common::Decimal::from_double(*quantity).to_string();
}

common::Decimal quantity_of(const std::optional<double>& quantity)
{
    if (!quantity || *quantity == 0)
        return common::Decimal::from_units(1, 0);
    return common::Decimal::from_double(*quantity);
}

// The quantity has to be above zero: the builders refuse negative ones and quantity_of turns zero
// into 1. A net of 7874.02 for 2.5 pieces is 787402 * 10 / 25 = 314960.8, rounded to 3149.61. The
// 128-bit product leaves room for the scaling.
Money unit_price(Money net, const common::Decimal& quantity)
{
    // net / quantity = net.cents * 10^scale / units, in hundredths.
    return Money{
        divide_half_up(static_cast<__int128>(net.cents) * power_of_ten(quantity.scale()), quantity.units())};
}

std::string vat_code(const DocumentLine& line)
{
    return line.vat_rate.empty() ? std::string("27") : line.vat_rate;
}

// Absent and zero quantities pass, since they are later taken as 1.
bool negative_quantity(const DocumentLine& line)
{
    return line.quantity && *line.quantity < 0;
}

// Each gross is rounded to hundredths before adding, so the sum does not collect floating-point
// error.
Money sum_of(const std::vector<DocumentLine>& items)
{
    Money total;
    for (const auto& item : items)
        total.cents += money_of(item.gross).cents;
    return total;
}

// "de 123.456-789" becomes "DE123456789", so spelling does not affect the region check. The
// documents themselves carry the number as the buyer gave it.
std::string compact_tax_number(const std::string& tax_number)
{
    std::string out;
    for (char c : tax_number) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '/')
            continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The first element of that local name at or below node, in document order.
std::string local_name(const char* name)
{
    const std::string text(name);
    const auto colon = text.find(':');
    // Drops a namespace prefix, so "ns:sikeres" matches "sikeres" whichever prefix the answer
    // uses.
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// Searches depth first, the node itself before its children. An empty node gives an empty node, so
// lookups can be nested without checking each step.
pugi::xml_node first_named(pugi::xml_node node, const std::string& name)
{
    if (!node)
        return {};
    if (node.type() == pugi::node_element && local_name(node.name()) == name)
        return node;
    for (auto child : node.children()) {
        if (auto found = first_named(child, name))
            return found;
    }
    return {};
}

std::string text_of(pugi::xml_node node)
{
    // Reads the node's first text child, not the text of nested elements. An empty node gives an
    // empty text.
    return node ? std::string(node.child_value()) : std::string{};
}

// An empty text is not true, so an answer without the success element is treated as a failure.
bool reads_true(const std::string& text)
{
    const std::string value = common::ascii_lower(common::trim(text));
    return value == "1" || value == "true";
}

// An unreadable total turns into zero instead of an error, so a successful answer still delivers
// its document number.
Money money_or_zero(const std::string& text)
{
    return parse_money(text).value_or(Money{});
}

// Strict Base64 after every white space is removed; nullopt for an empty text.
std::optional<std::string> decode_pdf(const std::string& text, const char* damaged)
{
    std::string compact;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += c;
    }
    // No text means that the answer held no PDF, which is a valid result. Text that cannot be
    // decoded throws the caller's message instead.
    if (compact.empty())
        return std::nullopt;
    try {
        const auto bytes = common::base64_decode(compact);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::invalid_argument&) {
        throw SzamlazzReceiptError(damaged);
    }
}

// Both parts have a fallback, so a refusal without details still reads "Nyugtakészítési hiba (?):
// ismeretlen hiba".
std::string failure_text(const char* prefix, pugi::xml_node root)
{
    std::string code = common::trim(text_of(first_named(root, "hibakod")));
    std::string message = common::trim(text_of(first_named(root, "hibauzenet")));
    return std::string(prefix) + " (" + (code.empty() ? "?" : code) +
           "): " + (message.empty() ? "ismeretlen hiba" : message);
}

struct Posted
{
    std::string body;
    http::Headers headers;
};

Posted post(const AgentEndpoint& endpoint, const AgentForm& form, std::chrono::milliseconds timeout,
            const char* refused)
{
    http::ClientOptions options;
    options.ca_file = endpoint.ca_file;
    options.user_agent = "VYX-KavroManager-Web/1.0";
    // Connecting may take at most 10 seconds and no longer than the whole call: a timeout of 30
    // seconds gives 10, one of 5 seconds gives 5.
    options.connect_timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(10));
    options.total_timeout = timeout;
    http::HttpClient client(options);
    http::ClientRequest request;
    request.method = "POST";
    request.url = endpoint.api_url;
    request.headers.set("Content-Type", form.content_type);
    request.headers.set("User-Agent", "VYX-KavroManager-Web/1.0");
    request.body = form.body;
    request.total_timeout = timeout;
    // Error statuses have to come back as a response, because the reason is read from its headers
    // below.
    request.throw_on_error_status = false;
    http::ClientResponse response;
    try {
        response = client.send(request);
    } catch (const http::HttpError& error) {
        // Nothing is retried here. A lost answer does not prove that no document was issued, so a
        // caller must not read this error as that.
        throw SzamlazzReceiptError(std::string("A Számlázz.hu nem érhető el: ") + error.what());
    }
    if (response.status < 200 || response.status > 299) {
        std::string reason = response.headers.value("szlahu_error");
        // Without a reason in the header the status itself is reported, such as "HTTP 503".
        if (common::trim(reason).empty())
            reason = "HTTP " + std::to_string(response.status);
        throw SzamlazzReceiptError(std::string(refused) + reason);
    }
    return Posted{std::move(response.body), std::move(response.headers)};
}

} // namespace

std::string Money::text() const
{
    // The sign is written separately because integer division would lose it: -5 hundredths divide
    // to 0 whole, yet have to read "-0.05".
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    std::string fraction = std::to_string(magnitude % 100);
    // Pads to two digits, so 1205 hundredths read "12.05" and not "12.5".
    if (fraction.size() < 2)
        fraction.insert(0, "0");
    return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

std::optional<Money> parse_money(const std::string& text)
{
    const std::string trimmed = common::trim(text);
    // An empty text is a valid zero; nullopt is kept for text that cannot be read as a number.
    if (trimmed.empty())
        return Money{};
    try {
        return money_of_decimal(common::Decimal::from_string(trimmed));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Money money_of(double value)
{
    return money_of_decimal(common::Decimal::from_double(value));
}

// Splits a gross amount by working out the net and taking the VAT as the remainder, so the two add
// up to the gross exactly. 5000.00 at 27 percent gives 500000 * 100 / 127 = 393700.79, so net
// 3937.01 and VAT 1062.99.
NetAndVat net_and_vat(Money gross, const std::string& vat_rate)
{
    const std::string code = common::to_upper(common::trim(vat_rate));
    if (codes_without_percentage().count(code))
        return NetAndVat{gross, Money{0}};
    std::string number = common::trim(vat_rate);
    // Accepts a decimal comma: "5,5" becomes 55 units at scale 1, and the net is the cents times
    // 1000 divided by 1055.
    std::replace(number.begin(), number.end(), ',', '.');
    common::Decimal rate;
    try {
        rate = common::Decimal::from_string(number);
    } catch (const std::exception&) {
        throw SzamlazzReceiptError("Ismeretlen áfakulcs: " + vat_rate);
    }
    // net = gross / (1 + rate / 100), in hundredths: cents * 100 * 10^s / (100 * 10^s + units).
    const __int128 scale = power_of_ten(rate.scale());
    const __int128 denominator = 100 * scale + rate.units();
    // A rate of -100 or lower would make the divisor zero or negative, which divide_half_up does
    // not allow.
    if (denominator <= 0)
        throw SzamlazzReceiptError("Ismeretlen áfakulcs: " + vat_rate);
    const Money net{divide_half_up(static_cast<__int128>(gross.cents) * 100 * scale, denominator)};
    return NetAndVat{net, Money{gross.cents - net.cents}};
}

std::string build_receipt_xml(const AgentEndpoint& endpoint, const std::string& agent_key,
                              const std::string& call_id, const std::string& prefix,
                              const std::string& payment_method, const std::vector<DocumentLine>& items,
                              const std::string& note)
{
    const std::string key = common::trim(agent_key);
    const std::string call = common::trim(call_id);
    const std::string clean_prefix = common::trim(prefix);
    if (key.empty())
        throw SzamlazzReceiptError("Nincs beállítva Számla Agent kulcs.");
    if (call.empty())
        throw SzamlazzReceiptError("A nyugta egyedi hívásazonosítója hiányzik.");
    // The empty case is tested separately because all_of is true for an empty range.
    if (clean_prefix.empty() || !std::all_of(clean_prefix.begin(), clean_prefix.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        throw SzamlazzReceiptError("A nyugtaelőtag csak nagybetűt és számot tartalmazhat.");
    // The sum is what counts here: a negative line passes this check as long as the total stays
    // above zero.
    if (items.empty() || sum_of(items).cents <= 0)
        throw SzamlazzReceiptError("Nulla vagy negatív végösszegű nyugta nem állítható ki.");
    if (std::any_of(items.begin(), items.end(), negative_quantity))
        throw SzamlazzReceiptError("A nyugtatétel mennyiségének pozitívnak kell lennie.");

    const std::string method = common::trim(payment_method);
    // Elements appear in exactly the order of the calls below, so moving a call changes the
    // document's structure.
    XmlWriter xml("xmlnyugtacreate", endpoint.receipt_ns);
    xml.open("beallitasok");
    xml.leaf("szamlaagentkulcs", key);
    xml.leaf("pdfLetoltes", "true");
    xml.close();
    xml.open("fejlec");
    xml.leaf("hivasAzonosito", call);
    xml.leaf("elotag", clean_prefix);
    xml.leaf("fizmod", method.empty() ? std::string("Bankkártya") : method);
    xml.leaf("penznem", "Ft");
    xml.leaf("megjegyzes", common::trim(note));
    xml.leaf("pdfSablon", "A");
    xml.leaf("fokonyvVevo", "");
    // The call identifier also serves as the order number, which ties the receipt to the same key
    // in both places.
    xml.leaf("rendelesSzam", call);
    xml.close();
    xml.open("tetelek");
    for (const auto& item : items) {
        // A receipt is whole forints: the gross is rounded first, net and VAT follow from it.
        const Money gross{divide_half_up(money_of(item.gross).cents, 100) * 100};
        // A gross of 1250.50 is 1251.00 by now, so the split adds up to the amount printed in
        // brutto. Splitting before rounding would break that match.
        const auto amounts = net_and_vat(gross, vat_code(item));
        const auto quantity = quantity_of(item.quantity);
        xml.open("tetel");
        xml.leaf("megnevezes", item.name.empty() ? std::string("Tétel") : item.name);
        xml.leaf("azonosito", "");
        xml.leaf("mennyiseg", quantity_text(item.quantity));
        xml.leaf("mennyisegiEgyseg", item.unit.empty() ? std::string("db") : item.unit);
        // The unit price is rounded on its own, so price times quantity can differ slightly from
        // netto: 100.00 for 3 pieces prints 33.33.
        xml.leaf("nettoEgysegar", unit_price(amounts.net, quantity).text());
        xml.leaf("afakulcs", vat_code(item));
        xml.leaf("netto", amounts.net.text());
        xml.leaf("afa", amounts.vat.text());
        // Written without decimals; nothing is lost, because the gross is a multiple of 100
        // hundredths here.
        xml.leaf("brutto", std::to_string(gross.whole_forints()));
        xml.leaf("megjegyzes", item.note);
        xml.close();
    }
    return xml.finish();
}

// Returns the country prefix with "eu" or "non_eu", or two empty texts for a number that is
// Hungarian or has no two-letter prefix. "DE123456789" gives DE and "eu", while "12345678-1-42"
// starts with a digit and gives nothing. apply_foreign_invoice_vat and buyer_tax_subject both rely
// on it, so VAT codes and buyer type follow the same rule.
std::pair<std::string, std::string> foreign_company_tax_region(const std::string& tax_number)
{
    const std::string compact = compact_tax_number(tax_number);
    // The length test comes first because it protects the two index reads after it.
    if (compact.size() < 3 || !std::isalpha(static_cast<unsigned char>(compact[0])) ||
        !std::isalpha(static_cast<unsigned char>(compact[1])))
        return {};
    if (!std::all_of(compact.begin() + 2, compact.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return {};
    const std::string country = compact.substr(0, 2);
    if (country == "HU")
        return {};
    return {country, eu_country_codes().count(country) ? "eu" : "non_eu"};
}

std::string buyer_tax_subject(const std::string& tax_number)
{
    // An empty region means that the buyer is not a recognised foreign company, and the element is
    // then written empty.
    const auto region = foreign_company_tax_region(tax_number).second;
    if (region.empty())
        return {};
    return region == "eu" ? "6" : "7";
}

std::string build_invoice_xml(const AgentEndpoint& endpoint, const InvoiceRequest& request,
                              const common::Clock& clock)
{
    const std::string key = common::trim(request.agent_key);
    if (key.empty())
        throw SzamlazzReceiptError("Nincs beállítva Számla Agent kulcs.");
    if (common::trim(request.buyer_name).empty() || common::trim(request.postal_code).empty() ||
        common::trim(request.city).empty() || common::trim(request.address).empty())
        throw SzamlazzReceiptError("A számlázási név és a teljes cím kötelező.");
    if (request.items.empty() || sum_of(request.items).cents <= 0)
        throw SzamlazzReceiptError("Nulla vagy negatív végösszegű számla nem állítható ki.");
    if (std::any_of(request.items.begin(), request.items.end(), negative_quantity))
        throw SzamlazzReceiptError("A számlatétel mennyiségének pozitívnak kell lennie.");

    // The Budapest date can be a day ahead of UTC: at 23:30 UTC it is already the next day there.
    // It is read once, so the three dates in the header cannot differ.
    const std::string today = common::budapest_date(clock.now_utc());
    const std::string subject = buyer_tax_subject(request.buyer_tax_number);
    const bool eu_buyer = subject == "6";
    const std::string prefix = common::trim(request.invoice_prefix);
    const std::string country = common::trim(request.buyer_country);
    const std::string language = common::trim(request.invoice_language);

    XmlWriter xml("xmlszamla", endpoint.invoice_ns);
    xml.open("beallitasok");
    xml.leaf("szamlaagentkulcs", key);
    xml.leaf("eszamla", "true");
    xml.leaf("szamlaLetoltes", "true");
    xml.leaf("valaszVerzio", "2");
    // The same identifier is written again below as the order number.
    xml.leaf("szamlaKulsoAzon", request.external_id);
    xml.close();
    xml.open("fejlec");
    xml.leaf("keltDatum", today);
    xml.leaf("teljesitesDatum", today);
    xml.leaf("fizetesiHataridoDatum", today);
    xml.leaf("fizmod", "Bankkártya");
    xml.leaf("penznem", "HUF");
    xml.leaf("szamlaNyelve", language.empty() ? std::string("hu") : language);
    xml.leaf("megjegyzes", request.note);
    xml.leaf("arfolyamBank", "MNB");
    xml.leaf("arfolyam", "1");
    xml.leaf("rendelesSzam", request.external_id);
    xml.leaf("dijbekeroSzamlaszam", "");
    xml.leaf("elolegszamla", "false");
    xml.leaf("vegszamla", "false");
    xml.leaf("helyesbitoszamla", "false");
    xml.leaf("helyesbitettSzamlaszam", "");
    xml.leaf("dijbekero", "false");
    // Left out entirely when empty, unlike the other optional elements, which are written as empty
    // ones.
    if (!prefix.empty())
        xml.leaf("szamlaszamElotag", prefix);
    xml.close();
    xml.open("elado");
    for (const char* name : {"bank", "bankszamlaszam", "emailReplyto", "emailTargy", "emailSzoveg"})
        xml.leaf(name, "");
    xml.close();
    xml.open("vevo");
    xml.leaf("nev", request.buyer_name);
    xml.leaf("orszag", country.empty() ? std::string("HU") : country);
    xml.leaf("irsz", request.postal_code);
    xml.leaf("telepules", request.city);
    xml.leaf("cim", request.address);
    xml.leaf("email", request.buyer_email);
    xml.leaf("sendEmail", "false");
    xml.leaf("adoalany", subject);
    // The tax number goes into one of two elements: adoszamEU for an EU company, adoszam for
    // everyone else. The other one stays empty.
    xml.leaf("adoszam", eu_buyer ? std::string{} : request.buyer_tax_number);
    xml.leaf("csoportazonosito", "");
    xml.leaf("adoszamEU", eu_buyer ? request.buyer_tax_number : std::string{});
    for (const char* name : {"postazasiNev", "postazasiIrsz", "postazasiTelepules", "postazasiCim",
                             "azonosito", "telefonszam", "megjegyzes"})
        xml.leaf(name, "");
    xml.close();
    xml.open("tetelek");
    for (const auto& item : request.items) {
        // Unlike on a receipt, the gross keeps its hundredths: 1250.50 stays 1250.50 in
        // bruttoErtek.
        const Money gross = money_of(item.gross);
        const auto amounts = net_and_vat(gross, vat_code(item));
        const auto quantity = quantity_of(item.quantity);
        xml.open("tetel");
        xml.leaf("megnevezes", item.name.empty() ? std::string("Tétel") : item.name);
        xml.leaf("mennyiseg", quantity_text(item.quantity));
        xml.leaf("mennyisegiEgyseg", item.unit.empty() ? std::string("db") : item.unit);
        xml.leaf("nettoEgysegar", unit_price(amounts.net, quantity).text());
        xml.leaf("afakulcs", vat_code(item));
        xml.leaf("nettoErtek", amounts.net.text());
        xml.leaf("afaErtek", amounts.vat.text());
        xml.leaf("bruttoErtek", gross.text());
        xml.leaf("megjegyzes", item.note);
        xml.close();
    }
    return xml.finish();
}

AgentForm agent_form(const std::string& field_name, const std::string& filename, const std::string& xml)
{
    // The boundary must not occur inside the XML; 32 random-looking hex digits make that
    // practically impossible.
    std::string hex;
    for (char c : common::uuid4()) {
        if (c != '-')
            hex += c;
    }
    AgentForm form;
    form.boundary = "----VyxKavro" + hex;
    form.content_type = "multipart/form-data; boundary=" + form.boundary;
    // The blank line ends the part's headers, and the closing boundary needs its two trailing
    // hyphens. Field name and filename are inserted as they are, so they must hold no quotes or
    // line breaks.
    form.body = "--" + form.boundary + "\r\nContent-Disposition: form-data; name=\"" + field_name +
                "\"; filename=\"" + filename + "\"\r\nContent-Type: application/xml\r\n\r\n" + xml +
                "\r\n--" + form.boundary + "--\r\n";
    return form;
}

ReceiptResult read_receipt_answer(const std::string& body)
{
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size()) || !document.document_element())
        throw SzamlazzReceiptError("A Számlázz.hu nem értelmezhető nyugtaválaszt adott.");
    const auto root = document.document_element();
    // Success is checked before anything else is read, so a refusal is reported with the Agent's
    // own code and message and not as a missing number.
    if (!reads_true(text_of(first_named(root, "sikeres"))))
        throw SzamlazzReceiptError(failure_text("Nyugtakészítési hiba", root));
    const auto receipt = first_named(root, "nyugta");
    ReceiptResult result;
    // The search is narrowed to alap inside nyugta, and the total below to totalossz, so an
    // equally named element elsewhere is not picked up.
    result.receipt_number = common::trim(text_of(first_named(first_named(receipt, "alap"), "nyugtaszam")));
    if (result.receipt_number.empty())
        throw SzamlazzReceiptError("A Számlázz.hu sikeres választ adott, de a nyugtaszám hiányzik.");
    result.gross_total = money_or_zero(text_of(first_named(first_named(receipt, "totalossz"), "brutto")));
    // The PDF is looked up from the root, not within nyugta. Its absence leaves the result without
    // one.
    result.pdf =
        decode_pdf(text_of(first_named(root, "nyugtaPdf")), "A Számlázz.hu nyugta-PDF válasza sérült.");
    return result;
}

InvoiceResult read_invoice_answer(const std::string& body, const http::Headers& headers)
{
    InvoiceResult result;
    // The Agent may answer with the bare PDF, and then number and total are in the response
    // headers. Any other body is read as XML.
    if (body.rfind("%PDF", 0) == 0) {
        result.invoice_number = common::trim(headers.value("szlahu_szamlaszam"));
        result.gross_total = money_or_zero(headers.value("szlahu_bruttovegosszeg"));
        if (result.invoice_number.empty())
            throw SzamlazzReceiptError("A számla elkészült, de a Számlázz.hu nem küldte vissza a sorszámát.");
        result.pdf = body;
        return result;
    }
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size()) || !document.document_element())
        throw SzamlazzReceiptError("A Számlázz.hu nem értelmezhető számlaválaszt adott.");
    const auto root = document.document_element();
    if (!reads_true(text_of(first_named(root, "sikeres"))))
        throw SzamlazzReceiptError(failure_text("Számlakészítési hiba", root));
    result.invoice_number = common::trim(text_of(first_named(root, "szamlaszam")));
    if (result.invoice_number.empty())
        throw SzamlazzReceiptError("A sikeres válaszból hiányzik a számlaszám.");
    auto pdf = first_named(root, "pdf");
    // The second name is tried when there is no pdf element at all; an empty pdf element does not
    // lead here.
    if (!pdf)
        pdf = first_named(root, "szamlaPdf");
    result.pdf = decode_pdf(text_of(pdf), "A Számlázz.hu számla-PDF válasza sérült.");
    for (const char* name : {"brutto", "bruttoVegosszeg", "bruttoOsszeg"}) {
        const std::string value = common::trim(text_of(first_named(root, name)));
        // The first name with a non-empty text decides, even if that text is unreadable and yields
        // zero.
        if (!value.empty()) {
            result.gross_total = money_or_zero(value);
            break;
        }
    }
    return result;
}

ReceiptResult issue_receipt(const AgentEndpoint& endpoint, const std::string& xml,
                            std::chrono::milliseconds timeout)
{
    // Receipts and invoices go to the same URL; the form's field name tells the Agent which action
    // to run.
    const auto form = agent_form("action-szamla_agent_nyugta_create", "receipt.xml", xml);
    const auto answer = post(endpoint, form, timeout, "A Számlázz.hu elutasította a nyugtát: ");
    return read_receipt_answer(answer.body);
}

InvoiceResult issue_invoice(const AgentEndpoint& endpoint, const std::string& xml,
                            std::chrono::milliseconds timeout)
{
    const auto form = agent_form("action-xmlagentxmlfile", "invoice.xml", xml);
    const auto answer = post(endpoint, form, timeout, "A Számlázz.hu elutasította a számlát: ");
    // The headers are passed along because a bare PDF answer has its invoice number there.
    return read_invoice_answer(answer.body, answer.headers);
}

} // namespace vyx::web::receipts
