// Live state of KavroDatabase.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <map>

#include "common/json.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{

// What one put_live writes: made by the writer against the row as it stands, and made again in the
// group's turn only when the row changed meanwhile.
struct LiveWritePlan
{
    Json merged;
    bool conflict = false;
    long long protocol_version = 0;
    long long version = 0;
    std::string now;
    std::string competition_id;
    std::optional<long long> audit_version;
    std::string audit_text;
    std::string row_text;
    // How row_text is stored: the live row's payload (row_text itself when none) and the protocol
    // members stored apart (empty: none).
    std::optional<std::string> row_own;
    std::string row_members;
    // Whether row_text is what compact_json_text writes for merged.
    bool row_compact = false;
    // Members of the stored payload that row_text holds and merged does not yet: they are put in once
    // the write is committed, most often moved out of the payload it replaced rather than copied.
    std::vector<const char*> kept;
    // The merged payload as compact_json_text writes it, when that is row_text (and no conflict).
    std::shared_ptr<const std::string> compact_text;
    // The digest of the outbox payload {"payload", "updated_at", "updated_by"} with blanks, which the
    // operation id is made of together with the version. The outbox row itself refers to the live row.
    std::string outbox_digest;
    std::string operation_id;
    // Whether merged ends with the base's very protocol rows (or both have none), which keeps their id.
    bool rows_kept = false;
};

namespace
{

constexpr const char* PROTOCOL_CONFLICT_ERROR =
    "A szerveren újabb jegyzőkönyv van. A helyi adatok biztonságban maradtak.";

constexpr std::array<const char*, 4> PROTOCOL_KEYS = {"protocol_rows", "protocol_edit_revision",
                                                      "protocol_snapshot_version", "protocol_updated_by"};
constexpr std::array<const char*, 6> COURSE_FIELDS = {
    "time_allowed", "time_limit", "ideal_time", "course_speed", "course_length", "qualification_percent"};

// An unreadable row reads as empty.
Json parse_object(const std::string& text)
{
    return stored_object(text).value_or(Json::object());
}

// The text dumps writes for an object: own_text (the object without the kept members, as dumps wrote
// it) with each kept member's text from stored_text (an earlier payload that held it) put in its key's
// place. Empty when either text is not what that needs. members gets the kept members alone, as an
// object text.
std::string spliced_object_text(std::string_view own_text, std::string_view stored_text,
                                const std::vector<const char*>& kept, std::string& members)
{
    const auto own = object_members(own_text);
    const auto stored = object_members(stored_text);
    if (!own || !stored)
        return {};
    std::vector<std::string_view> pieces;
    for (const char* key : kept) {
        const auto found = std::find_if(stored->begin(), stored->end(),
                                        [&](const MemberSpan& member) { return member.key == key; });
        if (found == stored->end())
            return {};
        pieces.push_back(stored_text.substr(found->begin, found->end - found->begin));
    }
    // Keys with escapes would need reading to be ordered; dumps writes none of the kept ones.
    for (const MemberSpan& member : *own) {
        if (member.key.find('\\') != std::string_view::npos)
            return {};
    }
    std::string out;
    out.reserve(own_text.size() + stored_text.size());
    out.push_back('{');
    std::size_t next = 0;
    const auto add = [&](std::string_view piece) {
        if (out.size() > 1)
            out.push_back(',');
        out.append(piece);
    };
    for (const MemberSpan& member : *own) {
        while (next < kept.size() && std::string_view(kept[next]) < member.key)
            add(pieces[next++]);
        add(own_text.substr(member.begin, member.end - member.begin));
    }
    while (next < kept.size())
        add(pieces[next++]);
    out.push_back('}');
    members.assign(1, '{');
    for (std::size_t i = 0; i < pieces.size(); ++i)
        members.append(i ? "," : "").append(pieces[i]);
    members.push_back('}');
    return out;
}

// An object text with one more member, in its key's place: member_object is that member alone as an
// object text ({"key":value}). Empty when either text can't be read as plain members.
std::string with_member(std::string_view object_text, std::string_view key, std::string_view member_object)
{
    const auto members = object_members(object_text);
    if (!members || member_object.size() < 2)
        return {};
    const std::string_view added = member_object.substr(1, member_object.size() - 2);
    std::string out;
    out.reserve(object_text.size() + added.size() + 1);
    out.push_back('{');
    bool placed = false;
    const auto add = [&](std::string_view piece) {
        if (out.size() > 1)
            out.push_back(',');
        out.append(piece);
    };
    for (const MemberSpan& member : *members) {
        if (member.key.find('\\') != std::string_view::npos || member.key == key)
            return {};
        if (!placed && key < member.key) {
            add(added);
            placed = true;
        }
        add(object_text.substr(member.begin, member.end - member.begin));
    }
    if (!placed)
        add(added);
    out.push_back('}');
    return out;
}

bool protocol_key(std::string_view key)
{
    return std::find(PROTOCOL_KEYS.begin(), PROTOCOL_KEYS.end(), key) != PROTOCOL_KEYS.end();
}

// A blank-free object text taken apart into the live row's payload and the protocol members stored
// apart; false where it cannot be (then the row holds it whole). Keys with escapes would not join
// back in their order, so such a text stays whole as well.
bool split_protocol(std::string_view text, std::string& own, std::string& members)
{
    const auto spans = object_members(text);
    if (!spans)
        return false;
    own.assign(1, '{');
    members.assign(1, '{');
    for (const MemberSpan& member : *spans) {
        if (member.key.find('\\') != std::string_view::npos)
            return false;
        std::string& into = protocol_key(member.key) ? members : own;
        if (into.size() > 1)
            into.push_back(',');
        into.append(text.substr(member.begin, member.end - member.begin));
    }
    own.push_back('}');
    members.push_back('}');
    return members.size() > 2;
}

bool blank(const Json& value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Equal down to the kind of every value (1 and 1.0 differ): a merge that copies a stored value
// writes it as it is. Whole numbers are one kind: read from a text they are unsigned, set by a merge
// signed, and either is written the same.
bool same_document(const Json& left, const Json& right)
{
    if (&left == &right)
        return true;
    if (left.is_number_integer() && right.is_number_integer()) {
        // Not nlohmann's ==, which casts an unsigned value past the signed range to a negative one.
        const auto value = [](const Json& number) -> std::pair<bool, std::uint64_t> {
            if (number.is_number_unsigned())
                return {false, number.get<std::uint64_t>()};
            const auto signed_value = number.get<std::int64_t>();
            return {signed_value < 0, static_cast<std::uint64_t>(signed_value)};
        };
        return value(left) == value(right);
    }
    if (left.type() != right.type())
        return false;
    if (left.is_object()) {
        if (left.size() != right.size())
            return false;
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            if (l.key() != r.key() || !same_document(*l, *r))
                return false;
        }
        return true;
    }
    if (left.is_array()) {
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same_document(left[i], right[i]))
                return false;
        }
        return true;
    }
    // Bit for bit: 0.0 and -0.0 compare equal, but are written apart.
    if (left.is_number_float())
        return std::bit_cast<std::uint64_t>(left.get<double>()) ==
               std::bit_cast<std::uint64_t>(right.get<double>());
    return left == right;
}

// The members of a stored payload that a merge reads: two rows that agree on them give the same
// merged payload, audit entry and outbox text for one request. same_rows: their protocol rows are
// known to be the same.
bool same_merge_inputs(const Json& left, const Json& right, bool same_rows)
{
    constexpr std::array<const char*, 8> KEYS = {
        "competition_id",      "protocol_rows", "protocol_edit_revision",  "protocol_snapshot_version",
        "protocol_updated_by", "course_data",   "course_snapshot_version", "course_updated_by"};
    if (!left.is_object() || !right.is_object())
        return false;
    for (const char* key : KEYS) {
        if (same_rows && std::string_view(key) == "protocol_rows")
            continue;
        const auto l = left.find(key);
        const auto r = right.find(key);
        if ((l == left.end()) != (r == right.end()))
            return false;
        if (l != left.end() && !same_document(*l, *r))
            return false;
    }
    return true;
}

// incoming becomes the merged payload in place: what the merge reads of the request it reads before
// that member is replaced.
// stored_text, when given, is what dumps wrote for the stored payload and stored_compact says whether
// that is also its compact text: the protocol members the merge keeps are then put in as that text instead of
// being written out again (they are most of a payload).
LiveWritePlan plan_live_write(Json incoming, const Json& stored, long long stored_version,
                              const std::string& client_id, std::string now, const std::string* stored_text,
                              bool stored_compact)
{
    LiveWritePlan plan;
    plan.now = std::move(now);
    Json& merged = incoming;
    const std::string competition_id = json_text(member_or_null(merged, "competition_id"));
    plan.competition_id = competition_id;
    const bool same_competition = json_text(member_or_null(stored, "competition_id")) == competition_id;

    const bool has_stored_rows = same_competition && stored.contains("protocol_rows");
    const Json* stored_rows = has_stored_rows ? &stored["protocol_rows"] : nullptr;
    const bool stored_rows_list = stored_rows && stored_rows->is_array();
    long long protocol_version = same_competition ? whole_member(stored, "protocol_snapshot_version", 0) : 0;
    if (stored_rows_list && protocol_version <= 0)
        protocol_version = 1;

    // Kept members stay out of merged: its text takes them as text, the payload once the write is committed.
    std::vector<const char*> kept;
    auto keep_stored_protocol = [&] {
        for (const char* key : PROTOCOL_KEYS) {
            if (stored.contains(key)) {
                merged.erase(key);
                kept.push_back(key);
            }
        }
        std::sort(kept.begin(), kept.end(),
                  [](const char* a, const char* b) { return std::string_view(a) < std::string_view(b); });
    };

    const auto incoming_rows = merged.find("protocol_rows");
    // Rows sent again as they are stored, down to the kind of every value: the usual write, where the
    // clock moved and the protocol did not.
    bool rows_as_stored = false;
    if (incoming_rows != merged.end() && incoming_rows->is_array()) {
        const long long base = whole_member(merged, "protocol_base_version", 0);
        rows_as_stored = has_stored_rows && same_document(*incoming_rows, *stored_rows);
        const bool changed = !rows_as_stored && (!has_stored_rows || *incoming_rows != *stored_rows);
        if (stored_rows_list && changed && base != protocol_version) {
            keep_stored_protocol();
            plan.conflict = true;
        } else {
            const long long version = changed ? protocol_version + 1 : std::max(1LL, protocol_version);
            if (changed) {
                plan.audit_version = version;
                // {"competition_id", "protocol_rows"} in that (sorted) key order, without copying the rows.
                plan.audit_text.append("{\"competition_id\":").append(common::dumps(Json(competition_id)));
                plan.audit_text.append(",\"protocol_rows\":").append(common::dumps(*incoming_rows));
                plan.audit_text.push_back('}');
            }
            merged["protocol_snapshot_version"] = version;
            merged["protocol_updated_by"] = client_id;
        }
    } else if (same_competition && stored_rows_list) {
        keep_stored_protocol();
    }
    merged.erase("protocol_base_version");
    plan.protocol_version = protocol_version;
    plan.rows_kept = rows_as_stored || std::find_if(kept.begin(), kept.end(), [](const char* key) {
                                           return std::string_view(key) == "protocol_rows";
                                       }) != kept.end();

    static const Json null_value;
    const auto member_ref = [](const Json& object, const char* key) -> const Json& {
        if (!object.is_object())
            return null_value;
        const auto found = object.find(key);
        return found == object.end() ? null_value : *found;
    };
    const Json& stored_course = same_competition ? member_ref(stored, "course_data") : null_value;
    long long course_version = same_competition ? whole_member(stored, "course_snapshot_version", 0) : 0;
    const Json& incoming_course = member_ref(merged, "course_data");
    if (incoming_course.is_object()) {
        const long long base = whole_member(merged, "course_base_version", 0);
        if (stored_course.is_object() && incoming_course != stored_course && base != course_version) {
            // A stale course write loses quietly; the rest of the payload is still taken.
            merged["course_data"] = stored_course;
        } else if (incoming_course != stored_course) {
            ++course_version;
        }
        merged["course_snapshot_version"] = std::max(1LL, course_version);
        merged["course_updated_by"] = client_id;
    } else if (stored_course.is_object()) {
        merged["course_data"] = stored_course;
        merged["course_snapshot_version"] = course_version;
        merged["course_updated_by"] =
            stored.contains("course_updated_by") ? stored["course_updated_by"] : Json("");
    } else {
        Json built = Json::object();
        bool any = false;
        for (const char* field : COURSE_FIELDS) {
            built[field] = member_or_null(merged, field);
            any = any || !blank(built[field]);
        }
        if (any) {
            merged["course_data"] = std::move(built);
            merged["course_snapshot_version"] = 1;
            merged["course_updated_by"] = client_id;
        }
    }
    merged.erase("course_base_version");
    if (merged.contains("course_data") && merged["course_data"].is_object()) {
        const Json course = merged["course_data"];
        for (const char* field : COURSE_FIELDS)
            merged[field] = member_or_null(course, field);
    }

    plan.version = stored_version + 1;
    // One serialisation serves the row and the operation id's digest: the outbox payload
    // {"payload", "updated_at", "updated_by"} is digested in that (sorted) key order.
    bool compact = false;
    bool split = false;
    if (rows_as_stored && kept.empty() && stored_text) {
        // The rows are most of a payload and would be written out as the stored text has them: that
        // text is put in instead, and the row's two parts are made from the rest and the rows' member
        // without reading the whole text again.
        Json rows = std::move(merged["protocol_rows"]);
        merged.erase("protocol_rows");
        const std::string own = common::dumps(merged, {}, compact);
        std::string rows_member;
        plan.row_text = spliced_object_text(own, *stored_text, {"protocol_rows"}, rows_member);
        merged["protocol_rows"] = std::move(rows);
        if (plan.row_text.empty()) {
            plan.row_text = common::dumps(merged, {}, compact);
        } else {
            compact = compact && stored_compact;
            std::string own_part;
            std::string own_members;
            if (split_protocol(own, own_part, own_members)) {
                plan.row_members = with_member(own_members, "protocol_rows", rows_member);
                if (!plan.row_members.empty()) {
                    plan.row_own = std::move(own_part);
                    split = true;
                }
            }
        }
    } else {
        plan.row_text = common::dumps(merged, {}, compact);
    }
    if (!kept.empty()) {
        std::string spliced = stored_text
                                  ? spliced_object_text(plan.row_text, *stored_text, kept, plan.row_members)
                                  : std::string();
        if (spliced.empty()) {
            for (const char* key : kept)
                merged[key] = stored[key];
            plan.row_text = common::dumps(merged, {}, compact);
        } else {
            // What merged was written as is the row's payload, unless it still holds a protocol key.
            split = std::none_of(PROTOCOL_KEYS.begin(), PROTOCOL_KEYS.end(),
                                 [&](const char* key) { return merged.contains(key); });
            if (split)
                plan.row_own = std::move(plan.row_text);
            plan.row_text = std::move(spliced);
            compact = compact && stored_compact;
            plan.kept = std::move(kept);
        }
    }
    if (!split) {
        std::string own;
        if (std::any_of(PROTOCOL_KEYS.begin(), PROTOCOL_KEYS.end(),
                        [&](const char* key) { return merged.contains(key); }) &&
            split_protocol(plan.row_text, own, plan.row_members))
            plan.row_own = std::move(own);
        else
            plan.row_members.clear();
    }
    plan.row_compact = compact;
    // The answer is written out compact: most often that is the row's text again.
    if (compact && !plan.conflict)
        plan.compact_text = std::make_shared<const std::string>(plan.row_text);
    plan.outbox_digest = live_outbox_digest(plan.row_text, plan.now, client_id);
    plan.merged = std::move(merged);
    return plan;
}

// A live row joined with its protocol members, as live_row reads it: of one event, and the newest.
constexpr const char* LIVE_ROW_OF_EVENT =
    "SELECT l.event_id AS event_id, l.payload AS payload, l.version AS version, l.updated_at AS updated_at, "
    "l.updated_by AS updated_by, p.members AS members "
    "FROM live_state AS l LEFT JOIN live_state_protocol AS p ON p.event_id = l.event_id "
    "WHERE l.event_id = ?";
constexpr const char* NEWEST_LIVE_ROW =
    "SELECT l.event_id AS event_id, l.payload AS payload, l.version AS version, l.updated_at AS updated_at, "
    "l.updated_by AS updated_by, p.members AS members "
    "FROM live_state AS l LEFT JOIN live_state_protocol AS p ON p.event_id = l.event_id "
    "ORDER BY l.updated_at DESC, l.event_id LIMIT 1";

} // namespace

KavroDatabase::LiveParts KavroDatabase::live_parts(const Statement& statement)
{
    LiveParts parts{
        {statement.integer("version"), statement.text("updated_at"), statement.text("updated_by")},
        statement.text("payload"),
        std::nullopt};
    if (!statement.is_null("members"))
        parts.members = statement.text("members");
    return parts;
}

KavroDatabase::LiveRow KavroDatabase::live_row(const std::string& event_id, LiveParts parts)
{
    LiveRow row{std::move(parts.stamp), std::move(parts.payload), nullptr};
    if (parts.members) {
        row.own = std::move(row.text);
        row.members = std::move(parts.members);
        if (remembered_parts(event_id, row))
            return row;
        row.text = whole_live_text(row.own, *row.members);
    }
    row.payload = parsed_live(event_id, row.stamp.version, row.text, &row.dumped, &row.compact, &row.rows_id);
    if (!row.payload) {
        // Not a const object: a later write may move members out of it once nothing else holds it.
        row.payload = std::make_shared<Json>(parse_object(row.text));
        row.rows_id = new_rows_id();
        remember_live(event_id, row.stamp.version, row.text, row.payload, false, false,
                      row.members ? LiveStored{row.own, row.members} : LiveStored{}, row.rows_id, true);
    }
    return row;
}

std::optional<KavroDatabase::LiveParts> KavroDatabase::load_live_parts(SqliteConnection& connection,
                                                                       const std::string& event_id)
{
    m_live_row_reads.fetch_add(1, std::memory_order_relaxed);
    auto statement = connection.prepare(LIVE_ROW_OF_EVENT);
    statement.bind_all(event_id);
    if (!statement.step())
        return std::nullopt;
    return live_parts(statement);
}

std::optional<KavroDatabase::LiveRow> KavroDatabase::load_live(SqliteConnection& connection,
                                                               const std::string& event_id)
{
    auto parts = load_live_parts(connection, event_id);
    if (!parts)
        return std::nullopt;
    return live_row(event_id, std::move(*parts));
}

std::optional<KavroDatabase::LiveRow> KavroDatabase::load_newest_live(SqliteConnection& connection,
                                                                      std::string& event_id)
{
    // The order is found on the keys alone: sorting whole rows would copy every event's payload
    // into the sorter. Should that row be removed before it is read, both are read at once.
    {
        auto newest =
            connection.prepare("SELECT event_id FROM live_state ORDER BY updated_at DESC, event_id LIMIT 1");
        if (!newest.step())
            return std::nullopt;
        event_id = newest.text("event_id");
    }
    if (auto row = load_live(connection, event_id))
        return row;
    auto statement = connection.prepare(NEWEST_LIVE_ROW);
    if (!statement.step())
        return std::nullopt;
    event_id = statement.text("event_id");
    return live_row(event_id, live_parts(statement));
}

std::shared_ptr<const Json> KavroDatabase::parsed_live(const std::string& event_id, long long version,
                                                       const std::string& text, bool* dumped, bool* compact,
                                                       std::uint64_t* rows_id)
{
    std::lock_guard lock(m_live_cache_lock);
    auto found = m_live_cache.find(event_id);
    if (found == m_live_cache.end() || found->second.version != version || found->second.text != text)
        return nullptr;
    used_locked(found->second);
    if (dumped)
        *dumped = found->second.dumped;
    if (compact)
        *compact = found->second.compact;
    if (rows_id)
        *rows_id = found->second.rows_id;
    return found->second.payload;
}

KavroDatabase::LiveBase KavroDatabase::live_base(const LiveRow& row)
{
    return LiveBase{row.payload.get(), row.stamp.version, row.dumped ? &row.text : nullptr, row.compact};
}

bool KavroDatabase::remembered_parts(const std::string& event_id, LiveRow& row)
{
    std::lock_guard lock(m_live_cache_lock);
    auto found = m_live_cache.find(event_id);
    if (found == m_live_cache.end())
        return false;
    const ParsedLive& cached = found->second;
    if (cached.version != row.stamp.version || !cached.stored.members || cached.stored.own != row.own ||
        *cached.stored.members != *row.members)
        return false;
    used_locked(found->second);
    row.text = cached.text;
    row.payload = cached.payload;
    row.dumped = cached.dumped;
    row.compact = cached.compact;
    row.rows_id = cached.rows_id;
    return true;
}

void KavroDatabase::remember_live(const std::string& event_id, long long version, std::string text,
                                  std::shared_ptr<const Json> payload, bool dumped, bool compact,
                                  LiveStored stored, std::uint64_t rows_id, bool read)
{
    ParsedLive replaced;
    std::vector<ParsedLive> evicted;
    {
        std::lock_guard lock(m_live_cache_lock);
        auto [entry, added] = m_live_cache.try_emplace(event_id);
        // A write committed while this row was read remembered a later version: the next group's turn
        // and every reader want that one, not this.
        if (read && !added && entry->second.version > version)
            return;
        if (!added)
            replaced = std::move(entry->second);
        entry->second = ParsedLive{version, std::move(text), std::move(payload), dumped, compact};
        entry->second.stored = std::move(stored);
        entry->second.rows_id = rows_id;
        used_locked(entry->second);
        if (added)
            evicted = evict_live_locked(event_id);
    }
    if (replaced.payload)
        m_released.release(std::make_shared<const ParsedLive>(std::move(replaced)));
    release_evicted(std::move(evicted));
}

std::vector<KavroDatabase::ParsedLive> KavroDatabase::evict_live_locked(const std::string& keep)
{
    std::vector<ParsedLive> evicted;
    while (m_live_cache.size() > KEPT_LIVE_EVENTS) {
        auto oldest = m_live_cache.end();
        for (auto it = m_live_cache.begin(); it != m_live_cache.end(); ++it) {
            if (it->first != keep && (oldest == m_live_cache.end() || it->second.used < oldest->second.used))
                oldest = it;
        }
        if (oldest == m_live_cache.end())
            break;
        evicted.push_back(std::move(oldest->second));
        m_live_cache.erase(oldest);
    }
    return evicted;
}

void KavroDatabase::release_evicted(std::vector<ParsedLive> evicted)
{
    // A parsed document may be large: freeing it would keep the writer's answer waiting.
    for (auto& entry : evicted) {
        if (entry.payload)
            m_released.release(std::make_shared<const ParsedLive>(std::move(entry)));
    }
}

std::size_t KavroDatabase::kept_live_events()
{
    std::lock_guard lock(m_live_cache_lock);
    return m_live_cache.size();
}

LiveStateEnvelope KavroDatabase::read_live(SqliteConnection& connection, const std::string& event_id)
{
    LiveStateEnvelope envelope;
    if (auto row = load_live(connection, event_id)) {
        envelope.payload = *row->payload;
        envelope.version = row->stamp.version;
        envelope.updated_at = std::move(row->stamp.updated_at);
        envelope.updated_by = std::move(row->stamp.updated_by);
    }
    envelope.server_time = utc_now();
    return envelope;
}

LiveStateEnvelope KavroDatabase::get_live(const std::string& event_id)
{
    auto connection = thread_connection();
    return read_live(*connection, event_id);
}

ActiveLiveState KavroDatabase::get_active_live()
{
    auto connection = thread_connection();
    ActiveLiveState active;
    std::string newest;
    if (auto row = load_newest_live(*connection, newest)) {
        active.event_id = std::move(newest);
        active.state.payload = *row->payload;
        active.state.version = row->stamp.version;
        active.state.updated_at = std::move(row->stamp.updated_at);
        active.state.updated_by = std::move(row->stamp.updated_by);
    }
    active.state.server_time = utc_now();
    return active;
}

std::shared_ptr<const Json> KavroDatabase::active_live_payload()
{
    auto connection = thread_connection();
    // While no live row is written, which event is newest and its row stay what the last look found.
    const auto count = live_tables_writes(*connection);
    if (count) {
        std::lock_guard lock(m_live_cache_lock);
        if (m_newest_counted == count) {
            if (!m_newest_counted_event)
                return std::make_shared<const Json>(Json::object());
            auto found = m_live_cache.find(*m_newest_counted_event);
            if (found != m_live_cache.end() && found->second.counted == count && found->second.payload) {
                used_locked(found->second);
                return found->second.payload;
            }
        }
    }
    std::string newest;
    auto row = load_newest_live(*connection, newest);
    if (count) {
        // Read before the row, as in live_answer: a write in between leaves the count behind.
        std::lock_guard lock(m_live_cache_lock);
        if (!m_newest_counted || *count >= *m_newest_counted) {
            m_newest_counted = count;
            m_newest_counted_event = row ? std::optional<std::string>(newest) : std::nullopt;
        }
        auto found = row ? m_live_cache.find(newest) : m_live_cache.end();
        if (found != m_live_cache.end() && found->second.version == row->stamp.version &&
            found->second.text == row->text && (!found->second.counted || *count > *found->second.counted)) {
            found->second.counted = count;
            found->second.counted_stamp = row->stamp;
        }
    }
    return row ? row->payload : std::make_shared<const Json>(Json::object());
}

void KavroDatabase::remember_check_locked(ParsedLive& cached, const LiveCheck& check, std::uint64_t writes)
{
    if (writes < cached.checked_writes)
        return;
    constexpr std::size_t KEPT_CHECKS = 64;
    if (writes > cached.checked_writes || cached.checks.size() >= KEPT_CHECKS) {
        cached.checks.clear();
        cached.checked_writes = writes;
    }
    for (auto& kept : cached.checks) {
        if (kept.mark.connection == check.mark.connection) {
            kept = check;
            return;
        }
    }
    cached.checks.push_back(check);
}

std::shared_ptr<const std::string> KavroDatabase::live_form(const std::string& event_id, const LiveRow& row,
                                                            std::size_t form, LiveWriter write,
                                                            const LiveCheck* check, std::uint64_t writes,
                                                            std::optional<long long> count)
{
    const auto same_row = [&](const ParsedLive& cached) {
        return cached.version == row.stamp.version && cached.text == row.text;
    };
    // Called under the lock on an entry that is this row: later polls at the same mark may trust it
    // until anything is written, and at the same count until the live tables are.
    const auto remember = [&](ParsedLive& cached) {
        if (check)
            remember_check_locked(cached, *check, writes);
        if (count && (!cached.counted || *count > *cached.counted)) {
            cached.counted = count;
            cached.counted_stamp = row.stamp;
        }
    };
    {
        std::lock_guard lock(m_live_cache_lock);
        auto found = m_live_cache.find(event_id);
        if (found != m_live_cache.end() && same_row(found->second) && found->second.forms[form]) {
            used_locked(found->second);
            remember(found->second);
            return found->second.forms[form];
        }
    }
    // Written outside the lock; two first readers may both write it, and they write the same text.
    auto text = std::make_shared<const std::string>(write(*row.payload));
    std::lock_guard lock(m_live_cache_lock);
    auto found = m_live_cache.find(event_id);
    if (found != m_live_cache.end() && same_row(found->second)) {
        found->second.forms[form] = text;
        remember(found->second);
    }
    return text;
}

std::optional<long long> KavroDatabase::live_tables_writes(SqliteConnection& connection)
{
    auto statement = connection.prepare("SELECT writes FROM live_state_writes WHERE id = 1");
    if (!statement.step())
        return std::nullopt;
    return statement.integer("writes");
}

std::optional<KavroDatabase::LiveRow> KavroDatabase::counted_live_row(const std::string& event_id,
                                                                      long long count)
{
    std::lock_guard lock(m_live_cache_lock);
    auto found = m_live_cache.find(event_id);
    if (found == m_live_cache.end() || found->second.counted != count || !found->second.payload)
        return std::nullopt;
    const ParsedLive& cached = found->second;
    used_locked(found->second);
    LiveRow row{cached.counted_stamp, cached.text, cached.payload, cached.dumped, cached.compact};
    if (cached.stored.members) {
        row.members = cached.stored.members;
        row.own = cached.stored.own;
    }
    row.rows_id = cached.rows_id;
    return row;
}

bool KavroDatabase::counted_live_form(const std::string& event_id, const CommitMark& mark,
                                      std::uint64_t writes, long long count, std::size_t form,
                                      LiveWriter write, LiveAnswer& answer)
{
    std::shared_ptr<const Json> payload;
    {
        std::lock_guard lock(m_live_cache_lock);
        auto found = m_live_cache.find(event_id);
        if (found == m_live_cache.end() || found->second.counted != count || !found->second.payload)
            return false;
        ParsedLive& cached = found->second;
        used_locked(cached);
        // The mark and the write count were taken before the count was read: a check at them is as
        // sound as one a read of the row would have made.
        remember_check_locked(cached, LiveCheck{mark, cached.counted_stamp}, writes);
        answer.state.version = cached.version;
        answer.state.updated_at = cached.counted_stamp.updated_at;
        answer.state.updated_by = cached.counted_stamp.updated_by;
        if (cached.forms[form]) {
            answer.payload_text = cached.forms[form];
            return true;
        }
        payload = cached.payload;
    }
    // The first answer after a write: written from the kept parse, which is the row's while the count
    // stands.
    auto text = std::make_shared<const std::string>(write(*payload));
    {
        std::lock_guard lock(m_live_cache_lock);
        auto found = m_live_cache.find(event_id);
        if (found != m_live_cache.end() && found->second.payload == payload && !found->second.forms[form])
            found->second.forms[form] = text;
    }
    answer.payload_text = std::move(text);
    return true;
}

bool KavroDatabase::form_checked_locked(const std::string& event_id, std::size_t form,
                                        std::uint64_t writes) const
{
    auto found = m_live_cache.find(event_id);
    return form < LIVE_ANSWER_FORMS && found != m_live_cache.end() && found->second.forms[form] &&
           found->second.checked_writes == writes && !found->second.checks.empty();
}

bool KavroDatabase::live_form_kept(const std::optional<std::string>& event_id, std::size_t form)
{
    const auto writes = m_live_writes.load(std::memory_order_acquire);
    std::lock_guard lock(m_live_cache_lock);
    if (event_id)
        return form_checked_locked(*event_id, form, writes);
    if (m_newest_writes != writes || m_newest_checks.empty() || !m_newest_checks.back().event_id)
        return false;
    return form_checked_locked(*m_newest_checks.back().event_id, form, writes);
}

void KavroDatabase::keep_live_form(const std::string& event_id, const std::shared_ptr<const Json>& payload,
                                   std::size_t form, std::shared_ptr<const std::string> text)
{
    if (!payload || form >= LIVE_ANSWER_FORMS)
        return;
    std::lock_guard lock(m_live_cache_lock);
    auto found = m_live_cache.find(event_id);
    if (found != m_live_cache.end() && found->second.payload == payload && !found->second.forms[form])
        found->second.forms[form] = std::move(text);
}

bool KavroDatabase::checked_live_form(const std::string& event_id, const CommitMark& mark,
                                      std::uint64_t writes, std::size_t form, LiveAnswer& answer)
{
    std::lock_guard lock(m_live_cache_lock);
    return checked_live_form_locked(event_id, mark, writes, form, answer);
}

bool KavroDatabase::checked_live_form_locked(const std::string& event_id, const CommitMark& mark,
                                             std::uint64_t writes, std::size_t form, LiveAnswer& answer)
{
    auto found = m_live_cache.find(event_id);
    if (found == m_live_cache.end() || found->second.checked_writes != writes || !found->second.forms[form])
        return false;
    for (const auto& check : found->second.checks) {
        if (check.mark == mark) {
            used_locked(found->second);
            answer.payload_text = found->second.forms[form];
            answer.state.version = found->second.version;
            answer.state.updated_at = check.stamp.updated_at;
            answer.state.updated_by = check.stamp.updated_by;
            return true;
        }
    }
    return false;
}

bool KavroDatabase::checked_newest_form(const CommitMark& mark, std::uint64_t writes, std::size_t form,
                                        LiveAnswer& answer)
{
    std::lock_guard lock(m_live_cache_lock);
    if (m_newest_writes != writes)
        return false;
    const auto check = std::find_if(m_newest_checks.begin(), m_newest_checks.end(),
                                    [&](const auto& kept) { return kept.mark == mark; });
    if (check == m_newest_checks.end() || !check->event_id)
        return false;
    // Both words were given at the same mark and write count: nothing changed in between.
    if (!checked_live_form_locked(*check->event_id, mark, writes, form, answer))
        return false;
    answer.event_id = check->event_id;
    return true;
}

void KavroDatabase::remember_newest(NewestCheck check, std::uint64_t writes)
{
    constexpr std::size_t KEPT_CHECKS = 64;
    std::lock_guard lock(m_live_cache_lock);
    if (writes < m_newest_writes)
        return;
    if (writes > m_newest_writes || m_newest_checks.size() >= KEPT_CHECKS) {
        m_newest_checks.clear();
        m_newest_writes = writes;
    }
    for (auto& kept : m_newest_checks) {
        if (kept.mark.connection == check.mark.connection) {
            kept = std::move(check);
            return;
        }
    }
    m_newest_checks.push_back(std::move(check));
}

LiveAnswer KavroDatabase::live_answer(const std::optional<std::string>& event_id, std::size_t form,
                                      LiveWriter write)
{
    auto connection = thread_connection();
    LiveAnswer answer;
    std::optional<LiveRow> row;
    std::optional<long long> count;
    // Both are taken before the row is read: a write after them moves one of them, so a check made
    // from this read is never trusted past it.
    const std::uint64_t writes = m_live_writes.load(std::memory_order_acquire);
    LiveCheck check{m_commit_watch->mark(*connection), {}};
    if (event_id) {
        answer.event_id = event_id;
        if (checked_live_form(*event_id, check.mark, writes, form, answer)) {
            answer.state.server_time = utc_now();
            return answer;
        }
        // Read before the row: a write between the two moves the count past the one the row is kept
        // with, so the copy is never trusted for a row it was not.
        count = live_tables_writes(*connection);
        if (count && counted_live_form(*event_id, check.mark, writes, *count, form, write, answer)) {
            answer.state.server_time = utc_now();
            return answer;
        }
        row = load_live(*connection, *event_id);
    } else {
        // Which event is newest changes only with a write of live rows (counted) or a commit (the
        // mark), so the check covers it as it covers a row.
        if (checked_newest_form(check.mark, writes, form, answer)) {
            answer.state.server_time = utc_now();
            return answer;
        }
        std::string newest;
        row = load_newest_live(*connection, newest);
        if (row)
            answer.event_id = std::move(newest);
        else
            answer.event_id.reset();
    }
    if (row) {
        check.stamp = row->stamp;
        answer.payload_text = live_form(*answer.event_id, *row, form, write, &check, writes, count);
        answer.state.version = row->stamp.version;
        answer.state.updated_at = std::move(row->stamp.updated_at);
        answer.state.updated_by = std::move(row->stamp.updated_by);
    } else {
        answer.payload_text = std::make_shared<const std::string>(write(Json::object()));
    }
    if (!event_id)
        remember_newest(NewestCheck{check.mark, answer.event_id}, writes);
    answer.state.server_time = utc_now();
    return answer;
}

LiveRefreshResult KavroDatabase::refresh_active_live(const std::string& event_id,
                                                     const std::string& competition_id,
                                                     const std::string& client_id)
{
    auto connection = thread_connection();
    LiveRefreshResult result;
    const auto stored = load_live(*connection, event_id);
    if (!stored) {
        result.reason = "missing";
        result.state = read_live(*connection, event_id);
        return result;
    }
    if (competition_id.empty() ||
        competition_id != json_text(member_or_null(*stored->payload, "competition_id"))) {
        result.reason = "competition_mismatch";
        result.state = read_live(*connection, event_id);
        return result;
    }
    const std::string now = utc_now();
    const std::string writer = client_id.empty() ? std::string("server") : client_id;
    {
        const LiveWriteMark mark(*this);
        WriteTransaction transaction(*connection);
        // New stamps are no new state: what waits for the web keeps the stamps it was written with.
        keep_referred_live_states(*connection, m_source_id, event_id);
        connection->prepare("UPDATE live_state SET updated_at = ?, updated_by = ? WHERE event_id = ?")
            .bind_all(now, writer, event_id)
            .run();
        transaction.commit();
    }
    result.refreshed = true;
    result.state = read_live(*connection, event_id);
    return result;
}

KavroDatabase::LiveWriteJob::~LiveWriteJob() = default;

std::unique_ptr<LiveWritePlan> KavroDatabase::make_live_plan(Json incoming, const LiveBase& stored,
                                                             const std::string& event_id,
                                                             const std::string& client_id) const
{
    auto plan =
        std::make_unique<LiveWritePlan>(plan_live_write(std::move(incoming), *stored.payload, stored.version,
                                                        client_id, utc_now(), stored.text, stored.compact));
    plan->operation_id = operation_id_from_digest(
        m_source_id, event_id, entity::LIVE_STATE,
        plan->competition_id.empty() ? "live" : plan->competition_id, plan->version, plan->outbox_digest);
    return plan;
}

LiveWriteResult KavroDatabase::put_live(const std::string& event_id, Json payload,
                                        const std::string& client_id, LiveAnswerCopy copy,
                                        const std::function<Json()>& payload_again)
{
    LiveWriteJob job{event_id, payload.is_object() ? std::move(payload) : Json::object(), client_id,
                     payload_again};
    // The merge and its texts are made here, beside the other writers, against the row as it stands;
    // the group's turn makes them again only when that row changed meanwhile. The request stays for
    // that case.
    {
        auto connection = thread_connection();
        static const Json empty = Json::object();
        // Most often the row is the one the last write or read left: nothing is read then.
        job.base_count = live_tables_writes(*connection);
        std::optional<LiveRow> row =
            job.base_count ? counted_live_row(event_id, *job.base_count) : std::nullopt;
        if (!row)
            row = load_live(*connection, event_id);
        job.base_exists = row.has_value();
        if (row) {
            job.base_version = row->stamp.version;
            job.base_own = row->members ? row->own : row->text;
            job.base_members = row->members;
            job.base_payload = row->payload;
            job.base_rows_id = row->rows_id;
        }
        // Copying a large payload costs about as much as planning on it: with a way to get it
        // again, the plan takes it.
        job.plan = make_live_plan(payload_again ? std::move(job.payload) : Json(job.payload),
                                  row ? live_base(*row) : LiveBase{&empty}, event_id, client_id);
    }
    std::unique_lock lock(m_live_queue_lock);
    m_live_queue.push_back(&job);
    // The first writer to find no commit under way commits everything queued by then, its own write
    // among them; the rest wait for that commit or take the next group.
    while (!job.done) {
        if (m_live_committing) {
            m_live_queue_changed.wait(lock);
            continue;
        }
        m_live_committing = true;
        std::vector<LiveWriteJob*> batch;
        batch.swap(m_live_queue);
        lock.unlock();
        {
            const LiveWriteMark mark(*this);
            write_live_batch(batch);
        }
        lock.lock();
        for (LiveWriteJob* written : batch)
            written->done = true;
        m_live_committing = false;
        m_live_queue_changed.notify_all();
    }
    lock.unlock();
    // Most often the last hold on the payload this write replaced.
    m_released.release(std::move(job.base_payload));
    if (job.error)
        std::rethrow_exception(job.error);
    job.result.stored_payload = std::move(job.stored);
    if (job.result.conflict) {
        // The answer leaves the protocol keys out: they are never copied, the rows being most of
        // the payload.
        const Json& stored = *job.result.stored_payload;
        Json answer = Json::object();
        for (auto member = stored.begin(); member != stored.end(); ++member) {
            if (std::find_if(PROTOCOL_KEYS.begin(), PROTOCOL_KEYS.end(),
                             [&](const char* key) { return member.key() == key; }) == PROTOCOL_KEYS.end())
                answer.emplace(member.key(), *member);
        }
        job.result.state.payload = std::move(answer);
    } else if (copy == LiveAnswerCopy::into_state) {
        job.result.state.payload = *job.result.stored_payload;
    }
    return std::move(job.result);
}

std::shared_ptr<SqliteConnection> KavroDatabase::live_connection()
{
    // Only the group committing now uses it. One connection for every group keeps the pages the last
    // group wrote in its cache, where a writer's own connection finds its cache dropped by the other
    // connections' commits and reads the rows again.
    return connection_in(m_live_connection);
}

bool KavroDatabase::remember_taking_kept(const std::string& event_id, long long version, std::string& text,
                                         std::shared_ptr<Json>& payload, bool compact,
                                         const std::vector<const char*>& kept,
                                         const std::shared_ptr<const Json>& source,
                                         const std::vector<std::shared_ptr<const Json>>& holds,
                                         LiveStored& stored, std::uint64_t rows_id)
{
    ParsedLive replaced;
    {
        std::lock_guard lock(m_live_cache_lock);
        const auto found = m_live_cache.find(event_id);
        if (found == m_live_cache.end() || found->second.payload != source)
            return false;
        // Held by nothing but the cache and this group (every other hold is taken under this lock),
        // the payload this write replaces is read by nobody once the entry is this write's: its
        // members move instead of being copied.
        const auto mine = std::count(holds.begin(), holds.end(), source);
        if (source.use_count() != 2 + mine)
            return false;
        std::atomic_thread_fence(std::memory_order_acquire);
        // Never a const object: live_row and write_live_batch make them so.
        Json& from = const_cast<Json&>(*source);
        for (const char* key : kept)
            (*payload)[key] = std::move(from.at(key));
        replaced = std::move(found->second);
        found->second = ParsedLive{version, std::move(text), std::move(payload), true, compact};
        found->second.stored = std::move(stored);
        found->second.rows_id = rows_id;
        used_locked(found->second);
    }
    m_released.release(std::make_shared<const ParsedLive>(std::move(replaced)));
    return true;
}

void KavroDatabase::write_live_batch(const std::vector<LiveWriteJob*>& batch)
{
    static const Json empty = Json::object();
    // The newest state of each event written in this group: the next write of it merges against that.
    struct Written
    {
        long long version = 0;
        std::string text;
        std::shared_ptr<Json> payload;
        bool compact = false;
        // The members payload still lacks, and the stored payload (unchanged in them) that has them.
        std::vector<const char*> kept;
        std::shared_ptr<const Json> source;
        // The protocol members now stored apart, and then the row's payload.
        std::optional<std::string> members;
        std::string own;
        std::uint64_t rows_id = 0;
        LiveStamp stamp{};
        void copy_kept()
        {
            for (const char* key : kept)
                (*payload)[key] = source->at(key);
            kept.clear();
            source.reset();
        }
    };
    std::map<std::string, Written, std::less<>> written;
    std::optional<long long> count;
    // The writers' holds on the payloads they planned on, let go of only after the group.
    std::vector<std::shared_ptr<const Json>> holds;
    try {
        auto connection = live_connection();
        WriteTransaction transaction(*connection);
        for (LiveWriteJob* job : batch) {
            try {
                // Each write is a step of the group: one that fails leaves the others standing.
                WriteTransaction step(*connection);
                std::optional<LiveParts> parts;
                std::optional<LiveRow> row;
                bool found_in_group = false;
                LiveBase base{&empty};
                std::uint64_t base_rows_id = 0;
                std::shared_ptr<const Json> source;
                // The protocol members stored apart as the row stands (unknown without a row: a row
                // removed by hand may have left them).
                const std::optional<std::string>* stored_members = nullptr;
                // No live row was written since the writer read its base: the row is that base.
                bool counted_base = false;
                if (auto found = written.find(job->event_id); found != written.end()) {
                    found_in_group = true;
                    stored_members = &found->second.members;
                    // A second write of an event in one group merges against the whole first one.
                    if (!found->second.kept.empty())
                        found->second.copy_kept();
                    source = found->second.payload;
                    base = LiveBase{found->second.payload.get(), found->second.version, &found->second.text,
                                    found->second.compact};
                    base_rows_id = found->second.rows_id;
                } else if (job->base_count && live_tables_writes(*connection) == job->base_count) {
                    counted_base = true;
                    if (job->base_exists)
                        stored_members = &job->base_members;
                } else if ((parts = load_live_parts(*connection, job->event_id))) {
                    stored_members = &parts->members;
                }
                // The writer's own plan holds when it was made against this very row: then the row
                // is not joined nor looked up again, the writer having done so.
                const bool planned_on_this =
                    job->plan && !found_in_group &&
                    (counted_base ||
                     (job->base_exists == parts.has_value() &&
                      (!parts || (parts->stamp.version == job->base_version &&
                                  parts->payload == job->base_own && parts->members == job->base_members))));
                const bool row_exists = parts.has_value() || (counted_base && job->base_exists);
                if (row_exists && planned_on_this && job->base_payload) {
                    source = job->base_payload;
                    base = LiveBase{source.get(), job->base_version};
                    base_rows_id = job->base_rows_id;
                } else if (parts) {
                    row = live_row(job->event_id, std::move(*parts));
                    source = row->payload;
                    base = live_base(*row);
                    base_rows_id = row->rows_id;
                    stored_members = &row->members;
                }
                // A row that changed only outside what the merge reads (a tower rewriting its own
                // state) keeps the merge; only the version and the id made from it move on.
                const bool same_inputs =
                    job->plan && !planned_on_this && job->base_payload &&
                    same_merge_inputs(*job->base_payload, *base.payload,
                                      base_rows_id != 0 && job->base_rows_id == base_rows_id);
                if (same_inputs) {
                    LiveWritePlan& kept = *job->plan;
                    kept.version = base.version + 1;
                    kept.operation_id =
                        operation_id_from_digest(m_source_id, job->event_id, entity::LIVE_STATE,
                                                 kept.competition_id.empty() ? "live" : kept.competition_id,
                                                 kept.version, kept.outbox_digest);
                } else if (!planned_on_this) {
                    Json incoming = job->payload_again ? job->payload_again() : std::move(job->payload);
                    if (!incoming.is_object())
                        incoming = Json::object();
                    job->plan = make_live_plan(std::move(incoming), base, job->event_id, job->client_id);
                }
                LiveWritePlan& plan = *job->plan;
                const std::string entity_key = plan.competition_id.empty() ? "live" : plan.competition_id;
                // The waiting operation of another competition refers to the row about to be
                // overwritten: it takes that state along as its own payload first.
                if (found_in_group || row_exists) {
                    const std::string stored_competition =
                        json_text(member_or_null(*base.payload, "competition_id"));
                    if ((stored_competition.empty() ? std::string("live") : stored_competition) != entity_key)
                        keep_referred_live_states(*connection, m_source_id, job->event_id, entity_key);
                }
                if (plan.audit_version) {
                    connection->prepare("INSERT INTO audit_log VALUES (NULL, ?, 'protocol', ?, ?, ?, ?, ?)")
                        .bind_all(job->event_id, plan.competition_id, *plan.audit_version, plan.audit_text,
                                  plan.now, job->client_id)
                        .run();
                }
                connection
                    ->prepare("INSERT INTO live_state VALUES (?, ?, ?, ?, ?) ON CONFLICT(event_id) DO UPDATE "
                              "SET payload = excluded.payload, version = excluded.version, "
                              "updated_at = excluded.updated_at, updated_by = excluded.updated_by")
                    .bind_all(job->event_id, plan.row_own ? *plan.row_own : plan.row_text, plan.version,
                              plan.now, job->client_id)
                    .run();
                // Most writes keep the protocol as it was: its members are not written again.
                if (plan.row_members.empty()) {
                    if (!stored_members || *stored_members)
                        connection->prepare("DELETE FROM live_state_protocol WHERE event_id = ?")
                            .bind_all(job->event_id)
                            .run();
                } else if (!stored_members || *stored_members != plan.row_members) {
                    connection
                        ->prepare("INSERT INTO live_state_protocol VALUES (?, ?) ON CONFLICT(event_id) DO "
                                  "UPDATE SET members = excluded.members")
                        .bind_all(job->event_id, plan.row_members)
                        .run();
                }
                insert_operation(*connection, m_source_id, job->event_id, entity::LIVE_STATE, entity_key,
                                 plan.version, plan.operation_id, LIVE_ROW_REFERENCE, std::nullopt, m_clock);
                step.commit();

                auto merged = std::make_shared<Json>(std::move(plan.merged));
                // The writer copies the payload into its answer itself, outside the group's turn.
                job->stored = merged;
                LiveWriteResult& result = job->result;
                result.state.version = plan.version;
                result.state.updated_at = plan.now;
                result.state.updated_by = job->client_id;
                result.stored_text = plan.compact_text;
                if (plan.conflict) {
                    result.conflict = true;
                    result.competition_id = plan.competition_id;
                    result.protocol_snapshot_version = plan.protocol_version;
                    result.error = PROTOCOL_CONFLICT_ERROR;
                }
                std::optional<std::string> members;
                std::string own;
                if (!plan.row_members.empty()) {
                    members = std::move(plan.row_members);
                    own = std::move(*plan.row_own);
                }
                const std::uint64_t rows_id = plan.rows_kept && base_rows_id ? base_rows_id : new_rows_id();
                written.insert_or_assign(job->event_id,
                                         Written{plan.version, std::move(plan.row_text), std::move(merged),
                                                 plan.row_compact, std::move(plan.kept), std::move(source),
                                                 std::move(members), std::move(own), rows_id,
                                                 LiveStamp{plan.version, plan.now, job->client_id}});
            } catch (...) {
                job->error = std::current_exception();
                // An error that made SQLite roll back the whole transaction took the group's earlier
                // writes with it: all of them fail.
                if (!connection->is_open() || !connection->in_transaction())
                    throw;
            }
        }
        // Inside the group's transaction: exactly the count of the rows it commits.
        count = live_tables_writes(*connection);
        transaction.commit();
    } catch (...) {
        const auto error = std::current_exception();
        for (LiveWriteJob* job : batch) {
            if (!job->error)
                job->error = error;
        }
        return;
    }

    for (LiveWriteJob* job : batch) {
        if (job->base_payload)
            holds.push_back(std::move(job->base_payload));
    }
    // What was written is what a read would return; keeping it saves parsing the payload again.
    for (auto& [event_id, state] : written) {
        LiveStored stored;
        if (state.members)
            stored = LiveStored{std::move(state.own), std::move(state.members)};
        if (!state.kept.empty()) {
            if (remember_taking_kept(event_id, state.version, state.text, state.payload, state.compact,
                                     state.kept, state.source, holds, stored, state.rows_id))
                continue;
            state.copy_kept();
        }
        remember_live(event_id, state.version, std::move(state.text), std::move(state.payload), true,
                      state.compact, std::move(stored), state.rows_id, false);
    }
    // The reads after the group trust what it wrote while no other write moved the count on; an entry
    // put there since by a later write is never found at this count again.
    if (count) {
        std::lock_guard lock(m_live_cache_lock);
        for (auto& [event_id, state] : written) {
            auto found = m_live_cache.find(event_id);
            if (found != m_live_cache.end() && found->second.version == state.version &&
                !found->second.counted) {
                found->second.counted = count;
                found->second.counted_stamp = std::move(state.stamp);
            }
        }
    }
    // The payloads these writes replaced are most often held by nothing else now: freeing a whole
    // document would keep the next group waiting.
    for (auto& [event_id, state] : written) {
        if (state.source)
            holds.push_back(std::move(state.source));
    }
    for (auto& hold : holds)
        m_released.release(std::move(hold));
    const std::string server_time = utc_now();
    for (LiveWriteJob* job : batch) {
        if (!job->error)
            job->result.state.server_time = server_time;
    }
}

} // namespace vyx::net::venue
