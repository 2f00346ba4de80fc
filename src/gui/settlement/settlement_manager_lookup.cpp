// The buyer lookup by tax number through the invoicing Agent.
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{

void SettlementManagerDialog::tax_number_editing_finished() {}

} // namespace vyx::gui::settlement
