/*
 * Flattens a portal's competition tree into a JSON array of class records. The text is parsed
 * first; competition_list then starts walk, which descends depth first and hands the nearest day
 * and court labels down to the class nodes below them. Each node whose metadata holds a
 * digits-only competitionId becomes one record, filled by the title, number and start-count
 * helpers. Those helpers answer missing or mistyped fields with a fallback value, so an uneven
 * node does not stop the walk.
 */
#include "portal/competition_tree.h"

#include <boost/regex.hpp>

#include "common/safe_names.h"
#include "common/text.h"

namespace vyx::portal
{

using nlohmann::json;

namespace
{

// A node's data is either the label itself or an object with a title; any other shape gives an
// empty label.
std::string label_of(const json& node)
{
    const auto data = node.find("data");
    if (data == node.end())
        return {};
    if (data->is_string())
        return data->get<std::string>();
    if (data->is_object()) {
        const auto title = data->find("title");
        if (title != data->end() && title->is_string())
            return title->get<std::string>();
    }
    return {};
}

// Accepts the id as text or number, so 12 and "12" both come out as "12".
std::string node_id(const json& node)
{
    const auto attr = node.find("attr");
    if (attr == node.end() || !attr->is_object())
        return {};
    const auto id = attr->find("id");
    if (id == attr->end())
        return {};
    if (id->is_string())
        return id->get<std::string>();
    if (id->is_number())
        return id->dump();
    return {};
}

// A float with no fraction is written as a whole number: 512.0 becomes "512", which passes the
// digits test in walk, where "512.0" would not. Null gives an empty text.
std::string id_text(const json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.dump();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == static_cast<double>(static_cast<long long>(number)))
            return std::to_string(static_cast<long long>(number));
        return value.dump();
    }
    return value.is_null() ? std::string{} : value.dump();
}

void walk(const json& node, const std::string& day, const std::string& court, json& out)
{
    if (node.is_array()) {
        for (const auto& item : node)
            walk(item, day, court, out);
        return;
    }
    if (!node.is_object())
        return;
    const std::string label = label_of(node);
    const std::string id = node_id(node);
    // Copies, so a day or court label set by this node reaches its own subtree but not its
    // siblings.
    std::string node_day = day;
    std::string node_court = court;
    // "courtday..." does not begin with "day", so the two never clash.
    if (id.rfind("day", 0) == 0)
        node_day = label;
    else if (id.rfind("courtday", 0) == 0)
        node_court = label;
    const auto metadata = node.find("metadata");
    if (metadata != node.end() && metadata->is_object()) {
        const auto competition_id = metadata->find("competitionId");
        // A class id becomes part of file names: one that is not digits is not a class of ours.
        if (competition_id != metadata->end() && !competition_id->is_null() &&
            common::is_digits_id(id_text(*competition_id))) {
            // A node without data passes null on, which competition_start_count takes as having no
            // tooltip.
            const json data = node.contains("data") ? node["data"] : json();
            out.push_back(json{
                {"id", id_text(*competition_id)},
                {"title", repair_competition_title(label)},
                {"day", node_day},
                {"court", node_court},
                {"state", json_whole_number(metadata->value("state", json()), 0)},
                {"entries", json_whole_number(metadata->value("entries", json()), 0)},
                {"starts", competition_start_count(*metadata, data)},
                {"results", json_whole_number(metadata->value("results", json()), 0)},
            });
        }
    }
    // Children are visited below class nodes too, and may be a list or a single node, since walk
    // takes both.
    const auto children = node.find("children");
    if (children != node.end())
        walk(*children, node_day, node_court, out);
}

} // namespace

std::optional<json> parse_portal_json(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // With exceptions switched off, bad JSON comes back as a discarded value, which is turned into
    // an empty optional below.
    json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

PortalCompetitionList competition_list(const json& tree)
{
    // Starts as an array so that a tree without classes gives [] and not null.
    json out = json::array();
    walk(tree, {}, {}, out);
    return out;
}

// Fractions are cut towards zero (12.7 gives 12) and booleans count as 1 or 0. A text must be
// digits only after trimming, so "-5" or "12 db" gives the fallback.
long long json_whole_number(const json& value, long long fallback)
{
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.get<long long>();
    if (value.is_number_float())
        return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        // At most 17 digits always fit a long long, so stoll cannot overflow here.
        if (!text.empty() && text.size() < 18 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoll(text);
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return fallback;
}

// Tries a two-digit class number before a one-digit one and takes the first split with a height of
// 60 to 180. "5120 cm" fails as 51 and 20, then fits as 5 and 120. "120 cm" fits neither way, so a
// plain height stays as it is; an unrepaired title is returned untrimmed.
std::string repair_competition_title(std::string_view title)
{
    const std::string text = common::trim(title);
    static const boost::regex JOINED(R"(^(\d{3,5})(\s*cm.*)$)", boost::regex::icase);
    boost::smatch match;
    if (!boost::regex_match(text, match, JOINED))
        return std::string(title);
    const std::string digits = match[1].str();
    for (const std::size_t split : {std::size_t{2}, std::size_t{1}}) {
        if (split >= digits.size())
            continue;
        const std::string number_text = digits.substr(0, split);
        const std::string height_text = digits.substr(split);
        // A height never starts with 0, which rules out splits such as 12 and "0".
        if (height_text.empty() || height_text.front() == '0')
            continue;
        const int number = std::stoi(number_text);
        const int height = std::stoi(height_text);
        if (number >= 1 && number <= 99 && height >= 60 && height <= 180)
            return std::to_string(number) + ".) " + std::to_string(height) + match[2].str();
    }
    return std::string(title);
}

int competition_start_count(const json& metadata, const json& data)
{
    if (data.is_object()) {
        const auto attr = data.find("attr");
        if (attr != data.end() && attr->is_object()) {
            const auto tooltip = attr->find("title");
            if (tooltip != attr->end() && tooltip->is_string()) {
                // The pattern works on UTF-8 bytes, where icase does not pair the two-byte forms
                // of the accented letter, so both are spelled out.
                static const boost::regex STARTS("Startok\\s+sz(?:a|\xC3\xA1|\xC3\x81)ma\\s*:\\s*(\\d+)",
                                                 boost::regex::icase);
                boost::smatch match;
                const std::string text = tooltip->get<std::string>();
                // Fewer than nine digits fit an int; a longer number is ignored and the metadata
                // decides.
                if (boost::regex_search(text, match, STARTS) && match[1].length() < 9)
                    return std::stoi(match[1].str());
            }
        }
    }
    if (metadata.is_object()) {
        // State 4 marks a finished class; without a results key even such a class falls through to
        // its entries.
        if (json_whole_number(metadata.value("state", json()), 0) == 4 && metadata.contains("results"))
            return static_cast<int>(json_whole_number(metadata["results"], 0));
        return static_cast<int>(json_whole_number(metadata.value("entries", json()), 0));
    }
    return 0;
}

} // namespace vyx::portal
