// The contrast check that the window tests run under the program's look: it measures what is drawn,
// so a colour a sheet gives, a palette the style hands down and a background the parent paints all count.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/look/theme.h"
#include "program_look.h"

namespace vyx::test
{
namespace
{

// Ratios follow the WCAG formula (lighter luminance + 0.05) / (darker luminance + 0.05), so white
// against black gives 1.05 / 0.05 = 21, whichever colour is passed first.
TEST(ContrastCheck, RatiosOfTheGuidelines)
{
    EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(Qt::white, Qt::black), 21.0, 1e-9);
    // This grey lies just under the 4.5 that WCAG asks of normal text, so a small error in the
    // gamma step would show here.
    EXPECT_NEAR(contrast_ratio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrast_ratio(QColor("#000000"), QColor("#061526")), 1.14, 0.01);
}

TEST(ContrastCheck, FindsTheTextsADialogOnTheProgramsLookDrawsTooFaint)
{
    struct Case
    {
        const char* name;
        const char* sheet; // the dialog's own sheet, before the program's dialog sheet
        bool faint;
    };
    // Each sheet opens with the class of its probe, and the loop reads that prefix to choose the
    // widget. The colours that must pass sit beside ones that must fail, so a check that reported
    // everything or nothing could not get through.
    const Case cases[] = {
        {"the dialog sheet's own label colour", "", false},
        {"a label told to take the palette's window text", "QLabel#Probe { color: palette(window-text); }",
         true},
        {"black on the dialog base", "QLabel#Probe { color: #000000; }", true},
        {"the grey of a disabled button as a label", "QLabel#Probe { color: #5d7889; }", true},
        {"a light label on its own dark box", "QLabel#Probe { color: #e8f7ff; background: #0c3858; }", false},
        {"a dark label on its own light box", "QLabel#Probe { color: #172536; background: #ffffff; }", false},
        {"a grey check box text", "QCheckBox#Probe { color: #3a4a58; }", true},
        {"a dark table cell", "QTableWidget#Probe { color: #0c2030; }", true},
    };
    ProgramLook look;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog(&look.main_window());
        // The case's sheet goes in first because setStyleSheet replaces a widget's whole sheet;
        // called later, it would throw away one already set on the dialog.
        dialog.setStyleSheet(QString::fromLatin1(c.sheet));
        gui::look::apply_modern_dialog_style(&dialog, false);
        auto* layout = new QVBoxLayout(&dialog);
        QWidget* probe = nullptr;
        // A sheet for another class needs a branch here, otherwise it gets a label that its
        // selector does not match.
        if (QByteArray(c.sheet).startsWith("QCheckBox")) {
            probe = new QCheckBox(QStringLiteral("Fizetve"), &dialog);
        } else if (QByteArray(c.sheet).startsWith("QTableWidget")) {
            auto* table = new QTableWidget(1, 1, &dialog);
            table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Kovács Éva")));
            probe = table;
        } else {
            probe = new QLabel(QStringLiteral("Levél típusa"), &dialog);
        }
        // Both the selectors in the sheets and the search in the findings depend on this name.
        probe->setObjectName(QStringLiteral("Probe"));
        layout->addWidget(probe);
        // A disabled button is no text to read, whatever its colour.
        auto* disabled = new QPushButton(QStringLiteral("Küldés"), &dialog);
        disabled->setEnabled(false);
        layout->addWidget(disabled);
        dialog.resize(320, 200);
        dialog.show();
        QCoreApplication::processEvents();
        const auto findings = low_contrast_texts(dialog);
        std::vector<std::string> probes;
        for (const auto& finding : findings) {
            // Only the probe may be reported; a finding for the disabled button fails the case.
            EXPECT_NE(finding.widget.find("#Probe"), std::string::npos) << describe(findings);
            probes.push_back(finding.widget);
        }
        // One finding is enough, since the number of them does not matter.
        EXPECT_EQ(!probes.empty(), c.faint) << describe(findings);
    }
}

} // namespace
} // namespace vyx::test
