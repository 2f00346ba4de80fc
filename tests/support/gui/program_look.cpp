/*
 * Finds text that is hard to read by judging a picture of the window, not its palettes or style
 * sheets, so whatever the style really painted is what counts. low_contrast_texts first lets
 * animations and layouts come to rest, then builds a Check, which grabs the window once, and hands
 * it the visible, enabled child widgets. check_widget works out where each kind of widget draws
 * its text, and Check compares the pixels of that box and collects the findings. ProgramLook
 * separately swaps the application-wide style, font and palette and puts them back in its
 * destructor.
 */
#include "program_look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTranslator>
#include <QTreeView>

#include "gui/look/desktop_look.h"
#include "gui/look/theme.h"

namespace vyx::test
{
namespace
{

// Enough cells of a long list to see its look, without walking thousands of rows.
constexpr int MOST_CELLS = 400;

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1. Very dark values use the straight
// part of the curve: 10 gives 0.0392 and is divided by 12.92, while 11 gives 0.0431 and takes the
// power branch.
double channel(int value)
{
    // The divisor is a double because an integer division would turn every value below 255 into 0.
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Black gives 0 and white 1, as the three weights add up to 1. Pure green alone reaches 0.7152,
// pure blue just 0.0722.
double luminance(const QColor& colour)
{
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// Gives "QLabel#total", or plain "QLabel" for a widget without an object name.
std::string name_of(const QWidget& widget)
{
    const QString name = widget.objectName();
    return std::string(widget.metaObject()->className()) + (name.isEmpty() ? "" : "#" + name.toStdString());
}

// Holds one picture of the window for all its texts, so the picture is as old as the constructor
// call: a later change of the window is not seen.
class Check
{
public:
    Check(QWidget& window, double minimum) : m_window(window), m_minimum(minimum)
    {
        // RGB32 stores each pixel as one 32-bit value, which measure relies on when it reads a
        // scan line as QRgb.
        m_image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // On a scaled screen the picture has more pixels than the window has logical units, so
        // text multiplies its coordinates by this ratio.
        m_scale = m_image.devicePixelRatio();
    }

    // The text drawn in box (coordinates of widget), as far as widget shows it.
    void text(const QWidget& widget, QRect box, const QString& text, const std::string& where)
    {
        // An empty text has no glyphs, and its plain box would otherwise be reported with a ratio
        // of 1.
        if (text.trimmed().isEmpty())
            return;
        // Taken before the clipping below, so that the two heights can be compared. A box that
        // loses width is still judged by what remains of it.
        const int full_height = box.height();
        box &= widget.visibleRegion().boundingRect();
        // A text cut at its top or bottom (a page scrolled under a bar) is a cut text, not a faint one.
        if (box.width() < 2 || box.height() < full_height)
            return;
        // Mapped after the clipping, so this is the corner of the part that shows.
        const QPoint origin = widget.mapTo(&m_window, box.topLeft());
        // A text another widget covers (a splitter handle, a footer over a scrolled page) is not seen.
        const QWidget* top = m_window.childAt(widget.mapTo(&m_window, box.center()));
        // The widget found at the centre may be this one, one of its children or one of its
        // ancestors; anything else lies over the text. Null means that no child of the window is
        // there, and the text is still measured.
        if (top != nullptr && top != &widget && !widget.isAncestorOf(top) && !top->isAncestorOf(&widget))
            return;
        // With a scale of 1.5 a box at (11, 4) of 21 x 11 becomes one at (16, 6) of 31 x 16, the
        // fractions being dropped.
        const QRect pixels(QPoint(int(origin.x() * m_scale), int(origin.y() * m_scale)),
                           QSize(int(box.width() * m_scale), int(box.height() * m_scale)));
        // The cut to the picture's own rectangle keeps measure from reading beyond a scan line.
        measure(pixels & m_image.rect(), text, where);
    }

    std::vector<LowContrastText> findings;

private:
    // Counts the colours of the box and takes the commonest as background, then looks for the
    // colour with the highest ratio to it. Smoothed glyph edges lie between the two colours, so
    // the glyph's core wins. With #777777 on white the best ratio is 4.48, which is a finding at a
    // minimum of 4.5.
    void measure(const QRect& box, const QString& text, const std::string& where)
    {
        // Also guarantees at least four pixels, so the map below has an entry and commonest can be
        // dereferenced.
        if (box.width() < 2 || box.height() < 2)
            return;
        std::unordered_map<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
            // QRect's right and bottom are inclusive, hence <= in both loops. The mask drops the
            // unused top byte, leaving the plain colour as the key.
            for (int x = box.left(); x <= box.right(); ++x)
                ++counts[line[x] & 0xffffffu];
        }
        const auto commonest = std::max_element(
            counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        const QColor background = QColor::fromRgb(commonest->first);
        // Starting from the background at 1.0 means that a box of one single colour, such as white
        // text on white, ends with a ratio of 1 and is reported.
        QColor colour = background;
        double best = 1.0;
        for (const auto& [rgb, count] : counts) {
            const double ratio = contrast_ratio(QColor::fromRgb(rgb), background);
            if (ratio > best) {
                best = ratio;
                colour = QColor::fromRgb(rgb);
            }
        }
        // A ratio exactly at the minimum passes.
        if (best < m_minimum)
            findings.push_back({where, text, best, colour, background});
    }

    // Held by reference, so the window must outlive the check.
    QWidget& m_window;
    double m_minimum;
    QImage m_image;
    qreal m_scale = 1.0;
};

// Walks the rows below parent and calls itself for expanded tree branches. The cells counter is
// shared by the whole recursion, so the limit holds for the view, not per branch. It is tested per
// row: a row once begun is finished, and the total can pass the limit by a few columns.
void check_cells(Check& check, QAbstractItemView& view, const QModelIndex& parent, const std::string& where,
                 int& cells)
{
    const QAbstractItemModel* model = view.model();
    if (model == nullptr)
        return;
    const QRect shown = view.viewport()->rect();
    // Null for lists and tables, which therefore never descend into child rows.
    auto* tree = qobject_cast<QTreeView*>(&view);
    for (int row = 0; row < model->rowCount(parent) && cells < MOST_CELLS; ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            // One pixel is taken off each side to keep grid lines out of the colour count, and the
            // part outside the viewport is cut off.
            const QRect cell = view.visualRect(index).adjusted(1, 1, -1, -1) & shown;
            if (cell.isEmpty())
                continue;
            // Cells outside the viewport were skipped above and do not use up the limit.
            ++cells;
            check.text(*view.viewport(), cell, index.data(Qt::DisplayRole).toString(),
                       where + " cell " + std::to_string(row) + "," + std::to_string(column));
        }
        // A tree hangs its child rows on the first column's index. Children of a collapsed row are
        // not drawn, so they are not visited.
        const QModelIndex first = model->index(row, 0, parent);
        if (tree != nullptr && tree->isExpanded(first))
            check_cells(check, view, first, where, cells);
    }
}

void check_header(Check& check, QHeaderView& header, const std::string& where)
{
    const QAbstractItemModel* model = header.model();
    if (model == nullptr)
        return;
    for (int section = 0; section < header.count(); ++section) {
        if (header.isSectionHidden(section))
            continue;
        // The viewport position already includes the scrolling, so a section scrolled away lands
        // outside the visible region and text drops it.
        const int start = header.sectionViewportPosition(section);
        const int size = header.sectionSize(section);
        // A horizontal header's section has its own width and the full height; a vertical one has
        // the full width and its own height.
        const QRect box = header.orientation() == Qt::Horizontal
                              ? QRect(start, 0, size, header.viewport()->height())
                              : QRect(0, start, header.viewport()->width(), size);
        check.text(*header.viewport(), box.adjusted(2, 2, -2, -2),
                   model->headerData(section, header.orientation(), Qt::DisplayRole).toString(),
                   where + " section " + std::to_string(section));
    }
}

// Each paragraph of a document on its own (a heading, a table cell), where the view shows it.
void check_document(Check& check, QTextDocument& document, QWidget& viewport, QPoint scrolled,
                    const std::string& where)
{
    // The layout gives boxes in document coordinates; subtracting the scroll offset turns them
    // into viewport coordinates.
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    int blocks = 0;
    for (QTextBlock block = document.begin(); block.isValid() && blocks < MOST_CELLS; block = block.next()) {
        const QRect box =
            layout->blockBoundingRect(block).toAlignedRect().translated(-scrolled) & viewport.rect();
        if (box.isEmpty())
            continue;
        // Only paragraphs in view count towards the limit, so a long document scrolled far down is
        // still judged.
        ++blocks;
        check.text(viewport, box, block.text(), where + " paragraph " + std::to_string(block.blockNumber()));
    }
}

// Picks the text box by the kind of widget, and the order of the tests matters. Check boxes and
// radio buttons are also QAbstractButtons, and a QHeaderView is also a QAbstractItemView, so the
// special kinds must come before the general ones. A widget of no listed kind adds nothing.
void check_widget(Check& check, QWidget& widget)
{
    const std::string where = name_of(widget);
    // A field's frame and rounded corners stay out of its text box.
    const QRect inside = widget.rect().adjusted(4, 4, -4, -4);
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        // A label that shows a picture has no text to measure.
        if (label->pixmap().isNull())
            check.text(*label, label->contentsRect(), label->text(), where);
    } else if (auto* box = qobject_cast<QCheckBox*>(&widget)) {
        // The style tells where the text beside the indicator goes, so the colours of the tick box
        // itself stay out of the count.
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        check.text(*box, box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box), box->text(),
                   where);
    } else if (auto* radio = qobject_cast<QRadioButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        check.text(*radio, radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio),
                   radio->text(), where);
    } else if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
        check.text(*button, widget.rect().adjusted(3, 3, -3, -3), button->text(), where);
    } else if (auto* group = qobject_cast<QGroupBox*>(&widget)) {
        // The option is filled by hand because QGroupBox's own initStyleOption is protected. The
        // style needs the title, alignment and subcontrols to place the label.
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        // The check box shifts the title sideways, so the style has to know of it.
        if (group->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        check.text(
            *group,
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group),
            group->title(), where);
    } else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
        // In the other echo modes the picture does not show the text itself. Placeholder text is
        // not judged either, as text() is then empty.
        if (edit->echoMode() == QLineEdit::Normal)
            check.text(*edit, inside, edit->text(), where);
    } else if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        // An editable box's text is its line edit's.
        if (!combo->isEditable()) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = combo->currentText();
            // The edit field leaves out the drop-down arrow, which could otherwise pass for the
            // text's colour.
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            check.text(*combo, field & inside, combo->currentText(), where);
        }
    } else if (auto* tabs = qobject_cast<QTabBar*>(&widget)) {
        for (int tab = 0; tab < tabs->count(); ++tab)
            check.text(*tabs, tabs->tabRect(tab).adjusted(3, 3, -3, -3), tabs->tabText(tab),
                       where + " tab " + std::to_string(tab));
    } else if (auto* header = qobject_cast<QHeaderView*>(&widget)) {
        check_header(check, *header, where);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(&widget)) {
        int cells = 0;
        // Starts at the view's root index, since a view can show just one branch of its model.
        check_cells(check, *view, view->rootIndex(), where, cells);
    } else if (auto* rich = qobject_cast<QTextEdit*>(&widget)) {
        check_document(check, *rich->document(), *rich->viewport(),
                       QPoint(rich->horizontalScrollBar()->value(), rich->verticalScrollBar()->value()),
                       where);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(&widget)) {
        // The whole viewport is measured as one text, so this kind of field gives at most one
        // finding.
        check.text(*plain->viewport(), plain->viewport()->rect(), plain->toPlainText(), where);
    }
}

} // namespace

// The initialisers save the old style, font and palette before the body replaces them. A
// QApplication must already exist. The style is kept by name, because QApplication owns the style
// object and deletes it when another is set.
ProgramLook::ProgramLook()
    : m_style(QApplication::style()->name()), m_font(QApplication::font()), m_palette(QApplication::palette())
{
    gui::look::install_desktop_look(*qApp);
    m_main_window.setObjectName(QStringLiteral("MainWindow"));
    m_main_window.setAttribute(Qt::WA_StyledBackground);
    m_main_window.setStyleSheet(gui::look::MAIN_WINDOW_STYLESHEET);
}

// The style goes back first, since changing it can reset the application's palette; the saved font
// and palette then have the last word.
ProgramLook::~ProgramLook()
{
    QApplication::setStyle(QStyleFactory::create(m_style));
    QApplication::setFont(m_font);
    QApplication::setPalette(m_palette);
    // This takes every translator that is a child of the application, whoever installed it.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

// The order of the colours does not matter. Black and white give 1.05 / 0.05 = 21, two equal
// colours 1; the 0.05 also keeps the divisor above zero.
double contrast_ratio(const QColor& first, const QColor& second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The steps before the picture change the window: running property animations jump to their end
// and pending events are handled.
std::vector<LowContrastText> low_contrast_texts(QWidget& window, double minimum)
{
    // Fades and slides are seen as they end: a text half faded in is no text to judge.
    for (QPropertyAnimation* animation : window.findChildren<QPropertyAnimation*>())
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->totalDuration());
    QCoreApplication::processEvents();
    // A text that a finished job just set is laid out first, as the next turn of the loop would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The picture is taken here, so everything that settles the window has to come before it.
    Check check(window, minimum);
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // A child dialog or popup is a window of its own and is missing from the picture, hence
        // the last condition.
        if (widget->isVisibleTo(&window) && widget->isEnabled() && widget->window() == &window)
            check_widget(check, *widget);
    }
    // The findings are a member of a local object, which a plain return would copy.
    return std::move(check.findings);
}

// A line reads like: QLabel#total "Sum": 2.85:1, #999999 on #ffffff. No findings give an empty
// string.
std::string describe(const std::vector<LowContrastText>& findings)
{
    std::string lines;
    for (const auto& finding : findings) {
        // Ratios run from 1.00 to 21.00, so they fit with room to spare.
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.2f", finding.ratio);
        lines += finding.widget + " \"" + finding.text.left(60).toStdString() + "\": " + ratio + ":1, " +
                 finding.colour.name().toStdString() + " on " + finding.background.name().toStdString() +
                 "\n";
    }
    return lines;
}

} // namespace vyx::test
