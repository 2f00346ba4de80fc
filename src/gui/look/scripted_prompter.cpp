/*
 * Answers prompts from a queue instead of showing dialogs, so no call waits for an operator. The
 * answer_ methods queue answers in the order the prompts are expected; an asking method then
 * records its call and uses take to remove the front answer if its kind fits. A missing or
 * unfitting answer is noted in m_failures and the prompt behaves as cancelled. Messages are
 * recorded but use up no answer, and print_preview reads the queue by its own, milder rule.
 */
#include "gui/look/scripted_prompter.h"

#include <QPrinter>

namespace vyx::gui::look
{

// The names go into the failure texts of take. The switch has no default, so a compiler can warn
// when an enumerator has no case; "unknown" is left for a value outside the enumeration.
const char* prompt_kind_name(PromptKind kind)
{
    switch (kind) {
    case PromptKind::Information:
        return "information";
    case PromptKind::Warning:
        return "warning";
    case PromptKind::Critical:
        return "critical";
    case PromptKind::Question:
        return "question";
    case PromptKind::Choice:
        return "choice";
    case PromptKind::TextInput:
        return "text_input";
    case PromptKind::ItemInput:
        return "item_input";
    case PromptKind::IntegerInput:
        return "integer_input";
    case PromptKind::NumberInput:
        return "number_input";
    case PromptKind::OpenFile:
        return "open_file_name";
    case PromptKind::OpenFiles:
        return "open_file_names";
    case PromptKind::SaveFile:
        return "save_file_name";
    case PromptKind::Directory:
        return "existing_directory";
    case PromptKind::Print:
        return "print_dialog";
    case PromptKind::PrintPreview:
        return "print_preview";

    case PromptKind::MultilineTextInput:
        return "multiline_text_input";
    }
    return "unknown";
}

// The type stored with a kind must be the one its asking method reads with std::get, here a bool;
// another type would throw std::bad_variant_access when the prompt comes.
void ScriptedPrompter::answer_question(bool yes)
{
    m_answers.push_back({PromptKind::Question, yes});
}

// An empty optional is a real answer that scripts a cancel. Queuing nothing also gives the caller
// an empty optional, but adds a failure.
void ScriptedPrompter::answer_choice(std::optional<int> index)
{
    m_answers.push_back({PromptKind::Choice, index});
}

void ScriptedPrompter::answer_text(std::optional<QString> text)
{
    m_answers.push_back({PromptKind::TextInput, std::move(text)});
}

void ScriptedPrompter::answer_item(std::optional<QString> item)
{
    m_answers.push_back({PromptKind::ItemInput, std::move(item)});
}

void ScriptedPrompter::answer_integer(std::optional<int> value)
{
    m_answers.push_back({PromptKind::IntegerInput, value});
}

void ScriptedPrompter::answer_number(std::optional<double> value)
{
    m_answers.push_back({PromptKind::NumberInput, value});
}

// File paths are stored as plain strings, so a cancel is scripted with an empty path.
void ScriptedPrompter::answer_open_file(QString path)
{
    m_answers.push_back({PromptKind::OpenFile, std::move(path)});
}

void ScriptedPrompter::answer_open_files(QStringList paths)
{
    m_answers.push_back({PromptKind::OpenFiles, std::move(paths)});
}

void ScriptedPrompter::answer_save_file(QString path)
{
    m_answers.push_back({PromptKind::SaveFile, std::move(path)});
}

void ScriptedPrompter::answer_directory(QString path)
{
    m_answers.push_back({PromptKind::Directory, std::move(path)});
}

void ScriptedPrompter::answer_print(bool accepted)
{
    m_answers.push_back({PromptKind::Print, accepted});
}

void ScriptedPrompter::answer_print_preview(bool printed)
{
    m_answers.push_back({PromptKind::PrintPreview, printed});
}

// Returns copies in the order the prompts came, so the result stays valid when later prompts are
// recorded.
std::vector<PromptCall> ScriptedPrompter::calls_of(PromptKind kind) const
{
    std::vector<PromptCall> result;
    for (const auto& call : m_calls) {
        if (call.kind == kind)
            result.push_back(call);
    }
    return result;
}

void ScriptedPrompter::record(PromptCall call)
{
    // Stored before the hook runs, so a step that looks at the recorded calls already finds this
    // one.
    m_calls.push_back(std::move(call));
    if (while_open) {
        // A copy: the step may ask again and grow the list.
        const PromptCall open = m_calls.back();
        // Runs while the prompt counts as open and before take, so the step can still queue the
        // answer to this very prompt.
        while_open(open);
    }
}

// Must follow record, because the failure texts use the title of the last recorded call and back()
// needs a list that is not empty.
std::optional<ScriptedPrompter::Value> ScriptedPrompter::take(PromptKind kind)
{
    const PromptCall& call = m_calls.back();
    if (m_answers.empty()) {
        m_failures.append(QStringLiteral("%1 \"%2\" without a scripted answer")
                              .arg(QString::fromLatin1(prompt_kind_name(kind)), call.title));
        return std::nullopt;
    }
    // An answer of another kind stays at the front, so it can still serve a later prompt of its
    // own kind. If a question is queued and a text input titled "Név" comes, the failure reads:
    // text_input "Név" while the next answer is for question.
    if (m_answers.front().kind != kind) {
        m_failures.append(QStringLiteral("%1 \"%2\" while the next answer is for %3")
                              .arg(QString::fromLatin1(prompt_kind_name(kind)), call.title,
                                   QString::fromLatin1(prompt_kind_name(m_answers.front().kind))));
        return std::nullopt;
    }
    // The value is moved out first, since pop_front destroys the entry that holds it.
    Value value = std::move(m_answers.front().value);
    m_answers.pop_front();
    return value;
}

void ScriptedPrompter::information(QWidget*, const QString& title, const QString& text)
{
    record({PromptKind::Information, title, text, {}, {}});
}

void ScriptedPrompter::warning(QWidget*, const QString& title, const QString& text)
{
    record({PromptKind::Warning, title, text, {}, {}});
}

// Recorded under the Warning kind, so calls_of(PromptKind::Warning) finds plain and detailed
// warnings together. The extra texts are kept separately in m_detailed_warnings, which gets its
// entry after the while_open step has run.
void ScriptedPrompter::detailed_warning(QWidget*, const QString& title, const QString& text,
                                        const QString& informative, const QString& detailed)
{
    record({PromptKind::Warning, title, text, {}, {}});
    m_detailed_warnings.push_back({title, text, informative, detailed});
}

void ScriptedPrompter::critical(QWidget*, const QString& title, const QString& text)
{
    record({PromptKind::Critical, title, text, {}, {}});
}

// Without a fitting answer this is false, the same as No; the caller's default button is neither
// recorded nor used.
bool ScriptedPrompter::question(QWidget*, const QString& title, const QString& text, bool)
{
    record({PromptKind::Question, title, text, {}, {}});
    auto answer = take(PromptKind::Question);
    return answer && std::get<bool>(*answer);
}

std::optional<int> ScriptedPrompter::choice(QWidget*, const QString& title, const QString& text,
                                            const QStringList& buttons, int)
{
    record({PromptKind::Choice, title, text, buttons, {}});
    auto answer = take(PromptKind::Choice);
    // There are two layers of optional: the outer one is empty when take failed, the inner one
    // when a cancel was scripted. The caller sees the same empty result for both, and m_failures
    // tells them apart.
    return answer ? std::get<std::optional<int>>(*answer) : std::nullopt;
}

std::optional<QString> ScriptedPrompter::text_input(QWidget*, const QString& title, const QString& label,
                                                    const QString& initial, QLineEdit::EchoMode)
{
    record({PromptKind::TextInput, title, label, {}, initial});
    auto answer = take(PromptKind::TextInput);
    return answer ? std::get<std::optional<QString>>(*answer) : std::nullopt;
}

std::optional<QString> ScriptedPrompter::item_input(QWidget*, const QString& title, const QString& label,
                                                    const QStringList& items, int current, bool)
{
    // The preselected item is recorded by its text; an index outside the list is recorded as an
    // empty string.
    record({PromptKind::ItemInput, title, label, items,
            current >= 0 && current < items.size() ? items[current] : QString()});
    auto answer = take(PromptKind::ItemInput);
    return answer ? std::get<std::optional<QString>>(*answer) : std::nullopt;
}

std::optional<int> ScriptedPrompter::integer_input(QWidget*, const QString& title, const QString& label,
                                                   int value, int, int, int)
{
    // The limits and the step are not recorded, and the scripted value is not checked against
    // them, so a script can answer 50 to a prompt limited to 10.
    record({PromptKind::IntegerInput, title, label, {}, QString::number(value)});
    auto answer = take(PromptKind::IntegerInput);
    return answer ? std::get<std::optional<int>>(*answer) : std::nullopt;
}

std::optional<double> ScriptedPrompter::number_input(QWidget*, const QString& title, const QString& label,
                                                     double value, double, double, int)
{
    // QString::number keeps six significant digits by default, so 1234567 is recorded as
    // "1.23457e+06".
    record({PromptKind::NumberInput, title, label, {}, QString::number(value)});
    auto answer = take(PromptKind::NumberInput);
    return answer ? std::get<std::optional<double>>(*answer) : std::nullopt;
}

QString ScriptedPrompter::open_file_name(QWidget*, const QString& caption, const QString& folder,
                                         const QString& filter)
{
    // A file dialog has no message, so the caption fills both title and text; the whole filter
    // string is the single option and the folder stands as the initial value.
    record({PromptKind::OpenFile, caption, caption, {filter}, folder});
    auto answer = take(PromptKind::OpenFile);
    return answer ? std::get<QString>(*answer) : QString();
}

QStringList ScriptedPrompter::open_file_names(QWidget*, const QString& caption, const QString& folder,
                                              const QString& filter)
{
    record({PromptKind::OpenFiles, caption, caption, {filter}, folder});
    auto answer = take(PromptKind::OpenFiles);
    return answer ? std::get<QStringList>(*answer) : QStringList();
}

QString ScriptedPrompter::save_file_name(QWidget*, const QString& caption, const QString& suggested,
                                         const QString& filter)
{
    // Goes through the longer overload so that both record and answer alike; the chosen filter is
    // dropped here.
    QString chosen;
    return save_file_name(nullptr, caption, suggested, filter, &chosen);
}

QString ScriptedPrompter::existing_directory(QWidget*, const QString& caption, const QString& folder)
{
    record({PromptKind::Directory, caption, caption, {}, folder});
    auto answer = take(PromptKind::Directory);
    return answer ? std::get<QString>(*answer) : QString();
}

bool ScriptedPrompter::print_dialog(QWidget*, QPrinter& printer, const QString& title)
{
    record({PromptKind::Print, title, {}, {}, {}});
    // The printer is redirected before the answer is known, so it points at the PDF file even when
    // the script refuses the print.
    aim_at_pdf(printer);
    auto answer = take(PromptKind::Print);
    return answer && std::get<bool>(*answer);
}

bool ScriptedPrompter::print_preview(QWidget*, QPrinter& printer, const PaintPages& paint,
                                     const QString& title, QSize size)
{
    record({PromptKind::PrintPreview, title, {}, {}, {}});
    // Set after record, so a while_open step still sees the size of the preview before this one.
    m_last_preview_size = size;
    aim_at_pdf(printer);
    // The pages are painted whatever the script says, so the painting code runs even in a preview
    // that ends unprinted.
    paint(printer);
    // Unlike take, this adds no failure when the answer is missing or of another kind: the preview
    // counts as closed without printing, and the queue stays as it is.
    if (m_answers.empty() || m_answers.front().kind != PromptKind::PrintPreview)
        return false;
    bool printed = std::get<bool>(m_answers.front().value);
    m_answers.pop_front();
    return printed;
}

void ScriptedPrompter::answer_multiline_text(std::optional<QString> text)
{
    m_answers.push_back({PromptKind::MultilineTextInput, std::move(text)});
}

std::optional<QString> ScriptedPrompter::multiline_text_input(QWidget*, const QString& title,
                                                              const QString& label, const QString& initial)
{
    record({PromptKind::MultilineTextInput, title, label, {}, initial});
    auto answer = take(PromptKind::MultilineTextInput);
    return answer ? std::get<std::optional<QString>>(*answer) : std::nullopt;
}

void ScriptedPrompter::answer_save_file(QString path, QString filter)
{
    // The two-element list, path then filter, sets this answer apart from the plain string of the
    // one-argument overload; save_file_name tells them apart by the stored type.
    m_answers.push_back({PromptKind::SaveFile, QStringList{std::move(path), std::move(filter)}});
}

QString ScriptedPrompter::save_file_name(QWidget*, const QString& caption, const QString& suggested,
                                         const QString& filter, QString* chosen_filter)
{
    record({PromptKind::SaveFile, caption, caption, {filter}, suggested});
    auto answer = take(PromptKind::SaveFile);
    QString path;
    // The first filter is the fallback when the script names none: "PDF (*.pdf);;CSV (*.csv)"
    // gives "PDF (*.pdf)".
    QString chosen = filter.section(QStringLiteral(";;"), 0, 0);
    if (answer) {
        // get_if gives null when the answer holds a plain path, so both forms of answer are read
        // without an exception.
        if (const auto* with_filter = std::get_if<QStringList>(&*answer)) {
            path = with_filter->value(0);
            chosen = with_filter->value(1);
        } else {
            path = std::get<QString>(*answer);
        }
    }
    // Written for a scripted cancel and for a missing answer too, where it holds the first filter.
    if (chosen_filter)
        *chosen_filter = chosen;
    return path;
}

// With no file set the printer is left as the caller configured it.
void ScriptedPrompter::aim_at_pdf(QPrinter& printer) const
{
    if (m_pdf_file.isEmpty())
        return;
    // The format is set outright, because a file name switches the printer to PDF by itself only
    // when it ends in .pdf.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_pdf_file);
}

} // namespace vyx::gui::look
