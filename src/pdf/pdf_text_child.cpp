/*
 * Reads a PDF in a separate, limited process and brings its page texts back. Both ends live here:
 * page_texts_in_child starts the given program with the PDF as standard input, and
 * run_pdf_text_mode is what that program runs, printing length-prefixed pages to a pipe. The
 * parent collects the output until end of file, a limit or an error, reaps the child, and parses
 * the text only after a normal exit with code 0. The print format and parse_pages must therefore
 * change together.
 */
#include "pdf/pdf_text_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf/pdf_text.h"

namespace vyx::pdf
{
namespace
{

// Enough for any PDF the callers accept (they cap uploads far lower).
constexpr std::size_t MAX_INPUT_BYTES = 512U << 20;

bool read_stream(std::FILE* in, std::string& out)
{
    char buffer[65536];
    while (true) {
        const auto got = std::fread(buffer, 1, sizeof buffer, in);
        out.append(buffer, got);
        if (out.size() > MAX_INPUT_BYTES)
            return false;
        // A short read means end of file or an error, and ferror tells them apart. A stream of
        // exactly 65536 bytes takes a second read that returns 0.
        if (got < sizeof buffer)
            return std::ferror(in) == 0;
    }
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may accept only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// "<byte count>\n<text>" per page, as the mode prints them.
std::optional<std::vector<std::string>> parse_pages(std::string_view output)
{
    std::vector<std::string> pages;
    while (!output.empty()) {
        const auto line_end = output.find('\n');
        // The count line needs at least one digit and at most 20 characters; anything else rejects
        // the whole output.
        if (line_end == std::string_view::npos || line_end == 0 || line_end > 20)
            return std::nullopt;
        std::size_t size = 0;
        for (const char c : output.substr(0, line_end)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            size = size * 10 + static_cast<std::size_t>(c - '0');
        }
        output.remove_prefix(line_end + 1);
        // A count beyond what is left means the output was cut off. "5", newline, "hello", "0",
        // newline parses as "hello" and an empty page.
        if (size > output.size())
            return std::nullopt;
        pages.emplace_back(output.substr(0, size));
        output.remove_prefix(size);
    }
    return pages;
}

rlim_t whole_seconds(std::chrono::seconds value)
{
    // Never below 1: a limit of 0 seconds becomes 1.
    return static_cast<rlim_t>(std::max<std::chrono::seconds::rep>(1, value.count()));
}

} // namespace

int run_pdf_text_mode(const std::vector<std::string>& arguments)
{
    std::string path;
    std::size_t max_pages = 20;
    const auto at = std::find(arguments.begin(), arguments.end(), PDF_TEXT_SWITCH);
    // Scanning starts after the switch, or at the first argument when the switch is absent. The
    // first word without leading dashes is the path; later ones are ignored.
    for (auto it = at == arguments.end() ? arguments.begin() : std::next(at); it != arguments.end(); ++it) {
        if (*it == "--max-pages" && std::next(it) != arguments.end()) {
            ++it;
            char* end = nullptr;
            const auto value = std::strtoul(it->c_str(), &end, 10);
            if (end == it->c_str() || *end != '\0' || value == 0) {
                std::fprintf(stderr, "vyx-kavro-manager --pdf-text: invalid --max-pages %s\n", it->c_str());
                return 2;
            }
            max_pages = value;
        } else if (path.empty() && it->rfind("--", 0) != 0) {
            path = *it;
        }
    }
    std::string bytes;
    bool complete = false;
    if (path.empty()) {
        complete = read_stream(stdin, bytes);
    } else if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        complete = read_stream(in, bytes);
        std::fclose(in);
    }
    std::vector<std::string> pages;
    if (!complete || !poppler_page_texts(bytes, pages)) {
        std::fprintf(stderr, "vyx-kavro-manager --pdf-text: the PDF cannot be read\n");
        return 3;
    }
    // Only ever shortens: resizing a smaller list would print extra empty pages.
    if (pages.size() > max_pages)
        pages.resize(max_pages);
    for (const auto& page : pages) {
        if (!write_all(STDOUT_FILENO, std::to_string(page.size()) + "\n") || !write_all(STDOUT_FILENO, page))
            return 3;
    }
    return 0;
}

std::string own_program_path()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty text on failure, which page_texts_in_child answers with nothing instead of starting a
    // program.
    return error ? std::string() : path.string();
}

std::optional<std::vector<std::string>> page_texts_in_child(const std::string& program, std::string_view pdf,
                                                            const PdfChildLimits& limits)
{
    if (program.empty())
        return std::nullopt;
    // The document goes in through a file that only this process and the child can reach: a pipe
    // would need a writer thread beside the reader.
    const auto folder = std::filesystem::temp_directory_path().string();
    std::string name = folder + "/vyx-pdf-text-XXXXXX";
    // mkostemp writes the chosen name over the X characters, so the string must be mutable.
    const int input = ::mkostemp(name.data(), O_CLOEXEC);
    if (input < 0)
        return std::nullopt;
    ::unlink(name.c_str());
    // The child inherits the file offset too; without the rewind it would start at the end and
    // read nothing.
    if (!write_all(input, pdf) || ::lseek(input, 0, SEEK_SET) != 0) {
        ::close(input);
        return std::nullopt;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input);
        return std::nullopt;
    }

    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    const std::string max_pages = std::to_string(limits.max_pages);
    // The pointers borrow from program and max_pages, which must outlive the fork. No path is
    // passed, so the child reads standard input. A max_pages of 0 makes it exit with 2, and the
    // caller gets nothing.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(PDF_TEXT_SWITCH),
                            const_cast<char*>("--max-pages"), const_cast<char*>(max_pages.c_str()), nullptr};
    // No inherited environment: the service's secrets have no business in a process reading hostile input.
    std::vector<char*> envp{const_cast<char*>("VYX_DISABLE_DESKTOP_SUPERVISOR=1"), nullptr};
    // The soft limit raises SIGXCPU, and the hard one a second later kills: 30 s gives 30 and 31.
    const rlimit cpu{whole_seconds(limits.cpu), whole_seconds(limits.cpu) + 1};
    const rlimit memory{static_cast<rlim_t>(limits.address_space_bytes),
                        static_cast<rlim_t>(limits.address_space_bytes)};
    const rlimit no_core{0, 0};
    // A blocked signal mask and an ignored SIGPIPE would both survive execve, so the child resets
    // them.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    struct sigaction default_action
    {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(input);
        ::close(output[0]);
        ::close(output[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // Descriptors made by dup2 lose the close-on-exec flag, so standard input, output and
        // error stay open in the new program while the originals close.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
            (null_fd >= 0 && ::dup2(null_fd, STDERR_FILENO) < 0))
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        ::sigaction(SIGPIPE, &default_action, nullptr);
        ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        // Resource limits carry over execve, so they already bind the new program. Each failure
        // leaves through _exit, which skips the exit handlers and stdio buffers copied from the
        // parent.
        if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0)
            ::_exit(127);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (A sanitised build reserves terabytes of shadow memory and could not start at all.)
        if (::setrlimit(RLIMIT_AS, &memory) != 0)
            ::_exit(127);
#else
        (void)memory;
#endif
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input);
    ::close(output[1]);

    const auto deadline = std::chrono::steady_clock::now() + limits.wall;
    std::string text;
    bool killed = false;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            killed = true;
            break;
        }
        pollfd ready{output[0], POLLIN, 0};
        // Waits for the time left but at most a second per round: 250 ms left waits 250 ms, 120 s
        // left waits 1000 ms. A timeout or an interrupting signal just leads back to the clock
        // check.
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (polled < 0 && errno != EINTR) {
            killed = true;
            break;
        }
        if (polled <= 0)
            continue;
        const auto got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            killed = true;
            break;
        }
        // End of file can arrive only because the parent closed its own copy of the write end
        // after the fork.
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limits.max_output_bytes) {
            killed = true;
            break;
        }
    }
    ::close(output[0]);
    if (killed)
        ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting also after a kill reaps the child, which would otherwise remain a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output from a child that crashed or failed is dropped, even if some pages were complete.
    if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return parse_pages(text);
}

} // namespace vyx::pdf
