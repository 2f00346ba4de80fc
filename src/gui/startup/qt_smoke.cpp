/*
 * Checks that Qt's widgets load by polishing one label, then turns the outcome into an exit code
 * and an optional result file. The platform must be chosen before the application object exists,
 * so run_qt_smoke() sets the environment first, unless the caller has already chosen one. A caught
 * exception becomes the report text instead of ending the process.
 */
#include "gui/startup/qt_smoke.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/stacktrace.hpp>

#include <QApplication>
#include <QLabel>

namespace vyx::gui::startup
{
namespace
{

std::string load_widget_stack(int argc, char** argv)
{
    std::unique_ptr<QApplication> owned;
    if (!QApplication::instance()) {
        // Only the program path: the smoke test must not react to other switches.
        static int app_argc = 1;
        // QApplication keeps referring to argc and argv for its whole life, hence the statics.
        static char* app_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("vyx-kavro-manager"), nullptr};
        owned = std::make_unique<QApplication>(app_argc, app_argv);
    }
    QLabel label(QStringLiteral("VYX Qt smoke"));
    label.ensurePolished();
    QApplication::processEvents();
    return "OK\n";
}

bool write_result(const std::filesystem::path& path, const std::string& text)
{
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first lets a buffered write error show in the returned stream state.
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

int run_qt_smoke(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string result;
    int exit_code = 0;
    try {
        result = load_widget_stack(argc, argv);
    } catch (const std::exception& error) {
        std::ostringstream trace;
        trace << error.what() << "\n" << boost::stacktrace::stacktrace();
        result = trace.str();
        exit_code = QT_SMOKE_LOAD_FAILED;
    }

    if (const char* target = std::getenv("VYX_QT_SMOKE_RESULT"); target && *target) {
        // An unwritable report outranks a load failure: 71 then becomes 72.
        if (!write_result(target, result))
            exit_code = QT_SMOKE_RESULT_NOT_WRITABLE;
    }
    return exit_code;
}

} // namespace vyx::gui::startup
