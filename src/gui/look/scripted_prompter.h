#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "gui/look/prompter.h"

namespace vyx::gui::look
{

enum class PromptKind
{
    Information,
    Warning,
    Critical,
    Question,
    Choice,
    TextInput,
    ItemInput,
    IntegerInput,
    NumberInput,
    OpenFile,
    OpenFiles,
    SaveFile,
    Directory,
    Print,
    PrintPreview,

    MultilineTextInput,
};

const char* prompt_kind_name(PromptKind kind);

// One question as a window asked it.
struct PromptCall
{
    PromptKind kind = PromptKind::Information;
    QString title;
    QString text;        // message, label or caption
    QStringList options; // buttons or items
    QString initial;     // initial text, suggested file or folder
};

// A detailed warning's texts; the warning is also among the calls.
struct DetailedWarningCall
{
    QString title;
    QString text;
    QString informative;
    QString detailed;
};

// Answers from a script, in order, for tests. Messages need no answer. A question without a scripted
// answer, or whose next answer is of another kind, is answered "cancel" (no, nothing, empty) and
// listed in failures(), so a test sees it without ever blocking.
class ScriptedPrompter final : public Prompter
{
public:
    void answer_question(bool yes);
    void answer_choice(std::optional<int> index);
    void answer_text(std::optional<QString> text);
    void answer_item(std::optional<QString> item);
    void answer_integer(std::optional<int> value);
    void answer_number(std::optional<double> value);
    void answer_open_file(QString path);
    void answer_open_files(QStringList paths);
    void answer_save_file(QString path);
    void answer_directory(QString path);
    void answer_print(bool accepted);
    // Whether the preview is left by printing; unscripted, it is closed without printing.
    void answer_print_preview(bool printed);
    // From now on the printer of every print dialog and preview is aimed at this PDF file first, so a test
    // reads the pages the operator would have printed.
    void print_to_pdf(const QString& file) { m_pdf_file = file; }

    void answer_multiline_text(std::optional<QString> text);

    // Runs while each prompt is open, before it is answered, as the event loop of a real dialog would run
    // a background answer meanwhile.
    std::function<void(const PromptCall& call)> while_open;

    const std::vector<PromptCall>& calls() const { return m_calls; }
    const std::vector<DetailedWarningCall>& detailed_warnings() const { return m_detailed_warnings; }
    // The calls of one kind, in order.
    std::vector<PromptCall> calls_of(PromptKind kind) const;
    const QStringList& failures() const { return m_failures; }
    // The size the last print preview asked for.
    QSize last_preview_size() const { return m_last_preview_size; }
    int unused_answers() const { return static_cast<int>(m_answers.size()); }

    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text,
                  bool default_yes = false) override;
    std::optional<int> choice(QWidget* parent, const QString& title, const QString& text,
                              const QStringList& buttons, int default_index = 0) override;
    std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                      const QString& initial = {},
                                      QLineEdit::EchoMode echo = QLineEdit::Normal) override;
    std::optional<QString> item_input(QWidget* parent, const QString& title, const QString& label,
                                      const QStringList& items, int current = 0,
                                      bool editable = false) override;
    std::optional<int> integer_input(QWidget* parent, const QString& title, const QString& label, int value,
                                     int minimum, int maximum, int step = 1) override;
    std::optional<double> number_input(QWidget* parent, const QString& title, const QString& label,
                                       double value, double minimum, double maximum,
                                       int decimals = 2) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& folder = {},
                           const QString& filter = {}) override;
    QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder = {},
                                const QString& filter = {}) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested = {},
                           const QString& filter = {}) override;
    QString existing_directory(QWidget* parent, const QString& caption, const QString& folder = {}) override;
    bool print_dialog(QWidget* parent, QPrinter& printer, const QString& title = {}) override;
    // Paints once onto the given printer, as the preview would, so a test aimed at a PDF file reads the
    // pages the operator would see.
    bool print_preview(QWidget* parent, QPrinter& printer, const PaintPages& paint, const QString& title = {},
                       QSize size = {}) override;
    void detailed_warning(QWidget* parent, const QString& title, const QString& text,
                          const QString& informative, const QString& detailed) override;

    std::optional<QString> multiline_text_input(QWidget* parent, const QString& title, const QString& label,
                                                const QString& initial = {}) override;

    // A save dialog left with this file under this filter; a plain answer_save_file answers the first
    // filter.
    void answer_save_file(QString path, QString filter);
    QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                           const QString& filter, QString* chosen_filter) override;

private:
    using Value = std::variant<bool, std::optional<int>, std::optional<QString>, std::optional<double>,
                               QString, QStringList>;
    struct Answer
    {
        PromptKind kind;
        Value value;
    };

    void record(PromptCall call);
    // The next answer when it is of this kind; else a failure is noted.
    std::optional<Value> take(PromptKind kind);

    void aim_at_pdf(QPrinter& printer) const;

    std::deque<Answer> m_answers;
    QString m_pdf_file;
    QSize m_last_preview_size;
    std::vector<PromptCall> m_calls;
    std::vector<DetailedWarningCall> m_detailed_warnings;
    QStringList m_failures;
};

} // namespace vyx::gui::look
