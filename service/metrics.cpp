#include "service/metrics.h"

#include <algorithm>
#include <cstdio>

namespace tovik::service {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string Label(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

}  // namespace

void Metrics::CountRequest(std::string_view route, int status, std::chrono::nanoseconds latency) {
    const double seconds = std::chrono::duration<double>(latency).count();
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds) - kBuckets.begin());
    std::lock_guard lock(mutex_);
    ++requests_[{std::string(route), status}];
    if (bucket < buckets_.size()) {
        ++buckets_[bucket];
    }
    ++count_;
    seconds_ += seconds;
}

void Metrics::CountRefusal(int status, std::string_view why) {
    std::lock_guard lock(mutex_);
    ++refused_[{status, std::string(why)}];
}

std::string Metrics::Text(const Gauges& gauges) const {
    std::string out;
    std::lock_guard lock(mutex_);
    Family(out, "tovik_http_requests_total", "counter",
           "Requests answered by a route, by route and status.");
    for (const auto& [key, n] : requests_) {
        out += "tovik_http_requests_total{route=\"" + Label(key.first) + "\",status=\"" +
               std::to_string(key.second) + "\"} " + std::to_string(n) + '\n';
    }
    Family(out, "tovik_http_request_duration_seconds", "histogram",
           "Time a route took to answer, from the complete request to the reply.");
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        cumulative += buckets_[i];
        out += "tovik_http_request_duration_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " +
               std::to_string(cumulative) + '\n';
    }
    out +=
        "tovik_http_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count_) + '\n';
    out += "tovik_http_request_duration_seconds_sum " + Number(seconds_) + '\n';
    out += "tovik_http_request_duration_seconds_count " + std::to_string(count_) + '\n';
    Family(out, "tovik_http_refused_total", "counter",
           "Requests the HTTP layer refused before any route, by status and reason.");
    for (const auto& [key, n] : refused_) {
        out += "tovik_http_refused_total{status=\"" + std::to_string(key.first) + "\",reason=\"" +
               Label(key.second) + "\"} " + std::to_string(n) + '\n';
    }
    Family(out, "tovik_http_open_connections", "gauge", "Connections open now.");
    out += "tovik_http_open_connections " + std::to_string(gauges.openConnections) + '\n';
    Family(out, "tovik_index_entries", "gauge", "Entries in the index.");
    out += "tovik_index_entries " + std::to_string(gauges.indexEntries) + '\n';
    if (gauges.lastImport) {
        Family(out, "tovik_index_last_import_timestamp_seconds", "gauge",
               "When the last import into the index ended, in Unix time.");
        out += "tovik_index_last_import_timestamp_seconds " + std::to_string(*gauges.lastImport) +
               '\n';
    }
    return out;
}

}  // namespace tovik::service
