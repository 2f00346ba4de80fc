// The desk's members whose behaviour belongs to the documents. Until those arrive they keep only the
// state the window itself relies on.
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement
{

void SettlementManagerDialog::restore_parent_customer_display()
{
    // A shared display goes back to the checkout's own picture.
    if (!owns_customer_display)
        m_host->refresh_customer_display();
}

} // namespace vyx::gui::settlement
