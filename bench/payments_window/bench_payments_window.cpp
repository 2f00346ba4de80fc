// Opening the payments window over an event's cached charges: construction, the cache load, the
// checkout tree and the first painted frame, with 1,000 riders and 5,000 items.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <xlsxwriter.h>

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/payments_window/payments_window.h"
#include "portal/event_sources.h"

namespace
{

namespace fs = std::filesystem;

// Also the row count the paint loop waits for, so the workbook has to load as exactly this many
// rows.
constexpr int RIDERS = 1000;

// One horse per rider: a box fee, two entry fees and two starts, so five items a row.
void write_charges(const fs::path& file)
{
    // libxlsxwriter does not create missing folders, so they have to exist before it writes.
    fs::create_directories(file.parent_path());
    lxw_workbook* book = workbook_new(file.string().c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Fizetés");
    const char* headings[] = {"Igszám",         "Lovas neve",     "Startszám",  "Ló neve",    "Boxdíj",
                              "Nevezési díj 1", "Nevezési díj 2", "1.) 100 cm", "2.) 110 cm", "Összesen"};
    for (int c = 0; c < 10; ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c], nullptr);
    // Row 0 holds the headings, so riders start at 1 and their ids run from 100001 to 101000.
    for (int r = 1; r <= RIDERS; ++r) {
        const std::string id = std::to_string(100000 + r);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, id.c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 1, ("Lovas " + id).c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 2, ("H" + id).c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 3, ("Ló " + id).c_str(), nullptr);
        // Columns 4 to 8 get 4,000, 5,000, 6,000, 7,000 and 8,000; their sum is the 30,000 written
        // as the total in column 9.
        for (int c = 4; c < 9; ++c)
            worksheet_write_number(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), 1000.0 * c,
                                   nullptr);
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 9, 30000.0, nullptr);
    }
    workbook_close(book);
}

// Counts the paints of the checkout tree once its rows are in.
class PaintWatch final : public QObject
{
public:
    // Set by the first paint after armed and never cleared, so each iteration takes a new watch.
    bool painted = false;
    bool armed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (armed && event->type() == QEvent::Paint)
            painted = true;
        // The base version returns false, so the event still reaches the viewport and the frame is
        // really painted.
        return QObject::eventFilter(watched, event);
    }
};

void BM_OpenFromCache(benchmark::State& state)
{
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    ::setenv("VYX_APP_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("VYX_OUTPUT_DIR", (root / "output").c_str(), 1);
    // The path joins the data folder set above with event 555, the number given to the window.
    write_charges(root / "data/events/555/payments_cache/charges.xlsx");
    // The services are made outside the loop because each window is given pointers to them.
    vyx::app::SettingsStore settings(root / "settings.ini");
    vyx::app::MemorySecretStore secrets;
    secrets.write(vyx::portal::SECRET_CHARGES_PROGRAM_KEY, "0123456789ABCDEF0123456789ABCDEF");
    vyx::gui::look::ScriptedPrompter prompter;
    vyx::gui::look::FixedScreenProvider screens({vyx::gui::look::ScreenInfo{
        QStringLiteral("main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}});

    std::size_t items = 0;
    for (auto _ : state) {
        vyx::gui::payments_window::PaymentsWindowDeps deps;
        deps.settings = &settings;
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.screens = &screens;
        // Answers a dialog at once, as no user is there to close it.
        deps.dialog_runner = [](QDialog&) { return 0; };
        // No initial refresh: the window shows the cache and leaves the download to its timer.
        auto window = std::make_unique<vyx::gui::payments_window::PaymentsWindow>(
            deps, nullptr, nullptr, std::string("555"), std::nullopt, nlohmann::json::array(),
            nlohmann::json::array(), false, false);
        PaintWatch watch;
        // Scroll areas paint their content on the viewport, so the filter sits there and not on
        // the tree.
        window->checkout_tree->viewport()->installEventFilter(&watch);
        window->show();
        while (!watch.painted) {
            QCoreApplication::processEvents();
            // Arms once, when all rows are in, so paints of the unfilled tree do not count.
            // update() then queues a new paint; without it the loop could wait for one that had
            // already passed.
            if (!watch.armed && window->payment_rows().size() == RIDERS) {
                watch.armed = true;
                window->checkout_tree->viewport()->update();
            }
        }
        // Counting the items and destroying the window stay out of the time.
        state.PauseTiming();
        items = window->checkout_payment_items().size();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_OpenFromCache)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads the variable when QApplication is constructed, so it has to be set first; a value
    // already set is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
