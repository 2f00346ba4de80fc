#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "web/competitions/weekend_statistics.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;

TEST(WeekendStatistics, GenderFromTheStoredValueElseTheGivenNames)
{
    struct Case
    {
        const char* stored;
        const char* name;
        const char* gender;
    };
    for (const auto& c : std::vector<Case>{{"Nő", "Példa X", "female"},
                                           {"", "Példa Anna", "female"},
                                           {"", "Példa Ádám", "male"},
                                           {"", "Példa X", "unknown"},
                                           {"x", "Példa Anna", "other"},
                                           {"FÉRFI", "", "male"},
                                           {"", "Anna-Kovács Béla", "male"}}) {
        SCOPED_TRACE(std::string(c.stored) + "/" + c.name);
        EXPECT_EQ(weekend_gender(c.stored, c.name), c.gender);
    }
}

TEST(WeekendStatistics, TrainerNamesAndHorseData)
{
    EXPECT_EQ(weekend_trainer_names("Példa Anna; Minta  Béla,, Példa Anna, 123"),
              (std::vector<std::string>{"Példa Anna", "Minta Béla"}));
    EXPECT_TRUE(weekend_trainer_names(" ;, ").empty());

    struct Case
    {
        const char* details;
        std::optional<int> year;
        const char* sex;
    };
    for (const auto& c : std::vector<Case>{{"2015 kanca", 2015, "mare"},
                                           {"1970 herélt", std::nullopt, "gelding"},
                                           {"Holsteini MÉN, 2019", 2019, "stallion"},
                                           {"12015 fekete", std::nullopt, "unknown"},
                                           {"2025 csikó", std::nullopt, "unknown"},
                                           {"kancsal 2010", 2010, "unknown"}}) {
        SCOPED_TRACE(c.details);
        const auto data = weekend_horse_demographics(c.details, 2024);
        EXPECT_EQ(data.birth_year, c.year);
        EXPECT_EQ(data.sex, c.sex);
    }
}

TEST(WeekendStatistics, DenseRanksAfterPointsWinsStartsAndName)
{
    std::vector<json> rows = {
        {{"name", "Cecil"}, {"qualification_points", 18.0}, {"wins", 3}, {"starts", 9}},
        {{"name", "béla"}, {"qualification_points", 20.0}, {"wins", 1}, {"starts", 2}},
        {{"name", "Anna"}, {"qualification_points", 20.0}, {"wins", 1}, {"starts", 2}},
        {{"name", "Dóra"}, {"qualification_points", 20.0}, {"wins", 2}, {"starts", 1}},
        {{"name", "Ede"}, {"wins", 0}, {"starts", 0}},
    };
    weekend_rank(rows, "qualification_points");
    std::vector<std::pair<std::string, int>> order;
    for (const auto& row : rows)
        order.emplace_back(row["name"], row["rank"]);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{
                         {"Dóra", 1}, {"Anna", 1}, {"béla", 1}, {"Cecil", 2}, {"Ede", 3}}));
}

} // namespace
} // namespace vyx::web
