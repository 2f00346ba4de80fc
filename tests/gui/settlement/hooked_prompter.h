/*
 * Colours are measured first and prompts are wrapped second. A message or input prompt builds a
 * throwaway dialog when read_dialogs is on, passes it to worst_label and keeps the result in
 * readings. Control then goes to while_open, and last to the scripted prompter, whose answer is
 * returned unchanged. File and print prompts skip the reading stage but still run the step. Both
 * switches are public fields, so a test has to set them before the prompt it wants to observe.
 */
#pragma once

// A prompter for the desk's tests that answers from a script like the scripted one, and meanwhile can
// build the real box or input dialog of each prompt on the prompt's parent (to see how it reads) and run
// a step while the prompt is open (as a background reload would).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include "gui/look/scripted_prompter.h"

namespace vyx::gui::settlement::test
{

// WCAG contrast of two colours: 1 (the same) to 21 (black on white).
inline double contrast_ratio(QColor a, QColor b)
{
    // Takes the red, green and blue channels as 0 to 1 and undoes their gamma before weighting
    // them; alpha plays no part.
    const auto luminance = [](QColor colour) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        // The three weights add up to 1, so white gives luminance 1 and black gives 0.
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // Taking the larger value as the numerator makes the order of the arguments irrelevant. The
    // 0.05 keeps the divisor above zero: white and black give 1.05 / 0.05 = 21, two equal colours
    // give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// How one piece of text reads on screen: its ground is the commonest colour of its rectangle, its ink
// the pixel that stands out most from that ground.
struct TextReading
{
    QString text;
    QColor ground;
    QColor ink;
    // Starts at the best possible value, so a reading that was never measured can't pass for a
    // poor one.
    double contrast = 21.0;
};

inline TextReading read_text(const QImage& image, const QRect& area, const QString& text)
{
    // The search below looks for a maximum, so it begins at the lowest contrast there is. A
    // rectangle with no pixel inside the image comes back with this 1.0 and invalid colours, which
    // ranks it as the worst reading.
    TextReading reading{text, {}, {}, 1.0};
    // Clipping keeps the pixel lookups inside the image; without an overlap the rectangle is empty
    // and the loops don't run.
    const QRect clipped = area.intersected(image.rect());
    // Pixels per colour. Alpha is forced to opaque in the key, so equal colours share one entry.
    std::map<QRgb, int> counts;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty())
        return reading;
    // On a tie the first key in map order wins, that is the lowest RGB value.
    reading.ground =
        QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    reading.ink = reading.ground;
    // Each colour is tried once however few pixels have it, so thin strokes still count. With 900
    // white, 30 mid-grey (#808080) and 20 black pixels the ground is white, grey reaches about 3.9
    // and black 21, so the ink is black and not the softened edge of a letter.
    for (const auto& [rgb, count] : counts) {
        const double ratio = contrast_ratio(QColor::fromRgb(rgb), reading.ground);
        if (ratio > reading.contrast) {
            reading.contrast = ratio;
            reading.ink = QColor::fromRgb(rgb);
        }
    }
    return reading;
}

// The label of a shown window that reads worst; contrast 21 when it has no text label.
inline TextReading worst_label(QWidget& window)
{
    // show() returns at once, unlike exec(), so the test isn't blocked by a modal loop.
    window.show();
    // Lets pending layout and style events arrive before the picture is taken, as label positions
    // and colours depend on them.
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The search is for a minimum, so it begins at the top value and with an empty text.
    TextReading worst{QString(), {}, {}, 21.0};
    for (QLabel* label : window.findChildren<QLabel*>()) {
        // A hidden label would be measured on whatever is painted in its place, and a label
        // without text, such as one holding an icon, has nothing to read.
        if (!label->isVisibleTo(&window) || label->text().trimmed().isEmpty())
            continue;
        // Labels may sit inside nested widgets, so their corner is mapped to the window, whose
        // origin is also that of the grabbed image.
        const QRect area(label->mapTo(&window, QPoint(0, 0)), label->size());
        const TextReading reading = read_text(image, area, label->text());
        // The strict comparison keeps the earlier label when two read equally badly.
        if (reading.contrast < worst.contrast)
            worst = reading;
    }
    return worst;
}

// Each override runs its hook first and asks the script last, so the step sees a prompt that has
// no answer yet.
class HookedPrompter final : public look::Prompter
{
public:
    // Only a reference is kept: the scripted prompter belongs to the caller and must outlive this
    // object.
    explicit HookedPrompter(look::ScriptedPrompter& answers) : m_answers(answers) {}

    // Builds each box and input dialog as the real prompter would and reads its labels.
    bool read_dialogs = false;
    // Title of the prompt -> how its worst label read.
    std::vector<std::pair<QString, TextReading>> readings;
    // Runs while a prompt is open, before it is answered.
    std::function<void(const QString& title)> while_open;

    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
        m_answers.information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
        m_answers.warning(parent, title, text);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override
    {
        box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
        m_answers.critical(parent, title, text);
    }
    bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override
    {
        // default_yes goes to the script alone; the box built for reading doesn't mark a default
        // button.
        box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
        return m_answers.question(parent, title, text, default_yes);
    }
    std::optional<int> choice(QWidget* parent, const QString& title, const QString& text,
                              const QStringList& buttons, int default_index) override
    {
        // The captions in buttons aren't put on the box, since worst_label looks at labels and not
        // at buttons.
        box(parent, QMessageBox::Question, title, text, QMessageBox::NoButton);
        return m_answers.choice(parent, title, text, buttons, default_index);
    }
    std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                      const QString& initial, QLineEdit::EchoMode echo) override
    {
        // The lambda may capture by reference because input() calls it before returning, and only
        // when read_dialogs is on.
        input(parent, title, label, [&](QInputDialog& dialog) {
            dialog.setTextEchoMode(echo);
            dialog.setTextValue(initial);
        });
        return m_answers.text_input(parent, title, label, initial, echo);
    }
    std::optional<QString> multiline_text_input(QWidget* parent, const QString& title, const QString& label,
                                                const QString& initial) override
    {
        input(parent, title, label, [&](QInputDialog& dialog) {
            dialog.setOptions(QInputDialog::UsePlainTextEditForTextInput);
            dialog.setTextValue(initial);
        });
        return m_answers.multiline_text_input(parent, title, label, initial);
    }
    std::optional<QString> item_input(QWidget* parent, const QString& title, const QString& label,
                                      const QStringList& items, int current, bool editable) override
    {
        // The items go in before the text value, so that the value can select one of them.
        input(parent, title, label, [&](QInputDialog& dialog) {
            dialog.setComboBoxItems(items);
            dialog.setComboBoxEditable(editable);
            // An index outside the list, such as -1 or anything with an empty list, leaves the
            // selection to the dialog.
            if (current >= 0 && current < items.size())
                dialog.setTextValue(items[current]);
        });
        return m_answers.item_input(parent, title, label, items, current, editable);
    }
    std::optional<int> integer_input(QWidget* parent, const QString& title, const QString& label, int value,
                                     int minimum, int maximum, int step) override
    {
        // The range is set before the value, because a spin box clamps to its current range: with
        // Qt's default of 0 to 99 a value of 500 would become 99. The step goes to the script
        // only.
        input(parent, title, label, [&](QInputDialog& dialog) {
            dialog.setIntRange(minimum, maximum);
            dialog.setIntValue(value);
        });
        return m_answers.integer_input(parent, title, label, value, minimum, maximum, step);
    }
    std::optional<double> number_input(QWidget* parent, const QString& title, const QString& label,
                                       double value, double minimum, double maximum, int decimals) override
    {
        input(parent, title, label, [&](QInputDialog& dialog) {
            dialog.setDoubleRange(minimum, maximum);
            dialog.setDoubleValue(value);
        });
        return m_answers.number_input(parent, title, label, value, minimum, maximum, decimals);
    }
    QString open_file_name(QWidget* parent, const QString& caption, const QString& folder,
                           const QString& filter) override
    {
        // No dialog is built for file choices, so they add nothing to readings even with
        // read_dialogs on.
        opened(caption);
        return m_answers.open_file_name(parent, caption, folder, filter);
    }
    QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                const QString& filter) override
    {
        opened(caption);
        return m_answers.open_file_names(parent, caption, folder, filter);
    }
    QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                           const QString& filter) override
    {
        opened(caption);
        return m_answers.save_file_name(parent, caption, suggested, filter);
    }
    QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                           const QString& filter, QString* chosen_filter) override
    {
        opened(caption);
        return m_answers.save_file_name(parent, caption, suggested, filter, chosen_filter);
    }
    QString existing_directory(QWidget* parent, const QString& caption, const QString& folder) override
    {
        opened(caption);
        return m_answers.existing_directory(parent, caption, folder);
    }
    bool print_dialog(QWidget* parent, QPrinter& printer, const QString& title) override
    {
        opened(title);
        return m_answers.print_dialog(parent, printer, title);
    }
    bool print_preview(QWidget* parent, QPrinter& printer, const PaintPages& paint, const QString& title,
                       QSize size) override
    {
        opened(title);
        return m_answers.print_preview(parent, printer, paint, title, size);
    }
    void detailed_warning(QWidget* parent, const QString& title, const QString& text,
                          const QString& informative, const QString& detailed) override
    {
        if (read_dialogs) {
            // This box comes from its own factory, with the informative and detailed texts, so it
            // can't go through box(). It is destroyed at the end of the block, before the step
            // runs.
            std::unique_ptr<QMessageBox> shown(
                look::make_detailed_warning_box(parent, title, text, informative, detailed));
            readings.emplace_back(title, worst_label(*shown));
        }
        opened(title);
        m_answers.detailed_warning(parent, title, text, informative, detailed);
    }

private:
    void box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons)
    {
        if (read_dialogs) {
            // Given the prompt's parent, the box takes on the style sheet that applies there. It
            // lives only inside this block, so it is gone again when the step runs.
            QMessageBox shown(icon, title, text, buttons, parent);
            // Readings are appended in the order of the prompts, and a title raised twice appears
            // twice.
            readings.emplace_back(title, worst_label(shown));
        }
        opened(title);
    }
    template <typename Setup>
    void input(QWidget* parent, const QString& title, const QString& label, const Setup& setup)
    {
        if (read_dialogs) {
            QInputDialog shown(parent);
            shown.setWindowTitle(title);
            shown.setLabelText(label);
            // The setup has to come before the reading, which shows the dialog, because it decides
            // which kind of field is laid out.
            setup(shown);
            readings.emplace_back(title, worst_label(shown));
        }
        opened(title);
    }
    // Calling an empty std::function would throw, so a missing step is checked for first. If the
    // step for prompt A raises prompt B, B is read and answered by the script without a second
    // step, and then A gets its answer.
    void opened(const QString& title)
    {
        // A prompt raised by the step itself is answered without running the step again.
        if (!while_open || m_in_step)
            return;
        m_in_step = true;
        while_open(title);
        m_in_step = false;
    }

    look::ScriptedPrompter& m_answers;
    // True while while_open runs; it stops a step that raises prompts from calling itself
    // endlessly.
    bool m_in_step = false;
};

} // namespace vyx::gui::settlement::test
