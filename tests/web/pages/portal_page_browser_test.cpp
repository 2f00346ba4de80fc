// The portal page in Debian's headless chromium, against the real public web with signed-in guest and
// office sessions: a link waits for the office, a change request goes to the office and comes back decided.
#include <cstdlib>

#include "../../support/pdf/tiny_pdf.h"
#include "../portal/portal_fixture.h"
#include "page_support.h"

namespace vyx::web::test
{
namespace
{

class PortalPage : public PortalBlackBox
{
protected:
    void SetUp() override
    {
        PortalBlackBox::SetUp();
        event("E1", "Tavaszi Kupa");
        const auto first = competition("E1", "11", "3. 110 cm", 1);
        competition("E1", "12", "4. 120 cm", 2);
        entry(first, 3, "Fekete Dóra", "12345", "Bogár");
        entry(first, 7, "Fekete Dóra", "12345", MARKUP);
        entry(first, 8, "Kiss Péter", "777", "Szellő");
        invoice("E1", "row-1", "Fekete Dóra", "12345", "Bogár",
                json::array({{{"label", "Startdíj: 3. 110 cm"}, {"amount", 5000}, {"kind", "start"}},
                             {{"label", "Boksz"}, {"amount", 12000}, {"kind", "box"}}}));
        setting("extra_catalog:E1", R"([{"label": "Széna", "unit_price_huf": 1500, "vat_rate": "27"}])");
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // The guest's account linked to the rider of the entries, as the office's approval leaves it.
    void link_fekete_dora(std::int64_t account_id)
    {
        auto session = db->session();
        Record link("account_rider_links");
        link.set("account_id", account_id).set("rider_key", "license:12345").set("license_no", "12345");
        link.set("rider_name", "Fekete Dóra").set("normalized_name", "fekete dora").set("status", "active");
        insert(session, link);
        session.commit();
    }

    // The session cookie as the sign-in sets it, then the page.
    void open_as(ChromiumTab& tab, const std::string& token, const std::string& path, int width = 1280)
    {
        tab.open(base + "/api/health", width, 800);
        tab.evaluate("document.cookie = " + js("vyx_user_session=" + token + "; path=/"));
        tab.open(base + path, width, 800);
        tab.wait_for("document.body.dataset.loaded >= '1'");
    }

    // Clicks the button with this text inside the element the selector names.
    static std::string click(const std::string& scope, const std::string& label)
    {
        return "(function () { var b = Array.prototype.find.call(document.querySelectorAll(" +
               js(scope + " button") + "), function (b) { return b.textContent === " + js(label) +
               "; }); if (!b) return false; b.click(); return true; })()";
    }

    static std::string contains(const std::string& id, const std::string& text)
    {
        return "document.getElementById(" + js(id) + ").textContent.indexOf(" + js(text) + ") >= 0";
    }

    // Whole-page pictures at desktop and phone width when a reviewer asks for them.
    static void pictures(ChromiumTab& tab, const std::string& name)
    {
        const char* folder = std::getenv("VYX_PAGE_SHOTS");
        if (!folder || !*folder)
            return;
        tab.full_screenshot(std::string(folder) + "/" + name + "-desktop.png", 1280, 800);
        tab.full_screenshot(std::string(folder) + "/" + name + "-phone.png", 390, 844);
    }
};

TEST_P(PortalPage, AGuestsLinkAndChangeRequestAreDecidedByTheOffice)
{
    const std::string guest = account("Fekete Dóra").second;
    const std::string office = account("Iroda Éva", "operator").second;
    in_chromium(dir, [&](ChromiumTab& tab) {
        // The suggested rider waits for the office and counts nowhere until then.
        open_as(tab, guest, "/fiokom");
        EXPECT_EQ(tab.evaluate("document.body.dataset.mode"), "\"guest\"");
        ASSERT_EQ(tab.evaluate(click("#suggestions", "Kapcsolás")), "true");
        tab.wait_for(contains("claims", "Jóváhagyásra vár"));
        EXPECT_EQ(tab.evaluate(contains("links", "Még nincs jóváhagyott lovas")), "true");
        EXPECT_EQ(tab.evaluate(contains("entry-list", "Bogár")), "false");
        EXPECT_EQ(tab.evaluate("document.getElementById('request-form').hidden"), "true");
        pictures(tab, "portal-guest-link-pending");

        // The office approves the claim from its queue.
        open_as(tab, office, "/kezelo");
        EXPECT_EQ(tab.evaluate("document.body.dataset.mode"), "\"office\"");
        EXPECT_EQ(tab.evaluate("document.getElementById('guest').hidden"), "true");
        EXPECT_EQ(tab.evaluate(contains("office-claims", "Fekete Dóra")), "true");
        ASSERT_EQ(tab.evaluate(click("#office-claim-table", "Jóváhagyás")), "true");
        tab.wait_for(contains("office-claims", "Nincs függő igénylés."));

        // Now the guest's rider shows with its starts; a refusal shows the server's own text.
        open_as(tab, guest, "/fiokom");
        tab.wait_for(contains("links", "Jóváhagyva") + " && " + contains("entry-list", "Bogár"));
        EXPECT_EQ(tab.evaluate("document.querySelector('#entry-list').textContent.indexOf(" + js(MARKUP) +
                               ") >= 0"),
                  "true");
        EXPECT_EQ(tab.evaluate("document.images.length"), "1"); // only the header's logo
        tab.evaluate(
            "(function () { var a = document.getElementById('rq-action'); a.value = 'change_start_order';"
            " a.dispatchEvent(new Event('change'));"
            " document.getElementById('rq-note').value = 'korábban kell indulnunk';"
            " document.getElementById('request-form').requestSubmit(); })()");
        tab.wait_for(contains("message", "Add meg, hanyadik helyen szeretnél indulni."));

        tab.evaluate("(function () { var a = document.getElementById('rq-action'); a.value = 'withdraw';"
                     " a.dispatchEvent(new Event('change'));"
                     " document.getElementById('rq-note').value = 'beteg a ló';"
                     " document.getElementById('request-form').requestSubmit(); })()");
        tab.wait_for("document.getElementById('my-request-table') && " +
                     contains("my-request-table", "Függőben"));
        EXPECT_EQ(tab.evaluate(contains("my-request-table",
                                        "Nevezés kihúzása | Fekete Dóra | 3. 110 cm | beteg a ló")),
                  "true");
        pictures(tab, "portal-guest-pending");

        // The office opens the request a notification points at and approves it with a note.
        const auto board = call("GET", "/api/app/dashboard", guest).body;
        ASSERT_EQ(board["my_requests"].size(), 1u);
        const auto request_id = std::to_string(board["my_requests"][0]["id"].get<std::int64_t>());
        open_as(tab, office, "/kezelo?request=" + request_id);
        EXPECT_EQ(tab.evaluate("document.querySelector('[data-request-id=\"" + request_id +
                               "\"]').classList.contains('highlight')"),
                  "true");
        EXPECT_EQ(tab.evaluate(contains("request-count", "1")), "true");
        EXPECT_EQ(tab.evaluate(contains("charge-list", "Bogár")), "true");
        pictures(tab, "portal-office-queue");
        tab.evaluate("document.querySelector('#office-request-table input').value = 'Rendben, kihúzzuk.'");
        ASSERT_EQ(tab.evaluate(click("#office-request-table", "Jóváhagyás")), "true");
        tab.wait_for(contains("office-requests", "Nincs függő kérelem."));

        // A decided request cannot be decided again; the page shows the server's refusal.
        tab.evaluate("fetch('/api/app/change-requests/" + request_id +
                     "', {method: 'PATCH', headers: {'Content-Type': 'application/json'},"
                     " body: JSON.stringify({status: 'rejected'})}).then(function (r) { return r.json(); })"
                     ".then(function (b) { window.__again = b.detail; })");
        tab.wait_for("window.__again === 'Ezt a kérelmet már feldolgozták.'");

        // The office books a catalogue extra on the rider's payment row.
        ASSERT_EQ(tab.evaluate(click("#charge-list", "Felvitel")), "true");
        tab.wait_for(contains("audit-list", "Széna"));
        EXPECT_EQ(tab.evaluate(contains("charge-list", "18") + " && " + contains("done", "18")), "true");
        pictures(tab, "portal-office");

        // The guest sees the decision and the office's note.
        open_as(tab, guest, "/fiokom");
        tab.wait_for(contains("my-request-table", "Jóváhagyva") + " && " +
                     contains("my-request-table", "Rendben, kihúzzuk."));
        pictures(tab, "portal-guest");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

TEST_P(PortalPage, AGuestReadsTheBankAccountFromThePrizeInvoiceAndUploadsIt)
{
    const auto [guest_id, guest] = account("Fekete Dóra");
    link_fekete_dora(guest_id);
    event("E2", "Őszi Kupa");
    const auto won =
        entry(competition("E2", "21", "1. 100 cm", -1), 1, "Fekete Dóra", "12345", "Bogár", 20000, 1);
    {
        auto session = db->session();
        auto row = find(session, "entries", Value{won});
        row->set("status", "finished");
        update(session, *row);
        session.commit();
    }
    const auto pdf = dir.path() / "nyeremeny.pdf";
    vyx::test::write_tiny_pdf(pdf, {{"Számla NY-2026-7", "Bankszámlaszám: 11773016-11111018"}});
    const std::string tax = "12345678-1-42";
    in_chromium(dir, [&](ChromiumTab& tab) {
        open_as(tab, guest, "/fiokom");
        ASSERT_EQ(tab.evaluate("document.getElementById('prize-form').hidden"), "false");
        EXPECT_EQ(tab.evaluate("document.getElementById('pi-event').value"), js("E2"));
        tab.set_file("#pi-document", pdf);
        ASSERT_EQ(tab.evaluate(click("#prize-form", "Bankszámlaszám kiolvasása")), "true");
        tab.wait_for(contains("done", "Bankszámlaszám a PDF-ről"));
        EXPECT_EQ(tab.evaluate("document.getElementById('pi-bank').value.replace(/\\D/g, '')"),
                  js("1177301611111018"));

        const auto upload = [&] {
            tab.evaluate("document.getElementById('pi-number').value = 'NY-2026-7';"
                         "document.getElementById('pi-tax').value = " +
                         js(tax) +
                         ";"
                         "document.getElementById('pi-gross').value = '20000';"
                         "document.getElementById('prize-form').requestSubmit()");
        };
        // Without a saved billing profile of that tax number the upload is refused in the server's words.
        upload();
        tab.wait_for(contains("message", "Az adószám nem egyezik a mentett számlázási adatokkal."));
        EXPECT_EQ(tab.evaluate(contains("prize-list", "NY-2026-7")), "false");

        {
            auto session = db->session();
            Record profile("billing_profiles");
            profile.set("account_id", guest_id).set("label", "Cég").set("billing_name", "Fekete Kft.");
            profile.set("postal_code", "1111").set("city", "Budapest").set("address_line", "Fő utca 1.");
            profile.set("tax_number", tax).set("is_default", Value{true});
            insert(session, profile);
            session.commit();
        }
        open_as(tab, guest, "/fiokom");
        tab.set_file("#pi-document", pdf);
        upload();
        tab.wait_for(contains("prize-list", "NY-2026-7"));
        EXPECT_EQ(tab.evaluate("document.getElementById('done').textContent"),
                  js("Köszönjük a részvételt! A számlát feltöltöttük ellenőrzésre."));
        EXPECT_EQ(tab.evaluate(contains("prize-list", "NAV-visszaigazolásra vár")), "true");
        EXPECT_EQ(tab.evaluate("document.querySelector('#prize-list a').getAttribute('href')"
                               ".indexOf('/api/app/prize-invoices/') === 0"),
                  "true");
        pictures(tab, "portal-guest-prize-invoice");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

// A guest with a balance pays it from the portal: with its saved billing profile through the account's
// payment route, the pending answer repeated until the venue server has reserved the items; without a
// profile the page leads to the profile form.
TEST_P(PortalPage, AGuestPaysItsBalanceWithItsSavedBillingProfile)
{
    const auto [guest_id, guest] = account("Fekete Dóra");
    link_fekete_dora(guest_id);
    // An event of a venue server, whose items carry the office's ids.
    event("E3", "Nyári Kupa");
    invoice("E3", "row-3", "Fekete Dóra", "12345", "Bogár",
            json::array(
                {{{"label", "Startdíj"}, {"amount", 6000}, {"kind", "start"}, {"desktop_item_id", "t-1"}}}));
    {
        auto session = db->session();
        Record node("kavro_server_nodes");
        node.set("id", "gep-1").set("display_name", "VYX szerver gep-1");
        insert(session, node);
        session.execute(
            "UPDATE events SET server_id = 'gep-1', online_payments_enabled = :p0 WHERE id = 'E3'",
            {Value{true}});
        session.commit();
    }
    const std::string pay_form = "document.querySelector('.pay-form[data-event-id=\"E3\"]')";
    in_chromium(dir, [&](ChromiumTab& tab) {
        open_as(tab, guest, "/fiokom");
        ASSERT_EQ(tab.evaluate(pay_form + " !== null"), "true");
        ASSERT_EQ(tab.evaluate(click(".pay-form[data-event-id=\"E3\"]", "Számlázási adat megadása")), "true");
        EXPECT_EQ(tab.evaluate("location.hash"), js("#profiles"));
        EXPECT_EQ(tab.evaluate("document.activeElement.id"), js("bp-label"));

        {
            auto session = db->session();
            Record profile("billing_profiles");
            profile.set("account_id", guest_id).set("label", "Otthon").set("billing_name", "Fekete Dóra");
            profile.set("postal_code", "1111").set("city", "Budapest").set("address_line", "Fő utca 1.");
            profile.set("is_default", Value{true});
            insert(session, profile);
            session.commit();
        }
        open_as(tab, guest, "/fiokom");
        tab.evaluate(pay_form + ".querySelectorAll('select')[1].value = 'receipt'");
        pictures(tab, "portal-guest-payment");
        ASSERT_EQ(tab.evaluate(click(".pay-form[data-event-id=\"E3\"]", "Fizetés bankkártyával")), "true");
        // The venue server has not reserved the items: the page asks again after the delay it was given.
        tab.wait_for("Number(document.body.dataset.paymentPending || 0) >= 2");
        EXPECT_EQ(tab.evaluate("document.getElementById('done').textContent"),
                  js("A bírói torony ellenőrzi és lefoglalja a tételeket…"));
        {
            auto session = db->session();
            const auto commands =
                select(session, "local_first_commands", {{"event_id", Value{std::string("E3")}}});
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_NE(commands.front().text("payload_json").find("account:" + std::to_string(guest_id)),
                      std::string::npos);
            session.execute("UPDATE local_first_commands SET status = 'applied' WHERE event_id = 'E3'");
            session.commit();
        }
        // Reserved, the payment goes on to the payment service, which this web has not configured.
        tab.wait_for(contains("message", "Az online bankkártyás fizetés jelenleg nem érhető el."));
        EXPECT_EQ(tab.evaluate(pay_form + ".querySelector('button').disabled"), "false");
        EXPECT_EQ(tab.errors(), std::vector<std::string>{});
    });
}

INSTANTIATE_TEST_SUITE_P(Backends, PortalPage, testing::Values("sqlite"), backend_name);

} // namespace
} // namespace vyx::web::test
