#pragma once

#include <string>

namespace vyx::web::payments
{

// What the page that the customer returns to from SimplePay shows.
struct ReturnPageInput
{
    std::string back_event;     // SUCCESS, FAIL, TIMEOUT or a cancellation word, any case
    std::string transaction_id; // SimplePay's
    std::string event_id;
    std::string reference;
    std::string document_type; // "receipt", "invoice" or empty
};

// The HTML return page; every inserted text is escaped, the reference travels to the polling script
// as a JSON string that cannot end the script.
std::string payment_return_page(const ReturnPageInput& input);

} // namespace vyx::web::payments
