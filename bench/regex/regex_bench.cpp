// Speed of the hit pattern: a 2.6 MB reply and a 20-hit page through RegexObject (conversion
// included), reading every group as the search worker does; a whole 10,000-hit page decoded and
// parsed against one bare PCRE2 JIT pass over the decoded text; and hostile 1 MB lines between
// good hits against a normal 1 MB reply, under the JIT and the interpreter. The last two report
// ratios of medians measured side by side in one run.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <time.h>

#include <algorithm>
#include <vector>

#include "common/free.h"
#include "hostile_lines.h"
#include "pcre2_pattern.h"
#include "regex/regex_object.h"
#include "replies.h"
#include "wide_subject.h"

namespace {

using namespace tovik;
using namespace tovik::testing;

const std::string& LargeReply() {
    static const std::string reply = OneLineReply(SampleHits(2600 * 1024));
    return reply;
}

const std::string& PageOf20() {
    static const std::string reply = [] {
        std::vector<Hit> hits;
        for (int n = 0; n < 20; ++n) {
            hits.push_back(SampleHit(n));
        }
        return OneLineReply(hits);
    }();
    return reply;
}

// Runs `work` and returns the CPU time this thread spent on it, in milliseconds: the ratios
// then hold on a machine shared with other work.
template <typename Work>
double Milliseconds(Work&& work) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const double start = now();
    work();
    return now() - start;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_Create(benchmark::State& state, const std::string& reply) {
    RegexObject re;
    for (auto _ : state) {
        benchmark::DoNotOptimize(re.Create(Text(kHitPattern), reply));
    }
    state.counters["hits"] = re.MatchCount();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK_CAPTURE(BM_Create, Reply2600KB, LargeReply())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Create, PageOf20Hits, PageOf20())->Unit(benchmark::kMicrosecond);

// Create, then the five groups of every match in the worker's order.
void CreateAndReadAll(RegexObject& re, const std::string& reply) {
    re.Create(Text(kHitPattern), reply);
    const int count = re.MatchCount();
    for (int m = 1; m <= count; ++m) {
        for (const HitCell cell : kHitCells) {
            benchmark::DoNotOptimize(re.SubmatchText(m, cell.group));
        }
    }
}

void BM_CreateAndReadAll(benchmark::State& state, const std::string& reply) {
    RegexObject re;
    for (auto _ : state) {
        CreateAndReadAll(re, reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK_CAPTURE(BM_CreateAndReadAll, Reply2600KB, LargeReply())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateAndReadAll, PageOf20Hits, PageOf20())->Unit(benchmark::kMicrosecond);

// Every group with its position: the byte search per call.
void BM_ReadAllWithPositions(benchmark::State& state, const std::string& reply) {
    RegexObject re;
    re.Create(Text(kHitPattern), reply);
    const int count = re.MatchCount();
    for (auto _ : state) {
        for (int m = 1; m <= count; ++m) {
            for (int g : {5, 4, 1, 2, 3}) {
                int position = 0;
                benchmark::DoNotOptimize(re.SubmatchText(m, g, &position));
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK_CAPTURE(BM_ReadAllWithPositions, Reply2600KB, LargeReply())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAllWithPositions, PageOf20Hits, PageOf20())->Unit(benchmark::kMicrosecond);

void BM_ConvertOnly(benchmark::State& state) {
    const std::string& reply = LargeReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(regex_detail::WideSubject(reply));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond);

// The hit pattern straight through PCRE2: caseless, multi-line, JIT, code units, every match.
class BareJit {
  public:
    BareJit() {
        const std::vector<std::uint16_t> units = regex_detail::ToUnits(Text(kHitPattern));
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_.reset(pcre2_compile(units.data(), units.size(), PCRE2_CASELESS | PCRE2_MULTILINE,
                                  &error, &offset, nullptr));
        pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
        data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    }
    std::size_t Pass(std::span<const std::uint16_t> subject) {
        std::size_t matches = 0;
        PCRE2_SIZE start = 0;
        while (pcre2_jit_match(code_.get(), subject.data(), subject.size(), start, 0, data_.get(),
                               nullptr) > 0) {
            ++matches;
            start = pcre2_get_ovector_pointer(data_.get())[1];
        }
        return matches;
    }

  private:
    std::unique_ptr<pcre2_code, Free<pcre2_code_free>> code_;
    std::unique_ptr<pcre2_match_data, Free<pcre2_match_data_free>> data_;
};

// A 10,000-hit page as the service sends it: decoded, the hit pattern run over it and every
// group read, against one bare JIT pass over the decoded text (converted beforehand).
void BM_DecodeAndParseAgainstBareJit(benchmark::State& state) {
    std::vector<Hit> hits;
    for (int n = 0; n < 10'000; ++n) {
        hits.push_back(SampleHit(n));
    }
    const std::string raw = ReplyAsServed(hits);
    const std::string decoded = UnescapeUnicode(raw);
    const regex_detail::WideSubject wide(decoded);
    BareJit bare;
    RegexObject re;
    std::vector<double> whole, jit;
    std::size_t bareHits = 0;
    for (auto _ : state) {
        whole.push_back(Milliseconds([&] { CreateAndReadAll(re, UnescapeUnicode(raw)); }));
        jit.push_back(Milliseconds([&] { bareHits = bare.Pass(wide.Units()); }));
    }
    state.counters["hits"] = re.MatchCount();
    state.counters["bare_hits"] = static_cast<double>(bareHits);
    state.counters["raw_MB"] = static_cast<double>(raw.size()) / 1e6;
    state.counters["decoded_MB"] = static_cast<double>(decoded.size()) / 1e6;
    state.counters["decode_parse_ms"] = Median(whole);
    state.counters["bare_jit_ms"] = Median(jit);
    state.counters["ratio"] = Median(whole) / Median(jit);
}
BENCHMARK(BM_DecodeAndParseAgainstBareJit)->Unit(benchmark::kMillisecond)->Iterations(40);

// A hostile 1 MB line with 20 good hits on their own lines before and after it, against a normal
// reply of 1 MB, one hit a line: conversion and the run, under the JIT (arg 0) or the
// interpreter (1).
void BM_HostileAgainstNormal(benchmark::State& state) {
    static const std::vector<HostileLine> lines = HostileLines();
    const HostileLine& hostile = lines[static_cast<std::size_t>(state.range(0))];
    const bool jit = state.range(1) == 0;
    const auto pattern = regex_detail::Pattern::Compile(
        regex_detail::ToUnits(Text(kHitPattern)), regex_detail::Settings{},
        jit ? regex_detail::Pattern::Mode::Auto : regex_detail::Pattern::Mode::Interpreter);
    std::vector<Hit> before, after;
    for (int n = 0; n < 20; ++n) {
        before.push_back(SampleHit(n));
        after.push_back(SampleHit(100 + n));
    }
    const std::string subject =
        LinePerHitReply(before) + hostile.line + "\n" + LinePerHitReply(after);
    const std::string normal = LinePerHitReply(SampleHits(1 << 20));

    std::vector<double> hostileTimes, normalTimes;
    std::size_t hits = 0, givenUp = 0;
    for (auto _ : state) {
        hostileTimes.push_back(Milliseconds([&] {
            const auto list = pattern->Run(regex_detail::WideSubject(subject).Units());
            hits = list->Count();
            givenUp = list->stretchesGivenUp;
        }));
        normalTimes.push_back(Milliseconds([&] {
            benchmark::DoNotOptimize(pattern->Run(regex_detail::WideSubject(normal).Units()));
        }));
    }
    state.SetLabel(std::string(hostile.name) + (jit ? " jit" : " interpreter"));
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["given_up"] = static_cast<double>(givenUp);
    state.counters["hostile_ms"] = Median(hostileTimes);
    state.counters["normal_ms"] = Median(normalTimes);
    state.counters["ratio"] = Median(hostileTimes) / Median(normalTimes);
}
BENCHMARK(BM_HostileAgainstNormal)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
