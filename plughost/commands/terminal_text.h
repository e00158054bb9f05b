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

// A stream buffer that escapes as above and hands the rest to `target`. If
// `writeError` is given, the system's reason (errno) for the first write to
// `target` that fails is kept there: a caller that finds the stream failed
// at the end can still say why.
class TerminalTextBuffer : public std::streambuf {
 public:
  explicit TerminalTextBuffer(std::streambuf* target, int* writeError = nullptr)
      : target_(target), writeError_(writeError) {}
  ~TerminalTextBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void escape(unsigned char c);
  void escapePending();
  void put(const char* text, std::streamsize n);
  void noteFailure();

  std::streambuf* target_;
  int* writeError_;
  std::string pending_;  // the start of a UTF-8 character not yet whole
  size_t expected_ = 0;  // its length in bytes
};

// `text` escaped as the buffer escapes it.
std::string terminalText(const std::string& text);

}  // namespace plughost
