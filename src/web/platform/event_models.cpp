/*
 * Declares the JSON keys of the request bodies with their types, defaults and limits, and derives
 * the shapes of three answers from them. Each model() ties keys to struct members once and hands
 * out the same object on later calls. The functions ending in _out_model copy the field list of an
 * input model, append the fields that belong to the answer, and give the result to ResponseModel,
 * whose shape() fills an object from a record. A change to EventIn, CompetitionIn or EntryIn
 * therefore also reaches the matching answer.
 */
#include "web/platform/event_models.h"

namespace vyx::web
{

namespace
{

// These lists are built during this file's static initialisation, while the models that use them
// are built on first call. Such a model() must therefore not be called from another file's static
// initialiser, where the list may not exist yet. A value used as a model's default, here draft,
// has to stay in its list.
const std::vector<std::string> CHAMPIONSHIP_STATUSES = {"draft", "live", "provisional", "official",
                                                        "archived"};
// States of one entry within a tie-break; the tie-break as a whole has its own list,
// TIE_BREAK_STATUSES.
const std::vector<std::string> TIE_BREAK_ENTRY_STATUSES = {"not_started", "finished", "el",
                                                           "ret",         "wd",       "dns"};
const std::vector<std::string> TIE_BREAK_STATUSES = {"draft", "ready", "live", "finished", "official"};
// Holds the same six values as TIE_BREAK_ENTRY_STATUSES in another order, but is a separate list:
// a status added to one isn't added to the other.
const std::vector<std::string> SECOND_ROUND_STATUSES = {"not_started", "wd", "dns", "ret", "finished", "el"};

// Describes a field that shape() can fill by itself, because default_value is written when the
// record lacks the key. nullable decides whether a null in the record goes out as null or is
// replaced by that default.
FieldSpec out_field(std::string name, FieldType type, OrderedJson default_value, bool nullable = false)
{
    FieldSpec spec;
    spec.name = std::move(name);
    spec.type = type;
    spec.required = false;
    spec.nullable = nullable;
    spec.default_value = std::move(default_value);
    return spec;
}

// Leaves required, nullable and default_value as FieldSpec initialises them, so the effect of this
// helper depends on those initial values; out_field clears required explicitly.
FieldSpec required_out_field(std::string name, FieldType type)
{
    FieldSpec spec;
    spec.name = std::move(name);
    spec.type = type;
    return spec;
}

} // namespace

// columns_of ties the keys to the events table, so a key renamed here has to match a column there.
// The defaults repeat the member initialisers in the header, and the two should be changed
// together.
const Model<EventIn>& EventIn::model()
{
    // A function-local static is built on the first call, with concurrent first callers waiting
    // for it, and lives until the program ends, so the returned reference can be kept. The calls
    // are chained on a temporary Model, and std::move passes the chain's result into the static. A
    // def or a limit belongs to the field named before it, so inserting a field between the two
    // would move the rule to the new field.
    static const Model<EventIn> model =
        std::move(Model<EventIn>("EventIn")
                      .text("id", &EventIn::id)
                      .length(1, 64)
                      .text("name", &EventIn::name)
                      .length(1, 240)
                      .text("venue", &EventIn::venue)
                      .def("")
                      .timestamp("starts_at", &EventIn::starts_at)
                      .text("information", &EventIn::information)
                      .def("")
                      .boolean("is_public", &EventIn::is_public)
                      .def(true)
                      .choice("event_source", &EventIn::event_source, {"dijugratas", "utanpotlas"})
                      .def("dijugratas")
                      .columns_of("events"));
    return model;
}

// enabled has no def and its member isn't an optional, so the model names no fallback for it; the
// false in the struct is just the member's starting value.
const Model<EventOnlinePaymentsIn>& EventOnlinePaymentsIn::model()
{
    static const Model<EventOnlinePaymentsIn> model =
        std::move(Model<EventOnlinePaymentsIn>("EventOnlinePaymentsIn")
                      .boolean("enabled", &EventOnlinePaymentsIn::enabled));
    return model;
}

// at_most sets an upper end alone, so venue and owner_license_id may be empty, while length(1,
// 240) on name also refuses an empty text. There is no columns_of, so these keys aren't declared
// as the columns of a table, as they are for EventIn.
const Model<AdminLiveEventIn>& AdminLiveEventIn::model()
{
    using M = AdminLiveEventIn;
    static const Model<M> model =
        std::move(Model<M>("AdminLiveEventIn")
                      .text("name", &M::name)
                      .length(1, 240)
                      .text("venue", &M::venue)
                      .def("")
                      .at_most(240)
                      .text("owner_license_id", &M::owner_license_id)
                      .def("")
                      .at_most(64)
                      .timestamp("online_from", &M::online_from)
                      .timestamp("online_until", &M::online_until)
                      .boolean("live_enabled", &M::live_enabled)
                      .def(false)
                      .choice("live_source", &M::live_source, {"desktop", "warmapp"})
                      .def("desktop")
                      .boolean("online_payments_enabled", &M::online_payments_enabled)
                      .def(true)
                      .boolean("championship_final", &M::championship_final)
                      .def(false));
    return model;
}

// status and result_mode are plain text with a default and not a choice, so the model holds no
// list of permitted values and a new value needs no change here. competition_out_model() starts
// from this field list, so a key added here also appears in its answers.
const Model<CompetitionIn>& CompetitionIn::model()
{
    using M = CompetitionIn;
    static const Model<M> model = std::move(Model<M>("CompetitionIn")
                                                .text("external_id", &M::external_id)
                                                .text("name", &M::name)
                                                .text("venue", &M::venue)
                                                .def("")
                                                .at_most(240)
                                                .text("kavro", &M::kavro)
                                                .def("")
                                                .at_most(160)
                                                .text("status", &M::status)
                                                .def("scheduled")
                                                .text("result_mode", &M::result_mode)
                                                .def("faults_time")
                                                .timestamp("scheduled_at", &M::scheduled_at)
                                                .columns_of("competitions"));
    return model;
}

// Times, faults, scores and rank have no def and are held in optionals, which keeps a missing
// result apart from a real 0. prize_huf makes no such difference: it defaults to 0 and can't be
// negative. range(1) gives start_order a lower bound alone, while range(1900, 2100) bounds
// birth_year on both sides, so 1850 is refused.
const Model<EntryIn>& EntryIn::model()
{
    using M = EntryIn;
    static const Model<M> model = std::move(Model<M>("EntryIn")
                                                .integer("start_order", &M::start_order)
                                                .range(1)
                                                .text("license_no", &M::license_no)
                                                .def("")
                                                .text("rider_name", &M::rider_name)
                                                .text("horse_no", &M::horse_no)
                                                .def("")
                                                .text("horse_name", &M::horse_name)
                                                .text("horse_details", &M::horse_details)
                                                .def("")
                                                .text("club", &M::club)
                                                .def("")
                                                .text("category", &M::category)
                                                .def("")
                                                .text("status", &M::status)
                                                .def("not_started")
                                                .integer("prize_huf", &M::prize_huf)
                                                .def(0)
                                                .range(0)
                                                .number("time_seconds", &M::time_seconds)
                                                .number("faults", &M::faults)
                                                .number("jump_off_faults", &M::jump_off_faults)
                                                .number("jump_off_time", &M::jump_off_time)
                                                .integer("rank", &M::rank)
                                                .text("exam_result", &M::exam_result)
                                                .def("")
                                                .number("adjusted_time", &M::adjusted_time)
                                                .number("style_score", &M::style_score)
                                                .number("style_deduction", &M::style_deduction)
                                                .number("style_total", &M::style_total)
                                                .number("ideal_delta", &M::ideal_delta)
                                                .text("planned_start_time", &M::planned_start_time)
                                                .def("")
                                                .number("qualification_points", &M::qualification_points)
                                                .text("trainer", &M::trainer)
                                                .def("")
                                                .text("gender", &M::gender)
                                                .def("")
                                                .integer("birth_year", &M::birth_year)
                                                .range(1900, 2100)
                                                .columns_of("entries"));
    return model;
}

// A body with just a name describes a draft that isn't public, since the other keys have defaults.
// config and display are free objects: the model names no keys inside them, so code that reads
// them has to handle absent ones.
const Model<ChampionshipIn>& ChampionshipIn::model()
{
    using M = ChampionshipIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipIn")
                                                .text("name", &M::name)
                                                .length(1, 240)
                                                .text("subtitle", &M::subtitle)
                                                .def("")
                                                .at_most(500)
                                                .choice("status", &M::status, CHAMPIONSHIP_STATUSES)
                                                .def("draft")
                                                .boolean("is_public", &M::is_public)
                                                .def(false)
                                                .object("config", &M::config)
                                                .def(OrderedJson::object())
                                                .object("display", &M::display)
                                                .def(OrderedJson::object()));
    return model;
}

// category is the one key without a default, so a body that names nothing else describes a
// tie-break with an empty entrant list and an empty course.
const Model<ChampionshipTieBreakCreateIn>& ChampionshipTieBreakCreateIn::model()
{
    using M = ChampionshipTieBreakCreateIn;
    // The empty containers are spelled out as array() and object() because a default-built JSON
    // value is null, which is neither a list nor an object.
    static const Model<M> model = std::move(Model<M>("ChampionshipTieBreakCreateIn")
                                                .text("category", &M::category)
                                                .length(1, 100)
                                                .text("title", &M::title)
                                                .def("")
                                                .at_most(240)
                                                .text_list("entrant_keys", &M::entrant_keys)
                                                .def(OrderedJson::array())
                                                .object("course", &M::course)
                                                .def(OrderedJson::object()));
    return model;
}

// faults and time_seconds are optional and bounded at once: leaving them out differs from sending
// 0, and a negative number breaks range(0). The entrant key and the rider and horse names need at
// least one character, while license_no, horse_no and club may be empty.
const Model<ChampionshipTieBreakEntryIn>& ChampionshipTieBreakEntryIn::model()
{
    using M = ChampionshipTieBreakEntryIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipTieBreakEntryIn")
                                                .text("entrant_key", &M::entrant_key)
                                                .length(1, 100)
                                                .integer("start_order", &M::start_order)
                                                .range(1)
                                                .text("license_no", &M::license_no)
                                                .def("")
                                                .at_most(64)
                                                .text("rider_name", &M::rider_name)
                                                .length(1, 180)
                                                .text("horse_no", &M::horse_no)
                                                .def("")
                                                .at_most(64)
                                                .text("horse_name", &M::horse_name)
                                                .length(1, 180)
                                                .text("club", &M::club)
                                                .def("")
                                                .at_most(180)
                                                .choice("status", &M::status, TIE_BREAK_ENTRY_STATUSES)
                                                .def("not_started")
                                                .number("faults", &M::faults)
                                                .range(0)
                                                .number("time_seconds", &M::time_seconds)
                                                .range(0)
                                                .object("protocol", &M::protocol)
                                                .def(OrderedJson::object()));
    return model;
}

// The rows in entries follow ChampionshipTieBreakEntryIn::model(), so a limit changed there
// changes this body too. Leaving out title, status or course yields the default and doesn't mean
// "unchanged": the member values alone don't tell a missing status from a sent draft.
const Model<ChampionshipTieBreakUpdateIn>& ChampionshipTieBreakUpdateIn::model()
{
    using M = ChampionshipTieBreakUpdateIn;
    // version has a lower bound of 1 and no def, so the 0 that the struct starts with can't come
    // from an accepted body.
    static const Model<M> model = std::move(Model<M>("ChampionshipTieBreakUpdateIn")
                                                .integer("version", &M::version)
                                                .range(1)
                                                .text("title", &M::title)
                                                .def("")
                                                .at_most(240)
                                                .choice("status", &M::status, TIE_BREAK_STATUSES)
                                                .def("draft")
                                                .object("course", &M::course)
                                                .def(OrderedJson::object())
                                                .model_list("entries", &M::entries));
    return model;
}

// Uses the same two keys as ChampionshipTieBreakCreateIn, but category may be 120 long here and
// 100 there. Limits are set per model, so widening one leaves the others as they are.
const Model<ChampionshipTieBreakCourseIn>& ChampionshipTieBreakCourseIn::model()
{
    using M = ChampionshipTieBreakCourseIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipTieBreakCourseIn")
                                                .text("category", &M::category)
                                                .length(1, 120)
                                                .object("course", &M::course)
                                                .def(OrderedJson::object()));
    return model;
}

// start_time is text and not a timestamp. The model limits its length to 5 and states no format,
// so 14:30 fits while 14:30:00, with a length of 8, doesn't.
const Model<ChampionshipSundayCategoryIn>& ChampionshipSundayCategoryIn::model()
{
    using M = ChampionshipSundayCategoryIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipSundayCategoryIn")
                                                .text("category", &M::category)
                                                .length(1, 120)
                                                .text("start_time", &M::start_time)
                                                .def("")
                                                .at_most(5)
                                                .object("tie_break_course", &M::tie_break_course)
                                                .def(OrderedJson::object()));
    return model;
}

// The default is itself one of the two choices, so leaving status out is the same as sending the
// empty one. Values that the entry lists accept, such as ret or dns, are refused here.
const Model<ChampionshipSundayStatusIn>& ChampionshipSundayStatusIn::model()
{
    using M = ChampionshipSundayStatusIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipSundayStatusIn")
                                                .text("category", &M::category)
                                                .length(1, 120)
                                                .text("entrant_key", &M::entrant_key)
                                                .length(1, 120)
                                                .choice("status", &M::status, {"", "wd"})
                                                .def(""));
    return model;
}

// Both numbers have a lower bound of 1 while their members start at 0, so a 0 in either shows a
// row that wasn't filled from an accepted body.
const Model<ChampionshipSecondRoundEntryIn>& ChampionshipSecondRoundEntryIn::model()
{
    using M = ChampionshipSecondRoundEntryIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipSecondRoundEntryIn")
                                                .integer("id", &M::id)
                                                .range(1)
                                                .integer("second_round_order", &M::second_round_order)
                                                .range(1)
                                                .choice("status", &M::status, SECOND_ROUND_STATUSES)
                                                .def("not_started"));
    return model;
}

// Rows in entries follow ChampionshipSecondRoundEntryIn::model(), whose rules look at one row at a
// time and don't compare the order numbers of different rows. As in the tie-break update, a course
// left out becomes an empty object. start_time may be 32 long here, against 5 in
// ChampionshipSundayCategoryIn.
const Model<ChampionshipSecondRoundUpdateIn>& ChampionshipSecondRoundUpdateIn::model()
{
    using M = ChampionshipSecondRoundUpdateIn;
    static const Model<M> model = std::move(Model<M>("ChampionshipSecondRoundUpdateIn")
                                                .integer("version", &M::version)
                                                .range(1)
                                                .text("category", &M::category)
                                                .length(1, 120)
                                                .text("start_time", &M::start_time)
                                                .def("")
                                                .at_most(32)
                                                .object("course", &M::course)
                                                .def(OrderedJson::object())
                                                .object("jump_off_course", &M::jump_off_course)
                                                .def(OrderedJson::object())
                                                .model_list("entries", &M::entries));
    return model;
}

// Four of the five keys have defaults; current_entry_id has none and is held in an optional, so
// "no entry" can be told from any id. The bounds on elapsed_seconds and faults start at their
// default 0, so negative values are refused.
const Model<LiveIn>& LiveIn::model()
{
    using M = LiveIn;
    static const Model<M> model = std::move(Model<M>("LiveIn")
                                                .integer("current_entry_id", &M::current_entry_id)
                                                .number("elapsed_seconds", &M::elapsed_seconds)
                                                .def(0)
                                                .range(0)
                                                .number("faults", &M::faults)
                                                .def(0)
                                                .range(0)
                                                .boolean("timer_running", &M::timer_running)
                                                .def(false)
                                                .text("message", &M::message)
                                                .def(""));
    return model;
}

// payload must be an object and startlist a list of objects, but the model names no keys inside
// either, so their contents are up to the code that reads them. startlist falls back to an empty
// array; payload has no def. Of the texts, event_information alone has an upper limit.
const Model<DesktopLiveSync>& DesktopLiveSync::model()
{
    using M = DesktopLiveSync;
    static const Model<M> model = std::move(Model<M>("DesktopLiveSync")
                                                .text("event_name", &M::event_name)
                                                .def("")
                                                .text("event_venue", &M::event_venue)
                                                .def("")
                                                .text("event_information", &M::event_information)
                                                .def("")
                                                .at_most(100000)
                                                .text("competition", &M::competition)
                                                .def("")
                                                .text("competition_external_id", &M::competition_external_id)
                                                .def("")
                                                .object("payload", &M::payload)
                                                .object_list("startlist", &M::startlist)
                                                .def(OrderedJson::array()));
    return model;
}

// The lower ends rule out token answers: details needs a length of 5, so "ok" is refused, and
// requester_name needs 2. request_type has no def, so the model doesn't pick one of the four
// choices for the sender. entry_id is an optional, which leaves room for a request about no
// particular entry.
const Model<ChangeRequestIn>& ChangeRequestIn::model()
{
    using M = ChangeRequestIn;
    static const Model<M> model = std::move(
        Model<M>("ChangeRequestIn")
            .integer("entry_id", &M::entry_id)
            .text("requester_name", &M::requester_name)
            .length(2, 180)
            .email("requester_email", &M::requester_email)
            .choice("request_type", &M::request_type, {"change", "withdrawal", "class_change", "other"})
            .text("details", &M::details)
            .length(5, 3000));
    return model;
}

// status accepts the two final outcomes and has no default, so there is no value for a decision
// that is still open. admin_note may be left out for either outcome.
const Model<ChangeDecision>& ChangeDecision::model()
{
    using M = ChangeDecision;
    static const Model<M> model = std::move(Model<M>("ChangeDecision")
                                                .choice("status", &M::status, {"approved", "rejected"})
                                                .text("admin_note", &M::admin_note)
                                                .def("")
                                                .at_most(3000));
    return model;
}

// Adds no state of its own. The order of the fields given here becomes the key order of the
// answers, because shape() walks m_fields.
ResponseModel::ResponseModel(std::string name, std::vector<FieldSpec> fields)
    : ModelSchema(std::move(name), std::move(fields))
{}

// Walks the model's fields and not the source, so extra keys in a record drop out. With
// event_out_model(), a null server_id stays null, a null server_name is replaced by its default,
// and a record without online_payments_enabled gets true.
OrderedJson ResponseModel::shape(const Json& source) const
{
    OrderedJson out = OrderedJson::object();
    for (const auto& spec : m_fields) {
        const auto found = source.find(spec.name);
        // A null counts as a value just for fields marked nullable or required; for the others it
        // is treated like a missing key.
        if (found != source.end() && (!found->is_null() || spec.nullable || spec.required)) {
            // Json and OrderedJson are separate types, so the value crosses over as text, written
            // by one and parsed by the other. Objects nested in it keep the key order in which
            // Json wrote them.
            out[spec.name] = OrderedJson::parse(found->dump());
        } else {
            // A required field that the record lacks also ends up here: nothing is thrown, and
            // whatever its default_value holds goes out.
            out[spec.name] = spec.default_value;
        }
    }
    return out;
}

// The event fields of a request followed by five that EventIn doesn't have, so they can't be set
// through that body.
const ResponseModel& event_out_model()
{
    // The lambda is called on the spot as the static's initialiser, which lets the list be built
    // in steps while the finished model stays const.
    static const ResponseModel model = [] {
        // auto makes a copy of the list, so the additions below leave the model used for requests
        // unchanged.
        auto fields = EventIn::model().fields();
        fields.push_back(out_field("logo_url", FieldType::text, ""));
        // The one added field marked nullable: a null in the record goes out as null, and the
        // default is used just when the key is missing.
        fields.push_back(out_field("server_id", FieldType::text, "", true));
        fields.push_back(out_field("server_name", FieldType::text, ""));
        // The default matches the one in AdminLiveEventIn, so a record without this key is
        // reported as having online payments enabled.
        fields.push_back(out_field("online_payments_enabled", FieldType::boolean, true));
        fields.push_back(out_field("championship_final", FieldType::boolean, false));
        return ResponseModel("EventOut", std::move(fields));
    }();
    return model;
}

// CompetitionIn has neither id nor event_id, so both values have to come from the record given to
// shape().
const ResponseModel& competition_out_model()
{
    static const ResponseModel model = [] {
        auto fields = CompetitionIn::model().fields();
        // Declared through required_out_field, so a null here goes out as null if FieldSpec starts
        // required as true, and no default is named for a missing key.
        fields.push_back(required_out_field("id", FieldType::integer));
        fields.push_back(required_out_field("event_id", FieldType::text));
        return ResponseModel("CompetitionOut", std::move(fields));
    }();
    return model;
}

// Starts from EntryIn, so the start list and result keys come first and the added ones last.
// Reordering the calls in EntryIn::model() would reorder this answer too.
const ResponseModel& entry_out_model()
{
    static const ResponseModel model = [] {
        auto fields = EntryIn::model().fields();
        fields.push_back(required_out_field("id", FieldType::integer));
        fields.push_back(required_out_field("competition_id", FieldType::integer));
        // Unlike the two ids above, this field has a stated default, so a record that lacks it or
        // holds null still gives a text.
        fields.push_back(out_field("result_source", FieldType::text, ""));
        return ResponseModel("EntryOut", std::move(fields));
    }();
    return model;
}

} // namespace vyx::web
