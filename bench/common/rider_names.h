#pragma once

// Names of made-up riders for the benchmark data: 72 name pairs, numbered past that.
#include <string>

namespace vyx::bench
{

inline std::string rider_name(int rider)
{
    static const char* const FIRST_NAMES[] = {"Anna",  "Luca",   "Dóra", "Péter",
                                              "Bence", "Zsófia", "Máté", "Eszter"};
    static const char* const LAST_NAMES[] = {"Szabó",   "Kovács", "Fekete", "Nagy",  "Tóth",
                                             "Horváth", "Kiss",   "Varga",  "Molnár"};
    return std::string(LAST_NAMES[rider % 9]) + " " + FIRST_NAMES[(rider / 9) % 8] + " " +
           std::to_string(rider / 72);
}

} // namespace vyx::bench
