/*
 * Takes in prize invoices and moves them on to settlement or rejection: as XML from the
 * számlázz.hu integration, as PDF from a rider without an account, and as PDF from a signed-in
 * account. The two PDF storing paths work on one request session and differ in trust: the open
 * check must find the invoice through NAV and bind it to the looked-up rider, while the account
 * path compares it with the account's own links, billing and tax profiles. An open upload that
 * reaches the PDF text step but fails the check is kept as a needs_review record, committed before
 * the error answer is thrown. The order is cheap refusals first, then PDF parsing, then the record
 * lock, then file storage, so that no lock is held while a PDF is read. The office routes at the
 * end close a fully compensated invoice as paid or reject one.
 */
#include "web/rider/prize_invoice_routes.h"

#include <algorithm>
#include <functional>
#include <fstream>
#include <map>
#include <set>

#include <pugixml.hpp>

#include "common/crypto.h"
#include "common/files.h"
#include "common/text.h"
#include "http/multipart.h"
#include "web/accounts/user_accounts.h"
#include "web/live/live_contexts.h"
#include "web/live/names.h"
#include "web/nav/nav_online.h"
#include "web/payments/payment_configuration.h"
#include "web/portal/dashboard.h"
#include "web/portal/portal_http.h"
#include "web/prize_invoices/prize_payouts.h"
#include "web/platform/client_address.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/rider/open_route_limit.h"
#include "web/rider/rider_lookup.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/untrusted_pdf.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

namespace http = vyx::http;
using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

namespace
{

const char* const SZAMLABEVALASZ_NS = "http://www.szamlazz.hu/szamlabevalasz";
// The largest request body of the upload routes; the PDF inside it is smaller still.
const std::uint64_t UPLOAD_BODY_BYTES = http::RouteOptions{}.max_body_bytes;
const char* const UNREADABLE = "A feltöltött PDF-számla nem olvasható.";
// Starts with a space because it follows the record number directly: "Rögzítettük #" + "42" + this
// text.
const char* const REVIEW_TAIL = " azonosítóval; kezelői ellenőrzés szükséges.";
// Pages past the twentieth are not read, so an invoice number or tax number printed only there is
// not found by the open check.
const std::size_t MAX_PAGES = 20;

// Success and failure both answer HTTP 200; the caller learns the outcome from the XML alone. A
// non-empty error_code gives just a hibakod element, even if ids were passed too; without an
// error, alap is written as soon as one of the two ids is present.
http::Response szamlabevalasz(const std::string& external_id, const std::string& registry_id,
                              const std::string& error_code)
{
    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto root = document.append_child("szamlabevalasz");
    root.append_attribute("xmlns") = SZAMLABEVALASZ_NS;
    if (error_code.empty() && (!external_id.empty() || !registry_id.empty())) {
        auto alap = root.append_child("alap");
        // The id element is written even when external_id is empty and only the registry number is
        // known, whereas iktatoszam is left out when empty.
        alap.append_child("id").text().set(external_id.c_str());
        if (!registry_id.empty())
            alap.append_child("iktatoszam").text().set(registry_id.c_str());
    }
    if (!error_code.empty())
        root.append_child("hibakod").text().set(error_code.c_str());
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return http::Response(200, out.str(), "application/xml");
}

// The parsed multipart fields by name. Part contents may live in memory or in a temporary file, so
// file fields are read through upload_bytes and not through text().
struct Form
{
    std::map<std::string, http::FormPart> parts;

    // A missing field and an empty one both give an empty string, so callers test for emptiness
    // and need no separate presence check.
    std::string text(const std::string& name) const
    {
        const auto it = parts.find(name);
        return it == parts.end() ? std::string() : it->second.text();
    }
    // The pointer leads into the map and is valid only while the Form lives; it is null when the
    // field was not sent.
    const http::FormPart* part(const std::string& name) const
    {
        const auto it = parts.find(name);
        return it == parts.end() ? nullptr : &it->second;
    }
};

// Turns the parser's FormError into a 400 with a fixed text. When a name occurs twice the first
// part stays, because emplace does not replace an existing key.
Form read_form(const App& app, const http::Request& request)
{
    Form form;
    try {
        for (auto& part : http::parse_multipart(request, {}))
            form.parts.emplace(part.name, std::move(part));
    } catch (const http::FormError& error) {
        // The parser's own text is for the log.
        app.log_error("Hibás űrlap: " + request.path() + ": " + error.what());
        throw HttpError(400, BAD_FORM_TEXT);
    }
    return form;
}

// The upload, never more than the limit and one byte of it.
std::string upload_bytes(const http::FormPart* part, std::int64_t limit)
{
    // A missing part reads as empty content, which valid_pdf_upload refuses because it lacks the
    // %PDF start.
    if (!part)
        return {};
    // The one byte over the limit is what lets valid_pdf_upload notice an oversized file without
    // loading it whole. With a limit of 10 a 50-byte part yields 11 bytes, and 11 > 10 is refused;
    // cut at exactly 10 it would pass as a truncated document.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(part->size, limit + 1));
    if (!part->file)
        return part->data.substr(0, wanted);
    std::string content(wanted, '\0');
    std::ifstream in(part->file->path(), std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A short or failed read leaves the tail of the buffer as zero bytes, so the string is cut
    // back to what really arrived; a file that could not be opened gives an empty string.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The refusal of an upload too large or no PDF, naming the limit that really applies: the smaller of
// the body limit and the document limit.
std::string bad_upload(const Settings& settings)
{
    // A negative setting is raised to 0 before the cast, since as an unsigned number it would
    // become huge and the body limit would be named instead.
    const auto limit = std::min<std::uint64_t>(
        UPLOAD_BODY_BYTES,
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, settings.max_prize_invoice_bytes)));
    // Whole mebibytes are shown as MiB, anything else rounded down to KiB: 5242880 gives "5 MiB",
    // 1500000 gives "1464 KiB". A limit under 1024 bytes would round to 0, so it is shown as at
    // least "1 KiB".
    const auto size = limit % (1u << 20) == 0
                          ? std::to_string(limit >> 20) + " MiB"
                          : std::to_string(std::max<std::uint64_t>(1, limit >> 10)) + " KiB";
    return "Legfeljebb " + size + " méretű, érvényes PDF-számla tölthető fel.";
}

// The before-body hook of an upload route: a declared length over the body limit is refused in
// Hungarian before any of the body is read.
http::BeforeBody refuse_oversized_upload(App& app)
{
    // The hook holds app by reference and runs on later requests, so the App must outlive the
    // registered routes.
    return [&app](const http::Request& head) -> std::optional<http::Response> {
        // Only a declared length can be judged here. A missing header counts as 0 and an
        // unreadable or overflowing one returns nothing, so both go on to the normal body
        // handling; valid_pdf_upload or the body limit must still catch those cases.
        const auto length = head.header("Content-Length");
        std::uint64_t size = 0;
        try {
            size = length ? std::stoull(*length) : 0;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // A body of exactly the limit passes; refusal starts one byte above it.
        if (size <= UPLOAD_BODY_BYTES)
            return std::nullopt;
        auto refusal = http::detail_response(413, bad_upload(app.settings()));
        // The refusal depends on this one request and the current settings, so it must not be
        // answered later from a cache.
        refusal.headers().set("Cache-Control", "no-store");
        refusal.headers().set("Pragma", "no-cache");
        refusal.headers().set("Expires", "0");
        return refusal;
    };
}

// Looks at the first four bytes and the size only; whether the document can really be parsed shows
// later in pdf_text. rfind with position 0 tests just the start of the string and does not search
// the rest. Content of exactly limit bytes is accepted, and the extra byte from upload_bytes is
// refused.
bool valid_pdf_upload(const std::string& content, std::int64_t limit)
{
    return content.rfind("%PDF", 0) == 0 && static_cast<std::int64_t>(content.size()) <= limit;
}

// The text of the first pages joined by line breaks; nothing when the PDF cannot be read. Anyone may
// upload here, so the PDF is parsed by a child under CPU and memory limits: a document that crashes
// the parser or makes it run away costs that child, never the service.
std::optional<std::string> pdf_text(const Settings& settings, const std::string& content,
                                    const http::Request& request)
{
    const auto pages =
        untrusted_pdf_pages(pdf_reading(settings, client_limit_key(settings, request)), content, MAX_PAGES);
    // No value means the reading failed, which differs from an empty text of a readable PDF, such
    // as a scanned image. public_check records the two with different reasons, so they must not be
    // merged here.
    if (!pages)
        return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < pages->size(); ++i)
        text += (i ? "\n" : "") + (*pages)[i];
    return text;
}

// Reduces text to capital letters A-Z and digits so that an invoice number matches however it is
// spaced or punctuated: "ab-2024/17" becomes "AB202417". Bytes of accented letters are dropped on
// both sides of the comparison, so they cannot cause a mismatch.
std::string compact(const std::string& text)
{
    std::string out;
    for (const char c : common::to_upper(text))
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    return out;
}

// Keeps the digits alone, so a tax number matches with or without hyphens: "12345678-2-41" becomes
// "12345678241".
std::string digits_of(const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// Finds the stored invoices whose number and supplier tax number both occur in the PDF text. It
// reads the whole prize_invoices table in id order, as the comparison works on the compacted forms
// and not on the stored spelling. More than one match is possible; the caller accepts exactly one.
std::vector<Record> candidates_in(Session& session, const std::string& text)
{
    const auto compact_text = compact(text);
    const auto digit_text = digits_of(compact_text);
    std::vector<Record> out;
    for (auto& invoice : select(session, "prize_invoices", {}, {{"id"}})) {
        const auto number = compact(invoice.text("invoice_number"));
        const auto tax = digits_of(invoice.text("supplier_tax_number"));
        // The minimum lengths come before the searches for a reason: an empty number would be
        // found in any text and a very short one by chance. The first 8 digits of the tax number
        // identify the taxpayer, and the rest may be missing on the printed invoice. The record is
        // moved out only after all its tests have passed.
        if (number.size() >= 4 && compact_text.find(number) != std::string::npos && tax.size() >= 8 &&
            digit_text.find(tax.substr(0, 8)) != std::string::npos)
            out.push_back(std::move(invoice));
    }
    return out;
}

// Gives the client's own file name trimmed, or the fallback when it is missing or blank, and at
// most 240 bytes of it. The name is for storage and display, so it is never empty as long as the
// fallback is not.
std::string upload_name(const http::FormPart* part, const char* fallback)
{
    auto name = part && part->filename ? common::trim(*part->filename) : std::string();
    if (name.empty())
        name = fallback;
    return name.substr(0, 240);
}

// Who the public check is about, as the lookup found him.
struct CheckedRider
{
    std::string event_id;
    std::string rider_name;
    std::string licence;     // looked-up, else given
    std::string licence_key; // normalised
    // Comes from the submitted form and stays empty when no year was given.
    std::optional<std::int64_t> birth_year;
    // The rider's own cost invoices at this event; record_review stores them sorted and without
    // repeats.
    std::vector<std::int64_t> invoice_ids;
    // Both amounts are in forints and come from the settlement of the rider lookup, not from the
    // uploaded invoice.
    std::int64_t costs = 0;
    std::int64_t prizes = 0;
};

// Writers of one invoice record never interleave, so the second of two identical uploads finds what the
// first stored, as an upload after it does: an advisory transaction lock on PostgreSQL, the write lock on
// SQLite. Taken after the PDF was read, so no reader runs under it.
void lock_invoice_record(Session& session, const std::string& key)
{
    if (session.dialect() == Dialect::postgresql) {
        // pg_advisory_xact_lock returns void, so the call sits in a subquery and the outer SELECT
        // gives an integer column the session can read. The lock number is a 32-bit hash of the
        // prefixed key; two different keys that share a hash merely wait for each other.
        session.query("SELECT 1 FROM (SELECT pg_advisory_xact_lock(hashtext(:p0))) AS held",
                      {Value{"prize_invoice:" + key}}, {ColumnKind::integer});
        return;
    }
    // SQLite has a single writer, so the key plays no part here and the uploads of different
    // invoices wait for each other as well.
    session.take_sqlite_write_lock();
}

// Keeps an upload that failed the automatic check for the office and commits; gives the record's id.
// The same PDF uploaded again for review updates its earlier record instead of colliding with it.
// charge: told the bytes of a document before a new copy of it is stored; it may refuse.
std::int64_t record_review(Session& session, const Settings& settings, std::optional<Record> candidate,
                           const CheckedRider& rider, const std::string& content, const std::string& filename,
                           const std::string& reason, const std::function<void(std::uint64_t)>& charge)
{
    // A paid or exported invoice must not fall back to needs_review because someone uploads its
    // PDF again. The candidate is dropped and the upload gets a record of its own.
    if (candidate && (candidate->text("status") == "paid" || candidate->text("status") == "exported"))
        candidate.reset();
    const auto licence_folder = rider.licence_key.empty() ? std::string("nincs-igazolas") : rider.licence_key;
    const auto hash = common::sha256_hex(content);
    // Without a candidate the record is found by the document's hash, so the lock is taken on that
    // same hash. Two equal uploads at once would otherwise both see no earlier record and both
    // insert one.
    if (!candidate)
        lock_invoice_record(session, "review:" + hash);
    // The same document sent again is kept once: a refused check must not fill the disk with copies.
    std::optional<prize_invoices::StoredDocument> stored;
    for (const auto& earlier : select(session, "prize_invoices", {{"document_sha256", Value{hash}}})) {
        const std::filesystem::path path = earlier.text("document_path");
        // The error_code form keeps a bad or unreachable path from throwing; such a path just
        // counts as no stored copy and the search goes on.
        std::error_code error;
        if (!path.empty() && std::filesystem::is_regular_file(path, error)) {
            stored = prize_invoices::StoredDocument{path, hash};
            break;
        }
    }
    if (!stored) {
        // Charged before saving, so a refusal leaves neither a file nor a record behind. A
        // document already on disk is not charged again.
        charge(content.size());
        stored = prize_invoices::save_document(settings, session.clock(), content, filename, ".pdf",
                                               "kezelo-ellenorzes-szukseges/" + rider.event_id + "/" +
                                                   rider.rider_name + "-" + licence_folder);
    }
    Record record("prize_invoices");
    if (candidate) {
        record = *candidate;
    } else {
        // The number is derived from the content, so the same bytes lead to the same record.
        // Together with the empty tax number it forms the key looked up here; both must be written
        // below exactly as they are searched.
        const auto number = "FELTOLTES-" + common::to_upper(hash.substr(0, 20));
        auto earlier =
            select(session, "prize_invoices",
                   {{"supplier_tax_number", Value{std::string()}}, {"invoice_number", Value{number}}});
        if (!earlier.empty())
            record = earlier.front();
        // The real number and amount are unknown at this point, so the gross amount is filled with
        // the rider's expected prize. A candidate keeps its own number, tax number and amount,
        // since this branch is skipped for it.
        record.set("source", "rider_upload_review")
            .set("invoice_number", number)
            .set("supplier_tax_number", "")
            .set("currency", "HUF")
            .set("gross_huf", rider.prizes);
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    auto ids = rider.invoice_ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const auto note_licence =
        rider.licence_key.empty() ? std::string("nincs igazolási szám") : rider.licence_key;
    // Applies to a new record and to a known candidate alike. The compensated and transfer amounts
    // are set to zero so that an earlier split does not stay on an invoice that waits for a
    // decision.
    record.set("event_id", rider.event_id)
        .set("rider_name", rider.rider_name)
        .set("rider_license_no", rider.licence)
        .set_json("rider_invoice_ids_json", Json(ids))
        .set("expected_prize_huf", rider.prizes)
        .set("cost_total_huf", rider.costs)
        .set("compensated_huf", 0)
        .set("transfer_huf", 0)
        .set("status", "needs_review")
        .set("original_filename", filename)
        .set("document_path", stored->path.string())
        .set("document_sha256", stored->sha256)
        .set("admin_note", "Kezelői ellenőrzés szükséges. Lovas: " + rider.rider_name + " (" + note_licence +
                               "). Ok: " + reason);
    // The null is written on purpose: a record reused from an earlier upload would otherwise keep
    // the birth year of that upload.
    if (rider.birth_year)
        record.set("rider_birth_year", *rider.birth_year);
    else
        record.set_null("rider_birth_year");
    // Stored as a failed check with the reason as its error, so the record carries a verification
    // result like one that went through the automatic check.
    prize_invoices::VerificationResult result;
    result.checks["manual_review_required"] = false;
    result.errors.push_back(reason);
    prize_invoices::store_verification(record, result);
    std::int64_t id = 0;
    // A candidate or an earlier upload brings its id and is updated; a freshly built record has
    // none and is inserted.
    if (record.optional_integer("id")) {
        update(session, record);
        id = record.integer("id");
    } else {
        id = insert(session, std::move(record)).integer("id");
    }
    // The callers throw an HttpError right after this returns, so the record has to be committed
    // here to outlast the request. Anything else pending in the session is committed with it,
    // which is why callers roll back a failed verification first.
    session.commit();
    return id;
}

// Names of verification checks with the sentence shown to the rider. It is a list and not a map
// because the order is the priority: public_check shows the first failed one, so if both
// amount_matches and not_cancelled fail, the rider reads about the amount.
const std::vector<std::pair<std::string, std::string>>& check_texts()
{
    static const std::vector<std::pair<std::string, std::string>> texts{
        {"buyer_tax_matches", "A számlát nem a VYX Kft. részére állították ki."},
        {"amount_matches", "A számla összege nem egyezik a verseny pénznyereményével."},
        {"currency_huf", "A kompenzációhoz forintban kiállított számla szükséges."},
        {"not_cancelled", "A számla érvénytelenített vagy módosító bizonylat."},
        {"bank_account_valid", "A számlán nem található érvényes bankszámlaszám."},
        {"identity_available", "A számlát már másik lovashoz kapcsolták."},
        {"event_available", "A számlát már másik versenyhez kapcsolták."},
        {"not_already_used", "A számlát már felhasználták vagy fizetés alatt áll."},
    };
    return texts;
}

// A check is stored either as a plain boolean or as an object with a boolean "passed"; both forms
// are read. A missing check or another shape counts as not failed, so the caller then keeps its
// general message instead of naming a wrong cause.
bool check_failed(const OJson& checks, const std::string& name)
{
    if (!checks.contains(name))
        return false;
    const auto& check = checks[name];
    if (check.is_boolean())
        return !check.get<bool>();
    if (check.is_object() && check.contains("passed") && check["passed"].is_boolean())
        return !check["passed"].get<bool>();
    return false;
}

// The check open to riders without an account. It settles the event and the rider first, then
// reads the PDF, looks for exactly one stored invoice that matches its text, fetches that invoice
// afresh from NAV and verifies it against the rider. From the PDF text onward, a failed step goes
// through record_review, so the rider gets a record number to quote; the refusals before it store
// nothing.
http::Response public_check(App& app, const http::Request& request)
{
    const auto& settings = app.settings();
    // Anyone may send here: the documents one address leaves behind are bounded.
    const auto charge = [&app, &request](std::uint64_t bytes) { count_open_upload(app, request, bytes); };
    auto session = app.database().request_session();
    const auto form = read_form(app, request);
    if (!payments::web_compensation_enabled(session))
        throw HttpError(409, "A webes nyereménykompenzáció nincs bekapcsolva.");
    const auto event_id = common::trim(form.text("event_id"));
    const auto event = find(session, "events", Value{event_id});
    if (!event || !live::payment_event_window_open(event, session.clock().now_utc()))
        throw HttpError(403, "A verseny online fizetési időablaka jelenleg nem aktív.");
    if (!event->boolean("online_payments_enabled"))
        throw HttpError(403, "Ezen a versenyen, most nem lehetséges az online fizetés.");
    RiderLookup lookup_body;
    try {
        // The form fields are rebuilt as JSON so that they pass the same RiderLookup parsing as a
        // JSON request. A year that is not a number throws in stoll and ends in the same 400 as a
        // missing name.
        Json raw{{"rider_name", form.text("rider_name")},
                 {"event_id", event_id},
                 {"license_no", form.text("license_no")}};
        const auto year = common::trim(form.text("birth_year"));
        raw["birth_year"] = year.empty() ? Json(nullptr) : Json(std::stoll(year));
        lookup_body = parse_body<RiderLookup>(raw.dump());
    } catch (...) {
        throw HttpError(400, "A lovas azonosító adatai hiányosak.");
    }
    const auto lookup = rider_lookup(session, settings, lookup_body);
    const auto [costs, prizes] = public_settlement_amounts(lookup["settlement"]);
    CheckedRider rider;
    rider.event_id = event_id;
    rider.rider_name = lookup["rider_name"].get<std::string>();
    rider.licence = lookup["license_no"].get<std::string>();
    // The licence from the lookup wins; the typed one fills in when the lookup has none.
    if (rider.licence.empty())
        rider.licence = common::trim(lookup_body.license_no);
    rider.licence_key = live::normalized_license(rider.licence);
    rider.birth_year = lookup_body.birth_year;
    rider.costs = costs;
    rider.prizes = prizes;
    const auto name_key = live::normalized_rider_name(rider.rider_name);
    // Collects the rider's invoices at the event by normalised name, then leaves out those that
    // contradict the other data.
    for (const auto& invoice : select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        if (live::normalized_rider_name(invoice.text("rider_name")) != name_key)
            continue;
        // The two tests treat gaps differently. An invoice with a birth year is skipped when the
        // form gave another year or none at all; an invoice without one passes. The licence
        // excludes an invoice only when both sides have one and they differ.
        const auto year = invoice.optional_integer("birth_year");
        if (year && year != rider.birth_year)
            continue;
        const auto key = live::normalized_license(invoice.text("license_no"));
        if (!key.empty() && !rider.licence_key.empty() && key != rider.licence_key)
            continue;
        rider.invoice_ids.push_back(invoice.integer("id"));
    }
    // Without a prize there is nothing to offset, so the request ends before the upload is read
    // and parsed.
    if (prizes <= 0)
        throw HttpError(409, "Ehhez a versenyhez nincs ellenőrizhető pénznyeremény.");
    const auto* document = form.part("document");
    const auto content = upload_bytes(document, settings.max_prize_invoice_bytes);
    if (!valid_pdf_upload(content, settings.max_prize_invoice_bytes))
        throw HttpError(400, bad_upload(settings));
    const auto filename = upload_name(document, "nyeremenyszamla.pdf");
    const auto text = pdf_text(settings, content, request);
    if (!text) {
        const auto id = record_review(session, settings, std::nullopt, rider, content, filename,
                                      "A feltöltött PDF-számla szövege nem olvasható.", charge);
        throw HttpError(409, "A számla nem olvasható automatikusan. Rögzítettük #" + std::to_string(id) +
                                 REVIEW_TAIL);
    }
    if (common::trim(*text).empty()) {
        const auto id = record_review(session, settings, std::nullopt, rider, content, filename,
                                      "A PDF nem tartalmaz kiolvasható szöveget.", charge);
        throw HttpError(409, "A PDF nem tartalmaz kiolvasható szöveget. Rögzítettük #" + std::to_string(id) +
                                 REVIEW_TAIL);
    }
    auto candidates = candidates_in(session, *text);
    // Zero matches may mean that the invoice has not been fetched yet, so the inbound list is
    // synchronised from NAV and the search repeated. The sync is skipped when the match is already
    // unique.
    if (candidates.size() != 1) {
        try {
            nav::NavClient client(settings, session.clock());
            nav::sync_inbound_invoices(settings, session, client);
        } catch (const std::exception&) {
            // A failed sync does not end the check. The rollback clears its partial writes and the
            // second search works with what was stored before.
            session.rollback();
        }
        candidates = candidates_in(session, *text);
    }
    // With several matches none can be preferred, so the review record is opened without a
    // candidate and leaves the stored invoices untouched.
    if (candidates.size() != 1) {
        const auto id = record_review(session, settings, std::nullopt, rider, content, filename,
                                      "A számla nem azonosítható egyértelműen a NAV rendszerében.", charge);
        throw HttpError(409, "A NAV-ellenőrzés nem talált egyértelmű egyezést. Rögzítettük #" +
                                 std::to_string(id) + REVIEW_TAIL);
    }
    auto invoice = candidates.front();
    // The stored row only points to the invoice; the data that decides is queried from NAV again
    // and replaces it.
    try {
        nav::NavInvoiceDigest digest;
        digest.invoice_number = invoice.text("invoice_number");
        // The query takes the 8-digit base of the tax number: "12345678-2-41" gives "12345678".
        digest.supplier_tax_number = digits_of(invoice.text("supplier_tax_number")).substr(0, 8);
        digest.supplier_name = invoice.text("supplier_name");
        digest.transaction_id = invoice.text("external_id");
        digest.invoice_operation = invoice.boolean("is_cancelled") ? "STORNO" : "";
        const auto credentials = nav::credentials_for(settings, session);
        nav::NavClient client(settings, session.clock());
        const auto raw = client.query_invoice_data(credentials, digest);
        invoice = nav::upsert_nav_invoice(session, raw, digest);
    } catch (const std::exception&) {
        // The order matters: roll back the half-done NAV update, read the record again as it now
        // stands, then write the review onto it. Using the copy in memory could bring back values
        // that the rollback has just removed.
        session.rollback();
        const auto fresh = find(session, "prize_invoices", Value{invoice.integer("id")});
        const auto id = record_review(session, settings, fresh, rider, content, filename,
                                      "A NAV online ellenőrzése technikai hibával leállt.", charge);
        throw HttpError(502, "A NAV online ellenőrzése most nem sikerült. A számlát rögzítettük #" +
                                 std::to_string(id) + REVIEW_TAIL);
    }
    // Ties the invoice to this event, rider and settlement for the verification. The amounts are
    // the server's own from the lookup, so the form cannot influence what the invoice is compared
    // with.
    prize_invoices::RiderBinding binding;
    binding.event_id = event_id;
    binding.rider_name = rider.rider_name;
    binding.rider_license_no = rider.licence;
    binding.rider_birth_year = rider.birth_year;
    binding.rider_invoice_ids = rider.invoice_ids;
    binding.expected_prize_huf = prizes;
    binding.cost_total_huf = costs;
    const auto result = prize_invoices::verify_public_rider_invoice(session, invoice, binding);
    if (!result.passed()) {
        // Stays as the answer when none of the listed checks is the failed one.
        std::string detail = "A számla NAV-ellenőrzése nem sikerült.";
        for (const auto& [name, text_of] : check_texts())
            if (check_failed(result.checks, name)) {
                detail = text_of;
                break;
            }
        // Undoes what the NAV update and the verification wrote, so the failed attempt leaves only
        // the review record. The invoice is then read again, because the copy in memory still
        // holds the undone values.
        session.rollback();
        const auto fresh = find(session, "prize_invoices", Value{invoice.integer("id")});
        const auto id = record_review(session, settings, fresh, rider, content, filename, detail, charge);
        throw HttpError(409, detail + " A feltöltést rögzítettük #" + std::to_string(id) + REVIEW_TAIL);
    }
    const auto hash = common::sha256_hex(content);
    // The same PDF sent again is neither stored nor charged twice; a different one replaces the
    // path and hash on the record.
    if (invoice.text("document_path").empty() || invoice.text("document_sha256") != hash) {
        // Stands outside the try so that a refusal keeps its own status and is not turned into the
        // 400 below.
        charge(content.size());
        try {
            const auto stored = prize_invoices::save_document(settings, session.clock(), content, filename);
            invoice.set("document_path", stored.path.string()).set("document_sha256", stored.sha256);
        } catch (const std::exception& failure) {
            throw HttpError(400, failure.what());
        }
        invoice.set("original_filename", filename);
        update(session, invoice);
    }
    // The verification result and the document reference become permanent together; an error
    // before this point leaves neither committed.
    session.commit();
    const auto compensated = invoice.integer("compensated_huf");
    return portal::json_answer(
        OJson{{"verified", true},
              {"prize_invoice_id", invoice.integer("id")},
              {"invoice_number", invoice.text("invoice_number")},
              {"gross_huf", invoice.integer("gross_huf")},
              {"compensated_huf", compensated},
              {"transfer_huf", invoice.integer("transfer_huf")},
              {"payable_huf", std::max<std::int64_t>(0, costs - compensated)},
              {"message", "A számla NAV-ellenőrzése sikeres. Folytathatod a fizetést."}});
}

// Requires a signed-in account with the admin or operator role, otherwise 403. The account is
// returned so that a route can record who approved.
Record office_account(const http::Request& request, Session& session)
{
    auto account = require_account(request, session);
    const auto role = account.text("role");
    if (role != "admin" && role != "operator")
        throw HttpError(403, "Ehhez versenyirodai jogosultság szükséges.");
    return account;
}

// The upload of a signed-in account. It checks that the event has a prize for the account's riders
// and that the tax number is the account's own, answers at once if the invoice is already known,
// and only then reads the PDF, takes the lock, stores the file and inserts the row. The invoice
// number and amount come from the form; the PDF supplies the bank account.
http::Response account_upload(App& app, const http::Request& request)
{
    const auto& settings = app.settings();
    auto session = app.database().request_session();
    const auto account = require_account(request, session);
    const auto account_id = account.integer("id");
    const auto form = read_form(app, request);
    const auto event_id = common::trim(form.text("event_id"));
    if (!find(session, "events", Value{event_id}))
        throw HttpError(404, "A verseny nem található.");
    std::vector<Record> links;
    // Links that are not active or have no licence number are left out, so they add neither prizes
    // to the billing below nor names to the invoice.
    for (auto& link : select(session, "account_rider_links", {{"account_id", Value{account_id}}}, {{"id"}}))
        if (link.text("status") == "active" && !common::trim(link.text("license_no")).empty())
            links.push_back(std::move(link));
    // The prize the account's own billing view shows for the event, the one the rider sees.
    const auto billing =
        portal::linked_billing(settings, session, account_id, links, portal::linked_entries(session, links));
    const auto billed = std::find_if(billing["events"].begin(), billing["events"].end(),
                                     [&](const OJson& entry) { return entry["event_id"] == event_id; });
    // The end test must come first, since the iterator may not be read when the event is missing
    // from the billing.
    if (billed == billing["events"].end() || (*billed)["prizes_huf"].get<std::int64_t>() <= 0)
        throw HttpError(409, "Nyereményszámla csak rögzített pénznyereményhez tölthető fel.");
    const auto supplier = prize_invoices::normalize_tax_number(form.text("supplier_tax_number"));
    const auto number = common::trim(form.text("invoice_number"));
    // An unreadable or overflowing amount becomes 0 and falls under the same 400 as a missing or
    // negative one.
    std::int64_t gross = 0;
    try {
        gross = std::stoll(common::trim(form.text("gross_huf")));
    } catch (...) {
        gross = 0;
    }
    if (supplier.empty() || number.empty() || gross <= 0)
        throw HttpError(400, "A számlaszám, adószám és pozitív bruttó összeg kötelező.");
    // Compares the normalised numbers in full, with blank profile numbers skipped. One matching
    // profile of the account is enough.
    bool own_tax = false;
    for (const auto& profile : select(session, "billing_profiles", {{"account_id", Value{account_id}}}))
        if (!common::trim(profile.text("tax_number")).empty() &&
            prize_invoices::normalize_tax_number(profile.text("tax_number")) == supplier)
            own_tax = true;
    if (!own_tax)
        throw HttpError(400, "Az adószám nem egyezik a mentett számlázási adatokkal.");
    // Looks for this invoice among the stored ones, by exact number and the first 8 digits of the
    // tax number, so a differently written ending still means the same supplier. It gives the
    // ready answer for the account's own invoice, throws 409 for one held by another account, and
    // nothing for a new one. It runs twice, before the PDF work and again under the lock.
    const auto known_answer = [&]() -> std::optional<http::Response> {
        for (const auto& known :
             select(session, "prize_invoices", {{"invoice_number", Value{number}}}, {{"id"}})) {
            const auto tax = prize_invoices::normalize_tax_number(known.text("supplier_tax_number"));
            if (tax.substr(0, 8) != supplier.substr(0, 8))
                continue;
            if (known.optional_integer("account_id") != account_id)
                throw HttpError(409, "Ez a számla már másik fiókhoz tartozik.");
            return portal::json_answer(prize_invoices::invoice_payload(known));
        }
        return std::nullopt;
    };
    if (auto known = known_answer())
        return std::move(*known);
    const auto* document = form.part("document");
    const auto content = upload_bytes(document, settings.max_prize_invoice_bytes);
    const auto typed = form.text("bank_account");
    std::string from_pdf;
    // A PDF that cannot be read is fatal only when no account number was typed; otherwise the
    // typed one is used. An HttpError is passed on unchanged, because it carries its own status
    // and must not be taken for an unreadable document.
    try {
        from_pdf = portal::bank_account_from_pdf(pdf_reading(settings, client_limit_key(settings, request)),
                                                 content);
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception&) {
        if (common::trim(typed).empty())
            throw HttpError(400, UNREADABLE);
    }
    const bool found_in_pdf = !from_pdf.empty();
    // The number found in the PDF goes before the typed one, even when they differ. Either must
    // pass valid_account_number, and the 422 asks the rider to type one and send again.
    const auto bank_account = found_in_pdf ? from_pdf : prize_invoices::normalize_account_number(typed);
    if (!prize_invoices::valid_account_number(bank_account))
        throw HttpError(
            422, "A PDF-en nem találtunk bankszámlaszámot. Add meg a bankszámlaszámot, majd küldd el újra.");
    // Sets, because several links can carry the same rider or licence: each value is written once
    // and in sorted order, so "B", "A", "B" joins to "A + B".
    std::set<std::string> names;
    std::set<std::string> licences;
    for (const auto& link : links) {
        names.insert(common::collapse_spaces(link.text("rider_name")));
        licences.insert(common::trim(link.text("license_no")));
    }
    const auto join = [](const std::set<std::string>& parts) {
        std::string out;
        for (const auto& part : parts)
            out += (out.empty() ? "" : " + ") + part;
        return out;
    };
    const auto label = names.empty() ? account.text("display_name") : join(names);
    // The same invoice sent twice at once: the second waits here and answers as an upload after it.
    lock_invoice_record(session, "upload:" + supplier.substr(0, 8) + "|" + number);
    // The first look was made without the lock, so another request may have inserted the invoice
    // meanwhile. This look must come before save_document, or the second upload would leave an
    // extra file.
    if (auto known = known_answer())
        return std::move(*known);
    prize_invoices::StoredDocument stored;
    try {
        stored = prize_invoices::save_document(settings, session.clock(), content,
                                               upload_name(document, "szamla.pdf"), ".pdf",
                                               "nav-ellenorzesre-var/" + event_id + "/" + label);
    } catch (const std::exception& failure) {
        throw HttpError(400, failure.what());
    }
    Record row("prize_invoices");
    row.set("account_id", account_id)
        .set("event_id", event_id)
        .set("source", "upload")
        .set("invoice_number", number)
        .set("supplier_tax_number", supplier)
        .set("rider_name", label)
        .set("rider_license_no", join(licences))
        .set("bank_account", bank_account)
        .set("currency", "HUF")
        .set("gross_huf", gross)
        .set("original_filename", upload_name(document, "szamla.pdf"))
        .set("document_path", stored.path.string())
        .set("document_sha256", stored.sha256)
        .set("admin_note", "Feltöltötte: " + label +
                               ". NAV-ellenőrzésre vár; sikertelen automatikus ellenőrzés esetén kezelői "
                               "ellenőrzés szükséges.");
    auto invoice = insert(session, std::move(row));
    // Runs in the transaction that inserted the row, so an invoice does not become visible to
    // others before its first verification is done.
    prize_invoices::verify_invoice(session, invoice);
    session.commit();
    // Read again so that the answer shows the stored state after verification and not the values
    // put in above.
    invoice = *find(session, "prize_invoices", Value{invoice.integer("id")});
    auto out = prize_invoices::invoice_payload(invoice);
    // Tells the client whether the account number was taken from the document or from the typed
    // field.
    out["bank_account_from_pdf"] = found_in_pdf;
    // The acceptance text promises a transfer, so it needs both the ready status and an amount
    // left over. A ready invoice that the costs use up entirely, with a transfer of 0, gets the
    // neutral text.
    out["message"] =
        invoice.text("status") == "ready" && invoice.integer("transfer_huf") > 0
            ? "Köszönjük a részvételt! A számlát elfogadtuk, a nyeremény és a költségek különbözete "
              "bekerült az utalásra váró tételek közé."
            : "Köszönjük a részvételt! A számlát feltöltöttük ellenőrzésre.";
    return portal::json_answer(out, 201);
}

} // namespace

// Registers the integration, rider and office routes. The handlers keep app by reference and hold
// their own copy of count_public_check, which therefore has to stay callable for as long as the
// routes serve.
void register_prize_invoice_routes(App& app, std::function<void(const http::Request&)> count_public_check)
{
    app.post("/api/integrations/szamlazz/incoming-invoice",
             [&app](const http::Request& request) {
                 const auto body = request.body_text();
                 // Empty and oversized bodies are turned away before the database or the key is
                 // touched.
                 if (body.empty() ||
                     static_cast<std::int64_t>(body.size()) > app.settings().max_prize_invoice_bytes)
                     return szamlabevalasz("", "", "KEY_ERR");
                 auto session = app.database().request_session();
                 std::string expected;
                 try {
                     expected = decrypt_secret(app.settings(),
                                               setting_text(session, "szamlazz_incoming_key_encrypted"));
                 } catch (const std::exception&) {
                     // A key that cannot be decrypted is treated as no key, which closes the route
                     // instead of failing with a server error.
                     expected.clear();
                 }
                 const auto given = request.headers().get("X-Szamlazzhu-Key").value_or("");
                 // The empty test has to come first: a missing header reads as an empty string and
                 // would equal an unset key. The constant-time comparison does not reveal through
                 // its duration how much of the key was right.
                 if (expected.empty() || !common::constant_time_equals(given, expected))
                     return szamlabevalasz("", "", "KEY_ERR");
                 try {
                     const auto invoice =
                         prize_invoices::upsert_szamlazz_invoice(session, app.settings(), body);
                     session.commit();
                     // The registry number is built from the record id, so record 42 is confirmed
                     // as VYX-NY-42. It is sent only after the commit, when the record is sure to
                     // exist.
                     return szamlabevalasz(invoice.text("external_id"),
                                           "VYX-NY-" + std::to_string(invoice.integer("id")), "");
                 } catch (const std::exception&) {
                     session.rollback();
                     return szamlabevalasz("", "", "KEY_ERR");
                 }
             })
        .summary("Szamlazz Incoming Invoice");

    // Shared by the three routes that accept a PDF, so they refuse an oversized body in the same
    // way.
    http::RouteOptions check_options;
    // The form's body limit is the real limit of the upload: an oversized one is told so before it is read.
    check_options.before_body = refuse_oversized_upload(app);
    app.post(
           "/api/rider/prize-invoice/verify",
           [&app, count_public_check](const http::Request& request) {
               // Counted before any database or form work, so a refusal by the counter costs
               // almost nothing and failed checks count too.
               count_public_check(request);
               return public_check(app, request);
           },
           check_options)
        .summary("Verify Rider Prize Invoice");

    app.add(
           RouteGroup::portal, "POST", "/api/app/prize-invoices",
           [&app](const http::Request& request) { return account_upload(app, request); }, check_options)
        .summary("Upload Prize Invoice");

    // Reads the bank account out of a PDF and stores nothing. A readable PDF without an account
    // number is not an error: the answer then has an empty bank_account and found set to false.
    app.add(
           RouteGroup::portal, "POST", "/api/app/prize-invoices/read-bank-account",
           [&app](const http::Request& request) {
               auto session = app.database().request_session();
               require_account(request, session);
               const auto form = read_form(app, request);
               const auto limit = app.settings().max_prize_invoice_bytes;
               const auto content = upload_bytes(form.part("document"), limit);
               if (!valid_pdf_upload(content, limit))
                   throw HttpError(400, bad_upload(app.settings()));
               std::string account;
               try {
                   account = portal::bank_account_from_pdf(
                       pdf_reading(app.settings(), client_limit_key(app.settings(), request)), content);
               } catch (const HttpError&) {
                   throw;
               } catch (const std::exception&) {
                   throw HttpError(400, UNREADABLE);
               }
               return portal::json_answer(OJson{{"bank_account", account}, {"found", !account.empty()}});
           },
           check_options)
        .summary("Read Prize Invoice Bank Account");

    app.add(RouteGroup::portal, "GET", "/api/app/prize-invoices/{invoice_id}/document",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                const auto id = portal::path_id(request, "invoice_id");
                const auto invoice = find(session, "prize_invoices", Value{id});
                const auto role = account.text("role");
                // The owner, an admin or an operator may download. Anyone else gets the same 404
                // as for an unknown id, so the answer does not tell whether the invoice exists.
                if (!invoice || (invoice->optional_integer("account_id") != account.integer("id") &&
                                 role != "admin" && role != "operator"))
                    throw HttpError(404, "A számla nem található.");
                const auto path = invoice->text("document_path");
                // An invoice without a stored path and one whose file cannot be read end in the
                // same 404.
                const auto content = path.empty() ? std::nullopt : common::read_file(path);
                if (!content)
                    throw HttpError(404, "Ehhez a számlához nincs PDF-fájl.");
                auto name = common::trim(invoice->text("original_filename"));
                if (name.empty())
                    name = "szamla.pdf";
                // The name came from an uploader and goes into a quoted header value, where a
                // quote, backslash or line break would end or split it; a"b.pdf becomes ab.pdf.
                // The cast to unsigned char matters: with a signed char the bytes of accented
                // letters are negative and would be dropped as control characters.
                std::string safe;
                for (const char c : name)
                    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                        safe += c;
                http::Response response(200, *content, "application/pdf");
                response.header("Content-Disposition", "attachment; filename=\"" + safe + "\"");
                return response;
            })
        .summary("Download Prize Invoice Document");

    // Closes an invoice that the event costs use up completely, so no bank transfer is needed. It
    // settles those costs and marks the invoice paid in one transaction.
    app.add(RouteGroup::portal, "POST", "/api/app/operator/prize-invoices/{invoice_id}/settle-compensation",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto account = office_account(request, session);
                const auto id = portal::path_id(request, "invoice_id");
                auto invoice = find(session, "prize_invoices", Value{id});
                if (!invoice)
                    throw HttpError(404, "A számla nem található.");
                // All three must hold: verified, nothing left to transfer, and the costs covered
                // in full. Costs of 20000 with 20000 compensated and a transfer of 0 can be
                // closed; with 15000 compensated the rider still owes 5000 and the answer is 409.
                if (invoice->text("status") != "ready" || invoice->integer("transfer_huf") != 0 ||
                    invoice->integer("compensated_huf") < invoice->integer("cost_total_huf"))
                    throw HttpError(409,
                                    "Csak teljes egészében kompenzálható, ellenőrzött számla zárható így.");
                // Checked up front because the costs to settle belong to a given account and
                // event.
                if (!invoice->optional_integer("account_id") ||
                    invoice->optional_text("event_id").value_or("").empty())
                    throw HttpError(409, "A számla nincs lovashoz és versenyhez kapcsolva.");
                try {
                    prize_invoices::settle_event_costs(
                        session, *invoice,
                        "Teljes kompenzáció a(z) " + invoice->text("invoice_number") + " nyereményszámlával");
                } catch (const prize_invoices::PrizeInvoiceError&) {
                    session.rollback();
                    throw HttpError(409, "A számla nincs lovashoz és versenyhez kapcsolva.");
                }
                // One timestamp for both fields, so approval and payment carry the same moment.
                const auto now = session.clock().now_utc();
                invoice->set("status", "paid")
                    .set("approved_by_account_id", account.integer("id"))
                    .set("approved_at", Value{now})
                    .set("paid_at", Value{now});
                update(session, *invoice);
                // The settled costs and the paid status are committed together; separately, a
                // failure between them could leave costs settled by an invoice that still counts
                // as open.
                session.commit();
                return portal::json_answer(prize_invoices::invoice_payload(*invoice));
            })
        .summary("Settle Prize Invoice Compensation");

    // The office turns down an invoice it will not pay (a wrong or repeated one); the status is final,
    // so no later verification or NAV listing brings the invoice back into a batch.
    app.add(RouteGroup::portal, "POST", "/api/app/operator/prize-invoices/{invoice_id}/reject",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                // Called for the role check alone; the returned account is not needed here.
                office_account(request, session);
                const auto id = portal::path_id(request, "invoice_id");
                auto invoice = find(session, "prize_invoices", Value{id});
                if (!invoice)
                    throw HttpError(404, "A számla nem található.");
                const auto status = invoice->text("status");
                // Money for these has been paid or is on its way in an export, so they can no
                // longer be turned down. Any other status may be, a repeated rejection included.
                if (status == "paid" || status == "exported")
                    throw HttpError(409, "Kifizetett vagy átutalásra exportált számla nem utasítható el.");
                // The note is optional. Parsing without exceptions turns an empty or malformed
                // body into a value that is no object, and a note that is not a string is ignored
                // too; both lead to a rejection without a note.
                const auto body = Json::parse(request.body_text(), nullptr, false);
                const auto note = body.is_object() && body.value("note", Json()).is_string()
                                      ? common::trim(body["note"].get<std::string>())
                                      : std::string();
                // Measures characters and not bytes: the note equals its own 2000-character prefix
                // exactly when it is no longer than that.
                if (common::utf8_prefix(note, 2000) != note)
                    throw HttpError(400, "Az elutasítás indoka legfeljebb 2000 karakter lehet.");
                invoice->set("status", "rejected");
                // Without a note the earlier admin_note stays, so the reason recorded at upload or
                // review is not lost.
                if (!note.empty())
                    invoice->set("admin_note", note);
                update(session, *invoice);
                session.commit();
                return portal::json_answer(prize_invoices::invoice_payload(*invoice));
            })
        .summary("Reject Prize Invoice");
}

} // namespace vyx::web::rider
