/*
 * Provides a settlement desk that can issue documents with no user and no real server: prompts and
 * modal dialogs are answered by the fixture, invoices go to the Agent fake, and commits are
 * confirmed by a scripted host. A test sets the fixture's switches and scripts, calls open(),
 * fills in the form with tick() and buyer(), and then presses buttons. Results arrive from
 * background tasks, so settle() has to run before they are checked. stored() then reads what
 * reached the state file, and the host keeps the settlements it was asked to confirm.
 */
#pragma once

// The desk on a host whose venue-server confirmation answers from a script, against the Agent fake.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "fake_szamlazz_agent.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace vyx::gui::settlement::test
{

using Agent = vyx::test::SzamlazzAgentFake;
using common::Json;
using look::PromptKind;

// Inline, like rows() below, so several test sources can include this header without defining it
// twice.
inline look::ScreenInfo screen()
{
    const QRect area(0, 0, 1600, 1000);
    return look::ScreenInfo{QStringLiteral("main"), area, area, 1.0, true};
}

// Confirms commits through its task factory, answering from a script (accept once the script is
// used up), and keeps what it was asked to confirm.
class ScriptedTower final : public SettlementHost
{
public:
    std::deque<bool> answers;
    std::vector<Json> confirmed;
    // Counts the calls, not the settlements passed in them.
    int saved = 0;

    bool has_saved_callback() const override { return true; }
    void apply_settlements_to_payment_rows(const std::vector<Json>&) override { ++saved; }
    bool has_authority_commit() const override { return true; }
    // The answer is taken when the task is prepared, not when it runs, so the script follows the
    // order of the prepare calls. With {false, true} the first commit is refused, the second
    // accepted, and so is each later one. The task captures just a copied bool and so touches
    // nothing of the host when it runs.
    TowerCommitTask prepare_settlement_authority_commit(const Json& settlement) override
    {
        confirmed.push_back(settlement);
        bool committed = true;
        if (!answers.empty()) {
            committed = answers.front();
            answers.pop_front();
        }
        return [committed] { return TowerCommitResult{committed, "venue-7", 3, Json::object()}; };
    }
};

// Kiss Anna: box 20,000, two starts of 5,000 and a prize of 12,345.5; Nagy Béla: box 10,000.
inline std::vector<payments::PaymentRow> rows()
{
    // This rider's costs are 20,000 + 5,000 + 5,000 = 30,000; less the prize of 12,345.5 that
    // leaves 17,654.5, which is not a whole amount.
    payments::PaymentRow anna;
    anna.license_no = "1001";
    anna.rider_name = "Kiss Anna";
    anna.horse_no = "10010";
    anna.horse_name = "Csillag";
    anna.stable_fee = 20000;
    anna.starts.set("1.) 100 cm", 5000);
    anna.starts.set("2.) 110 cm", 5000);
    anna.prizes.set("1. hely", 12345.5);
    payments::PaymentRow bela;
    bela.license_no = "1002";
    bela.rider_name = "Nagy Béla";
    bela.horse_no = "10020";
    bela.horse_name = "Villám";
    bela.stable_fee = 10000;
    return {anna, bela};
}

class DocumentDesk : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        agent.start();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        billing = std::make_unique<billing::DesktopBillingSettings>(*settings, secrets);
        billing->set_value("szamlazz_hu/agent_key", "kulcs-1");
    }
    void TearDown() override
    {
        // Running tasks are finished while the desk and the agent still exist. The check covers
        // tests that never opened a desk.
        if (desk)
            desk->background_tasks->wait_for_all(30);
        desk.reset();
        agent.stop();
        TempDataDirTest::TearDown();
    }

    std::filesystem::path payments_dir() const { return data_dir() / "555/payments"; }

    SettlementManagerDialog& open(const std::vector<Json>& records = {})
    {
        // Records have to be on disk before the desk is constructed with the same path. An empty
        // list writes no file at all.
        if (!records.empty())
            vyx::test::write_text_file(payments_dir() / "settlements.json",
                                       Json{{"settlements", records}}.dump());
        SettlementManagerDeps deps;
        deps.settings = settings.get();
        deps.billing = billing.get();
        deps.prompter = prompter_in_use ? prompter_in_use : &prompter;
        if (offers_invoicing_editor)
            deps.secrets = &secrets;
        deps.screens = &screens;
        deps.host = &host;
        // Stands in for running a modal dialog: it notes the title, lets on_dialog inspect or fill
        // in the dialog, and reports it as accepted.
        deps.dialog_runner = [this](QDialog& shown) {
            dialogs.push_back(shown.windowTitle());
            if (on_dialog)
                on_dialog(shown);
            return int(QDialog::Accepted);
        };
        deps.endpoints.api_url = agent.url();
        deps.endpoints.ca_file = agent.ca_file();
        SettlementManagerArgs args;
        args.charges = rows();
        args.state_file = payments_dir() / "settlements.json";
        args.embedded = embedded;
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));
        return *desk;
    }

    // Ticks the rows whose item has this rider and one of these kinds, matching row and item by
    // the id stored in column 0. It adds to earlier ticks and does not clear them, and a rider or
    // kind that matches nothing is passed over silently.
    void tick(const std::string& rider, const std::vector<std::string>& kinds)
    {
        for (int line = 0; line < desk->item_table->rowCount(); ++line) {
            QTableWidgetItem* box = desk->item_table->item(line, 0);
            const std::string id = box->data(Qt::UserRole).toString().toStdString();
            for (const vyx::billing::PaymentItem& item : desk->items) {
                if (item.id == id && item.rider == rider &&
                    std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end())
                    box->setCheckState(Qt::Checked);
            }
        }
    }

    void buyer(const QString& tax = {})
    {
        desk->billing_name->setText(QStringLiteral("Lovas Klub Kft."));
        desk->billing_address->setText(QStringLiteral("1051 Budapest, Fő utca 1."));
        desk->tax_number->setText(tax);
        desk->payment_method->setCurrentText(QStringLiteral("Készpénz"));
    }

    // Presses the invoice button with the confirmation answered yes and no print afterwards.
    void issue_invoice()
    {
        // Both answers are queued before the click, in the order in which the questions come.
        prompter.answer_question(true);
        prompter.answer_question(false);
        desk->invoice_button->click();
        settle();
    }

    void settle()
    {
        ASSERT_TRUE(desk->background_tasks->wait_for_all(60));
        // Delivers what finished tasks have queued for the GUI thread; waiting for the tasks alone
        // does not run it.
        QCoreApplication::processEvents();
    }

    // Text that does not parse and a missing "settlements" entry both come back as an empty array,
    // so an empty result does not prove that a valid file was written.
    Json stored() const
    {
        return common::parse_json(vyx::test::read_text_file(payments_dir() / "settlements.json"))
            .value_or(Json::object())
            .value("settlements", Json::array());
    }

    std::optional<look::PromptCall> last_of(PromptKind kind) const
    {
        const auto calls = prompter.calls_of(kind);
        if (calls.empty())
            return std::nullopt;
        return calls.back();
    }

    Agent agent;
    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    std::unique_ptr<billing::DesktopBillingSettings> billing;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{screen()}};
    ScriptedTower host;
    std::vector<QString> dialogs;
    // Sees every modal dialog the desk runs before it is taken as accepted.
    std::function<void(QDialog&)> on_dialog;
    // The desk's prompter when set (one that wraps the scripted one); the desk as the billing page of
    // a workspace, which reloads its list with every refresh of the rows.
    look::Prompter* prompter_in_use = nullptr;
    bool embedded = false;
    // The stand-alone desk's own invoicing settings editor over the fixture's secrets.
    bool offers_invoicing_editor = false;
    std::unique_ptr<SettlementManagerDialog> desk;
};

} // namespace vyx::gui::settlement::test
