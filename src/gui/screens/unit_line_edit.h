#pragma once

#include <QLineEdit>

namespace vyx::gui::screens
{

// A line edit with a caption painted at its left and a unit at its right, inside the field. The
// properties `unitColor` (caption and unit colour) and `textGap` (space to the text) style it.
class UnitLineEdit : public QLineEdit
{
public:
    UnitLineEdit(const QString& unit, const QString& prefix, QWidget* parent = nullptr);

    const QString& unit() const { return m_unit; }
    const QString& prefix() const { return m_prefix; }
    void set_prefix(const QString& prefix);
    // Fixed width for the caption, count digits and the unit.
    void fit_numeric_characters(int count = 3);
    // Text margins for the caption and the unit at the present gap.
    void update_text_margins();
    // Widens the field where its placeholder would be cut between caption and unit (done when shown,
    // unless switched off for a field whose size its host fixes).
    void keep_placeholder_whole();
    void set_grows_for_placeholder(bool grows) { m_grows_for_placeholder = grows; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int text_gap() const;

    QString m_unit;
    QString m_prefix;
    bool m_grows_for_placeholder = true;
};

} // namespace vyx::gui::screens
