#pragma once

#include <chrono>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "web/platform/rate_limiter.h"

namespace vyx::web
{

class App;

// The limiter of failed sign-ins, access codes and wrong tokens, one per application: keys
// "peer:<address>", "account:<e-mail>|<address>" and "account-all:<e-mail>" for passwords,
// "token:<address>" for tokens. The address is the client's limit key (client_address.h).
RateLimiter& sign_in_limiter(App& app);

// One password sign-in attempt. An account's failures count per account and address together, so a
// guesser elsewhere cannot lock its owner out at the owner's address, and per account over every address,
// so guesses spread over many addresses stop too. A locked key is answered like a wrong password without
// checking anything. An address past its own bound is not locked, since it may be a shared office
// connection: it is paced, one try every few seconds whichever account it names.
class SignInAttempt
{
public:
    SignInAttempt(App& app, const http::Request& request, const std::string& email);
    bool locked();
    // How long the address waits before this try may be made; zero: it may, and the try is taken.
    std::chrono::seconds retry_after();
    void failed();
    void succeeded();

private:
    RateLimiter& m_limiter;
    std::string m_peer;
    std::string m_account;
    std::string m_account_everywhere;
};

// The answer to a paced try: 429 with Retry-After.
http::Response too_many_sign_in_tries(std::chrono::seconds wait);

// Costs what checking a password against a stored hash costs, for an account that does not exist or
// cannot sign in: the answer time tells nothing about which addresses have accounts.
void spend_password_check(std::string_view password);

// Refuses a wrong administrator token, synchronisation token or desktop credential: 401 with text,
// counted against the client's address, or 429 once the address has sent too many. Only wrong tokens
// are counted and refused so: a valid one is never checked against the count, since guessing one is out
// of reach and a shared address (an office, a proxy) must not let one caller stop the others.
[[noreturn]] void refuse_wrong_token(App& app, const http::Request& request, const std::string& text);

} // namespace vyx::web
