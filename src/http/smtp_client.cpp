#include "http/smtp_client.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

namespace vyx::http
{
namespace
{

struct Upload
{
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    const std::size_t left = upload->data->size() - upload->offset;
    const std::size_t n = left < room ? left : room;
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

std::string bracketed(const std::string& address)
{
    return "<" + address + ">";
}

} // namespace

void send_smtp(const SmtpRequest& request)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("Az SMTP-kapcsolat nem hozható létre.");
    std::string host = request.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    const std::string url = std::string(request.implicit_tls ? "smtps://" : "smtp://") + host + ":" +
                            std::to_string(request.port);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (!request.implicit_tls && request.starttls)
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = request.ca_file.string();
    if (!ca.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    if (!request.username.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.username.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
    }
    const std::string from = bracketed(request.from);
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* recipients = nullptr;
    for (const auto& recipient : request.recipients)
        recipients = curl_slist_append(recipients, bracketed(recipient).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipient_list(recipients,
                                                                               &curl_slist_free_all);
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients);
    Upload upload{&request.message};
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_message);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        throw std::runtime_error(error[0] != '\0' ? std::string(error)
                                                  : std::string(curl_easy_strerror(code)));
}

} // namespace vyx::http
