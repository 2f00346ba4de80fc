/*
 * Checks the multipart and urlencoded form readers on bodies built in memory, with no server. Most
 * multipart tests build a body around one fixed boundary and push it through MultipartParser in
 * pieces, as a network would deliver it, then look at the parts that finish returns. Malformed
 * input has to surface as FormError.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

namespace vyx::http
{
namespace
{

const std::string BOUNDARY = "----vyxBoundary7MA4YWxk";

std::string sample_body(const std::string& file_content)
{
    return "--" + BOUNDARY +
           "\r\n"
           "Content-Disposition: form-data; name=\"event_id\"\r\n\r\n"
           "42\r\n"
           "--" +
           BOUNDARY +
           "\r\n"
           "Content-Disposition: form-data; name=\"file\"; filename=\"eredm\\\"eny.xlsx\"\r\n"
           "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\r\n\r\n" +
           file_content +
           "\r\n"
           "--" +
           BOUNDARY + "--\r\n";
}

// The last piece may be shorter, since substr stops at the end. finish comes after the last feed,
// because only then can a missing closing boundary be told from one still to come. The piece size
// must be above zero for the loop to advance.
std::vector<FormPart> parse_in_pieces(const std::string& body, std::size_t piece,
                                      MultipartOptions options = {})
{
    MultipartParser parser(BOUNDARY, options);
    for (std::size_t i = 0; i < body.size(); i += piece)
        parser.feed(std::string_view(body).substr(i, piece));
    return parser.finish();
}

class MultipartPieces : public testing::TestWithParam<std::size_t>
{};

TEST_P(MultipartPieces, GivesTheSamePartsWhateverThePieceSize)
{
    // Content that looks like a boundary without being one, split across pieces.
    const std::string content =
        "PK\r\n--" + BOUNDARY.substr(0, 10) + std::string("\r\n\0binary", 9) + std::string(3000, 'x');
    const auto parts = parse_in_pieces(sample_body(content), GetParam());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "event_id");
    EXPECT_EQ(parts[0].text(), "42");
    EXPECT_FALSE(parts[0].filename.has_value());
    EXPECT_EQ(parts[1].name, "file");
    // The quote is escaped with a backslash in the header and must come back without it.
    EXPECT_EQ(parts[1].filename, "eredm\"eny.xlsx");
    EXPECT_EQ(parts[1].content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(parts[1].text(), content);
    EXPECT_EQ(parts[1].size, content.size());
}

// Size 1 cuts the body at each possible place, including inside boundaries and line ends; 100000
// exceeds the body and feeds it at once.
INSTANTIATE_TEST_SUITE_P(Sizes, MultipartPieces, testing::Values(1, 7, 64, 100000),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return "Piece" + std::to_string(info.param);
                         });

TEST(Multipart, LargePartsSpillToATemporaryFileThatGoesWithThePart)
{
    MultipartOptions options;
    options.spill_to_file_bytes = 1000;
    const std::string content(5000, 'q');
    std::filesystem::path spilled;
    {
        auto parts = parse_in_pieces(sample_body(content), 333, options);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].file, nullptr);
        ASSERT_NE(parts[1].file, nullptr);
        // The path is copied out of the block, where the parts die, so the file's removal can be
        // checked afterwards.
        spilled = parts[1].file->path();
        EXPECT_EQ(std::filesystem::file_size(spilled), content.size());
        EXPECT_EQ(parts[1].text(), content);
    }
    EXPECT_FALSE(std::filesystem::exists(spilled));
}

// Three separate faults: no closing boundary, a header line without a colon, and a request whose
// content type is not multipart.
TEST(Multipart, MalformedBodiesAreFormErrors)
{
    EXPECT_THROW(
        parse_in_pieces("--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", 10),
        FormError);
    EXPECT_THROW(
        parse_in_pieces("--" + BOUNDARY + "\r\nbroken header line\r\n\r\nx\r\n--" + BOUNDARY + "--", 10),
        FormError);
    Request request("POST", "/upload");
    request.headers().set("Content-Type", "application/json");
    EXPECT_THROW(parse_multipart(request), FormError);
}

TEST(Multipart, BoundaryFromTheContentType)
{
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
    EXPECT_FALSE(multipart_boundary("multipart/mixed; boundary=abc"));
    EXPECT_FALSE(multipart_boundary("multipart/form-data"));
}

TEST(FormUrlencoded, DecodesPairsInOrder)
{
    // A plus becomes a space and %C3%A1 the two UTF-8 bytes of one letter. A name without '=' gets
    // an empty value, and a repeated name keeps both entries.
    const auto pairs = parse_form_urlencoded("name=Kis+J%C3%A1nos&empty=&flag&name=2");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"name", "Kis János"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"empty", ""}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"flag", ""}));
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"name", "2"}));
    EXPECT_THROW(parse_form_urlencoded("a=%G1"), FormError);
}

} // namespace
} // namespace vyx::http
