/*
 * Counts failed sign-ins and wrong access tokens in one rate limiter shared by the whole
 * application. A SignInAttempt builds its keys once from the client and the email, then asks for a
 * lock or a wait and reports the outcome under those same keys. Key prefixes keep the separate
 * counts apart.
 */
#include "web/accounts/sign_in_guard.h"

#include <memory>

#include "web/platform/client_address.h"
#include "web/platform/password_hash.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

// The factory stores the limiter as a void pointer, so the cast at the end is right only while
// this service name stands for a RateLimiter.
RateLimiter& sign_in_limiter(App& app)
{
    auto service = app.shared_service("sign_in_limiter", [&app] {
        auto limiter = std::make_shared<RateLimiter>(app.database().clock());
        // One address may be a shared office connection: past its bound it is paced, never locked.
        limiter->set_limit("peer:", RateLimit{20, std::chrono::seconds(600), std::chrono::seconds(600),
                                              std::chrono::seconds(10)});
        limiter->set_limit("account-all:",
                           RateLimit{20, std::chrono::seconds(900), std::chrono::seconds(900)});
        limiter->set_limit("token:", RateLimit{20, std::chrono::seconds(600), std::chrono::seconds(300)});
        return std::static_pointer_cast<void>(limiter);
    });
    // The application keeps the service as long as itself.
    return *static_cast<RateLimiter*>(service.get());
}

// An empty email leaves both account keys empty, and the other methods then touch only the
// client's count. The email goes into the keys as passed, so spellings share a count only if the
// caller normalises them.
SignInAttempt::SignInAttempt(App& app, const http::Request& request, const std::string& email)
    : m_limiter(sign_in_limiter(app))
{
    const auto client = client_limit_key(app.settings(), request);
    m_peer = "peer:" + client;
    if (!email.empty()) {
        m_account = "account:" + email + "|" + client;
        m_account_everywhere = "account-all:" + email;
    }
}

// The client's own count is left out here; it acts through retry_after instead.
bool SignInAttempt::locked()
{
    return !m_account.empty() && (m_limiter.locked(m_account) || m_limiter.locked(m_account_everywhere));
}

std::chrono::seconds SignInAttempt::retry_after()
{
    return m_limiter.take_try(m_peer);
}

void SignInAttempt::failed()
{
    m_limiter.record_failure(m_peer);
    if (!m_account.empty()) {
        m_limiter.record_failure(m_account);
        m_limiter.record_failure(m_account_everywhere);
    }
}

http::Response too_many_sign_in_tries(std::chrono::seconds wait)
{
    auto response = http::detail_response(
        429,
        "Túl sok sikertelen bejelentkezés érkezett erről a címről. Kérjük, próbáld újra néhány másodperc "
        "múlva.");
    response.headers().set("Retry-After", std::to_string(wait.count()));
    return response;
}

// Only the count for this email from this client is cleared. The client's total and the email's
// count across all clients stay, so one good sign-in does not wipe failures gathered elsewhere.
void SignInAttempt::succeeded()
{
    if (!m_account.empty())
        m_limiter.reset(m_account);
}

// Does the work of a password check with no account behind it and drops the result; the time spent
// is the point.
void spend_password_check(std::string_view password)
{
    // Hashed once, on the first call, and reused afterwards.
    static const std::string decoy = password_hash("a decoy password nobody signs in with");
    (void)password_valid(password, decoy);
}

// Does not return: it throws 429 when the client is locked, else 401 with the given text.
void refuse_wrong_token(App& app, const http::Request& request, const std::string& text)
{
    auto& limiter = sign_in_limiter(app);
    const auto key = "token:" + client_limit_key(app.settings(), request);
    // Tested before recording, so a refusal under a lock adds no further failure.
    if (limiter.locked(key))
        throw HttpError(429, "Túl sok hibás hozzáférési kulcs érkezett erről a címről. Kérjük, próbáld újra "
                             "néhány perc múlva.");
    limiter.record_failure(key);
    throw HttpError(401, text);
}

} // namespace vyx::web
