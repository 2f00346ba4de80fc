#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "led/mono_bitmap.h"

namespace vyx::led
{

constexpr int HD_E62_CARD_TYPE = 58;
constexpr int SINGLE_COLOR = 0;
constexpr int NO_GRAYSCALE = 1;
constexpr const char* NATIVE_TIME_FONT = "Bahnschrift SemiBold Condensed";
constexpr const char* RUNNING_TIME_FONT = "VYX LED Digits";
constexpr int RUNNING_TIME_FONT_EXTRA_HEIGHT = 0;
constexpr int RUNNING_TIME_Y_OFFSET = 0;
constexpr const char* RUNNING_START_ORDER_FONT = "Arial Black";
constexpr int RUNNING_START_ORDER_EXTRA_HEIGHT = 4;
constexpr int RUNNING_START_ORDER_CHAR_WIDTH = 8;
constexpr int RUNNING_START_ORDER_PADDING = 4;
constexpr int DEFAULT_HUIDU_PORT = 6101;

// A failed library call or step, with the operator-readable message.
class HuiduSdkError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The binding cannot be made: library or digit font missing or not loadable.
class HuiduSdkUnavailable : public HuiduSdkError
{
public:
    using HuiduSdkError::HuiduSdkError;
};

// The one process-wide lock that keeps the library's screen-building sequences apart.
std::recursive_mutex& huidu_sdk_lock();

// Registers a font file privately for this process; Windows only (GDI), elsewhere there is nothing to do.
class FontRegistrar
{
public:
    virtual ~FontRegistrar() = default;
    // False when the platform needs no registration.
    virtual bool needed() const = 0;
    virtual bool register_private_font(const std::filesystem::path& path) = 0;
};
FontRegistrar& platform_font_registrar();

// Registers led/vendor/VYXLedDigits.ttf under `resource_root` once per process; throws
// HuiduSdkUnavailable when it is missing or refused.
void register_running_time_font(FontRegistrar& registrar, const std::filesystem::path& resource_root);

// The vendor library under the resource folder; no value off Windows or when absent.
std::optional<std::filesystem::path> find_huidu_sdk();
// The search itself over a given resource folder (scratch folders are never searched).
std::optional<std::filesystem::path> find_huidu_sdk_in(const std::filesystem::path& resource_root);

// What the sender, discovery and the settings dialog need of a controller.
class HuiduController
{
public:
    virtual ~HuiduController() = default;
    virtual bool is_online() = 0;
    virtual void test_screen(int style) = 0;
    void stop_test() { test_screen(255); }
    virtual void clear_screen() = 0;
    virtual void set_brightness(int brightness) = 0;
    virtual void install_running_and_final_programs(int width, int height,
                                                    const std::string& prefix = {}) = 0;
    virtual void install_clock_program(int width, int height) = 0;
    virtual void install_scrolling_text_program(int width, int height, const std::string& text,
                                                const std::optional<std::string>& start_order = std::nullopt,
                                                bool scroll = true,
                                                std::optional<int> font_height = std::nullopt,
                                                const std::string& font_name = "Arial") = 0;
    virtual void set_digit_value(double value, int decimal_digits = 1, int area_index = 0) = 0;
    virtual void send_bitmap(const MonoBitmap& bitmap, const std::filesystem::path& path) = 0;
};

// Makes a controller binding for host and port; throws HuiduSdkError (HuiduSdkUnavailable) when it cannot.
using HuiduControllerFactory = std::function<std::unique_ptr<HuiduController>(const std::string&, int)>;

// Where a binding finds its library and how the digit font is made available.
struct HuiduSdkEnvironment
{
    std::function<std::optional<std::filesystem::path>()> find_library;
    std::function<void()> register_font;
};
// find_huidu_sdk and the platform's font registration under resource_root.
HuiduSdkEnvironment default_huidu_environment();
// A fixed library file and no font step: what tests and tools use.
HuiduSdkEnvironment huidu_environment_with_library(std::filesystem::path library);

struct HuiduSdkFunctions;

// The binding over the vendor's Gen6 library for one controller address.
class HuiduSdk final : public HuiduController
{
public:
    explicit HuiduSdk(const std::string& host, int port = DEFAULT_HUIDU_PORT,
                      const HuiduSdkEnvironment& environment = default_huidu_environment());
    ~HuiduSdk() override;

    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    // The bare host on the default port, else "host:port".
    std::string target() const;
    std::optional<std::pair<int, int>> screen_size() const { return m_screen_size; }
    std::optional<int> area_index() const { return m_area_index; }

    int last_error_code();
    bool is_online() override;
    void test_screen(int style) override;
    void clear_screen() override;
    void set_brightness(int brightness) override;
    void prepare_realtime(int width, int height);
    void install_running_and_final_programs(int width, int height, const std::string& prefix = {}) override;
    void install_clock_program(int width, int height) override;
    void install_scrolling_text_program(int width, int height, const std::string& text,
                                        const std::optional<std::string>& start_order = std::nullopt,
                                        bool scroll = true, std::optional<int> font_height = std::nullopt,
                                        const std::string& font_name = "Arial") override;
    void set_digit_value(double value, int decimal_digits = 1, int area_index = 0) override;
    void send_bitmap(const MonoBitmap& bitmap, const std::filesystem::path& path) override;

private:
    void check_status(int status, const char* action);
    int check_id(int id, const char* message);

    std::string m_host;
    int m_port;
    std::unique_ptr<HuiduSdkFunctions> m_fn;
    std::optional<std::pair<int, int>> m_screen_size;
    std::optional<int> m_area_index;
};

// The factory of real bindings in an environment.
HuiduControllerFactory huidu_sdk_factory(HuiduSdkEnvironment environment = default_huidu_environment());

} // namespace vyx::led
