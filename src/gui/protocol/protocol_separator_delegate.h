#pragma once

#include "gui/protocol/protocol_enter_delegate.h"

namespace vyx::gui::protocol
{

class ProtocolGridHost;

// The delegate the window installs: Enter handling, plus the tint of a jump-off candidate's row and
// the black line between the base course and the second course.
class ProtocolSeparatorDelegate : public ProtocolEnterDelegate
{
    Q_OBJECT

public:
    ProtocolSeparatorDelegate(ProtocolTable* table, ProtocolGridHost& protocol);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    ProtocolGridHost& m_protocol;
};

} // namespace vyx::gui::protocol
