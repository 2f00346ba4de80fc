#pragma once

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// The refusal of a cookie-signed write that did not come from the site's own pages.
inline constexpr const char* CROSS_SITE_WRITE = "A kérés más webhelyről érkezett, ezért elutasítottuk.";

class App;

// A write (POST, PUT, PATCH, DELETE) that carries a sign-in cookie and no valid credential header passes
// only when the browser says it comes from the site itself (Origin the request's own host or the public
// base URL, else Sec-Fetch-Site "same-origin") and its body is JSON or a form; else 403. A sign-in form
// posted from a page that names another origin is refused the same way. Other requests pass.
http::Response same_origin_writes(App& app, const http::Request& request, const http::Next& next);

} // namespace vyx::web
