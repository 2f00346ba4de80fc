/*
 * Drives a Huidu LED controller through a vendor library loaded at run time. Creating a HuiduSdk
 * registers the digit font, finds the library and binds its functions into a table; after that,
 * its methods translate requests into calls on that table. Screens are built up inside the library
 * by several calls and then sent, so the methods hold one process-wide lock while they do it. The
 * object remembers the size and area of the real-time layer it last prepared, which tells
 * send_bitmap whether it can send at once; installing a clock or a scrolling text clears that
 * memory.
 */
#include "led/huidu_sdk.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>

#include <QLibrary>
#include <QString>

#include "app/paths.h"
#include "led/mono_bitmap_bmp.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vyx::led
{

namespace
{

using Wide = const char16_t*;
using Ptr = void*;

std::u16string wide(const std::string& text)
{
    return QString::fromStdString(text).toStdU16String();
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string trimmed(const std::string& text)
{
    return qs(text).trimmed().toStdString();
}

// Counts Unicode code points, not bytes or UTF-16 units: "Á1" counts 2 although it takes 3 bytes
// in UTF-8. The widths of the number areas are derived from it.
int char_count(const std::string& text)
{
    return static_cast<int>(qs(text).toUcs4().size());
}

} // namespace

// Every library function with its argument types as bound.
struct HuiduSdkFunctions
{
    // The signatures must match the library's exports exactly, since the addresses are cast to
    // them without a check. As used below, commands and sends return 0 on success, while calls
    // that add something return an id that is negative on failure.
    int (*Hd_GetSDKLastError)();
    int (*Cmd_IsCardOnline)(int, Wide, Ptr);
    int (*Cmd_TestScreen)(int, Wide, int, Ptr);
    int (*Cmd_ClearScreen)(int, Wide, Ptr);
    int (*Cmd_ClearRealtimeArea)(int, Wide, Ptr);
    int (*Cmd_AdjustTime)(int, Wide, Ptr);
    int (*Cmd_SetLuminance)(int, Wide, int, Ptr);
    int (*Cmd_SetDigitState)(int, Wide, int, int, int, int, Ptr);
    int (*Hd_CreateScreen)(int, int, int, int, int, Ptr, int);
    int (*Hd_AddProgram)(Ptr, int, int, Ptr, int);
    int (*Hd_AddArea)(int, int, int, int, int, Ptr, int, int, Ptr, int);
    int (*Hd_AddSimpleTextAreaItem)(int, Wide, int, int, int, Wide, int, int, int, int, int, Ptr, int);
    int (*Hd_AddTimeAreaItem)(int, int, int, int, int, int, int, int, int, Wide, int, int, int, Ptr, int);
    int (*Hd_AddDigitAreaItem)(int, int, int, int, int, int, int, int, int, int, int, int, Wide, int, Wide,
                               int, int, int, Wide, int, Ptr, int);
    int (*Hd_GetColor)(int, int, int);
    int (*Hd_SendScreen)(int, Wide, Ptr, Ptr, int);
    int (*Hd_Rt_AddRealAreaToScreen)(int, int, int, int, int);
    int (*Hd_Rt_SendScreen)(int, Wide, Ptr, Ptr, int);
    int (*Hd_Rt_SendRealTimeImage)(int, Wide, int, int, int, int, int, int, int, int, Wide, int, int, int,
                                   int, int, Ptr);
#ifndef _WIN32
    // Keeps the loader object for as long as the function table that was filled through it.
    std::unique_ptr<QLibrary> library;
#endif
};

// One lock for the whole process, because the calls that build a screen carry no handle to it and
// two sequences must not mix. It is recursive, so a caller may hold it around several methods that
// take it themselves.
std::recursive_mutex& huidu_sdk_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace
{

class PlatformFontRegistrar final : public FontRegistrar
{
public:
#ifdef _WIN32
    bool needed() const override
    {
        return true;
    }
    bool register_private_font(const std::filesystem::path& path) override
    {
        // 16 = FR_PRIVATE: the font is visible to this process only.
        return AddFontResourceExW(path.wstring().c_str(), 16, nullptr) > 0;
    }
#else
    bool needed() const override
    {
        return false;
    }
    bool register_private_font(const std::filesystem::path&) override
    {
        return false;
    }
#endif
};

// Guards the path below, which doubles as the mark that the font is registered in this process.
std::mutex g_font_mutex;
std::optional<std::filesystem::path> g_private_font_path;

} // namespace

FontRegistrar& platform_font_registrar()
{
    static PlatformFontRegistrar registrar;
    return registrar;
}

// Registers the digit font at most once per process. Where no registration is needed it returns
// without a mark. A missing file or a refused registration throws and also leaves the mark unset,
// so the next call tries again.
void register_running_time_font(FontRegistrar& registrar, const std::filesystem::path& resource_root)
{
    std::lock_guard guard(g_font_mutex);
    if (g_private_font_path || !registrar.needed())
        return;
    const auto path = resource_root / "led" / "vendor" / "VYXLedDigits.ttf";
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && registrar.register_private_font(path)) {
        g_private_font_path = path;
        return;
    }
    throw HuiduSdkUnavailable("A teljes méretű LED számkészlet nem tölthető be.");
}

std::optional<std::filesystem::path> find_huidu_sdk_in(const std::filesystem::path& resource_root)
{
    // Only the folders supplied with the program: a library is never loaded from a scratch folder.
    const std::filesystem::path relative[] = {"led/vendor/HDSDK.dll", "vendor/HDSDK.dll"};
    // Order decides when several copies exist: led/vendor below the resource root comes first,
    // then vendor, then the same two names below led. The error_code overload turns an unreadable
    // path into "not found" instead of an exception.
    for (const auto& base : {resource_root, resource_root / "led"}) {
        for (const auto& rel : relative) {
            std::error_code ec;
            const auto candidate = base / rel;
            if (std::filesystem::is_regular_file(candidate, ec))
                return std::filesystem::absolute(candidate, ec);
        }
    }
    return std::nullopt;
}

// Outside Windows no library is found, so a HuiduSdk made with the default environment throws
// there. One with an explicit library can still be created.
std::optional<std::filesystem::path> find_huidu_sdk()
{
#ifdef _WIN32
    return find_huidu_sdk_in(app::resource_root());
#else
    return std::nullopt;
#endif
}

// The library search and the font registration are passed as functions and run when a HuiduSdk is
// created, so their errors appear there and not here.
HuiduSdkEnvironment default_huidu_environment()
{
    return {[] { return find_huidu_sdk(); },
            [] { register_running_time_font(platform_font_registrar(), app::resource_root()); }};
}

// Uses the given file without searching and registers no font. The path is captured by value, so
// the environment can outlive the caller's variable.
HuiduSdkEnvironment huidu_environment_with_library(std::filesystem::path library)
{
    return {[library] { return std::optional<std::filesystem::path>(library); }, [] {}};
}

namespace
{

void load_functions(HuiduSdkFunctions& fn, const std::filesystem::path& path)
{
#ifdef _WIN32
    // Dependencies are looked up beside the DLL and in System32 only, never in the working folder.
    HMODULE module = LoadLibraryExW(std::filesystem::absolute(path).wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        // Read before any other call, since a later Windows call may overwrite it.
        const DWORD code = GetLastError();
        wchar_t* buffer = nullptr;
        // With the allocate flag, Windows creates the buffer and stores its address through the
        // pointer passed; it must be released with LocalFree. If no text exists for the code, the
        // number itself is reported.
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
        if (buffer)
            LocalFree(buffer);
        throw HuiduSdkUnavailable("A Huidu Gen6 SDK nem tölthető be: " + text.toStdString());
    }
    auto resolve = [module](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
#else
    auto library =
        std::make_unique<QLibrary>(QString::fromStdString(std::filesystem::absolute(path).string()));
    if (!library->load())
        throw HuiduSdkUnavailable("A Huidu Gen6 SDK nem tölthető be: " +
                                  library->errorString().toStdString());
    // The table takes ownership in the next line, but the loader object stays where it is, so the
    // plain pointer remains valid for resolve.
    QLibrary* raw = library.get();
    fn.library = std::move(library);
    auto resolve = [raw](const char* name) { return reinterpret_cast<void*>(raw->resolve(name)); };
#endif
    // Stops at the first function the library lacks and names it in the error. When load_functions
    // returns, every slot is filled, so the methods call them without testing for null.
    auto bind = [&](auto& slot, const char* name) {
        void* address = resolve(name);
        if (!address)
            throw HuiduSdkUnavailable(std::string("A Huidu Gen6 SDK nem tölthető be: hiányzó függvény: ") +
                                      name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
// The field's name is also the export's name, so the two cannot drift apart. A new function needs
// a field in the table and a line here.
#define VYX_BIND(name) bind(fn.name, #name)
    VYX_BIND(Hd_GetSDKLastError);
    VYX_BIND(Cmd_IsCardOnline);
    VYX_BIND(Cmd_TestScreen);
    VYX_BIND(Cmd_ClearScreen);
    VYX_BIND(Cmd_ClearRealtimeArea);
    VYX_BIND(Cmd_AdjustTime);
    VYX_BIND(Cmd_SetLuminance);
    VYX_BIND(Cmd_SetDigitState);
    VYX_BIND(Hd_CreateScreen);
    VYX_BIND(Hd_AddProgram);
    VYX_BIND(Hd_AddArea);
    VYX_BIND(Hd_AddSimpleTextAreaItem);
    VYX_BIND(Hd_AddTimeAreaItem);
    VYX_BIND(Hd_AddDigitAreaItem);
    VYX_BIND(Hd_GetColor);
    VYX_BIND(Hd_SendScreen);
    VYX_BIND(Hd_Rt_AddRealAreaToScreen);
    VYX_BIND(Hd_Rt_SendScreen);
    VYX_BIND(Hd_Rt_SendRealTimeImage);
#undef VYX_BIND
}

} // namespace

// The steps run in this order and each of them may throw, in which case no object exists. Empty
// hooks are allowed: a missing font step is skipped, and a missing search counts as no library. No
// contact is made with the controller yet.
HuiduSdk::HuiduSdk(const std::string& host, int port, const HuiduSdkEnvironment& environment)
    : m_host(trimmed(host)), m_port(port), m_fn(std::make_unique<HuiduSdkFunctions>())
{
    if (environment.register_font)
        environment.register_font();
    const auto library = environment.find_library ? environment.find_library() : std::nullopt;
    if (!library)
        throw HuiduSdkUnavailable("A Huidu Gen6 SDK (HDSDK.dll) nem található.");
    load_functions(*m_fn, *library);
}

HuiduSdk::~HuiduSdk() = default;

// The default port is left out: the text is the bare host for it and host:port for any other.
std::string HuiduSdk::target() const
{
    return m_port == DEFAULT_HUIDU_PORT ? m_host : m_host + ":" + std::to_string(m_port);
}

// Call with the SDK lock held: the error code is fetched in a second call, and another thread's
// command in between could replace it.
void HuiduSdk::check_status(int status, const char* action)
{
    if (status != 0)
        throw HuiduSdkError(std::string(action) +
                            " sikertelen (SDK hibakód: " + std::to_string(m_fn->Hd_GetSDKLastError()) + ").");
}

// Hands a valid id back, so it can be wrapped around the call that creates it. Only negative ids
// are errors; 0 is a normal id.
int HuiduSdk::check_id(int id, const char* message)
{
    if (id < 0)
        throw HuiduSdkError(message);
    return id;
}

int HuiduSdk::last_error_code()
{
    std::lock_guard guard(huidu_sdk_lock());
    return m_fn->Hd_GetSDKLastError();
}

// Returns true or throws; it never returns false. Callers that want a yes or no have to catch, as
// is_huidu_controller does.
bool HuiduSdk::is_online()
{
    std::lock_guard guard(huidu_sdk_lock());
    // Kept in a variable because the library receives a pointer into it, which must stay valid
    // during the call. The other methods do the same with their texts.
    const auto t = wide(target());
    check_status(m_fn->Cmd_IsCardOnline(0, t.c_str(), nullptr), "Kapcsolatellenőrzés");
    return true;
}

void HuiduSdk::test_screen(int style)
{
    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    check_status(m_fn->Cmd_TestScreen(0, t.c_str(), style, nullptr), "Kijelzőteszt");
}

void HuiduSdk::clear_screen()
{
    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    check_status(m_fn->Cmd_ClearScreen(0, t.c_str(), nullptr), "Kijelző törlése");
}

void HuiduSdk::set_brightness(int brightness)
{
    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    // Values outside 1 to 100 are moved to the nearest limit, so 0 gives the darkest setting, 1,
    // and not an error.
    check_status(m_fn->Cmd_SetLuminance(0, t.c_str(), std::clamp(brightness, 1, 100), nullptr),
                 "Fényerő beállítása");
}

// Creates a screen with one real-time area covering it and sends it to the controller, so that
// single pictures can follow.
void HuiduSdk::prepare_realtime(int width, int height)
{
    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    check_status(
        m_fn->Hd_CreateScreen(width, height, SINGLE_COLOR, NO_GRAYSCALE, HD_E62_CARD_TYPE, nullptr, 0),
        "Valós idejű kijelző létrehozása");
    const int area = m_fn->Hd_Rt_AddRealAreaToScreen(0, 0, width, height, 1);
    if (area < 0)
        throw HuiduSdkError("A valós idejű kijelzőterület nem hozható létre (SDK hibakód: " +
                            std::to_string(m_fn->Hd_GetSDKLastError()) + ").");
    check_status(m_fn->Hd_Rt_SendScreen(0, t.c_str(), nullptr, nullptr, 0),
                 "Valós idejű kijelző inicializálása");
    // Stored only after the upload succeeded, so a failed attempt is not taken for a prepared
    // layer of the new size.
    m_area_index = area;
    m_screen_size = std::pair{width, height};
}

// Uploads two timing programs, the first with one decimal and the start number, the second with
// two decimals over the full width, and then adds a real-time layer for pictures. The order in
// which the programs are added is part of the result.
void HuiduSdk::install_running_and_final_programs(int width, int height, const std::string& prefix)
{
    std::string core = prefix;
    if (!core.empty() && core.back() == '.')
        core.pop_back();
    // Decided without the closing dot: "7." has one character and gets the roomier layout, "12."
    // has two and gets the compact one.
    const bool compact = char_count(core) > 1;
    const int n = char_count(prefix);
    int prefix_width = 0;
    if (!prefix.empty()) {
        // The dot counts for the width: "7." needs 2 * 7 + 4 = 18 pixels. The result is at least
        // 12 but never more than half the screen, so the time keeps the other half. Without a
        // prefix the width stays 0.
        const int wanted =
            compact ? n * RUNNING_START_ORDER_CHAR_WIDTH + RUNNING_START_ORDER_PADDING : n * 7 + 4;
        prefix_width = std::min(width / 2, std::max(12, wanted));
    }
    const int time_font_height = height + RUNNING_TIME_FONT_EXTRA_HEIGHT;
    const int prefix_font_height = compact ? height : height + RUNNING_START_ORDER_EXTRA_HEIGHT;

    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    const auto time_font = wide(RUNNING_TIME_FONT);
    const auto prefix_font = wide(RUNNING_START_ORDER_FONT);
    const auto prefix_text = wide(prefix);
    // A leftover real-time picture is cleared before the new programs are built and sent.
    check_status(m_fn->Cmd_ClearRealtimeArea(0, t.c_str(), nullptr), "Clear previous display layer");
    check_status(
        m_fn->Hd_CreateScreen(width, height, SINGLE_COLOR, NO_GRAYSCALE, HD_E62_CARD_TYPE, nullptr, 0),
        "Create timing programs");
    const int colour = m_fn->Hd_GetColor(255, 0, 0);
    for (const int decimals : {1, 2}) {
        const bool with_prefix = decimals == 1;
        const int program =
            check_id(m_fn->Hd_AddProgram(nullptr, 0, 5, nullptr, 0), "Timing program cannot be created.");
        // The digits start where the start number ends: on a 64 pixel screen with "7." they have x
        // = 18 and 46 pixels. The second program starts at 0.
        const int x = with_prefix ? prefix_width : 0;
        const int digit_area =
            check_id(m_fn->Hd_AddArea(program, x, 0, width - x, height, nullptr, 0, 5, nullptr, 0),
                     "Timing digit area cannot be created.");
        // The largest fraction for the number of digits, passed together with 9999 as the whole
        // part.
        const int max_decimal = decimals == 1 ? 9 : 99;
        check_id(m_fn->Hd_AddDigitAreaItem(digit_area, 0, 1, 0, 0, 9999, max_decimal, decimals, colour, 9999,
                                           max_decimal, 0, nullptr, 0, nullptr, 0, 0, RUNNING_TIME_Y_OFFSET,
                                           time_font.c_str(), time_font_height, nullptr, 0),
                 "Timing digit item cannot be created.");
        if (with_prefix && !prefix.empty()) {
            const int area =
                check_id(m_fn->Hd_AddArea(program, 0, 0, prefix_width, height, nullptr, 0, 5, nullptr, 0),
                         "Timing start number cannot be created.");
            check_id(m_fn->Hd_AddSimpleTextAreaItem(area, prefix_text.c_str(), colour, 0, 260,
                                                    prefix_font.c_str(), prefix_font_height, 0, 25, 0, 255,
                                                    nullptr, 0),
                     "Timing start number cannot be created.");
        }
    }
    check_status(m_fn->Hd_SendScreen(0, t.c_str(), nullptr, nullptr, 0), "Upload timing programs");
    const int realtime = m_fn->Hd_Rt_AddRealAreaToScreen(0, 0, width, height, 1);
    if (realtime < 0)
        throw HuiduSdkError("Result realtime area cannot be created.");
    check_status(m_fn->Hd_Rt_SendScreen(0, t.c_str(), nullptr, nullptr, 0), "Prepare result realtime layer");
    // Recorded so that a following send_bitmap of the same size goes straight to the picture.
    // Otherwise it would call prepare_realtime, which creates and sends another screen.
    m_screen_size = std::pair{width, height};
    m_area_index = realtime;
}

void HuiduSdk::install_clock_program(int width, int height)
{
    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    const auto font = wide(NATIVE_TIME_FONT);
    // The clock item is given no time value, so the controller's own time is set before the
    // program is installed.
    check_status(m_fn->Cmd_AdjustTime(0, t.c_str(), nullptr), "Adjust controller time");
    check_status(m_fn->Cmd_ClearRealtimeArea(0, t.c_str(), nullptr), "Clear previous display layer");
    check_status(
        m_fn->Hd_CreateScreen(width, height, SINGLE_COLOR, NO_GRAYSCALE, HD_E62_CARD_TYPE, nullptr, 0),
        "Create clock screen");
    const char* failed = "Native clock program cannot be created.";
    const int program = check_id(m_fn->Hd_AddProgram(nullptr, 0, 5, nullptr, 0), failed);
    const int area =
        check_id(m_fn->Hd_AddArea(program, 0, 0, width, height, nullptr, 0, 5, nullptr, 0), failed);
    const int colour = m_fn->Hd_GetColor(255, 0, 0);
    // The font is 3 pixels lower than the screen but at least 8: height 32 gives 29, and height 10
    // gives 8.
    check_id(m_fn->Hd_AddTimeAreaItem(area, 0, 0, 0, 0, 0, 1, 0, colour, font.c_str(),
                                      std::max(8, height - 3), 0, 0, nullptr, 0),
             failed);
    check_status(m_fn->Hd_SendScreen(0, t.c_str(), nullptr, nullptr, 0), "Upload native clock");
    // The screen built here has no real-time area, so the next send_bitmap must prepare one again,
    // whatever its size.
    m_screen_size.reset();
    m_area_index.reset();
}

void HuiduSdk::install_scrolling_text_program(int width, int height, const std::string& text,
                                              const std::optional<std::string>& start_order, bool scroll,
                                              std::optional<int> font_height, const std::string& font_name)
{
    // Without a given size the text takes the full height; a request of 40 on a 16 pixel screen
    // becomes 16. The upper limit is at least 8, because std::clamp requires that the lower limit
    // does not exceed it.
    const int size = std::clamp(font_height.value_or(height), 8, std::max(8, height));
    const std::string font = font_name.empty() ? std::string("Arial") : font_name;
    QString shown = qs(text);
    // Line breaks become spaces, so the text stays on one line. Text that is empty after trimming
    // is replaced by a dash, so the item always has something to show.
    shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown = shown.trimmed();
    if (shown.isEmpty())
        shown = QStringLiteral("-");
    std::string order = start_order ? trimmed(*start_order) : std::string();
    // "0", blank text and no value all mean that there is no start number; the text then begins at
    // the left edge.
    if (order == "0")
        order.clear();

    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    check_status(m_fn->Cmd_ClearRealtimeArea(0, t.c_str(), nullptr), "Clear previous display layer");
    check_status(
        m_fn->Hd_CreateScreen(width, height, SINGLE_COLOR, NO_GRAYSCALE, HD_E62_CARD_TYPE, nullptr, 0),
        "Görgetett szöveg létrehozása");
    const int program = check_id(m_fn->Hd_AddProgram(nullptr, 0, 5, nullptr, 0),
                                 "A görgetett szöveg programja nem hozható létre.");
    const int colour = m_fn->Hd_GetColor(255, 0, 0);
    int text_x = 0;
    if (!order.empty()) {
        const std::string order_text = order + ".";
        // "12" is drawn as "12." and needs 3 * 8 + 4 = 28 pixels, limited to a third of the
        // screen: 28 on a width of 128, but 21 on a width of 64.
        const int order_width = std::min(width / 3, char_count(order_text) * 8 + 4);
        const char* failed = "A görgetett név startszáma nem hozható létre.";
        const int area =
            check_id(m_fn->Hd_AddArea(program, 0, 0, order_width, height, nullptr, 0, 5, nullptr, 0), failed);
        const auto wide_order = wide(order_text);
        const auto arial = wide("Arial");
        check_id(m_fn->Hd_AddSimpleTextAreaItem(area, wide_order.c_str(), colour, 0, 260, arial.c_str(),
                                                height, 0, 25, 0, 999999, nullptr, 0),
                 failed);
        // Two pixels stay free between number and text. On a width of 128 with "12", the text area
        // starts at 30 and is 98 wide.
        text_x = order_width + 2;
    }
    const char* failed = "A folyamatosan görgetett szöveg nem hozható létre.";
    const int area = check_id(
        m_fn->Hd_AddArea(program, text_x, 0, width - text_x, height, nullptr, 0, 5, nullptr, 0), failed);
    const auto wide_text = shown.toStdU16String();
    const auto wide_font = wide(font);
    // The three arguments that depend on scroll belong together and must change together. The
    // values for standing text are the ones the start number above uses.
    check_id(m_fn->Hd_AddSimpleTextAreaItem(area, wide_text.c_str(), colour, 0, 4, wide_font.c_str(), size,
                                            scroll ? 202 : 0, 25, scroll ? 201 : 0, scroll ? 0 : 999999,
                                            nullptr, 0),
             failed);
    check_status(m_fn->Hd_SendScreen(0, t.c_str(), nullptr, nullptr, 0), "Görgetett szöveg telepítése");
    m_screen_size.reset();
    m_area_index.reset();
}

void HuiduSdk::set_digit_value(double value, int decimal_digits, int area_index)
{
    const int digits = std::clamp(decimal_digits, 0, 3);
    int factor = 1;
    for (int i = 0; i < digits; ++i)
        factor *= 10;
    // Round half to even, as the scoreboard always has.
    double scaled = std::isfinite(value) ? std::nearbyint(value * factor) : 0.0;
    // Negative values become 0. The upper limit lies below the largest int, so both casts fit even
    // with no decimals.
    scaled = std::clamp(scaled, 0.0, 2.0e9);
    const long long whole_scaled = static_cast<long long>(scaled);
    const int whole = static_cast<int>(whole_scaled / factor);
    const int decimal = static_cast<int>(whole_scaled % factor);

    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    check_status(m_fn->Cmd_SetDigitState(0, t.c_str(), area_index, 2, whole, decimal, nullptr),
                 "Digitális idő frissítése");
}

void HuiduSdk::send_bitmap(const MonoBitmap& bitmap, const std::filesystem::path& path)
{
    const std::pair size{bitmap.width(), bitmap.height()};
    // An unset size also differs, so the first picture and the first one after a clock or
    // scrolling text prepare the layer. Later pictures of the same size skip this, which saves
    // creating and sending a screen for each one.
    if (m_screen_size != size)
        prepare_realtime(size.first, size.second);
    // The library is given a path and not pixels, so the file must be complete before the call
    // below. Calls that share a path overwrite each other's picture, since the file is written
    // before the lock is taken.
    write_mono_bitmap_bmp(bitmap, path);

    std::lock_guard guard(huidu_sdk_lock());
    const auto t = wide(target());
    const auto file = path.u16string();
    check_status(m_fn->Hd_Rt_SendRealTimeImage(0, t.c_str(), m_area_index.value_or(0), 1, SINGLE_COLOR,
                                               NO_GRAYSCALE, 0, 0, size.first, size.second, file.c_str(), 0,
                                               250, 0, 0, 0, nullptr),
                 "Kép küldése");
}

// The environment is copied into the returned function, which may therefore be kept and called
// later. Each call creates a new HuiduSdk, with the library search and binding done again, and
// passes on what its constructor throws.
HuiduControllerFactory huidu_sdk_factory(HuiduSdkEnvironment environment)
{
    return [environment](const std::string& host, int port) -> std::unique_ptr<HuiduController> {
        return std::make_unique<HuiduSdk>(host, port, environment);
    };
}

} // namespace vyx::led
