/*
 * Runs a background worker that carries instructions to a controller, so callers return without
 * waiting for the device. Public methods lock the shared State, replace or queue work and signal;
 * the worker takes one item, releases the lock, calls the controller and records the outcome. A
 * failed item is put back unless something newer has superseded it. Queued commands go before a
 * pending digit, and a digit before a pending bitmap. Closing discards waiting work and ends the
 * loop, after which the worker releases its resources and reports itself finished.
 */
#include "led/huidu_sdk_sender.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include <QDir>
#include <QTemporaryDir>

#ifdef __linux__
#include <pthread.h>
#endif

namespace vyx::led
{

namespace
{

using Clock = std::chrono::steady_clock;

// The cast is needed because fractional seconds do not convert implicitly to the clock's whole
// ticks; 0.1 becomes 100 ms.
std::chrono::steady_clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

struct InstallRunningPair
{
    int width, height;
    std::string prefix;
};
struct InstallScroll
{
    int width, height;
    std::string text;
    std::optional<std::string> start_order;
    bool scroll;
    std::optional<int> font_height;
    std::string font_name;
};
struct InstallClock
{
    int width, height;
};
struct ClearScreen
{
    // Shared between the waiting caller and the queued command, so the worker can still set it
    // after the caller has timed out and returned. Read and written under the State mutex.
    std::shared_ptr<bool> done;
};
using Command = std::variant<InstallRunningPair, InstallScroll, InstallClock, ClearScreen>;

} // namespace

// Held by shared_ptr in both the sender and its detached worker, so it outlives whichever ends
// first. The methods below do not lock: the caller must already hold the mutex.
struct HuiduSdkSender::State
{
    std::mutex mutex;
    std::condition_variable wake;     // only the worker waits here
    std::condition_variable finished; // close and clear_and_close wait here
    std::deque<Command> commands;
    // Digits and bitmaps have one slot, not a queue: a newer value overwrites one that has not
    // been sent.
    std::optional<double> pending_digit;
    std::optional<MonoBitmap> pending;
    bool closed = false;
    bool worker_alive = true;
    // Text of the latest failure, reset by the next successful attempt. A factory failure stays,
    // because the worker ends with it.
    std::optional<std::string> last_error;
    // Counters that tell the worker an instruction arrived or discarded items of a kind.
    std::uint64_t signal_count = 0;
    std::uint64_t queue_replaced = 0;
    std::uint64_t digit_dropped = 0;
    std::uint64_t bitmap_dropped = 0;

    // The counter lets a waiting worker tell a new instruction from a spurious wake-up, and notice
    // one that arrived while it was busy with the controller and not waiting.
    void signal()
    {
        ++signal_count;
        wake.notify_all();
    }
    // Clearing alone cannot reach a command the worker has already taken out; the raised counter
    // tells the worker not to put that one back if it fails.
    void drop_queue()
    {
        commands.clear();
        ++queue_replaced;
    }
    void drop_digit()
    {
        pending_digit.reset();
        ++digit_dropped;
    }
    void drop_bitmap()
    {
        pending.reset();
        ++bitmap_dropped;
    }
    void drop_all()
    {
        drop_queue();
        drop_digit();
        drop_bitmap();
    }
};

namespace
{

using State = HuiduSdkSender::State;

// Exceptions pass through to the worker loop, which handles the retry. The final branch takes
// whatever is not matched above, so a new alternative in Command needs its own branch or it will
// clear the screen.
void carry_out(HuiduController& controller, const Command& command)
{
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, InstallRunningPair>)
                controller.install_running_and_final_programs(c.width, c.height, c.prefix);
            else if constexpr (std::is_same_v<T, InstallScroll>)
                controller.install_scrolling_text_program(c.width, c.height, c.text, c.start_order, c.scroll,
                                                          c.font_height, c.font_name);
            else if constexpr (std::is_same_v<T, InstallClock>)
                controller.install_clock_program(c.width, c.height);
            else
                controller.clear_screen();
        },
        command);
}

void work(const std::shared_ptr<State>& state, const std::string& host, int port, double min_send_interval,
          double error_retry_interval, const HuiduControllerFactory& factory)
{
#ifdef __linux__
    // Linux allows 15 characters plus the terminator and rejects a longer name outright, hence the
    // cut.
    pthread_setname_np(pthread_self(), std::string(HUIDU_SENDER_THREAD_NAME).substr(0, 15).c_str());
#endif
    auto end = [&] {
        std::lock_guard guard(state->mutex);
        state->worker_alive = false;
        state->finished.notify_all();
    };
    std::unique_ptr<HuiduController> controller;
    // The factory runs here and not in the constructor, so its failure reaches the caller through
    // last_error. It is not tried again: the worker ends.
    try {
        controller = factory(host, port);
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(state->mutex);
            state->last_error = e.what();
        }
        end();
        return;
    }
    {
        // A folder of its own keeps this sender's image file apart from those of other senders;
        // the same file path is passed for every bitmap.
        auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vyx-led-XXXXXX"));
        const std::filesystem::path frame_path =
            std::filesystem::path(folder->path().toStdU16String()) / "frame.bmp";
        std::optional<Clock::time_point> last_attempt_at;
        std::optional<Clock::time_point> last_digit_attempt_at;

        std::unique_lock lock(state->mutex);
        while (true) {
            state->wake.wait(lock, [&] {
                return state->closed || !state->commands.empty() || state->pending_digit || state->pending;
            });
            // Tested before anything is taken, so closing wins over waiting work.
            if (state->closed)
                break;

            enum class Kind
            {
                command,
                digit,
                bitmap
            };
            Kind kind;
            std::optional<Command> command;
            double digit = 0;
            std::optional<MonoBitmap> bitmap;
            // Commands first: a running-time program must be installed before the digit queued
            // with it is set.
            if (!state->commands.empty()) {
                kind = Kind::command;
                command = std::move(state->commands.front());
                state->commands.pop_front();
            } else if (state->pending_digit) {
                kind = Kind::digit;
                digit = *state->pending_digit;
                state->pending_digit.reset();
            } else {
                kind = Kind::bitmap;
                bitmap = std::move(state->pending);
                // Moving from an optional leaves it engaged, so without the reset the wait above
                // would keep finding a bitmap.
                state->pending.reset();
            }

            // Commands are not paced, nor is the first digit or bitmap. With an interval of 0.5 s
            // and the last attempt ending at 10.0, a bitmap taken at 10.2 is due at 10.5.
            std::optional<Clock::time_point> ready;
            if (kind == Kind::digit && last_digit_attempt_at)
                ready = *last_digit_attempt_at + seconds(0.1);
            if (kind == Kind::bitmap && last_attempt_at)
                ready = *last_attempt_at + seconds(min_send_interval);
            if (ready && Clock::now() < *ready) {
                const auto seen = state->signal_count;
                // Ends at the due time or at the first new signal, whichever comes first. The lock
                // is released meanwhile, so the item in hand may be outdated afterwards; a newer
                // one of the same kind replaces it below.
                state->wake.wait_until(lock, *ready, [&] { return state->signal_count != seen; });
                if (state->closed)
                    break;
                if (kind == Kind::digit && state->pending_digit) {
                    digit = *state->pending_digit;
                    state->pending_digit.reset();
                }
                if (kind == Kind::bitmap && state->pending) {
                    bitmap = std::move(state->pending);
                    state->pending.reset();
                }
            }
            // Read in the same locked stretch that ends at the unlock, so a drop made during the
            // controller call shows up as a changed counter.
            const auto queue_mark = state->queue_replaced;
            const auto digit_mark = state->digit_dropped;
            const auto bitmap_mark = state->bitmap_dropped;
            // An instruction given during the attempt also cuts a retry pause short.
            const auto signal_mark = state->signal_count;

            // A slow controller call must not block callers, who need this mutex for every
            // instruction.
            lock.unlock();
            std::optional<std::string> error;
            try {
                if (kind == Kind::command) {
                    carry_out(*controller, *command);
                } else if (kind == Kind::digit) {
                    controller->set_digit_value(digit, 1, 0);
                    last_digit_attempt_at = Clock::now();
                } else {
                    controller->send_bitmap(*bitmap, frame_path);
                }
            } catch (const std::exception& e) {
                // Controller failures and local ones (the image file) alike: reported and retried.
                error = e.what();
            }
            // Set after commands and digits too, and after failures, so a bitmap following any of
            // them is also spaced.
            last_attempt_at = Clock::now();
            lock.lock();

            if (!error) {
                state->last_error.reset();
                if (kind == Kind::command)
                    if (const auto* clear = std::get_if<ClearScreen>(&*command)) {
                        *clear->done = true;
                        state->finished.notify_all();
                    }
                continue;
            }
            state->last_error = error;
            // Nothing is put back once closed; the next pass finds the flag and leaves the loop.
            if (state->closed)
                continue;
            // Goes back to the front to keep its place. If the counter was 3 before the attempt
            // and start_clock_display made it 4 meanwhile, the failed command is forgotten.
            if (kind == Kind::command && state->queue_replaced == queue_mark)
                state->commands.push_front(std::move(*command));
            // If 12.3 fails while 12.4 has been submitted, 12.4 stays and 12.3 is dropped.
            if (kind == Kind::digit && !state->pending_digit && state->digit_dropped == digit_mark)
                state->pending_digit = digit;
            if (kind == Kind::bitmap && !state->pending && state->bitmap_dropped == bitmap_mark)
                state->pending = std::move(bitmap);
            state->wake.wait_for(lock, seconds(error_retry_interval),
                                 [&] { return state->signal_count != signal_mark; });
        }
        // Controller and folder go before end() reports the worker finished, so a close that sees
        // it finished knows both are released. The mutex must be free here because end() locks it
        // again.
        lock.unlock();
        controller.reset();
        folder.reset();
    }
    end();
}

} // namespace

// The lower limit of 0.05 s on the retry pause keeps a failing controller from being called in a
// tight loop; a negative send interval counts as 0, meaning no spacing.
HuiduSdkSender::HuiduSdkSender(const std::string& host, int port, double min_send_interval,
                               double error_retry_interval, HuiduControllerFactory factory)
    : m_host(host), m_port(port), m_min_send_interval(std::max(0.0, min_send_interval)),
      m_error_retry_interval(std::max(0.05, error_retry_interval)), m_state(std::make_shared<State>())
{
    // A background thread: a process that ends without closing the sender does not wait for it.
    std::thread(work, m_state, m_host, m_port, m_min_send_interval, m_error_retry_interval,
                std::move(factory))
        .detach();
}

// Does not wait: the worker finishes a call in progress on its own, using its copies of the
// arguments and its share of the State.
HuiduSdkSender::~HuiduSdkSender()
{
    close(0.0);
}

void HuiduSdkSender::submit(const MonoBitmap& bitmap)
{
    std::lock_guard guard(m_state->mutex);
    if (m_state->closed)
        return;
    // A full bitmap supersedes queued programs and digits. The bitmap counter need not change,
    // since a filled slot already stops a failed older bitmap from returning.
    m_state->drop_queue();
    m_state->drop_digit();
    m_state->pending = bitmap;
    m_state->signal();
}

// Leaves queued commands in place, so a digit sent right after a program start still follows the
// installation. Negative values become 0.
void HuiduSdkSender::submit_digit(double value)
{
    std::lock_guard guard(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->pending_digit = std::max(0.0, value);
    m_state->signal();
}

void HuiduSdkSender::start_running_time_display(int width, int height, double value,
                                                const std::string& prefix)
{
    std::lock_guard guard(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->drop_all();
    m_state->commands.push_back(InstallRunningPair{width, height, prefix});
    // Stays pending if the installation fails, and is sent once a retry succeeds, unless
    // submit_digit has replaced it by then.
    m_state->pending_digit = value;
    m_state->signal();
}

void HuiduSdkSender::start_scrolling_text(int width, int height, const std::string& text,
                                          const std::optional<std::string>& start_order, bool scroll,
                                          std::optional<int> font_height, const std::string& font_name)
{
    std::lock_guard guard(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->drop_all();
    m_state->commands.push_back(
        InstallScroll{width, height, text, start_order, scroll, font_height, font_name});
    m_state->signal();
}

void HuiduSdkSender::start_clock_display(int width, int height)
{
    std::lock_guard guard(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->drop_all();
    m_state->commands.push_back(InstallClock{width, height});
    m_state->signal();
}

// Waits at most the timeout for the worker to end; a controller call in progress is not
// interrupted. Calling it again is harmless, and later instructions are ignored.
void HuiduSdkSender::close(double timeout)
{
    const auto deadline = Clock::now() + seconds(std::max(0.0, timeout));
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->drop_all();
    m_state->signal();
    m_state->finished.wait_until(lock, deadline, [&] { return !m_state->worker_alive; });
}

// Returns true only if the controller accepted the clear. A failed clear is retried until the
// deadline; a worker that has ended stops the wait early.
bool HuiduSdkSender::clear_and_close(double timeout)
{
    const auto deadline = Clock::now() + seconds(std::max(0.0, timeout));
    auto done = std::make_shared<bool>(false);
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->closed)
            return false;
        m_state->drop_all();
        m_state->commands.push_back(ClearScreen{done});
        m_state->signal();
        m_state->finished.wait_until(lock, deadline, [&] { return !m_state->worker_alive || *done; });
    }
    // Both waits share one deadline: with a timeout of 2 s and a clear done after 0.5 s, about 1.5
    // s remain for closing.
    close(std::chrono::duration<double>(std::max(Clock::duration::zero(), deadline - Clock::now())).count());
    std::lock_guard guard(m_state->mutex);
    return *done;
}

std::optional<std::string> HuiduSdkSender::last_error() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->last_error;
}

// True from construction until the worker has finished its cleanup, so it can still be true after
// a close that timed out.
bool HuiduSdkSender::worker_running() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->worker_alive;
}

} // namespace vyx::led
