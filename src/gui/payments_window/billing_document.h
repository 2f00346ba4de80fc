#pragma once

#include <optional>

#include <QString>
#include <QUrl>

namespace vyx::gui::payments_window
{

// The address of a billing document image the public web handed out, made absolute: a site path
// ("/..." ) joined to the public web base. Only an http(s) address on the base's origin (scheme, host,
// port) is given back; anything else (another host, file:, javascript:, an empty or malformed text)
// gives nothing, so a row's stored address never opens an arbitrary target.
std::optional<QUrl> billing_document_address(const QString& address, const QString& public_base);

} // namespace vyx::gui::payments_window
