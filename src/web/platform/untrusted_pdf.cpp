/*
 * Reads a PDF in a child process while one process-wide counter keeps the number of simultaneous
 * readers bounded. pdf_reading() turns the settings into limits, and untrusted_pdf_pages() takes a
 * slot for the holder, runs the child and gives the slot back through a destructor, whichever way
 * it leaves. Both steps have to use the same holder text, since the counter is kept per holder.
 */
#include "web/platform/untrusted_pdf.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "web/platform/web_app.h"

namespace vyx::web
{

namespace
{

// The readers running now, in all and per holder.
class ReaderSlots
{
public:
    // With a deadline that is already reached, the condition is still tested, so a free slot is
    // taken but nothing blocks.
    bool take(const std::string& holder, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(m_mutex);
        const auto free = [&] {
            // Looking a holder up here adds an entry with count 0 when there is none, which the
            // failure branch below removes again.
            return m_running < MAX_PDF_READERS &&
                   (holder.empty() || m_per_holder[holder] < MAX_PDF_READERS_PER_HOLDER);
        };
        if (!m_changed.wait_until(lock, until, free)) {
            // Without this the map would keep an entry for each refused holder; a count above 0
            // belongs to running readers and stays.
            if (m_per_holder[holder] == 0)
                m_per_holder.erase(holder);
            return false;
        }
        ++m_running;
        ++m_per_holder[holder];
        return true;
    }

    void give_back(const std::string& holder)
    {
        {
            std::lock_guard lock(m_mutex);
            --m_running;
            if (--m_per_holder[holder] == 0)
                m_per_holder.erase(holder);
        }
        // All waiters are woken, after the mutex is released, and each tests the condition again.
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_running = 0;
    std::map<std::string, std::size_t> m_per_holder;
};

ReaderSlots& reader_slots()
{
    static ReaderSlots slots;
    return slots;
}

} // namespace

PdfReading pdf_reading(const Settings& settings, std::string holder)
{
    PdfReading reading;
    reading.holder = std::move(holder);
    reading.limits.cpu = std::chrono::seconds(settings.pdf_text_cpu_seconds);
    // The lower bound is applied before the cast, so a zero or negative setting becomes 1 MB
    // rather than a huge unsigned number; 256 gives 268435456 bytes.
    reading.limits.address_space_bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(1, settings.pdf_text_memory_mb)) << 20;
    reading.limits.wall = std::chrono::seconds(settings.pdf_text_timeout_seconds);
    return reading;
}

std::optional<std::vector<std::string>> untrusted_pdf_pages(const PdfReading& reading, std::string_view pdf,
                                                            std::size_t max_pages)
{
    auto limits = reading.limits;
    limits.max_pages = max_pages;
    auto& slots = reader_slots();
    // A request never waits for a reader: waiting would hold one of the web's workers, and a crowd of
    // such waits would stop every other route.
    const auto now = std::chrono::steady_clock::now();
    if (!slots.take(reading.holder, reading.holder.empty() ? now + PDF_READER_WAIT : now))
        throw HttpError(503, "A PDF-olvasó most foglalt. Kérjük, próbáld újra néhány perc múlva.");
    // Made only after take() succeeded, so a refused reading gives nothing back; an exception from
    // the child call still frees the slot.
    struct Release
    {
        ReaderSlots& slots;
        const std::string& holder;
        ~Release() { slots.give_back(holder); }
    } release{slots, reading.holder};
    auto pages = pdf::page_texts_in_child(reading.program.empty() ? pdf::own_program_path() : reading.program,
                                          pdf, limits);
    if (pages && pages->size() > max_pages)
        pages->resize(max_pages);
    return pages;
}

} // namespace vyx::web
