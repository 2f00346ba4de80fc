#include <QObject>
#include <QPointer>

#include "gui/checkout/payment_customer_display.h"
#include "gui/main_window/main_window.h"
#include "gui/payments_window/payments_owner.h"

namespace vyx::gui::main_window
{
namespace
{

// The main window as the payments window sees it. A separate object, since the window's own members
// (current_event_name, ...) are plain fields under the names the interface uses.
class MainWindowPaymentsOwner final : public QObject, public payments_window::PaymentsOwner
{
public:
    explicit MainWindowPaymentsOwner(MainWindow& window) : QObject(&window), m_window(window)
    {
        setObjectName(QStringLiteral("PaymentsOwner"));
    }

    std::string current_event_source() const override
    {
        return m_window.session().current_event_source.toStdString();
    }
    std::string current_event_name() const override
    {
        return m_window.session().current_event_name.toStdString();
    }
    std::string current_event_information() const override
    {
        return m_window.session().current_event_information.toStdString();
    }
    checkout::PaymentCustomerDisplay* payment_customer_display() const override { return m_display.data(); }
    void keep_payment_customer_display(checkout::PaymentCustomerDisplay* display) override
    {
        m_display = display;
    }

private:
    MainWindow& m_window;
    // The display is a child of the main window; this only remembers it between openings.
    QPointer<checkout::PaymentCustomerDisplay> m_display;
};

} // namespace

payments_window::PaymentsOwner* MainWindow::payments_owner()
{
    QObject* existing = findChild<QObject*>(QStringLiteral("PaymentsOwner"), Qt::FindDirectChildrenOnly);
    if (auto* owner = dynamic_cast<MainWindowPaymentsOwner*>(existing))
        return owner;
    return new MainWindowPaymentsOwner(*this);
}

} // namespace vyx::gui::main_window
