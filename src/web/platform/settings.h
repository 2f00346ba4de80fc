#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyx::web
{

// The public web's configuration, read once at start from VYX_ variables and an optional .env file.
struct Settings
{
    std::string database_url = "sqlite:///./data/vyx_web.db";
    std::string admin_token;
    std::string sync_token;
    std::string cors_origins = "*";
    std::string releases_dir = "/srv/releases";
    std::string event_logos_dir = "/srv/event-logos";
    std::int64_t max_event_logo_bytes = 5242880;
    std::string prize_invoices_dir = "/srv/prize-invoices";
    std::int64_t max_prize_invoice_bytes = 10485760;
    // Requests per client address that the open rider routes take within the window.
    std::int64_t public_rate_limit = 60;
    std::int64_t public_rate_window_seconds = 60;
    // The child that reads an uploaded PDF's text: CPU seconds, address space and wall-clock cap.
    std::int64_t pdf_text_cpu_seconds = 30;
    std::int64_t pdf_text_memory_mb = 1024;
    std::int64_t pdf_text_timeout_seconds = 120;
    std::string warmapp_firebase_url = "https://warmapp-live-default-rtdb.europe-west1.firebasedatabase.app";
    double warmapp_timeout_seconds = 4.0;
    bool warmapp_adds_championship_carried_points = true;
    // The background loops: first cycle after the delay, then one cycle per period.
    double warmapp_persistence_first_delay_seconds = 0.1;
    double warmapp_persistence_period_seconds = 2.0;
    double official_data_first_delay_seconds = 20.0;
    double official_data_period_seconds = 60.0;
    double nav_sync_first_delay_seconds = 20.0;
    double nav_sync_period_seconds = 300.0;
    // Folded name fragment of the championships shown on the final-day control panel.
    std::string final_day_championship_name_fragment = "ob";
    std::string public_base_url = "https://kavro.vyx.hu";
    // The youth portal and the federation's charges export (ending in event/EventChargesXls).
    std::string youth_portal_base_url = "https://utanpotlas.lovasportal.hu/";
    std::string official_charges_url = "https://nevezes.lovasportal.hu/event/EventChargesXls";
    // SimplePay v2 endpoints; the endpoint names are appended to them.
    std::string simplepay_sandbox_api = "https://sandbox.simplepay.hu/payment/v2";
    std::string simplepay_live_api = "https://secure.simplepay.hu/payment/v2";
    bool indexnow_enabled = false;
    std::int64_t indexnow_min_interval_seconds = 900;
    // The site's IndexNow key (32 lower-case hex digits, chosen per site and also served as
    // "/{key}.txt"); nothing is submitted while it is empty.
    std::string indexnow_key;
    std::string indexnow_endpoint = "https://api.indexnow.org/indexnow";
    std::int64_t max_update_bytes = 262144000;
    std::string smtp_host;
    std::int64_t smtp_port = 587;
    std::string smtp_username;
    std::string smtp_password;
    bool smtp_starttls = true;
    bool smtp_ssl = false;
    std::string mail_from;
    std::string mail_reply_to;
    std::string secret_encryption_key;
    // Supplied with the deployment and copied into the settings store at start (deployment_settings.h):
    // the charges export's program key, the Agent's VAT defaults (a JSON object), whether the Agent
    // account is a test account ("true"/"false"), and the one-time developer setup token with its
    // validity in hours. Empty leaves the stored value alone.
    std::string official_charges_program_key;
    std::string szamlazz_vat_defaults;
    std::string szamlazz_test_account;
    std::string developer_setup_token;
    std::int64_t developer_setup_token_hours = 24;
    std::string google_oauth_client_id;
    std::string google_oauth_client_secret;
    std::string facebook_oauth_client_id;
    std::string facebook_oauth_client_secret;
    // Parent domain whose subdomains share one account sign-in; empty: host-only cookies.
    std::string session_cookie_domain;
    // Addresses of the reverse proxies in front of the web, comma-separated: only from them is the
    // client address read from X-Forwarded-For (client_address.h).
    std::string trusted_proxies;
    std::string google_oauth_authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string google_oauth_token_url = "https://oauth2.googleapis.com/token";
    std::string google_oauth_userinfo_url = "https://openidconnect.googleapis.com/v1/userinfo";
    std::string facebook_oauth_authorize_url = "https://www.facebook.com/v19.0/dialog/oauth";
    std::string facebook_oauth_token_url = "https://graph.facebook.com/v19.0/oauth/access_token";
    std::string facebook_oauth_profile_url = "https://graph.facebook.com/me?fields=id,name,email";
    // NAV Online Számla invoice service (live and test, each ending in /invoiceService/v3), the
    // namespaces of its api and common schemas and the developer contact its requests name.
    std::string nav_production_url = "https://api-onlineszamla.nav.gov.hu/invoiceService/v3";
    std::string nav_test_url = "https://api-test-onlineszamla.nav.gov.hu/invoiceService/v3";
    std::string nav_api_namespace = "http://schemas.nav.gov.hu/OSA/3.0/api";
    std::string nav_common_namespace = "http://schemas.nav.gov.hu/NTCA/1.0/common";
    std::string nav_developer_contact = "fejlesztes@kavro.vyx.hu";
    // The federation portal's base address (event lookup and official start lists).
    std::string official_base_url = "https://dijugratas.lovasportal.hu/";
    // The Számlázz.hu Agent endpoint and the namespaces of its receipt and invoice request schemas.
    std::string szamlazz_agent_url = "https://www.szamlazz.hu/szamla/";
    std::string szamlazz_receipt_namespace = "http://www.szamlazz.hu/xmlnyugtacreate";
    std::string szamlazz_invoice_namespace = "http://www.szamlazz.hu/xmlszamla";
    // Trusted roots (PEM) for outgoing mail, sign-in provider and portal connections; empty: the system's.
    std::string tls_ca_file;
    // The server desktop's own local copy of the web: loopback callers may run the championship
    // administration without signing in. Never on for a public host.
    bool local_web = false;
};

// A setting that does not parse, or a required one that is missing: the service must not start.
class SettingsError : public std::runtime_error
{
public:
    SettingsError(std::string field, const std::string& message)
        : std::runtime_error(message), m_field(std::move(field))
    {}
    const std::string& field() const { return m_field; }

private:
    std::string m_field;
};

using EnvironmentMap = std::map<std::string, std::string>;

// NAME=value lines of a .env file; a missing file gives an empty map.
EnvironmentMap read_dotenv_file(const std::filesystem::path& path);

// The process environment as a map.
EnvironmentMap process_environment();

// Builds the record: environment over file over default; names are matched without regard to case
// and names of no field are ignored. Throws SettingsError.
Settings load_settings(const EnvironmentMap& environment, const EnvironmentMap& dotenv);

// The service's own reading: the process environment and ".env" in the working directory.
Settings load_settings_from_process(const std::filesystem::path& dotenv_path = ".env");

} // namespace vyx::web
