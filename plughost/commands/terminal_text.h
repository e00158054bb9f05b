// Text on its way to a terminal: names from patches and plug-ins may hold
// control bytes (an ESC sequence clears the screen or sets the window's
// title) or bytes that are not UTF-8. They are shown escaped, as \x1b,
// instead; line ends, carriage returns (the progress bar) and tabs pass, and
// so does every well-formed UTF-8 character.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace plughost {

// A stream buffer that escapes as above and hands the rest to `target`.
class TerminalTextBuffer : public std::streambuf {
 public:
  explicit TerminalTextBuffer(std::streambuf* target) : target_(target) {}
  ~TerminalTextBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void escape(unsigned char c);
  void escapePending();

  std::streambuf* target_;
  std::string pending_;  // the start of a UTF-8 character not yet whole
  size_t expected_ = 0;  // its length in bytes
};

// `text` escaped as the buffer escapes it.
std::string terminalText(const std::string& text);

}  // namespace plughost
