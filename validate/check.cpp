#include "validate/check.h"

#include <cstdio>

#include "validate/checked_exports.h"
#include "validate/hooks.h"
#include "validate/loaded_image.h"
#include "validate/report_file.h"
#include "validate/start_values.h"

namespace validate {

CheckContext::CheckContext(std::string libraryPath, uint64_t seed, int level, FILE* report)
    : path_(std::move(libraryPath)), seed_(seed), level_(level), rng_(seed), report_(report) {}

CheckContext::~CheckContext() = default;

const host::PluginLibrary& CheckContext::library() {
  if (!library_) {
    stage("loading the library");
    // Where it lies, before its first export runs: a crash in that is named.
    const uintptr_t base = mapImage(path_);
    if (base != 0) write(kLineImage, hex(base));
    hooks::watchThrows(path_);
    setExportCall("getModuleProperties(0)");
    try {
      loaded_ = host::PluginLibrary::load(path_);
    } catch (const host::LoadError& e) {
      setExportCall("");
      fail(e.what());
    } catch (const std::exception& e) {
      setExportCall("");
      fail(std::string("a C++ exception (") + e.what() +
           ") crossed the C boundary out of getModuleProperties(0)");
    }
    setExportCall("");
    library_ = checkedExports(*this, *loaded_);
    if (!startArguments_.empty()) {
      stage("reading the start values");
      try {
        library_->setStartValues(readStartValues(*library_, startArguments_));
      } catch (const std::runtime_error& e) {
        fail(e.what());
      }
    }
  }
  return *library_;
}

void CheckContext::write(const char* kind, const std::string& text) {
  if (report_ != nullptr) writeReportLine(report_, kind, text);
}

void CheckContext::stage(const std::string& where) {
  stage_ = where;
  write(kLineStage, where);
}

void CheckContext::issue(const std::string& what) {
  ++issues_;
  // A check that keeps finding the same fault says so a few times, not a
  // million.
  if (issues_ <= 20) write(kLineIssue, what);
}

void CheckContext::fail(const std::string& what) {
  // Written here because the child entry reports the reason of a CheckStopped only when it is a
  // skip.
  issue(what);
  throw CheckStopped{false, what};
}

void CheckContext::skip(const std::string& why) { throw CheckStopped{true, why}; }

void CheckContext::note(const std::string& what) { write(kLineNote, what); }

void CheckContext::warn(const std::string& what) { write(kLineWarning, what); }

int CheckContext::scaled(int atDefaultLevel) const {
  if (level_ <= 5) return atDefaultLevel;
  // Two more portions per level above 5: a count of 10 stays 10 at level 5, is 30 at level 6 and
  // 50 at level 7.
  return atDefaultLevel * (1 + 2 * (level_ - 5));
}

int CheckContext::uniform(int low, int high) {
  // All the random helpers draw from rng_, so adding or reordering a draw changes what a given
  // seed produces afterwards. low must not exceed high.
  return std::uniform_int_distribution<int>(low, high)(rng_);
}

double CheckContext::uniformReal(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng_);
}

bool CheckContext::chance(double p) { return std::bernoulli_distribution(p)(rng_); }

uint64_t checkSeed(uint64_t runSeed, const std::string& checkName) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the name
  for (unsigned char c : checkName) h = (h ^ c) * 1099511628211ull;
  uint64_t z = runSeed ^ h;  // then one splitmix64 step
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  // The top bit is cleared, so the seed also fits a signed 64-bit integer.
  return (z ^ (z >> 31)) & 0x7FFFFFFFFFFFFFFFull;
}

std::string hex(uint64_t v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

std::string quoted(const std::string& text, size_t limit) {
  std::string out = "\"";
  // The limit counts bytes of the input, not of the output, where an escaped byte such as a
  // newline takes four characters (\x0A).
  for (size_t k = 0; k < text.size() && k < limit; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return out + "\"";
}

}  // namespace validate
