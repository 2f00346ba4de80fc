/*
 * Resolves the address of a billing document image against the configured public web base and
 * hands the result to a URL opener; it also shows the payment rules as a fixed text. The address
 * check is a free function without window state, so opening is a matter of fetching the base,
 * asking for the checked address and passing it on. A refused address and a failed opening end in
 * the same warning.
 */
#include "gui/payments_window/billing_document.h"

#include <memory>

#include "app/settings_store.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"

namespace vyx::gui::payments_window
{
namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

bool web_scheme(const QUrl& url)
{
    return url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http");
}

int effective_port(const QUrl& url)
{
    // The scheme's default port stands in when the URL names none, so an https address with ":443"
    // and one without a port both give 443 and compare as equal.
    return url.port(url.scheme() == QStringLiteral("https") ? 443 : 80);
}

} // namespace

std::optional<QUrl> billing_document_address(const QString& address, const QString& public_base)
{
    QString text = address.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The base is checked before the address is looked at, so an unusable base refuses absolute
    // addresses as well as site paths.
    const QUrl base(public_base, QUrl::StrictMode);
    if (!base.isValid() || !web_scheme(base) || base.host().isEmpty())
        return std::nullopt;
    if (text.startsWith(QLatin1Char('/'))) {
        QString prefix = public_base;
        // Trailing slashes go first so that the join has a single one: a base ending in "/web/"
        // and the path "/img/7.png" give "/web/img/7.png". Text starting with "//" is joined as a
        // path too, so it stays on the base's host.
        while (prefix.endsWith(QLatin1Char('/')))
            prefix.chop(1);
        text = prefix + text;
    }
    const QUrl url(text, QUrl::StrictMode);
    // Text without a leading slash was not joined to the base, so a bare "img/7.png" has no scheme
    // and is refused here.
    if (!url.isValid() || !web_scheme(url) || !url.userInfo().isEmpty())
        return std::nullopt;
    // The scheme counts too: an http address is refused under an https base even when the host is
    // the same.
    if (url.scheme() != base.scheme() || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
        effective_port(url) != effective_port(base))
        return std::nullopt;
    return url;
}

void PaymentsWindow::show_payment_rules()
{
    const QString text =
        s("• A nevezési díjat és a startdíjat a szövetségi portál adja.\n"
          "• Ezek a programban nem módosíthatók, csak a szövetségi portálon "
          "változtathatók meg.\n"
          "• Az internetes frissítés mindig lecseréli a nevezési és startdíjakat az aktuális "
          "online adatokra.\n"
          "• A programban felvitt extra díjak és helyi fizetési adatok frissítés után is "
          "megmaradnak.\n"
          "• Ha egy teljes sor eltűnik az internetes listából, a program a helyi adatokat "
          "külön sorban megtartja, de az online nevezési és startdíjakat eltávolítja.");
    prompter().information(this, s("Fizetési adatok kezelési szabályai"), text);
}

void PaymentsWindow::open_web_billing_document(const QString& url)
{
    const QString base =
        QString::fromStdString(startup::network_config(m_settings, m_deps.secrets).normalized_public_url());
    const std::optional<QUrl> address = billing_document_address(url, base);
    // Declared outside the if block because opener may point into it until the call to open below
    // has returned.
    std::unique_ptr<look::UrlOpener> own_opener;
    look::UrlOpener* opener = m_deps.url_opener;
    if (!opener) {
        own_opener = std::make_unique<look::DesktopUrlOpener>();
        opener = own_opener.get();
    }
    if (!address || !opener->open(*address))
        prompter().warning(this, s("Bizonylat"), s("A bizonylatkép nem nyitható meg."));
}

} // namespace vyx::gui::payments_window
