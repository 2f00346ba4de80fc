#pragma once

#include <string>

#include "http/request.h"
#include "web/platform/rate_limiter.h"

namespace vyx::web
{

class App;

// The limiter of failed sign-ins, access codes and wrong tokens, one per application: keys
// "peer:<address>" and "account:<e-mail>|<address>".
RateLimiter& sign_in_limiter(App& app);

// One sign-in attempt. An account's failures count per account and address together, so a guesser
// elsewhere cannot lock its owner out; the address alone has a higher limit of its own. A locked key is
// answered like a wrong password without checking anything.
class SignInAttempt
{
public:
    SignInAttempt(RateLimiter& limiter, const http::Request& request, const std::string& email);
    bool locked();
    void failed();
    void succeeded();

private:
    RateLimiter& m_limiter;
    std::string m_peer;
    std::string m_account;
};

// Costs what checking a password against a stored hash costs, for an account that does not exist or
// cannot sign in: the answer time tells nothing about which addresses have accounts.
void spend_password_check(std::string_view password);

// A wrong administrator or synchronisation token is a failed sign-in of its address: the address is
// refused with 429 while locked, whatever token it sends.
void refuse_locked_address(App& app, const http::Request& request);
void record_wrong_token(App& app, const http::Request& request);

} // namespace vyx::web
