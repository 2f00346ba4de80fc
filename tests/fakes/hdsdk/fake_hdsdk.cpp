// A stand-in for the controller maker's Gen6 library with the same exported functions. It records every call
// with its decoded arguments and answers from a script, so the binding's call sequences are tested for real.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps each name unmangled, so it can be looked up by its plain name. Default
// visibility keeps it exported even when the build hides symbols by default.
#define HD_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// The answer prepared for one function name. `times` counts down to 0, and at 0 the script stays
// in the map but record() ignores it.
struct Script
{
    int result = 0;
    int delay_ms = 0;
    int times = -1; // -1: every call
};

// One logged call. The thread is kept as a hash of its id, which is enough to tell whether two
// calls came from the same thread.
struct Entry
{
    std::string text;
    std::uint64_t thread = 0;
};

// Guards every global below. It isn't recursive, so no function may call record() while holding
// it.
std::mutex g_mutex;
std::vector<Entry> g_log;
std::map<std::string, Script> g_scripts;
int g_last_error = 0;
// The next ids to hand out. They start again from 0 in Hd_CreateScreen and Hd_AddProgram, not in
// hdfake_reset.
int g_programs = 0;
int g_areas = 0;
int g_realtime_areas = 0;
// Owns the text behind the pointer that hdfake_entry returns, so the pointer doesn't depend on
// g_log, whose entries move as it grows.
std::string g_entry_copy;

// Turns UTF-16 into quoted UTF-8. A null pointer gives the bare word null, which keeps it distinct
// in the log from an empty string, logged as two quotes.
std::string utf8(const char16_t* text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (const char16_t* p = text; *p; ++p) {
        std::uint32_t c = *p;
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. Reading p[1] stays within the string, because at worst it is the terminator.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes: U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out + "\"";
}

std::string arg(int value)
{
    return std::to_string(value);
}
std::string arg(const char16_t* value)
{
    return utf8(value);
}
// Addresses differ from run to run, so only null or not null is logged and tests can compare whole
// lines.
std::string arg(void* value)
{
    return value ? "ptr" : "null";
}

// Builds the log line, choosing an arg() overload by each argument's type. The fold over the comma
// operator runs left to right, so the arguments keep their order: 1, u"a", 50 and a null void*
// after Cmd_SetLuminance give Cmd_SetLuminance(1, "a", 50, null).
template <typename... Args>
std::string call_text(const char* name, Args... args)
{
    std::string out = std::string(name) + "(";
    bool first = true;
    ((out += (first ? "" : ", ") + arg(args), first = false), ...);
    return out + ")";
}

// Logs the call, applies its script, and gives the scripted result or `fallback`.
int record(const char* name, const std::string& text, int fallback)
{
    // A copy taken under the lock, so the delay and the result can be used after the lock is gone.
    Script script;
    bool scripted = false;
    {
        std::lock_guard guard(g_mutex);
        // Logged before the delay, so a test can see through hdfake_count that a slow call has
        // begun.
        g_log.push_back({text, std::hash<std::thread::id>{}(std::this_thread::get_id())});
        auto it = g_scripts.find(name);
        if (it != g_scripts.end() && it->second.times != 0) {
            script = it->second;
            scripted = true;
            // Only positive counts run down; -1 stays as it is. With times = 2 the first two calls
            // get the scripted result and the third gets the fallback.
            if (it->second.times > 0)
                --it->second.times;
        }
    }
    // Sleeps without the mutex, so other threads can go on logging calls and the test controls
    // still answer meanwhile.
    if (scripted && script.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
    return scripted ? script.result : fallback;
}

} // namespace

// Has to be a macro: __func__ must expand inside the exported function, because that name is both
// the logged text and the key looked up in g_scripts.
#define HD_RECORD(fallback, ...) record(__func__, call_text(__func__, __VA_ARGS__), fallback)

// ---- test controls ----
HD_EXPORT void hdfake_reset()
{
    std::lock_guard guard(g_mutex);
    g_log.clear();
    g_scripts.clear();
    g_last_error = 0;
}
// The next `times` calls of `name` (-1: all) wait `delay_ms` and answer `result`.
HD_EXPORT void hdfake_script(const char* name, int result, int delay_ms, int times)
{
    std::lock_guard guard(g_mutex);
    // Replaces an earlier script of the same name, together with what was left of its count.
    g_scripts[name] = {result, delay_ms, times};
}
HD_EXPORT void hdfake_set_last_error(int code)
{
    std::lock_guard guard(g_mutex);
    g_last_error = code;
}
HD_EXPORT int hdfake_count()
{
    std::lock_guard guard(g_mutex);
    return static_cast<int>(g_log.size());
}
HD_EXPORT const char* hdfake_entry(int index)
{
    std::lock_guard guard(g_mutex);
    // An index out of range gives an empty string. The returned pointer holds only until the next
    // hdfake_entry call, so copy the text before asking for another entry.
    g_entry_copy = index >= 0 && index < static_cast<int>(g_log.size()) ? g_log[index].text : std::string();
    return g_entry_copy.c_str();
}
HD_EXPORT std::uint64_t hdfake_entry_thread(int index)
{
    std::lock_guard guard(g_mutex);
    return index >= 0 && index < static_cast<int>(g_log.size()) ? g_log[index].thread : 0;
}

// ---- the library's functions ----
HD_EXPORT int Hd_GetSDKLastError()
{
    std::lock_guard guard(g_mutex);
    // Logs by hand instead of going through record(), so hdfake_script has no effect here: the
    // answer is what hdfake_set_last_error stored, and reading it doesn't clear it.
    g_log.push_back({"Hd_GetSDKLastError()", std::hash<std::thread::id>{}(std::this_thread::get_id())});
    return g_last_error;
}
HD_EXPORT int Cmd_IsCardOnline(int a, const char16_t* t, void* p)
{
    return HD_RECORD(0, a, t, p);
}
HD_EXPORT int Cmd_TestScreen(int a, const char16_t* t, int s, void* p)
{
    return HD_RECORD(0, a, t, s, p);
}
HD_EXPORT int Cmd_ClearScreen(int a, const char16_t* t, void* p)
{
    return HD_RECORD(0, a, t, p);
}
HD_EXPORT int Cmd_ClearRealtimeArea(int a, const char16_t* t, void* p)
{
    return HD_RECORD(0, a, t, p);
}
HD_EXPORT int Cmd_AdjustTime(int a, const char16_t* t, void* p)
{
    return HD_RECORD(0, a, t, p);
}
HD_EXPORT int Cmd_SetLuminance(int a, const char16_t* t, int v, void* p)
{
    return HD_RECORD(0, a, t, v, p);
}
HD_EXPORT int Cmd_SetDigitState(int a, const char16_t* t, int i, int m, int w, int d, void* p)
{
    return HD_RECORD(0, a, t, i, m, w, d, p);
}
HD_EXPORT int Hd_CreateScreen(int w, int h, int c, int g, int card, void* p, int z)
{
    {
        // The inner block releases the mutex before HD_RECORD, which locks it again in record().
        // The other functions that hand out ids do the same.
        std::lock_guard guard(g_mutex);
        g_programs = 0;
        g_realtime_areas = 0;
    }
    return HD_RECORD(0, w, h, c, g, card, p, z);
}
HD_EXPORT int Hd_AddProgram(void* p, int a, int b, void* q, int z)
{
    int id;
    {
        std::lock_guard guard(g_mutex);
        // Ids count from 0, and each new program starts its areas at 0 again. The id is used up
        // even when a script replaces the returned value.
        id = g_programs++;
        g_areas = 0;
    }
    return HD_RECORD(id, p, a, b, q, z);
}
HD_EXPORT int Hd_AddArea(int program, int x, int y, int w, int h, void* p, int a, int b, void* q, int z)
{
    int id;
    {
        std::lock_guard guard(g_mutex);
        // Numbered within the latest Hd_AddProgram; the `program` argument is only logged.
        id = g_areas++;
    }
    return HD_RECORD(id, program, x, y, w, h, p, a, b, q, z);
}
HD_EXPORT int Hd_AddSimpleTextAreaItem(int area, const char16_t* text, int colour, int a, int style,
                                       const char16_t* font, int height, int entry, int speed, int exit,
                                       int hold, void* p, int z)
{
    return HD_RECORD(0, area, text, colour, a, style, font, height, entry, speed, exit, hold, p, z);
}
HD_EXPORT int Hd_AddTimeAreaItem(int area, int a, int b, int c, int d, int e, int f, int g, int colour,
                                 const char16_t* font, int height, int h, int i, void* p, int z)
{
    return HD_RECORD(0, area, a, b, c, d, e, f, g, colour, font, height, h, i, p, z);
}
HD_EXPORT int Hd_AddDigitAreaItem(int area, int a, int b, int c, int d, int e, int f, int g, int colour,
                                  int h, int i, int j, const char16_t* w1, int k, const char16_t* w2, int l,
                                  int m, int y, const char16_t* font, int height, const char16_t* w3, int z)
{
    return HD_RECORD(0, area, a, b, c, d, e, f, g, colour, h, i, j, w1, k, w2, l, m, y, font, height, w3, z);
}
#ifndef HDFAKE_WITHOUT_GET_COLOR
// Defining HDFAKE_WITHOUT_GET_COLOR builds a library that lacks this export, so a lookup of the
// name fails.
HD_EXPORT int Hd_GetColor(int r, int g, int b)
{
    // Packs red into the lowest byte: 255, 128, 0 gives 255 + 128 * 256 = 33023.
    return HD_RECORD(r | (g << 8) | (b << 16), r, g, b);
}
#endif
HD_EXPORT int Hd_SendScreen(int a, const char16_t* t, void* p, void* q, int z)
{
    return HD_RECORD(0, a, t, p, q, z);
}
HD_EXPORT int Hd_Rt_AddRealAreaToScreen(int x, int y, int w, int h, int a)
{
    int id;
    {
        std::lock_guard guard(g_mutex);
        // Counted apart from the areas of Hd_AddArea, so both kinds can have an id 0.
        id = g_realtime_areas++;
    }
    return HD_RECORD(id, x, y, w, h, a);
}
HD_EXPORT int Hd_Rt_SendScreen(int a, const char16_t* t, void* p, void* q, int z)
{
    return HD_RECORD(0, a, t, p, q, z);
}
HD_EXPORT int Hd_Rt_SendRealTimeImage(int a, const char16_t* t, int area, int b, int c, int d, int x, int y,
                                      int w, int h, const char16_t* file, int e, int f, int g, int i, int j,
                                      void* p)
{
    // The library reads the image from the file during this call: record how big it is now.
    std::string text = call_text(__func__, a, t, area, b, c, d, x, y, w, h, file, e, f, g, i, j, p);
    std::string path = utf8(file);
    // Cuts off the quotes that utf8() puts round the text, as they aren't part of the file name.
    path = path.size() >= 2 ? path.substr(1, path.size() - 2) : std::string();
    std::error_code ec;
    // The error_code overload doesn't throw for a file that can't be read; the log then says
    // size=none.
    const auto size = std::filesystem::file_size(path, ec);
    text += " size=" + (ec ? std::string("none") : std::to_string(size));
    return record(__func__, text, 0);
}
