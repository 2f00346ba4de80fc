/*
 * Loads the fake controller library and resolves its hdfake_ functions into plain pointers, so a
 * test can script answers and read back what the binding called. The log and the scripts belong to
 * the loaded library, not to this object, and constructing a FakeHdsdk resets them. It therefore
 * has to exist before the calls a test wants to see; scripting comes next, then the code under
 * test, then log() or threads().
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QLibrary>
#include <QString>

#include "led/huidu_sdk.h"

namespace vyx::led::testing
{

// The test's own handle on the fake controller library: the same loaded copy the binding uses.
class FakeHdsdk
{
public:
    static std::string path() { return VYX_FAKE_HDSDK_PATH; }
    static std::string incomplete_path() { return VYX_FAKE_HDSDK_INCOMPLETE_PATH; }
    static HuiduSdkEnvironment environment() { return huidu_environment_with_library(path()); }

    FakeHdsdk() : m_library(QString::fromStdString(path()))
    {
        // The functions are found by name only, so each cast has to repeat the library's own
        // signature; the compiler cannot check it.
        m_library.load();
        m_reset = reinterpret_cast<void (*)()>(m_library.resolve("hdfake_reset"));
        m_script = reinterpret_cast<void (*)(const char*, int, int, int)>(m_library.resolve("hdfake_script"));
        m_set_last_error = reinterpret_cast<void (*)(int)>(m_library.resolve("hdfake_set_last_error"));
        m_count = reinterpret_cast<int (*)()>(m_library.resolve("hdfake_count"));
        m_entry = reinterpret_cast<const char* (*)(int)>(m_library.resolve("hdfake_entry"));
        m_thread = reinterpret_cast<std::uint64_t (*)(int)>(m_library.resolve("hdfake_entry_thread"));
        m_reset();
    }

    void reset() { m_reset(); }
    // The next `times` calls (-1: all) of `function` wait `delay_ms` and answer `result`.
    void script(const char* function, int result, int delay_ms = 0, int times = -1)
    {
        m_script(function, result, delay_ms, times);
    }
    void set_last_error(int code) { m_set_last_error(code); }
    // The count is read once, so calls logged while the loop runs are left out.
    std::vector<std::string> log() const
    {
        std::vector<std::string> out;
        for (int i = 0, n = m_count(); i < n; ++i)
            out.emplace_back(m_entry(i));
        return out;
    }
    // Index i here belongs to the same call as index i of log().
    std::vector<std::uint64_t> threads() const
    {
        std::vector<std::uint64_t> out;
        for (int i = 0, n = m_count(); i < n; ++i)
            out.push_back(m_thread(i));
        return out;
    }

private:
    QLibrary m_library;
    void (*m_reset)() = nullptr;
    void (*m_script)(const char*, int, int, int) = nullptr;
    void (*m_set_last_error)(int) = nullptr;
    int (*m_count)() = nullptr;
    const char* (*m_entry)(int) = nullptr;
    std::uint64_t (*m_thread)(int) = nullptr;
};

} // namespace vyx::led::testing
