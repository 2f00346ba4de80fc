/*
 * Builds the web database's schema as a list of TableDef values and answers lookups on it. all()
 * joins event_tables() and account_tables() on first use and passes the joined list through
 * ordered(), which puts a table after those its foreign keys name. get() searches that finished
 * list, and max_length() and exceeds_max_length() go through get(), so the length checks use the
 * same numbers as the table definitions. The column helpers at the top keep the definitions short;
 * modifiers such as null(), def() and indexed() are chained onto what they return.
 */
#include "web/platform/tables.h"

#include <stdexcept>

namespace vyx::web::tables
{
namespace
{

using T = TableDef;
// With CASCADE a row goes when its parent is deleted. It is used where the row has no meaning
// alone, such as an entry without its competition.
constexpr OnDelete CASCADE = OnDelete::cascade;
// With SET_NULL the row stays and loses its reference. The columns that use it here are also
// declared null(), because clearing the reference writes NULL into them; a new SET_NULL column
// needs the same.
constexpr OnDelete SET_NULL = OnDelete::set_null;

// The limit n is what max_length() later reports for the column, so changing a number in a table
// below also changes what exceeds_max_length() accepts.
ColumnDef text(std::string name, std::size_t n)
{
    return text_column(std::move(name), n);
}
// For text without a stated limit. There is no n to pass, so choose text() instead when a value's
// length has to be checked before it is written.
ColumnDef longtext(std::string name)
{
    return long_text_column(std::move(name));
}
// The default is an empty object, so a row inserted without this column still holds text that
// parses as JSON; an empty string would not.
ColumnDef json_object(std::string name)
{
    return long_text_column(std::move(name)).def("{}");
}
// As json_object(), but for columns whose readers expect a list: the default parses as an array
// with no elements.
ColumnDef json_array(std::string name)
{
    return long_text_column(std::move(name)).def("[]");
}
ColumnDef integer(std::string name)
{
    return integer_column(std::move(name));
}
ColumnDef real(std::string name)
{
    return real_column(std::move(name));
}
ColumnDef boolean(std::string name)
{
    return boolean_column(std::move(name));
}
ColumnDef date(std::string name)
{
    return date_column(std::move(name));
}
// Carries no default of its own. A definition adds now() when the moment of insertion is right, or
// null() when the event may not have happened yet; with neither, as for occurred_at in
// crash_reports, the writer has to supply the time.
ColumnDef stamp(std::string name)
{
    return timestamp_column(std::move(name));
}
ColumnDef binary(std::string name)
{
    return binary_column(std::move(name));
}
// Returns the column by value, so a table can chain more onto it: created_at().indexed() where
// rows are looked up by age, plain created_at() elsewhere.
ColumnDef created_at()
{
    return timestamp_column("created_at").now();
}
// Differs from created_at() by on_update(), so it belongs in tables whose rows change after they
// are inserted. Tables that are only appended to, such as admin_audit_log, have created_at()
// alone.
ColumnDef updated_at()
{
    return timestamp_column("updated_at").now().on_update();
}

// The order of the push_back calls does not have to respect foreign keys, since ordered() sorts
// the joined list afterwards. This list can't be sorted by itself, though: entry_change_requests,
// simplepay_transactions and operator_extra_operations name user_accounts, which comes from
// account_tables(), so ordered() would find no place for them and throw.
std::vector<TableDef> event_tables()
{
    std::vector<TableDef> t;
    // The id is text given by the writer, not a generated number, and events.server_id points to
    // it. owner_license_id is indexed text without a foreign key, so a node can be stored whether
    // or not another table knows that license.
    t.push_back(T{"kavro_server_nodes",
                  {
                      text("id", 120).pk(),
                      text("owner_license_id", 64).null().indexed(),
                      text("display_name", 180).empty(),
                      json_array("lan_urls_json"),
                      text("app_version", 80).empty(),
                      text("status", 24).def("online").indexed(),
                      created_at(),
                      stamp("last_seen_at").now().indexed(),
                  },
                  {}});
    // Deleting a server node only clears server_id, and the event stays. Deleting the event itself
    // takes its competitions with it, and through them the entries and live states, as well as its
    // change requests and rider invoices. Tables that hold event_id as plain text are not touched.
    t.push_back(T{"events",
                  {
                      text("id", 64).pk(),
                      text("name", 240),
                      text("venue", 240).empty(),
                      text("logo_filename", 180).empty(),
                      stamp("starts_at").null(),
                      longtext("information").empty(),
                      boolean("is_public").def(true),
                      boolean("live_enabled").def(false).indexed(),
                      text("live_source", 24).def("desktop").indexed(),
                      text("event_source", 24).def("dijugratas").indexed(),
                      boolean("online_payments_enabled").def(true),
                      boolean("championship_final").def(false).indexed(),
                      stamp("online_from").null(),
                      stamp("online_until").null(),
                      text("owner_license_id", 64).null().indexed(),
                      text("server_id", 120).null().fk("kavro_server_nodes", SET_NULL),
                      created_at(),
                  },
                  {}});
    // external_id is unique within one event only: two events may both have a competition "12",
    // but one event can't have it twice. Look a competition up by both columns, never by
    // external_id alone.
    t.push_back(T{"competitions",
                  {
                      id_column(),
                      text("event_id", 64).fk("events", CASCADE),
                      text("external_id", 64),
                      text("name", 240),
                      text("venue", 240).empty(),
                      text("kavro", 160).empty(),
                      text("status", 32).def("scheduled"),
                      text("result_mode", 40).def("faults_time"),
                      stamp("scheduled_at").null(),
                  },
                  {{"uq_competition_external", {"event_id", "external_id"}}}});
    // A start_order can occur once in a competition, which matters when entries are renumbered: to
    // swap 3 and 4, one entry has to move to an unused number first, or the first update collides
    // with the other row. The result columns are nullable so that a missing result differs from
    // zero: faults NULL means none recorded, faults 0 is a clear round.
    t.push_back(T{"entries",
                  {
                      id_column(),
                      integer("competition_id").fk("competitions", CASCADE),
                      integer("start_order"),
                      text("license_no", 64).empty(),
                      text("rider_name", 180),
                      text("horse_no", 64).empty(),
                      text("horse_name", 180),
                      longtext("horse_details").empty(),
                      text("club", 180).empty(),
                      text("category", 100).empty(),
                      text("status", 32).def("not_started"),
                      text("result_source", 24).empty(),
                      integer("prize_huf").def(0),
                      real("time_seconds").null(),
                      real("faults").null(),
                      real("jump_off_faults").null(),
                      real("jump_off_time").null(),
                      integer("rank").null(),
                      text("exam_result", 32).empty(),
                      real("adjusted_time").null(),
                      real("style_score").null(),
                      real("style_deduction").null(),
                      real("style_total").null(),
                      real("ideal_delta").null(),
                      text("planned_start_time", 40).empty(),
                      real("qualification_points").null(),
                      text("trainer", 180).empty(),
                      text("gender", 24).empty(),
                      integer("birth_year").null(),
                  },
                  {{"uq_entry_order", {"competition_id", "start_order"}}}});
    // A new row starts as a draft and not public. These are two separate columns, so changing
    // status does not by itself change is_public.
    t.push_back(T{"championships",
                  {
                      text("id", 64).pk(),
                      text("name", 240),
                      text("subtitle", 500).empty(),
                      text("status", 24).def("draft").indexed(),
                      boolean("is_public").def(false).indexed(),
                      json_object("config_json"),
                      json_object("display_json"),
                      created_at(),
                      updated_at(),
                  },
                  {}});
    // A championship has at most one tie-break per category, so starting again in the same
    // category means reusing or deleting the present row. The category is compared as stored text,
    // and two spellings count as two categories.
    t.push_back(T{"championship_tie_breaks",
                  {
                      id_column(),
                      text("championship_id", 64).fk("championships", CASCADE),
                      text("category", 100),
                      text("title", 240).empty(),
                      text("status", 24).def("draft").indexed(),
                      json_object("course_json"),
                      integer("version").def(1),
                      created_at(),
                      updated_at(),
                  },
                  {{"uq_championship_tie_break_category", {"championship_id", "category"}}}});
    // session_id points to championship_tie_breaks, not to a sign-in session. Within one tie-break
    // both the entrant and the start number are unique, so the same entrant_key can't be added a
    // second time under another number. Rider, horse and club are held as text in the row, with no
    // reference to entries, and so don't change when an entry does.
    t.push_back(T{"championship_tie_break_entries",
                  {
                      id_column(),
                      integer("session_id").fk("championship_tie_breaks", CASCADE),
                      text("entrant_key", 100),
                      integer("start_order"),
                      text("license_no", 64).empty(),
                      text("rider_name", 180),
                      text("horse_no", 64).empty(),
                      text("horse_name", 180),
                      text("club", 180).empty(),
                      text("status", 24).def("not_started"),
                      real("faults").null(),
                      real("time_seconds").null(),
                      integer("rank").null(),
                      json_object("protocol_json"),
                  },
                  {{"uq_tie_break_entrant", {"session_id", "entrant_key"}},
                   {"uq_tie_break_start_order", {"session_id", "start_order"}}}});
    {
        // The primary key is the competition's own id, which limits each competition to one live
        // state and makes a further index on that column needless. The two references behave
        // differently: deleting the competition removes the state, while deleting the current
        // entry only clears current_entry_id and leaves clock, faults and message in place.
        t.push_back(T{"live_states",
                      {
                          integer("competition_id").pk().fk("competitions", CASCADE).no_index(),
                          integer("current_entry_id").null().fk("entries", SET_NULL).no_index(),
                          real("elapsed_seconds").def(0.0),
                          real("faults").def(0.0),
                          boolean("timer_running").def(false),
                          text("message", 240).empty(),
                          json_object("payload_json"),
                          integer("version").def(1),
                          updated_at(),
                      },
                      {}});
    }
    // One row per entity for each source and event, so a newer version has to overwrite the
    // present row; inserting it would break the four-column constraint. entity_version starts at
    // 0. event_id has no foreign key, so data can be stored for an event that has no row in
    // events. source_updated_at is text, not a timestamp column.
    t.push_back(
        T{"local_first_replicas",
          {
              id_column(),
              text("source_id", 120).indexed(),
              text("event_id", 100).indexed(),
              text("entity_type", 60).indexed(),
              text("entity_key", 600),
              integer("entity_version").def(0),
              json_object("payload_json"),
              binary("content").null(),
              text("content_sha256", 64).empty(),
              text("source_updated_at", 80).empty(),
              stamp("replicated_at").now(),
          },
          {{"uq_local_first_replica_entity", {"source_id", "event_id", "entity_type", "entity_key"}}}});
    // The operation's own id is the primary key, so an operation that arrives twice can't be
    // recorded twice. Unlike local_first_replicas, which has one row per entity, this table can
    // hold many operations for the same entity_key.
    t.push_back(T{"local_first_operations",
                  {
                      text("operation_id", 64).pk(),
                      text("source_id", 120).indexed(),
                      text("event_id", 100).indexed(),
                      text("entity_type", 60),
                      text("entity_key", 600),
                      integer("entity_version").def(0),
                      text("status", 24).def("accepted"),
                      longtext("detail").empty(),
                      stamp("received_at").now(),
                  },
                  {}});
    // command_id is unique next to the generated id, so a repeated command can't be queued twice.
    // A row begins as "pending" with an empty result object and no applied_at; status is indexed
    // for finding the commands that still wait.
    t.push_back(T{"local_first_commands",
                  {
                      id_column(),
                      text("command_id", 64).uniq(),
                      text("source_id", 120).indexed(),
                      text("event_id", 100).indexed(),
                      text("kind", 60),
                      json_object("payload_json"),
                      text("status", 24).def("pending").indexed(),
                      json_object("result_json"),
                      created_at(),
                      stamp("applied_at").null(),
                  },
                  {}});
    {
        // A request goes with its event but outlives the entry, the account and the rider link,
        // whose references are merely cleared. The requester's name and e-mail address are stored
        // in the row itself and therefore remain readable when account_id is NULL. Code that reads
        // a request must accept NULL in all three references.
        t.push_back(T{"entry_change_requests",
                      {
                          id_column(),
                          text("event_id", 64).fk("events", CASCADE),
                          integer("entry_id").null().fk("entries", SET_NULL).no_index(),
                          text("requester_name", 180),
                          text("requester_email", 254),
                          text("request_type", 40),
                          longtext("details"),
                          text("status", 24).def("pending"),
                          longtext("admin_note").empty(),
                          created_at(),
                          stamp("decided_at").null(),
                          integer("account_id").null().fk("user_accounts", SET_NULL),
                          integer("rider_link_id").null().fk("account_rider_links", SET_NULL),
                          text("action", 40).empty(),
                          json_object("payload_json"),
                      },
                      {}});
    }
    // row_key identifies an invoice within its event, so a repeated import has to update the row
    // with the same pair. paid_at and billing_document_issued_at are text here but timestamps in
    // simplepay_transactions, and total_huf is a real number where amount_huf there is an integer;
    // values need converting between the two tables.
    t.push_back(T{"rider_invoices",
                  {
                      id_column(),
                      text("event_id", 64).fk("events", CASCADE),
                      text("row_key", 240),
                      text("license_no", 64).indexed(),
                      text("rider_name", 180).indexed(),
                      integer("birth_year").null().indexed(),
                      text("payer", 180).empty(),
                      text("horse_name", 180).empty(),
                      real("total_huf").def(0.0),
                      boolean("paid").def(false),
                      text("payment_method", 80).empty(),
                      longtext("payment_note").empty(),
                      text("paid_at", 80).empty(),
                      text("billing_document_type", 24).empty(),
                      text("billing_document_number", 80).empty(),
                      text("billing_document_reference", 40).empty(),
                      text("billing_document_issued_at", 80).empty(),
                      json_array("items_json"),
                      updated_at(),
                  },
                  {{"uq_invoice_event_row", {"event_id", "row_key"}}}});
    // A deleted event's money stays: its payments, operator extras, prize invoices, finance records and
    // operations keep naming it, with no foreign key that would take them along.
    t.push_back(T{"simplepay_transactions",
                  {
                      id_column(),
                      text("reference", 40).uniq(),
                      text("provider_transaction_id", 32).uniq(),
                      integer("account_id").null().fk("user_accounts", SET_NULL),
                      text("event_id", 64).indexed(),
                      text("server_id", 120).empty().indexed(),
                      text("reservation_id", 64).empty().indexed(),
                      text("tower_commit_status", 24).empty().indexed(),
                      longtext("tower_commit_error").empty(),
                      integer("billing_profile_id").null().fk("billing_profiles", SET_NULL),
                      integer("prize_invoice_id").null().fk("prize_invoices", SET_NULL),
                      integer("amount_huf"),
                      text("currency", 3).def("HUF"),
                      text("customer_email", 320).empty(),
                      text("status", 32).def("INIT").indexed(),
                      text("back_event", 24).empty(),
                      longtext("checkout_url").empty(),
                      json_array("invoice_ids_json"),
                      json_object("provider_payload_json"),
                      text("document_type", 24).empty(),
                      json_object("billing_data_json"),
                      text("billing_document_status", 24).empty(),
                      text("billing_document_number", 80).empty(),
                      binary("billing_document_pdf").null(),
                      longtext("billing_document_error").empty(),
                      stamp("billing_document_issued_at").null(),
                      stamp("billing_document_updated_at").null(),
                      boolean("receipt_requested").def(false),
                      text("receipt_status", 24).empty(),
                      text("receipt_call_id", 80).empty(),
                      text("receipt_number", 80).empty(),
                      binary("receipt_pdf").null(),
                      longtext("receipt_error").empty(),
                      stamp("receipt_issued_at").null(),
                      stamp("receipt_email_sent_at").null(),
                      stamp("receipt_updated_at").null(),
                      stamp("paid_at").null(),
                      created_at(),
                      updated_at(),
                  },
                  {}});
    // The operation id as primary key stops a repeated request from being booked twice.
    // operator_name is stored beside operator_account_id because deleting the account clears the
    // reference, and the name still tells who made the booking. desktop_applied starts false and
    // is indexed, which serves a search for rows not yet applied.
    t.push_back(T{"operator_extra_operations",
                  {
                      text("operation_id", 64).pk(),
                      text("event_id", 64).indexed(),
                      text("row_key", 240).indexed(),
                      text("label", 200),
                      real("delta_huf"),
                      integer("quantity").def(1),
                      text("vat_rate", 24).empty(),
                      text("rider_name", 180).empty(),
                      text("horse_name", 180).empty(),
                      integer("operator_account_id").null().fk("user_accounts", SET_NULL),
                      text("operator_name", 180),
                      longtext("note").empty(),
                      boolean("desktop_applied").def(false).indexed(),
                      created_at().indexed(),
                  },
                  {}});
    return t;
}

// The tables that don't hang on an event, with user_accounts as the parent of many of them.
// Deleting an account removes its messages, billing profiles, sessions, sign-in identities, rider
// links, claims, push subscriptions and tokens, while prize invoices and payout batches stay with
// a cleared reference.
std::vector<TableDef> account_tables()
{
    std::vector<TableDef> t;
    // The same version may exist once per platform and channel, so moving a release to another
    // channel can be done with a second row. A new row is active unless the writer says otherwise,
    // and not mandatory.
    t.push_back(T{"app_releases",
                  {
                      id_column(),
                      text("platform", 32).indexed(),
                      text("channel", 24).indexed(),
                      text("version", 40),
                      text("download_url", 500),
                      text("sha256", 64),
                      longtext("notes").empty(),
                      boolean("mandatory").def(false),
                      boolean("active").def(true).indexed(),
                      stamp("published_at").now(),
                  },
                  {{"uq_app_release_version", {"platform", "channel", "version"}}}});
    // What was changed is named by entity_type and entity_id as text, without a foreign key. One
    // pair of columns can therefore point to rows of different tables, and a log entry survives
    // the deletion of what it describes.
    t.push_back(T{"admin_audit_log",
                  {
                      id_column(),
                      text("action", 80).indexed(),
                      text("entity_type", 40).indexed(),
                      text("entity_id", 160).empty().indexed(),
                      json_object("detail_json"),
                      created_at().indexed(),
                  },
                  {}});
    // Each row is one view, not one visitor: visitor_hash is indexed but not unique, so counting
    // visitors means counting distinct hashes.
    t.push_back(T{"web_visits",
                  {
                      id_column(),
                      text("visitor_hash", 64).indexed(),
                      text("path", 160).indexed(),
                      text("device", 16).def("desktop").indexed(),
                      text("referrer_host", 240).empty().indexed(),
                      stamp("viewed_at").now().indexed(),
                  },
                  {}});
    // report_id is the primary key, so a report sent again collides with the first copy.
    // received_at defaults to the time of insertion, but occurred_at has no default. payload_json
    // is declared with longtext() and, unlike the columns made by json_object(), gets no "{}"
    // either.
    t.push_back(T{"crash_reports",
                  {
                      text("report_id", 64).pk(),
                      text("license_id", 64).empty().indexed(),
                      text("machine_code", 64).empty().indexed(),
                      text("app_version", 80).empty().indexed(),
                      text("kind", 80).def("unknown").indexed(),
                      text("summary", 1000).empty(),
                      longtext("payload_json"),
                      stamp("occurred_at").indexed(),
                      stamp("received_at").now().indexed(),
                  },
                  {}});
    // Messages belong to a license and optionally a machine, both as plain text. With no foreign
    // key they need no account row and are not deleted with one, in contrast to user_messages.
    t.push_back(T{"developer_messages",
                  {
                      id_column(),
                      text("license_id", 64).indexed(),
                      text("machine_code", 64).empty().indexed(),
                      text("sender", 16).indexed(),
                      longtext("message"),
                      created_at().indexed(),
                  },
                  {}});
    // The rows behind setting_bool(), setting_text() and set_setting_text(). The key is the
    // primary key, so a setting has one value, and a new setting's name has to fit in 80
    // characters.
    t.push_back(T{"system_settings",
                  {
                      text("key", 80).pk(),
                      longtext("value").empty(),
                      updated_at(),
                  },
                  {}});
    // The address is unique and marked lower(), so sign-in addresses are not told apart by case. A
    // new account is a "guest" and "pending". password_hash has no empty default here, unlike in
    // organiser_accounts, so the writer has to supply a value.
    t.push_back(T{"user_accounts",
                  {
                      id_column(),
                      text("email", 320).uniq().lower(),
                      text("display_name", 180),
                      text("phone", 40).empty(),
                      date("birth_date").null(),
                      longtext("password_hash"),
                      text("role", 24).def("guest").indexed(),
                      text("status", 24).def("pending").indexed(),
                      stamp("email_verified_at").null(),
                      stamp("last_login_at").null(),
                      created_at(),
                      updated_at(),
                  },
                  {}});
    // Tied to the account by a cascading key: the conversation disappears when the account is
    // deleted. Both directions share the table, and sender tells them apart.
    t.push_back(T{"user_messages",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("sender", 24).indexed(),
                      longtext("message"),
                      created_at().indexed(),
                  },
                  {}});
    // Payments point here with SET_NULL, so deleting a profile leaves the payment in place without
    // billing_profile_id. Deleting the account removes its profiles too, which clears both
    // references of such a payment.
    t.push_back(T{"billing_profiles",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("label", 80),
                      text("billing_name", 180),
                      text("country_code", 2).def("HU"),
                      text("postal_code", 20),
                      text("city", 120),
                      text("address_line", 240),
                      text("tax_number", 40).empty(),
                      boolean("is_default").def(false),
                      created_at(),
                      updated_at(),
                  },
                  {}});
    // The row holds a hash of the session token, not the token, so a lookup has to hash the
    // presented value first. An expired row stays until something deletes it; the index on
    // expires_at makes such rows quick to find.
    t.push_back(T{"user_sessions",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("token_hash", 64).uniq(),
                      stamp("expires_at").indexed(),
                      created_at(),
                  },
                  {}});
    // One identity at a provider belongs to one account, while an account may have several
    // identities. The subject is unique only together with the provider: "123" from Google and
    // "123" from Facebook are two different rows.
    t.push_back(T{"oauth_identities",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("provider", 24).indexed(),
                      text("subject", 255),
                      text("provider_email", 320).empty(),
                      created_at(),
                      stamp("last_login_at").now(),
                  },
                  {{"uq_oauth_provider_subject", {"provider", "subject"}}}});
    // Bridges the trip to the sign-in provider and back. There is no account_id, as the account
    // isn't known until the provider answers; remember carries the visitor's choice across that
    // gap.
    t.push_back(T{"oauth_login_states",
                  {
                      id_column(),
                      text("state_hash", 64).uniq(),
                      text("provider", 24).indexed(),
                      text("code_verifier", 160).empty(),
                      boolean("remember").def(false),
                      stamp("expires_at").indexed(),
                      created_at(),
                  },
                  {}});
    // An account can hold a given rider_key once, but different accounts may link the same rider.
    // Because the status is part of the row, an inactive link still occupies its key and has to be
    // updated, not inserted again. Change requests that name a deleted link stay, with
    // rider_link_id cleared.
    t.push_back(T{"account_rider_links",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("rider_key", 260),
                      text("license_no", 64).empty().indexed(),
                      text("rider_name", 180).indexed(),
                      text("normalized_name", 180).indexed(),
                      text("status", 24).def("active").indexed(),
                      text("source", 24).def("name_suggestion"),
                      created_at(),
                      updated_at(),
                  },
                  {{"uq_account_rider_key", {"account_id", "rider_key"}}}});
    // Two references to user_accounts with different rules: deleting the claimant deletes the
    // claim, deleting the account that decided it only clears decided_by_account_id. No constraint
    // covers account and rider_key, so an account may claim the same rider more than once.
    t.push_back(T{"rider_profile_claims",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("rider_key", 260).indexed(),
                      text("requested_name", 180),
                      text("rider_name", 180).indexed(),
                      text("license_no", 64).indexed(),
                      text("club", 180).empty(),
                      text("status", 24).def("pending").indexed(),
                      longtext("admin_note").empty(),
                      integer("decided_by_account_id").null().fk("user_accounts", SET_NULL),
                      created_at(),
                      stamp("decided_at").null(),
                  },
                  {}});
    // The endpoint is unique across all accounts, so when a second account subscribes with the
    // same endpoint, the present row has to change hands. p256dh and auth are the subscription's
    // Web Push keys, needed to encrypt a message for that browser.
    t.push_back(T{"web_push_subscriptions",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      longtext("endpoint").uniq(),
                      longtext("p256dh"),
                      longtext("auth"),
                      text("user_agent", 500).empty(),
                      created_at(),
                      updated_at(),
                  },
                  {}});
    // The license id itself is the primary key, which gives one sign-in per license. password_hash
    // may start empty, so an account can exist before a password is chosen.
    t.push_back(T{"organiser_accounts",
                  {
                      text("license_id", 64).pk(),
                      text("email", 320).uniq().lower(),
                      longtext("password_hash").empty(),
                      text("name", 240).empty(),
                      boolean("enabled").def(true),
                      // Moved by sign-out, a password change and disabling: older cookies stop working.
                      integer("session_epoch").def(0),
                      stamp("last_login_at").null(),
                      created_at(),
                      updated_at(),
                  },
                  {}});
    // fk() gets the parent column as a third argument because organiser_accounts is keyed by
    // license_id; the other foreign keys here point to a parent's id and leave it out. Revoking a
    // credential sets revoked_at and keeps the row, so a row that is found is not yet proof of a
    // valid credential.
    t.push_back(T{"organiser_desktop_credentials",
                  {
                      id_column(),
                      text("license_id", 64).fk("organiser_accounts", CASCADE, "license_id"),
                      text("token_hash", 64).uniq(),
                      text("machine_code", 64).empty().indexed(),
                      text("label", 120).empty(),
                      created_at(),
                      stamp("last_used_at").null(),
                      stamp("revoked_at").null(),
                  },
                  {}});
    // One table serves several kinds of token, so a lookup by token_hash has to compare purpose as
    // well, or a token issued for one use would pass for another. used_at keeps a spent token's
    // row, which lets it be told from an unknown one.
    t.push_back(T{"account_tokens",
                  {
                      id_column(),
                      integer("account_id").fk("user_accounts", CASCADE),
                      text("purpose", 32).indexed(),
                      text("token_hash", 64).uniq(),
                      stamp("expires_at").indexed(),
                      stamp("used_at").null(),
                      created_at(),
                  },
                  {}});
    {
        // Invoice numbers are unique per supplier: two suppliers may both issue "A-1", but the
        // same supplier's "A-1" can't be stored twice. external_id is only indexed, because many
        // rows may share its empty default. Deleting the owner's or the approver's account clears
        // that reference and leaves the invoice. rider_invoice_ids_json and payout_batch_reference
        // are not foreign keys, so the database doesn't notice when what they name is gone.
        t.push_back(T{"prize_invoices",
                      {
                          id_column(),
                          text("external_id", 80).empty().indexed(),
                          integer("account_id").null().fk("user_accounts", SET_NULL),
                          text("event_id", 64).null().indexed(),
                          text("source", 24).def("upload").indexed(),
                          text("status", 32).def("waiting_external").indexed(),
                          text("invoice_number", 120).indexed(),
                          text("rider_name", 180).empty().indexed(),
                          text("rider_license_no", 64).empty().indexed(),
                          integer("rider_birth_year").null(),
                          json_array("rider_invoice_ids_json"),
                          text("supplier_name", 240).empty(),
                          text("supplier_tax_number", 40).indexed(),
                          text("buyer_name", 240).empty(),
                          text("buyer_tax_number", 40).empty(),
                          text("bank_account", 64).empty(),
                          text("currency", 3).def("HUF"),
                          integer("gross_huf").def(0),
                          integer("expected_prize_huf").def(0),
                          integer("cost_total_huf").def(0),
                          integer("compensated_huf").def(0),
                          integer("transfer_huf").def(0),
                          date("issued_on").null(),
                          date("fulfilled_on").null(),
                          date("due_on").null(),
                          boolean("is_cancelled").def(false),
                          text("original_filename", 240).empty(),
                          longtext("document_path").empty(),
                          text("document_sha256", 64).empty().indexed(),
                          longtext("source_xml").empty(),
                          json_object("verification_json"),
                          longtext("admin_note").empty(),
                          text("payout_batch_reference", 40).empty().indexed(),
                          integer("approved_by_account_id").null().fk("user_accounts", SET_NULL).no_index(),
                          stamp("approved_at").null(),
                          stamp("exported_at").null(),
                          stamp("paid_at").null(),
                          created_at(),
                          updated_at(),
                      },
                      {{"uq_prize_invoice_supplier_number", {"supplier_tax_number", "invoice_number"}}}});
    }
    {
        // The debtor's name and account are stored with the batch, so later changes elsewhere
        // don't alter it. Of the XML only the hash is kept, which can confirm that a file is the
        // same one but can't restore it. The invoices are listed as a JSON array, so deleting one
        // does not shorten the list or change total_huf.
        t.push_back(T{"prize_payout_batches",
                      {
                          id_column(),
                          text("reference", 40).uniq(),
                          text("format", 40).def("MBH-pain.001.001.03"),
                          text("debtor_name", 240),
                          text("debtor_account", 64),
                          integer("total_huf"),
                          json_array("invoice_ids_json"),
                          text("xml_sha256", 64),
                          integer("created_by_account_id").null().fk("user_accounts", SET_NULL).no_index(),
                          created_at(),
                          stamp("paid_at").null(),
                      },
                      {}});
    }
    // A record is marked by its deleted flag, and a marked row still occupies its event,
    // collection and record_id. Creating the same record again therefore means clearing the flag
    // on that row. The index on revision serves questions such as which rows have a revision above
    // 41.
    t.push_back(T{"finance_records",
                  {
                      id_column(),
                      text("event_id", 64).indexed(),
                      text("collection", 32).indexed(),
                      text("record_id", 240).indexed(),
                      json_object("payload_json"),
                      boolean("deleted").def(false),
                      integer("revision").def(0).indexed(),
                      text("updated_by", 180).empty(),
                      created_at(),
                      updated_at(),
                  },
                  {{"uq_finance_record_event_collection_record", {"event_id", "collection", "record_id"}}}});
    // The generated primary key is named revision, so logging an operation also gives it its
    // number. operation_id is unique, which keeps a repeated operation from getting a second
    // number.
    t.push_back(T{"finance_operations",
                  {
                      id_column("revision"),
                      text("operation_id", 64).uniq(),
                      text("event_id", 64).indexed(),
                      text("collection", 32).indexed(),
                      text("record_id", 240).indexed(),
                      text("action", 16).def("upsert"),
                      text("client_id", 180).empty(),
                      created_at().indexed(),
                  },
                  {}});
    return t;
}

// Tables in an order that lets every foreign key name a table created before it.
std::vector<TableDef> ordered(std::vector<TableDef> tables)
{
    // Tables are added here only once their parents are in it, so creating them from front to back
    // works, and dropping them has to go from back to front.
    std::vector<TableDef> result;
    std::vector<bool> placed(tables.size(), false);
    // Each round goes over the tables still waiting, and one round can place a whole chain, since
    // a table added early counts for those after it. With the present tables the first round
    // places all but entry_change_requests, simplepay_transactions and operator_extra_operations,
    // whose parents come later in the list; the second round places these three. An empty list
    // skips the loop.
    while (result.size() < tables.size()) {
        // Set when a round places at least one table. Without this check a set of keys that can't
        // be resolved would keep the loop running forever.
        bool progress = false;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (placed[i]) {
                continue;
            }
            bool ready = true;
            for (const ColumnDef& column : tables[i].columns) {
                // A key to the table itself is skipped: the table can't be in result before it is
                // placed, so waiting for it would block it for good.
                if (!column.foreign_key || column.foreign_key->table == tables[i].name) {
                    continue;
                }
                bool found = false;
                for (const TableDef& done : result) {
                    found = found || done.name == column.foreign_key->table;
                }
                // One absent parent is enough to hold the table back: simplepay_transactions waits
                // until user_accounts, billing_profiles and prize_invoices have all been placed.
                ready = ready && found;
            }
            if (ready) {
                result.push_back(tables[i]);
                placed[i] = true;
                progress = true;
            }
        }
        // A round without progress means the remaining tables wait for one another or for a name
        // that isn't in the list at all. A misspelt table name in fk() therefore also ends up
        // here, on the first call of all().
        if (!progress) {
            throw std::logic_error("foreign keys of the web tables form a cycle");
        }
    }
    return result;
}

} // namespace

// The list is built by the first caller and lives until the program ends, so references to it and
// its tables can be kept. C++ guards the initialisation of a local static, so threads that call at
// once wait for one build. If ordered() throws, the static stays uninitialised and the next call
// tries again.
const std::vector<TableDef>& all()
{
    static const std::vector<TableDef> tables = [] {
        std::vector<TableDef> list = event_tables();
        for (TableDef& table : account_tables()) {
            list.push_back(std::move(table));
        }
        // Sorting has to wait until both groups are joined, because keys cross from the event
        // tables to the account tables.
        return ordered(std::move(list));
    }();
    return tables;
}

// Compares names exactly, including case, and throws std::out_of_range for an unknown one instead
// of returning an empty definition. The reference points into the list held by all() and stays
// valid.
const TableDef& get(std::string_view name)
{
    for (const TableDef& table : all()) {
        if (table.name == name) {
            return table;
        }
    }
    throw std::out_of_range("unknown table " + std::string(name));
}

// For example, user_accounts.email gives 320. An empty result means that the column has no limit
// to check, not that the table is unknown; that case throws in get().
std::optional<std::size_t> max_length(std::string_view table, std::string_view column)
{
    const ColumnDef& def = get(table).column(column);
    if (def.kind != ColumnKind::text) {
        return std::nullopt;
    }
    return def.max_length;
}

// A value exactly as long as the limit fits: for a currency column of 3, "HUF" gives 3 > 3 and
// false, "EURO" gives 4 > 3 and true. A column without a limit gives false for any value. The
// length comes from character_count(), not value.size(), so a caller that cuts a value to fit has
// to count the same way.
bool exceeds_max_length(std::string_view table, std::string_view column, std::string_view value)
{
    const auto limit = max_length(table, column);
    return limit && character_count(value) > *limit;
}

} // namespace vyx::web::tables
