#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vyx::test
{

// A fresh folder, removed with everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Points VYX_APP_DATA_DIR and VYX_OUTPUT_DIR at a temporary folder for one test and
// restores the previous values afterwards.
class TempDataDirTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path data_dir() const { return m_root.path() / "data"; }
    std::filesystem::path output_dir() const { return m_root.path() / "output"; }
    const TempDir& root() const { return m_root; }

private:
    TempDir m_root;
    std::string m_old_data;
    std::string m_old_output;
    bool m_had_data = false;
    bool m_had_output = false;
};

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

std::string read_text_file(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, const std::string& text);

} // namespace vyx::test
