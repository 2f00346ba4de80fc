/*
 * Gets the text of a course map PDF and turns it into protocol-setup keys. course_map_pdf_text
 * puts the bytes into a temporary file and returns what the given reader makes of it.
 * parse_official_course_map_text searches such a text for Hungarian labels, taking the first match
 * of a label for the base course and the second for the jump-off or second phase. A label that is
 * not found leaves its key out of the record. The two functions do not call each other and share
 * no changing state.
 */
#include "gui/event_session/course_map.h"

#include <optional>
#include <vector>

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryFile>

#include "common/errors.h"

namespace vyx::gui::event_session
{

namespace
{

// "." stands for a letter whose accent the PDF may have lost or replaced; digits and spaces are ASCII.
QRegularExpression label(const char* pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
}

// The captured whole numbers of every match (the first group; absent second groups as nothing).
std::vector<std::pair<long long, std::optional<long long>>> numbers_of(const QRegularExpression& pattern,
                                                                       const QString& text)
{
    std::vector<std::pair<long long, std::optional<long long>>> found;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        std::optional<long long> second;
        if (pattern.captureCount() > 1 && match.hasCaptured(2))
            second = match.captured(2).toLongLong();
        // Matches keep the order of the text, which the caller relies on to tell the base course
        // from the second one.
        found.emplace_back(match.captured(1).toLongLong(), second);
    }
    return found;
}

} // namespace

nlohmann::json parse_official_course_map_text(std::string_view text, std::string_view mode)
{
    // The size is passed because a string_view need not end in a null character.
    QString flat = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    flat.replace(QChar(0x00A0), QLatin1Char(' '));
    // Line breaks and runs of spaces become single spaces, so a label and its number may stand on
    // different lines.
    flat = flat.simplified();
    nlohmann::json record = nlohmann::json::object();
    if (flat.isEmpty())
        return record;

    // The speed is matched without a unit, while length and times need theirs. The word boundary
    // after "m" keeps a length in "mm" from matching.
    static const QRegularExpression speed = label(R"(Iram\s*:\s*(\d{2,4}))");
    static const QRegularExpression length = label(R"(P.lyahossz\s*:\s*(\d{2,4})\s*m\b)");
    static const QRegularExpression allowed = label(R"(Alapid.\s*:\s*(\d{1,4})\s*(?:sec|mp)\b)");
    static const QRegularExpression limit = label(R"(Id.hat.r\s*:\s*(\d{1,4})\s*(?:sec|mp)\b)");
    static const QRegularExpression obstacles = label(R"(Akad.ly\s*:\s*(\d{1,2})(?:\s*\+\s*(\d{1,2}))?)");

    const auto speeds = numbers_of(speed, flat);
    bool second_course = false;
    const std::pair<const QRegularExpression*, const char*> fields[] = {
        {&speed, "speed"}, {&length, "length"}, {&allowed, "time_allowed"}, {&limit, "time_limit"}};
    for (const auto& [pattern, key] : fields) {
        const auto found = pattern == &speed ? speeds : numbers_of(*pattern, flat);
        // Course values are stored as text, like the card fields, and pass through a number on the
        // way, so "090" becomes "90".
        if (!found.empty())
            record[std::string("course_") + key] = std::to_string(found[0].first);
        // A second speed alone names no second course.
        if (found.size() >= 2 && pattern != &speed) {
            record[std::string("jump_off_course_") + key] = std::to_string(found[1].first);
            second_course = true;
        }
    }
    // Waits for the loop to end, because the speed is handled first and a second course shows only
    // in the later fields. The last speed is used, so a map with one speed and two lengths gives
    // both courses that speed.
    if (!speeds.empty() && second_course)
        record["jump_off_course_speed"] = std::to_string(speeds.back().first);

    if (const auto match = obstacles.match(flat); match.hasMatch()) {
        const long long first = match.captured(1).toLongLong();
        const long long added = match.hasCaptured(2) ? match.captured(2).toLongLong() : 0;
        // "8 + 4" gives a jump count of 12, and in a two-phase mode the second phase starts at
        // jump 9. Other modes keep only the sum.
        record["jump_count"] = first + added;
        if (added != 0 && (mode == "two_phase" || mode == "two_phase_continuous"))
            record["second_phase_first_jump"] = first + 1;
    }
    return record;
}

std::string course_map_pdf_text(const std::string& bytes, const PdfTextReader& read)
{
    // Removed when it goes out of scope, whatever the reader did.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vyx-course-map-XXXXXX.pdf"));
    if (!file.open())
        throw UserError("A pályarajz ideiglenes fájlja nem hozható létre: " +
                        file.errorString().toStdString());
    const auto written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // The flush is checked too, since buffered bytes may fail to reach the disk only then.
    if (written != static_cast<qint64>(bytes.size()) || !file.flush())
        throw UserError("A pályarajz ideiglenes fájlja nem írható: " + file.errorString().toStdString());
    // Closed so that the reader can open the path itself; the file keeps its name and stays until
    // the object is destroyed.
    file.close();
    return read(std::filesystem::path(file.fileName().toStdString()));
}

} // namespace vyx::gui::event_session
