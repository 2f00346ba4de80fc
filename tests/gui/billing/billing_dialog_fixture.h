/*
 * Gives billing dialog tests one object that holds everything the invoicing settings dialog is
 * built over, with each outside service pointed at the local machine. A test seeds values with
 * set(), calls open(), usually settle(), and then reaches the widgets through tab(), company() and
 * vat_rows(). Those helpers use the dialog pointer unchecked, so open() must come first. The
 * members are public so that a test can script the prompter or the bank before opening.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "fake_mnb.h"
#include "gui/billing/company_settings_tab.h"
#include "gui/billing/invoicing_settings_dialog.h"
#include "gui/look/screen_provider.h"
#include "gui/look/scripted_prompter.h"

namespace vyx::gui::billing::test
{

inline std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds an extra cost of -1000 under the source "r". The label is part of the id, so "Hall"
// becomes "r|extra|Hall" and two items with the same label share an id.
inline vyx::billing::PaymentItem extra_item(const std::string& label)
{
    vyx::billing::PaymentItem item;
    item.id = "r|extra|" + label;
    item.kind = "extra";
    item.label = label;
    item.amount = -1000;
    item.source_key = "r";
    return item;
}

// The invoicing settings dialog over an INI store, an in-memory secret store, a scripted prompter, one
// fixed screen and its own worker pools; the bank's rate service is a loopback fake that fails unless
// a test gives it rates.
class BillingDialogFixture
{
public:
    BillingDialogFixture()
        : ini(dir.path() / "settings.ini"), store(std::make_unique<app::SettingsStore>(ini)),
          screens(QList<look::ScreenInfo>{
              {QStringLiteral("main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}})
    {
        // Set before any dialog exists, so the rate fetch at opening already meets the 503 unless
        // the test has given rates in between.
        mnb.set_rates("", 503);
        endpoints.mnb_rates_url = mnb.url();
        // Port 1 on the loopback address stands in for the invoicing service, so a call made by
        // mistake stays on this machine.
        endpoints.api_url = "https://127.0.0.1:1/szamla/";
        network.public_url = "http://127.0.0.1:1";
    }

    ~BillingDialogFixture()
    {
        // The fake bank is released before the waits, and both waits finish before the members
        // start to go, so no job of either queue is meant to outlive the dialog. A test that never
        // called open() has nothing to wait for.
        mnb.release();
        if (dialog) {
            dialog->dialog_jobs()->wait_for_all(60);
            dialog->company_tasks()->wait_for_all(60);
        }
    }

    void set(const QString& key, const QVariant& value) { store->set_value(key, value); }

    InvoicingSettingsDialog& open(const std::vector<vyx::billing::PaymentItem>& items = {})
    {
        // On a second call the new dialog is built before the old one is destroyed, so references
        // from the first call end here. Stored values carry over, as both use the same store.
        dialog = std::make_unique<InvoicingSettingsDialog>(
            InvoicingSettingsDeps{*store, secrets, prompter, screens, endpoints, network, &executor}, items);
        return *dialog;
    }

    // Lets the opening rate fetch finish.
    void settle()
    {
        // Events posted during opening run first, so that a job started by one of them is covered
        // by the wait.
        QCoreApplication::processEvents();
        dialog->dialog_jobs()->wait_for_all(60);
    }

    CompanySettingsTab& tab() { return *dialog->company_tab(); }
    CompanySettingsTab::Company& company(const std::string& role) { return tab().company(role); }

    // The VAT table's (label, code) rows.
    std::vector<std::pair<std::string, std::string>> vat_rows() const
    {
        std::vector<std::pair<std::string, std::string>> rows;
        auto* table = dialog->vat_table();
        for (int row = 0; row < table->rowCount(); ++row)
            rows.emplace_back(
                table->item(row, 1)->text().toStdString(),
                qobject_cast<QComboBox*>(table->cellWidget(row, 2))->currentData().toString().toStdString());
        return rows;
    }

    // Members are built in this order: the directory comes before the path in it, and the path
    // before the store opened on it.
    vyx::test::TempDir dir;
    std::filesystem::path ini;
    std::unique_ptr<app::SettingsStore> store;
    app::MemorySecretStore secrets;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens;
    vyx::test::FakeMnbRates mnb;
    vyx::billing::AgentEndpoints endpoints;
    net::client::SyncConfig network;
    app::BackgroundExecutor executor{1, 2};
    // Declared last and so destroyed first, while the store, prompter, screens and executor it was
    // built over still exist.
    std::unique_ptr<InvoicingSettingsDialog> dialog;
};

} // namespace vyx::gui::billing::test
