// The launcher calculator's evaluate on 200-character queries, as it runs on
// every keystroke: a long expression, a conversion, a query the operator
// gate refuses, and an expression that fails at its last character. The
// reference is muparser given the same arithmetic text on each call (set the
// expression, evaluate it), as each keystroke brings a new text. Each
// iteration times a batch of both sides, in alternating order; `speed` is
// muparser's time over ours (1 is as fast), `us` our time per call.
// Goals: `speed` at least 0.5 and `us` under 50.
#include <muParser.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_app/calculator.hpp"

namespace {

using ostravane_app::Calculator;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLength = 200;
constexpr int kBatch = 64;

// Arithmetic both parsers read alike, grown to exactly kLength characters.
std::string long_expression(std::size_t length) {
  std::string text =
      "(1.5+2.25)*3.75-sqrt(16.5)/4.25+sin(0.5)*cos(0.25)-(7.125-3.5)*(2+4.75)/1.25"
      "+exp(0.5)*2.5-abs(3.25-7.5)+(((1.5+2.5)*3.5)/(4.5-1.25))^2-ln(2.5)*1.75";
  while (text.size() + 2 <= length) text += "+1";
  if (text.size() < length) text += "0";
  return text;
}

std::string conversion() {
  std::string number = "12345.";
  const std::string units = " km to mi";
  while (number.size() + units.size() < kLength) number += char('0' + number.size() % 10);
  return number + units;
}

std::string refused_by_gate() {
  std::string text =
      "how long does the train from ostrava to prague take on a friday evening and is there a "
      "quiet carriage with power sockets for working on the way there and back";
  while (text.size() < kLength) text += " again";
  return text.substr(0, kLength);
}

std::string fails_at_last_character() { return long_expression(kLength - 1) + ")"; }

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(benchmark::State& state, const std::string& text, bool with_reference) {
  if (text.size() != kLength) {
    state.SkipWithError("the query is not 200 characters long");
    return;
  }
  const QString query = QString::fromStdString(text);
  mu::Parser reference;
  if (with_reference && Calculator::evaluate(query)) {
    // Both sides must compute the same value.
    reference.SetExpr(text);
    double value = reference.Eval();
    std::optional<Calculator::Answer> answer = Calculator::evaluate(query);
    if (Calculator::format(value) != answer->result) {
      state.SkipWithError("muparser and the calculator disagree");
      return;
    }
  }

  double ours = 0;
  double theirs = 0;
  bool ours_first = true;
  auto time_ours = [&] {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Calculator::evaluate(query));
    ours += seconds(start);
  };
  auto time_reference = [&] {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      try {
        reference.SetExpr(text);
        benchmark::DoNotOptimize(reference.Eval());
      } catch (const mu::Parser::exception_type&) {
      }
    }
    theirs += seconds(start);
  };
  for (auto _ : state) {
    if (!with_reference) {
      time_ours();
      continue;
    }
    if (ours_first) {
      time_ours();
      time_reference();
    } else {
      time_reference();
      time_ours();
    }
    ours_first = !ours_first;
  }
  double calls = double(state.iterations()) * kBatch;
  state.counters["us"] = ours / calls * 1e6;
  if (with_reference) {
    state.counters["muparser_us"] = theirs / calls * 1e6;
    state.counters["speed"] = theirs / ours;
  }
}

void BM_LongExpression(benchmark::State& state) { run(state, long_expression(kLength), true); }
void BM_FailsAtLastCharacter(benchmark::State& state) {
  run(state, fails_at_last_character(), true);
}
void BM_Conversion(benchmark::State& state) { run(state, conversion(), false); }
void BM_RefusedByGate(benchmark::State& state) { run(state, refused_by_gate(), false); }

BENCHMARK(BM_LongExpression);
BENCHMARK(BM_Conversion);
BENCHMARK(BM_RefusedByGate);
BENCHMARK(BM_FailsAtLastCharacter);

}  // namespace
