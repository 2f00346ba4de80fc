/*
 * Gives tests a throwaway folder, temporary environment variables and whole-file text access. What
 * a constructor or SetUp saves, the matching destructor or TearDown puts back. A flag beside each
 * saved string tells a variable that was set but empty from one that was not set at all. The
 * environment belongs to the whole process, so a change lasts until that second half has run.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace vyx::test
{

TempDir::TempDir()
{
    // mkdtemp writes the real name over the X characters in place, so the pattern has to be a
    // writable string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "vyx-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // An exception leaving a destructor would end the program, so failures land here. A failed
    // increment turns the iterator into the end iterator, and the removal is still tried.
    std::error_code ignored;
    // A test may have taken write rights away from a folder; give them back so it can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The walk yields a folder before opening it, so its rights are back by the time increment
        // descends into it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

void TempDataDirTest::SetUp()
{
    // The value is copied before setenv runs, because the pointer from getenv may not survive a
    // change of the environment.
    if (const char* old = std::getenv("VYX_APP_DATA_DIR")) {
        m_had_data = true;
        m_old_data = old;
    }
    if (const char* old = std::getenv("VYX_OUTPUT_DIR")) {
        m_had_output = true;
        m_old_output = old;
    }
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(output_dir());
    ::setenv("VYX_APP_DATA_DIR", data_dir().c_str(), 1);
    ::setenv("VYX_OUTPUT_DIR", output_dir().c_str(), 1);
}

void TempDataDirTest::TearDown()
{
    if (m_had_data)
        ::setenv("VYX_APP_DATA_DIR", m_old_data.c_str(), 1);
    else
        ::unsetenv("VYX_APP_DATA_DIR");
    if (m_had_output)
        ::setenv("VYX_OUTPUT_DIR", m_old_output.c_str(), 1);
    else
        ::unsetenv("VYX_OUTPUT_DIR");
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str())) {
        m_had = true;
        m_old = old;
    }
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::string read_text_file(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
    // not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text_file(const std::filesystem::path& path, const std::string& text)
{
    // A bare file name such as "a.txt" has an empty parent path, which names no folder to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace vyx::test
