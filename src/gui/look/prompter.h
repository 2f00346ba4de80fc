#pragma once

#include <functional>
#include <optional>

#include <QLineEdit>
#include <QSize>
#include <QString>
#include <QStringList>

class QMessageBox;
class QPrinter;
class QWidget;

namespace vyx::gui::look
{

// Every modal question of the desktop goes through this, so that tests answer from a script and never
// block in a nested event loop.
class Prompter
{
public:
    virtual ~Prompter() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes or no; closing the box is no.
    virtual bool question(QWidget* parent, const QString& title, const QString& text,
                          bool default_yes = false) = 0;
    // One of the buttons by index; nothing when the box is closed.
    virtual std::optional<int> choice(QWidget* parent, const QString& title, const QString& text,
                                      const QStringList& buttons, int default_index = 0) = 0;
    // Nothing when cancelled.
    virtual std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                              const QString& initial = {},
                                              QLineEdit::EchoMode echo = QLineEdit::Normal) = 0;
    virtual std::optional<QString> item_input(QWidget* parent, const QString& title, const QString& label,
                                              const QStringList& items, int current = 0,
                                              bool editable = false) = 0;
    virtual std::optional<int> integer_input(QWidget* parent, const QString& title, const QString& label,
                                             int value, int minimum, int maximum, int step = 1) = 0;
    virtual std::optional<double> number_input(QWidget* parent, const QString& title, const QString& label,
                                               double value, double minimum, double maximum,
                                               int decimals = 2) = 0;
    // File dialogs: an empty answer means cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& folder = {},
                                   const QString& filter = {}) = 0;
    virtual QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder = {},
                                        const QString& filter = {}) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested = {},
                                   const QString& filter = {}) = 0;
    virtual QString existing_directory(QWidget* parent, const QString& caption,
                                       const QString& folder = {}) = 0;
    // The print dialog over a configured printer; false when cancelled.
    virtual bool print_dialog(QWidget* parent, QPrinter& printer, const QString& title = {}) = 0;
    // A modal print preview whose every page request calls paint on the printer it is handed; true when
    // the pages were printed from it. An empty size leaves the dialog's own.
    using PaintPages = std::function<void(QPrinter&)>;
    virtual bool print_preview(QWidget* parent, QPrinter& printer, const PaintPages& paint,
                               const QString& title = {}, QSize size = {}) = 0;

    // A text of several lines; nothing when cancelled. A prompter without its own asks for one line.
    virtual std::optional<QString> multiline_text_input(QWidget* parent, const QString& title,
                                                        const QString& label, const QString& initial = {})
    {
        return text_input(parent, title, label, initial);
    }
    // A warning with an informative text under the message and a detailed text behind the box's
    // details button; without a box of its own it is the plain warning of all three texts.
    virtual void detailed_warning(QWidget* parent, const QString& title, const QString& text,
                                  const QString& informative, const QString& detailed)
    {
        warning(parent, title,
                text + QStringLiteral("\n\n") + informative + QStringLiteral("\n\n") + detailed);
    }

    // The save dialog that also answers which of the ";;"-separated filters the operator chose (the
    // type of file to write); the path is empty when cancelled. A prompter without its own answers the
    // first filter.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                                   const QString& filter, QString* chosen_filter)
    {
        if (chosen_filter)
            *chosen_filter = filter.section(QStringLiteral(";;"), 0, 0);
        return save_file_name(parent, caption, suggested, filter);
    }
};

// The box of detailed_warning, not yet shown (the caller owns it).
QMessageBox* make_detailed_warning_box(QWidget* parent, const QString& title, const QString& text,
                                       const QString& informative, const QString& detailed);

// The real dialogs (QMessageBox, QInputDialog, QFileDialog, QPrintDialog).
class WidgetPrompter final : public Prompter
{
public:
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
    bool print_preview(QWidget* parent, QPrinter& printer, const PaintPages& paint, const QString& title = {},
                       QSize size = {}) override;

    std::optional<QString> multiline_text_input(QWidget* parent, const QString& title, const QString& label,
                                                const QString& initial = {}) override;
    void detailed_warning(QWidget* parent, const QString& title, const QString& text,
                          const QString& informative, const QString& detailed) override;

    QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                           const QString& filter, QString* chosen_filter) override;
};

} // namespace vyx::gui::look
