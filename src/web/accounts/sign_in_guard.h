#pragma once

#include <string>

#include "http/request.h"
#include "web/platform/rate_limiter.h"

namespace vyx::web
{

class App;

// The limiter of failed sign-ins, access codes and wrong tokens, one per application: keys
// "peer:<address>" and "account:<e-mail>|<address>" for passwords, "token:<address>" for tokens. The
// address is the client's (client_address.h).
RateLimiter& sign_in_limiter(App& app);

// One password sign-in attempt. An account's failures count per account and address together, so a
// guesser elsewhere cannot lock its owner out; the address alone has a higher limit of its own. A locked
// key is answered like a wrong password without checking anything.
class SignInAttempt
{
public:
    SignInAttempt(App& app, const http::Request& request, const std::string& email);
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

// Refuses a wrong administrator token, synchronisation token or desktop credential: 401 with text,
// counted against the client's address, or 429 once the address has sent too many. Only wrong tokens
// are counted and refused so: a valid one is never checked against the count, since guessing one is out
// of reach and a shared address (an office, a proxy) must not let one caller stop the others.
[[noreturn]] void refuse_wrong_token(App& app, const http::Request& request, const std::string& text);

} // namespace vyx::web
