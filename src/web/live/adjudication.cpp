/*
 * Keeps the judging-rule text of a competition as a setting and reads it back. Saving and reading
 * both pass the text through the same normalisation, so the label is stripped whichever way the
 * text came in. A reader without a usable setting falls back to the competition's stored live
 * payload.
 */
#include "web/live/adjudication.h"

#include "common/json.h"
#include "common/text.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::live
{

namespace
{

// Length of a leading "Elbírálás" (accents optional, any case) followed by optional white space and
// ":", or 0.
std::size_t label_length(std::string_view text)
{
    // The label has nine letters; compare the first nine characters without accents and case.
    std::size_t at = 0;
    // Counts characters, not bytes, by stepping over each UTF-8 sequence as its lead byte tells:
    // "Elbírálás" takes 12 bytes and "Elbiralas" 9.
    int letters = 0;
    while (at < text.size() && letters < 9) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        at += width;
        ++letters;
    }
    // A sequence cut off at the end of the text can carry the position past it, so this must come
    // before the substr.
    if (letters < 9 || at > text.size())
        return 0;
    if (common::fold_text(common::strip_accents(text.substr(0, at))) != "elbiralas")
        return 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    // Without the colon the word belongs to the text itself and stays.
    if (at >= text.size() || text[at] != ':')
        return 0;
    return at + 1;
}

} // namespace

std::string competition_adjudication_key(std::int64_t competition_id)
{
    return "competition:" + std::to_string(competition_id) + ":adjudication";
}

std::string normalized_adjudication(std::string_view value)
{
    auto text = common::trim(value);
    // "Elbírálás: Elbírálás: A" becomes "A". The loop ends because each round removes at least
    // nine letters and a colon.
    for (;;) {
        const auto length = label_length(text);
        if (length == 0)
            break;
        text = common::trim(std::string_view(text).substr(length));
    }
    return text;
}

void save_competition_adjudication(Session& session, std::int64_t competition_id, std::string_view value)
{
    const auto text = normalized_adjudication(value);
    // A value that is nothing but the label counts as empty too.
    if (text.empty())
        return;
    set_setting_text(session, competition_adjudication_key(competition_id), text);
}

std::string competition_adjudication(Session& session, const Record& competition)
{
    const auto id = competition.integer("id");
    // Normalised again on reading, so a setting that holds nothing but a label also falls through
    // to the live payload.
    const auto stored = normalized_adjudication(setting_text(session, competition_adjudication_key(id), ""));
    if (!stored.empty())
        return stored;
    const auto state = find(session, "live_states", Value{id});
    if (!state)
        return {};
    const auto payload = common::parse_json(state->text("payload_json"));
    if (!payload || !payload->is_object())
        return {};
    return normalized_adjudication(common::get_string(*payload, "adjudication"));
}

} // namespace vyx::web::live
