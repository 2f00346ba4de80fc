#include "gui/look/prompter.h"

#include <memory>

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

namespace vyx::gui::look
{

void WidgetPrompter::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void WidgetPrompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

QMessageBox* make_detailed_warning_box(QWidget* parent, const QString& title, const QString& text,
                                       const QString& informative, const QString& detailed)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setInformativeText(informative);
    box->setDetailedText(detailed);
    return box;
}

void WidgetPrompter::detailed_warning(QWidget* parent, const QString& title, const QString& text,
                                      const QString& informative, const QString& detailed)
{
    std::unique_ptr<QMessageBox> box(make_detailed_warning_box(parent, title, text, informative, detailed));
    box->exec();
}

void WidgetPrompter::critical(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

bool WidgetPrompter::question(QWidget* parent, const QString& title, const QString& text, bool default_yes)
{
    const auto answer = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                              default_yes ? QMessageBox::Yes : QMessageBox::No);
    return answer == QMessageBox::Yes;
}

std::optional<int> WidgetPrompter::choice(QWidget* parent, const QString& title, const QString& text,
                                          const QStringList& buttons, int default_index)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> made;
    for (int index = 0; index < buttons.size(); ++index) {
        QPushButton* button = box.addButton(buttons[index], QMessageBox::ActionRole);
        made.append(button);
        if (index == default_index)
            box.setDefaultButton(button);
    }
    box.exec();
    const int index = static_cast<int>(made.indexOf(box.clickedButton()));
    if (index < 0)
        return std::nullopt;
    return index;
}

std::optional<QString> WidgetPrompter::text_input(QWidget* parent, const QString& title, const QString& label,
                                                  const QString& initial, QLineEdit::EchoMode echo)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, echo, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> WidgetPrompter::item_input(QWidget* parent, const QString& title, const QString& label,
                                                  const QStringList& items, int current, bool editable)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    if (!ok)
        return std::nullopt;
    return item;
}

std::optional<int> WidgetPrompter::integer_input(QWidget* parent, const QString& title, const QString& label,
                                                 int value, int minimum, int maximum, int step)
{
    bool ok = false;
    const int result = QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, &ok);
    if (!ok)
        return std::nullopt;
    return result;
}

std::optional<double> WidgetPrompter::number_input(QWidget* parent, const QString& title,
                                                   const QString& label, double value, double minimum,
                                                   double maximum, int decimals)
{
    bool ok = false;
    const double result =
        QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, &ok);
    if (!ok)
        return std::nullopt;
    return result;
}

QString WidgetPrompter::open_file_name(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList WidgetPrompter::open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                            const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString WidgetPrompter::save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                                       const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

QString WidgetPrompter::existing_directory(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

bool WidgetPrompter::print_dialog(QWidget* parent, QPrinter& printer, const QString& title)
{
    QPrintDialog dialog(&printer, parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    return dialog.exec() == QDialog::Accepted;
}

bool WidgetPrompter::print_preview(QWidget* parent, QPrinter& printer, const PaintPages& paint,
                                   const QString& title, QSize size)
{
    QPrintPreviewDialog dialog(&printer, parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    if (size.isValid())
        dialog.resize(size);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&paint](QPrinter* target) { paint(*target); });
    return dialog.exec() == QDialog::Accepted;
}

std::optional<QString> WidgetPrompter::multiline_text_input(QWidget* parent, const QString& title,
                                                            const QString& label, const QString& initial)
{
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(parent, title, label, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QString WidgetPrompter::save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                                       const QString& filter, QString* chosen_filter)
{
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter, chosen_filter);
}

} // namespace vyx::gui::look
