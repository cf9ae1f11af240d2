// The due time of a pumped delay, in the platform's 100-nanosecond units.
#include <limits>

#include "app/pumped_delay.h"

namespace tovik {

std::int64_t DueTime(std::int32_t interval, std::int32_t unit) {
    double multiplier = 0;
    // Units 0 to 3 give milliseconds per unit; for example, interval 200 with unit 0 gives 200 × 1
    // × -10000 = -2000000, a relative wait of 0.2 seconds.
    switch (unit) {
        case 0:
            multiplier = 1;
            break;
        case 1:
            multiplier = 1000;
            break;
        case 2:
            multiplier = 60000;
            break;
        case 3:
            multiplier = 3600000;
            break;
        default:
            multiplier = unit;
            break;
    }
    // The product is formed in double, so it cannot overflow before the range checks.
    const double due = static_cast<double>(interval) * multiplier * -10000.0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // 2^63 is itself out of range, hence >=; -2^63 fits, hence the strict < below.
    if (due >= kTwoTo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (due < -kTwoTo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(due);  // truncates toward zero
}

}  // namespace tovik
