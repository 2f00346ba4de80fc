#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "payments/payment_row.h"

namespace vyx::payments
{

// One competition's prize of a rider-and-horse pair in the event's prize cache.
struct PrizeDetail
{
    std::string competition_id;
    std::string name;         // empty for a bare amount or an entry without a name
    bool bare_amount = false; // older entries store only the amount
    double amount = 0.0;
    std::optional<int> rank; // the stored place
};

// "<licence>|<horse number>" -> that pair's details in file order.
using PrizeCacheDetails = std::map<std::string, std::vector<PrizeDetail>>;

// The prize cache's details; nothing when the file is missing or unreadable.
std::optional<PrizeCacheDetails> read_prize_cache(const std::filesystem::path& path);

// Places for unranked details: per competition the distinct unranked amounts, highest first, numbered
// from 1, so equal amounts share a place. Fills rank where it was absent.
void infer_prize_ranks(PrizeCacheDetails& details);

// The prize item's label: the name (or "<competition id>.)"), with a known rank its trailing
// parenthesised part replaced by " (<rank>. hely)". The label is the prize item id's suffix.
std::string prize_label(const PrizeDetail& detail);

// Empties and refills every row's prizes from the details (ranks inferred first). The window and the
// closed-window publisher both go through this, so a prize item's id is the same whoever builds it.
void fill_prizes(std::vector<PaymentRow>& rows, PrizeCacheDetails details);

// prizes.json of the event: rows keep their prizes without an event id, without the file or when it is
// unreadable.
void apply_cached_prizes(std::vector<PaymentRow>& rows, const std::optional<std::string>& event_id);

} // namespace vyx::payments
