// The stored-form reader as the panel applies it: a saved patch whose
// "Matrix Value Store" holds any text, opened into a grid of S x T cells.
//
// Input: byte 0 gives S, byte 1 gives T (1 to 16 each); the rest is the
// stored text. At open the panel reads the store and sends its grid; what it
// sends must be exactly what an independent reading of the text gives: the
// reset message "R(S,T,N)" and an item "(s,t,%.2f)" for every non-zero cell,
// target by target, cut into messages of at most 1500 characters, each cut
// at the last "(" at or before index 1499, every later message "A(".
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/entry.h"
#include "fuzz/fuzz_support.h"
#include "host/placed_module.h"

namespace {

constexpr int kStorePin = 0, kValuesPin = 1, kSourcesPin = 2, kTargetsPin = 3;
constexpr size_t kMessageLimit = 1500;
constexpr size_t npos = std::string::npos;

const host::PluginLibrary& library() {
  static auto lib = host::PluginLibrary::linked(&getModuleProperties, &makeModule, "matrixpanel");
  return *lib;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading blanks, an optional sign, digits up to the first other character;
// 0 without digits; beyond the int range, its nearest end.
int readInteger(const std::string& s, size_t begin, size_t end) {
  size_t p = begin;
  while (p < end && isBlank(s[p])) ++p;
  const bool negative = p < end && s[p] == '-';
  if (p < end && (s[p] == '-' || s[p] == '+')) ++p;
  long long v = 0;
  for (; p < end && isDigit(s[p]); ++p) v = std::min(v * 10 + (s[p] - '0'), 1LL << 32);
  v = negative ? -v : v;
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

// Leading blanks, an optional sign, digits with an optional point and
// fraction digits (or a point and digits), an optional exponent; 0 without
// a number. The longest such prefix, converted by strtod in the C locale.
double readValue(const std::string& s, size_t begin, size_t end) {
  size_t p = begin;
  while (p < end && isBlank(s[p])) ++p;
  std::string number;
  if (p < end && (s[p] == '-' || s[p] == '+')) number += s[p++];
  size_t digits = 0;
  for (; p < end && isDigit(s[p]); ++p, ++digits) number += s[p];
  if (p < end && s[p] == '.' && (digits > 0 || (p + 1 < end && isDigit(s[p + 1])))) {
    number += s[p++];
    for (; p < end && isDigit(s[p]); ++p, ++digits) number += s[p];
  }
  if (digits == 0) return 0.0;
  size_t e = p;
  if (e < end && (s[e] == 'e' || s[e] == 'E')) {
    std::string exponent = "e";
    ++e;
    if (e < end && (s[e] == '-' || s[e] == '+')) exponent += s[e++];
    if (e < end && isDigit(s[e])) {
      for (; e < end && isDigit(s[e]); ++e) exponent += s[e];
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

struct Grid {
  int sources, targets;
  float cell[16][16] = {};  // by target, then source
};

// "(a,b,c)" from `from`: the first comma, the next comma, the next ")"; the
// first field begins after a "(" that precedes the first comma, else at
// `from`. False when a delimiter is missing.
bool findFields(const std::string& s, size_t from, size_t f[4]) {
  if ((f[1] = s.find(',', from)) == npos) return false;
  if ((f[2] = s.find(',', f[1] + 1)) == npos) return false;
  if ((f[3] = s.find(')', f[2] + 1)) == npos) return false;
  const size_t open = s.find('(', from);
  f[0] = open < f[1] ? open + 1 : from;
  return true;
}

void readStored(const std::string& s, Grid& g) {
  size_t f[4];
  if (s.empty() || !findFields(s, 0, f)) return;
  const int count = readInteger(s, f[2] + 1, f[3]);
  if (readInteger(s, f[0], f[1]) != g.sources || readInteger(s, f[1] + 1, f[2]) != g.targets ||
      count < 1)
    return;
  size_t rest = f[3] + 1;
  for (int i = 0; i < count && rest < s.size(); ++i) {
    if (!findFields(s, rest, f)) return;
    const int source = readInteger(s, f[0], f[1]), target = readInteger(s, f[1] + 1, f[2]);
    // A value beyond the float range is held as 0, as a store and reopen
    // of its "inf" would leave it.
    float value = static_cast<float>(readValue(s, f[2] + 1, f[3]));
    if (!std::isfinite(value)) value = 0.0f;
    if (source >= 0 && source < g.sources && target >= 0 && target < g.targets)
      g.cell[target][source] = value;
    rest = f[3] + 1;
  }
}

std::string resetMessage(const Grid& g) {
  std::string items;
  int n = 0;
  char item[96];
  for (int t = 0; t < g.targets; ++t)
    for (int s = 0; s < g.sources; ++s)
      if (g.cell[t][s] != 0.0f) {
        std::snprintf(item, sizeof item, "(%d,%d,%.2f)", s, t, static_cast<double>(g.cell[t][s]));
        items += item;
        ++n;
      }
  return "R(" + std::to_string(g.sources) + "," + std::to_string(g.targets) + "," +
         std::to_string(n) + ")" + items;
}

// The messages must put the wire text back together, each cut where the
// rule says.
void checkMessages(const std::vector<std::string>& messages, const std::string& expected) {
  FUZZ_CHECK(!messages.empty(), "nothing sent for %s", expected.c_str());
  std::string rest = expected;
  for (size_t k = 0; k < messages.size(); ++k) {
    const std::string& m = messages[k];
    const bool last = k + 1 == messages.size();
    FUZZ_CHECK(m.size() <= kMessageLimit, "message %zu has %zu characters", k, m.size());
    if (last) {
      FUZZ_CHECK(m == rest, "last message\n%s\nexpected\n%s", m.c_str(), rest.c_str());
      break;
    }
    FUZZ_CHECK(rest.size() > kMessageLimit && rest.rfind('(', kMessageLimit - 1) == m.size() &&
                   rest.compare(0, m.size(), m) == 0,
               "message %zu cut wrongly:\n%s\nof\n%s", k, m.c_str(), rest.c_str());
    rest = "A" + rest.substr(m.size());
    FUZZ_CHECK(messages[k + 1].compare(0, 2, "A(") == 0, "message %zu: %s", k + 1,
               messages[k + 1].c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Grid grid;
  grid.sources = in.byte() % 16 + 1;
  grid.targets = in.byte() % 16 + 1;
  std::string stored;
  while (!in.done()) stored.push_back(static_cast<char>(in.byte()));

  host::PlacedModule::Options options;
  options.audio.recordCalls = true;  // the messages the panel sent are checked
  host::PlacedModule placed(library(), options);
  auto& values = placed.audio().values();
  values.at(kSourcesPin).bits = grid.sources;
  values.at(kTargetsPin).bits = grid.targets;
  values.at(kStorePin).text = stored;
  placed.open(true);

  std::vector<std::string> sent;
  for (const host::HostCall& c : host::callsWith(placed.panel()->calls, GH_SET_TEXT))
    if (c.index == kValuesPin) sent.push_back(c.text);
  // The host's pin keeps a text only up to its first zero byte.
  readStored(std::string(stored.c_str()), grid);
  checkMessages(sent, resetMessage(grid));
  FUZZ_CHECK(placed.value(kStorePin).text == stored, "the store was rewritten");
  return 0;
}
