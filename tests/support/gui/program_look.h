#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace vyx::test
{

// The desktop's look for as long as it lives, as the program's start-up installs it: the program's
// style, fonts and Qt's Hungarian texts, and a stand-in for the main window that carries the main
// window's sheet, so that a window parented to it gets what it inherits there. The previous style,
// font and palette come back afterwards, for the tests that run later in the same program.
class ProgramLook
{
public:
    ProgramLook();
    ~ProgramLook();
    ProgramLook(const ProgramLook&) = delete;
    ProgramLook& operator=(const ProgramLook&) = delete;

    // The parent of the windows the main window opens (the payments window, the protocol window).
    QWidget& main_window() { return m_main_window; }

private:
    QString m_style;
    QFont m_font;
    QPalette m_palette;
    QWidget m_main_window;
};

// A visible text drawn with less contrast to its background than a reader needs.
struct LowContrastText
{
    std::string widget; // class#objectName, and the cell of a list or table
    QString text;
    double ratio = 0.0;
    QColor colour;
    QColor background;
};

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double contrast_ratio(const QColor& first, const QColor& second);

// Every visible, enabled text of the window (labels, buttons, check boxes, group titles, fields,
// drop-downs, header sections and the cells a list, tree or table shows) whose contrast, as the
// window is drawn, is below minimum. A text's background is the commonest colour of its box in the
// window's picture and its colour the pixel of the box that stands out most from it.
std::vector<LowContrastText> low_contrast_texts(QWidget& window, double minimum = 4.5);

// One line per finding, for a test's failure message.
std::string describe(const std::vector<LowContrastText>& findings);

} // namespace vyx::test
