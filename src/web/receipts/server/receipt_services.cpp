/*
 * Binds receipt issuing to the running application by filling a ReceiptServices with pointers and
 * callbacks, which the installed scheduler then passes on with each transaction. The callbacks and
 * pointers refer to the App instead of owning it, so the App has to outlive each copy of the
 * services.
 */
#include "web/receipts/server/receipt_services.h"

#include <iostream>

#include "web/accounts/mail.h"
#include "web/live/after_answer.h"

namespace vyx::web::receipts
{

ReceiptServices receipt_services(App& app)
{
    ReceiptServices services;
    services.settings = &app.settings();
    services.database = &app.database();
    services.mail_configured = [&app](Session& session) { return mail_configured(app.settings(), &session); };
    services.send_mail = [&app](Session& session, const std::string& recipient, const std::string& subject,
                                const std::string& text, const std::vector<OutgoingAttachment>& attachments) {
        // Attachments are converted to the mail module's own type, field by field and in their
        // given order.
        std::vector<MailAttachment> parts;
        for (const auto& attachment : attachments)
            parts.push_back(MailAttachment{attachment.filename, attachment.content, attachment.content_type});
        send_mail(app.settings(), recipient, subject, text, "", &session, parts);
    };
    services.run_after_answer = [&app](std::function<void()> task) {
        run_after_answer(app, std::move(task), "receipts");
    };
    services.log = [](const std::string& line) { std::cerr << line << std::endl; };
    return services;
}

} // namespace vyx::web::receipts

namespace vyx::web::receipts
{

bool AgentReceiptScheduler::schedule_receipt_issue(Session& session, Record& transaction)
{
    // The qualified name is needed: inside the class, plain lookup would stop at this
    // two-parameter member.
    return receipts::schedule_receipt_issue(session, transaction, m_services);
}

void install_receipt_scheduler(App& app)
{
    payments::set_receipt_scheduler(app, std::make_shared<AgentReceiptScheduler>(receipt_services(app)));
}

} // namespace vyx::web::receipts
