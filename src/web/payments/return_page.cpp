/*
 * Builds the HTML page a customer lands on after SimplePay as one string, with no network or
 * database access. The back event picks the wording, and a success with a document type also gets
 * a script that polls the payment status until a download link arrives, a request is refused or
 * its tries run out. Texts from the input are escaped for the place they land in: HTML, a URL
 * query or a script literal. The page only informs; no payment state changes here.
 */
#include "web/payments/return_page.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"

namespace vyx::web::payments
{

namespace
{

struct Tone
{
    const char* title;
    const char* detail;
    // Becomes the CSS class of the heading without escaping, so keep it a fixed word that STYLE
    // has an h1 rule for: success, warning or error.
    const char* tone;
    bool shows_transaction;
};

// Compares exactly, so the event must already be trimmed and in upper case.
Tone tone_of(const std::string& event)
{
    if (event == "SUCCESS")
        return {"A bankkártyás engedélyezés sikeres",
                "A SimplePay végleges visszaigazolását feldolgozzuk. A befizetett állapot néhány másodpercen "
                "belül megjelenik a lovasprofilon.",
                "success", true};
    if (event == "FAIL")
        return {"Sikertelen tranzakció",
                "Ellenőrizd a megadott adatokat. Ha azok helyesek, a visszautasítás okáról a kártyakibocsátó "
                "bankod tud tájékoztatást adni.",
                "error", true};
    if (event == "TIMEOUT")
        return {"Időtúllépés", "Túllépted a fizetés elindítására rendelkezésre álló időt.", "warning", false};
    // Every other word ends here, the empty one included, and reads as a cancelled payment.
    return {"Megszakított fizetés", "A fizetést megszakítottad, ezért terhelés nem történt.", "warning",
            false};
}

// A JSON string literal safe inside <script>: no "<", ">" or "&" that could end or open markup.
std::string script_string(const std::string& text)
{
    std::string out;
    for (char c : common::dumps(nlohmann::json(text))) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// Reaches fmt as an argument, not as the format string, so its braces stay single, unlike those of
// the script below.
constexpr const char* STYLE = R"(
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#061526;color:#e9f7ff;font-family:"Segoe UI",Arial,sans-serif}
.card{box-sizing:border-box;width:88vw;max-width:560px;margin:24px auto;padding:28px;background:#0b2339;border:1px solid rgba(39,183,237,.28);border-radius:18px;box-shadow:0 24px 60px rgba(0,0,0,.55);text-align:center}
.methods{display:block;margin:0 auto 20px;max-width:310px;width:100%;background:#fff;border-radius:12px;padding:8px;box-sizing:border-box}
h1{font-size:1.5rem;margin:0 0 12px}
h1.success{color:#63e6a5}h1.warning{color:#ffd27a}h1.error{color:#ff8b91}
p{line-height:1.5}
.button{display:inline-block;margin-top:16px;padding:10px 22px;border-radius:999px;background:#27b7ed;color:#061526;font-weight:700;text-decoration:none}
)";

} // namespace

std::string payment_return_page(const ReturnPageInput& input)
{
    const auto event = common::to_upper(common::trim(input.back_event));
    const auto tone = tone_of(event);
    const auto esc = [](const std::string& text) { return common::html_escape(text); };
    std::string body;
    body += "<img class=\"methods\" src=\"/static/simplepay-payment-methods-qvik.png\" alt=\"" +
            esc("SimplePay online fizetés bankkártyával, Google Payjel, Apple Payjel vagy qvikkel") + "\">\n";
    body += fmt::format("<h1 class=\"{}\">{}</h1>\n", tone.tone, esc(tone.title));
    body += fmt::format("<p>{}</p>\n", esc(tone.detail));
    if (tone.shows_transaction)
        body += fmt::format("<p>SimplePay tranzakcióazonosító: <strong>{}</strong></p>\n",
                            esc(input.transaction_id));
    std::string script;
    if (event == "SUCCESS" && !input.document_type.empty()) {
        // A type other than "receipt" is worded as an invoice.
        const bool receipt = input.document_type == "receipt";
        // The script finds this paragraph and the link below by their ids, so rename them in both
        // places.
        body += fmt::format("<p id=\"document-message\">A Számlázz.hu {} kiállítása a fizetés végleges "
                            "visszaigazolása után automatikusan elindul.</p>\n",
                            receipt ? "nyugta" : "számla");
        body += fmt::format("<p><a id=\"document-link\" class=\"button\" href=\"#\" target=\"_blank\" "
                            "rel=\"noopener\" hidden>{} megnyitása</a></p>\n",
                            receipt ? "Nyugta" : "Számla");
        // A format string, hence the doubled braces; the single pair takes the reference. The
        // first poll runs at once and the others every 2 seconds, so the 45th goes out after about
        // 88 seconds and the next tick clears the timer. An HTTP error ends the polling, while a
        // network failure is swallowed and the next tick tries again.
        script = fmt::format(R"(<script>
(function () {{
  var reference = {};
  var message = document.getElementById("document-message");
  var link = document.getElementById("document-link");
  var asked = 0;
  var timer = null;
  function stop() {{ if (timer !== null) {{ clearInterval(timer); timer = null; }} }}
  function poll() {{
    if (asked >= 45) {{ stop(); return; }}
    asked += 1;
    fetch("/api/payments/status?reference=" + encodeURIComponent(reference), {{cache: "no-store"}})
      .then(function (answer) {{
        if (!answer.ok) {{ stop(); return null; }}
        return answer.json();
      }})
      .then(function (data) {{
        if (!data || !data.document) return;
        if (data.document.message) message.textContent = data.document.message;
        if (data.document.download_url) {{
          link.href = data.document.download_url;
          link.hidden = false;
          stop();
        }}
      }})
      .catch(function () {{}});
  }}
  poll();
  timer = setInterval(poll, 2000);
}})();
</script>
)",
                             script_string(input.reference));
    }
    // Encoded twice for two contexts: first as a URL query value, then as HTML attribute text.
    body += fmt::format("<a class=\"button\" href=\"/rider?event_id={}\">Vissza a lovasprofilhoz</a>\n",
                        esc(http::percent_encode(input.event_id)));
    // The body and script are finished markup by now and must not be escaped again. The script
    // follows the main element, so the ids it looks up exist when it runs.
    return fmt::format("<!doctype html>\n<html lang=\"hu\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>{} – VYX Kavro</title>\n<style>{}</style>\n</head>\n<body>\n"
                       "<main class=\"card\">\n{}</main>\n{}</body>\n</html>\n",
                       esc(tone.title), STYLE, body, script);
}

} // namespace vyx::web::payments
