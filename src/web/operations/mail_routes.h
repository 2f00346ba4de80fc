#pragma once

namespace vyx::web
{

class App;

// The SMTP test mail and the desktop's rider e-mails.
void register_mail_routes(App& app);

} // namespace vyx::web
