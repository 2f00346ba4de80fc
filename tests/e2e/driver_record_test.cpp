/*
 * Checks that a record gives the same lines however its bytes are cut into pieces. One fixed list
 * of lines is dumped to text, and a table of cases names the cut points in it. For each case the
 * pieces go both straight into one reader and, through a growing file, into a second one. After
 * each piece the two must hold exactly the lines whose newline has arrived, and at the end the
 * latest row of each rider.
 */
#include "driver_record.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace vyx::test::e2e
{
namespace
{

using nlohmann::json;

// Time and rank are strings, as the grid shows them, not numbers.
json finished_row(const std::string& rider, const std::string& time, const std::string& rank)
{
    return {{"rider", rider}, {"grid_time", time}, {"grid_rank", rank}, {"status", "FINISHED"}};
}

// A record as the driver writes it: two rounds, the second moving the first rider to second place.
const std::vector<json>& driver_lines()
{
    // Static, so the reference handed out stays valid and one list serves as both the input and
    // the expected result.
    static const std::vector<json> lines = {
        {{"kind", "window"}, {"title", "VYX Kavro Manager"}},
        {{"kind", "ready"}, {"row", 0}, {"rider", "Kovács Ödön"}, {"finished", json::array()}},
        {{"kind", "finished"},
         {"row", 0},
         {"rider", "Kovács Ödön"},
         {"finished", json::array({finished_row("Kovács Ödön", "64.32", "1")})}},
        {{"kind", "shown"}, {"row", 1}, {"rider", "Szűcs Ödön"}, {"finished", json::array()}},
        {{"kind", "finished"},
         {"row", 1},
         {"rider", "Szűcs Ödön"},
         {"finished", json::array({finished_row("Szűcs Ödön", "61.07", "1"),
                                   finished_row("Kovács Ödön", "64.32", "2")})}},
    };
    return lines;
}

std::string record_text()
{
    std::string text;
    for (const auto& line : driver_lines())
        text += line.dump() + "\n";
    return text;
}

// The cut points of a case, in the record's bytes.
using Cuts = std::function<std::vector<std::size_t>(const std::string&)>;

std::vector<std::size_t> every_byte(const std::string& text)
{
    std::vector<std::size_t> cuts;
    // A cut at 0 or at the end would make an empty piece, so a text of n bytes gets n - 1 cuts.
    for (std::size_t at = 1; at < text.size(); ++at)
        cuts.push_back(at);
    return cuts;
}

// Gives one cut: the occurrence of `what` counted from 0, moved by `shift` bytes. For "Szűcs", 1
// and 3 that is the second occurrence, past "Sz" and the first of the two bytes of "ű".
std::vector<std::size_t> nth(const std::string& text, const std::string& what, int n, long shift)
{
    std::size_t at = std::string::npos;
    for (int i = 0; i <= n; ++i)
        at = text.find(what, at == std::string::npos ? 0 : at + 1);
    return {static_cast<std::size_t>(static_cast<long>(at) + shift)};
}

TEST(DriverRecord, ReadInPiecesYieldsTheLinesOfAWholeRead)
{
    const struct
    {
        const char* name;
        Cuts cuts;
    } cases[] = {
        {"the whole record at once", [](const std::string&) { return std::vector<std::size_t>{}; }},
        {"byte by byte", every_byte},
        {"cut right after each line",
         [](const std::string& text) {
             std::vector<std::size_t> cuts;
             // The newline that ends the text makes no cut, as nothing follows it.
             for (std::size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1))
                 cuts.push_back(at + 1);
             return cuts;
         }},
        // The line is whole but for its newline.
        {"cut just before a newline", [](const std::string& text) { return nth(text, "\n", 2, 0); }},
        {"cut inside a line", [](const std::string& text) { return nth(text, "grid_time", 0, 4); }},
        // Between the two bytes of an "Ö".
        {"cut inside a letter of two bytes",
         [](const std::string& text) { return nth(text, "\xc3\x96", 2, 1); }},
        {"several lines and a part of the next at once, then the rest",
         [](const std::string& text) { return nth(text, "Szűcs", 1, 3); }},
        {"a line in three pieces between whole lines",
         [](const std::string& text) {
             // Starts at the line after the "shown" one, the fifth. The pieces are then the four
             // lines before it, its first 10 bytes, its next 30 and its remainder.
             const std::size_t begin = text.find("\n", text.find("\"shown\"")) + 1;
             return std::vector<std::size_t>{begin, begin + 10, begin + 40};
         }},
    };
    const std::string text = record_text();
    TempDir folder;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        std::size_t from = 0;
        for (std::size_t cut : c.cuts(text)) {
            // Strictly rising cuts inside the text leave no piece empty, the last one included.
            ASSERT_GT(cut, from);
            ASSERT_LT(cut, text.size());
            pieces.push_back(text.substr(from, cut - from));
            from = cut;
        }
        pieces.push_back(text.substr(from));

        // Fed straight, and read from a file the pieces are appended to, as the road reads the driver.
        DriverRecord fed;
        // A new name for each case, so that the first read meets a file that does not exist yet.
        const auto file = folder.path() / ("record-" + std::to_string(run++) + ".jsonl");
        DriverRecord read(file);
        EXPECT_TRUE(read.read().empty()) << "before the file exists";
        std::string written;
        for (const auto& piece : pieces) {
            fed.feed(piece);
            // The unnamed stream closes at the end of this statement, so the piece is in the file
            // before the read below.
            std::ofstream(file, std::ios::app | std::ios::binary) << piece;
            read.read();
            written += piece;
            // Only lines whose newline has arrived, and those in their order.
            std::size_t whole = 0;
            for (char byte : written)
                whole += byte == '\n' ? 1 : 0;
            for (const DriverRecord* reader : {&fed, &read}) {
                ASSERT_EQ(reader->lines().size(), whole);
                for (std::size_t i = 0; i < whole; ++i)
                    EXPECT_EQ(reader->lines()[i], driver_lines()[i]) << "line " << i;
            }
        }
        for (const DriverRecord* reader : {&fed, &read}) {
            EXPECT_EQ(reader->lines(), driver_lines());
            // The third line showed this rider with rank "1", the fifth with "2"; the later row
            // must have replaced the earlier.
            const json* first = reader->finished_row("Kovács Ödön");
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(*first, finished_row("Kovács Ödön", "64.32", "2")) << "the latest line that carried it";
            ASSERT_NE(reader->finished_row("Szűcs Ödön"), nullptr);
            EXPECT_EQ(reader->finished_row("Tóth Áron"), nullptr);
        }
        // Nothing more to read: the offset stands at the end.
        EXPECT_EQ(read.read().size(), driver_lines().size());
    }
}

} // namespace
} // namespace vyx::test::e2e
