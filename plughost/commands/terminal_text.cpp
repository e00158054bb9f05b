#include "plughost/commands/terminal_text.h"

#include <cerrno>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace plughost {

namespace {

// The length of the UTF-8 character that starts with `lead`, or 0 if no
// character starts so.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `next` may follow what is pending (overlong forms, surrogates and
// code points past U+10FFFF are not UTF-8).
bool mayFollow(const std::string& pending, unsigned char next) {
  if ((next & 0xC0) != 0x80) return false;
  if (pending.size() != 1) return true;
  const unsigned char lead = static_cast<unsigned char>(pending[0]);
  if (lead == 0xE0) return next >= 0xA0;
  if (lead == 0xED) return next <= 0x9F;
  if (lead == 0xF0) return next >= 0x90;
  if (lead == 0xF4) return next <= 0x8F;
  if (lead == 0xC2) return next >= 0xA0;  // U+0080 to U+009F: controls too
  return true;
}

}  // namespace

TerminalTextBuffer::~TerminalTextBuffer() { sync(); }

void TerminalTextBuffer::noteFailure() {
  if (writeError_ == nullptr || *writeError_ != 0) return;
  int why = errno != 0 ? errno : EIO;
#if defined(_WIN32)
  // The C runtime gives EINVAL for a pipe whose reader has gone (the system
  // says "being closed" or "not connected").
  const DWORD system = GetLastError();
  if (system == ERROR_BROKEN_PIPE || system == ERROR_NO_DATA || system == ERROR_PIPE_NOT_CONNECTED)
    why = EPIPE;
#endif
  *writeError_ = why;
}

void TerminalTextBuffer::put(const char* text, std::streamsize n) {
  errno = 0;
  if (target_->sputn(text, n) != n) noteFailure();
}

void TerminalTextBuffer::escape(unsigned char c) {
  static const char digits[] = "0123456789abcdef";
  const char text[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
  put(text, 4);
}

void TerminalTextBuffer::escapePending() {
  for (char c : pending_) escape(static_cast<unsigned char>(c));
  pending_.clear();
  expected_ = 0;
}

TerminalTextBuffer::int_type TerminalTextBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const unsigned char c = static_cast<unsigned char>(traits_type::to_char_type(ch));
  if (!pending_.empty()) {
    if (mayFollow(pending_, c)) {
      pending_.push_back(static_cast<char>(c));
      if (pending_.size() == expected_) {
        put(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.clear();
        expected_ = 0;
      }
      return ch;
    }
    escapePending();
  }
  if (c < 0x80) {
    const char plain = static_cast<char>(c);
    if ((c >= 0x20 && c != 0x7F) || c == '\n' || c == '\r' || c == '\t') put(&plain, 1);
    else escape(c);
  } else if (const size_t length = sequenceLength(c)) {
    pending_.push_back(static_cast<char>(c));
    expected_ = length;
  } else {
    escape(c);
  }
  return ch;
}

int TerminalTextBuffer::sync() {
  escapePending();
  errno = 0;
  const int synced = target_->pubsync();
  if (synced != 0) noteFailure();
  return synced;
}

std::string terminalText(const std::string& text) {
  std::ostringstream out;
  {
    TerminalTextBuffer buffer(out.rdbuf());
    std::ostream escaped(&buffer);
    escaped << text;
    escaped.flush();
  }
  return out.str();
}

}  // namespace plughost
