#pragma once

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// The refusal of a cookie-signed write that did not come from the site's own pages.
inline constexpr const char* CROSS_SITE_WRITE = "A kérés más webhelyről érkezett, ezért elutasítottuk.";

// A write (POST, PUT, PATCH, DELETE) that carries a sign-in cookie and no credential header passes only
// when the browser says it comes from the site itself (Origin the request's own host or the public base
// URL, else Sec-Fetch-Site "same-origin") and its body is JSON or a form; else 403. Other requests pass.
http::Response same_origin_writes(const Settings& settings, const http::Request& request,
                                  const http::Next& next);

} // namespace vyx::web
