/*
 * Registers the HTTP routes that list, save, import and delete events, keep their logos and switch
 * online payments, with the helpers they share. Route lambdas check the caller, open a request
 * session and leave most multi-step writes to helpers that validate, write, audit and commit. The
 * live-events routes go by administrator checks, while those under /api/admin/events go by
 * sync_access plus an ownership check on the event itself. Old logo files and in-memory state are
 * dropped only after the commit, so a failed write leaves them as they were. Code elsewhere can
 * join in an event's deletion through hooks kept once per App.
 */
#include "web/events_admin/event_admin_routes.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "http/multipart.h"
#include "web/accounts/admin_access.h"
#include "web/platform/audit_log.h"
#include "web/platform/event_models.h"
#include "web/events_admin/championship_import.h"
#include "web/events_admin/desktop_event_bridge.h"
#include "web/events_admin/event_logos.h"
#include "web/events_admin/event_views.h"
#include "web/events_admin/finance_access.h"
#include "web/events_admin/official_event_lookup.h"
#include "web/live/after_answer.h"
#include "web/live/live_memory.h"
#include "web/platform/record_store.h"
#include "web/warmapp/official_worker.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;
namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace
{

constexpr const char* EVENT_NOT_FOUND = "A verseny nem található.";
// The 5 MB here is fixed text, while the enforced limit is read from max_event_logo_bytes, so a
// change to one needs a change to the other.
constexpr const char* LOGO_TOO_LARGE = "A versenylogó legfeljebb 5 MB lehet.";
constexpr const char* LOGO_NOT_IMAGE = "Csak valódi PNG, JPEG vagy WebP képfájl tölthető fel.";
// Room for the multipart framing around the logo itself.
constexpr std::uint64_t FORM_OVERHEAD_BYTES = 64 * 1024;

// add_event_deletion_hook appends to this list and delete_event reads it, both under mutex, since
// requests and registrations may run on different threads.
struct DeletionHooks
{
    std::mutex mutex;
    std::vector<std::function<void(const std::string&)>> hooks;
};

// The list is made on first use and then shared through the app. The static cast checks nothing at
// run time, so the name "event_deletion_hooks" must not be used for a service of another type.
std::shared_ptr<DeletionHooks> deletion_hooks(App& app)
{
    return std::static_pointer_cast<DeletionHooks>(
        app.shared_service("event_deletion_hooks", [] { return std::make_shared<DeletionHooks>(); }));
}

http::Response answer(const OJson& value)
{
    return http::json_text_response(common::dumps(value));
}

// Accepts ASCII digits only and refuses empty text: with max_length 12, "12345" passes, while
// "12a" and a 13-digit number do not.
bool digits(const std::string& text, std::size_t max_length)
{
    return !text.empty() && text.size() <= max_length &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// iso_or_null is given a time that is present, so its result is text and get<std::string> cannot
// meet a null. An absent stamp becomes JSON null in the audit details.
Json iso_json(const std::optional<TimeStamp>& stamp)
{
    return stamp ? Json(iso_or_null(stamp->utc).get<std::string>()) : Json(nullptr);
}

// Returns a copy of the row: a caller that changes it has to pass it to update and commit.
Record event_or_404(Session& session, const std::string& event_id)
{
    auto event = find(session, "events", Value{event_id});
    if (!event)
        throw HttpError(404, EVENT_NOT_FOUND);
    return *event;
}

// The error_code overload keeps a missing file or a failed removal from throwing. Callers get here
// after their commit, when an error answer would wrongly suggest that nothing had changed.
void remove_file_quietly(const std::optional<fs::path>& file)
{
    if (!file)
        return;
    std::error_code ignored;
    fs::remove(*file, ignored);
}

// A value longer than its column is refused in Hungarian and nothing is written.
template <class F>
auto column_checked(F&& body)
{
    try {
        // Callers keep both the write and its commit inside body, so a ColumnTooLong from the
        // write skips the commit. Other exceptions pass through unchanged.
        return body();
    } catch (const ColumnTooLong& error) {
        throw HttpError(400, "Túl hosszú érték (" + error.column() + "): legfeljebb " +
                                 std::to_string(error.limit()) + " karakter lehet.");
    }
}

OJson stored_event_out(const Record& event)
{
    // The null session skips the server lookup. Both fields are then blanked, so the upsert's
    // answer carries no logo link even for an event that has a logo.
    auto out = public_event_payload(event, nullptr);
    out["logo_url"] = "";
    out["server_name"] = "";
    return out;
}

// Checks the input, then inserts or updates by id, audits, commits and builds the answer. The form
// replaces its columns as a whole: a blank owner or a missing time clears the stored one instead
// of keeping it. Run it inside column_checked, or an overlong value will not become a 400.
OJson save_live_event(Session& session, const std::string& event_id, const AdminLiveEventIn& body)
{
    if (event_id.empty())
        throw HttpError(400, "A versenyazonosító kötelező.");
    // Only this source ties the id to the portal's numbers: "spring-cup" is refused with warmapp
    // but accepted with another source.
    if (body.live_source == "warmapp" && !digits(event_id, 12))
        throw HttpError(400, "WarmApp-forráshoz a szövetségi portál számszerű versenyazonosítója kell.");
    // Equal times are refused too, so 10:00 to 10:00 fails. With either end missing there is
    // nothing to compare and the window stays open on that side.
    if (body.online_from && body.online_until && body.online_until->utc <= body.online_from->utc)
        throw HttpError(400, "A záró időpontnak a kezdő időpont után kell lennie.");

    auto existing = find(session, "events", Value{event_id});
    // Starting from the stored row keeps what the form does not carry, such as logo_filename and
    // starts_at. Only a new event gets its id and an empty information text here.
    Record event = existing ? *existing : Record("events");
    if (!existing)
        event.set("id", event_id).set("information", "");
    event.set("name", common::trim(body.name)).set("venue", common::trim(body.venue));
    const auto owner = common::trim(body.owner_license_id);
    // An owner of blanks only is trimmed to nothing and stored as null, which the ownership checks
    // read as an event without an organiser.
    if (owner.empty())
        event.set_null("owner_license_id");
    else
        event.set("owner_license_id", owner);
    if (body.online_from)
        event.set("online_from", Value{body.online_from->utc});
    else
        event.set_null("online_from");
    if (body.online_until)
        event.set("online_until", Value{body.online_until->utc});
    else
        event.set_null("online_until");
    event.set("live_enabled", Value{body.live_enabled}).set("live_source", body.live_source);
    event.set("online_payments_enabled", Value{body.online_payments_enabled});
    // is_public is not taken from the form: saving here makes an event public even if the desktop
    // upsert had stored it as hidden.
    event.set("championship_final", Value{body.championship_final}).set("is_public", Value{true});
    if (existing)
        update(session, event);
    else
        event = insert(session, std::move(event));
    // existing still holds the state from before the write, so it tells a creation from a change.
    // The call precedes the commit and uses the same session as the event's write.
    audit_event(session, existing ? "live_event.updated" : "live_event.created", "event", event_id,
                Json{{"live_enabled", body.live_enabled},
                     {"live_source", body.live_source},
                     {"online_payments_enabled", body.online_payments_enabled},
                     {"championship_final", body.championship_final},
                     {"owner_license_id", owner.empty() ? Json(nullptr) : Json(owner)},
                     {"online_from", iso_json(body.online_from)},
                     {"online_until", iso_json(body.online_until)}});
    session.commit();
    // No live memory is passed, so visible_online counts stored live states only here and may
    // differ from the list route, which passes the app's live documents.
    return admin_live_event_payload(session, event);
}

// The uploaded logo, read into memory only when it fits the limit.
std::string uploaded_logo(App& app, const http::Request& request, std::uint64_t max_bytes)
{
    std::vector<http::FormPart> parts;
    try {
        http::MultipartOptions options;
        // Larger parts go to a file instead of memory. A 100 KB logo therefore comes back through
        // part->data, and a 3 MB one is read from part->file below.
        options.spill_to_file_bytes = 256 * 1024;
        parts = http::parse_multipart(request, options);
    } catch (const http::FormError& error) {
        // The parser's own text is for the log.
        app.log_error("Hibás űrlap: " + request.path() + ": " + error.what());
        throw HttpError(400, BAD_FORM_TEXT);
    }
    // The first part named "logo" counts; other parts and later ones of that name are ignored.
    const auto part =
        std::find_if(parts.begin(), parts.end(), [](const http::FormPart& p) { return p.name == "logo"; });
    // A missing part is reported as a field error at body/logo, in the form of a validation error,
    // not as a plain 400.
    if (part == parts.end())
        throw RequestValidationError(Json::array({{{"type", "missing"},
                                                   {"loc", Json::array({"body", "logo"})},
                                                   {"msg", "Kötelező mező."},
                                                   {"input", nullptr}}}));
    // This comes before the spilled file is opened, so an oversized logo is refused without being
    // loaded. A logo of exactly max_bytes is accepted.
    if (part->size > max_bytes)
        throw HttpError(413, LOGO_TOO_LARGE);
    if (!part->file)
        return part->data;
    // Never more than the limit and one byte from the spilled part.
    std::string content(static_cast<std::size_t>(std::min<std::uint64_t>(part->size, max_bytes + 1)), '\0');
    std::ifstream in(part->file->path(), std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A read that ends early leaves the rest of the buffer as zero bytes, so the content is cut to
    // what was really read.
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > max_bytes)
        throw HttpError(413, LOGO_TOO_LARGE);
    return content;
}

// Puts the new file in place first, then points the row at it and commits, and removes the former
// file last. The committed row thus does not name a file that has yet to be written.
OJson store_logo(App& app, Session& session, const std::string& event_id, const std::string& content)
{
    auto event = event_or_404(session, event_id);
    // The type comes from the leading bytes, not from the uploaded name or its declared type, and
    // it also decides the stored extension.
    const auto type = detected_event_logo_type(content);
    if (!type)
        throw HttpError(400, LOGO_NOT_IMAGE);
    const fs::path folder = app.settings().event_logos_dir;
    fs::create_directories(folder);
    // The name depends on the id and the type alone: a second PNG for the same event replaces the
    // first, while a JPEG gets a new name beside it.
    const auto name = event_logo_filename(event_id, type->extension);
    const auto target = folder / name;
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system and readers of the target do not meet a half-written logo.
    const auto temporary = folder / (name + ".upload");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Buffered bytes may fail only when they are written out, so the flush has to come before
        // the check. The block then closes the stream before the rename.
        out.flush();
        if (!out)
            throw std::runtime_error("A versenylogó nem írható: " + temporary.string());
    }
    fs::rename(temporary, target);
    // Has to be read before logo_filename is overwritten, as the path is worked out from that
    // field.
    const auto previous = event_logo_path(event, folder);
    event.set("logo_filename", name);
    update(session, event);
    audit_event(session, "live_event.logo_uploaded", "event", event_id,
                Json{{"filename", name}, {"bytes", content.size()}});
    session.commit();
    // After a PNG is replaced by a JPEG the paths differ and the PNG goes. After PNG over PNG they
    // are equal, and removing previous would delete the new logo.
    if (previous && *previous != target)
        remove_file_quietly(previous);
    return OJson{{"logo_url", event_logo_url(event)}};
}

// Removes the event and its dependent rows in one commit, then runs the hooks and deletes the logo
// file. An unknown id ends in a 404 before anything is touched.
void delete_event(App& app, Session& session, const std::string& event_id)
{
    const auto event = event_or_404(session, event_id);
    // The logo path and the competitions are collected while the rows still exist; both are needed
    // after or during the deletion.
    const auto logo = event_logo_path(event, app.settings().event_logos_dir);
    const auto competitions = event_competitions(session, event_id);
    audit_event(session, "live_event.deleted", "event", event_id,
                Json{{"name", event.text("name")}, {"competition_count", competitions.size()}});
    // Rows that refer to a competition go before the competitions, and the event goes last, so no
    // step removes a row that others still point to through these ids.
    for (const auto& competition : competitions)
        remove_where(session, "live_states", {{"competition_id", competition.value("id")}});
    for (const auto& competition : competitions)
        remove_where(session, "entries", {{"competition_id", competition.value("id")}});
    for (const auto& competition : competitions)
        remove(session, "competitions", competition.value("id"));
    remove_where(session, "entry_change_requests", {{"event_id", Value{event_id}}});
    remove_where(session, "rider_invoices", {{"event_id", Value{event_id}}});
    remove(session, "events", Value{event_id});
    session.commit();
    // The list is copied under the lock and called without it, so a slow hook does not block
    // registration and a hook may itself register another without deadlock.
    const auto hooks = deletion_hooks(app);
    std::vector<std::function<void(const std::string&)>> copy;
    {
        std::lock_guard lock(hooks->mutex);
        copy = hooks->hooks;
    }
    // Hooks run in order of registration. The rows are already committed, so an exception from one
    // cannot bring the event back; it skips the later hooks and the logo's removal.
    for (const auto& hook : copy)
        hook(event_id);
    remove_file_quietly(logo);
}

} // namespace

// Nothing removes a hook or filters duplicates: one added twice runs twice per deletion. Whatever
// it captures must live as long as the app can delete events.
void add_event_deletion_hook(App& app, std::function<void(const std::string& event_id)> hook)
{
    const auto hooks = deletion_hooks(app);
    std::lock_guard lock(hooks->mutex);
    hooks->hooks.push_back(std::move(hook));
}

// The routes keep a reference to app, which has to outlive them. Call this once per app, since
// each call adds the deletion hook again.
void register_event_admin_routes(App& app, std::shared_ptr<DesktopEventBridge> desktop)
{
    // A deleted event leaves nothing live behind: its desktop entry goes (under the desktop live lock),
    // and so does every cached public answer that may still name it.
    add_event_deletion_hook(app, [&app](const std::string& event_id) {
        live::live_memory(app).remove_desktop(event_id);
        app.invalidate_public_response_cache();
    });
    app.get("/api/admin/live-events",
            [&app](const http::Request& request) {
                // The role in the result drives the filter below: "admin" here marks an organiser
                // bound to its license_id, and other roles see the whole list.
                const auto caller = championship_admin(app, request);
                auto session = app.database().request_session();
                auto events = select(session, "events", {}, {{"created_at", true}, {"name"}});
                auto out = OJson::array();
                for (const auto& event : events) {
                    // An organiser sees the events it owns, not the other organisers' ones.
                    if (caller.role == "admin" &&
                        common::trim(event.optional_text("owner_license_id").value_or("")) !=
                            caller.license_id)
                        continue;
                    out.push_back(admin_live_event_payload(session, event, &live::live_memory(app)));
                }
                return answer(out);
            })
        .summary("Admin Live Events");

    app.get("/api/admin/live-events/{event_id}/lookup",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto event_id = common::trim(request.param("event_id"));
                // An invalid id is the caller's mistake and gives a 400 at once. Any other failure
                // falls back to the stored event, so its handler has to stay second.
                try {
                    return answer(official_event_metadata(app.settings(), event_id).to_json());
                } catch (const InvalidEventId& error) {
                    throw HttpError(400, error.what());
                } catch (const std::exception& error) {
                    // The session is opened only for the fallback, so none is held while the
                    // official data is being fetched.
                    auto session = app.database().request_session();
                    if (const auto stored = find(session, "events", Value{event_id})) {
                        OfficialEventMetadata local;
                        local.id = event_id;
                        local.name = stored->text("name");
                        local.venue = stored->text("venue");
                        local.source = "helyi adatbázis";
                        return answer(local.to_json());
                    }
                    throw HttpError(502, std::string("A verseny adatai nem tölthetők le: ") + error.what());
                }
            })
        .summary("Admin Live Event Lookup");

    app.put("/api/admin/live-events/{event_id}",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto body = parse_body<AdminLiveEventIn>(request.body_text());
                auto session = app.database().request_session();
                const auto event_id = common::trim(request.param("event_id"));
                // A refused save throws here, so the refresh below is queued only for an event
                // that has been committed.
                auto saved = column_checked([&] { return answer(save_live_event(session, event_id, body)); });
                // WarmApp names its competitions by the portal's ids: the official start lists are
                // fetched at once so that the next persistence cycle can match them.
                if (body.live_source == "warmapp" && body.live_enabled)
                    run_after_answer(
                        app, [&app, event_id] { warmapp::refresh_configured_warmapp_event(app, event_id); });
                return saved;
            })
        .summary("Admin Save Live Event")
        .body(AdminLiveEventIn::model());

    // A negative setting is raised to 0 before the cast; otherwise -1 would turn into a huge
    // unsigned limit.
    const auto max_logo =
        static_cast<std::uint64_t>(std::max<std::int64_t>(app.settings().max_event_logo_bytes, 0));
    http::RouteOptions logo_options;
    // The extra byte lets a logo just over the limit through to uploaded_logo, which measures the
    // logo itself. With a limit of 5242880 the body may have 5242880 + 1 + 65536 = 5308417 bytes.
    logo_options.max_body_bytes = max_logo + 1 + FORM_OVERHEAD_BYTES;
    logo_options.spill_to_file_bytes = 256 * 1024;
    logo_options.before_body = admin_upload_guard(app, logo_options.max_body_bytes, LOGO_TOO_LARGE);
    app.post(
           "/api/admin/live-events/{event_id}/logo",
           [&app, max_logo](const http::Request& request) {
               require_admin(app, request);
               const auto event_id = common::trim(request.param("event_id"));
               {
                   // The event is checked before the form is parsed, and the block ends this
                   // session first. store_logo looks the event up again, as it may have been
                   // deleted in between.
                   auto session = app.database().request_session();
                   event_or_404(session, event_id);
               }
               const auto content = uploaded_logo(app, request, max_logo);
               auto session = app.database().request_session();
               return answer(store_logo(app, session, event_id, content));
           },
           logo_options)
        .summary("Admin Upload Live Event Logo");

    app.del("/api/admin/live-events/{event_id}/logo",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto event_id = common::trim(request.param("event_id"));
                auto session = app.database().request_session();
                auto event = event_or_404(session, event_id);
                // Taken before the name is blanked, or there would be no path left to remove after
                // the commit.
                const auto logo = event_logo_path(event, app.settings().event_logos_dir);
                // Empty text is how a missing logo is stored: event_logo_url and event_logo_path
                // both give nothing for it. Deleting when there is no logo still succeeds.
                event.set("logo_filename", "");
                update(session, event);
                audit_event(session, "live_event.logo_deleted", "event", event_id, Json::object());
                session.commit();
                remove_file_quietly(logo);
                return answer(OJson{{"deleted", true}});
            })
        .summary("Admin Delete Live Event Logo");

    app.del("/api/admin/live-events/{event_id}",
            [&app](const http::Request& request) {
                require_admin(app, request);
                const auto event_id = common::trim(request.param("event_id"));
                auto session = app.database().request_session();
                delete_event(app, session, event_id);
                return answer(OJson{{"deleted", true}, {"event_id", event_id}});
            })
        .summary("Admin Delete Live Event");

    // The lambda holds its own share of desktop, so the bridge lives as long as the route. Without
    // one the import receives a null pointer.
    app.post("/api/admin/championships/import-event/{event_id}",
             [&app, desktop](const http::Request& request) {
                 const auto admin = championship_admin(app, request);
                 // A signed-in organiser imports as its organiser does; the others are not bound.
                 const SyncIdentity caller = admin.role == "admin"
                                                 ? SyncIdentity{"organiser", admin.license_id, ""}
                                                 : SyncIdentity{"admin", "", ""};
                 auto session = app.database().request_session();
                 return column_checked([&] {
                     return answer(import_championship_event(session, app.settings(), desktop.get(),
                                                             request.param("event_id"), caller));
                 });
             })
        .summary("Admin Import Championship Event");

    app.put("/api/admin/events/{event_id}",
            [&app](const http::Request& request) {
                // sync_access works on the session, so it has to be opened before the caller is
                // known.
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto body = parse_body<EventIn>(request.body_text());
                const auto event_id = request.param("event_id");
                // The path id is compared as it stands, without the trimming done by the
                // live-events routes, so "12" and "12 " do not match.
                if (body.id != event_id)
                    throw HttpError(400, "Az eseményazonosítók eltérnek");
                auto existing = find(session, "events", Value{event_id});
                // Safe form of the desktop upsert: another organiser's event is not the caller's to change.
                require_event_owner(session, existing, identity, UnownedEvent::claim);
                // Copied after the ownership check because a claim writes the new owner into
                // existing, and the copy has to carry it.
                Record event = existing ? *existing : Record("events");
                event.set("id", body.id).set("name", body.name).set("venue", body.venue);
                // An organiser's new event is its own from this first write.
                if (!existing && identity.source == "organiser")
                    event.set("owner_license_id", identity.license_id);
                // As with the other fields, the body replaces the stored value: leaving out
                // starts_at clears it.
                if (body.starts_at)
                    event.set("starts_at", Value{body.starts_at->utc});
                else
                    event.set_null("starts_at");
                event.set("information", body.information).set("is_public", Value{body.is_public});
                event.set("event_source", body.event_source);
                return column_checked([&] {
                    if (existing)
                        update(session, event);
                    else
                        event = insert(session, std::move(event));
                    // Also commits an ownership claim made above in this session; if the write
                    // fails, this line is not reached.
                    session.commit();
                    // The answer is built from the row as stored. Should it be gone again already,
                    // the record just written stands in.
                    const auto stored = find(session, "events", Value{event_id});
                    return answer(stored_event_out(stored ? *stored : event));
                });
            })
        .summary("Admin Upsert Event")
        .body(EventIn::model())
        .answers(event_out_model());

    app.get("/api/admin/events/{event_id}/online-payments",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto event_id = request.param("event_id");
                const auto event = find(session, "events", Value{event_id});
                // Throws a 404 for a missing event, so event may be dereferenced after it. An
                // event without an owner is refused to organisers, not claimed.
                require_finance_event_access(event, identity);
                return answer(OJson{{"event_id", event_id},
                                    {"online_payments_enabled", event->boolean("online_payments_enabled")}});
            })
        .summary("Admin Event Online Payments");

    app.put("/api/admin/events/{event_id}/online-payments",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto body = parse_body<EventOnlinePaymentsIn>(request.body_text());
                const auto event_id = request.param("event_id");
                auto event = find(session, "events", Value{event_id});
                require_finance_event_access(event, identity);
                // Read before the change, so that the audit entry can show both the old and the
                // new state.
                const bool previous = event->boolean("online_payments_enabled");
                event->set("online_payments_enabled", Value{body.enabled});
                update(session, *event);
                audit_event(session, "event_online_payments_updated", "event", event_id,
                            Json{{"previous", previous},
                                 {"enabled", body.enabled},
                                 {"source", identity.source},
                                 {"license_id", identity.license_id}});
                session.commit();
                return answer(OJson{{"event_id", event_id}, {"online_payments_enabled", body.enabled}});
            })
        .summary("Admin Set Event Online Payments")
        .body(EventOnlinePaymentsIn::model());
}

} // namespace vyx::web
